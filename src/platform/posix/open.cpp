// Opening and looking at one child of an open directory, never following a
// link, on POSIX systems: openat(2) with O_NOFOLLOW, fstat(2), fstatat(2).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {
namespace {

constexpr int LISTING_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: a fifo swapped in since the listing opens without waiting for
// a writer; a regular file reads as ever.
constexpr int READING_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

Result<Handle> open_child(const Handle& dir, NativeView name, OpenFor purpose) {
  const int flags = purpose == OpenFor::Listing ? LISTING_FLAGS : READING_FLAGS;
  int fd = -1;
  do {
    fd = ::openat(posix::fd_of(dir), name.data(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (purpose == OpenFor::Listing)
      return base::fail(posix::open_directory_error(posix::fd_of(dir), name.data()));
    return base::fail(posix::last_error());
  }
  return Handle(fd);
}

Result<FileStatus> status_of(const Handle& object) {
  struct stat status {};
  if (::fstat(posix::fd_of(object), &status) != 0) return base::fail(posix::last_error());
  return posix::status_from(status);
}

Result<FileStatus> status_at(const Handle& dir, NativeView name) {
  struct stat status {};
  if (::fstatat(posix::fd_of(dir), name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::fail(posix::last_error());
  }
  return posix::status_from(status);
}

}  // namespace sidecar::platform
