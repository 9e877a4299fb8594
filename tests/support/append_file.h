// Appending to a file that several test processes write at once, per
// platform (append_file_posix.cpp, append_file_windows.cpp).
#pragma once

#include <string_view>

namespace sidecar::testing {

// Appends `bytes` to the file at `path` (made when missing) with one write
// to a handle opened for appending, so that the system puts them at the end
// whole, never interleaved with another process's. False when the file
// cannot be opened or the write is short; the system's error is then set
// for perror.
bool append_to_file(const char* path, std::string_view bytes);

}  // namespace sidecar::testing
