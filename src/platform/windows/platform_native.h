// Paths on Windows: 16-bit units, not necessarily valid UTF-16 (a name may
// hold an unpaired surrogate). Both '\' and '/' separate; the walk puts '\'
// between names. Included through platform/platform.h only.
#pragma once

namespace sidecar::platform {

using PathUnit = wchar_t;
constexpr PathUnit SEPARATOR = L'\\';
constexpr bool is_separator(PathUnit unit) { return unit == L'\\' || unit == L'/'; }

}  // namespace sidecar::platform
