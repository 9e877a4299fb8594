// The parser's diagnostics, compared in full: caret placement, auxiliary
// spans, the numbered layout for patterns with line feeds, every fault's
// description, and the nesting and capture limits.
#include "regex/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "regex/form.h"

namespace sidecar::regex {
namespace {

// How the grep driver hands a pattern to the engine.
std::string wrap(std::string_view pattern) { return "(?:" + std::string(pattern) + ")"; }

// Flattens success and failure into one string so a table row needs a single comparison. A pattern
// that unexpectedly compiles yields "<compiled>", which can't equal a diagnostic, so the test
// fails with a readable mismatch and error() is never read from a successful result.
std::string diagnostic(std::string_view pattern) {
  auto result = parse_to_hir(pattern, Flags{});
  return result.ok() ? "<compiled>" : result.error();
}

// Builds the layout for a pattern on a single line. Pattern and carets get the same four-space
// indent, so the number of leading spaces in carets is the zero-based column of the fault: five
// spaces for "(?:a))" point at the second ')'. Patterns with line feeds use another layout and
// can't go through here.
std::string expected(std::string_view pattern, std::string_view carets, std::string_view description) {
  return "regex parse error:\n    " + std::string(pattern) + "\n    " + std::string(carets) +
         "\nerror: " + std::string(description);
}

// The views own nothing; rows are built from string literals, which outlive the loops that read
// them. A pattern assembled at run time needs an owning type instead.
struct Case {
  std::string_view pattern;  // as the engine sees it
  // Leading spaces plus carets, one column per character rather than per byte, with no trailing
  // spaces because the comparison is exact.
  std::string_view carets;
  std::string_view description;
};

TEST(ParseDiagnostic, FixedExamples) {
  // Columns include the three characters of the "(?:" wrapper. In the (?x) row, '#' starts a
  // comment that swallows the final ')', so it is the wrapper at column 0 that is reported as
  // unclosed.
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
  // Unbalanced on its own, this text becomes "(?:a)|(b)" once wrapped, which is well formed. The
  // parser judges the wrapped text, so it must compile.
  EXPECT_TRUE(parse_to_hir(wrap("a)|(b"), Flags{}).ok());
}

TEST(ParseDiagnostic, EveryDescription) {
  // Rows without the closing wrapper, such as "(?i", exercise faults at the end of the pattern,
  // where an added ')' would be read as the next character. An empty span there still draws one
  // caret, one column past the last character. Rows with two separate carets check the auxiliary
  // span: in "(?:(?i-si))" the first 'i' is at column 5 and its repeat at column 8.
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
      {"(?:\\b{start)", "     ^^^^^^", "special word boundary assertion is either unclosed or contains an invalid character"},
      {"(?:\\b{foo})", "      ^^^",
       "unrecognized special word boundary assertion, valid choices are: start, end, start-half or end-half"},
      {"\\b{", "^^^",
       "found either the beginning of a special word boundary or a bounded repetition on a \\b with an opening "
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
  // Each row ends in a stray ')' whose column shows how many characters came before it. Two-byte
  // C3 A9 counts once, giving 3 + 1 + 1 = 5; overlong E0 80 80 counts three times, giving 3 + 3 +
  // 1 = 7. The last row is a truncated sequence, E2 82, whose two bytes also count separately.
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
    // Some of these patterns are not valid UTF-8, so the trace prints them in quoted, escaped form
    // instead of as raw bytes.
    SCOPED_TRACE(::testing::PrintToString(c.pattern));
    EXPECT_EQ(diagnostic(c.pattern), expected(c.pattern, c.carets, c.description));
  }
}

TEST(ParseDiagnostic, PatternWithLineFeedsIsNumberedBetweenDividers) {
  const std::string divider(79, '~');
  // The caret line has to allow for the "2: " prefix: three columns for it plus two for the offset
  // of the second ')' in "b))" make five spaces. In the next check the range runs from line feed
  // (10) down to tab (9), so it is inverted, and the reported end column 3 is the 't' itself,
  // making the end inclusive.
  EXPECT_EQ(diagnostic("(?:a\nb))"), "regex parse error:\n" + divider + "\n1: (?:a\n2: b))\n     ^\n" + divider +
                                         "\nerror: unopened group");
  // A span crossing lines is named by line and column below the divider.
  EXPECT_EQ(diagnostic("(?:[\n-\\t])"),
            "regex parse error:\n" + divider + "\n1: (?:[\n2: -\\t])\n" + divider +
                "\non line 1 (column 5) through line 2 (column 3)\n"
                "error: invalid character class range, the start must be <= the end");
  // Two-digit line numbers pad the narrower ones.
  std::string tall = "(?:";
  // Ten line feeds give eleven lines, the fewest that leave several one-digit numbers beside a
  // two-digit last line holding only "))".
  for (int i = 0; i < 10; ++i) tall += "a\n";
  tall += "))";
  const std::string shown = diagnostic(tall);
  // Matching from the preceding line feed proves the padding space is there; searching for "1:
  // (?:a" alone would pass without it.
  EXPECT_NE(shown.find("\n 1: (?:a\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n11: ))\n     ^\n"), std::string::npos) << shown;
}

std::string nested_groups(int depth) {
  return std::string(depth, '(') + "a" + std::string(depth, ')');
}

TEST(ParseNesting, LimitCountsTheWrapperAndEveryGroup) {
  // The wrapper is level 1, so 249 groups inside it are the most allowed.
  EXPECT_TRUE(parse_to_hir(wrap(nested_groups(249)), Flags{}).ok());
  // Groups 250 to 300 lie beyond the limit. The 250th opens at offset 3 + 249 = 252 and spans 103
  // characters: its own two parentheses, 50 deeper ones on each side, and the 'a'.
  const std::string pattern = wrap(nested_groups(300));
  // The 250th inner group is the first too deep; the carets cover it whole.
  const std::string carets = std::string(3 + 249, ' ') + std::string(50 + 1 + 50 + 2, '^');
  EXPECT_EQ(diagnostic(pattern),
            expected(pattern, carets, "exceed the maximum number of nested parentheses/brackets (250)"));
}

TEST(ParseNesting, ClassesRepetitionsAndSequencesCountToo) {
  struct Deep {
    // Owns its text, unlike Case, because these patterns are concatenated at run time and a view
    // would dangle.
    std::string pattern;
    bool ok;
  };
  // Rows come in pairs on either side of the limit of 250. There is no wrapper here, so 250 groups
  // are accepted, one more than inside wrap().
  const Deep CASES[] = {
      {std::string(250, '[') + "a" + std::string(250, ']'), true},
      {std::string(251, '[') + "a" + std::string(251, ']'), false},
      {"a" + std::string(250, '*'), true},   // 250 levels of repetition
      {"a" + std::string(251, '*'), false},
      {nested_groups(250), true},
      {nested_groups(250) + "b", false},  // the outer concatenation is one more level
  };
  for (const Deep& c : CASES) {
    SCOPED_TRACE(c.pattern.substr(0, 20));
    // Calls parse directly, since its error carries a kind that can be compared without depending
    // on the message text.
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
  // ASSERT rather than EXPECT, because the lines below read error(), which is meaningful only
  // after a failure.
  ASSERT_FALSE(unclosed.ok());
  // The nesting here is far beyond 250, yet the missing ')' is what must be reported: an unclosed
  // group takes precedence over the depth limit.
  EXPECT_EQ(unclosed.error().kind, ErrorKind::GroupUnclosed);
  EXPECT_EQ(unclosed.error().span, (Span{n - 1, n}));
  auto deep = parse(nested_groups(n), false);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().kind, ErrorKind::NestLimitExceeded);
  auto classes = parse(std::string(2 * n, '['), false);
  ASSERT_FALSE(classes.ok());
  EXPECT_EQ(classes.error().kind, ErrorKind::ClassUnclosed);
}

// Issue 5: one node per character made a tree of about fifty bytes per byte
// of pattern. Plain text is now one node, whatever its length; a repetition
// still takes only the last character.
TEST(ParseSize, PlainTextIsOneNodeWhateverItsLength) {
  const std::string text(1000000, 'x');
  auto plain = parse(text, false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().nodes.size(), 1u);
  // The trailing 'é' checks that a multi-byte character joins the same run as the ASCII before it.
  auto cls = parse("[" + text + "é]", false);
  ASSERT_TRUE(cls.ok());
  EXPECT_EQ(cls.value().nodes.size(), 2u);  // the run and its brackets
  // Merging characters into one node must not blur positions. The caret still has to land on the
  // 'é' inside the run, and in "ab{2,1}" on the braces, not on the text before them.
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

TEST(ParseLimits, CaptureGroupLimit) {
  std::string pattern;
  for (std::uint32_t i = 0; i < CAPTURE_LIMIT; ++i) pattern += "()";
  // Exactly CAPTURE_LIMIT groups are still accepted; the limit is inclusive.
  EXPECT_TRUE(parse(pattern, false).ok());
  // Taken before the suffix is appended, so it is the offset where "(?:)" begins. That group
  // captures nothing and must not count, which leaves the named group, four characters later, as
  // the first over the limit. The span covers only its '('.
  const std::uint32_t last = static_cast<std::uint32_t>(pattern.size());
  pattern += "(?:)(?P<x>)";
  auto result = parse(pattern, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::CaptureLimitExceeded);
  EXPECT_EQ(result.error().span, (Span{last + 4, last + 5}));
  // The number is spelled out in the expected text, so changing CAPTURE_LIMIT means updating this
  // line too.
  EXPECT_EQ(describe(ErrorKind::CaptureLimitExceeded), "exceeded the maximum number of capturing groups (1000000)");
}

TEST(ParseSyntax, AcceptsTheDialect) {
  // These go through parse_to_hir, so acceptance covers translation as well as syntax. Several
  // rows sit next to a rejected form: "\b{2}" is accepted as a counted repetition whereas
  // "\b{foo}" is refused as an unknown boundary name, and a ']' placed first in a class is a
  // literal, as in "[]a]".
  const std::string_view ACCEPTED[] = {
      "(?P<name>x)(?<other>y)(?:z)", "(?i-m:a)(?sUxuR)", "a*?b+?c??d{2}e{2,}f{2,3}?", "x{ 2 , 3 }",
      "[a-z&&[^m]--q~~r]", "[[:alpha:][:^digit:]]", "[]a]", "[^]a]", "[-a-]", "[a-]", "[\\[\\]]",
      "\\pL\\PL\\p{Greek}\\p{sc=Greek}\\p{sc:Greek}\\p{sc!=Greek}", "\\d\\w\\s\\D\\W\\S",
      "^$\\A\\z\\b\\B\\b{start}\\b{end}\\b{start-half}\\b{end-half}\\<\\>", "\\b{2}",
      "\\x7F\\x{10FFFF}\\u00e9\\U0001F600\\t\\n\\r\\f\\v\\a", "\\.\\+\\*\\?\\(\\)\\|\\#\\&\\-\\~\\ \\/",
      "(?x) a b # comment\n c", "a**", "(?P<a.b[1]>x)", "(?P<é>x)", "()", "(|)", "a|", "[[:word:]]",
      "[&&a]", "(?x)\\b{ start }",
  };
  for (std::string_view pattern : ACCEPTED) {
    SCOPED_TRACE(pattern);
    auto result = parse_to_hir(pattern, Flags{});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  }
}

}  // namespace
}  // namespace sidecar::regex
