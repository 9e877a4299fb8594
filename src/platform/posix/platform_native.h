// Paths on POSIX systems (the Linux and the portable backend alike): bytes,
// with '/' the one separator; a backslash is an ordinary byte of a name.
// Included through platform/platform.h only.
#pragma once

namespace sidecar::platform {

using PathUnit = char;
// What the walk puts between a directory's path and a child's name.
constexpr PathUnit SEPARATOR = '/';
constexpr bool is_separator(PathUnit unit) { return unit == '/'; }

}  // namespace sidecar::platform
