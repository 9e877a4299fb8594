// Translation to the intermediate form, checked through its compact printed
// form: flags and their scope, case folding, class algebra, byte mode, the
// anchors per mode; then the non-matching byte set.
#include "regex/hir/translate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "regex/automata/nfa.h"
#include "regex/hir.h"
#include "regex/hir/print.h"
#include "regex/regex.h"
#include "regex/syntax/diagnostic.h"
#include "regex/syntax/parse.h"
#include "regex/unicode/ascii_word.h"
#include "regex/unicode/unicode.h"

namespace sidecar::regex {
namespace {

// The form alone, translated without the compiled size limit so that counts
// past it still show how they read.
std::string printed(std::string_view pattern) {
  auto ast = parse(pattern, false);
  if (!ast.ok()) return "error: " + render_diagnostic(pattern, ast.error());
  auto result = translate(ast.value(), Flags{}, std::numeric_limits<std::size_t>::max());
  return result.ok() ? to_debug_string(result.value())
                     : "error: " + render_diagnostic(pattern, result.error());
}

struct Case {
  std::string_view pattern;
  std::string_view hir;
};

TEST(Translate, LiteralsFlagsAndStructure) {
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
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(printed(c.pattern), c.hir);
  }
}

// Nested ten deep: (?:(?:...(?:INNER){0,5}...){0,5}){0,5}.
std::string nested_counted(std::string_view inner) {
  std::string pattern;
  for (int i = 0; i < 10; ++i) pattern += "(?:";
  pattern += inner;
  for (int i = 0; i < 10; ++i) pattern += "){0,5}";
  return pattern;
}

// What can only ever match the empty text compiles to nothing, so
// repeating it copies nothing toward the size limit.
TEST(Translate, RepetitionsOfNothingAreTheEmptyText) {
  const std::string ten_empty = nested_counted("");
  const std::string ten_zero = nested_counted("x{0}");
  const std::string ten_zero_lazy = nested_counted("(?:ab|c)*{0}?");
  const Case CASES[] = {
      {"x{0}", "()"},
      {"x{0}?", "()"},
      {"(?:abc|d)*{0,0}", "()"},
      {"(?:){0,5}", "()"},
      {"(?:)*", "()"},
      {"(?:)+", "()"},
      {"(?:(?:)*)+", "()"},
      {"(?:(?i))*", "()"},
      {"a(?:){3}b", "\"ab\""},
      {"ax{0}b", "\"ab\""},
      {"a|x{0}", "alt(\"a\", ())"},
      {"(?:x{0})*y", "\"y\""},
      {"(?:x{0}y)*", "\"y\"{0,}"},
      {ten_empty, "()"},
      {ten_zero, "()"},
      {ten_zero_lazy, "()"},
      // Not nothing: an assertion, or an alternation, which is a union.
      {"(?:^){0,2}", "\\A{0,2}"},
      {"(?:|){2}", "alt((), ()){2,2}"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(printed(c.pattern), c.hir);
    // ... and compiles, as every pattern above fits.
    auto hir = parse_to_hir(c.pattern, Flags{});
    ASSERT_TRUE(hir.ok()) << hir.error();
    EXPECT_TRUE(Regex::from_hir(hir.value()).ok());
  }
  // A fault inside what {0} leaves out is still a fault.
  EXPECT_EQ(printed("(?-u:\u00E9){0}").substr(0, 7), "error: ");
}

TEST(TranslateSize, RefusesWhatCannotFitAsTheAutomatonWould) {
  const std::string refused = "compiled regex exceeds size limit of 104857600";
  struct SizeCase {
    std::string pattern;
    bool fits;
  };
  const SizeCase CASES[] = {
      {"a{4294967295}", false},
      {"(?:a{1000}){1000}{1000}", false},
      {"(?:\\w{100}){1000}", false},
      {"a{800000}", true},
      {"(?:a{1000}){1000}{0}", true},
      {"(?:\\w{100}){1000}{0}", true},
      {std::string(2000000, 'a') + "|(", false},  // a syntax fault wins over the size
  };
  for (const SizeCase& c : CASES) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    auto hir = parse_to_hir(c.pattern, Flags{});
    if (c.fits) {
      ASSERT_TRUE(hir.ok()) << hir.error();
      EXPECT_TRUE(Regex::from_hir(hir.value()).ok());
    } else if (c.pattern.ends_with("(")) {
      ASSERT_FALSE(hir.ok());
      EXPECT_TRUE(hir.error().ends_with("error: unclosed group"));
    } else {
      ASSERT_FALSE(hir.ok());
      EXPECT_EQ(hir.error(), refused);
    }
  }
}

// The tally and the automaton's own measure agree at the limit, byte for
// byte: for each shape, the largest count whose automaton fits a small limit
// is translated, and one more is refused.
TEST(TranslateSize, TheTallyAgreesWithTheAutomatonAtTheLimit) {
  constexpr std::size_t LIMIT = 20000;
  struct Shape {
    std::string before;
    std::string after;
  };
  const Shape SHAPES[] = {
      {"a{", "}"},
      {"(?:ab|c){", "}"},
      {"(?:\\w|x?){", "}"},
      {"(?:(?m)^.){", ",}"},
      {"(?-u:[ab]z*){", "}"},
      {"(?:a{0,3}(?:){2}b{0}){", "}"},
      // Repeats of one item, held once in the tree and the form.
      {"(?:ab|ab|ab|c){", "}"},
      {"(?:x*x*x*|\\b\\b|){", "}"},
      {"(?:[ab][ab]\\x41\\x41){", "}"},
  };
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE(shape.before);
    auto form = [&](std::uint64_t n, std::size_t limit) {
      auto ast = parse(shape.before + std::to_string(n) + shape.after, false);
      return translate(ast.value(), Flags{}, limit);
    };
    std::uint64_t lo = 1;
    std::uint64_t hi = LIMIT;
    ASSERT_FALSE(compile_nfa(form(hi, std::numeric_limits<std::size_t>::max()).value(), LIMIT).ok());
    while (lo + 1 < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      (compile_nfa(form(mid, std::numeric_limits<std::size_t>::max()).value(), LIMIT).ok() ? lo : hi) = mid;
    }
    EXPECT_TRUE(form(lo, LIMIT).ok()) << lo;
    auto over = form(hi, LIMIT);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind, ErrorKind::SizeLimitExceeded);
  }
}

// A pattern of one item many times over made a tree node and a
// form node per item. The parser keeps repeats as one Copies node and the
// form stores equal nodes once; the form reads as before.
TEST(Translate, RepeatsAndEqualPartsAreHeldOnce) {
  const Case CASES[] = {
      {"\\b\\b\\b", "cat(\\b, \\b, \\b)"}, {"x*x*", "cat(\"x\"{0,}, \"x\"{0,})"},
      {"||", "alt((), (), ())"},           {"a||b|b", "alt(\"a\", (), \"b\", \"b\")"},
      {"(?:)(?:)a(?:)", "\"a\""},          {"\\x41\\x41a", "\"AAa\""},
      {"(?i)(?-i)(?i)a", "[Aa]"},          {"(?i)(?-i)a", "\"a\""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(printed(c.pattern), c.hir);
  }
  EXPECT_EQ(printed("[\\d\\d\\d]"), printed("\\d"));
  std::string pairs;
  for (int i = 0; i < 100000; ++i) pairs += i % 2 == 0 ? "\\b.x*" : "\\B.x*";
  auto hir = parse_to_hir(pairs, Flags{});
  ASSERT_TRUE(hir.ok());
  EXPECT_LE(hir.value().nodes.size(), 8u);
}

TEST(Translate, DotAndAnchorsPerMode) {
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

// \B is decided for the whole pattern: byte by byte (\B{bytewise}) when any
// part can match or assert inside a UTF-8 sequence, between characters
// otherwise. A byte literal that is whole characters, a class of ASCII
// bytes, (?-u:\b) and what a {0} leaves out are no such part.
TEST(Translate, UnicodeNotWordIsBytewiseWhenAPartCanMatchInsideACharacter) {
  const Case CASES[] = {
      {"\\B(?-u:\\B)", "cat(\\B{bytewise}, (?-u:\\B))"},
      {"\\B|(?-u:\\xE2)", "alt(\\B{bytewise}, \"\\xE2\")"},
      {"(?-u:\\xA8)|\\B", "alt(\"\\xA8\", \\B{bytewise})"},
      {"\\B(?-u:.)", "cat(\\B{bytewise}, b[\\x00-\\x09\\x0B-\\xFF])"},
      {"\\B(?-u:\\b{end-half})", "cat(\\B{bytewise}, (?-u:\\b{end-half}))"},
      {"\\B\\B|(?-u:\\xC3)\\xA9", "alt(cat(\\B{bytewise}, \\B{bytewise}), \"\\xC3\\xC2\\xA9\")"},
      {"\\B", "\\B"},
      {"\\B|(?-u:a)", "alt(\\B, \"a\")"},
      {"\\B|(?-u:[a-z])", "alt(\\B, b[a-z])"},
      {"\\B|(?-u:\\xC3\\xA9)", "alt(\\B, \"\\xC3\\xA9\")"},
      {"\\B(?-u:\\b)", "cat(\\B, (?-u:\\b))"},
      {"\\B(?-u:\\xE2){0}", "\\B"},
      {"\\b|(?-u:\\xE2)", "alt(\\b, \"\\xE2\")"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(printed(c.pattern), c.hir);
  }
}

TEST(Translate, Classes) {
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
  ASSERT_EQ(node.kind, NodeKind::ClassUnicode);
  const auto table = unicode::perl_word();
  EXPECT_EQ(node.codepoints, std::vector<CodepointRange>(table.begin(), table.end()));
  // \W is the complement: together they cover every scalar value.
  auto both = parse_to_hir("[\\w\\W]", Flags{});
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(to_debug_string(both.value()), "[\\x{0}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]");
}

// The translation spells the ASCII word class out for itself; it must be
// the set the matchers test word boundaries with.
TEST(Translate, AsciiWordClassesAreTheMatchersWordBytes) {
  const std::vector<ByteRange> ascii(std::begin(ASCII_WORD_RANGES), std::end(ASCII_WORD_RANGES));
  for (std::string_view pattern : {"(?-u:\\w)", "(?-u:[[:word:]])"}) {
    SCOPED_TRACE(pattern);
    auto hir = parse_to_hir(pattern, Flags{});
    ASSERT_TRUE(hir.ok());
    const Node& node = hir.value().nodes[hir.value().root];
    ASSERT_EQ(node.kind, NodeKind::ClassBytes);
    EXPECT_EQ(node.byte_ranges, ascii);
  }
  auto unicode_word = parse_to_hir("[\\w&&\\p{ASCII}]", Flags{});
  ASSERT_TRUE(unicode_word.ok());
  std::vector<ByteRange> below_0x80;
  for (const CodepointRange& r : unicode_word.value().nodes[unicode_word.value().root].codepoints) {
    below_0x80.push_back({static_cast<std::uint8_t>(r.lo), static_cast<std::uint8_t>(r.hi)});
  }
  EXPECT_EQ(below_0x80, ascii);
}

TEST(Translate, StartingFlagsComeFromTheCaller) {
  Flags flags;
  flags.case_insensitive = true;
  flags.multi_line = true;
  flags.unicode = false;
  auto result = parse_to_hir("^a", flags);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(to_debug_string(result.value()), "cat((?m:^), b[Aa])");
  flags = Flags{};
  flags.ignore_whitespace = true;
  result = parse_to_hir("a b", flags);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(to_debug_string(result.value()), "\"ab\"");
}

std::string missing(const base::ByteSet& set) {
  std::string out;
  for (int b = 0; b < 256; ++b) {
    if (set.contains(static_cast<std::uint8_t>(b))) continue;
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  return out;
}

// The set is shown by what it lacks: the bytes some match can hold.
TEST(NonMatchingBytes, RemovesWhatAMatchCanHold) {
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
  expected.insert(0xC0);
  expected.insert(0xC1);
  expected.insert_range(0xF5, 0xFF);
  EXPECT_EQ(set, expected);
  // Three-byte forms only, surrogates excluded: ED is still a lead byte.
  auto bmp = parse_to_hir("[\\x{800}-\\x{FFFF}]", Flags{});
  ASSERT_TRUE(bmp.ok());
  base::ByteSet left = base::ByteSet::all();
  left.remove_range(0x80, 0xBF);
  left.remove_range(0xE0, 0xEF);
  EXPECT_EQ(non_matching_bytes(bmp.value()), left);
}

}  // namespace
}  // namespace sidecar::regex
