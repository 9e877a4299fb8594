// Code-point ranges as UTF-8 byte-range sequences: the one split that the
// automaton's classes and the byte analyses of the form both build on.
// Private to src/regex/.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace sidecar::regex {

// Every byte string of `len` bytes whose byte i lies in lo[i]..hi[i].
struct Utf8Sequence {
  std::uint8_t lo[4];
  std::uint8_t hi[4];
  int len;
};

// Calls emit(const Utf8Sequence&) for pieces of the scalar values lo..hi
// (hi above U+10FFFF taken as U+10FFFF; surrogates, which have no UTF-8
// form, left out) such that the byte strings of the pieces are exactly the
// UTF-8 forms of those values, each once, in ascending order. The range is
// cut first where the encoded length changes, then until every position
// after the first covers whole continuation ranges (80..BF) wherever a
// position before it varies: then byte i of every member lies between byte
// i of the piece's first and last member, and every such string is one.
// A few pieces per range, whatever its size.
template <typename Emit>
void utf8_sequences(char32_t lo, char32_t hi, Emit&& emit) {
  constexpr char32_t MAX_SCALAR = 0x10FFFF;
  constexpr char32_t SURROGATE_FIRST = 0xD800;
  constexpr char32_t SURROGATE_LAST = 0xDFFF;
  // The last scalar value of each encoded length but the longest.
  constexpr char32_t LENGTH_LIMITS[] = {0x7F, 0x7FF, 0xFFFF};
  if (hi > MAX_SCALAR) hi = MAX_SCALAR;
  if (lo > hi) return;
  // Pieces still to split, the lowest on top.
  std::vector<std::pair<char32_t, char32_t>> stack;
  if (lo <= SURROGATE_LAST && hi >= SURROGATE_FIRST) {
    if (hi > SURROGATE_LAST) stack.emplace_back(SURROGATE_LAST + 1, hi);
    if (lo < SURROGATE_FIRST) stack.emplace_back(lo, SURROGATE_FIRST - 1);
  } else {
    stack.emplace_back(lo, hi);
  }
  while (!stack.empty()) {
    auto [s, e] = stack.back();
    stack.pop_back();
    bool split = false;
    for (char32_t max : LENGTH_LIMITS) {
      if (s <= max && e > max) {
        stack.emplace_back(max + 1, e);
        stack.emplace_back(s, max);
        split = true;
        break;
      }
    }
    if (split) continue;
    Utf8Sequence seq;
    seq.len = base::encode_utf8(s, seq.lo);
    base::encode_utf8(e, seq.hi);
    for (int i = 1; i < seq.len && !split; ++i) {
      // The bits below the last i positions.
      const char32_t m = (char32_t{1} << (6 * i)) - 1;
      if ((s & ~m) == (e & ~m)) continue;
      if ((s & m) != 0) {
        stack.emplace_back((s | m) + 1, e);
        stack.emplace_back(s, s | m);
        split = true;
      } else if ((e & m) != m) {
        stack.emplace_back(e & ~m, e);
        stack.emplace_back(s, (e & ~m) - 1);
        split = true;
      }
    }
    if (!split) emit(seq);
  }
}

}  // namespace sidecar::regex
