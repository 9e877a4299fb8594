// Unicode data the engine needs, from generated range tables: properties by
// loose name, the Perl classes, simple case folding, the word class.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "regex/hir.h"

namespace sidecar::regex::unicode {

enum class PropertyError { PropertyNotFound, PropertyValueNotFound };

// \p{name} (value empty, is_pair false) or \p{name=value} / \p{name:value}.
// Names and values compare loosely (case, spaces, '_' and '-' ignored, an
// optional leading "is"). A lone name may be a binary property, a
// General_Category value or group (or one of Any, ASCII, Assigned), or a
// Script value, tried in that order; Script_Extensions only as scx=value.
// Result ranges are sorted and merged.
base::Result<std::vector<CodepointRange>, PropertyError> property_class(std::string_view name,
                                                                        std::string_view value, bool is_pair);

std::span<const CodepointRange> perl_word();   // \w
std::span<const CodepointRange> perl_digit();  // \d (Nd)
std::span<const CodepointRange> perl_space();  // \s (White_Space)

// perl_word() as a two-level bitmap, for the matchers' inner loops: one
// 256-bit block per 256 scalars, equal blocks stored once (about 130 are
// distinct, some 4 KiB with the 8.5 KiB index).
class WordTable {
 public:
  // `c` at most U+10FFFF.
  bool contains(char32_t c) const {
    const std::array<std::uint64_t, 4>& block = blocks_[index_[c >> 8]];
    return ((block[(c >> 6) & 3] >> (c & 63)) & 1) != 0;
  }

 private:
  friend const WordTable& word_table();
  WordTable() = default;
  std::array<std::uint16_t, (0x10FFFF >> 8) + 1> index_{};
  std::vector<std::array<std::uint64_t, 4>> blocks_;
};

// Built on first use, in a few microseconds; immutable and safe to share
// between threads from then on.
const WordTable& word_table();

bool is_word_char(char32_t c);  // membership in perl_word(), fast for ASCII

// Adds to `ranges` every scalar that simple case folding relates to one
// already in it (the whole orbit: K, k and U+212A together), then sorts and
// merges. Cost proportional to the ranges, never a whole-table scan per range.
void add_simple_case_folds(std::vector<CodepointRange>& ranges);

}  // namespace sidecar::regex::unicode
