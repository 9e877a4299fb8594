// Unicode lookups over the generated tables of unicode_tables.cpp: property
// classes by loose name, the Perl classes, the word test and simple case
// folding.
#include "regex/unicode.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "regex/ascii_word.h"
#include "regex/class_set.h"
#include "regex/unicode_tables.h"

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

bool contains(std::span<const CodepointRange> table, char32_t c) {
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t x, const CodepointRange& r) { return x < r.lo; });
  return it != table.begin() && c <= std::prev(it)->hi;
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

bool is_word_char(char32_t c) {
  // Fast path: below 0x80 the table holds the ASCII word characters.
  if (c < 0x80) return is_ascii_word_byte(c);
  return contains(PERL_WORD, c);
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
