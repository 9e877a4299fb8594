// The literal searcher: how a set of literals, or a run of byte sets, is
// set up for the vector scans of scan_kernels.h, and the check of each
// candidate they find.
#include "regex/prefilter/literal_search.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "base/simd.h"
#include "regex/prefilter/byte_frequency.h"
#include "regex/prefilter/scan_kernels.h"

namespace sidecar::regex {
namespace {

// The bit that tells an ASCII letter's cases apart.
constexpr std::uint8_t ASCII_CASE_BIT = 0x20;

}  // namespace

using scan::ScanArgs;

// Every result can run the two-offset scan; the word check, the per-position check and the bucket
// masks are extras switched on by flags, which end_at() and find() test in turn. The inputs are
// copied, so the caller's vector need not outlive the searcher.
std::optional<LiteralSearch> LiteralSearch::build(const std::vector<std::string>& literals) {
  if (literals.empty()) return std::nullopt;
  LiteralSearch s;
  s.literals_ = literals;
  s.min_len_ =
      std::min_element(literals.begin(), literals.end(), [](const std::string& a, const std::string& b) {
        return a.size() < b.size();
      })->size();
  if (s.min_len_ == 0) return std::nullopt;
  // Per offset: the byte set and its summed frequency.
  struct Offset {
    std::uint32_t at;
    std::vector<std::uint8_t> bytes;
    int freq;
  };
  std::vector<Offset> offsets;
  // Stops at the shortest literal, so l[i] exists in every literal and both scanned offsets stay
  // below min_len_, which find() relies on for its bounds.
  for (std::uint32_t i = 0; i < s.min_len_; ++i) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& l : literals) bytes.push_back(static_cast<std::uint8_t>(l[i]));
    std::sort(bytes.begin(), bytes.end());
    bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
    // set1_ and set2_ hold MAX_SET bytes, so a wider set would overrun them in set_up. The offset
    // is only lost to the scan: position_sets_ below still covers it.
    if (bytes.size() > MAX_SET) continue;
    int freq = 0;
    for (std::uint8_t b : bytes) freq += byte_frequency(b);
    offsets.push_back({i, bytes, freq});
  }
  if (offsets.empty()) return std::nullopt;
  std::stable_sort(offsets.begin(), offsets.end(),
                   [](const Offset& a, const Offset& b) { return a.freq < b.freq; });
  const Offset& o1 = offsets[0];
  // With a single usable offset both scans look at the same byte, and the second test then passes
  // whenever the first does.
  const Offset& o2 = offsets.size() > 1 ? offsets[1] : offsets[0];
  s.offset1_ = o1.at;
  s.offset2_ = o2.at;
  // An ASCII letter in both cases is one comparison after setting the bit
  // that tells the cases apart.
  auto set_up = [](const Offset& o, std::array<std::uint8_t, MAX_SET>& set, int& n, std::uint8_t& or_mask) {
    const std::vector<std::uint8_t>& b = o.bytes;
    // The bytes are sorted and distinct, so an upper-case letter can only be b[0]: for {0x4B 'K',
    // 0x6B 'k'}, 0x4B | 0x20 is 0x6B. Requiring b[1] to be a letter keeps out pairs such as '@'
    // and '`', which also differ only in that bit.
    if (b.size() == 2 && b[1] >= 'a' && b[1] <= 'z' && (b[0] | ASCII_CASE_BIT) == b[1]) {
      set[0] = b[1];
      n = 1;
      or_mask = ASCII_CASE_BIT;
      return;
    }
    std::copy(b.begin(), b.end(), set.begin());
    n = static_cast<int>(b.size());
  };
  set_up(o1, s.set1_, s.n1_, s.or1_);
  set_up(o2, s.set2_, s.n2_, s.or2_);
  std::vector<base::ByteSet> sets(s.min_len_);
  for (const std::string& l : literals) {
    for (std::size_t i = 0; i < s.min_len_; ++i) sets[i].insert(static_cast<std::uint8_t>(l[i]));
  }
  bool same_len = std::all_of(literals.begin(), literals.end(),
                              [&](const std::string& l) { return l.size() == s.min_len_; });
  // The literals are a subset of the product of their position sets, so equal counts mean that
  // every combination is a literal. {ab, aB, Ab, AB} gives 2 * 2 = 4 of 4, while {ab, cd} gives 4
  // against 2, as "ad" would pass too. Duplicates are dropped first so that they cannot distort
  // the count.
  if (same_len && literals.size() > 1) {
    double combos = 1;
    for (const base::ByteSet& set : sets) combos *= set.count();
    std::set<std::string> distinct(literals.begin(), literals.end());
    s.by_position_ = combos == static_cast<double>(distinct.size());
  }
  s.position_sets_ = std::move(sets);
  if (literals.size() == 1 && s.min_len_ <= sizeof(std::uint64_t)) {
    // The word as memcpy loads it, whatever the byte order.
    unsigned char bytes[sizeof(std::uint64_t)] = {};
    unsigned char mask[sizeof(std::uint64_t)] = {};
    std::memcpy(bytes, literals[0].data(), s.min_len_);
    std::memset(mask, 0xFF, s.min_len_);
    std::memcpy(&s.word_, bytes, sizeof bytes);
    std::memcpy(&s.word_mask_, mask, sizeof mask);
    s.single_word_ = true;
  }
  if (literals.size() >= 2 && literals.size() <= MAX_BUCKET_LITERALS && s.min_len_ >= BUCKET_SPAN &&
      (s.n1_ > 1 || s.n2_ > 1)) {
    // The consecutive offsets with the rarest bytes.
    int best = INT_MAX;
    // Every window lies within the shortest literal, so each literal has a byte at all BUCKET_SPAN
    // offsets; on a tie the earliest window stays.
    for (std::uint32_t at = 0; at + BUCKET_SPAN <= s.min_len_; ++at) {
      int freq = 0;
      for (const std::string& l : literals) {
        for (std::uint32_t k = 0; k < BUCKET_SPAN; ++k) {
          freq += byte_frequency(static_cast<std::uint8_t>(l[at + k]));
        }
      }
      if (freq < best) {
        best = freq;
        s.bucket_at_ = at;
      }
    }
    static_assert(MAX_BUCKET_LITERALS <= 8, "a literal's bucket is a bit of a byte");
    for (std::size_t i = 0; i < literals.size(); ++i) {
      const auto bit = static_cast<std::uint8_t>(1u << i);
      for (std::uint32_t k = 0; k < BUCKET_SPAN; ++k) {
        const auto b = static_cast<std::uint8_t>(literals[i][s.bucket_at_ + k]);
        // Literal i with byte 0x61 at offset k sets bit i in entry 1 of row k and in entry 6 of
        // row BUCKET_SPAN + k. As a bucket holds one literal, its two nibbles together admit just
        // that byte.
        s.bucket_masks_[k][b & 15] |= bit;
        s.bucket_masks_[BUCKET_SPAN + k][b >> 4] |= bit;
      }
    }
    s.buckets_ = true;
  }
  s.avx2_ = base::cpu_has_avx2();
  return s;
}

namespace {

// How a set is scanned for as a range: the bytes b with
// lo <= (b | or_mask) <= lo + span.
struct MaskedRange {
  std::uint8_t or_mask;
  std::uint8_t lo;
  std::uint8_t span;
};

// A set that is a range of bytes (a single byte being the shortest), or a
// range of ASCII letters in both cases, which setting the case bit makes
// one range of lower-case letters; nullopt for any other set.
std::optional<MaskedRange> masked_range(const base::ByteSet& set) {
  // An empty set would pass the test below with lo 255 and hi 0, and hi - lo would wrap to a span
  // of 1.
  if (set.empty()) return std::nullopt;
  // The plain range is tried first. [A-Za-z] fails it, because '[' lies between 'A' and 'z' but is
  // not in the set; with the case bit it becomes lo 'a', span 25.
  for (const std::uint8_t or_mask : {std::uint8_t{0}, ASCII_CASE_BIT}) {
    unsigned lo = UINT8_MAX;
    unsigned hi = 0;
    set.for_each([&](std::uint8_t b) {
      lo = std::min<unsigned>(lo, b | or_mask);
      hi = std::max<unsigned>(hi, b | or_mask);
    });
    bool same = true;
    // All 256 bytes must agree in both directions, so the range neither misses a byte of the set
    // nor admits another.
    for (unsigned b = 0; b <= UINT8_MAX && same; ++b) {
      const unsigned masked = b | or_mask;
      same = (masked >= lo && masked <= hi) == set.contains(static_cast<std::uint8_t>(b));
    }
    if (same) return MaskedRange{or_mask, static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi - lo)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LiteralSearch> LiteralSearch::build_positions(const std::vector<base::ByteSet>& positions) {
  // Per offset that is a range: its estimated share of text. Taking bytes as
  // independent, the two offsets of least share pass the fewest candidates.
  struct Offset {
    std::uint32_t at;
    MaskedRange range;
    double share;
  };
  std::vector<Offset> offsets;
  for (std::uint32_t i = 0; i < positions.size(); ++i) {
    // A set that is no range is left out of the scan only; end_at() still tests it through
    // position_sets_.
    if (std::optional<MaskedRange> range = masked_range(positions[i])) {
      offsets.push_back({i, *range, share_of(positions[i])});
    }
  }
  if (offsets.empty()) return std::nullopt;
  std::stable_sort(offsets.begin(), offsets.end(),
                   [](const Offset& a, const Offset& b) { return a.share < b.share; });
  const Offset& o1 = offsets[0];
  const Offset& o2 = offsets.size() > 1 ? offsets[1] : offsets[0];
  LiteralSearch s;
  s.min_len_ = positions.size();
  s.ranges_ = true;
  s.offset1_ = o1.at;
  s.offset2_ = o2.at;
  s.or1_ = o1.range.or_mask;
  s.or2_ = o2.range.or_mask;
  s.lo1_ = o1.range.lo;
  s.lo2_ = o2.range.lo;
  s.span1_ = o1.range.span;
  s.span2_ = o2.range.span;
  // Makes end_at() stop after the set check; literals_ is empty here, so going on to compare
  // literals would reject every candidate.
  s.by_position_ = true;
  s.position_sets_ = positions;
  s.avx2_ = base::cpu_has_avx2();
  return s;
}

std::size_t LiteralSearch::end_at(std::string_view text, std::size_t pos) const {
  // The load reads eight bytes even for a shorter literal, so near the end of the text the
  // bytewise check below takes over. For "GET" the mask keeps the first three bytes of the
  // difference and drops the other five.
  if (single_word_ && pos + sizeof(std::uint64_t) <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, sizeof word);
    return ((word ^ word_) & word_mask_) == 0 ? pos + min_len_ : std::string_view::npos;
  }
  if (pos + min_len_ > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i < min_len_; ++i) {
    if (!position_sets_[i].contains(static_cast<std::uint8_t>(text[pos + i]))) return std::string_view::npos;
  }
  if (by_position_) return pos + min_len_;
  std::size_t best = std::string_view::npos;
  // Passing the sets is necessary but not sufficient here, and literals may be longer than
  // min_len_, hence the second bounds check. With "foo" and "foobar" both present at pos, the
  // result is pos + 3.
  for (const std::string& l : literals_) {
    if (pos + l.size() <= text.size() && std::memcmp(text.data() + pos, l.data(), l.size()) == 0) {
      best = std::min(best, pos + l.size());
    }
  }
  return best;
}

std::size_t LiteralSearch::find(std::string_view text, std::size_t from) const {
  // The first test keeps the subtraction from wrapping around.
  if (from >= text.size() || text.size() - from < min_len_) return std::string_view::npos;
  ScanArgs a{reinterpret_cast<const std::uint8_t*>(text.data()),
             text.size(),
             offset1_,
             offset2_,
             set1_.data(),
             set2_.data(),
             n1_,
             n2_,
             or1_,
             or2_,
             lo1_,
             lo2_,
             span1_,
             span2_};
  auto check = [&](std::size_t p) { return end_at(text, p) != std::string_view::npos; };
#if SIDECAR_SIMD_X86
  // Must come before the set scans: a searcher built from positions leaves n1_ and n2_ at 0 and
  // has no bytes in its sets.
  if (ranges_) return avx2_ ? scan::scan_ranges_avx2(a, from, check) : scan::scan_ranges_sse2(a, from, check);
  if (buckets_ && avx2_) {
    return scan::scan_buckets_avx2(a.text, a.n, bucket_at_, bucket_masks_, from, check);
  }
  return avx2_ ? scan::scan_avx2(a, from, check) : scan::scan_sse2(a, from, check);
#elif SIDECAR_SIMD_NEON
  if (ranges_) return scan::scan_ranges_neon(a, from, check);
  return scan::scan_neon(a, from, check);
#else
  // Cannot wrap, since the text holds at least min_len_ bytes and both offsets are smaller. Starts
  // below this bound keep both scanned bytes inside the text.
  const std::size_t to = a.n - std::max(a.off1, a.off2);
  if (ranges_) return scan::scan_ranges_scalar(a, from, to, check);
  return scan::scan_scalar(a, from, to, check);
#endif
}

// Starts come in ascending order but ends need not: for "abcde" and "cd" in the text "abcde", the
// first start gives end 5 and the start at 2 gives end 4. The search therefore goes on until a
// start p has p + min_len_ >= best, as no later occurrence can end sooner.
std::size_t LiteralSearch::earliest_end(std::string_view text, std::size_t from) const {
  std::size_t best = std::string_view::npos;
  for (;;) {
    std::size_t p = find(text, from);
    if (p == std::string_view::npos || (best != std::string_view::npos && p + min_len_ >= best)) {
      return best;
    }
    best = std::min(best, end_at(text, p));
    // Advances by one byte, not past the occurrence, because a shorter literal may begin inside
    // it.
    from = p + 1;
  }
}

}  // namespace sidecar::regex
