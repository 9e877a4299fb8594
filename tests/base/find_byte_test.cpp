// find_last_byte at the edges of its 64- and 16-byte blocks: a hit in each
// lane, the last of several hits in one block and across blocks, bytes with
// the top bit set, and misses.
#include "base/find_byte.h"

#include <gtest/gtest.h>

#include <string>

namespace sidecar::base {
namespace {

TEST(FindLastByte, FindsTheLastHitAtEveryPosition) {
  constexpr std::size_t LENGTHS[] = {0, 1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 80, 127, 128, 130};
  for (const char byte : {'\n', '\xFF', '\0'}) {
    const char filler = byte == '\0' ? 'a' : '\0';
    for (const std::size_t length : LENGTHS) {
      const std::string none(length, filler);
      EXPECT_EQ(find_last_byte(none.data(), none.size(), byte), nullptr) << length;
      for (std::size_t last = 0; last < length; ++last) {
        SCOPED_TRACE(::testing::Message() << "byte " << int(static_cast<unsigned char>(byte)) << ", length "
                                          << length << ", last hit at " << last);
        std::string text = none;
        text[last] = byte;
        // Earlier hits in the same block and in the blocks before it.
        for (std::size_t earlier : {last / 2, last - last % 16, last - last % 64, std::size_t{0}})
          text[earlier] = byte;
        EXPECT_EQ(find_last_byte(text.data(), text.size(), byte), text.data() + last);
        // A search that ends before the hit finds the one before it.
        if (last > 0) {
          const char* before = find_last_byte(text.data(), last, byte);
          ASSERT_NE(before, nullptr);
          EXPECT_LT(before, text.data() + last);
          EXPECT_EQ(text.find_last_of(byte, last - 1), static_cast<std::size_t>(before - text.data()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace sidecar::base
