// Unicode lookups over the generated tables of unicode_tables.cpp: property
// classes by loose name, the Perl classes, the word test and simple case
// folding.
#include "regex/unicode/unicode.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "regex/hir/class_set.h"
#include "regex/unicode/ascii_word.h"
#include "regex/unicode/unicode_tables.h"

namespace sidecar::regex::unicode {
namespace {

// Loose form of a property name or value, as the generator writes the keys
// (UAX #44 LM3): a leading "is" dropped, ASCII letters lowered, spaces, '_'
// and '-' removed. No key starts with "is" but "isc" (ISO_Comment), so
// dropping it never hides another name; "isc" itself, and any spelling that
// is "is" and "c" once loosened (IsC, is_c), stay "isc", never the category
// C.
std::string loose_key(std::string_view text) {
  const bool is_prefix =
      text.size() >= 2 && (text[0] == 'i' || text[0] == 'I') && (text[1] == 's' || text[1] == 'S');
  if (is_prefix) text.remove_prefix(2);
  std::string key;
  key.reserve(text.size());
  for (char ch : text) {
    if (ch == ' ' || ch == '_' || ch == '-') continue;
    key.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  if (is_prefix && key == "c") key = "isc";
  return key;
}

const PropertyValue* find_value(PropertyKind kind, std::string_view key) {
  auto less = [](const PropertyValue& entry, std::pair<PropertyKind, std::string_view> wanted) {
    return std::tie(entry.kind, entry.key) < std::tie(wanted.first, wanted.second);
  };
  auto it = std::lower_bound(PROPERTY_VALUES.begin(), PROPERTY_VALUES.end(), std::pair{kind, key}, less);
  if (it == PROPERTY_VALUES.end() || it->kind != kind || it->key != key) return nullptr;
  return &*it;
}

const PropertyName* find_property(std::string_view key) {
  auto it = std::lower_bound(PROPERTY_NAMES.begin(), PROPERTY_NAMES.end(), key,
                             [](const PropertyName& entry, std::string_view k) { return entry.key < k; });
  if (it == PROPERTY_NAMES.end() || it->key != key) return nullptr;
  return &*it;
}

std::vector<CodepointRange> resolve(const PropertyValue& value) {
  std::vector<CodepointRange> ranges;
  for (std::uint16_t i = 0; i < value.member_count; ++i) {
    std::span<const CodepointRange> table = RANGE_TABLES[VALUE_MEMBERS[value.first_member + i]];
    ranges.insert(ranges.end(), table.begin(), table.end());
  }
  // A single table is canonical already.
  if (value.member_count > 1) canonicalise(ranges);
  if (value.complement) negate(ranges);
  return ranges;
}

const CaseFoldLink* find_fold_link(char32_t c) {
  auto it = std::lower_bound(CASE_FOLD_LINKS.begin(), CASE_FOLD_LINKS.end(), c,
                             [](const CaseFoldLink& link, char32_t x) { return link.c < x; });
  if (it == CASE_FOLD_LINKS.end() || it->c != c) return nullptr;
  return &*it;
}

}  // namespace

// A lone name is tried as a binary property, then as a General_Category
// value (which includes Any, ASCII and Assigned), then as a Script value
// (never Script_Extensions: \p{Hiragana} leaves out U+3002 and U+30FC, whose
// extensions name Hiragana but whose script is Common). The name of any
// other property alone (Script, age, Bidi_Class) is no set. "sc", "cf" and
// "lc" skip the first step: alone they are the categories Currency_Symbol,
// Format and Cased_Letter, never the properties Script, Case_Folding and
// Lowercase_Mapping. In UCD 15.0 no other loose name belongs to two of these
// steps. Age and the break properties are reachable only as name=value.
//
// In name=value form a binary property takes no value (\p{Alphabetic=Yes}
// is an unknown value), as does a Unicode property we keep no tables for.
base::Result<std::vector<CodepointRange>, PropertyError> property_class(std::string_view name,
                                                                        std::string_view value,
                                                                        bool is_pair) {
  if (!is_pair) {
    std::string key = loose_key(name);
    if (key != "sc" && key != "cf" && key != "lc") {
      if (const PropertyValue* found = find_value(PropertyKind::Binary, key)) return resolve(*found);
      if (find_property(key) != nullptr) return base::fail(PropertyError::PropertyNotFound);
    }
    for (PropertyKind kind : {PropertyKind::GeneralCategory, PropertyKind::Script}) {
      if (const PropertyValue* found = find_value(kind, key)) return resolve(*found);
    }
    return base::fail(PropertyError::PropertyNotFound);
  }
  const PropertyName* property = find_property(loose_key(name));
  if (property == nullptr) return base::fail(PropertyError::PropertyNotFound);
  if (property->kind == PropertyKind::Unsupported || property->kind == PropertyKind::Binary) {
    return base::fail(PropertyError::PropertyValueNotFound);
  }
  const PropertyValue* found = find_value(property->kind, loose_key(value));
  if (found == nullptr) return base::fail(PropertyError::PropertyValueNotFound);
  return resolve(*found);
}

std::span<const CodepointRange> perl_word() { return PERL_WORD; }
std::span<const CodepointRange> perl_digit() { return PERL_DIGIT; }
std::span<const CodepointRange> perl_space() { return PERL_SPACE; }

const WordTable& word_table() {
  static const WordTable* const table = [] {
    auto* t = new WordTable();
    std::size_t next = 0;  // the first range not wholly below the block
    for (std::size_t high = 0; high < t->index_.size(); ++high) {
      const char32_t first = static_cast<char32_t>(high << 8);
      const char32_t last = first + 0xFF;
      std::array<std::uint64_t, 4> block{};
      while (next < PERL_WORD.size() && PERL_WORD[next].hi < first) ++next;
      for (std::size_t i = next; i < PERL_WORD.size() && PERL_WORD[i].lo <= last; ++i) {
        const char32_t lo = std::max(PERL_WORD[i].lo, first) - first;
        const char32_t hi = std::min(PERL_WORD[i].hi, last) - first;
        // Word by word: the CJK ranges alone span some 100000 scalars.
        for (char32_t w = lo >> 6; w <= hi >> 6; ++w) {
          const unsigned from = w == lo >> 6 ? lo & 63 : 0;
          const unsigned to = w == hi >> 6 ? hi & 63 : 63;
          block[w] |= (~std::uint64_t{0} >> (63 - to)) & (~std::uint64_t{0} << from);
        }
      }
      // Blocks come in runs (a script's letters, a plane left empty), so the
      // previous block is tried first; a new run searches the few stored.
      // Compared word by word: a call to memcmp per block costs more.
      auto same = [&](std::size_t k) {
        const std::array<std::uint64_t, 4>& b = t->blocks_[k];
        return ((b[0] ^ block[0]) | (b[1] ^ block[1]) | (b[2] ^ block[2]) | (b[3] ^ block[3])) == 0;
      };
      std::size_t found = t->blocks_.size();
      if (high > 0 && same(t->index_[high - 1])) {
        found = t->index_[high - 1];
      } else {
        for (std::size_t k = 0; k < t->blocks_.size() && found == t->blocks_.size(); ++k) {
          if (same(k)) found = k;
        }
      }
      if (found == t->blocks_.size()) t->blocks_.push_back(block);
      t->index_[high] = static_cast<std::uint16_t>(found);
    }
    return t;
  }();
  return *table;
}

bool is_word_char(char32_t c) {
  // Fast path: below 0x80 the table holds the ASCII word characters.
  if (c < 0x80) return is_ascii_word_byte(c);
  return word_table().contains(c);
}

void add_simple_case_folds(std::vector<CodepointRange>& ranges) {
  canonicalise(ranges);
  const std::size_t original = ranges.size();
  for (std::size_t i = 0; i < original; ++i) {
    const CodepointRange range = ranges[i];
    // Only the links of scalars inside the range are visited, so the cost
    // follows the input, not the size of the fold table.
    auto it = std::lower_bound(CASE_FOLD_LINKS.begin(), CASE_FOLD_LINKS.end(), range.lo,
                               [](const CaseFoldLink& link, char32_t x) { return link.c < x; });
    for (; it != CASE_FOLD_LINKS.end() && it->c <= range.hi; ++it) {
      // Walk the orbit; members inside this range are there already.
      for (const CaseFoldLink* link = find_fold_link(it->next); link != nullptr && link->c != it->c;
           link = find_fold_link(link->next)) {
        if (link->c < range.lo || link->c > range.hi) ranges.push_back({link->c, link->c});
      }
    }
  }
  canonicalise(ranges);
}

}  // namespace sidecar::regex::unicode
