// UTF-16 and UTF-8, for names made of 16-bit units (Windows paths), which
// need not be valid UTF-16: an unpaired surrogate is allowed there. Header
// only, since the platform layer uses it too and base itself links that.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace sidecar::base {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Appends `units` as UTF-8, each unpaired surrogate (a high one not followed
// by a low one, or a low one alone) as one U+FFFD.
template <typename Unit>
void append_utf16_as_utf8(std::string& out, std::basic_string_view<Unit> units) {
  static_assert(sizeof(Unit) == 2, "16-bit units");
  out.reserve(out.size() + units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(units[i]);
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit < 0xD800 || unit > 0xDFFF) {
      append_utf8(out, unit);
    } else if (unit <= 0xDBFF && i + 1 < units.size() && static_cast<char16_t>(units[i + 1]) >= 0xDC00 &&
               static_cast<char16_t>(units[i + 1]) <= 0xDFFF) {
      const char32_t low = static_cast<char16_t>(units[++i]);
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      append_utf8(out, REPLACEMENT_CHARACTER);
    }
  }
}

template <typename Unit>
std::string utf16_to_utf8(std::basic_string_view<Unit> units) {
  std::string out;
  append_utf16_as_utf8(out, units);
  return out;
}

// `text` as UTF-16; each maximal invalid subpart of it (the longest start
// of a well-formed sequence, at least one byte) as one U+FFFD. Texts that
// come from a decoded request are always valid.
template <typename Unit>
std::basic_string<Unit> utf8_to_utf16(std::string_view text) {
  static_assert(sizeof(Unit) == 2, "16-bit units");
  std::basic_string<Unit> out;
  out.reserve(text.size());
  const auto byte_at = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  for (std::size_t at = 0; at < text.size();) {
    const unsigned lead = byte_at(at);
    if (lead < 0x80) {
      out.push_back(static_cast<Unit>(lead));
      ++at;
      continue;
    }
    // How many continuation bytes the lead takes, and the range the first
    // of them must lie in (which excludes overlong forms, surrogates and
    // values above U+10FFFF).
    std::size_t needed = 0;
    unsigned low = 0x80, high = 0xBF;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2, c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3, c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t taken = 1;
    for (; taken <= needed; ++taken) {
      const unsigned next = byte_at(at + taken);
      if (at + taken >= text.size() || next < low || next > high) break;
      c = (c << 6) | (next & 0x3F);
      low = 0x80, high = 0xBF;
    }
    if (needed == 0 || taken <= needed) {
      out.push_back(static_cast<Unit>(REPLACEMENT_CHARACTER));
    } else if (c >= 0x10000) {
      out.push_back(static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<Unit>(c));
    }
    at += taken;
  }
  return out;
}

}  // namespace sidecar::base
