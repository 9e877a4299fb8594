// The tests' UTF-8 paths in the platform layer's own form, and back: bytes
// as they are on POSIX systems, UTF-16 on Windows (an unpaired surrogate
// back as U+FFFD).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "base/utf16.h"
#include "platform/platform.h"

namespace sidecar::testing {

template <typename Unit = platform::PathUnit>
std::basic_string<Unit> native(std::string_view utf8) {
  if constexpr (sizeof(Unit) == 1) {
    return std::basic_string<Unit>(utf8);
  } else {
    return base::utf8_to_utf16<Unit>(utf8);
  }
}

template <typename Unit>
std::string utf8_of(std::basic_string_view<Unit> path) {
  if constexpr (sizeof(Unit) == 1) {
    return std::string(path);
  } else {
    return base::utf16_to_utf8(path);
  }
}

template <typename Unit>
std::string utf8_of(const std::basic_string<Unit>& path) {
  return utf8_of(std::basic_string_view<Unit>(path));
}

// A path of the platform's as UTF-8 with '/' between its names: as on
// POSIX systems, where a backslash is a byte of a name; on Windows every
// '\\' as '/'.
inline std::string slash_form(platform::NativeView path) {
  std::string text = utf8_of(path);
  if constexpr (platform::is_separator('\\')) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  return text;
}

}  // namespace sidecar::testing
