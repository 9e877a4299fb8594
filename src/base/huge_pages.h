// Huge pages for large fresh buffers. Under virtualisation a page fault
// costs microseconds, and a buffer of a hundred megabytes faulted in 4 KiB
// at a time costs more than filling it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace sidecar::base {

constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Asks for huge pages in the whole huge pages inside [data, data + bytes).
// Call it before the memory is first written; it is a hint, and smaller
// buffers are left alone.
inline void advise_huge_pages(void* data, std::size_t bytes) {
  if (bytes < 2 * HUGE_PAGE_BYTES) return;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (begin + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE_BYTES - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace sidecar::base
