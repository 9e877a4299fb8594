// UTF-8 validation. Every byte of every searched file passes through here, so
// runs of ASCII are skipped 32 bytes at a time before any decoding is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sidecar::base {

// Well-formed UTF-8 as the standard defines it: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// What one validating pass learned about a text. `ascii` means no byte is
// 0x80 or above, which makes the text valid too.
struct Utf8Scan {
  bool valid;
  bool ascii;
};

// is_valid_utf8, also telling whether the text was all ASCII; that costs
// nothing extra, as the validator skips ASCII runs before it decodes.
Utf8Scan scan_utf8(std::string_view text);

// Length of the longest prefix of `text` that is well-formed UTF-8 and ends
// on a character boundary.
std::size_t valid_utf8_prefix(std::string_view text);

// Decodes the well-formed sequence at text[at] into `value` and returns its
// length, or returns 0 (value untouched) when the bytes there are not one.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& value);

// `bytes` as UTF-8 text, each maximal invalid subpart (the longest start of
// a well-formed sequence, at least one byte) replaced by one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Writes the UTF-8 form of the scalar value `c` (not a surrogate, at most
// U+10FFFF) to `out` and returns its length, 1 to 4.
constexpr int encode_utf8(char32_t c, std::uint8_t out[4]) {
  if (c < 0x80) {
    out[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

inline void append_utf8(std::string& out, char32_t c) {
  std::uint8_t bytes[4];
  int length = encode_utf8(c, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

}  // namespace sidecar::base
