// Range-list set operations, written once for both kinds of range. Each
// walks the sorted inputs in one merge pass, so the cost follows the number
// of ranges, never the number of members.
#include "regex/hir/class_set.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace sidecar::regex {

namespace {

// Both ends are inclusive, as in each range here, so the block removed runs from U+D800 to U+DFFF
// itself.
constexpr CodepointRange SURROGATES{0xD800, 0xDFFF};

// Sorts by lower bound, then compacts in place: out counts the merged ranges and never passes i,
// so no unread range is overwritten. Bytes {5,9},{1,4} become {1,9}, because 5 <= 4 + 1.
template <typename Set>
void canonicalise_ranges(Set& set) {
  for (auto& r : set) {
    if (r.lo > r.hi) std::swap(r.lo, r.hi);
  }
  std::sort(set.begin(), set.end(), [](const auto& a, const auto& b) { return a.lo < b.lo; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    // Merge when overlapping or adjacent; the wide compare avoids overflow
    // at the top of the value range.
    if (out > 0 && std::uint64_t{set[i].lo} <= std::uint64_t{set[out - 1].hi} + 1) {
      // The later range may lie inside the merged one: after {1,9}, {2,3} must not pull the end
      // back to 3.
      set[out - 1].hi = std::max(set[out - 1].hi, set[i].hi);
    } else {
      set[out++] = set[i];
    }
  }
  set.resize(out);
}

// Both inputs must already be canonical; the gaps inside each then keep the result canonical
// without another sort.
template <typename Set>
void intersect_ranges(Set& set, const Set& other) {
  Set result;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < set.size() && j < other.size()) {
    const auto lo = std::max(set[i].lo, other[j].lo);
    const auto hi = std::min(set[i].hi, other[j].hi);
    if (lo <= hi) result.push_back({lo, hi});
    // The range that ends first cannot meet anything further in the other list, so only that side
    // advances.
    if (set[i].hi < other[j].hi) {
      ++i;
    } else {
      ++j;
    }
  }
  set = std::move(result);
}

template <typename Set>
void subtract_ranges(Set& set, const Set& other) {
  Set result;
  std::size_t j = 0;
  for (auto r : set) {
    // Ranges of `other` wholly below this one cannot touch later ones either.
    while (j < other.size() && other[j].hi < r.lo) ++j;
    // A separate cursor is needed because one range of other can cut several of set. Taking {3,10}
    // from {1,4},{8,12} uses it twice and leaves {1,2},{11,12}.
    std::size_t k = j;
    bool alive = true;
    while (k < other.size() && other[k].lo <= r.hi) {
      if (other[k].lo > r.lo) result.push_back({r.lo, static_cast<decltype(r.lo)>(other[k].lo - 1)});
      if (other[k].hi >= r.hi) {
        alive = false;
        break;
      }
      // No overflow here: the check above has already left when other[k].hi reaches r.hi.
      r.lo = static_cast<decltype(r.lo)>(other[k].hi + 1);
      ++k;
    }
    if (alive) result.push_back(r);
  }
  set = std::move(result);
}

template <typename Set>
void negate_ranges(Set& set, decltype(Set::value_type::hi) max) {
  using Value = decltype(Set::value_type::hi);
  Set result;
  // Held in 64 bits so that a byte range ending at 0xFF gives 256, which is above max and adds no
  // tail, rather than wrapping to 0.
  std::uint64_t next = 0;
  for (const auto& r : set) {
    if (r.lo > next) result.push_back({static_cast<Value>(next), static_cast<Value>(r.lo - 1)});
    next = std::uint64_t{r.hi} + 1;
  }
  if (next <= max) result.push_back({static_cast<Value>(next), max});
  set = std::move(result);
}

void drop_surrogates(CodepointSet& set) {
  const bool touches = std::any_of(set.begin(), set.end(), [](const CodepointRange& r) {
    return r.lo <= SURROGATES.hi && r.hi >= SURROGATES.lo;
  });
  if (touches) subtract_ranges(set, CodepointSet{SURROGATES});
}

}  // namespace

void canonicalise(CodepointSet& set) {
  canonicalise_ranges(set);
  // Must follow the merge, since the subtraction expects sorted ranges.
  drop_surrogates(set);
}
void canonicalise(ByteRangeSet& set) { canonicalise_ranges(set); }

void union_with(CodepointSet& set, const CodepointSet& other) {
  set.insert(set.end(), other.begin(), other.end());
  canonicalise(set);
}
void union_with(ByteRangeSet& set, const ByteRangeSet& other) {
  set.insert(set.end(), other.begin(), other.end());
  canonicalise(set);
}

void intersect_with(CodepointSet& set, const CodepointSet& other) { intersect_ranges(set, other); }
void intersect_with(ByteRangeSet& set, const ByteRangeSet& other) { intersect_ranges(set, other); }

void subtract(CodepointSet& set, const CodepointSet& other) { subtract_ranges(set, other); }
void subtract(ByteRangeSet& set, const ByteRangeSet& other) { subtract_ranges(set, other); }

void symmetric_difference_with(CodepointSet& set, const CodepointSet& other) {
  // The intersection has to be taken before the union overwrites set. {1,5} and {4,8} share {4,5};
  // their union {1,8} less that is {1,3},{6,8}.
  CodepointSet both = set;
  intersect_ranges(both, other);
  union_with(set, other);
  subtract_ranges(set, both);
}
void symmetric_difference_with(ByteRangeSet& set, const ByteRangeSet& other) {
  ByteRangeSet both = set;
  intersect_ranges(both, other);
  union_with(set, other);
  subtract_ranges(set, both);
}

void negate(CodepointSet& set) {
  negate_ranges(set, MAX_SCALAR);
  // The input holds no surrogates, so its complement gains them all.
  drop_surrogates(set);
}
void negate(ByteRangeSet& set) { negate_ranges(set, std::uint8_t{0xFF}); }

void add_ascii_case_folds(ByteRangeSet& set) {
  const std::size_t original = set.size();
  for (std::size_t i = 0; i < original; ++i) {
    // A copy, because push_back below may reallocate the vector. The loop stops at the original
    // size, so added ranges are not folded again.
    const ByteRange r = set[i];
    for (auto [lo, hi, shift] : {std::tuple{'A', 'Z', 32}, std::tuple{'a', 'z', -32}}) {
      const int from = std::max<int>(r.lo, lo);
      const int to = std::min<int>(r.hi, hi);
      if (from <= to)
        set.push_back({static_cast<std::uint8_t>(from + shift), static_cast<std::uint8_t>(to + shift)});
    }
  }
  canonicalise(set);
}

}  // namespace sidecar::regex
