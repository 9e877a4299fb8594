// What an arena hands out stays put and intact while later allocations
// open new chunks, whatever their sizes and alignments.
#include "base/text_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sidecar::base {
namespace {

TEST(TextArena, KeepsEveryTextInPlaceAcrossChunks) {
  TextArena arena;
  std::vector<std::pair<std::string_view, std::string>> kept;
  // Small texts fill several doubling chunks; some are larger than any
  // chunk; aligned records fall between them.
  for (std::size_t i = 0; i < 20000; ++i) {
    std::string text(i % 97 == 0 ? (std::size_t{9} << 20) + i : i % 300, static_cast<char>('a' + i % 26));
    if (!text.empty()) text.front() = static_cast<char>(i);
    kept.emplace_back(arena.copy(text), std::move(text));
    const std::uint64_t record[2] = {i, ~i};
    std::span<std::uint64_t> stored = arena.copy(std::span<const std::uint64_t>(record));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(stored.data()) % alignof(std::uint64_t), 0u);
    ASSERT_EQ(stored[1], ~i);
    if (i % 97 == 0 && i > 1000) break;
  }
  for (const auto& [view, text] : kept) ASSERT_EQ(view, text);

  TextArena moved = std::move(arena);
  for (const auto& [view, text] : kept) ASSERT_EQ(view, text);
  EXPECT_EQ(arena.used(), 0u);
  EXPECT_TRUE(arena.copy("").empty());
  EXPECT_EQ(arena.copy("again"), "again");
}

}  // namespace
}  // namespace sidecar::base
