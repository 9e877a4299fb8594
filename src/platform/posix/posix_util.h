// Pieces the POSIX backends share (the Linux backend is the portable one
// with some files replaced): errors from errno, status from struct stat,
// the kinds a listing gives, and reaching an object from "/" but for the
// step below one directory. Private to the backends.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/platform.h"

namespace sidecar::platform::posix {

inline OsError last_error() { return OsError::from_code(static_cast<std::uint32_t>(errno)); }

inline EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

inline FileStatus status_from(const struct stat& status) {
  return {kind_of_mode(status.st_mode),
          static_cast<std::uint64_t>(status.st_size),
          {static_cast<std::uint64_t>(status.st_dev), 0, static_cast<std::uint64_t>(status.st_ino)}};
}

inline int fd_of(const Handle& handle) { return static_cast<int>(handle.native()); }

// "." and "..", which listings leave out.
inline bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Hands a listed entry to `sink` with the kind its d_type gives; where that
// is DT_UNKNOWN the kind is not known, and status_at tells.
inline void add_listed(ListingSink& sink, const char* name, std::size_t length, unsigned char type) {
  switch (type) {
    case DT_REG:
      sink.add(name, length, EntryKind::File, true);
      break;
    case DT_DIR:
      sink.add(name, length, EntryKind::Directory, true);
      break;
    case DT_LNK:
      sink.add(name, length, EntryKind::Link, true);
      break;
    case DT_UNKNOWN:
      sink.add(name, length, EntryKind::Other, false);
      break;
    default:  // fifo, socket, device
      sink.add(name, length, EntryKind::Other, true);
      break;
  }
}

// The error of an open of `name` below `dir` with O_DIRECTORY | O_NOFOLLOW:
// where that refused a link as no directory (Linux checks O_DIRECTORY
// first), a Link error, as for any other open of a link.
inline OsError open_directory_error(int dir, const char* name) {
  const int error_number = errno;
  struct stat status {};
  if (error_number == ENOTDIR && ::fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(status.st_mode)) {
    return OsError::from_code(ELOOP);
  }
  return OsError::from_code(static_cast<std::uint32_t>(error_number));
}

}  // namespace sidecar::platform::posix

#include <string>
#include <string_view>
#include <vector>

namespace sidecar::platform::posix {

// The names between the separators of `path`, in order.
inline std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) names.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

}  // namespace sidecar::platform::posix

namespace sidecar::platform::posix {

// The last step of reaching: the object named `name` below `parent`, looked
// at as itself; a directory opened for listing there and then, and checked
// to be what was looked at. `in_root` says whose component it is.
inline base::Result<Reached, ReachError> reach_last(Handle parent, const std::string& name, bool in_root) {
  struct stat status {};
  if (::fstatat(fd_of(parent), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::fail(ReachError{last_error(), in_root});
  }
  if (S_ISLNK(status.st_mode)) return base::fail(ReachError{OsError::from_code(ELOOP), in_root});
  const FileStatus seen = status_from(status);
  Reached reached{Handle(), name, seen.identity, seen.kind, Handle(), std::nullopt};
  if (seen.kind != EntryKind::Directory) {
    reached.parent = std::move(parent);
    return reached;
  }
  Result<Handle> listing = open_child(parent, name, OpenFor::Listing);
  if (!listing.ok()) {
    const OsError error = listing.error();
    // Gone or swapped since it was looked at, or no handle to be had: no
    // directory to report as unreadable.
    if (error.kind() == ErrorKind::NotFound || error.kind() == ErrorKind::Link || error.shortage() ||
        error.kind() == ErrorKind::OutOfMemory) {
      return base::fail(ReachError{error, in_root});
    }
    reached.listing_error = error;
    return reached;
  }
  struct stat opened {};
  if (::fstat(fd_of(listing.value()), &opened) != 0) return base::fail(ReachError{last_error(), in_root});
  if (status_from(opened).identity != seen.identity)
    return base::fail(ReachError{OsError::not_found(), in_root});
  reached.listing = std::move(listing).value();
  return reached;
}

// The top of the file system, "/", which no directory holds: opened for
// listing by its path.
inline base::Result<Reached, ReachError> reach_top() {
  struct stat status {};
  if (::stat("/", &status) != 0) return base::fail(ReachError{last_error(), true});
  Reached reached{Handle(), {}, status_from(status).identity, EntryKind::Directory, Handle(), std::nullopt};
  Handle listing(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.valid()) {
    reached.listing = std::move(listing);
  } else {
    const OsError error = last_error();
    if (error.shortage() || error.kind() == ErrorKind::OutOfMemory)
      return base::fail(ReachError{error, true});
    reached.listing_error = error;
  }
  return reached;
}

// Opens the directory `name` below the descriptor `from` to step below it,
// refusing a link (ELOOP, or EMLINK on FreeBSD) or anything else but a
// directory (ENOTDIR): canonicalisation saw a directory there, so the tree
// has changed. Each backend opens its own way.
using StepDown = Result<Handle> (*)(int from, const std::string& name);

// reach() on POSIX systems: from "/" one component at a time with `step`,
// the last component as reach_last looks at it. Where the target lies right
// below "/", "/" itself is opened with `top_flags` to step below.
inline base::Result<Reached, ReachError> reach_down(NativeView root, NativeView target, int top_flags,
                                                    StepDown step) {
  const std::vector<std::string> names = components(target);
  // Components [0, in_root) are the root's: a failure there is the root's.
  const std::size_t in_root = components(root).size();
  const auto failed = [in_root](std::size_t at, OsError error) {
    return base::fail(ReachError{error, at < in_root});
  };
  if (names.empty()) return reach_top();
  Handle parent;
  if (names.size() == 1) {
    parent = Handle(::open("/", top_flags));
    if (!parent.valid()) return base::fail(ReachError{last_error(), true});
  } else {
    // "/" cannot be a link, so its first name is opened by that short path,
    // which is the same step as opening "/" and then the name below it; and
    // a user-mode emulator that maps "/" into a system root of its own still
    // sees this path as the host's.
    Result<Handle> first = step(AT_FDCWD, "/" + names[0]);
    if (!first.ok()) return failed(0, first.error());
    parent = std::move(first).value();
    for (std::size_t i = 1; i + 1 < names.size(); ++i) {
      Result<Handle> next = step(fd_of(parent), names[i]);
      if (!next.ok()) return failed(i, next.error());
      parent = std::move(next).value();
    }
  }
  const std::size_t last = names.size() - 1;
  return reach_last(std::move(parent), names[last], last < in_root);
}

}  // namespace sidecar::platform::posix
