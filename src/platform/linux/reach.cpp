// Reaching the target on Linux: from "/" one component at a time with O_PATH
// descriptors, which name an object and reach below it without opening it
// (no read access needed, a fifo does not block, a device is not touched).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {
namespace {

// O_NOFOLLOW with O_PATH opens a link itself, which fstat then shows for
// what it is.
constexpr int STEP_FLAGS = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// posix::StepDown: an O_PATH open, then fstat tells a link or no directory.
Result<Handle> step(int from, const std::string& name) {
  Handle next(::openat(from, name.c_str(), STEP_FLAGS));
  if (!next.valid()) return base::fail(posix::last_error());
  struct stat status {};
  if (::fstat(posix::fd_of(next), &status) != 0) return base::fail(posix::last_error());
  if (S_ISLNK(status.st_mode)) return base::fail(OsError::from_code(ELOOP));
  if (!S_ISDIR(status.st_mode)) return base::fail(OsError::from_code(ENOTDIR));
  return next;
}

}  // namespace

base::Result<Reached, ReachError> reach(NativeView root, NativeView target) {
  return posix::reach_down(root, target, O_PATH | O_DIRECTORY | O_CLOEXEC, step);
}

}  // namespace sidecar::platform
