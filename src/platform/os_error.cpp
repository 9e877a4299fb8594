// The layer's error value, the same on every system: the kind the backend
// reads in the number, and the one framing of the system's text with it.
#include <string>

#include "platform/backend.h"
#include "platform/platform.h"

namespace sidecar::platform {

OsError OsError::from_code(std::uint32_t code) { return OsError(code, backend::kind_of_code(code)); }

std::string OsError::describe() const {
  return backend::error_text(code_) + " (os error " + std::to_string(code_) + ")";
}

}  // namespace sidecar::platform
