// Listing a directory on Linux: getdents64(2) into the thread's buffer, each
// record's kind from its d_type, the names handed over where they lie.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {

std::optional<OsError> list_directory(const Handle& dir, ListingBuffer& buffer, ListingSink& sink,
                                      bool from_start) {
  sink.start();
  if (from_start && ::lseek(posix::fd_of(dir), 0, SEEK_SET) != 0) return posix::last_error();
  // The buffer's slack lies past what one call fills, so every name in it
  // has LISTED_NAME_SLACK bytes readable from its start.
  char* const records = reinterpret_cast<char*>(buffer.data());
  for (;;) {
    const ssize_t got = ::getdents64(posix::fd_of(dir), records, ListingBuffer::BYTES);
    if (got == 0) return std::nullopt;
    if (got < 0) {
      if (errno == EINTR) continue;
      return posix::last_error();
    }
    // A record holds its name and NUL, and takes at least 24 bytes.
    sink.reserve(static_cast<std::size_t>(got), static_cast<std::size_t>(got) / 24);
    for (ssize_t at = 0; at < got;) {
      const auto* record = reinterpret_cast<const dirent64*>(records + at);
      at += record->d_reclen;
      const char* name = record->d_name;
      if (posix::is_dot_or_dot_dot(name)) continue;
      posix::add_listed(sink, name, std::strlen(name), record->d_type);
    }
  }
}

std::size_t handles_per_listing() { return 0; }

}  // namespace sidecar::platform
