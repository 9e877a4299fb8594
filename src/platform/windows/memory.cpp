// Fresh memory on Windows: VirtualAlloc'd pages. Large pages need a
// privilege that processes rarely hold, and pages are backed on first touch
// either way: the hints do nothing.
#include "platform/platform.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {

std::size_t page_size() {
  static const std::size_t size = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

void* map_pages(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// The whole run that map_pages gave: the system releases a reservation only
// whole, from its start.
void unmap_pages(void* data, std::size_t) { VirtualFree(data, 0, MEM_RELEASE); }

void advise_huge_pages(void*, std::size_t) {}

void populate_pages(void*, std::size_t) {}

}  // namespace sidecar::platform
