// Translation to the intermediate form, checked through its compact printed
// form: flags and their scope, case folding, class algebra, byte mode, the
// anchors per mode; then the non-matching byte set.
#include "regex/translate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "regex/regex.h"
#include "regex/unicode.h"

namespace sidecar::regex {
namespace {

// A pattern that fails to parse yields its diagnostic after "error: ", so a broken case shows up
// as a string mismatch carrying the reason instead of reading the value of a failed result.
std::string printed(std::string_view pattern) {
  auto result = parse_to_hir(pattern, Flags{});
  return result.ok() ? to_debug_string(result.value()) : "error: " + result.error();
}

// What hir holds depends on the table: the printed form in the translation tests, a list of hex
// bytes in the byte set test.
struct Case {
  std::string_view pattern;
  std::string_view hir;
};

TEST(Translate, LiteralsFlagsAndStructure) {
  // Groups leave no trace in the printed form, so (a)(?:b)(?P<n>c) joins into one literal. In
  // Unicode mode \xFF is the code point U+00FF, encoded as C3 BF, while under (?-u) it is the
  // single byte FF. Folding turns a literal into a class only where a case variant exists: 1 stays
  // a literal, and so does \xC9 in byte mode, where just ASCII letters fold.
  const Case CASES[] = {
      {"", "()"},
      {"abc", "\"abc\""},
      {"a|bc|", "alt(\"a\", \"bc\", ())"},
      {"(a)(?:b)(?P<n>c)", "\"abc\""},
      {"é\\x{1F600}", "\"\\xC3\\xA9\\xF0\\x9F\\x98\\x80\""},
      {"\\xFF", "\"\\xC3\\xBF\""},
      {"(?-u)\\xFF\\x{FE}a", "\"\\xFF\\xFEa\""},
      {"(?i)k", "[Kk\\x{212A}]"},
      {"(?i)s", "[Ss\\x{17F}]"},
      {"(?i)1", "\"1\""},
      {"(?i-u)k", "b[Kk]"},
      {"(?i-u)\\xC9", "\"\\xC9\""},
      // Flags last to the end of their group, across alternatives.
      {"a(?i)b|c", "alt(cat(\"a\", [Bb]), [Cc])"},
      {"(?i:a)b", "cat([Aa], \"b\")"},
      {"((?i)a)b", "cat([Aa], \"b\")"},
      {"(?x) a b # comment\n c\\ d", "\"abc\\x20d\""},
      {"a{2,5}?b*c+?d?", "cat(\"a\"{2,5}?, \"b\"{0,}, \"c\"{1,}?, \"d\"{0,1})"},
      {"(?U)a*b*?", "cat(\"a\"{0,}?, \"b\"{0,})"},
      {"a**", "\"a\"{0,}{0,}"},
      {"a{4294967295}", "\"a\"{4294967294,4294967294}"},
      {"x{ 3 ,}", "\"x\"{3,}"},
  };
  for (const Case& c : CASES) {
    // All cases share one expectation, so the trace is what names the failing pattern.
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(printed(c.pattern), c.hir);
  }
}

TEST(Translate, DotAndAnchorsPerMode) {
  // Without m, ^ and $ become the same nodes as \A and \z, and R alone does not change that; it
  // matters to them only together with m. For the dot, R excludes the carriage return as well as
  // the line feed, hence the gaps at 0A and 0D. \b{2} is a counted repetition of \b, not a named
  // boundary.
  const Case CASES[] = {
      {".", "[\\x{0}-\\x{9}\\x{B}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"(?s).", "[\\x{0}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"(?R).", "[\\x{0}-\\x{9}\\x{B}-\\x{C}\\x{E}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"(?-u).", "b[\\x00-\\x09\\x0B-\\xFF]"},
      {"(?-u)(?R).", "b[\\x00-\\x09\\x0B-\\x0C\\x0E-\\xFF]"},
      {"(?s-u).", "b[\\x00-\\xFF]"},
      {"^$\\A\\z", "cat(\\A, \\z, \\A, \\z)"},
      {"(?R)^$", "cat(\\A, \\z)"},
      {"(?m)^$\\A\\z", "cat((?m:^), (?m:$), \\A, \\z)"},
      {"(?mR)^$", "cat((?mR:^), (?mR:$))"},
      {"\\b\\B\\b{start}\\b{end}\\<\\>\\b{start-half}\\b{end-half}",
       "cat(\\b, \\B, \\b{start}, \\b{end}, \\b{start}, \\b{end}, \\b{start-half}, \\b{end-half})"},
      {"(?-u)\\b\\B\\<\\b{end-half}", "cat((?-u:\\b), (?-u:\\B), (?-u:\\b{start}), (?-u:\\b{end-half}))"},
      {"\\b{2}", "\\b{2,2}"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(printed(c.pattern), c.hir);
  }
}

TEST(Translate, Classes) {
  // Set operators apply from left to right: in [a-z&&b-y&&c-x--d] the intersections leave c-x, and
  // removing d gives c and e-x. An empty left operand is an empty set, so [&&a] matches nothing.
  // Were (?i)[^k] negated before folding, K and U+212A would still be in the set and would bring k
  // back.
  const Case CASES[] = {
      {"[a-c]", "[a-c]"},
      {"[cba-a]", "[a-c]"},
      {"[a-\\x{FFFF}]", "[a-\\x{D7FF}\\x{E000}-\\x{FFFF}]"},
      {"[a-z&&[^m]]", "[a-ln-z]"},
      {"[a-z--m-p]", "[a-lq-z]"},
      {"[a-c~~b-d]", "[ad]"},
      {"[a-z&&b-y&&c-x--d]", "[ce-x]"},
      {"[&&a]", "[]"},
      {"[]a]", "[\\x{5D}a]"},
      {"[-a-]", "[\\x{2D}a]"},
      {"[[:alpha:]&&[:^upper:]]", "[a-z]"},
      {"[[:xdigit:][:blank:]]", "[\\x{9}\\x{20}0-9A-Fa-f]"},
      {"[\\d&&\\p{ASCII}]", "[0-9]"},
      {"[\\p{Lu}&&\\p{ASCII}]", "[A-Z]"},
      {"[\\p{gc=Lu}&&\\p{ASCII}]", "[A-Z]"},
      {"[\\p{gc:Lu}&&\\p{ASCII}]", "[A-Z]"},
      {"[\\P{gc!=Lu}&&\\p{ASCII}]", "[A-Z]"},
      {"[\\pL&&[a-c]]", "[a-c]"},
      {"\\P{ASCII}", "[\\x{80}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"\\p{Cs}", "[]"},
      {"[^\\x00-\\x{10FFFF}]", "[]"},
      // Folding comes before negation, and applies to both sides of an
      // operation.
      {"(?i)[^k]", "[\\x{0}-JL-jl-\\x{2129}\\x{212B}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"(?i)[k&&K]", "[Kk\\x{212A}]"},
      {"(?i)[[:upper:]&&k]", "[Kk\\x{212A}]"},
      {"(?i-u)[k]", "b[Kk]"},
      {"(?-u)[^a]", "b[\\x00-`b-\\xFF]"},
      {"(?-u)[\\x80-\\xFF]", "b[\\x80-\\xFF]"},
      {"(?-u)\\w", "b[0-9A-Z_a-z]"},
      {"(?-u)\\D", "b[\\x00-/:-\\xFF]"},
      {"(?-u)\\s", "b[\\x09-\\x0D\\x20]"},
      {"(?-u)[[:^ascii:]]", "b[\\x80-\\xFF]"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(printed(c.pattern), c.hir);
  }
}

TEST(Translate, UnicodePerlClassesFollowTheTables) {
  auto word = parse_to_hir("\\w", Flags{});
  ASSERT_TRUE(word.ok());
  const Node& node = word.value().nodes[word.value().root];
  // The node must be a Unicode class before its code points mean anything, so a mismatch ends the
  // test here.
  ASSERT_EQ(node.kind, NodeKind::ClassUnicode);
  const auto table = unicode::perl_word();
  EXPECT_EQ(node.codepoints, std::vector<CodepointRange>(table.begin(), table.end()));
  // \W is the complement: together they cover every scalar value.
  auto both = parse_to_hir("[\\w\\W]", Flags{});
  ASSERT_TRUE(both.ok());
  // Two ranges remain even for full coverage, because the surrogates D800 to DFFF are not scalar
  // values.
  EXPECT_EQ(to_debug_string(both.value()), "[\\x{0}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]");
}

TEST(Translate, StartingFlagsComeFromTheCaller) {
  Flags flags;
  flags.case_insensitive = true;
  flags.multi_line = true;
  flags.unicode = false;
  auto result = parse_to_hir("^a", flags);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(to_debug_string(result.value()), "cat((?m:^), b[Aa])");
  // Resetting drops the three earlier settings; with case folding still on, "a b" would print as
  // classes and not as a literal.
  flags = Flags{};
  flags.ignore_whitespace = true;
  result = parse_to_hir("a b", flags);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(to_debug_string(result.value()), "\"ab\"");
}

std::string missing(const base::ByteSet& set) {
  std::string out;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    if (set.contains(static_cast<std::uint8_t>(b))) continue;
    char buffer[8];
    // Each byte takes two hex digits and a space, which is why the expected lists end in a space
    // and run in ascending order.
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  return out;
}

// The set is shown by what it lacks: the bytes some match can hold.
TEST(NonMatchingBytes, RemovesWhatAMatchCanHold) {
  // Multi-byte characters contribute each byte of their encoding: (?i)k also matches U+212A, which
  // is E2 84 AA. The range U+07FF to U+0800 spans DF BF and E0 A0 80. Text anchors take out 0A
  // though they consume nothing, and (?mR)^ takes out 0D too, while word boundaries take out
  // nothing. x{0} still removes 78, although it matches only the empty string.
  const Case CASES[] = {
      {"", ""},
      {"abc", "61 62 63 "},
      {"é", "A9 C3 "},
      {"(?i)k", "4B 6B 84 AA E2 "},
      {"^a$", "0A 61 "},
      {"(?m)^|\\A", "0A "},
      {"(?mR)^", "0A 0D "},
      {"(?R)$", "0A "},
      {"\\b\\B\\b{start}", ""},
      {"(?-u)[\\x80-\\x82]", "80 81 82 "},
      {"(?-u)\\xFF", "FF "},
      {"\\x{10000}", "80 90 F0 "},
      {"[\\x{7FF}-\\x{800}]", "80 A0 BF DF E0 "},
      {"[\\x{FFFF}-\\x{10000}]", "80 90 BF EF F0 "},
      {"x{0}", "78 "},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    auto hir = parse_to_hir(c.pattern, Flags{});
    ASSERT_TRUE(hir.ok());
    EXPECT_EQ(missing(non_matching_bytes(hir.value())), c.hir);
  }
}

TEST(NonMatchingBytes, WideClassesRemoveWholeByteRanges) {
  auto dot = parse_to_hir(".", Flags{});
  ASSERT_TRUE(dot.ok());
  const base::ByteSet set = non_matching_bytes(dot.value());
  // Left: the line feed, and the bytes no UTF-8 text holds.
  base::ByteSet expected;
  expected.insert('\n');
  // C0 and C1 could only start overlong forms of ASCII, and a lead byte from F5 up would encode a
  // value past U+10FFFF.
  expected.insert(0xC0);
  expected.insert(0xC1);
  expected.insert_range(0xF5, 0xFF);
  EXPECT_EQ(set, expected);
  // Three-byte forms only, surrogates excluded: ED is still a lead byte.
  auto bmp = parse_to_hir("[\\x{800}-\\x{FFFF}]", Flags{});
  ASSERT_TRUE(bmp.ok());
  // The class runs from E0 A0 80 to EF BF BF, so its lead bytes are E0 to EF and its continuation
  // bytes cover 80 to BF. ED stays among them because it also leads U+D000 to U+D7FF.
  base::ByteSet left = base::ByteSet::all();
  left.remove_range(0x80, 0xBF);
  left.remove_range(0xE0, 0xEF);
  EXPECT_EQ(non_matching_bytes(bmp.value()), left);
}

}  // namespace
}  // namespace sidecar::regex
