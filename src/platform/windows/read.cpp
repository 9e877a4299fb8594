// Reading on Windows: ReadFile (read_file.cpp reads a whole file with it),
// its buffer, and read-ahead, which this backend does not do: the system's
// own cache manager reads ahead of sequential reads.
#include <malloc.h>

#include <cstring>
#include <new>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {
namespace {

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

namespace backend {

std::ptrdiff_t read_some(const Handle& file, char* into, std::size_t room) {
  DWORD got = 0;
  if (!ReadFile(windows::handle_of(file), into, static_cast<DWORD>(room), &got, nullptr)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

// A read cannot tell whether it waited.
std::ptrdiff_t read_first(const Handle& file, char* into, std::size_t room, ReadProbe& probe) {
  probe.ask = false;
  return read_some(file, into, room);
}

}  // namespace backend

class Prefetcher::State {};

Prefetcher::Prefetcher() = default;
Prefetcher::~Prefetcher() = default;

std::size_t Prefetcher::batch(std::size_t) { return 0; }

std::size_t Prefetcher::start(std::span<const Handle>) { return 0; }

bool Prefetcher::tells() const { return false; }

}  // namespace sidecar::platform
