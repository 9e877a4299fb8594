// What each backend gives the parts every backend shares (os_error.cpp and
// read_file.cpp beside this header): the system's calls alone, the policy
// around them written once. Private to the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace sidecar::platform::backend {

// ---- Errors (os_error.cpp makes OsError of them) ----

// What kind of failure the system's error number `code` is.
ErrorKind kind_of_code(std::uint32_t code);
// The system's own text for `code`, without the number.
std::string error_text(std::uint32_t code);

// ---- Reading (read_file.cpp reads a whole file with them) ----

// The most read_file asks of one read: 1 GiB. Windows counts a read's bytes
// in 32 bits, and Linux moves at most 2 GiB - 4 KiB in one call; a read cut
// short by the system would look like the end of a file.
constexpr std::size_t LARGEST_READ = std::size_t{1} << 30;

// Reads at most `room` bytes (1 to LARGEST_READ) from the open file's
// position into `into`: how many (more than 0), 0 at the end of the file, or
// -1 for a failure. A read a signal interrupted is tried again.
std::ptrdiff_t read_some(const Handle& file, char* into, std::size_t room);

// The first read of a file: as read_some, asking not to wait on the disk
// where the system can and `probe.ask` says to. Sets `probe.waited` when the
// data was not in memory (and then reads as read_some does, waiting), and
// clears `probe.ask` where the question cannot be asked.
std::ptrdiff_t read_first(const Handle& file, char* into, std::size_t room, ReadProbe& probe);

}  // namespace sidecar::platform::backend
