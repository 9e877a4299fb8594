// Hints about fresh memory on Linux: transparent huge pages and
// MADV_POPULATE_WRITE. The mappings are every POSIX backend's (pages.cpp).
#include <sys/mman.h>

#include <cstdint>

#include "platform/platform.h"

namespace sidecar::platform {
namespace {

// MADV_POPULATE_WRITE, Linux 5.14; older headers lack the name. An older
// kernel refuses it and leaves the pages to be faulted in.
constexpr int POPULATE_WRITE = 23;

// Gives `advice` for the whole units of `unit` bytes (a power of two) that
// lie inside [data, data + bytes).
void advise_whole(void* data, std::size_t bytes, std::size_t unit, int advice) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + unit - 1) & ~(std::uintptr_t{unit} - 1);
  const std::uintptr_t last = (begin + bytes) & ~(std::uintptr_t{unit} - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, advice);
}

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
  advise_whole(data, bytes, HUGE_PAGE_BYTES, MADV_HUGEPAGE);
}

void populate_pages(void* data, std::size_t bytes) { advise_whole(data, bytes, page_size(), POPULATE_WRITE); }

}  // namespace sidecar::platform
