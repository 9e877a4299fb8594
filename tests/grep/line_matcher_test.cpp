// Compiling the request's pattern: patterns of several megabytes are
// answered, compiled or refused for size, in a small multiple of their
// length and with the size limit's own text.
#include "grep/line_matcher.h"

#include <gtest/gtest.h>

#include <string>

namespace sidecar::grep {
namespace {

constexpr std::string_view REFUSED = "compiled regex exceeds size limit of 104857600";

// "w0000000|w0000001|..." of about `bytes` bytes.
std::string alternation(std::size_t bytes) {
  std::string pattern;
  pattern.reserve(bytes + 16);
  char word[16];
  for (unsigned i = 0; pattern.size() < bytes; ++i) {
    std::snprintf(word, sizeof word, "w%07u|", i);
    pattern += word;
  }
  pattern.pop_back();
  return pattern;
}

// The size limit used to be judged only when the NFA was built, after
// the tree and the intermediate form had taken about a hundred times the
// pattern's length; now the form stops growing once it cannot fit.
TEST(CompileLineMatcher, MultiMegabytePatternsAreAnsweredWithTheSizeLimitsText) {
  struct Case {
    std::string name;
    std::string pattern;
    std::string_view error;  // empty: compiles
  };
  // 3 MB of words: a third of the automaton the limit allows, so four
  // copies cannot fit.
  const std::string words = alternation(3000000);
  const Case CASES[] = {
      {"3 MB alternation, four times", "(?:" + words + "){4}", REFUSED},
      {"9 MB literal", std::string(9000000, 'x') + "|y", REFUSED},
      {"4 MB literal", std::string(4000000, 'x') + "|y", ""},
      {"10 MB class", "[" + std::string(10000000, 'a') + "b-z]", ""},
      {"what {0} leaves out", "(?:" + words + "){4}{0}", ""},
      {"a later fault wins", "(?:" + words + "){4}|(?-u:\u00e9)", "Unicode not allowed here"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    auto matcher = compile_line_matcher(c.pattern);
    if (c.error.empty()) {
      EXPECT_TRUE(matcher.ok()) << matcher.error().substr(0, 200);
    } else {
      ASSERT_FALSE(matcher.ok());
      EXPECT_TRUE(matcher.error().ends_with(c.error)) << matcher.error().substr(0, 200);
    }
  }
}

TEST(CompileLineMatcher, ALargePatternThatFitsMatchesAsWritten) {
  const std::string pattern = alternation(1000000);
  auto matcher = compile_line_matcher(pattern);
  ASSERT_TRUE(matcher.ok());
  regex::Scratch scratch(*matcher.value().regex);
  EXPECT_TRUE(matcher.value().regex->is_match(scratch, "see w0012345 here"));
  EXPECT_FALSE(matcher.value().regex->is_match(scratch, "see w9912345 here"));
}

}  // namespace
}  // namespace sidecar::grep
