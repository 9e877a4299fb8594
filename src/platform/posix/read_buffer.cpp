// ReadBuffer on POSIX systems: malloc'd, or aligned to huge pages when large.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace sidecar::platform {

ReadBuffer::~ReadBuffer() { std::free(data_); }

void ReadBuffer::reserve(std::size_t capacity, std::size_t keep) {
  if (capacity <= capacity_) return;
  char* grown = nullptr;
  if (capacity >= HUGE_PAGE_BYTES) {
    // A large file faulted in page by page costs more than reading it:
    // whole huge pages, asked for before the first byte is written.
    capacity = (capacity + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    grown = static_cast<char*>(std::aligned_alloc(HUGE_PAGE_BYTES, capacity));
    if (!grown) throw std::bad_alloc();
    advise_huge_pages(grown, capacity);
  } else {
    grown = static_cast<char*>(std::malloc(capacity));
    if (!grown) throw std::bad_alloc();
  }
  if (keep > 0) std::memcpy(grown, data_, keep);
  std::free(data_);
  data_ = grown;
  capacity_ = capacity;
}

}  // namespace sidecar::platform
