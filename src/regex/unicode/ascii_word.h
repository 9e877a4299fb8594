// The ASCII word characters, [0-9A-Za-z_]: the word test of the ASCII word
// boundaries in both matchers, \w under (?-u), and the part of the Unicode
// word class below 0x80. Private to src/regex/.
#pragma once

#include "regex/hir.h"

namespace sidecar::regex {

// Sorted and apart, as a class holds them.
constexpr ByteRange ASCII_WORD_RANGES[] = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};

// Membership in ASCII_WORD_RANGES, written out as compares for the matchers'
// inner loops; the static_assert below keeps the two the same set.
constexpr bool is_ascii_word_byte(char32_t b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

namespace ascii_word_check {
constexpr bool agrees_with_ranges() {
  for (char32_t b = 0; b < 256; ++b) {
    bool in_ranges = false;
    for (const ByteRange& r : ASCII_WORD_RANGES) in_ranges |= b >= r.lo && b <= r.hi;
    if (in_ranges != is_ascii_word_byte(b)) return false;
  }
  return true;
}
static_assert(agrees_with_ranges());
}  // namespace ascii_word_check

}  // namespace sidecar::regex
