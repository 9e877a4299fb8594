// The validating pass and its all-ASCII answer, at the edges of the blocks
// the validator skips ASCII in.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace sidecar::base {
namespace {

TEST(ScanUtf8, AsciiOnlyWhenNoByteIsAbove0x7F) {
  struct Case {
    std::string_view name;
    std::string_view bytes;  // put over the text at each position
    bool valid;
    bool ascii;
  };
  constexpr Case CASES[] = {
      {"DEL, the highest ASCII byte", "\x7F", true, true},
      {"a lone continuation byte", "\x80", false, false},
      {"a Latin-1 byte", "\xE9", false, false},
      {"e acute", "\xC3\xA9", true, false},
      {"a Greek letter", "\xCE\xB1", true, false},
      {"a truncated sequence", "\xCE", false, false},
      {"an overlong slash", "\xC0\xAF", false, false},
  };
  // Lengths around the 32-byte blocks, the 8-byte words after them and the
  // single bytes after those.
  constexpr std::size_t LENGTHS[] = {0, 1, 7, 8, 9, 31, 32, 33, 40, 41, 63, 64, 65, 72, 79};
  for (std::size_t length : LENGTHS) {
    SCOPED_TRACE(length);
    const std::string text(length, 'x');
    const Utf8Scan plain = scan_utf8(text);
    EXPECT_TRUE(plain.valid);
    EXPECT_TRUE(plain.ascii);
    for (const Case& c : CASES) {
      SCOPED_TRACE(c.name);
      for (std::size_t at = 0; at + c.bytes.size() <= length; ++at) {
        SCOPED_TRACE(at);
        std::string marked = text;
        marked.replace(at, c.bytes.size(), c.bytes);
        const Utf8Scan scan = scan_utf8(marked);
        EXPECT_EQ(scan.valid, c.valid);
        EXPECT_EQ(scan.ascii, c.ascii);
        EXPECT_EQ(scan.valid, is_valid_utf8(marked));
      }
    }
  }
}

// After a character of several bytes the skipping restarts inside a block,
// where a load that reaches back over that character must not see it again.
TEST(ScanUtf8, ACharacterBeforeTheLastBlockIsNotSeenTwice) {
  constexpr std::string_view AFTER[] = {"", "\xC3\xA9", "\x80", "\xCE"};
  for (std::size_t length = 16; length <= 48; ++length) {
    for (std::size_t first = 0; first + 2 <= length; ++first) {
      for (std::string_view after : AFTER) {
        std::string text(length, 'x');
        text.replace(first, 2, "\xC3\xA9");
        const std::size_t at = length - after.size();
        if (!after.empty() && at < first + 2) continue;
        text.replace(at, after.size(), after);
        SCOPED_TRACE(::testing::PrintToString(text));
        const bool valid = after.empty() || after == "\xC3\xA9";
        EXPECT_EQ(is_valid_utf8(text), valid);
        EXPECT_EQ(scan_utf8(text).valid, valid);
        EXPECT_EQ(valid_utf8_prefix(text), valid ? length : at);
      }
    }
  }
}

TEST(ToUtf8Lossy, MaximalInvalidSubpartsBecomeOneReplacementEach) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xE9z", "a\xEF\xBF\xBDz"},
      {"\xF0\x9F\x98z", "\xEF\xBF\xBDz"},          // one subpart of three bytes
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // never a lead byte
      {"\xE0\x80z", "\xEF\xBF\xBD\xEF\xBF\xBDz"},  // second byte out of range
      {"\xF4\x8F\xBF", "\xEF\xBF\xBD"},            // cut off at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace sidecar::base
