// The split of a code-point range into UTF-8 byte-range sequences, checked
// by spelling out every byte string of every piece: each must decode to a
// scalar value of the range, in ascending order, and together they must be
// all of them.
#include "regex/unicode/utf8_sequences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace sidecar::regex {
namespace {

TEST(Utf8Sequences, SpellExactlyTheRangesScalarsInAscendingOrder) {
  struct Case {
    char32_t lo;
    char32_t hi;
  };
  constexpr Case CASES[] = {
      {0, 0x10FFFF},     {0x3F, 0x41},        {0x7F, 0x80},         {0x7FF, 0x800},
      {0x3FF, 0x1000},   {0xD7FF, 0xE000},    {0xD800, 0xDFFF},     {0xDFFF, 0xDFFF},
      {0xFFFF, 0x10000}, {0x12345, 0x10FFFF}, {0x10FFFF, 0x110000}, {0x800, 0x7FF},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::to_string(c.lo) + "-" + std::to_string(c.hi));
    std::vector<bool> seen(0x110000, false);
    std::size_t count = 0;
    char32_t last = 0;
    bool ascending = true;
    bool all_in_range = true;
    utf8_sequences(c.lo, c.hi, [&](const Utf8Sequence& seq) {
      ASSERT_GE(seq.len, 1);
      ASSERT_LE(seq.len, 4);
      // Every string of the product, in lexicographic order.
      std::uint8_t bytes[4];
      for (int i = 0; i < seq.len; ++i) bytes[i] = seq.lo[i];
      for (;;) {
        char32_t value = 0;
        const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(seq.len));
        if (base::decode_utf8(text, 0, value) != text.size() || value < c.lo || value > c.hi || seen[value]) {
          all_in_range = false;
        } else {
          ascending &= count == 0 || value > last;
          seen[value] = true;
          last = value;
          ++count;
        }
        int i = seq.len - 1;
        while (i >= 0 && bytes[i] == seq.hi[i]) bytes[i] = seq.lo[i], --i;
        if (i < 0) break;
        ++bytes[i];
      }
    });
    EXPECT_TRUE(all_in_range) << "a string that is not the UTF-8 form of a scalar of the range, or twice";
    EXPECT_TRUE(ascending);
    std::size_t want = 0;
    for (char32_t v = c.lo; v <= std::min<char32_t>(c.hi, 0x10FFFF); ++v) want += v < 0xD800 || v > 0xDFFF;
    EXPECT_EQ(count, want);
  }
}

}  // namespace
}  // namespace sidecar::regex
