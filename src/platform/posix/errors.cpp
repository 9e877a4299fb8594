// Errors on POSIX systems: the kinds of errno values, strerror's text, and
// the number of "not found".
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/platform.h"

namespace sidecar::platform {

namespace backend {

ErrorKind kind_of_code(std::uint32_t code) {
  switch (code) {
    case ENOENT:
      return ErrorKind::NotFound;
    case EACCES:
      return ErrorKind::AccessDenied;
    case ELOOP:
    // FreeBSD refuses to open a link with O_NOFOLLOW with EMLINK, which no
    // open or stat gives for anything else.
    case EMLINK:
      return ErrorKind::Link;
    case EMFILE:
      return ErrorKind::ProcessOutOfHandles;
    case ENFILE:
      return ErrorKind::SystemOutOfHandles;
    case ENOMEM:
      return ErrorKind::OutOfMemory;
    default:
      return ErrorKind::Other;
  }
}

std::string error_text(std::uint32_t code) { return std::strerror(static_cast<int>(code)); }

}  // namespace backend

OsError OsError::not_found() { return from_code(ENOENT); }

}  // namespace sidecar::platform
