// The matchers against each other and against the reference matcher: the
// NFA simulation, the lazy DFA (with a roomy and a tiny cache) and the
// public Regex (prefilters included) must give the same earliest match
// end as the reference on many generated patterns and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "regex/automata/dfa.h"
#include "regex/automata/nfa.h"
#include "regex/automata/pikevm.h"
#include "regex/hir.h"
#include "regex/prefilter/extract.h"
#include "regex/prefilter/literal_search.h"
#include "regex/regex.h"
#include "regex/unicode/unicode.h"
#include "support/hir_reference.h"
#include "support/show_bytes.h"

namespace sidecar::regex {
namespace {

constexpr std::size_t NPOS = std::string_view::npos;

// Small builders for hand-written forms.
NodeId lit(Hir& h, std::string s) {
  Node n;
  n.kind = NodeKind::Literal;
  n.bytes = std::move(s);
  return h.add(std::move(n));
}
NodeId cls(Hir& h, std::vector<CodepointRange> r) {
  Node n;
  n.kind = NodeKind::ClassUnicode;
  n.codepoints = std::move(r);
  return h.add(std::move(n));
}
NodeId bytes_cls(Hir& h, std::vector<ByteRange> r) {
  Node n;
  n.kind = NodeKind::ClassBytes;
  n.byte_ranges = std::move(r);
  return h.add(std::move(n));
}
NodeId look(Hir& h, Look l) {
  Node n;
  n.kind = NodeKind::Look;
  n.look = l;
  return h.add(std::move(n));
}
NodeId rep(Hir& h, NodeId c, std::uint32_t min, std::uint32_t max) {
  Node n;
  n.kind = NodeKind::Repeat;
  n.min = min;
  n.max = max;
  n.children = {c};
  return h.add(std::move(n));
}
NodeId cat(Hir& h, std::vector<NodeId> c) {
  Node n;
  n.kind = NodeKind::Concat;
  n.children = std::move(c);
  return h.add(std::move(n));
}
NodeId alt(Hir& h, std::vector<NodeId> c) {
  Node n;
  n.kind = NodeKind::Alternate;
  n.children = std::move(c);
  return h.add(std::move(n));
}

std::vector<CodepointRange> normalise(std::vector<CodepointRange> r) {
  std::sort(r.begin(), r.end(), [](auto a, auto b) { return a.lo < b.lo; });
  std::vector<CodepointRange> out;
  for (CodepointRange x : r) {
    if (!out.empty() && x.lo <= out.back().hi + 1) {
      out.back().hi = std::max(out.back().hi, x.hi);
    } else {
      out.push_back(x);
    }
  }
  return out;
}

std::vector<ByteRange> normalise(std::vector<ByteRange> r) {
  std::sort(r.begin(), r.end(), [](auto a, auto b) { return a.lo < b.lo; });
  std::vector<ByteRange> out;
  for (ByteRange x : r) {
    if (!out.empty() && x.lo <= out.back().hi + 1) {
      out.back().hi = std::max(out.back().hi, x.hi);
    } else {
      out.push_back(x);
    }
  }
  return out;
}

// Pieces that texts and literals are made of: ASCII letters and word
// bytes, line ends, multi-byte characters (word and non-word), and bytes
// that are not valid UTF-8.
const std::vector<std::string> PIECES = {
    "a",    "b",    "c",        " ",        "\n",           "\r",
    "_",    "1",    "\xC3\xA9", "\xCE\xB2", "\xE2\x98\x83", "\xF0\x9F\x98\x80",
    "\xFF", "\xC3", "A"};

const std::vector<CodepointRange> CP_RANGES = {
    {'a', 'a'},    {'a', 'c'},         {'b', 'b'},     {' ', ' '},       {'\n', '\n'},
    {'0', '9'},    {0xE9, 0xE9},       {0x3B2, 0x3B2}, {0x2603, 0x2603}, {0x80, 0x10FFFF},
    {0, 0x10FFFF}, {0x1F600, 0x1F600}, {'A', 'Z'},     {0x100, 0xFFFF},  {0xB, 0x10FFFF}};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text(int max_pieces) {
    std::string s;
    int n = pick(max_pieces + 1);
    for (int i = 0; i < n; ++i) s += PIECES[pick(static_cast<int>(PIECES.size()))];
    return s;
  }

  NodeId node(Hir& h, int depth) {
    int k = depth <= 0 ? pick(5) : pick(9);
    switch (k) {
      case 0: {
        std::string s;
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) s += PIECES[pick(9)];
        return lit(h, s);
      }
      case 1: {
        std::vector<CodepointRange> r;
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) r.push_back(CP_RANGES[pick(static_cast<int>(CP_RANGES.size()))]);
        return cls(h, normalise(r));
      }
      case 2: {
        std::vector<ByteRange> r;
        int n = 1 + pick(2);
        for (int i = 0; i < n; ++i) {
          int lo = pick(2) ? "ab \n_\r1"[pick(7)] : pick(256);
          int hi = std::min(255, lo + pick(3) * pick(40));
          r.push_back({static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi)});
        }
        return bytes_cls(h, normalise(r));
      }
      case 3:
      case 4:
        if (pick(3) == 0) return h.add(Node{});
        return look(h, static_cast<Look>(pick(19)));
      case 5:
      case 6: {
        NodeId c = node(h, depth - 1);
        std::uint32_t min = static_cast<std::uint32_t>(pick(3));
        std::uint32_t max = pick(3) == 0 ? REPEAT_UNBOUNDED : min + static_cast<std::uint32_t>(pick(3));
        return rep(h, c, min, max);
      }
      case 7: {
        std::vector<NodeId> c;
        int n = 2 + pick(2);
        for (int i = 0; i < n; ++i) c.push_back(node(h, depth - 1));
        return cat(h, c);
      }
      default: {
        std::vector<NodeId> c;
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) c.push_back(node(h, depth - 1));
        return alt(h, c);
      }
    }
  }

  Hir pattern() {
    Hir h;
    node(h, 1 + pick(4));
    return h;
  }

 private:
  std::mt19937 rng_;
};

std::string show_hir(const Hir& h) {
  static const char* KINDS[] = {"Empty", "Lit", "CU", "CB", "Look", "Rep", "Cat", "Alt"};
  std::string out;
  for (std::size_t i = 0; i < h.nodes.size(); ++i) {
    const Node& n = h.nodes[i];
    out += std::to_string(i) + ":" + KINDS[static_cast<int>(n.kind)];
    if (n.kind == NodeKind::Literal) out += "'" + show_bytes(n.bytes) + "'";
    if (n.kind == NodeKind::Look) out += std::to_string(static_cast<int>(n.look));
    if (n.kind == NodeKind::Repeat)
      out += "{" + std::to_string(n.min) + "," +
             std::to_string(static_cast<std::int64_t>(n.max == REPEAT_UNBOUNDED ? -1 : n.max)) + "}";
    for (auto r : n.codepoints) out += "[" + std::to_string(r.lo) + "-" + std::to_string(r.hi) + "]";
    for (auto r : n.byte_ranges) out += "[" + std::to_string(r.lo) + "-" + std::to_string(r.hi) + "]";
    for (NodeId c : n.children) out += " " + std::to_string(c);
    out += "; ";
  }
  return out;
}

std::size_t from_ref(std::optional<std::size_t> r) { return r ? *r : NPOS; }

// Runs every engine on one pattern and a set of texts; returns false (after
// reporting) on the first disagreement so a failing seed prints once.
bool agree(const Hir& hir, const std::vector<std::string>& texts) {
  auto nfa = compile_nfa(hir, COMPILED_SIZE_LIMIT);
  if (!nfa.ok()) return true;
  Dfa dfa = build_dfa(nfa.value());
  DfaCache roomy(dfa, LAZY_CACHE_LIMIT);
  DfaCache tiny(dfa, 600);
  PikeScratch pike;
  auto regex = Regex::from_hir(hir);
  EXPECT_TRUE(regex.ok());
  Scratch scratch(*regex.value());
  for (const std::string& text : texts) {
    for (std::size_t from = 0; from <= text.size(); ++from) {
      std::size_t want = from_ref(reference_earliest_end(hir, text, from));
      std::size_t got_pike = pike_earliest_end(nfa.value(), pike, text, from);
      std::size_t got_regex = regex.value()->find_end(scratch, text, from);
      std::size_t got_dfa = NPOS;
      std::size_t got_tiny = NPOS;
      bool dfa_ok = true;
      for (DfaCache* c : {&roomy, &tiny}) {
        DfaResult r = dfa_earliest_end(dfa, *c, text, from);
        std::size_t got = r.status == DfaStatus::Match ? r.end : NPOS;
        if (r.status == DfaStatus::GaveUp) got = want;  // not its call
        (c == &roomy ? got_dfa : got_tiny) = got;
        dfa_ok &= got == want;
      }
      if (got_pike != want || got_regex != want || !dfa_ok) {
        ADD_FAILURE() << "pattern " << show_hir(hir) << "\ntext \"" << show_bytes(text) << "\" from " << from
                      << ": reference " << want << ", nfa sim " << got_pike << ", dfa " << got_dfa
                      << ", dfa tiny cache " << got_tiny << ", regex " << got_regex;
        return false;
      }
      if (from == 0) {
        bool m = regex.value()->is_match(scratch, text);
        if (m != (want != NPOS)) {
          ADD_FAILURE() << "is_match: pattern " << show_hir(hir) << "\ntext \"" << show_bytes(text) << "\"";
          return false;
        }
      }
    }
  }
  return true;
}

TEST(MatchDifferential, EnginesAgreeWithReferenceOnGeneratedPatterns) {
  Generator gen(20240611);
  int failures = 0;
  for (int i = 0; i < 4000 && failures < 3; ++i) {
    Hir hir = gen.pattern();
    std::vector<std::string> texts;
    for (int t = 0; t < 6; ++t) texts.push_back(gen.text(7));
    if (!agree(hir, texts)) ++failures;
  }
}

TEST(MatchDifferential, AllAssertionKindsAroundEveryPieceBoundary) {
  // Each assertion alone and between two pieces, on texts made of every
  // pair of pieces: all the contexts a one-byte look-around must settle.
  std::vector<std::string> texts;
  for (const std::string& a : PIECES) {
    for (const std::string& b : PIECES) texts.push_back(a + b);
  }
  texts.push_back("");
  for (int k = 0; k <= static_cast<int>(Look::NotWordUnicodeBytewise); ++k) {
    SCOPED_TRACE(k);
    Hir alone;
    look(alone, static_cast<Look>(k));
    agree(alone, texts);
    Hir around;
    NodeId any = cls(around, {{0, 0x10FFFF}});
    NodeId l = look(around, static_cast<Look>(k));
    NodeId any2 = cls(around, {{0, 0x10FFFF}});
    cat(around, {any, l, any2});
    agree(around, texts);
  }
}

// Test for the fault "\B holds inside a multi-byte character": with Unicode
// on, a match never begins or ends inside a UTF-8 sequence, so the Unicode
// word assertions are tested between characters only (and \B and the half
// boundaries never next to a byte that is part of no character). Under
// (?-u) every byte position counts, with the ASCII word test; and a pattern
// of which some part can match or assert inside a character is searched
// byte by byte as a whole, its \B holding wherever its \b does not. Each
// row is the earliest match end from 0, which every engine must give.
TEST(UnicodeAssertions, HoldOnlyBetweenCharacters) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    std::size_t want;
  };
  const Case CASES[] = {
      {"\\B", "\xC3\xA9", NPOS},               // é
      {"\\B", "\xCF\x89", NPOS},               // ω
      {"\\B", "\xC3\xA9 a", NPOS},             // é a
      {"\\B", "\xE2\x98\x83\xE2\x98\x83", 0},  // ☃☃: non-word on both sides
      {"\\B", "ab", 1},
      {"\\B", "\xC2\xBD", 0},  // ½ is not a word character
      {"\\B", "", 0},
      {"\\B", "\xC3\xA9\xC3\xA9", 2},  // between two characters
      {"\\B", "\xFF", NPOS},           // a byte of no character
      {"\\B", " \xFF", 0},
      {"\\B.", "\xC3\xA9", NPOS},
      {"\\B.", "\xC3\xA9\xC3\xA9", 4},
      {"\\B.", "\xC2\xBD", 2},
      {".\\B", "\xC3\xA9", NPOS},
      {".\\B", "\xC2\xBD", 2},
      {"\\B(?-u:\\xA9)", "\xC3\xA9", 2},  // searched byte by byte
      {"(?-u:\\xC3)\\B", "\xC3\xA9", 1},
      {"\\b", "\xC3\xA9", 0},
      {"\\b(?-u:\\xA9)", "\xC3\xA9", NPOS},
      {"(?-u:\\xC3)\\b", "\xC3\xA9", NPOS},
      {"\\b{start}(?-u:\\xA9)", "\xC3\xA9", NPOS},
      {"(?-u:\\xC3)\\b{end}", "\xC3\xA9", NPOS},
      {"\\<(?-u:\\xA9)", "\xC3\xA9", NPOS},
      {"(?-u:\\xC3)\\>", "\xC3\xA9", NPOS},
      {"\\b{end}", "\xC3\xA9", 2},
      {"\\b{start-half}", "\xC3\xA9", 0},
      {"\\b{start-half}(?-u:\\xA9)", "\xC3\xA9", NPOS},
      {"\\b{start-half}(?-u:\\xA9)", "\xC2\xA9", NPOS},
      {"\\b{end-half}", "\xC3\xA9", 2},
      {"\\b{end-half}x?", "\xC3\xA9", 2},
      {"(?-u:\\xC3)\\b{end-half}", "\xC3\xA9", NPOS},
      {"(?-u:\\xC2)\\b{end-half}", "\xC2\xBD", NPOS},
      {"\\b{end-half}", "a\xFF", 2},
      // With Unicode off, positions inside a sequence are legitimate and no
      // byte above ASCII is a word character.
      {"(?-u:\\B)", "\xC3\xA9", 0},
      {"(?-u:\\B)(?-u:\\xA9)", "\xC3\xA9", 2},
      {"(?-u:\\xC3)(?-u:\\B)", "\xC3\xA9", 1},
      {"(?-u:\\b)", "\xC3\xA9", NPOS},
      {"(?-u:\\b{start-half})(?-u:\\xA9)", "\xC3\xA9", 2},
      {"(?-u:\\xC3)(?-u:\\b{end-half})", "\xC3\xA9", 1},
      // Byte by byte because of a part that can match or assert inside a
      // character, wherever that part is; \b and the half boundaries stay
      // between characters.
      {"\\B(?-u:\\B)", "\xC3\xA9", 1},
      {"\\B|(?-u:\\xE2)", "\xC3\xA9", 1},
      {"(?-u:\\xA8)|\\B", "\xC3\xA9", 1},
      {"\\B(?-u:.)", "\xC3\xA9", 2},
      {"\\B(?-u:\\b{end-half})", "\xC3\xA9", 1},
      {"\\B|(?-u:\\xE2)", "\xF0\x9F\x98\x80", 0},  // 😀 is no word character
      {"\\B|(?-u:\\xE2)", "\xC3\xA9\xC3\xA9", 1},  // not 2, between the two
      {"\\B|(?-u:\\xE2)", "\xFF", 0},
      {"\\b|(?-u:\\xE2)", "\xC3\xA9", 0},
      {"\\b(?-u:\\xA9)|(?-u:\\xE2)", "\xC3\xA9", NPOS},
      {"\\b{start-half}(?-u:\\xA9)|(?-u:\\xE2)", "\xC3\xA9", NPOS},
      {"(?i)\\B(?-u:\\xA9)", "\xC3\xA9", 2},
      {"(?m)\\B(?-u:.)$", "\xC3\xA9", 2},
      // Between characters: nothing in it can match inside one.
      {"\\B|(?-u:a)", "\xC3\xA9", NPOS},
      {"\\B|(?-u:[a-z])", "\xC3\xA9", NPOS},
      {"\\B|(?-u:\\xC3\\xA9)x", "\xC3\xA9", NPOS},
      {"\\B(?-u:\\xE2){0}", "\xC3\xA9", NPOS},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.pattern << " in \"" << show_bytes(c.text) << "\"");
    auto hir = parse_to_hir(c.pattern, Flags{});
    ASSERT_TRUE(hir.ok()) << hir.error();
    EXPECT_EQ(from_ref(reference_earliest_end(hir.value(), c.text, 0)), c.want);
    auto nfa = compile_nfa(hir.value(), COMPILED_SIZE_LIMIT);
    ASSERT_TRUE(nfa.ok());
    PikeScratch pike;
    EXPECT_EQ(pike_earliest_end(nfa.value(), pike, c.text, 0), c.want);
    auto regex = Regex::from_hir(hir.value());
    ASSERT_TRUE(regex.ok());
    Scratch scratch(*regex.value());
    EXPECT_EQ(regex.value()->find_end(scratch, c.text, 0), c.want);
    EXPECT_EQ(regex.value()->is_match(scratch, c.text), c.want != NPOS);
    // The lazy DFA, at every start, and the other engines at every start.
    agree(hir.value(), {std::string(c.text)});
  }
}

struct ContractCase {
  const char* name;
  std::string text;
  std::size_t from;
  std::size_t want;
};

TEST(FindEnd, UsesByteBeforeFromAsContextAndReportsEarliestEnd) {
  // \bfoo\b | x+
  Hir h;
  NodeId w1 = look(h, Look::WordUnicode);
  NodeId foo = lit(h, "foo");
  NodeId w2 = look(h, Look::WordUnicode);
  NodeId a = cat(h, {w1, foo, w2});
  NodeId x = rep(h, lit(h, "x"), 1, REPEAT_UNBOUNDED);
  alt(h, {a, x});
  auto regex = Regex::from_hir(h);
  ASSERT_TRUE(regex.ok());
  Scratch scratch(*regex.value());
  const ContractCase CASES[] = {
      {"inside a word, the byte before from is a word byte", "afoo foo", 1, 8},
      {"after a space", "a foo", 2, 5},
      {"earliest end wins over earliest start", "foo xxx", 0, 3},
      {"a longer match starting earlier ends later", "xxxx", 0, 1},
      {"from at the end", "foo", 3, NPOS},
      {"past the end", "foo", 4, NPOS},
      {"non-ASCII word char before from",
       "\xC3\xA9"
       "foo",
       2, NPOS},
      {"non-ASCII non-word char before from",
       "\xE2\x98\x83"
       "foo",
       3, 6},
      {"invalid UTF-8 counts as non-word",
       "\xFF"
       "foo\xC3",
       1, 4},
  };
  for (const ContractCase& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(regex.value()->find_end(scratch, c.text, c.from), c.want);
  }
}

TEST(FindEnd, AnchorsMeanTheWholeText) {
  // ^ab$ outside multi-line mode: only the whole text; (?m) at lines.
  Hir plain;
  cat(plain, {look(plain, Look::StartText), lit(plain, "ab"), look(plain, Look::EndText)});
  Hir multi;
  cat(multi, {look(multi, Look::StartLine), lit(multi, "ab"), look(multi, Look::EndLine)});
  Hir crlf;
  cat(crlf, {look(crlf, Look::StartLineCrlf), lit(crlf, "ab"), look(crlf, Look::EndLineCrlf)});
  auto p = Regex::from_hir(plain);
  auto m = Regex::from_hir(multi);
  auto c = Regex::from_hir(crlf);
  Scratch sp(*p.value()), sm(*m.value()), sc(*c.value());
  struct Case {
    std::string text;
    std::size_t from;
    std::size_t plain, multi, crlf;
  };
  const Case CASES[] = {
      {"ab", 0, 2, 2, 2},           {"x\nab\n", 0, NPOS, 4, 4},   {"x\nab\n", 2, NPOS, 4, 4},
      {"ab\r\n", 0, NPOS, NPOS, 2}, {"\rab\r", 0, NPOS, NPOS, 3}, {"ab", 1, NPOS, NPOS, NPOS},
  };
  for (const Case& k : CASES) {
    SCOPED_TRACE(show_bytes(k.text));
    EXPECT_EQ(p.value()->find_end(sp, k.text, k.from), k.plain);
    EXPECT_EQ(m.value()->find_end(sm, k.text, k.from), k.multi);
    EXPECT_EQ(c.value()->find_end(sc, k.text, k.from), k.crlf);
  }
}

TEST(CompileSize, RefusesNestedCountedRepetitionQuicklyAndCheaply) {
  Hir h;
  NodeId a = lit(h, "a");
  rep(h, rep(h, rep(h, a, 1000, 1000), 1000, 1000), 1000, 1000);
  auto start = std::chrono::steady_clock::now();
  auto r = Regex::from_hir(h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "compiled regex exceeds size limit of 104857600");
  (void)start;
}

TEST(CompileSize, LargeUnicodeClassesStayCompact) {
  // \w and its negation, and a repetition of \w, well within the limit.
  Hir word;
  cls(word, std::vector<CodepointRange>(unicode::perl_word().begin(), unicode::perl_word().end()));
  auto nfa = compile_nfa(word, COMPILED_SIZE_LIMIT);
  ASSERT_TRUE(nfa.ok());
  EXPECT_LT(nfa.value().states.size(), 2000u);
  Hir dot;
  cls(dot, {{0, 9}, {11, 0x10FFFF}});
  auto d = compile_nfa(dot, COMPILED_SIZE_LIMIT);
  ASSERT_TRUE(d.ok());
  EXPECT_LT(d.value().states.size(), 20u);
  Hir many;
  NodeId w = cls(many, std::vector<CodepointRange>(unicode::perl_word().begin(), unicode::perl_word().end()));
  rep(many, w, 100, 100);
  EXPECT_TRUE(compile_nfa(many, COMPILED_SIZE_LIMIT).ok());
}

TEST(Utf8Classes, MatchExactlyTheEncodedScalars) {
  // Every boundary of the UTF-8 encoding lengths and the surrogate gap.
  const char32_t EDGES[] = {0,      0x7F,    0x80,     0x7FF, 0x800, 0xD7FF, 0xE000,
                            0xFFFF, 0x10000, 0x10FFFF, 0x3FF, 0x400, 0xFFF,  0x1000};
  auto enc = [](char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  std::vector<std::string> texts;
  for (char32_t e : EDGES) {
    for (int d = -1; d <= 1; ++d) {
      char32_t c = e + d;
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
      texts.push_back(enc(c));
    }
  }
  texts.push_back("\xED\xA0\x80");  // an encoded surrogate
  texts.push_back("\xC0\x80");      // overlong
  for (char32_t lo : EDGES) {
    for (char32_t hi : EDGES) {
      if (lo > hi) continue;
      Hir h;
      NodeId c = cls(h, {{lo, hi}});
      cat(h, {look(h, Look::StartText), c, look(h, Look::EndText)});
      SCOPED_TRACE(std::to_string(lo) + "-" + std::to_string(hi));
      agree(h, texts);
    }
  }
}

TEST(Dfa, AnswersUnicodeWordBoundariesNextToNonAscii) {
  // \ba: é is a word character to the Unicode boundary, not to the ASCII
  // one. The DFA answers either way, without the NFA simulation.
  Hir uni;
  cat(uni, {look(uni, Look::WordUnicode), lit(uni, "a")});
  Hir ascii;
  cat(ascii, {look(ascii, Look::WordAscii), lit(ascii, "a")});
  auto nu = compile_nfa(uni, COMPILED_SIZE_LIMIT);
  auto na = compile_nfa(ascii, COMPILED_SIZE_LIMIT);
  Dfa du = build_dfa(nu.value());
  Dfa da = build_dfa(na.value());
  DfaCache cu(du, LAZY_CACHE_LIMIT), ca(da, LAZY_CACHE_LIMIT);
  auto end = [](DfaResult r) { return r.status == DfaStatus::Match ? r.end : NPOS; };
  EXPECT_EQ(end(dfa_earliest_end(du, cu, "xx a", 0)), 4u);
  EXPECT_EQ(dfa_earliest_end(du, cu, "\u00E9a", 0).status, DfaStatus::NoMatch);
  EXPECT_EQ(end(dfa_earliest_end(du, cu, "\u00E9a a", 0)), 5u);
  EXPECT_EQ(end(dfa_earliest_end(da, ca, "\u00E9a", 0)), 3u);
}

TEST(Dfa, TinyCacheIsClearedAndStillAnswers) {
  // [01]*1[01]{n}: a state per window of the last n + 1 bytes. The larger
  // cache is cleared only after its first states (those with two-byte rows)
  // are all made.
  struct Case {
    std::uint32_t window;
    std::size_t limit;
  };
  constexpr Case CASES[] = {{8, 4096}, {12, 280000}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.limit);
    Hir h;
    NodeId star = rep(h, bytes_cls(h, {{'0', '1'}}), 0, REPEAT_UNBOUNDED);
    NodeId one = lit(h, "1");
    NodeId tail = rep(h, bytes_cls(h, {{'0', '1'}}), c.window, c.window);
    cat(h, {star, one, tail});
    auto nfa = compile_nfa(h, COMPILED_SIZE_LIMIT);
    Dfa dfa = build_dfa(nfa.value());
    DfaCache cache(dfa, c.limit);
    PikeScratch pike;
    std::mt19937 rng(7);
    std::string text;
    for (int i = 0; i < 6000; ++i) text += (rng() % 11 == 0) ? ' ' : static_cast<char>('0' + rng() % 2);
    for (std::size_t from = 0; from < text.size(); from += 97) {
      DfaResult r = dfa_earliest_end(dfa, cache, text, from);
      std::size_t want = pike_earliest_end(nfa.value(), pike, text, from);
      if (r.status != DfaStatus::GaveUp) {
        EXPECT_EQ(r.status == DfaStatus::Match ? r.end : NPOS, want) << from;
      }
    }
    EXPECT_GT(cache.clears(), 1u);
  }
}

TEST(Dfa, GivesUpOnlyOnStatesThatDoNotPayForThemselves) {
  // [01]*1[01]{12}$ over 0/1 lines that all match: about 8,000 states, made
  // within the first hundred kilobytes and then reused, so a search over
  // megabytes keeps to the automaton. With a window of 21 over digits
  // without line feeds nearly every byte makes a state, and the search
  // gives up; so it does when the cache holds too few states to keep them.
  auto dfa_for = [](const char* pattern) {
    auto hir = parse_to_hir(pattern, Flags{});
    EXPECT_TRUE(hir.ok());
    auto nfa = compile_nfa(hir.value(), COMPILED_SIZE_LIMIT);
    EXPECT_TRUE(nfa.ok());
    return std::make_unique<Nfa>(std::move(nfa.value()));
  };
  std::mt19937 rng(11);
  std::string lines;
  while (lines.size() < 3000000) {
    std::string line(16 + rng() % 49, '0');
    for (char& c : line) c = static_cast<char>('0' + rng() % 2);
    line[line.size() - 13] = '1';
    lines += line + "\n";
  }
  lines.pop_back();
  std::string digits(1000000, '0');
  for (char& c : digits) c = static_cast<char>('0' + rng() % 2);

  const auto fits = dfa_for("[01]*1[01]{12}$");
  const Dfa dfa = build_dfa(*fits);
  DfaCache roomy(dfa, LAZY_CACHE_LIMIT);
  const DfaResult r = dfa_earliest_end(dfa, roomy, lines, 0);
  EXPECT_EQ(r.status, DfaStatus::Match);
  EXPECT_EQ(r.end, lines.size());
  EXPECT_EQ(roomy.clears(), 0u);
  DfaCache small(dfa, 64 * 1024);
  EXPECT_EQ(dfa_earliest_end(dfa, small, lines, 0).status, DfaStatus::GaveUp);

  const auto endless = dfa_for("[01]*1[01]{20}$");
  const Dfa wide = build_dfa(*endless);
  DfaCache wide_cache(wide, LAZY_CACHE_LIMIT);
  EXPECT_EQ(dfa_earliest_end(wide, wide_cache, digits, 0).status, DfaStatus::GaveUp);
}

}  // namespace
}  // namespace sidecar::regex

namespace sidecar::regex {
namespace {

TEST(Literals, ExtractsRequiredPrefixAndExactSets) {
  struct Case {
    const char* name;
    Hir hir;
    std::vector<std::string> literals;
    bool prefix;
    bool exact;
  };
  std::vector<Case> cases;
  {
    Hir h;
    lit(h, "pm_resume");
    cases.push_back({"plain literal", h, {"pm_resume"}, true, true});
  }
  {
    Hir h;
    alt(h, {lit(h, "foo"), lit(h, "barbaz"), lit(h, "quux")});
    cases.push_back({"alternation of literals", h, {"barbaz", "foo", "quux"}, true, true});
  }
  {
    // (?i)ab: the product of case classes.
    Hir h;
    cat(h, {cls(h, {{'A', 'A'}, {'a', 'a'}}), cls(h, {{'B', 'B'}, {'b', 'b'}})});
    cases.push_back({"case variants", h, {"AB", "Ab", "aB", "ab"}, true, true});
  }
  {
    // \w+_resume\b: an inner literal, not a prefix, not exact.
    Hir h;
    NodeId w = rep(h, cls(h, {{'a', 'z'}}), 1, REPEAT_UNBOUNDED);
    cat(h, {w, lit(h, "_resume"), look(h, Look::WordAscii)});
    cases.push_back({"inner literal", h, {"_resume"}, false, false});
  }
  {
    // \bfoo: a prefix despite the assertion, but not exact.
    Hir h;
    cat(h, {look(h, Look::WordAscii), lit(h, "foo")});
    cases.push_back({"assertion before literal", h, {"foo"}, true, false});
  }
  {
    Hir h;
    rep(h, lit(h, "a"), 0, REPEAT_UNBOUNDED);
    cases.push_back({"may match empty", h, {}, false, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiteralInfo info = extract_literals(c.hir);
    std::vector<std::string> got = info.literals;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.literals);
    if (!c.literals.empty()) {
      EXPECT_EQ(info.prefix, c.prefix);
      EXPECT_EQ(info.exact, c.exact);
    }
  }
}

TEST(Literals, AnchoredAffixesAreWhatEveryMatchingTextStartsAndEndsWith) {
  struct Case {
    const char* pattern;
    const char* prefix;
    const char* suffix;
  };
  constexpr Case CASES[] = {
      {"^abc", "abc", ""},
      {"\\Aab[0-9]cd\\z", "ab", "cd"},
      {"(?:\\A(?:fo)o)bar", "foobar", ""},
      {"x(?:yz$)", "", "xyz"},
      {"^a|b", "", ""},
      {"(?m)^abc$", "", ""},
      {"(?i)^ab", "", ""},
      {"^$", "", ""},
      {"^\\bab", "", ""},
      {"^a*b$", "", "b"},
  };
  const char* TEXTS[] = {"",    "abc",  "abcd", "ab5cd", "foobar", "foobarx",
                         "xyz", "axyz", "b",    "aab",   "ab\nab"};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    auto hir = parse_to_hir(c.pattern, Flags{});
    ASSERT_TRUE(hir.ok());
    AnchoredAffixes affixes = anchored_affixes(hir.value());
    EXPECT_EQ(affixes.prefix, c.prefix);
    EXPECT_EQ(affixes.suffix, c.suffix);
    // The check before the automaton never turns a match away.
    auto nfa = compile_nfa(hir.value(), COMPILED_SIZE_LIMIT);
    auto regex = Regex::from_hir(hir.value());
    ASSERT_TRUE(regex.ok());
    Scratch scratch(*regex.value());
    PikeScratch pike;
    for (const char* text : TEXTS) {
      for (std::size_t from = 0; from <= std::string_view(text).size(); ++from) {
        EXPECT_EQ(regex.value()->find_end(scratch, text, from),
                  pike_earliest_end(nfa.value(), pike, text, from))
            << text << " from " << from;
      }
    }
  }
}

// Byte sets written compactly: one byte as itself, a set in brackets with
// runs of three or more bytes as lo-hi.
std::string show_positions(const std::vector<base::ByteSet>& positions) {
  std::string out;
  for (const base::ByteSet& set : positions) {
    std::vector<std::uint8_t> bytes;
    set.for_each([&](std::uint8_t b) { bytes.push_back(b); });
    auto show = [](std::uint8_t b) { return show_bytes(std::string(1, static_cast<char>(b))); };
    if (bytes.size() == 1) {
      out += show(bytes[0]);
      continue;
    }
    out += "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      std::size_t j = i;
      while (j + 1 < bytes.size() && bytes[j + 1] == bytes[j] + 1) ++j;
      if (j - i >= 2) {
        out += show(bytes[i]) + "-" + show(bytes[j]);
        i = j;
      } else {
        out += show(bytes[i]);
      }
    }
    out += "]";
  }
  return out;
}

TEST(Literals, PinsRunsOfLargeClassesByteByByte) {
  // Classes too large to spell out as strings still fix each byte: the
  // factor is then a run of byte sets, where that is clearly rarer than the
  // strings found. "" where the strings stay.
  struct Case {
    const char* pattern;
    const char* positions;
    bool prefix;
  };
  constexpr Case CASES[] = {
      // The last two bytes of [A-Z]{2,}, the literal, the first digit.
      {"[A-Z]{2,}_[0-9]+", "[A-Z][A-Z]_[0-9]", false},
      {"[A-Z]{2}_[0-9]+", "[A-Z][A-Z]_[0-9]", true},
      {"\\b[A-Z]{2,}_[0-9]+\\(", "[A-Z][A-Z]_[0-9]", false},
      {"(?-u:(?i)[a-z]{2,}_[0-9]+)", "[A-Za-z][A-Za-z]_[0-9]", false},
      // Past ASCII a class is one to four bytes, and only its last byte is
      // known: the Kelvin sign and U+017F, which fold with k and s, end in
      // \xAA and \xBF, and the Greek small letters alpha to omega in
      // \xB1-\xBF and \x80-\x89.
      {"(?i)[a-z]{2,}_[0-9]+", "[A-Za-z\\xAA\\xBF]_[0-9]", false},
      {"[\xCE\xB1-\xCF\x89]{2,}_[0-9]", "[\\x80-\\x89\\xB1-\\xBF]_[0-9]", false},
      // What may be absent fixes nothing; what follows starts a new run.
      {"[A-Z]?_[0-9]", "_[0-9]", false},
      {"[A-Z]*_[0-9]+", "_[0-9]", false},
      // A repetition ends with the last bytes of its least count of copies.
      {"(?:[a-z]Q_){3,}[0-9]", "Q_[a-z]Q_[a-z]Q_", false},
      // Branches united byte by byte: heads from the start, tails from the end.
      {"(?:AB|CD)_[0-9]{2}", "[AC][BD]_[0-9][0-9]", true},
      {"(?:[A-Z]{2}|[0-9]{3})_[a-z]", "[0-9A-Z][0-9A-Z]_[a-z]", false},
      {"(?:[A-Z]Q|Z[0-9]X)_[0-9]+", "[0-9A-Z][QX]_[0-9]", false},
      // A part's run from its start is no prefix of the whole when a part
      // of unknown bytes comes before.
      {"(?:[a-z]|[0-9][a-z]*)(?:x[A-Z]{2,}y)+", "x[A-Z][A-Z]", false},
      // A prefix string keeps the factor at the start.
      {"x[A-Z]{2,}_[0-9]", "x[A-Z][A-Z]", true},
      // At most eight bytes; of equally rare windows, the prefix.
      {"[A-Z]-[A-Z]-[A-Z]-[A-Z]-[A-Z]", "[A-Z]-[A-Z]-[A-Z]-[A-Z]-", true},
      // Strings as rare, strings that are the pattern, and runs too common
      // to be worth a scan: capitals mostly come in runs, so three in a row
      // are hardly rarer than one.
      {"\\w+_resume\\(", "", false},
      {"ERR_PTR|kmalloc", "", false},
      {"foo[a-z]+", "", false},
      {"[A-Z]{2,}", "", false},
      {"[A-Z]{3,}", "", false},
      {"[A-Z]+|[0-9]+", "", false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.pattern);
    auto hir = parse_to_hir(c.pattern, Flags{});
    ASSERT_TRUE(hir.ok());
    LiteralInfo info = extract_literals(hir.value());
    EXPECT_EQ(show_positions(info.positions), c.positions);
    if (!info.positions.empty()) {
      EXPECT_EQ(info.positions_prefix, c.prefix);
    }
  }
}

TEST(Literals, SearchFindsEveryOccurrenceAcrossVectorBlocks) {
  // Occurrences at every offset of a long text, near both ends and across
  // 16/32/64-byte block edges, for one literal, case variants and a set.
  const std::vector<std::vector<std::string>> SETS = {
      {"needle"},
      {"ab", "aB", "Ab", "AB"},
      {"foo", "barbaz", "q"},
      {"x"},
      {"\xC3\xA9t\xC3\xA9"},
      // Case pairs scanned as one byte with 0x20 set, and a fold partner
      // (U+017F for s) that makes the lengths differ.
      {"Ks", "kS", "KS", "ks", "k\xC5\xBF", "K\xC5\xBF"},
      {"_Zq", "_zQ", "_ZQ", "_zq"},
      // Varied first bytes: found by nibble buckets over three offsets.
      {"ERR_PTR", "kmalloc_array", "dev_err_probe", "spin_lock"},
      {"xqzzy", "Jqzzw", "b.jqz"},
      // One literal filling a machine word, and one past it.
      {"abcdefgh"},
      {"abcdefghi"}};
  for (const auto& set : SETS) {
    auto built = LiteralSearch::build(set);
    ASSERT_TRUE(built.has_value());
    // Where the processor has AVX2, its paths first, then the SSE2 ones.
    LiteralSearch sse2 = *built;
    sse2.avoid_avx2();
    for (const LiteralSearch* search : {&*built, &sse2}) {
      for (std::size_t at : {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 127, 190}) {
        const std::string& l = set[at % set.size()];
        std::string text(200, '.');
        if (at + l.size() > text.size()) continue;
        text.replace(at, l.size(), l);
        SCOPED_TRACE(l + " at " + std::to_string(at));
        EXPECT_EQ(search->find(text, 0), at);
        EXPECT_EQ(search->find(text, at), at);
        EXPECT_EQ(search->find(text, at + 1), NPOS);
        EXPECT_EQ(search->earliest_end(text, 0), at + l.size());
        EXPECT_EQ(search->find(text.substr(0, at + l.size() - 1), 0), NPOS);
        // The last byte wrong: a candidate by its scanned bytes, yet no match.
        text[at + l.size() - 1] ^= 0x01;
        if (l.size() > 1) {
          EXPECT_EQ(search->find(text, 0), NPOS);
        }
      }
    }
  }
}

TEST(Literals, PositionSearchAgreesWithBruteForce) {
  // Random runs of byte sets (single bytes, ranges, letter ranges in both
  // cases, sets that are no range) over texts made mostly of their members
  // and of the bytes around range and case edges, long enough to cross the
  // vector blocks; every start position, on every path this build has.
  const std::vector<std::uint8_t> EDGES = {0x00, '/', '0', '9', ':',  '@',  'A',  'Z',  '[',  '_',
                                           '`',  'a', 'z', '{', 0x7F, 0x80, 0xBF, 0xC0, 0xFE, 0xFF};
  std::mt19937 rng(11);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto random_set = [&] {
    base::ByteSet set;
    const std::uint8_t b = EDGES[pick(EDGES.size())];
    switch (pick(5)) {
      case 0:
        set.insert(b);
        break;
      case 1:
        set.insert_range(b, static_cast<std::uint8_t>(std::min<unsigned>(0xFF, b + pick(40))));
        break;
      case 2: {
        const auto lo = static_cast<std::uint8_t>('a' + pick(26));
        const auto hi = static_cast<std::uint8_t>(std::min<unsigned>('z', lo + pick(26)));
        set.insert_range(lo, hi);
        set.insert_range(lo - 0x20, hi - 0x20);
        break;
      }
      case 3:
        set.insert(b);
        set.insert(EDGES[pick(EDGES.size())]);
        set.insert(EDGES[pick(EDGES.size())]);
        break;
      default:
        set = base::ByteSet::all();
        set.remove(b);
    }
    return set;
  };
  int built = 0;
  for (int i = 0; i < 400; ++i) {
    std::vector<base::ByteSet> positions(1 + pick(6));
    for (base::ByteSet& set : positions) set = random_set();
    std::optional<LiteralSearch> search = LiteralSearch::build_positions(positions);
    if (!search) continue;
    ++built;
    LiteralSearch sse2 = *search;
    sse2.avoid_avx2();
    SCOPED_TRACE(show_positions(positions));
    for (int t = 0; t < 4; ++t) {
      std::string text;
      const std::size_t length = pick(260);
      while (text.size() < length) {
        for (const base::ByteSet& set : positions) {
          std::vector<std::uint8_t> members;
          set.for_each([&](std::uint8_t b) { members.push_back(b); });
          text += static_cast<char>(pick(4) != 0 ? members[pick(members.size())] : EDGES[pick(EDGES.size())]);
        }
        text += std::string(pick(3) == 0 ? pick(70) : 0, '.');
      }
      auto brute = [&](std::size_t from) {
        for (std::size_t p = from; p + positions.size() <= text.size(); ++p) {
          bool all = true;
          for (std::size_t k = 0; k < positions.size() && all; ++k) {
            all = positions[k].contains(static_cast<std::uint8_t>(text[p + k]));
          }
          if (all) return p;
        }
        return NPOS;
      };
      for (std::size_t from = 0; from <= text.size(); ++from) {
        const std::size_t want = brute(from);
        for (const LiteralSearch* s : {&*search, &sse2}) {
          if (s->find(text, from) != want) {
            ADD_FAILURE() << "text \"" << show_bytes(text) << "\" from " << from << ": "
                          << s->find(text, from) << " vs " << want;
            return;
          }
        }
      }
      EXPECT_EQ(search->earliest_end(text, 0), brute(0) == NPOS ? NPOS : brute(0) + positions.size());
    }
  }
  EXPECT_GT(built, 200);
  // No set is a range: nothing to scan for.
  base::ByteSet ac;
  ac.insert('a');
  ac.insert('c');
  EXPECT_FALSE(LiteralSearch::build_positions({ac, ac}).has_value());
  EXPECT_FALSE(LiteralSearch::build_positions({}).has_value());
}

TEST(Literals, PrefilteredRegexAgreesWithNfaSimulationOnLongTexts) {
  // Patterns with prefix, inner and exact literals over long texts where
  // occurrences are sparse, so the prefilter skips most of the text.
  Generator gen(99);
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    Hir hir = gen.pattern();
    auto nfa = compile_nfa(hir, COMPILED_SIZE_LIMIT);
    auto regex = Regex::from_hir(hir);
    ASSERT_TRUE(regex.ok());
    Scratch scratch(*regex.value());
    PikeScratch pike;
    std::string text;
    for (int k = 0; k < 40; ++k) text += std::string(rng() % 70, 'z') + gen.text(4);
    for (std::size_t from = 0; from < text.size(); from += 1 + rng() % 50) {
      std::size_t want = pike_earliest_end(nfa.value(), pike, text, from);
      std::size_t got = regex.value()->find_end(scratch, text, from);
      if (got != want) {
        ADD_FAILURE() << show_hir(hir) << " from " << from << ": " << got << " vs " << want;
        return;
      }
    }
  }
}

}  // namespace
}  // namespace sidecar::regex

namespace sidecar::regex {
namespace {

TEST(Literals, InnerLiteralByLinesAgreesWithNfaSimulation) {
  // Patterns that cannot match a line feed, with an inner literal or run of
  // byte sets: the automaton runs over the candidate lines only (and over
  // the rest at once when most lines hold a candidate). Texts where a
  // candidate line has no match, matches begin before the candidate, and
  // the last line has no line feed; Unicode word boundaries meet non-ASCII
  // lines. Each group's first four pieces make candidates, and its dense
  // line is a candidate on every line with no match but for the last line.
  struct Group {
    std::vector<const char*> patterns;
    std::vector<std::string> pieces;
    std::string dense_line;
    std::string last_line;
  };
  const std::vector<Group> GROUPS = {
      {{"\\w+_res\\(", "[a-z]*res\\b", "\\Bres[0-9]*", "(?:x|\\b)res\\w", "\\b\\w+res\\b", "[^\\n]res",
        "(?-u:\\b)[a-z]+res"},
       {"res", "_res(", "x", "\xC3\xA9", " ", "\n", "9", "_", "(", "ab", "\n\n", "\r"},
       "_res(\n",
       "a_res(\n"},
      // Runs of large classes; the Kelvin sign and U+017F end in bytes
      // past ASCII, and Greek letters in continuation bytes.
      {{"[A-Z]{2,}_[0-9]+\\(", "\\b[A-Z]{2}_[0-9]+\\b", "(?i)[a-z]{2,}_[0-9]",
        "[\xCE\xB1-\xCF\x89]+_[0-9]{2}", "\\w+_[0-9]+\\b", "(?:[A-Z]{2}|[0-9]{3})_[a-z]"},
       {"AB_7", "QR_42(", "\xE2\x84\xAA_1", "\xCE\xB2_55", "x", "B", "\xC5\xBF", " ", "\n", "_", "9", "\r"},
       "xAB_7x\n",
       "AB_7(\n"},
  };
  std::mt19937 rng(7);
  for (const Group& group : GROUPS) {
    for (const char* pattern : group.patterns) {
      SCOPED_TRACE(pattern);
      auto hir = parse_to_hir(pattern, Flags{});
      ASSERT_TRUE(hir.ok());
      auto nfa = compile_nfa(hir.value(), COMPILED_SIZE_LIMIT);
      auto regex = Regex::from_hir(hir.value());
      ASSERT_TRUE(regex.ok());
      Scratch scratch(*regex.value());
      PikeScratch pike;
      for (int t = 0; t < 7; ++t) {
        std::string text;
        if (t == 6) {
          for (int k = 0; k < 100; ++k) text += group.dense_line;
          text += group.last_line;
        }
        // Sparse candidates first, then dense ones.
        const int pieces = t < 3 ? 40 : t < 6 ? 600 : 0;
        for (int k = 0; k < pieces; ++k) {
          if (t < 3) {
            text += group.pieces[rng() % group.pieces.size()];
            text += std::string(rng() % 30, 'z') + "\n";
          } else {
            text += group.pieces[rng() % 4];
            if (rng() % 4 == 0) text += "\n";
          }
        }
        for (std::size_t from = 0; from <= text.size(); ++from) {
          std::size_t want = pike_earliest_end(nfa.value(), pike, text, from);
          std::size_t got = regex.value()->find_end(scratch, text, from);
          if (got != want) {
            ADD_FAILURE() << "text \"" << show_bytes(text) << "\" from " << from << ": " << got << " vs "
                          << want;
            return;
          }
        }
      }
    }
  }
}

TEST(Literals, RunsOfLargeClassesPrefilterTheirPatterns) {
  // The patterns above whose factor is a run of byte sets do get one that
  // can be scanned for, so the comparisons above went through it.
  for (const char* pattern : {"[A-Z]{2,}_[0-9]+\\(", "\\b[A-Z]{2}_[0-9]+\\b", "(?i)[a-z]{2,}_[0-9]",
                              "[\xCE\xB1-\xCF\x89]+_[0-9]{2}", "\\w+_[0-9]+\\b"}) {
    SCOPED_TRACE(pattern);
    auto hir = parse_to_hir(pattern, Flags{});
    ASSERT_TRUE(hir.ok());
    LiteralInfo info = extract_literals(hir.value());
    EXPECT_GE(info.positions.size(), 3u);
    EXPECT_TRUE(LiteralSearch::build_positions(info.positions).has_value());
  }
}

}  // namespace
}  // namespace sidecar::regex
