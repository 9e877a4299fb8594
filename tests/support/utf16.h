// UTF-8 texts of the tests as the 16-bit names Windows takes, and back; for
// the Windows files of the test support only.
#pragma once

#include <string>
#include <string_view>

namespace sidecar::testing {

// Throws std::runtime_error for bytes that are not UTF-8: such a name has no
// Windows form (a test that needs one says so in a skip).
std::wstring to_utf16(std::string_view utf8);

// Each unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view utf16);

}  // namespace sidecar::testing
