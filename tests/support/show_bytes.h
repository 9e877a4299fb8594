// Bytes made printable for a failure message of the regex tests: printable ASCII as itself,
// every other byte (and the backslash) as \xHH.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sidecar::regex {

inline std::string show_bytes(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace sidecar::regex
