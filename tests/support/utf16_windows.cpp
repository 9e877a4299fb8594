// Conversions through the system's own UTF-8 code page.
#include "support/utf16.h"

#include <windows.h>

#include <stdexcept>

namespace sidecar::testing {

// Converts in two system calls each way: the first, without an output buffer, measures the result,
// and the second fills a string of exactly that length.
std::wstring to_utf16(std::string_view utf8) {
  // The system call fails for a size of 0, which would throw below as not UTF-8.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // With an explicit size no terminating zero is counted: bytes C3 A9 give 1 unit.
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (units <= 0) throw std::runtime_error("not UTF-8, so no Windows name: " + std::string(utf8));
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), units);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace sidecar::testing
