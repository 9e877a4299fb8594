// Listing a directory on POSIX systems: readdir(3) on a copy of the
// directory's descriptor, each entry's kind from its d_type (Linux, macOS and
// the BSDs have it). fdopendir takes the descriptor it is given and closedir
// closes it, while the walk keeps its own to open the children from: hence
// the copy, one descriptor more for as long as the listing runs.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {

std::optional<OsError> list_directory(const Handle& dir, ListingBuffer& buffer, ListingSink& sink, bool) {
  sink.start();
  const int copy = ::fcntl(posix::fd_of(dir), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return posix::last_error();
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const OsError error = posix::last_error();
    ::close(copy);
    return error;
  }
  // The copy shares the original's position: every listing starts from the
  // first entry (from_start or not), a listing tried again too.
  ::rewinddir(stream);
  // d_name lies in the stream's own buffer, where nothing need be readable
  // past its NUL: each name is handed over from a copy with the slack.
  char* const name_copy = reinterpret_cast<char*>(buffer.data());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      const int error_number = errno;
      ::closedir(stream);
      if (error_number != 0) return OsError::from_code(static_cast<std::uint32_t>(error_number));
      return std::nullopt;
    }
    const char* name = entry->d_name;
    if (posix::is_dot_or_dot_dot(name)) continue;
    const std::size_t length = std::strlen(name);
    if (length >= ListingBuffer::BYTES) {  // no system has such names: never dropped unsaid
      ::closedir(stream);
      return OsError::from_code(ENAMETOOLONG);
    }
    std::memcpy(name_copy, name, length + 1);
    sink.reserve(length + 1, 1);
    posix::add_listed(sink, name_copy, length, entry->d_type);
  }
}

std::size_t handles_per_listing() { return 1; }

}  // namespace sidecar::platform
