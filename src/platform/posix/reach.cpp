// Reaching the target on POSIX systems without O_PATH: from "/" one
// component at a time, each directory on the way opened for searching only
// where the system has O_SEARCH (FreeBSD, macOS), else for reading.
// O_NOFOLLOW refuses a link and O_DIRECTORY anything else but a directory,
// so the open alone checks what fstat checks on Linux.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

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
  const std::vector<std::string> names = posix::components(target);
  // Components [0, in_root) are the root's: a failure there is the root's.
  const std::size_t in_root = posix::components(root).size();
  const auto failed = [in_root](std::size_t at, OsError error) {
    return base::fail(ReachError{error, at < in_root});
  };
  if (names.empty()) return posix::reach_top();
  Handle parent;
  if (names.size() == 1) {
    parent = Handle(::open("/", STEP_FLAGS & ~O_NOFOLLOW));
    if (!parent.valid()) return base::fail(ReachError{posix::last_error(), true});
  } else {
    // "/" cannot be a link: its first name is opened by that short path.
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
