// Tests of the Unicode data layer: the generated tables' invariants, property
// lookup by loose name and its two errors, the Perl classes and simple case
// folding orbits.
#include "regex/unicode/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "regex/unicode/unicode_tables.h"

namespace sidecar::regex {

// Readable failure output. Internal linkage keeps it clear of any other
// test file that prints ranges too.
static void PrintTo(const CodepointRange& r, std::ostream* os) {
  *os << std::hex << "U+" << static_cast<std::uint32_t>(r.lo) << "..U+" << static_cast<std::uint32_t>(r.hi)
      << std::dec;
}

namespace unicode {
namespace {

using Ranges = std::vector<CodepointRange>;

bool contains(std::span<const CodepointRange> ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const CodepointRange& r) { return r.lo <= c && c <= r.hi; });
}

// Sorted, non-overlapping, non-adjacent, scalar values only.
void expect_canonical(std::span<const CodepointRange> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const CodepointRange& r = ranges[i];
    ASSERT_LE(r.lo, r.hi) << "range " << i;
    ASSERT_LE(r.hi, char32_t{0x10FFFF}) << "range " << i;
    ASSERT_TRUE(r.hi < 0xD800 || r.lo > 0xDFFF) << "range " << i << " holds a surrogate";
    if (i > 0) {
      ASSERT_GT(r.lo, ranges[i - 1].hi + 1) << "range " << i << " overlaps or touches the one before";
    }
  }
}

Ranges lookup(std::string_view name, std::string_view value = {}, bool is_pair = false) {
  auto result = property_class(name, value, is_pair);
  EXPECT_TRUE(result.ok()) << name << "=" << value;
  return result.ok() ? result.value() : Ranges{};
}

// The name to reach each kind's values by in name=value form.
std::string_view pair_name(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::GeneralCategory:
      return "gc";
    case PropertyKind::Script:
      return "sc";
    case PropertyKind::ScriptExtensions:
      return "scx";
    case PropertyKind::Age:
      return "age";
    case PropertyKind::GraphemeClusterBreak:
      return "gcb";
    case PropertyKind::WordBreak:
      return "wb";
    case PropertyKind::SentenceBreak:
      return "sb";
    default:
      return "";
  }
}

TEST(UnicodeTables, EveryTableIsCanonical) {
  EXPECT_EQ(UCD_VERSION, "15.0.0");
  for (std::size_t i = 0; i < RANGE_TABLES.size(); ++i) {
    SCOPED_TRACE("table " + std::to_string(i));
    expect_canonical(RANGE_TABLES[i]);
  }
}

TEST(UnicodeTables, IndexesAreSortedAndEveryValueResolves) {
  for (std::size_t i = 1; i < PROPERTY_NAMES.size(); ++i) {
    ASSERT_LT(PROPERTY_NAMES[i - 1].key, PROPERTY_NAMES[i].key);
  }
  for (std::size_t i = 1; i < PROPERTY_VALUES.size(); ++i) {
    const PropertyValue& a = PROPERTY_VALUES[i - 1];
    const PropertyValue& b = PROPERTY_VALUES[i];
    ASSERT_TRUE(a.kind < b.kind || (a.kind == b.kind && a.key < b.key)) << b.key;
  }
  // Every entry is reachable through the public lookup (so the generator's
  // loose form and ours agree) and resolves to a canonical set.
  for (const PropertyValue& value : PROPERTY_VALUES) {
    std::string trace = std::string(pair_name(value.kind)) + "=" + std::string(value.key);
    SCOPED_TRACE(trace);
    ASSERT_LE(value.first_member + value.member_count, VALUE_MEMBERS.size());
    Ranges ranges = value.kind == PropertyKind::Binary ? lookup(value.key)
                                                       : lookup(pair_name(value.kind), value.key, true);
    expect_canonical(ranges);
  }
}

TEST(UnicodeTables, CaseFoldLinksFormClosedOrbits) {
  for (std::size_t i = 0; i < CASE_FOLD_LINKS.size(); ++i) {
    const CaseFoldLink& link = CASE_FOLD_LINKS[i];
    if (i > 0) {
      ASSERT_LT(CASE_FOLD_LINKS[i - 1].c, link.c);
    }
    // Following `next` must come back to the start within a few steps.
    char32_t c = link.next;
    int steps = 1;
    while (c != link.c && steps < 8) {
      auto it = std::find_if(CASE_FOLD_LINKS.begin(), CASE_FOLD_LINKS.end(),
                             [c](const CaseFoldLink& l) { return l.c == c; });
      ASSERT_NE(it, CASE_FOLD_LINKS.end()) << std::hex << "U+" << static_cast<std::uint32_t>(c);
      c = it->next;
      ++steps;
    }
    ASSERT_EQ(c, link.c) << std::hex << "orbit of U+" << static_cast<std::uint32_t>(link.c)
                         << " never closes";
  }
}

struct Membership {
  std::string_view name;
  std::string_view value;  // empty: a lone name
  std::initializer_list<char32_t> in;
  std::initializer_list<char32_t> out;
};

TEST(PropertyClass, MembershipPerPropertyKind) {
  const Membership CASES[] = {
      // General_Category values, groups and the pseudo-categories.
      {"Lu", "", {'A', 0x391}, {'a', '1'}},
      {"gc", "Ll", {'a', 0x3C2}, {'A'}},
      {"L", "", {'a', 'A', 0x1C5, 0x2B0, 0x4E00}, {'1', 0x300}},
      {"LC", "", {'a', 'A', 0x1C5}, {0x2B0, 0x4E00}},
      {"gc", "Cn", {0x378, 0xD7FF, 0x10FFFF}, {'A', 0xD800, 0xE000}},
      {"C", "", {0x0, 0x378, 0xAD, 0xE000}, {'A', 0xD800}},
      {"Cs", "", {}, {0xD800, 0xDFFF}},
      {"Any", "", {0x0, 0xD7FF, 0xE000, 0x10FFFF}, {0xD800, 0xDFFF}},
      {"ASCII", "", {0x0, 0x7F}, {0x80}},
      {"Assigned", "", {'A', 0xE000}, {0x378, 0x10FFFF}},
      // A lone script name means Script, as sc= does; Script_Extensions
      // only as scx=. U+0342 is Inherited with extension Greek; U+0660
      // Arabic with Thaana among its extensions; U+0964 Common with
      // Devanagari among them; U+3002 and U+30FC Common and Katakana with
      // Hiragana among them; U+3001 Common with Han among them.
      {"Greek", "", {0x391}, {'A', 0x342}},
      {"sc", "Greek", {0x391}, {0x342}},
      {"scx", "Grek", {0x391, 0x342}, {}},
      {"sc", "Inherited", {0x342, 0x300}, {}},
      {"scx", "Inherited", {0x300}, {0x342}},
      {"sc", "Thaana", {0x780}, {0x660}},
      {"scx", "Thaana", {0x780, 0x660}, {}},
      {"sc", "Common", {'1', 0x964}, {'A'}},
      {"scx", "Common", {'1'}, {0x964}},
      {"Devanagari", "", {0x905}, {0x964}},
      {"scx", "Devanagari", {0x905, 0x964}, {}},
      {"Hiragana", "", {0x3042, 0x309F}, {0x3002, 0x30FC, 0x30A2}},
      {"Script", "Hiragana", {0x3042}, {0x3002, 0x30FC}},
      {"Script_Extensions", "Hiragana", {0x3042, 0x3002, 0x30FC}, {0x30A2}},
      {"Han", "", {0x4E00, 0x3005}, {0x3001, 0x3002, 0x3042}},
      {"sc", "Hani", {0x4E00}, {0x3001}},
      {"scx", "Han", {0x4E00, 0x3001, 0x3002}, {0x3042}},
      {"Script_Extensions", "Han", {0x3001}, {}},
      {"Katakana", "", {0x30A2}, {0x30FC, 0x3002}},
      {"Common", "", {'1', 0x3002, 0x30FC, 0x964}, {'A'}},
      {"Inherited", "", {0x300, 0x342}, {'A'}},
      {"sc", "Unknown", {0x378, 0xE000, 0x10FFFF}, {'A', 0xD800}},
      {"scx", "Zzzz", {0x378}, {'A'}},
      // Binary properties from the three files.
      {"Alphabetic", "", {'A', 0x2160}, {'1'}},
      {"White_Space", "", {' ', 0x85, 0x3000}, {0x200B, 0x180E}},
      {"Emoji", "", {'#', 0xA9, 0x1F600}, {'A'}},
      {"Extended_Pictographic", "", {0xA9, 0x1F6DC}, {'#'}},
      {"Join_Control", "", {0x200D}, {0x200B}},
      // Age is cumulative: everything assigned in that version or earlier.
      {"age", "1.1", {'A'}, {0x20AC}},
      {"age", "2.1", {'A', 0x20AC}, {0x20B9}},
      {"age", "6.0", {'A', 0x20AC, 0x20B9}, {0x20BA}},
      {"age", "V6_2", {0x20BA}, {0x1F6DC}},
      {"age", "15.0", {0x1F6DC, 0xE000}, {0x378}},
      {"age", "Unassigned", {0x378}, {'A', 0xD800}},
      // Break properties, including their unlisted default Other.
      {"gcb", "CR", {'\r'}, {'\n'}},
      {"gcb", "LV", {0xAC00}, {0xAC01}},
      {"gcb", "Control", {0xAD}, {'A', 0xD800}},
      {"gcb", "Other", {'A'}, {'\r', 0x300, 0xD800}},
      {"wb", "ALetter", {'A'}, {'1', '.'}},
      {"wb", "MidNumLet", {'.'}, {','}},
      {"wb", "XX", {'$'}, {'A'}},
      {"sb", "Upper", {'A'}, {'a'}},
      {"sb", "ATerm", {'.'}, {'!'}},
      {"sb", "Other", {'$'}, {'.', 'A'}},
  };
  for (const Membership& c : CASES) {
    SCOPED_TRACE(std::string(c.name) + "=" + std::string(c.value));
    Ranges ranges = lookup(c.name, c.value, !c.value.empty());
    for (char32_t in : c.in)
      EXPECT_TRUE(contains(ranges, in)) << std::hex << "U+" << static_cast<std::uint32_t>(in);
    for (char32_t out : c.out)
      EXPECT_FALSE(contains(ranges, out)) << std::hex << "U+" << static_cast<std::uint32_t>(out);
  }
}

TEST(PropertyClass, LooseNamesFindTheSameSet) {
  struct Spelling {
    std::string_view name;
    std::string_view value;
    std::string_view canonical_name;
    std::string_view canonical_value;
  };
  const Spelling CASES[] = {
      {"isGreek", "", "Greek", ""},
      {"is hiragana", "", "sc", "Hira"},
      {"IsHan", "", "Script", "Han"},
      {"sc", "is-han", "Han", ""},
      {"IsL", "", "L", ""},
      {"ISLU", "", "Lu", ""},
      {"isAlphabetic", "", "Alphabetic", ""},
      {"Is_Greek", "", "Greek", ""},
      {"GREEK", "", "Greek", ""},
      {"grek", "", "Greek", ""},
      {"Script_Extensions", "greek", "scx", "Grek"},
      {"Script", "greek", "Greek", ""},
      {"sc", "GREK", "Greek", ""},
      {"scx", "IsGreek", "Script_Extensions", "Greek"},
      {"uppercase-letter", "", "Lu", ""},
      {"General Category", "Uppercase_Letter", "Lu", ""},
      {"gc", "lu", "Lu", ""},
      {" L ", "", "Letter", ""},
      {"Combining_Mark", "", "M", ""},
      {"digit", "", "Nd", ""},
      {"WSpace", "", "White_Space", ""},
      {"ExtPict", "", "Extended_Pictographic", ""},
      {"Grapheme_Cluster_Break", "Regional-Indicator", "gcb", "RI"},
      {"Age", "V6_0", "age", "6.0"},
      // Alone, these are categories, not the properties Script, Case_Folding
      // and Lowercase_Mapping.
      {"sc", "", "Currency_Symbol", ""},
      {"cf", "", "Format", ""},
      {"lc", "", "Cased_Letter", ""},
  };
  for (const Spelling& c : CASES) {
    SCOPED_TRACE(std::string(c.name) + "=" + std::string(c.value));
    Ranges expected = lookup(c.canonical_name, c.canonical_value, !c.canonical_value.empty());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(lookup(c.name, c.value, !c.value.empty()), expected);
  }
}

// Every script, by any of its names alone, is the Script set: none is
// shadowed by a binary property or a category, and none means
// Script_Extensions.
TEST(PropertyClass, EveryLoneScriptNameMeansScript) {
  std::size_t differs_from_extensions = 0;
  for (const PropertyValue& value : PROPERTY_VALUES) {
    if (value.kind != PropertyKind::Script) continue;
    SCOPED_TRACE(value.key);
    Ranges script = lookup("sc", value.key, true);
    EXPECT_EQ(lookup(value.key), script);
    if (lookup("scx", value.key, true) != script) ++differs_from_extensions;
  }
  // The check means something only where the two properties differ.
  EXPECT_GT(differs_from_extensions, 50u);
}

TEST(PropertyClass, UnknownNameAndUnknownValueAreDifferentErrors) {
  struct Case {
    std::string_view name;
    std::string_view value;
    bool is_pair;
    PropertyError error;
  };
  const Case CASES[] = {
      {"Greekish", "", false, PropertyError::PropertyNotFound},
      {"", "", false, PropertyError::PropertyNotFound},
      // Properties that need a value are not lone names.
      {"Script", "", false, PropertyError::PropertyNotFound},
      {"age", "", false, PropertyError::PropertyNotFound},
      {"scx", "", false, PropertyError::PropertyNotFound},
      {"Script_Extensions", "", false, PropertyError::PropertyNotFound},
      {"gc", "", false, PropertyError::PropertyNotFound},
      {"blk", "", false, PropertyError::PropertyNotFound},
      // "isc" is ISO_Comment, which has no tables, also when spelt with an
      // "is" before "c": never the category C.
      {"isc", "", false, PropertyError::PropertyNotFound},
      {"IsC", "", false, PropertyError::PropertyNotFound},
      {"is_c", "", false, PropertyError::PropertyNotFound},
      {"isc", "x", true, PropertyError::PropertyValueNotFound},
      {"gc", "IsC", true, PropertyError::PropertyValueNotFound},
      {"Not_A_Property", "x", true, PropertyError::PropertyNotFound},
      {"Greek", "Greek", true, PropertyError::PropertyNotFound},
      {"gc", "Greek", true, PropertyError::PropertyValueNotFound},
      {"sc", "Lu", true, PropertyError::PropertyValueNotFound},
      {"scx", "", true, PropertyError::PropertyValueNotFound},
      {"age", "99.0", true, PropertyError::PropertyValueNotFound},
      {"wb", "Upper", true, PropertyError::PropertyValueNotFound},
      // A binary property takes no value, and a real property without
      // tables has no known values.
      {"Alphabetic", "Yes", true, PropertyError::PropertyValueNotFound},
      {"Bidi_Class", "L", true, PropertyError::PropertyValueNotFound},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.name) + "=" + std::string(c.value));
    auto result = property_class(c.name, c.value, c.is_pair);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(PerlClasses, HoldTheirDefiningSets) {
  expect_canonical(perl_word());
  expect_canonical(perl_digit());
  expect_canonical(perl_space());
  for (char32_t c :
       {U'_', U'a', U'Z', U'0', char32_t{0x300}, char32_t{0x200D}, char32_t{0x2160}, char32_t{0x660}}) {
    EXPECT_TRUE(contains(perl_word(), c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'-', U' ', char32_t{0x2010}, char32_t{0x200B}, char32_t{0xB2}}) {
    EXPECT_FALSE(contains(perl_word(), c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_TRUE(contains(perl_digit(), 0x660));
  EXPECT_FALSE(contains(perl_digit(), 0xB2));  // superscript two is No, not Nd
  EXPECT_EQ(Ranges(perl_digit().begin(), perl_digit().end()), lookup("Nd"));
  EXPECT_EQ(Ranges(perl_space().begin(), perl_space().end()), lookup("White_Space"));
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x3000}}) {
    EXPECT_TRUE(contains(perl_space(), c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_FALSE(contains(perl_space(), 0x200B));
}

TEST(PerlClasses, IsWordCharAgreesWithTheTableEverywhere) {
  // The ASCII fast path and the table search must give the same answer.
  std::span<const CodepointRange> word = perl_word();
  std::size_t next = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    while (next < word.size() && word[next].hi < c) ++next;
    bool in_table = next < word.size() && word[next].lo <= c;
    ASSERT_EQ(is_word_char(c), in_table) << std::hex << "U+" << static_cast<std::uint32_t>(c);
  }
}

// The canonical ranges of a set of scalars.
Ranges ranges_of(std::initializer_list<char32_t> members) {
  std::vector<char32_t> sorted(members);
  std::sort(sorted.begin(), sorted.end());
  Ranges ranges;
  for (char32_t c : sorted) {
    if (!ranges.empty() && ranges.back().hi + 1 == c) {
      ranges.back().hi = c;
    } else {
      ranges.push_back({c, c});
    }
  }
  return ranges;
}

TEST(SimpleCaseFolding, AddsTheWholeOrbitFromAnyMember) {
  struct Orbit {
    std::string_view what;
    std::initializer_list<char32_t> members;
  };
  const Orbit ORBITS[] = {
      {"K, k, KELVIN SIGN", {'K', 'k', 0x212A}},
      {"S, s, LONG S", {'S', 's', 0x17F}},
      {"capital, small and final sigma", {0x3A3, 0x3C3, 0x3C2}},
      {"four thetas", {0x398, 0x3B8, 0x3D1, 0x3F4}},
      {"iota with ypogegrammeni and prosgegrammeni", {0x399, 0x3B9, 0x345, 0x1FBE}},
      {"sharp s and capital sharp s (status S only)", {0xDF, 0x1E9E}},
      {"Cherokee, folding to the capital", {0x13A0, 0xAB70}},
      {"no case", {'1'}},
  };
  for (const Orbit& orbit : ORBITS) {
    Ranges expected = ranges_of(orbit.members);
    for (char32_t start : orbit.members) {
      SCOPED_TRACE(testing::Message()
                   << orbit.what << " from U+" << std::hex << static_cast<std::uint32_t>(start));
      Ranges ranges{{start, start}};
      add_simple_case_folds(ranges);
      EXPECT_EQ(ranges, expected);
    }
  }
}

TEST(SimpleCaseFolding, MergesRangesAndIsClosed) {
  Ranges lower{{'a', 'z'}};
  add_simple_case_folds(lower);
  EXPECT_EQ(lower, (Ranges{{'A', 'Z'}, {'a', 'z'}, {0x17F, 0x17F}, {0x212A, 0x212A}}));

  // Unsorted, overlapping input comes back canonical.
  Ranges messy{{'k', 'k'}, {'a', 'c'}, {'b', 'd'}};
  add_simple_case_folds(messy);
  EXPECT_EQ(messy, (Ranges{{'A', 'D'}, {'K', 'K'}, {'a', 'd'}, {'k', 'k'}, {0x212A, 0x212A}}));

  Ranges empty;
  add_simple_case_folds(empty);
  EXPECT_TRUE(empty.empty());

  // Folding a large class leaves it closed under the links, and folding
  // again changes nothing.
  for (std::string_view name : {"Lu", "L", "Greek", "Any"}) {
    SCOPED_TRACE(name);
    Ranges ranges = lookup(name);
    add_simple_case_folds(ranges);
    expect_canonical(ranges);
    for (const CaseFoldLink& link : CASE_FOLD_LINKS) {
      ASSERT_EQ(contains(ranges, link.c), contains(ranges, link.next))
          << std::hex << static_cast<std::uint32_t>(link.c);
    }
    Ranges again = ranges;
    add_simple_case_folds(again);
    EXPECT_EQ(again, ranges);
  }
  Ranges lu = lookup("Lu");
  add_simple_case_folds(lu);
  EXPECT_TRUE(contains(lu, 'a'));
  EXPECT_TRUE(contains(lu, 0x3C2));  // final sigma joins through capital sigma
}

}  // namespace
}  // namespace unicode
}  // namespace sidecar::regex
