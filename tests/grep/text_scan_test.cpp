// Line-feed counting at the edges of its fast path.
#include "grep/text_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace sidecar::grep {
namespace {

// Lane counters are folded every 255 blocks of 32 (AVX2) or 16 (SSE2, NEON)
// bytes; all line feeds must survive the folding, and the tails after the
// last blocks too.
TEST(CountLineFeeds, MatchesAPlainCount) {
  for (std::size_t length :
       {0u, 15u, 16u, 17u, 31u, 32u, 47u, 63u, 4080u, 4096u, 8160u, 8192u, 10007u, 70000u}) {
    SCOPED_TRACE(length);
    std::string text(length, '\n');
    for (std::size_t i = 0; i < length; i += 3) text[i] = 'x';
    std::uint64_t expected = 0;
    for (char c : text) expected += c == '\n';
    EXPECT_EQ(count_line_feeds(text), expected);
  }
}

// Where every byte is a line feed, each lane counter reaches 255 just as it
// is folded: one more block in a fold would wrap it.
TEST(CountLineFeeds, EveryByteALineFeed) {
  for (std::size_t length : {4079u, 4080u, 4081u, 8160u, 8161u, 70000u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(count_line_feeds(std::string(length, '\n')), length);
  }
}

}  // namespace
}  // namespace sidecar::grep
