// One plain read on every POSIX system, for read_file (read_file.cpp); the
// first read of a file is each backend's own (read.cpp).
#include <unistd.h>

#include <cerrno>

#include "platform/backend.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform::backend {

std::ptrdiff_t read_some(const Handle& file, char* into, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(posix::fd_of(file), into, room);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

}  // namespace sidecar::platform::backend
