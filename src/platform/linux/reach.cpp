// Reaching the target on Linux: from "/" one component at a time with O_PATH
// descriptors, which name an object and reach below it without opening it
// (no read access needed, a fifo does not block, a device is not touched).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {
namespace {

// O_NOFOLLOW with O_PATH opens a link itself, which fstat then shows for
// what it is.
constexpr int STEP_FLAGS = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Opens the directory `name` below `from` to step below it. A link, or no
// directory, is refused with ELOOP or ENOTDIR: canonicalisation saw a
// directory there, so the tree has changed.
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
  const std::vector<std::string> names = posix::components(target);
  // Components [0, in_root) are the root's: a failure there is the root's.
  const std::size_t in_root = posix::components(root).size();
  const auto failed = [in_root](std::size_t at, OsError error) {
    return base::fail(ReachError{error, at < in_root});
  };
  if (names.empty()) return posix::reach_top();
  Handle parent;
  if (names.size() == 1) {
    parent = Handle(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return base::fail(ReachError{posix::last_error(), true});
  } else {
    // "/" cannot be a link, so its first name is opened by that short path,
    // which is the same step as opening "/" and then the name below it; and
    // a user-mode emulator that maps "/" into a system root of its own still
    // sees this path as the host's.
    Result<Handle> first = step(AT_FDCWD, "/" + names[0]);
    if (!first.ok()) return failed(0, first.error());
    parent = std::move(first).value();
    for (std::size_t i = 1; i + 1 < names.size(); ++i) {
      Result<Handle> next = step(posix::fd_of(parent), names[i]);
      if (!next.ok()) return failed(i, next.error());
      parent = std::move(next).value();
    }
  }
  const std::size_t last = names.size() - 1;
  return posix::reach_last(std::move(parent), names[last], last < in_root);
}

}  // namespace sidecar::platform
