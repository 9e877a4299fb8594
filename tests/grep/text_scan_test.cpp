// The lossy decode of reported lines and line-feed counting at the edges of
// its fast path.
#include "grep/text_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace sidecar::grep {
namespace {

TEST(DecodeLossy, MaximalInvalidSubpartsBecomeOneReplacementEach) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xE9z", "a\xEF\xBF\xBDz"},
      {"\xF0\x9F\x98z", "\xEF\xBF\xBDz"},              // one subpart of three bytes
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // never a lead byte
      {"\xE0\x80z", "\xEF\xBF\xBD\xEF\xBF\xBDz"},      // second byte out of range
      {"\xF4\x8F\xBF", "\xEF\xBF\xBD"},                // cut off at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_lossy(c.bytes), c.text);
  }
}

// Lane counters are folded every 255 blocks of 16 bytes; all line feeds
// must survive the folding, and the tail after the last block too.
TEST(CountLineFeeds, MatchesAPlainCount) {
  for (std::size_t length : {0u, 15u, 16u, 17u, 4080u, 4096u, 10007u, 70000u}) {
    SCOPED_TRACE(length);
    std::string text(length, '\n');
    for (std::size_t i = 0; i < length; i += 3) text[i] = 'x';
    std::uint64_t expected = 0;
    for (char c : text) expected += c == '\n';
    EXPECT_EQ(count_line_feeds(text), expected);
  }
}

}  // namespace
}  // namespace sidecar::grep
