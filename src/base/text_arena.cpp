#include "base/text_arena.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace sidecar::base {
namespace {

// Chunks double from the first size to the last, so a thread that keeps
// little touches little and one that keeps much maps few chunks.
constexpr std::size_t FIRST_CHUNK = std::size_t{64} << 10;
constexpr std::size_t LAST_CHUNK = std::size_t{8} << 20;

// Rounds `bytes` up to whole units of `unit` (a power of two).
std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) & ~(unit - 1); }

}  // namespace

TextArena::~TextArena() { release(); }

TextArena::TextArena(TextArena&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      cursor_(std::exchange(other.cursor_, nullptr)),
      limit_(std::exchange(other.limit_, nullptr)),
      populated_(std::exchange(other.populated_, nullptr)),
      used_(std::exchange(other.used_, 0)) {
  other.chunks_.clear();
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this != &other) {
    release();
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    cursor_ = std::exchange(other.cursor_, nullptr);
    limit_ = std::exchange(other.limit_, nullptr);
    populated_ = std::exchange(other.populated_, nullptr);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

void TextArena::release() {
  for (const Chunk& chunk : chunks_) platform::unmap_pages(chunk.data, chunk.size);
  chunks_.clear();
  cursor_ = limit_ = populated_ = nullptr;
}

void* TextArena::allocate(std::size_t size, std::size_t alignment) {
  auto aligned = [alignment](char* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return reinterpret_cast<char*>((address + alignment - 1) & ~(std::uintptr_t{alignment} - 1));
  };
  char* at = aligned(cursor_);
  if (cursor_ == nullptr || at > limit_ || static_cast<std::size_t>(limit_ - at) < size) {
    // A fresh chunk is page-aligned, which satisfies every alignment here.
    add_chunk(size);
    at = cursor_;
  }
  cursor_ = at + size;
  used_ += size;
  if (cursor_ > populated_) populate();
  return at;
}

// Pages are asked for a quarter of the chunk at a time (populate_pages), so
// a small arena asks for little.
void TextArena::populate() {
  const std::size_t page = platform::page_size();
  const std::size_t step = std::max(page, chunks_.back().size / 4 / page * page);
  const auto address = reinterpret_cast<std::uintptr_t>(cursor_);
  char* until = reinterpret_cast<char*>((address + step - 1) / step * step);
  if (until > limit_) until = limit_;
  platform::populate_pages(populated_, static_cast<std::size_t>(until - populated_));
  populated_ = until;
}

void TextArena::add_chunk(std::size_t at_least) {
  const std::size_t next = chunks_.empty() ? FIRST_CHUNK : std::min(chunks_.back().size * 2, LAST_CHUNK);
  const std::size_t size = std::max(next, round_up(at_least, platform::page_size()));
  chunks_.reserve(chunks_.size() + 1);  // so that the push below cannot throw
  void* data = platform::map_pages(size);
  if (data == nullptr) throw std::bad_alloc();
  // Huge pages for chunks that hold at least one whole one wherever they
  // start; smaller ones are left alone.
  if (size >= 2 * platform::HUGE_PAGE_BYTES) platform::advise_huge_pages(data, size);
  chunks_.push_back({static_cast<char*>(data), size});
  cursor_ = populated_ = static_cast<char*>(data);
  limit_ = cursor_ + size;
}

}  // namespace sidecar::base
