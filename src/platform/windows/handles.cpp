// Handles on Windows: closing one, and how many may be held, which is far
// more than a walk ever keeps (the system allows millions per process).
#include "platform/platform.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {
namespace {

constexpr std::size_t PLENTY = 1 << 20;

}  // namespace

void Handle::reset() {
  if (valid()) CloseHandle(reinterpret_cast<HANDLE>(release()));
}

HandleRoom handle_room() { return {PLENTY, 0, false, PLENTY}; }

// Handle tables grow without stopping other threads.
void reserve_handle_table(const Handle&, std::size_t) {}

}  // namespace sidecar::platform
