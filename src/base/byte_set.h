// ByteSet: a set of the 256 byte values as four 64-bit words.
#pragma once

#include <cstdint>

namespace sidecar::base {

// Byte b lives in word b >> 6 at bit b & 63, and every method relies on that mapping. Whole-set
// operations work a word at a time, and since all 256 bits stand for members, comparing words
// compares sets.
class ByteSet {
 public:
  constexpr ByteSet() = default;

  static constexpr ByteSet all() {
    ByteSet s;
    for (auto& w : s.words_) w = ~std::uint64_t{0};
    return s;
  }

  // For b = 65 this reads word 1, bit 1.
  constexpr bool contains(std::uint8_t b) const { return (words_[b >> 6] >> (b & 63)) & 1; }
  constexpr void insert(std::uint8_t b) { words_[b >> 6] |= std::uint64_t{1} << (b & 63); }
  constexpr void remove(std::uint8_t b) { words_[b >> 6] &= ~(std::uint64_t{1} << (b & 63)); }
  constexpr void insert_range(std::uint8_t lo, std::uint8_t hi) {
    // The counter is wider than a byte: a uint8_t would wrap from 255 to 0 and never pass hi =
    // 255. When lo > hi, nothing is inserted.
    for (unsigned b = lo; b <= hi; ++b) insert(static_cast<std::uint8_t>(b));
  }
  constexpr void remove_range(std::uint8_t lo, std::uint8_t hi) {
    for (unsigned b = lo; b <= hi; ++b) remove(static_cast<std::uint8_t>(b));
  }
  constexpr void remove_all(const ByteSet& other) {
    for (int i = 0; i < 4; ++i) words_[i] &= ~other.words_[i];
  }
  constexpr void insert_all(const ByteSet& other) {
    for (int i = 0; i < 4; ++i) words_[i] |= other.words_[i];
  }
  constexpr bool empty() const { return (words_[0] | words_[1] | words_[2] | words_[3]) == 0; }
  constexpr int count() const {
    int n = 0;
    for (std::uint64_t w : words_) n += __builtin_popcountll(w);
    return n;
  }
  constexpr bool operator==(const ByteSet&) const = default;

  // Calls f(b) for each member b, in increasing order; as many steps as members.
  template <typename F>
  constexpr void for_each(F f) const {
    for (int i = 0; i < 4; ++i) {
      // w &= w - 1 clears the lowest set bit of the copy, leaving the set unchanged.
      for (std::uint64_t w = words_[i]; w != 0; w &= w - 1) {
        f(static_cast<std::uint8_t>(i * 64 + __builtin_ctzll(w)));
      }
    }
  }

 private:
  std::uint64_t words_[4] = {0, 0, 0, 0};
};

}  // namespace sidecar::base
