// Reaching the target on POSIX systems without O_PATH: from "/" one
// component at a time, each directory on the way opened for searching only
// where the system has O_SEARCH (FreeBSD, macOS), else for reading.
// O_NOFOLLOW refuses a link and O_DIRECTORY anything else but a directory,
// so the open alone checks what fstat checks on Linux.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {
namespace {

#ifdef O_SEARCH
constexpr int STEP_ACCESS = O_SEARCH;
#else
constexpr int STEP_ACCESS = O_RDONLY;  // needs read permission where search would do
#endif
constexpr int STEP_FLAGS = STEP_ACCESS | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// posix::StepDown: the open alone refuses a link or no directory.
Result<Handle> step(int from, const std::string& name) {
  int fd = -1;
  do {
    fd = ::openat(from, name.c_str(), STEP_FLAGS);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::fail(posix::open_directory_error(from, name.c_str()));
  return Handle(fd);
}

}  // namespace

base::Result<Reached, ReachError> reach(NativeView root, NativeView target) {
  return posix::reach_down(root, target, STEP_FLAGS & ~O_NOFOLLOW, step);
}

}  // namespace sidecar::platform
