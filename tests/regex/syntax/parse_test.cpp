// The parser's diagnostics, compared in full: caret placement, auxiliary
// spans, the numbered layout for patterns with line feeds, every fault's
// description, and the nesting and capture limits.
#include "regex/syntax/parse.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "regex/hir.h"
#include "regex/hir/print.h"
#include "regex/hir/translate.h"
#include "regex/syntax/diagnostic.h"

namespace sidecar::regex {
namespace {

// How the grep driver hands a pattern to the engine.
std::string wrap(std::string_view pattern) { return "(?:" + std::string(pattern) + ")"; }

std::string diagnostic(std::string_view pattern) {
  auto result = parse_to_hir(pattern, Flags{});
  return result.ok() ? "<compiled>" : result.error();
}

std::string expected(std::string_view pattern, std::string_view carets, std::string_view description) {
  return "regex parse error:\n    " + std::string(pattern) + "\n    " + std::string(carets) +
         "\nerror: " + std::string(description);
}

struct Case {
  std::string_view pattern;  // as the engine sees it
  std::string_view carets;
  std::string_view description;
};

TEST(ParseDiagnostic, FixedExamples) {
  const Case CASES[] = {
      {"(?:()", "^", "unclosed group"},
      {"(?:a))", "     ^", "unopened group"},
      {"(?:(?x)a #note)", "^", "unclosed group"},
      {"(?:(a)\\1)", "      ^^", "backreferences are not supported"},
      {"(?:(?=a))", "   ^^^", "look-around, including look-ahead and look-behind, is not supported"},
      {"(?:(?<!a))", "   ^^^^", "look-around, including look-ahead and look-behind, is not supported"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(diagnostic(c.pattern), expected(c.pattern, c.carets, c.description));
  }
  EXPECT_TRUE(parse_to_hir(wrap("a)|(b"), Flags{}).ok());
}

TEST(ParseDiagnostic, EveryDescription) {
  const Case CASES[] = {
      {"(?:[\\A])", "    ^^", "invalid escape sequence found in character class"},
      {"(?:[z-a])", "    ^^^", "invalid character class range, the start must be <= the end"},
      {"(?:[\\w-z])", "    ^^", "invalid range boundary, must be a literal"},
      {"(?:[a-\\d])", "      ^^", "invalid range boundary, must be a literal"},
      {"(?:[a)", "   ^", "unclosed character class"},
      {"(?:[^a)", "   ^^", "unclosed character class"},
      {"(?:[a[b])", "   ^", "unclosed character class"},
      {"(?:a{99999999999})", "     ^^^^^^^^^^^", "decimal literal invalid"},
      {"(?:\\x{})", "     ^^", "hexadecimal literal empty"},
      {"(?:\\x{110000})", "      ^^^^^^", "hexadecimal literal is not a Unicode scalar value"},
      {"(?:\\uD800)", "     ^^^^", "hexadecimal literal is not a Unicode scalar value"},
      {"(?:\\xZZ)", "     ^", "invalid hexadecimal digit"},
      {"\\", "^", "incomplete escape sequence, reached end of pattern prematurely"},
      {"(?:\\p{L)", "        ^", "incomplete escape sequence, reached end of pattern prematurely"},
      {"(?:\\q)", "   ^^", "unrecognized escape sequence"},
      {"(?:\\é)", "   ^^", "unrecognized escape sequence"},
      {"(?:(?i-))", "      ^", "dangling flag negation operator"},
      {"(?:(?ii))", "     ^^", "duplicate flag"},
      {"(?:(?i-si))", "     ^  ^", "duplicate flag"},
      {"(?:(?--))", "     ^^", "flag negation operator repeated"},
      {"(?i", "   ^", "expected flag but got end of regex"},
      {"(?:(?z))", "     ^", "unrecognized flag"},
      {"(?:(?P<n>a)(?<n>b))", "       ^      ^", "duplicate capture group name"},
      {"(?:(?P<>a))", "       ^", "empty capture group name"},
      {"(?:(?P<1>a))", "       ^", "invalid capture group character"},
      {"(?:(?P<a-b>a))", "        ^", "invalid capture group character"},
      {"(?P<name", "        ^", "unclosed capture group name"},
      {"(?:(?", "   ^", "unclosed group"},
      {"(?:a{2,1})", "    ^^^^^", "invalid repetition count range, the start must be <= the end"},
      {"(?:a{,5})", "     ^", "repetition quantifier expects a valid decimal"},
      {"(?:a{x})", "     ^", "repetition quantifier expects a valid decimal"},
      {"(?:a{2)", "    ^^", "unclosed counted repetition"},
      {"(?:*)", "   ^", "repetition operator missing expression"},
      {"(?:a|+)", "     ^", "repetition operator missing expression"},
      {"(?:(?i)*)", "       ^", "repetition operator missing expression"},
      {"(?:(?))", "    ^", "repetition operator missing expression"},
      {"(?:\\b{start)", "     ^^^^^^",
       "special word boundary assertion is either unclosed or contains an invalid character"},
      {"(?:\\b{foo})", "      ^^^",
       "unrecognized special word boundary assertion, valid choices are: start, end, start-half or end-half"},
      {"\\b{", "^^^",
       "found either the beginning of a special word boundary or a bounded repetition on a \\b with an "
       "opening "
       "brace, but no closing brace"},
      {"(?:\\p\\d)", "     ^", "invalid Unicode character class"},
      {"(?:(?-u:\\pL))", "        ^^^", "Unicode not allowed here"},
      {"(?:(?-u:é))", "        ^", "Unicode not allowed here"},
      {"(?:(?-u:[a-é]))", "           ^", "Unicode not allowed here"},
      {"(?:\\p{Foo})", "   ^^^^^^^", "Unicode property not found"},
      {"(?:\\P{sc=Foo})", "   ^^^^^^^^^^", "Unicode property value not found"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(diagnostic(c.pattern), expected(c.pattern, c.carets, c.description));
  }
}

// Columns count characters as the parser reads them: a well-formed UTF-8
// sequence is one, and so is each byte of an overlong form, an encoded
// surrogate or a value past U+10FFFF, as none of them starts one.
TEST(ParseDiagnostic, ColumnsCountCharactersAsTheParserReadsThem) {
  const Case CASES[] = {
      {"(?:\xC3\xA9))", "     ^", "unopened group"},
      {"(?:\xF0\x9F\x98\x80))", "     ^", "unopened group"},
      {"(?:\xE0\x80\x80))", "       ^", "unopened group"},
      {"(?:\xED\xA0\x80))", "       ^", "unopened group"},
      {"(?:\xF4\x90\x80\x80))", "        ^", "unopened group"},
      {"(?:\xC0\xAF))", "      ^", "unopened group"},
      {"(?:\xE2\x82))", "      ^", "unopened group"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(::testing::PrintToString(c.pattern));
    EXPECT_EQ(diagnostic(c.pattern), expected(c.pattern, c.carets, c.description));
  }
}

TEST(ParseDiagnostic, PatternWithLineFeedsIsNumberedBetweenDividers) {
  const std::string divider(79, '~');
  EXPECT_EQ(diagnostic("(?:a\nb))"), "regex parse error:\n" + divider + "\n1: (?:a\n2: b))\n     ^\n" +
                                         divider + "\nerror: unopened group");
  // A span crossing lines is named by line and column below the divider.
  EXPECT_EQ(diagnostic("(?:[\n-\\t])"),
            "regex parse error:\n" + divider + "\n1: (?:[\n2: -\\t])\n" + divider +
                "\non line 1 (column 5) through line 2 (column 3)\n"
                "error: invalid character class range, the start must be <= the end");
  // Two-digit line numbers pad the narrower ones.
  std::string tall = "(?:";
  for (int i = 0; i < 10; ++i) tall += "a\n";
  tall += "))";
  const std::string shown = diagnostic(tall);
  EXPECT_NE(shown.find("\n 1: (?:a\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n11: ))\n     ^\n"), std::string::npos) << shown;
}

std::string nested_groups(int depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); }

TEST(ParseNesting, LimitCountsTheWrapperAndEveryGroup) {
  // The wrapper is level 1, so 249 groups inside it are the most allowed.
  EXPECT_TRUE(parse_to_hir(wrap(nested_groups(249)), Flags{}).ok());
  const std::string pattern = wrap(nested_groups(300));
  // The 250th inner group is the first too deep; the carets cover it whole.
  const std::string carets = std::string(3 + 249, ' ') + std::string(50 + 1 + 50 + 2, '^');
  EXPECT_EQ(diagnostic(pattern),
            expected(pattern, carets, "exceed the maximum number of nested parentheses/brackets (250)"));
}

TEST(ParseNesting, ClassesRepetitionsAndSequencesCountToo) {
  struct Deep {
    std::string pattern;
    bool ok;
  };
  const Deep CASES[] = {
      {std::string(250, '[') + "a" + std::string(250, ']'), true},
      {std::string(251, '[') + "a" + std::string(251, ']'), false},
      {"a" + std::string(250, '*'), true},  // 250 levels of repetition
      {"a" + std::string(251, '*'), false},
      {nested_groups(250), true},
      {nested_groups(250) + "b", false},  // the outer concatenation is one more level
  };
  for (const Deep& c : CASES) {
    SCOPED_TRACE(c.pattern.substr(0, 20));
    auto result = parse(c.pattern, false);
    EXPECT_EQ(result.ok(), c.ok);
    if (!result.ok()) {
      EXPECT_EQ(result.error().kind, ErrorKind::NestLimitExceeded);
    }
  }
}

TEST(ParseNesting, HugeInputsFailWithoutRecursion) {
  // Half a megabyte of '(' is one unclosed group, reported at the innermost;
  // as many balanced groups are too deep. Neither may touch the C++ stack.
  const std::uint32_t n = 1 << 19;
  auto unclosed = parse(std::string(n, '('), false);
  ASSERT_FALSE(unclosed.ok());
  EXPECT_EQ(unclosed.error().kind, ErrorKind::GroupUnclosed);
  EXPECT_EQ(unclosed.error().span, (Span{n - 1, n}));
  auto deep = parse(nested_groups(n), false);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().kind, ErrorKind::NestLimitExceeded);
  auto classes = parse(std::string(2 * n, '['), false);
  ASSERT_FALSE(classes.ok());
  EXPECT_EQ(classes.error().kind, ErrorKind::ClassUnclosed);
}

// One node per character made a tree of about fifty bytes per byte
// of pattern. Plain text is now one node, whatever its length; a repetition
// still takes only the last character.
TEST(ParseSize, PlainTextIsOneNodeWhateverItsLength) {
  const std::string text(1000000, 'x');
  auto plain = parse(text, false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().nodes.size(), 1u);
  auto cls = parse("[" + text + "é]", false);
  ASSERT_TRUE(cls.ok());
  EXPECT_EQ(cls.value().nodes.size(), 2u);  // the run and its brackets
  const Case CASES[] = {
      {"(?:(?-u)aé)", "         ^", "Unicode not allowed here"},
      {"(?:(?-u)[abé])", "           ^", "Unicode not allowed here"},
      {"(?:ab{2,1})", "     ^^^^^", "invalid repetition count range, the start must be <= the end"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(diagnostic(c.pattern), expected(c.pattern, c.carets, c.description));
  }
}

// A pattern of one item many times over (dots, assertions, empty
// alternatives, repetitions) made a node per item. Repeats of an item are
// one Copies node, and every later step sees them as before.
TEST(ParseSize, RepeatsOfAnItemAreOneNode) {
  const auto times = [](std::string_view text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  const std::string REPEATED[] = {
      times(".", 1000000),   times("\\b", 500000),       times("x*", 500000),
      times("|", 1000000),   times("(?:)", 250000),      times("[a]", 300000),
      times("a{2}", 250000), times("(?i)(?-i)", 100000), "[" + times("\\d", 500000) + "]",
  };
  for (const std::string& pattern : REPEATED) {
    SCOPED_TRACE(pattern.substr(0, 12));
    auto ast = parse(pattern, false);
    ASSERT_TRUE(ast.ok());
    EXPECT_LE(ast.value().nodes.size(), 6u);
  }
}

// Patterns long enough to be screened before a tree is built get the
// answers the tree gives: a fault anywhere, even long after the automaton
// passed the size limit, comes before the size; otherwise the size's text.
TEST(ParseSize, LongPatternsAreAnsweredAsTheTreeWouldAnswer) {
  const std::string refused = "compiled regex exceeds size limit of 104857600";
  const std::string dots(1200000, '.');
  const std::string pairs = [] {
    std::string out;
    for (int i = 0; i < 600000; ++i) out += ".a";
    return out;
  }();
  struct LongCase {
    std::string pattern;
    std::string ending;  // of the whole diagnostic, or the whole refusal
  };
  const LongCase CASES[] = {
      {dots, refused},
      {pairs, refused},
      {pairs + "(", "error: unclosed group"},
      {pairs + "a{2,1}", "error: invalid repetition count range, the start must be <= the end"},
      {pairs + nested_groups(300), "error: exceed the maximum number of nested parentheses/brackets (250)"},
      {pairs + "(?-u:é)", "error: Unicode not allowed here"},
      {pairs + "\\p{Nope}", "error: Unicode property not found"},
      {"(?-u:é)" + pairs + "(", "error: unclosed group"},
  };
  for (const LongCase& c : CASES) {
    SCOPED_TRACE(c.ending);
    auto result = parse_to_hir(wrap(c.pattern), Flags{});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().ends_with(c.ending)) << result.error().substr(result.error().size() - 100);
    if (c.ending == refused) {
      EXPECT_EQ(result.error(), refused);
    }
  }
  // A long pattern that fits compiles to what the tree gives.
  const std::string fits = "(?:)" + pairs.substr(0, 20000) + std::string(1100000, '|') + "x{0}y";
  auto screened = parse_to_hir(wrap(fits), Flags{});
  ASSERT_TRUE(screened.ok()) << screened.error();
  auto tree = translate(parse(wrap(fits), false).value(), Flags{});
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(to_debug_string(screened.value()), to_debug_string(tree.value()));
  EXPECT_EQ(non_matching_bytes(screened.value()), non_matching_bytes(tree.value()));
}

TEST(ParseLimits, CaptureGroupLimit) {
  std::string pattern;
  for (std::uint32_t i = 0; i < CAPTURE_LIMIT; ++i) pattern += "()";
  EXPECT_TRUE(parse(pattern, false).ok());
  const std::uint32_t last = static_cast<std::uint32_t>(pattern.size());
  pattern += "(?:)(?P<x>)";
  auto result = parse(pattern, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::CaptureLimitExceeded);
  EXPECT_EQ(result.error().span, (Span{last + 4, last + 5}));
  EXPECT_EQ(describe(ErrorKind::CaptureLimitExceeded),
            "exceeded the maximum number of capturing groups (1000000)");
}

TEST(ParseSyntax, AcceptsTheDialect) {
  const std::string_view ACCEPTED[] = {
      "(?P<name>x)(?<other>y)(?:z)",
      "(?i-m:a)(?sUxuR)",
      "a*?b+?c??d{2}e{2,}f{2,3}?",
      "x{ 2 , 3 }",
      "[a-z&&[^m]--q~~r]",
      "[[:alpha:][:^digit:]]",
      "[]a]",
      "[^]a]",
      "[-a-]",
      "[a-]",
      "[\\[\\]]",
      "\\pL\\PL\\p{Greek}\\p{sc=Greek}\\p{sc:Greek}\\p{sc!=Greek}",
      "\\d\\w\\s\\D\\W\\S",
      "^$\\A\\z\\b\\B\\b{start}\\b{end}\\b{start-half}\\b{end-half}\\<\\>",
      "\\b{2}",
      "\\x7F\\x{10FFFF}\\u00e9\\U0001F600\\t\\n\\r\\f\\v\\a",
      "\\.\\+\\*\\?\\(\\)\\|\\#\\&\\-\\~\\ \\/",
      "(?x) a b # comment\n c",
      "a**",
      "(?P<a.b[1]>x)",
      "(?P<é>x)",
      "()",
      "(|)",
      "a|",
      "[[:word:]]",
      "[&&a]",
      "(?x)\\b{ start }",
  };
  for (std::string_view pattern : ACCEPTED) {
    SCOPED_TRACE(pattern);
    auto result = parse_to_hir(pattern, Flags{});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  }
}

// What the tree-building path says of a pattern under a size limit: the
// fault of parse(), else of translate(), else nothing.
std::optional<SyntaxError> built_verdict(std::string_view pattern, std::size_t limit) {
  auto ast = parse(pattern, false);
  if (!ast.ok()) return ast.error();
  auto hir = translate(ast.value(), Flags{}, limit);
  if (!hir.ok()) return hir.error();
  return std::nullopt;
}

std::string shown(const std::optional<SyntaxError>& fault) {
  if (!fault) return "fits";
  std::string text = describe(fault->kind) + " at " + std::to_string(fault->span.start) + ".." +
                     std::to_string(fault->span.end);
  if (fault->auxiliary) text += " and " + std::to_string(fault->auxiliary->start);
  return text;
}

// The screening pass must name the same fault as parsing and translating,
// and may call a pattern too large only where translation refuses it too.
void expect_screen_agrees(std::string_view pattern, std::size_t limit) {
  SCOPED_TRACE(pattern.substr(0, 80));
  const std::optional<SyntaxError> built = built_verdict(pattern, limit);
  const std::optional<SyntaxError> screened = screen(pattern, Flags{}, limit);
  const bool built_size = built && built->kind == ErrorKind::SizeLimitExceeded;
  if (screened && screened->kind == ErrorKind::SizeLimitExceeded) {
    EXPECT_TRUE(built_size) << shown(built);
  } else if (!screened) {
    EXPECT_TRUE(!built || built_size) << shown(built);
  } else {
    EXPECT_EQ(shown(screened), shown(built));
  }
}

TEST(Screen, NamesTheFaultParsingAndTranslationName) {
  std::vector<std::string> patterns = {
      "(?:()",
      "(?:a))",
      "(?:(a)\\1)",
      "(?:[\\A])",
      "(?:[z-a])",
      "(?:[a)",
      "(?:a{2,1})",
      "(?:*)",
      "(?:(?P<n>a)(?<n>b))",
      "(?:(?i-si))",
      "(?:\\p{Foo})",
      "(?:\\P{sc=Foo})",
      "(?:(?-u:\\pL))",
      "(?:(?-u:é))",
      "(?:(?-u:[a-é]))",
      "(?:(?-u)[abé])",
      "(?-u)\\xFFé",
      "(?-u:a)é(?-u)\\pL",
      // Flags: scoped to groups, carried across alternatives, merged in a row.
      "a(?-u)|é",
      "(?:(?-u)a|é)é",
      "(?i)(?-u)(?u)é",
      "(?-u)(?u)(?-u)é",
      "((?-u))é",
      "(?-u:(?u)é)é",
      // Faults inside what {0} leaves out, and after the size is passed.
      "(?-u:é){0}",
      "a{1000}{1000}{1000}(?-u:é)",
      "a{1000}{1000}{1000}\\p{Nope}",
      "a{1000}{1000}{1000}(",
      // Nesting, at and past the limit, in every kind of level.
      "a" + std::string(250, '*'),
      "a" + std::string(251, '*'),
      std::string(251, '[') + "a" + std::string(251, ']'),
      nested_groups(249),
      nested_groups(250),
      nested_groups(250) + "b",
      "b" + nested_groups(250),
      nested_groups(251) + nested_groups(300),
      std::string(250, '(') + "a|b" + std::string(250, ')'),
      "(?:" + nested_groups(248) + "|" + nested_groups(249) + ")",
      "[a" + std::string(250, '[') + "b" + std::string(250, ']') + "]",
      "[a&&" + std::string(249, '[') + "b" + std::string(249, ']') + "]",
      std::string(260, '(') + "x",
      std::string(300, '[') + "x",
      // Copies: repeats of one item in sequences, alternatives and classes.
      "....",
      "\\b\\b\\b",
      "x*x*x*",
      "a{2}a{2}a{2}",
      "||||",
      "(?:)(?:)(?:)",
      "[a][a][a]",
      "[\\d\\d\\d]",
      "(?:" + std::string(249, '(') + "a" + std::string(249, ')') + ")" + std::string(3, '*'),
  };
  // Deeper than the screening pass keeps whole: what it keeps of the groups
  // and classes past that depth must still give their syntax faults (and
  // their verbose mode back), and leave the nesting fault where it was.
  const auto times = [](std::string_view text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  const std::string deep_open = times("(?:", 700);
  const std::string deep_close(700, ')');
  patterns.insert(
      patterns.end(),
      {
          deep_open + "a" + deep_close,
          deep_open + "a" + deep_close.substr(1),
          deep_open + "a)" + deep_close,
          times("(?:a|", 700) + deep_close,
          times("(?:b|", 700) + "a|" + deep_close + "|c",
          times("(?:", 520) + "(?x:" + times("(?:", 10) + std::string(10, ')') + ") #)" +
              std::string(520, ')'),
          times("(?:", 520) + "(?x:" + times("(?:", 10) + std::string(10, ')') + "#)" + std::string(520, ')'),
          deep_open + "[a",
          deep_open + "a{2,1}" + deep_close,
          deep_open + "(?P<n>a)(?P<n>b)",
          std::string(700, '[') + "a" + std::string(700, ']'),
          std::string(700, '[') + "a" + std::string(699, ']'),
          times("[^-", 700) + "a",
          times("[a&&", 400) + "b" + std::string(400, ']'),
          "[a" + times("&&[b", 400) + std::string(401, ']'),
          times("[a--", 400) + "[:alpha:]" + std::string(399, ']'),
          deep_open + std::string(400, '[') + "a" + std::string(399, ']'),
          // Copies, which only the tree folds: the first copy is reported.
          "(?:" + nested_groups(249) + nested_groups(249) + nested_groups(249) + ")",
          "(?-u)(?:é)(?:é)(?:é)",
          "(?-u)(?:é)|(?:é)|(?:é)",
          "(?:" + times("(?:[" + std::string(247, '[') + "a" + std::string(248, ']') + ")", 3) + ")",
      });
  for (const std::string& p : patterns) expect_screen_agrees(p, COMPILED_SIZE_LIMIT);
}

// Random small patterns, mostly well formed (groups closed, repetitions
// after something), with a stray piece now and then, under small limits so
// that the size verdict is exercised too.
class PatternMaker {
 public:
  explicit PatternMaker(std::uint32_t seed) : rng_(seed) {}

  std::string make() {
    std::string out;
    sequence(out, 0);
    return out;
  }

 private:
  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void sequence(std::string& out, int depth) {
    for (int n = roll(4) + (depth == 0); n > 0; --n) {
      item(out, depth);
      if (roll(8) == 0) out += "|";
    }
  }

  void item(std::string& out, int depth) {
    static const char* const ATOMS[] = {
        "a",          "ab",        "é",     ".",       "^",    "$",     "\\b",  "\\B",        "\\d", "\\pL",
        "\\p{Greek}", "\\p{Nope}", "\\xFF", "\\x{E9}", "(?i)", "(?-u)", "(?u)", "\\b{start}", "\\w", "a b"};
    static const char* const MEMBERS[] = {"a",         "a-z",   "é",  "é-ü", "\\d", "\\pL",
                                          "[:alpha:]", "\\xFF", "&&", "--",  "z"};
    static const char* const STRAYS[] = {"(", ")", "[", "]", "*", "{2", "\\", "(?", "(?P<n>", "{9,1}"};
    static const char* const REPEATS[] = {"*", "+", "?", "{2}", "{0}", "{1,3}", "{2,}", "*?", "{3}"};
    static const char* const OPENS[] = {"(", "(?:", "(?-u:", "(?i:", "(?x:", "(?u:"};
    const int kind = roll(10);
    if (kind < 5 || depth > 3) {
      out += ATOMS[roll(static_cast<int>(std::size(ATOMS)))];
    } else if (kind < 7) {
      out += OPENS[roll(static_cast<int>(std::size(OPENS)))];
      sequence(out, depth + 1);
      out += ")";
    } else if (kind < 9) {
      out += roll(3) == 0 ? "[^" : "[";
      for (int n = roll(3) + 1; n > 0; --n) out += MEMBERS[roll(static_cast<int>(std::size(MEMBERS)))];
      if (roll(4) == 0) {
        out += "[";
        out += MEMBERS[roll(static_cast<int>(std::size(MEMBERS)))];
        out += "]";
      }
      out += "]";
    } else {
      out += STRAYS[roll(static_cast<int>(std::size(STRAYS)))];
    }
    if (roll(3) == 0) out += REPEATS[roll(static_cast<int>(std::size(REPEATS)))];
    // Repeats of the item just written, which the parser folds.
    if (roll(6) == 0) {
      const std::string again = out.substr(out.size() - std::min<std::size_t>(out.size(), 1 + roll(4)));
      out += again;
    }
  }

  std::mt19937 rng_;
};

TEST(Screen, AgreesOnRandomPatterns) {
  PatternMaker maker(20261216);
  const std::size_t LIMITS[] = {100, 400, 2000, COMPILED_SIZE_LIMIT};
  for (int i = 0; i < 30000; ++i) expect_screen_agrees(maker.make(), LIMITS[i % std::size(LIMITS)]);
}

// The form of `pattern` from a tree, and the bytes it can never match.
std::string form_of(const base::Result<Ast, SyntaxError>& ast) {
  if (!ast.ok()) return "error: " + describe(ast.error().kind);
  auto hir = translate(ast.value(), Flags{}, std::numeric_limits<std::size_t>::max());
  if (!hir.ok()) return "error: " + describe(hir.error().kind);
  std::string bytes;
  const base::ByteSet never = non_matching_bytes(hir.value());
  for (unsigned b = 0; b < 256; ++b) bytes += never.contains(static_cast<std::uint8_t>(b)) ? '.' : 'x';
  return to_debug_string(hir.value()) + " " + bytes;
}

// What parse_screened() leaves out (empty groups, x{0}, repetitions of
// either, alternatives of nothing) changes neither the form nor the bytes
// named, for every pattern that screen() passes.
TEST(Screen, TheScreenedTreeTranslatesAsTheWholeOne) {
  PatternMaker maker(7);
  int compared = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::string pattern = maker.make();
    if (screen(pattern, Flags{})) continue;
    SCOPED_TRACE(pattern);
    ++compared;
    EXPECT_EQ(form_of(parse_screened(pattern, Flags{})), form_of(parse(pattern, false)));
  }
  EXPECT_GT(compared, 2500);
  const std::string_view FIXED[] = {
      "a(?:)b",           "(?:x{0})*y",   "(?i)(?:)(?-i)(?:)a", "(?:)|(?:)|a",
      "(?i:)|(?:k{0})|b", "a(?i)|(?:)|b", "(?-u)(?:\\xFF{0})a", "(?i)(?:k{0})",
      "(?m)(?:^{0})$",    "(?:(?:)*)+|x", "((?:))(?:)*z",
  };
  for (std::string_view pattern : FIXED) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(form_of(parse_screened(pattern, Flags{})), form_of(parse(pattern, false)));
  }
}

}  // namespace
}  // namespace sidecar::regex
