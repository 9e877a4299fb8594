// Compiling for a search by lines: the line-confined twin against the
// reference matcher line by line, the rewrite that makes it, what every
// match needs, the plain-text fast path and the faults of a wrapped pattern.
#include "regex/hir/lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "regex/hir.h"
#include "regex/hir/print.h"
#include "regex/hir/translate.h"
#include "regex/regex.h"
#include "regex/syntax/parse.h"
#include "support/hir_reference.h"

namespace sidecar::regex {
namespace {

Hir parsed(std::string_view pattern) {
  auto hir = parse_to_hir(pattern, Flags{});
  EXPECT_TRUE(hir.ok()) << hir.error();
  return hir.ok() ? std::move(hir).value() : Hir{};
}

TEST(ConfineToLines, RewritesWhatALineCannotHoldAndEveryAssertion) {
  struct Case {
    std::string_view pattern;
    std::string_view confined;  // empty: cannot be confined
  };
  constexpr Case CASES[] = {
      {"a\\nb", "b[]"},
      {"[\\n]", "[]"},
      {"[^a]", "[\\x{0}-\\x{9}\\x{B}-`b-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"(?s).", "[\\x{0}-\\x{9}\\x{B}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"(?-u)[^a]", "b[\\x00-\\x09\\x0B-`b-\\xFF]"},
      {"(?s-u).", "b[\\x00-\\x09\\x0B-\\xFF]"},
      {"^a$\\A\\z", "cat((?m:^), \"a\", (?m:$), (?m:^), (?m:$))"},
      {"(?m)^$", "cat((?m:^), (?m:$))"},
      {"(?R)^$", "cat((?m:^), (?m:$))"},
      {"(?mR)^", ""},
      {"a|(?mR)$", ""},
      {"\\b\\B\\b{start}\\b{end}\\b{start-half}\\b{end-half}",
       "cat(\\b, \\B, \\b{start}, \\b{end}, \\b{start-half}, \\b{end-half})"},
      {"(?-u)\\b\\B\\b{start}\\b{end}\\b{start-half}\\b{end-half}",
       "cat((?-u:\\b), (?-u:\\B), (?-u:\\b{start}), (?-u:\\b{end}), (?-u:\\b{start-half}), "
       "(?-u:\\b{end-half}))"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    std::optional<Hir> confined = confine_to_lines(parsed(c.pattern));
    EXPECT_EQ(confined ? to_debug_string(*confined) : "", c.confined);
  }
}

TEST(NeedsNonAscii, HoldsOnlyWhenEveryMatchHasAByteAbove0x7F) {
  struct Case {
    std::string_view pattern;
    bool needs;
  };
  constexpr Case CASES[] = {
      {"", false},
      {"a", false},
      {"\xC3\xA9", true},
      {"a\xC3\xA9", true},
      {"\xC3\xA9?", false},
      {"(?:\xC3\xA9){1,}", true},
      {"\xC3\xA9|a", false},
      {"\xC3\xA9|\xC3\xBC", true},
      {"[\xC3\xA9-\xC3\xBC]", true},
      {"[a\xC3\xA9]", false},
      {"\\P{ASCII}", true},
      {"(?-u:[\\x80-\\xFF])", true},
      {"(?-u:[\\x7F-\\xFF])", false},
      {"\\b\xC3\xA9\\b", true},
      {"[a&&b]", true},  // never matches
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(needs_non_ascii(parsed(c.pattern)), c.needs);
  }
}

// The twin is what lets one search over a file stand for a search of each
// line alone: from a line's start, its earliest match ends within the line
// exactly when the whole-text expression matches the line's content.
TEST(CompileForLines, LineTwinSelectsWhatTheWholeFormSelectsLineByLine) {
  constexpr std::string_view PATTERNS[] = {
      "a",     "^a",       "a$",          "^$",        "(?m)^a",          "\\A\\s*\\z", "a\\nb",
      "[^b]+", "(?s)a.b",  "\\bab\\b",    "\\B",       "(?mR)a$",         "(?R)a$",     "\\w+\\s\\w+",
      "^a|b$", "\xC3\xA9", "\\b\xC3\xA9", "(?-u:\\B)", "\\b{end-half}a?", "a)|(b"};
  constexpr std::string_view PIECES[] = {"a", "b", "ab", " ", "\n", "\r", "\r\n", "\xC3\xA9", "_"};
  std::mt19937 random(20240612);
  for (std::string_view pattern : PATTERNS) {
    SCOPED_TRACE(::testing::PrintToString(pattern));
    const Hir hir = parsed("(?:" + std::string(pattern) + ")");
    auto compiled = compile_for_lines(pattern);
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    const LinePattern& lines = compiled.value();
    EXPECT_EQ(lines.non_matching, non_matching_bytes(hir));
    EXPECT_EQ(lines.line == lines.whole, lines.non_matching.contains('\n'));
    Scratch whole_scratch(*lines.whole);
    std::optional<Scratch> line_scratch;
    if (lines.line) line_scratch.emplace(*lines.line);
    for (int round = 0; round < 200; ++round) {
      std::string text;
      const int pieces = static_cast<int>(random() % 12);
      for (int i = 0; i < pieces; ++i) text += PIECES[random() % std::size(PIECES)];
      SCOPED_TRACE(::testing::PrintToString(text));
      const bool anywhere = reference_search(hir, text);
      ASSERT_EQ(lines.whole->is_match(whole_scratch, text), anywhere);
      bool ascii = true;
      for (char b : text) ascii &= static_cast<unsigned char>(b) < 0x80;
      if (lines.needs_non_ascii) {
        ASSERT_FALSE(ascii && anywhere);
      }
      if (!lines.line) continue;
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string::npos ? text.size() : feed;
        const std::string_view content(text.data() + start, end - start);
        const std::size_t match_end = lines.line->find_end(*line_scratch, text, start);
        ASSERT_EQ(match_end != std::string_view::npos && match_end <= end, reference_search(hir, content))
            << "line at " << start;
        start = end + 1;
      }
    }
  }
}

// The fast path takes a pattern free of META_CHARACTERS as its own text:
// every other ASCII character must mean itself to the parser, and each of
// them must be one that an escape turns back into itself.
TEST(CompileForLines, TextWithoutMetaCharactersMeansItselfToTheParser) {
  for (int c = 0; c < 0x80; ++c) {
    const std::string text(1, static_cast<char>(c));
    SCOPED_TRACE(c);
    const bool meta = META_CHARACTERS.find(text[0]) != std::string_view::npos;
    const Hir hir = parsed(meta ? "\\" + text : text);
    ASSERT_EQ(hir.nodes.size(), 1u);
    EXPECT_EQ(hir.nodes[0].kind, NodeKind::Literal);
    EXPECT_EQ(hir.nodes[0].bytes, text);
  }
}

TEST(CompileForLines, FaultsShowTheWrappedPattern) {
  struct Case {
    std::string_view pattern;
    std::string_view error;  // empty: compiles
  };
  constexpr Case CASES[] = {
      {"(", "regex parse error:\n    (?:()\n    ^\nerror: unclosed group"},
      {"a)", "regex parse error:\n    (?:a))\n         ^\nerror: unopened group"},
      {"(?x)a #note", "regex parse error:\n    (?:(?x)a #note)\n    ^\nerror: unclosed group"},
      {"a)|(b", ""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    auto compiled = compile_for_lines(c.pattern);
    EXPECT_EQ(compiled.ok() ? "" : compiled.error(), c.error);
  }
}

}  // namespace
}  // namespace sidecar::regex
