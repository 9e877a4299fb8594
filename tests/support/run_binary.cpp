// What the end-to-end tests share on every platform: where the binary is,
// and the texts they build requests and expected replies from. Running the
// binary is per platform (run_binary_posix.cpp, run_binary_windows.cpp).
#include "support/run_binary.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace sidecar::testing {

// Gives the end-to-end tests the binary's location, from SIDECAR_BINARY or else a bare default
// name, and the texts they compare with its replies. Error texts and path separators follow
// windows_target, and mask_elapsed hides the one timing that differs between runs.
std::string sidecar_binary() {
  const char* path = std::getenv("SIDECAR_BINARY");
  return path ? path : "vorasek-search-sidecar";
}

bool windows_target() { return platform::backend_name() == "windows"; }

std::string os_error_text(int posix_code, unsigned windows_code) {
  const auto code = windows_target() ? windows_code : static_cast<std::uint32_t>(posix_code);
  return platform::OsError::from_code(code).describe();
}

std::string reply_path(std::string_view path) {
  std::string out(path);
  // Elsewhere a backslash is an ordinary byte of a name and stays.
  if (windows_target()) {
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
  }
  return out;
}

std::string mask_elapsed(std::string_view reply) {
  std::string out(reply);
  constexpr std::string_view key = "\"elapsed_ms\":";
  auto at = out.find(key);
  if (at == std::string::npos) return out;
  auto digits = at + key.size();
  auto end = digits;
  while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
  // Turns "elapsed_ms":137 into "elapsed_ms":#, at the first occurrence only.
  out.replace(digits, end - digits, "#");
  return out;
}

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and fall under the c < 0x20 test;
  // UTF-8 passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace sidecar::testing
