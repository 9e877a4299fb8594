// The layer's error value on POSIX systems: errno, its kind, and
// strerror's text with the number.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace sidecar::platform {
namespace {

ErrorKind kind_of(std::uint32_t code) {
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

}  // namespace

OsError OsError::from_code(std::uint32_t code) { return OsError(code, kind_of(code)); }

OsError OsError::not_found() { return from_code(ENOENT); }

std::string OsError::describe() const {
  return std::string(std::strerror(static_cast<int>(code_))) + " (os error " + std::to_string(code_) + ")";
}

}  // namespace sidecar::platform
