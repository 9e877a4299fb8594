// Pieces the POSIX backends share (the Linux backend is the portable one
// with some files replaced): errors from errno, status from struct stat,
// and a retry around calls a signal may interrupt. Private to the backends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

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
  return {kind_of_mode(status.st_mode), static_cast<std::uint64_t>(status.st_size),
          {static_cast<std::uint64_t>(status.st_dev), 0, static_cast<std::uint64_t>(status.st_ino)}};
}

inline int fd_of(const Handle& handle) { return static_cast<int>(handle.native()); }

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
