// The lazy DFA on Unicode word boundaries over text of many scripts: it
// decodes characters itself, and must find every earliest match end that
// the NFA simulation finds, from every start (inside a character too),
// without giving up.
#include "regex/automata/dfa.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex/automata/nfa.h"
#include "regex/automata/pikevm.h"
#include "regex/hir.h"
#include "regex/limits.h"
#include "regex/regex.h"
#include "support/show_bytes.h"

namespace sidecar::regex {
namespace {

constexpr std::size_t NPOS = std::string_view::npos;

// ASCII pieces, then word and non-word characters of two to four bytes:
// combining marks with and without a base, digits of other scripts.
const std::vector<std::string> ASCII = {"a", "Z", "_", "7", " ", ",", "\n", "\r"};
const std::vector<std::string> NON_ASCII = {
    "\xC3\xA9",                  // é
    "\xCE\xB2\xCE\xB3",          // βγ
    "\xD0\xBF\xD1\x80\xD0\xB8",  // при
    "\xE4\xB8\xAD",              // 中
    "\xCC\x81",                  // U+0301 combining acute, a word character
    "\xD9\xA3",                  // ٣ Arabic-Indic three
    "\xC2\xAB",                  // « not a word character
    "\xC2\xA0",                  // no-break space
    "\xE2\x80\x94",              // — em dash
    "\xF0\x9F\x98\x80",          // 😀 not a word character
    "\xF0\xA0\x80\x80",          // U+20000, a word character
};
// Bytes that are not UTF-8: a lone continuation, cut-off sequences, overlong
// forms, a surrogate, past U+10FFFF, bytes that start nothing.
const std::vector<std::string> INVALID = {
    "\x80",     "\xBF",         "\xC3",         "\xE2\x98",         "\xF0\x9F\x98",
    "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80",
    "\xF5",     "\xFF",         "\xC2"};

const std::string& pick(std::mt19937& rng, const std::vector<std::string>& pieces) {
  return pieces[rng() % pieces.size()];
}

// Patterns with every Unicode word assertion, alone, around word and
// non-word classes, beside literals that a prefilter finds, and mixed with
// their ASCII forms.
constexpr const char* PATTERNS[] = {
    "\\b\\w+\\b",
    "\\B",
    "\\b",
    "\\bпри",
    "при\\b",
    "\\Bри",
    "\\b{start}\\w",
    "\\w\\b{end}",
    "\\<\\w+\\>",
    "\\b{start-half}\\w+",
    "\\w+\\b{end-half}",
    "\\b{start-half}",
    "\\b{end-half}",
    "\\B\\w\\B",
    ".\\B.",
    "\\W\\b",
    "\\b\\d+\\b",
    "(?-u:\\b)\\w+\\b",
    "\\b(?-u:\\b)",
    "(?-u:\\B)\\B",
    "\\B(?-u:[\\x80-\\xBF])",
    "(?-u:[\\xC0-\\xFF])\\B",
    // Searched byte by byte: \B inside characters too.
    "\\B|(?-u:\\xFF)",
    "\\w\\B(?-u:.)",
    "(?m)^\\w+\\b",
    "(?i)\\bΣ\\w*",
    "[^\\w\\s]\\B",
    "\\bx?",
};

TEST(DfaUnicodeWords, AgreesWithNfaSimulationOnMixedScripts) {
  std::mt19937 rng(20240612);
  for (const char* pattern : PATTERNS) {
    SCOPED_TRACE(pattern);
    auto hir = parse_to_hir(pattern, Flags{});
    ASSERT_TRUE(hir.ok()) << hir.error();
    auto nfa = compile_nfa(hir.value(), COMPILED_SIZE_LIMIT);
    ASSERT_TRUE(nfa.ok());
    const Dfa dfa = build_dfa(nfa.value());
    ASSERT_TRUE(dfa.unicode_words);
    DfaCache roomy(dfa, LAZY_CACHE_LIMIT);
    DfaCache tiny(dfa, 6000);
    PikeScratch pike;
    auto regex = Regex::from_hir(hir.value());
    ASSERT_TRUE(regex.ok());
    Scratch scratch(*regex.value());
    for (int i = 0; i < 150; ++i) {
      // Mostly valid text, so that matches run across characters.
      std::string text;
      const int pieces = static_cast<int>(rng() % 16);
      for (int k = 0; k < pieces; ++k) {
        const unsigned kind = rng() % 8;
        text += pick(rng, kind < 3 ? ASCII : kind < 7 ? NON_ASCII : INVALID);
      }
      // Continuation bytes past the end: a sequence cut off by the end of
      // the text must not be read on into them.
      const std::string buffer = text + "\x80\x80\x80";
      const std::string_view view(buffer.data(), text.size());
      for (std::size_t from = 0; from <= view.size(); ++from) {
        const std::size_t want = pike_earliest_end(nfa.value(), pike, view, from);
        const DfaResult r = dfa_earliest_end(dfa, roomy, view, from);
        const std::size_t got = r.status == DfaStatus::Match ? r.end : NPOS;
        const DfaResult rt = dfa_earliest_end(dfa, tiny, view, from);
        const std::size_t got_tiny = rt.status == DfaStatus::Match ? rt.end : want;
        const std::size_t got_regex = regex.value()->find_end(scratch, view, from);
        if (r.status == DfaStatus::GaveUp || got != want || got_tiny != want || got_regex != want) {
          ADD_FAILURE() << "text \"" << show_bytes(text) << "\" from " << from << ": nfa sim " << want
                        << ", dfa " << got << (r.status == DfaStatus::GaveUp ? " (gave up)" : "")
                        << ", dfa tiny cache " << got_tiny << ", regex " << got_regex;
          return;
        }
      }
    }
  }
}

TEST(DfaUnicodeWords, KeepsTheCharacterAcrossLongTexts) {
  // Long runs in one script between sparse ASCII, so the scan goes through
  // its fast loops and skips: the earliest end of \b\w+\b from each line,
  // of \B, and of a word that ends in a given letter.
  constexpr const char* LONG_PATTERNS[] = {"\\b\\w+\\b", "\\B", "\\w+и\\b", "\\b[a-z]+\\b", "\\B\\W(?-u:.)"};
  std::mt19937 rng(3);
  std::string text;
  for (int k = 0; k < 3000; ++k) {
    text += pick(rng, NON_ASCII);
    if (rng() % 7 == 0) text += pick(rng, ASCII);
  }
  for (const char* pattern : LONG_PATTERNS) {
    SCOPED_TRACE(pattern);
    auto hir = parse_to_hir(pattern, Flags{});
    ASSERT_TRUE(hir.ok());
    auto nfa = compile_nfa(hir.value(), COMPILED_SIZE_LIMIT);
    const Dfa dfa = build_dfa(nfa.value());
    DfaCache cache(dfa, LAZY_CACHE_LIMIT);
    PikeScratch pike;
    for (std::size_t from = 0; from <= text.size(); from += 1 + rng() % 61) {
      const DfaResult r = dfa_earliest_end(dfa, cache, text, from);
      ASSERT_NE(r.status, DfaStatus::GaveUp) << from;
      EXPECT_EQ(r.status == DfaStatus::Match ? r.end : NPOS, pike_earliest_end(nfa.value(), pike, text, from))
          << from;
    }
  }
}

}  // namespace
}  // namespace sidecar::regex
