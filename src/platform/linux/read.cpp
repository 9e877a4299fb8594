// The first read of a file on Linux, asking not to wait on the disk
// (preadv2 with RWF_NOWAIT), so that the walk learns which files keep coming
// from the disk and can read them ahead.
#include <sys/uio.h>

#include <cerrno>

#include "platform/backend.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform::backend {

// Refused with EAGAIN, the read tells that the file's data was not in
// memory; the plain read that follows then waits as usual. A file system
// that cannot answer turns the question off. Any other failure is left to
// the plain read to meet again and report.
std::ptrdiff_t read_first(const Handle& file, char* into, std::size_t room, ReadProbe& probe) {
  if (probe.ask) {
    iovec where{into, room};
    const ssize_t got = ::preadv2(posix::fd_of(file), &where, 1, -1, RWF_NOWAIT);
    if (got >= 0) return got;
    if (errno == EAGAIN) {
      probe.waited = true;
    } else if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
      probe.ask = false;
    }
  }
  return read_some(file, into, room);
}

}  // namespace sidecar::platform::backend
