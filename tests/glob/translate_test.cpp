// The glob dialect: which texts each pattern matches, the compile failures
// with their full texts, and patterns too deep for any recursive reading.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "glob/glob.h"
#include "glob/reference_glob.h"
#include "regex/regex.h"

namespace sidecar::glob {
namespace {

struct MatchCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

// Each row is checked against the engine and against the plain reference
// reading, so the fuzz target's oracle is pinned by the same table.
constexpr MatchCase MATCH_CASES[] = {
    // Literals, the whole text, no case folding.
    {"notes.txt", "notes.txt", true},
    {"notes.txt", "notes.txt2", false},
    {"notes.txt", "x/notes.txt", false},
    {"*.TXT", "notes.txt", false},
    {"", "", true},
    {"", "a", false},
    {"é", "é", true},
    {"é", "\xc3", false},
    // '*' and '?' cross separators and see bytes.
    {"*.txt", "notes.txt", true},
    {"*.txt", "docs/deep/a.txt", true},
    {"*.txt", "a.txt.bak", false},
    {"*", "", true},
    {"*", ".env", true},
    {"*", ".git/config", true},
    {"*", "\xff\xfe", true},
    {"a*b", "a/x/b", true},
    {"?", "/", true},
    {"?", "", false},
    {"?", "é", false},
    {"??", "é", true},
    {"a?c", "a/c", true},
    // The backslash is the separator, never an escape.
    {"docs/*.txt", "docs/a/b.txt", true},
    {"docs\\*.txt", "docs/a/b.txt", true},
    {"docs\\*.txt", "docs\\a.txt", false},
    {"a\\b", "a/b", true},
    {"a\\*", "a*", false},
    // `**` as the whole pattern.
    {"**", "", true},
    {"**", "a/b/c", true},
    // Leading `**/`: nothing, or any text ending in '/'.
    {"**/x", "x", true},
    {"**/x", "/x", true},
    {"**/x", "a/b/x", true},
    {"**/x", "ax", false},
    {"**/x", "a/bx", false},
    {"**\\x", "a/x", true},
    // Trailing `/**`: '/' and then anything.
    {"x/**", "x/", true},
    {"x/**", "x/a/b", true},
    {"x/**", "x", false},
    {"x/**", "xa", false},
    {"x\\**", "x/a", true},
    // Inner `/**/`: '/' alone, or '/' + anything + '/'.
    {"a/**/b", "a/b", true},
    {"a/**/b", "a/c/d/b", true},
    {"a/**/b", "a//b", true},
    {"a/**/b", "ab", false},
    {"a/**/b", "a/xb", false},
    {"a\\**\\b", "a/c/b", true},
    {"**/**", "a", true},
    {"**/**/x", "x", true},
    // Anywhere else `**` is `*`.
    {"a**b", "a/x/b", true},
    {"**b", "b", true},
    {"a/**b", "a/xb", true},
    {"a/**b", "ab", false},
    {"a**/b", "a/b", true},
    {"a**/b", "b", false},
    {"***/x", "a/x", true},
    {"***/x", "x", false},  // only a run of exactly two stars is special
    // Classes: single bytes, negation, ranges.
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[abc]", "ab", false},
    {"[a-z]", "m", true},
    {"[a-z]", "M", false},
    {"[!a-z]", "M", true},
    {"[^a-z]", "m", false},
    {"[!a]", "/", true},
    {"[!a]", "", false},
    {"[/]", "/", true},
    {"[]]", "]", true},
    {"[]a]", "a", true},
    {"[!]]", "]", false},
    {"[!]]", "a", true},
    {"[]-a]", "^", true},
    {"[a-]", "-", true},
    {"[a-]", "b", false},
    {"[-a]", "-", true},
    {"[a-c-e]", "-", true},
    {"[a-c-e]", "d", false},
    {"[a-c-e]", "e", true},
    {"[*]", "*", true},
    {"[*]", "a", false},
    {"[?]", "?", true},
    {"[{]", "{", true},
    {"[}]", "}", true},
    {"[[]", "[", true},
    {"[,]", ",", true},
    {"[\\]", "\\", true},  // in a class the backslash is a member byte
    {"[\\]", "/", false},
    // Non-ASCII members contribute each byte of their UTF-8 form.
    {"[é]", "é", false},
    {"[é][é]", "é", true},
    {"[é]", "\xc3", true},
    {"[é]", "\xa9", true},
    {"[!é]", "\xc3", false},
    {"[!é]", "a", true},
    {"[à-é]", "\xa5", true},
    {"[à-é]", "\xaa", false},
    {"[à-é][à-é]", "è", true},
    {"[a-\xf0\x9f\x98\x80]", "\xbf", true},
    {"[a-\xf0\x9f\x98\x80]", "\xf0", true},
    {"[a-\xf0\x9f\x98\x80]", "\xf1", false},
    {"[a-\xf0\x9f\x98\x80]", "\xc1", false},
    {"[a-\xf0\x9f\x98\x80]", "`", false},
    // In a pattern that is not UTF-8, a range with a stray byte at an end
    // runs between the ends' values as bytes, and nothing else.
    {"[\xc3\xa0-\xff]", "\xe0", true},
    {"[\xc3\xa0-\xff]", "\xff", true},
    {"[\xc3\xa0-\xff]", "\xc3", false},
    {"[\xc3\xa0-\xff]", "\xa0", false},
    {"[\xc3\xa0\xff]", "\xc3", true},
    // Alternatives, nested, empty branches dropped.
    {"{a,{b,c}}.txt", "a.txt", true},
    {"{a,{b,c}}.txt", "b.txt", true},
    {"{a,{b,c}}.txt", "c.txt", true},
    {"{a,{b,c}}.txt", "d.txt", false},
    {"{a,{b,c}}.txt", ".txt", false},
    {"{*.c,*.h}", "x/y.h", true},
    {"{,x}", "x", true},
    {"{,x}", "", false},
    {"{x,}y", "y", false},
    {"{}", "", false},
    {"{,}", "", false},
    {"a{}b", "ab", false},
    {"{a,{}}", "a", true},
    {"{ab}c", "abc", true},
    {"a,b", "a,b", true},
    {"a,b", "a", false},
    // A branch start is a component start for `**`.
    {"{**/x,y}", "a/x", true},
    {"{**/x,y}", "x", true},
    {"src/{**/x,y}", "src/x", true},
    {"src/{**/x,y}", "src/a/x", true},
    {"{a/**,b}", "a/c", true},
    {"{a/**,b}", "a", false},
    {"a{**/x}", "ax", true},
    {"{a,b}**/x", "ab/x", true},
    {"{a,b}**/x", "a/x", true},
    {"{a,b}**/x", "x", false},
    // Match texts never start with a separator or a dot component.
    {"/docs/*.txt", "docs/a.txt", false},
    {"./docs/*.txt", "docs/a.txt", false},
};

TEST(GlobDialect, MatchesTheWholeTextAsTheDialectSays) {
  for (const MatchCase& c : MATCH_CASES) {
    SCOPED_TRACE(::testing::Message() << "pattern '" << c.pattern << "' text '" << c.text << "'");
    base::Result<CompiledGlob, std::string> compiled = compile_glob(c.pattern);
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    regex::Scratch scratch(*compiled.value().regex);
    EXPECT_EQ(compiled.value().regex->is_match(scratch, c.text), c.matches);
    EXPECT_EQ(compiled.value().matches(scratch, c.text), c.matches) << "as compiled";

    sidecar::testing::ReferenceGlob reference(c.pattern);
    ASSERT_FALSE(reference.error()) << *reference.error();
    EXPECT_EQ(reference.matches(c.text), c.matches) << "reference";
  }
}

// Patterns made of a literal head, one run of stars and a literal tail are
// decided by their ends alone; those ends must say what the automaton says,
// on texts that sit on every edge of the shapes.
TEST(GlobLiteralEnds, AgreeWithTheAutomatonAndStayOutOfOtherShapes) {
  constexpr std::string_view SHAPED[] = {
      "",       "a.c",      "src/main.c", "*",     "**",     "***",     "*.c",      "**.c",
      "**/*.c", "**/***.c", "**/x",       "**\\x", "src/**", "src/**/", "src/**/x", "src/**/*.h",
      "src/*",  "src/*/x",  "a**/x",      "a/**x", "*/x",    "**/**.c", "src**/x",  "é/**/ñ.txt",
  };
  constexpr std::string_view TEXTS[] = {
      "",          "a",         "x",      "a.c",        "b.c",     ".c",        "c",     "a/x",
      "/x",        "x/",        "ax",     "a/b/x",      "src",     "src/",      "src/x", "src/a/x",
      "src/a/b/x", "srcx",      "src/x/", "src/main.c", "src/a.h", "src/b/a.h", "a/b.c", "a.c/x",
      "é/ñ.txt",   "é/a/ñ.txt", "éñ.txt", "a//x",       "a/.x",
  };
  for (std::string_view pattern : SHAPED) {
    SCOPED_TRACE(::testing::Message() << "pattern '" << pattern << "'");
    base::Result<CompiledGlob, std::string> compiled = compile_glob(pattern);
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    ASSERT_TRUE(compiled.value().ends.has_value());
    regex::Scratch scratch(*compiled.value().regex);
    for (std::string_view text : TEXTS) {
      EXPECT_EQ(compiled.value().ends->matches(text), compiled.value().regex->is_match(scratch, text))
          << "text '" << text << "'";
    }
  }
  // Anything else goes to the automaton.
  for (std::string_view pattern : {"**/**/x", "a?c", "[ab].c", "{a,b}*", "a*b*c", "a\\b", "a,b", "*.{c,h}"}) {
    EXPECT_FALSE(literal_ends(pattern).has_value()) << pattern;
  }
}

struct FailureCase {
  std::string_view pattern;
  std::string_view error;
};

constexpr FailureCase FAILURE_CASES[] = {
    {"[", "error parsing glob '[': unclosed character class; missing ']'"},
    {"[]", "error parsing glob '[]': unclosed character class; missing ']'"},
    {"[!]", "error parsing glob '[!]': unclosed character class; missing ']'"},
    {"a[b-", "error parsing glob 'a[b-': unclosed character class; missing ']'"},
    {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
    {"[é-a]", "error parsing glob '[é-a]': invalid range; 'é' > 'a'"},
    {"[z-a", "error parsing glob '[z-a': invalid range; 'z' > 'a'"},  // read before the end is seen
    {"}", "error parsing glob '}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
    {"{a}}",
     "error parsing glob '{a}}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
    {"}[", "error parsing glob '}[': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
    {"{a", "error parsing glob '{a': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
    {"{{a}",
     "error parsing glob '{{a}': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
    {"{[", "error parsing glob '{[': unclosed character class; missing ']'"},
    {"\\{", "error parsing glob '\\{': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
};

TEST(GlobDialect, RefusesWithTheFullText) {
  for (const FailureCase& c : FAILURE_CASES) {
    SCOPED_TRACE(c.pattern);
    base::Result<CompiledGlob, std::string> compiled = compile_glob(c.pattern);
    ASSERT_FALSE(compiled.ok());
    EXPECT_EQ(compiled.error(), c.error);

    sidecar::testing::ReferenceGlob reference(c.pattern);
    ASSERT_TRUE(reference.error());
    EXPECT_EQ(*reference.error(), c.error) << "reference";
  }
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

// A recursive parser or a recursive walk over the HIR would overflow the
// stack on these; the HIR must also stay linear in the pattern.
TEST(GlobDialect, DeepNestingNeitherOverflowsNorGrowsTheFormQuadratically) {
  const std::string unclosed = repeated("{", 100000);
  base::Result<CompiledGlob, std::string> refused = compile_glob(unclosed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "error parsing glob '" + unclosed +
                                 "': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");

  const std::string single_branches = repeated("{a", 50000) + repeated("}", 50000);
  base::Result<regex::Hir, std::string> flat = glob_to_hir(single_branches);
  ASSERT_TRUE(flat.ok());
  EXPECT_LE(flat.value().nodes.size(), 50000u + 8);  // a literal per level, no group nodes

  const std::size_t depth = 20000;
  const std::string alternatives = repeated("{a,", depth) + "b" + repeated("}", depth);
  base::Result<regex::Hir, std::string> hir = glob_to_hir(alternatives);
  ASSERT_TRUE(hir.ok());
  EXPECT_LE(hir.value().nodes.size(), 2 * depth + 8);

  base::Result<CompiledGlob, std::string> compiled = compile_glob(alternatives);
  ASSERT_TRUE(compiled.ok()) << compiled.error();
  regex::Scratch scratch(*compiled.value().regex);
  EXPECT_TRUE(compiled.value().regex->is_match(scratch, "b"));
  EXPECT_TRUE(compiled.value().regex->is_match(scratch, "a"));
  EXPECT_FALSE(compiled.value().regex->is_match(scratch, "ab"));
}

// A brace glob of many megabytes used to be built whole before the
// size limit was judged. It is refused as the form grows; a fault later in
// the pattern still comes first, as it always did.
TEST(GlobSize, HugeGlobsAreRefusedWithTheEnginesText) {
  const std::string refused = "compiled regex exceeds size limit of 104857600";
  std::string branches;
  for (unsigned i = 0; branches.size() < 10000000; ++i) branches += "w" + std::to_string(10000000 + i) + ",";
  branches.pop_back();
  auto big = compile_glob("{" + branches + "}");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), refused);
  auto literal = glob_to_hir(std::string(9000000, 'a'));
  ASSERT_FALSE(literal.ok());
  EXPECT_EQ(literal.error(), refused);
  auto fault = glob_to_hir(std::string(9000000, 'a') + "{x");
  ASSERT_FALSE(fault.ok());
  EXPECT_TRUE(
      fault.error().ends_with("': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"));
  EXPECT_TRUE(compile_glob("{" + branches.substr(0, 1000000) + "}").ok());
}

// A glob of one part many times over (`*a*a...`, `???...`,
// `[ab][ab]...`) made nodes per part, a gigabyte at a few megabytes. Equal
// parts are one node now, which each place refers to; matching is the same.
TEST(GlobSize, RepeatedPartsAreStoredOnce) {
  struct Case {
    std::string glob;
    std::string_view matching;
    std::string_view other;
  };
  const Case CASES[] = {
      {repeated("*a", 100000), "", ""},     {repeated("?", 100000), "", ""},
      {repeated("[ab]", 100000), "", ""},   {"{" + repeated("a,b,", 100000) + "c}", "b", "ab"},
      {repeated("x{a,b}", 100000), "", ""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.glob.substr(0, 12));
    base::Result<regex::Hir, std::string> hir = glob_to_hir(c.glob);
    ASSERT_TRUE(hir.ok()) << hir.error();
    EXPECT_LE(hir.value().nodes.size(), 12u);
  }
  auto stars = compile_glob(repeated("*a", 1000));
  ASSERT_TRUE(stars.ok());
  regex::Scratch scratch(*stars.value().regex);
  EXPECT_TRUE(stars.value().regex->is_match(scratch, repeated("xa", 1000)));
  EXPECT_FALSE(stars.value().regex->is_match(scratch, repeated("xa", 999) + "x"));
  auto words = compile_glob(repeated("x{a,b}", 1000) + "/{a,}b");
  ASSERT_TRUE(words.ok());
  regex::Scratch word_scratch(*words.value().regex);
  EXPECT_TRUE(words.value().regex->is_match(word_scratch, repeated("xa", 500) + repeated("xb", 500) + "/ab"));
  EXPECT_FALSE(words.value().regex->is_match(word_scratch, repeated("xa", 500) + repeated("xb", 500) + "/b"));
}

}  // namespace
}  // namespace sidecar::glob
