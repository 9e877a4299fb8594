// The fast search for the literals of a prefilter (extract.h), so that text
// holding none of them is never run through an automaton.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_set.h"

namespace sidecar::regex {

// Finds occurrences of any of a small set of literals, or of texts given
// as a byte set per byte: a vector scan for the bytes at two well-chosen
// offsets (the rarest by a frequency table), then a check of the candidate.
// On x86-64 SSE2, or AVX2 where the CPU has it; NEON on arm64; a plain loop
// in a build without vector paths.
class LiteralSearch {
 public:
  // nullopt when the set is empty, holds an empty string, or its bytes at
  // every offset are too varied to scan for.
  static std::optional<LiteralSearch> build(const std::vector<std::string>& literals);

  // Finds texts of positions.size() bytes, byte i in positions[i]: a scan
  // at the two rarest offsets whose sets are a byte range (or an ASCII
  // letter range in both cases, or a single byte), then a check of every
  // byte. nullopt when `positions` is empty or no set is such a range.
  static std::optional<LiteralSearch> build_positions(const std::vector<base::ByteSet>& positions);

  // The first position >= from where one of the literals starts, or npos.
  std::size_t find(std::string_view text, std::size_t from) const;

  // The smallest end of an occurrence starting at or after `from`, or npos.
  std::size_t earliest_end(std::string_view text, std::size_t from) const;

  // The shortest end of an occurrence starting exactly at `pos`, or npos.
  std::size_t end_at(std::string_view text, std::size_t pos) const;

  std::size_t shortest() const { return min_len_; }

  // Takes the SSE2 paths even where the processor has AVX2, so that tests
  // reach them.
  void avoid_avx2() { avx2_ = false; }

 private:
  // At most this many distinct bytes at a scanned offset: each costs one
  // compare per block of text, and more would make most bytes candidates.
  static constexpr int MAX_SET = 8;
  // The bucket scan below: a bucket bit per literal in a byte, over this
  // many consecutive offsets (as many as scan_buckets_avx2 reads).
  static constexpr std::size_t MAX_BUCKET_LITERALS = 8;
  static constexpr std::uint32_t BUCKET_SPAN = 3;
  std::vector<std::string> literals_;
  std::size_t min_len_ = 0;
  std::uint32_t offset1_ = 0;
  std::uint32_t offset2_ = 0;
  std::array<std::uint8_t, MAX_SET> set1_{};
  std::array<std::uint8_t, MAX_SET> set2_{};
  int n1_ = 0;
  int n2_ = 0;
  // 0x20 when the set at that offset is an ASCII letter in both cases: the
  // scan then compares (byte | 0x20) with the lower-case letter alone.
  std::uint8_t or1_ = 0;
  std::uint8_t or2_ = 0;
  // Built from positions: each scanned offset holds the bytes b with
  // lo <= (b | or) <= lo + span, tested as one unsigned comparison of
  // (b | or) - lo with span.
  bool ranges_ = false;
  std::uint8_t lo1_ = 0;
  std::uint8_t lo2_ = 0;
  std::uint8_t span1_ = 0;
  std::uint8_t span2_ = 0;
  // Per position below min_len_, the bytes the literals have there: a
  // candidate is checked against these first. When the literals are all
  // products of these sets (case variants, small classes), or when built
  // from positions, that check is the whole check.
  bool by_position_ = false;
  std::vector<base::ByteSet> position_sets_;
  // A single literal of at most eight bytes is checked as one masked word
  // where eight bytes of text are there to read.
  bool single_word_ = false;
  std::uint64_t word_ = 0;
  std::uint64_t word_mask_ = 0;
  bool avx2_ = false;
  // For two to eight literals whose bytes at two offsets are too varied
  // for the scan above (with AVX2): per literal a bucket bit, and for
  // BUCKET_SPAN consecutive offsets from bucket_at_, which buckets allow each
  // low and high nibble there (low nibbles in [0, BUCKET_SPAN), high in
  // [BUCKET_SPAN, 2 * BUCKET_SPAN)).
  bool buckets_ = false;
  std::uint32_t bucket_at_ = 0;
  std::array<std::array<std::uint8_t, 16>, 2 * BUCKET_SPAN> bucket_masks_{};
};

}  // namespace sidecar::regex
