// The file read both benchmark walkers do: a regular file of at most 4 MiB,
// opened beside its directory without following links, read to its end
// into a reused buffer. Nothing else is done with the bytes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace sidecar::bench {

constexpr std::size_t MAX_FILE_BYTES = 4 * 1024 * 1024;

// The read of an open descriptor: the number of bytes read, or -1 when it
// is not a regular file within the limit.
inline long read_whole(int fd, std::vector<char>& buffer) {
  long total = -1;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::size_t>(status.st_size) <= MAX_FILE_BYTES) {
    std::size_t read_bytes = 0;
    for (;;) {
      if (read_bytes == buffer.size()) buffer.resize(buffer.size() * 2);
      ssize_t got = ::read(fd, buffer.data() + read_bytes, buffer.size() - read_bytes);
      if (got <= 0) break;
      read_bytes += static_cast<std::size_t>(got);
    }
    total = static_cast<long>(read_bytes);
  }
  return total;
}

// Returns the number of bytes read, or -1 when the entry was not a regular
// file within the limit (or could not be opened).
inline long read_whole(int dir_fd, const char* name, std::vector<char>& buffer) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const long total = read_whole(fd, buffer);
  ::close(fd);
  return total;
}

}  // namespace sidecar::bench
