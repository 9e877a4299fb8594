// Reading a whole file on Windows with ReadFile, its buffer, and read-ahead,
// which this backend does not do: the system's own cache manager reads
// ahead of sequential reads, and a read cannot tell whether it waited.
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {
namespace {

// The most one ReadFile call is asked for (its count is 32-bit).
constexpr std::size_t LARGEST_READ = std::size_t{1} << 30;
// Buffers are aligned to cache lines, large ones to pages.
constexpr std::size_t SMALL_ALIGNMENT = 64;

}  // namespace

ReadBuffer::~ReadBuffer() { _aligned_free(data_); }

void ReadBuffer::reserve(std::size_t capacity, std::size_t keep) {
  if (capacity <= capacity_) return;
  const std::size_t alignment = capacity >= HUGE_PAGE_BYTES ? page_size() : SMALL_ALIGNMENT;
  if (capacity >= HUGE_PAGE_BYTES) capacity = (capacity + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  char* grown = static_cast<char*>(_aligned_malloc(capacity, alignment));
  if (!grown) throw std::bad_alloc();
  if (keep > 0) std::memcpy(grown, data_, keep);
  _aligned_free(data_);
  data_ = grown;
  capacity_ = capacity;
}

// As on Linux (see linux/read.cpp): the size is a hint, the limit is not,
// and a short read that ends exactly at the size the metadata gave is the
// end of a regular file.
ReadResult read_file(const Handle& file, std::uint64_t size, std::uint64_t limit, ReadBuffer& buffer,
                     ReadProbe& probe) {
  constexpr std::uint64_t MIN_CAPACITY = 64 * 1024;
  const std::uint64_t page = page_size();
  const std::uint64_t most = limit < SIZE_MAX / 2 ? (limit + 1 + page - 1) / page * page : SIZE_MAX / 2;
  buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size + 1, MIN_CAPACITY), most)),
                 0);
  probe.ask = false;
  probe.waited = false;
  probe.waits_in_a_row = 0;
  const HANDLE handle = windows::handle_of(file);
  std::size_t length = 0;
  for (;;) {
    if (length > limit) return {ReadOutcome::TooLarge, length};
    if (length == buffer.capacity()) {
      buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.capacity() * 2, most)), length);
    }
    const std::size_t room = std::min(buffer.capacity() - length, LARGEST_READ);
    DWORD got = 0;
    if (!ReadFile(handle, buffer.data() + length, static_cast<DWORD>(room), &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return {ReadOutcome::Whole, length};
      return {ReadOutcome::Failed, length};
    }
    if (got == 0) return {ReadOutcome::Whole, length};
    length += got;
    if (size > 0 && length == size && got < room) return {ReadOutcome::Whole, length};
  }
}

class Prefetcher::State {};

Prefetcher::Prefetcher() = default;
Prefetcher::~Prefetcher() = default;

std::size_t Prefetcher::batch(std::size_t) { return 0; }

std::size_t Prefetcher::start(std::span<const Handle>) { return 0; }

bool Prefetcher::tells() const { return false; }

}  // namespace sidecar::platform
