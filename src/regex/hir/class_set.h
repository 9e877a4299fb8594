// Set algebra over sorted range lists: the code-point classes and byte
// classes of the intermediate form. Every function leaves its result
// canonical (sorted, non-overlapping, non-adjacent); code-point results never
// hold a surrogate (U+D800..U+DFFF), since no UTF-8 text can contain one.
#pragma once

#include <vector>

#include "regex/hir.h"

namespace sidecar::regex {

using CodepointSet = std::vector<CodepointRange>;
using ByteRangeSet = std::vector<ByteRange>;

constexpr char32_t MAX_SCALAR = 0x10FFFF;

void canonicalise(CodepointSet& set);
void canonicalise(ByteRangeSet& set);

void union_with(CodepointSet& set, const CodepointSet& other);
void union_with(ByteRangeSet& set, const ByteRangeSet& other);
void intersect_with(CodepointSet& set, const CodepointSet& other);
void intersect_with(ByteRangeSet& set, const ByteRangeSet& other);
void subtract(CodepointSet& set, const CodepointSet& other);
void subtract(ByteRangeSet& set, const ByteRangeSet& other);
void symmetric_difference_with(CodepointSet& set, const CodepointSet& other);
void symmetric_difference_with(ByteRangeSet& set, const ByteRangeSet& other);

// Complement within the scalar values / within 0..255.
void negate(CodepointSet& set);
void negate(ByteRangeSet& set);

// Adds the other case of every ASCII letter in the set.
void add_ascii_case_folds(ByteRangeSet& set);

}  // namespace sidecar::regex
