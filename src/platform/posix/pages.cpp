// Fresh pages on every POSIX system: the page size, and anonymous mappings.
// The hints about them are each backend's (memory.cpp).
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"

namespace sidecar::platform {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void* map_pages(std::size_t bytes) {
  void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : data;
}

void unmap_pages(void* data, std::size_t bytes) { ::munmap(data, bytes); }

}  // namespace sidecar::platform
