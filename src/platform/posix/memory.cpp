// Fresh memory on POSIX systems: anonymous mappings. Huge pages and
// populating ahead have no portable call; the hints do nothing.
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

void advise_huge_pages(void*, std::size_t) {}

void populate_pages(void*, std::size_t) {}

}  // namespace sidecar::platform
