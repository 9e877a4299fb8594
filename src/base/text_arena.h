// TextArena: append-only storage for the texts and records a search
// collects. One arena belongs to one thread; what it hands out never moves
// and lives as long as the arena, so results are kept as views into it
// instead of one heap block each. Fresh memory is the dearest thing a
// search touches (every new page is a fault and a clear), and an arena
// touches each page once, densely.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sidecar::base {

class TextArena {
 public:
  TextArena() = default;
  ~TextArena();
  TextArena(TextArena&& other) noexcept;
  TextArena& operator=(TextArena&& other) noexcept;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // Uninitialised room for `size` bytes at a multiple of `alignment` (a
  // power of two, at most 64). Throws std::bad_alloc when memory runs out.
  void* allocate(std::size_t size, std::size_t alignment = 1);

  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* at = static_cast<char*>(allocate(text.size()));
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }

  template <typename T>
  std::span<T> copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 64);
    if (items.empty()) return {};
    T* at = static_cast<T*>(allocate(items.size_bytes(), alignof(T)));
    std::memcpy(static_cast<void*>(at), items.data(), items.size_bytes());
    return {at, items.size()};
  }

  // Bytes handed out so far.
  std::size_t used() const { return used_; }

 private:
  struct Chunk {
    char* data;
    std::size_t size;
  };
  void release();
  void add_chunk(std::size_t at_least);
  void populate();

  std::vector<Chunk> chunks_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  // The current chunk is backed by pages up to here (see populate).
  char* populated_ = nullptr;
  std::size_t used_ = 0;
};

}  // namespace sidecar::base
