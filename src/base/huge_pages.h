// Huge pages for large fresh buffers. Under virtualisation a page fault
// costs microseconds, and a buffer of a hundred megabytes faulted in 4 KiB
// at a time costs more than filling it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace sidecar::base {

constexpr std::size_t PAGE_BYTES = 4096;
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Gives `advice` for the whole units of `unit` bytes (a power of two) that
// lie inside [data, data + bytes).
inline void advise_whole(void* data, std::size_t bytes, std::size_t unit, int advice) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + unit - 1) & ~(std::uintptr_t{unit} - 1);
  const std::uintptr_t last = (begin + bytes) & ~(std::uintptr_t{unit} - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, advice);
}

// Asks for huge pages in the whole huge pages inside [data, data + bytes).
// Call it before the memory is first written; it is a hint, and smaller
// buffers are left alone.
inline void advise_huge_pages(void* data, std::size_t bytes) {
  if (bytes >= 2 * HUGE_PAGE_BYTES) advise_whole(data, bytes, HUGE_PAGE_BYTES, MADV_HUGEPAGE);
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older headers lack the name
#endif

// Backs the whole pages inside [data, data + bytes) before they are first
// written. A fresh page is otherwise faulted in on its first write, one at
// a time, and under virtualisation a fault costs several microseconds;
// asking for a run of pages at once costs about half as much per page. A
// kernel without this advice leaves the pages to be faulted in.
inline void populate_pages(void* data, std::size_t bytes) {
  advise_whole(data, bytes, PAGE_BYTES, MADV_POPULATE_WRITE);
}

}  // namespace sidecar::base
