// Literal extraction (one loop over the node array, children first), of
// strings and of runs of byte sets, and the vector scan for either.
#include "regex/prefilter/extract.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>

#include "base/simd.h"
#include "base/utf8.h"

namespace sidecar::regex {
namespace {

// Sets of strings grow by products; past these limits a set is dropped
// (unknown). 64 strings are the case variants of a six-letter word; larger
// sets have too many distinct bytes at every offset for the scan
// (LiteralSearch::MAX_SET) and would be refused there anyway.
constexpr std::size_t MAX_STRINGS = 64;
// Longer strings add nothing to the scan, which looks at two offsets, and
// would only make every product and every candidate check dearer.
constexpr std::size_t MAX_STRING_BYTES = 256;
// Classes up to this many members are expanded into their members: enough
// for a case-folded letter (K, k and the Kelvin sign) or a short list like
// [0-9a-f], while a class like \w stays unknown.
constexpr std::size_t MAX_CLASS_EXPANSION = 16;
// Counted repetitions of a known set are spelled out up to this many
// copies: sixteen copies make a literal long enough to be rare, and the cap
// keeps x{1000} from costing a thousand products.
constexpr std::uint32_t MAX_SPELLED_REPEAT = 16;
// A factor may also be a run of byte sets, one per byte, which pins down
// text that classes too large to expand still describe: every match of
// [A-Z]{2,}_[0-9]+ holds [A-Z][A-Z]_[0-9]. Runs are kept to this many
// bytes, as strings count only this many towards their score.
constexpr std::size_t MAX_POSITIONS = 8;
// Such a run replaces the string factor only when it is rarer by two bits,
// passing a quarter of the candidates or fewer: strings have the faster
// scans and may be the whole pattern.
constexpr int POSITIONS_MARGIN_BITS = 2;
// Nor is a run used that passes more than one place in 256 of text (as
// estimated): the automaton would be handed candidates too often for the
// scan to pay, while single bytes like this already make string factors.
constexpr int MIN_POSITIONS_BITS = 8;

// A set's worth as a prefilter: SCORE_PER_BYTE for each byte of its
// shortest string, up to SCORE_MAX_BYTES of them, less one for each
// doubling of the number of strings. So one more byte outweighs a set up to
// sixteen times larger, while past eight bytes a literal is rare enough
// that a smaller set is the better choice.
constexpr int SCORE_PER_BYTE = 4;
constexpr std::size_t SCORE_MAX_BYTES = 8;
// The score of a set holding the empty string, which occurs everywhere: below
// any real score (at least 1 * 4 - 6 with at most 64 strings).
constexpr int SCORE_UNUSABLE = -1000;

// The bit that tells an ASCII letter's cases apart.
constexpr std::uint8_t ASCII_CASE_BIT = 0x20;

using StringSet = std::vector<std::string>;

// How rare text is, in thousandths of a bit (rarity_of_share below):
// whole numbers, so that runs of equal positions tie exactly whatever order
// they are summed in.
using Rarity = int;
constexpr Rarity RARITY_PER_BIT = 1000;

// One byte of a run: the set it lies in, and how rare text in that set is.
struct BytePosition {
  base::ByteSet bytes;
  Rarity rarity = 0;
};
using Positions = std::vector<BytePosition>;

// What extraction knows of one node, worked out from the node and its
// children's facts.
struct Facts {
  // The node matches only strings of this set (nullopt: unknown/too big).
  std::optional<StringSet> exact;
  // Every match contains one of these.
  std::optional<StringSet> factor;
  bool factor_is_prefix = false;
  bool pure = true;  // no assertions below
  // The same by bytes: every match starts with bytes of `head` and ends
  // with bytes of `tail` (each at most MAX_POSITIONS long, perhaps empty),
  // and contains text of `inner`. When `fixed`, every match is exactly
  // head.size() bytes long and `tail` is left empty: it is `head`.
  bool fixed = false;
  Positions head;
  Positions tail;
  Positions inner;
  bool inner_is_prefix = false;
};

std::size_t min_len(const StringSet& s) {
  std::size_t m = SIZE_MAX;
  for (const std::string& x : s) m = std::min(m, x.size());
  return s.empty() ? 0 : m;
}

// Higher is a better prefilter: long strings, few of them.
int score(const StringSet& s) {
  std::size_t m = min_len(s);
  if (m == 0) return SCORE_UNUSABLE;
  int bits = 0;
  while ((std::size_t{1} << bits) < s.size()) ++bits;
  return static_cast<int>(std::min(m, SCORE_MAX_BYTES)) * SCORE_PER_BYTE - bits;
}

void consider(Facts& f, const StringSet& cand, bool prefix) {
  if (cand.empty() || min_len(cand) == 0) return;
  if (!f.factor || score(cand) > score(*f.factor) ||
      (score(cand) == score(*f.factor) && prefix && !f.factor_is_prefix)) {
    f.factor = cand;
    f.factor_is_prefix = prefix;
  }
}

std::optional<StringSet> product(const StringSet& a, const StringSet& b) {
  if (a.size() * b.size() > MAX_STRINGS) return std::nullopt;
  std::set<std::string> out;
  for (const std::string& x : a) {
    for (const std::string& y : b) {
      if (x.size() + y.size() > MAX_STRING_BYTES) return std::nullopt;
      out.insert(x + y);
    }
  }
  return StringSet(out.begin(), out.end());
}

// Rough ranks of how often each byte occurs in source code and prose, from
// FREQUENCY_SPACE (the commonest) down. Only their order matters: they pick
// which offsets of a literal to scan for, the rarest.
constexpr int FREQUENCY_SPACE = 255;
constexpr int FREQUENCY_COMMON_LETTER = 220;  // e t a o i n s r
constexpr int FREQUENCY_LINE_BREAK = 170;     // line feed and tab
constexpr int FREQUENCY_LETTER = 160;         // the other lower-case letters
constexpr int FREQUENCY_CODE_PUNCTUATION = 150;
constexpr int FREQUENCY_DIGIT = 110;
constexpr int FREQUENCY_RARE_LETTER = 90;  // j q x z k v w, and most capitals
constexpr int FREQUENCY_PUNCTUATION = 70;  // the rest of printable ASCII
constexpr int FREQUENCY_RARE_CAPITAL = 40;
constexpr int FREQUENCY_NON_ASCII = 20;
constexpr int FREQUENCY_CONTROL = 5;

int byte_frequency(std::uint8_t b) {
  if (b == ' ') return FREQUENCY_SPACE;
  if (std::strchr("etaoinsr", b) != nullptr && b != 0) return FREQUENCY_COMMON_LETTER;
  if (b >= 'a' && b <= 'z')
    return std::strchr("jqxzkvw", b) != nullptr ? FREQUENCY_RARE_LETTER : FREQUENCY_LETTER;
  if (b == '\n' || b == '\t') return FREQUENCY_LINE_BREAK;
  if (std::strchr("();,._=*/-\"{}", b) != nullptr && b != 0) return FREQUENCY_CODE_PUNCTUATION;
  if (b >= '0' && b <= '9') return FREQUENCY_DIGIT;
  if (b >= 'A' && b <= 'Z') {
    return std::strchr("JQXZKVWY", b) != nullptr ? FREQUENCY_RARE_CAPITAL : FREQUENCY_RARE_LETTER;
  }
  if (b >= 0x21 && b < 0x7F) return FREQUENCY_PUNCTUATION;
  if (b >= 0x80) return FREQUENCY_NON_ASCII;
  return FREQUENCY_CONTROL;
}

// A rough share of text for each byte, from its rank: a tenth for the
// commonest, halving every RANK_HALVING ranks below. Summed over classes
// this comes near what source code shows: about a tenth for the capitals,
// half for the lower-case letters, a few hundredths for the digits. It
// weighs runs of byte sets against each other and against strings.
constexpr double TOP_SHARE = 0.1;
constexpr double RANK_HALVING = 40;
// The rarity of a set no text matches (a class that matches nothing): as
// rare as a factor gets.
constexpr Rarity RARITY_NEVER = 64 * RARITY_PER_BIT;

const std::array<double, 256>& byte_shares() {
  static const std::array<double, 256> shares = [] {
    std::array<double, 256> s{};
    for (int b = 0; b < 256; ++b) {
      s[b] = TOP_SHARE *
             std::exp2((byte_frequency(static_cast<std::uint8_t>(b)) - FREQUENCY_SPACE) / RANK_HALVING);
    }
    return s;
  }();
  return shares;
}

double share_of(const base::ByteSet& s) {
  const std::array<double, 256>& shares = byte_shares();
  double share = 0;
  s.for_each([&](std::uint8_t b) { share += shares[b]; });
  return share;
}

// The rarity of a share, -log2 of it: 0 for text that is everywhere.
Rarity rarity_of_share(double share) {
  if (share <= 0) return RARITY_NEVER;
  return share >= 1 ? 0 : static_cast<Rarity>(std::lround(-std::log2(share) * RARITY_PER_BIT));
}

BytePosition position_of(const base::ByteSet& bytes) { return {bytes, rarity_of_share(share_of(bytes))}; }

BytePosition position_of_byte(char b) {
  base::ByteSet s;
  s.insert(static_cast<std::uint8_t>(b));
  return position_of(s);
}

// A position whose set is the one before it adds this fraction of its
// rarity: text runs in classes, so a capital mostly follows a capital in
// source code (three capitals in a row are hardly rarer than two), and a
// digit a digit.
constexpr Rarity REPEATED_SET_DIVISOR = 4;

// Under the same estimate, taking bytes as independent but for repeated
// sets: the rarity of a run is the sum of its positions', and that of a
// string set comes from the summed shares of its strings' first
// SCORE_MAX_BYTES bytes.
Rarity rarity(const Positions& run) {
  Rarity sum = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const bool repeated = i > 0 && run[i].bytes == run[i - 1].bytes;
    sum += repeated ? run[i].rarity / REPEATED_SET_DIVISOR : run[i].rarity;
  }
  return sum;
}

Rarity rarity(const StringSet& strings) {
  const std::array<double, 256>& shares = byte_shares();
  double share = 0;
  for (const std::string& s : strings) {
    double p = 1;
    for (std::size_t i = 0; i < std::min(s.size(), SCORE_MAX_BYTES); ++i)
      p *= shares[static_cast<std::uint8_t>(s[i])];
    share += p;
  }
  return rarity_of_share(share);
}

void consider_positions(Facts& f, const Positions& cand, bool prefix) {
  if (cand.empty()) return;
  const Rarity r = rarity(cand);
  const Rarity best = rarity(f.inner);
  if (f.inner.empty() || r > best || (r == best && prefix && !f.inner_is_prefix)) {
    f.inner = cand;
    f.inner_is_prefix = prefix;
  }
}

const Positions& tail_of(const Facts& f) { return f.fixed ? f.head : f.tail; }

// The node's best run: its inner one, its head (a prefix) or its tail
// (a prefix too when the node is fixed, the tail being the head); with
// `prefix_only`, the best of those that are prefixes. Null when nothing is
// known.
const Positions* best_positions(const Facts& f, bool& prefix, bool prefix_only = false) {
  const Positions* best = nullptr;
  auto take = [&](const Positions& cand, bool cand_prefix) {
    if (cand.empty() || (prefix_only && !cand_prefix)) return;
    if (best == nullptr || rarity(cand) > rarity(*best) ||
        (rarity(cand) == rarity(*best) && cand_prefix && !prefix)) {
      best = &cand;
      prefix = cand_prefix;
    }
  };
  take(f.inner, f.inner_is_prefix);
  take(f.head, true);
  take(tail_of(f), f.fixed);
  return best;
}

// The facts of each kind of node. A leaf that matches only known strings is
// also its own factor, each string a prefix of the match; the empty text and
// assertions match only the empty string, which is no factor. By bytes,
// the empty text and assertions are fixed runs of no bytes, and runs go on
// across them.

Facts empty_facts() {
  Facts f;
  f.exact = StringSet{""};
  f.fixed = true;
  return f;
}

// A leaf that matches exactly `strings`: also its own prefix factor.
Facts known_strings(StringSet strings) {
  Facts f;
  f.exact = std::move(strings);
  consider(f, *f.exact, true);
  return f;
}

Facts literal_facts(const Node& node) {
  const std::string& bytes = node.bytes;
  Facts f = bytes.size() > MAX_STRING_BYTES ? Facts{} : known_strings(StringSet{bytes});
  const std::size_t n = std::min(bytes.size(), MAX_POSITIONS);
  f.fixed = bytes.size() <= MAX_POSITIONS;
  for (std::size_t i = 0; i < n; ++i) f.head.push_back(position_of_byte(bytes[i]));
  if (!f.fixed) {
    for (std::size_t i = bytes.size() - n; i < bytes.size(); ++i)
      f.tail.push_back(position_of_byte(bytes[i]));
  }
  return f;
}

Facts byte_class_facts(const Node& node) {
  std::size_t count = 0;
  base::ByteSet set;
  for (const ByteRange& r : node.byte_ranges) {
    count += r.hi - r.lo + 1u;
    set.insert_range(r.lo, r.hi);
  }
  Facts f;
  if (count <= MAX_CLASS_EXPANSION) {
    StringSet s;
    for (const ByteRange& r : node.byte_ranges) {
      for (unsigned b = r.lo; b <= r.hi; ++b) s.push_back(std::string(1, static_cast<char>(b)));
    }
    f = known_strings(std::move(s));
  }
  f.fixed = true;
  f.head = {position_of(set)};
  return f;
}

// The first and the last bytes of the UTF-8 forms of the code points in
// `r`. Within each encoded length the lead byte is the code point shifted
// right, so it rises with it; a span of 64 or more code points past ASCII
// ends in every continuation byte.
void add_utf8_ends(CodepointRange r, base::ByteSet& first, base::ByteSet& last) {
  struct Length {
    char32_t end;        // the last code point of this length
    unsigned shift;      // the lead byte is the code point shifted this far
    std::uint8_t marks;  // ORed into the lead byte
  };
  constexpr Length LENGTHS[] = {{0x7F, 0, 0x00}, {0x7FF, 6, 0xC0}, {0xFFFF, 12, 0xE0}, {0x10FFFF, 18, 0xF0}};
  constexpr std::uint8_t CONTINUATION = 0x80;
  constexpr char32_t CONTINUATION_BITS = 0x3F;
  char32_t lo = r.lo;
  for (const Length& length : LENGTHS) {
    if (lo > r.hi) break;
    if (lo > length.end) continue;
    const char32_t hi = std::min(r.hi, length.end);
    first.insert_range(static_cast<std::uint8_t>(length.marks | (lo >> length.shift)),
                       static_cast<std::uint8_t>(length.marks | (hi >> length.shift)));
    if (length.shift == 0) {
      last.insert_range(static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi));
    } else if (hi - lo >= CONTINUATION_BITS) {
      last.insert_range(CONTINUATION, CONTINUATION | CONTINUATION_BITS);
    } else {
      for (char32_t c = lo; c <= hi; ++c)
        last.insert(static_cast<std::uint8_t>(CONTINUATION | (c & CONTINUATION_BITS)));
    }
    lo = hi + 1;
  }
}

// A class of ASCII code points is one byte, a fixed run of one position.
// One that reaches past ASCII is one to four bytes: only its first and its
// last byte are known, each from a set of its own.
Facts unicode_class_facts(const Node& node) {
  std::size_t count = 0;
  for (const CodepointRange& r : node.codepoints) count += r.hi - r.lo + 1u;
  Facts f;
  if (count <= MAX_CLASS_EXPANSION) {
    StringSet s;
    for (const CodepointRange& r : node.codepoints) {
      for (char32_t c = r.lo; c <= r.hi; ++c) {
        std::string bytes;
        base::append_utf8(bytes, c);
        s.push_back(std::move(bytes));
      }
    }
    f = known_strings(std::move(s));
  }
  base::ByteSet first;
  base::ByteSet last;
  for (const CodepointRange& r : node.codepoints) add_utf8_ends(r, first, last);
  f.fixed = node.codepoints.empty() || node.codepoints.back().hi < 0x80;
  f.head = {position_of(first)};
  if (!f.fixed) f.tail = {position_of(last)};
  return f;
}

Facts look_facts() {
  Facts f;
  f.exact = StringSet{""};
  f.pure = false;
  f.fixed = true;
  return f;
}

// Appends `more` to a run of positions; windows pushed out at its front on
// the way are considered as factors first.
void extend_run(Facts& f, Positions& run, bool& run_at_start, const Positions& more) {
  for (const BytePosition& p : more) {
    if (run.size() == MAX_POSITIONS) {
      consider_positions(f, run, run_at_start);
      run.erase(run.begin());
      run_at_start = false;
    }
    run.push_back(p);
  }
}

// By bytes: fixed children extend a run, a child of varying length ends it
// with its head and starts the next with its tail. The head is the start of
// the first run, the tail the end of the last.
void concat_positions(Facts& f, const Node& node, const std::vector<Facts>& facts) {
  Positions run;
  bool run_at_start = true;
  f.fixed = true;
  std::size_t width = 0;
  for (NodeId c : node.children) {
    const Facts& cf = facts[c];
    consider_positions(f, cf.inner, cf.inner_is_prefix && run_at_start && run.empty());
    if (f.fixed && f.head.size() < MAX_POSITIONS) {
      const std::size_t n = std::min(cf.head.size(), MAX_POSITIONS - f.head.size());
      f.head.insert(f.head.end(), cf.head.begin(), cf.head.begin() + static_cast<std::ptrdiff_t>(n));
    }
    width += cf.head.size();
    f.fixed &= cf.fixed;
    extend_run(f, run, run_at_start, cf.head);
    if (!cf.fixed) {
      consider_positions(f, run, run_at_start);
      run = cf.tail;
      run_at_start = false;
    }
  }
  consider_positions(f, run, run_at_start);
  if (f.fixed && width <= MAX_POSITIONS) return;
  f.fixed = false;
  Positions tail;  // reversed
  for (auto it = node.children.rbegin(); it != node.children.rend() && tail.size() < MAX_POSITIONS; ++it) {
    const Facts& cf = facts[*it];
    const Positions& t = tail_of(cf);
    for (auto p = t.rbegin(); p != t.rend() && tail.size() < MAX_POSITIONS; ++p) tail.push_back(*p);
    if (!cf.fixed) break;
  }
  f.tail.assign(tail.rbegin(), tail.rend());
}

// The children's exact sets multiply into the whole's; runs of children
// with exact sets multiply into factors, the best of which (or a child's
// own factor) is the node's. A factor is a prefix when nothing can come
// before it.
Facts concat_facts(const Node& node, const std::vector<Facts>& facts) {
  Facts f;
  std::optional<StringSet> whole = StringSet{""};
  std::optional<StringSet> run = StringSet{""};
  bool run_at_start = true;
  for (NodeId c : node.children) {
    const Facts& cf = facts[c];
    f.pure &= cf.pure;
    if (cf.factor) {
      consider(f, *cf.factor,
               cf.factor_is_prefix && run_at_start && run && min_len(*run) == 0 && run->size() == 1);
    }
    if (whole && cf.exact) {
      whole = product(*whole, *cf.exact);
    } else {
      whole.reset();
    }
    if (!cf.exact) {
      if (run) consider(f, *run, run_at_start);
      run = StringSet{""};
      run_at_start = false;
      continue;
    }
    std::optional<StringSet> grown = product(*run, *cf.exact);
    if (!grown) {
      consider(f, *run, run_at_start);
      run = *cf.exact;
      run_at_start = false;
    } else {
      run = std::move(grown);
    }
  }
  if (run) consider(f, *run, run_at_start);
  f.exact = whole;
  concat_positions(f, node, facts);
  return f;
}

// The union, position by position, of the first (or with `from_end`, the
// last) `n` positions of each run.
Positions unite(const std::vector<const Positions*>& runs, std::size_t n, bool from_end) {
  Positions out;
  for (std::size_t i = 0; i < n; ++i) {
    base::ByteSet set;
    for (const Positions* r : runs) set.insert_all((*r)[from_end ? r->size() - n + i : i].bytes);
    out.push_back(position_of(set));
  }
  return out;
}

// By bytes: the branches' heads (and tails) united over the length they
// all have, a fixed run when all are fixed and equally long; and the first
// bytes of each branch's best run united over the length they all have.
void alternate_positions(Facts& f, const Node& node, const std::vector<Facts>& facts) {
  if (node.children.empty()) return;
  std::vector<const Positions*> heads;
  std::vector<const Positions*> tails;
  std::vector<const Positions*> best;
  std::size_t head_len = MAX_POSITIONS;
  std::size_t tail_len = MAX_POSITIONS;
  std::size_t best_len = MAX_POSITIONS;
  bool all_prefix = true;
  f.fixed = true;
  for (NodeId c : node.children) {
    const Facts& cf = facts[c];
    f.fixed &= cf.fixed && cf.head.size() == facts[node.children[0]].head.size();
    heads.push_back(&cf.head);
    tails.push_back(&tail_of(cf));
    head_len = std::min(head_len, cf.head.size());
    tail_len = std::min(tail_len, tail_of(cf).size());
    bool prefix = false;
    const Positions* b = best_positions(cf, prefix);
    best.push_back(b);
    best_len = b != nullptr ? std::min(best_len, b->size()) : 0;
    all_prefix &= prefix;
  }
  f.head = unite(heads, head_len, false);
  if (!f.fixed) f.tail = unite(tails, tail_len, true);
  if (best_len > 0) consider_positions(f, unite(best, best_len, false), all_prefix);
}

// Every match is one branch's: the union of the branches' sets, when every
// branch has one.
Facts alternate_facts(const Node& node, const std::vector<Facts>& facts) {
  Facts f;
  StringSet all_exact;
  StringSet all_factor;
  bool exact_ok = true;
  bool factor_ok = !node.children.empty();
  bool prefix = true;
  for (NodeId c : node.children) {
    const Facts& cf = facts[c];
    f.pure &= cf.pure;
    if (exact_ok && cf.exact) {
      all_exact.insert(all_exact.end(), cf.exact->begin(), cf.exact->end());
    } else {
      exact_ok = false;
    }
    if (factor_ok && cf.factor) {
      all_factor.insert(all_factor.end(), cf.factor->begin(), cf.factor->end());
      prefix &= cf.factor_is_prefix;
    } else {
      factor_ok = false;
    }
  }
  auto dedupe = [](StringSet& s) {
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
  };
  dedupe(all_exact);
  dedupe(all_factor);
  if (exact_ok && all_exact.size() <= MAX_STRINGS) f.exact = all_exact;
  if (factor_ok && all_factor.size() <= MAX_STRINGS) consider(f, all_factor, prefix);
  if (f.exact) consider(f, *f.exact, true);
  alternate_positions(f, node, facts);
  return f;
}

// By bytes: n copies of a fixed operand of w bytes start and end with
// n * w known bytes, and are a fixed run when the count is too; a varying
// operand that must occur passes on what it has.
void repeat_positions(Facts& f, const Node& node, const Facts& cf) {
  if (node.max == 0 || (cf.fixed && cf.head.empty())) {
    f.fixed = true;
    return;
  }
  if (node.min == 0) return;
  if (!cf.fixed) {
    f.head = cf.head;
    f.tail = cf.tail;
    f.inner = cf.inner;
    f.inner_is_prefix = cf.inner_is_prefix;
    return;
  }
  const std::uint64_t w = cf.head.size();
  const std::uint64_t total = node.min * w;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total, MAX_POSITIONS));
  for (std::size_t i = 0; i < n; ++i) f.head.push_back(cf.head[i % w]);
  f.fixed = node.min == node.max && total <= MAX_POSITIONS;
  if (!f.fixed) {
    for (std::uint64_t i = total - n; i < total; ++i) f.tail.push_back(cf.head[i % w]);
  }
}

// x{0}, x? and x{n} of a known set have known sets; a repetition that must
// occur has its operand's factor.
Facts repeat_facts(const Node& node, const std::vector<Facts>& facts) {
  Facts f;
  const Facts& cf = facts[node.children[0]];
  f.pure = cf.pure;
  if (node.max == 0) {
    f.exact = StringSet{""};
  } else if (node.min == 0 && node.max == 1 && cf.exact) {
    StringSet s = *cf.exact;
    s.push_back("");
    if (s.size() <= MAX_STRINGS) f.exact = s;
  } else if (node.min == node.max && cf.exact && node.min <= MAX_SPELLED_REPEAT) {
    std::optional<StringSet> s = StringSet{""};
    for (std::uint32_t k = 0; k < node.min && s; ++k) s = product(*s, *cf.exact);
    f.exact = s;
  }
  if (node.min >= 1) {
    if (cf.factor) consider(f, *cf.factor, cf.factor_is_prefix);
    if (cf.exact) consider(f, *cf.exact, true);
  }
  if (f.exact) consider(f, *f.exact, true);
  repeat_positions(f, node, cf);
  return f;
}

Facts node_facts(const Node& node, const std::vector<Facts>& facts) {
  switch (node.kind) {
    case NodeKind::Empty:
      return empty_facts();
    case NodeKind::Literal:
      return literal_facts(node);
    case NodeKind::ClassBytes:
      return byte_class_facts(node);
    case NodeKind::ClassUnicode:
      return unicode_class_facts(node);
    case NodeKind::Look:
      return look_facts();
    case NodeKind::Concat:
      return concat_facts(node, facts);
    case NodeKind::Alternate:
      return alternate_facts(node, facts);
    case NodeKind::Repeat:
      return repeat_facts(node, facts);
  }
  return Facts{};
}

}  // namespace

AnchoredAffixes anchored_affixes(const Hir& hir) {
  AnchoredAffixes affixes;
  if (hir.nodes.empty()) return affixes;
  // The pattern as one sequence, nested concatenations opened up.
  std::vector<NodeId> sequence;
  std::vector<NodeId> pending{hir.root};
  while (!pending.empty()) {
    const NodeId id = pending.back();
    pending.pop_back();
    const Node& node = hir.nodes[id];
    if (node.kind == NodeKind::Concat) {
      pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
    } else if (node.kind != NodeKind::Empty) {
      sequence.push_back(id);
    }
  }
  auto is_look = [&](NodeId id, Look look) {
    return hir.nodes[id].kind == NodeKind::Look && hir.nodes[id].look == look;
  };
  auto is_literal = [&](NodeId id) { return hir.nodes[id].kind == NodeKind::Literal; };

  std::size_t first = 0;
  if (first < sequence.size() && is_look(sequence[first], Look::StartText)) {
    while (++first < sequence.size() && is_literal(sequence[first]))
      affixes.prefix += hir.nodes[sequence[first]].bytes;
  }
  std::size_t last = sequence.size();
  if (last > 0 && is_look(sequence[last - 1], Look::EndText)) {
    std::vector<NodeId> tail;
    while (--last > 0 && is_literal(sequence[last - 1])) tail.push_back(sequence[last - 1]);
    for (auto it = tail.rbegin(); it != tail.rend(); ++it) affixes.suffix += hir.nodes[*it].bytes;
  }
  return affixes;
}

LiteralInfo extract_literals(const Hir& hir) {
  LiteralInfo info;
  if (hir.nodes.empty()) return info;
  // Children come before their parents, so each node finds its children's
  // facts ready.
  std::vector<Facts> facts(hir.nodes.size());
  for (std::size_t i = 0; i < hir.nodes.size(); ++i) facts[i] = node_facts(hir.nodes[i], facts);
  const Facts& root = facts[hir.root];
  if (root.factor) {
    info.literals = *root.factor;
    info.prefix = root.factor_is_prefix;
    info.exact = root.pure && root.exact && *root.exact == *root.factor;
  }
  // A prefix lets the automaton skip to the next occurrence wherever it is
  // back at its start, which an inner run would lose.
  bool prefix = false;
  const Positions* run = best_positions(root, prefix, info.prefix);
  const Rarity to_beat =
      std::max(MIN_POSITIONS_BITS * RARITY_PER_BIT - 1,
               (info.literals.empty() ? 0 : rarity(info.literals)) + POSITIONS_MARGIN_BITS * RARITY_PER_BIT);
  if (run != nullptr && !info.exact && rarity(*run) > to_beat) {
    for (const BytePosition& p : *run) info.positions.push_back(p.bytes);
    info.positions_prefix = prefix;
  }
  return info;
}

// ---------------------------------------------------------------------------

namespace {

struct ScanArgs {
  const std::uint8_t* text;
  std::size_t n;
  std::uint32_t off1;
  std::uint32_t off2;
  const std::uint8_t* set1;
  const std::uint8_t* set2;
  int n1;
  int n2;
  std::uint8_t or1;
  std::uint8_t or2;
  std::uint8_t lo1;
  std::uint8_t lo2;
  std::uint8_t span1;
  std::uint8_t span2;
};

// Calls `check(p)` for each position p >= from (and p + max offset < n) whose
// bytes at the two offsets are in the two sets, in order, until it returns
// true; returns that p or npos.
template <typename Check>
std::size_t scan_scalar(const ScanArgs& a, std::size_t from, std::size_t to, Check& check) {
  for (std::size_t p = from; p < to; ++p) {
    const std::uint8_t b1 = a.text[p + a.off1] | a.or1;
    const std::uint8_t b2 = a.text[p + a.off2] | a.or2;
    bool in1 = false;
    bool in2 = false;
    for (int k = 0; k < a.n1; ++k) in1 |= b1 == a.set1[k];
    for (int k = 0; k < a.n2; ++k) in2 |= b2 == a.set2[k];
    if (in1 && in2 && check(p)) return p;
  }
  return std::string_view::npos;
}

// scan_scalar for offsets that hold byte ranges.
template <typename Check>
std::size_t scan_ranges_scalar(const ScanArgs& a, std::size_t from, std::size_t to, Check& check) {
  for (std::size_t p = from; p < to; ++p) {
    const auto d1 = static_cast<std::uint8_t>((a.text[p + a.off1] | a.or1) - a.lo1);
    const auto d2 = static_cast<std::uint8_t>((a.text[p + a.off2] | a.or2) - a.lo2);
    if (d1 <= a.span1 && d2 <= a.span2 && check(p)) return p;
  }
  return std::string_view::npos;
}

// The first of a vector step's candidates that `check` accepts, or npos:
// bit k * LANE_BITS of `mask` stands for position p + k.
template <unsigned LANE_BITS = 1, typename Mask, typename Check>
std::size_t first_accepted(Mask mask, std::size_t p, Check& check) {
  for (; mask != 0; mask &= mask - 1) {
    const std::size_t c = p + static_cast<std::size_t>(std::countr_zero(mask)) / LANE_BITS;
    if (check(c)) return c;
  }
  return std::string_view::npos;
}

#if SIDECAR_SIMD_X86
template <typename Check>
std::size_t scan_sse2(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t last = std::max(a.off1, a.off2);
  const std::size_t to = a.n - last;  // candidates are p < to
  __m128i s1[8];
  __m128i s2[8];
  for (int k = 0; k < a.n1; ++k) s1[k] = _mm_set1_epi8(static_cast<char>(a.set1[k]));
  for (int k = 0; k < a.n2; ++k) s2[k] = _mm_set1_epi8(static_cast<char>(a.set2[k]));
  const __m128i or1 = _mm_set1_epi8(static_cast<char>(a.or1));
  const __m128i or2 = _mm_set1_epi8(static_cast<char>(a.or2));
  std::size_t p = from;
  for (; p + 16 <= to; p += 16) {
    const __m128i v1 =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.text + p + a.off1)), or1);
    const __m128i v2 =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.text + p + a.off2)), or2);
    __m128i m1 = _mm_cmpeq_epi8(v1, s1[0]);
    for (int k = 1; k < a.n1; ++k) m1 = _mm_or_si128(m1, _mm_cmpeq_epi8(v1, s1[k]));
    __m128i m2 = _mm_cmpeq_epi8(v2, s2[0]);
    for (int k = 1; k < a.n2; ++k) m2 = _mm_or_si128(m2, _mm_cmpeq_epi8(v2, s2[k]));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(m1, m2)));
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_scalar(a, p, to, check);
}

template <typename Check>
__attribute__((target("avx2"))) std::size_t scan_avx2(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t last = std::max(a.off1, a.off2);
  const std::size_t to = a.n - last;
  __m256i s1[8];
  __m256i s2[8];
  for (int k = 0; k < a.n1; ++k) s1[k] = _mm256_set1_epi8(static_cast<char>(a.set1[k]));
  for (int k = 0; k < a.n2; ++k) s2[k] = _mm256_set1_epi8(static_cast<char>(a.set2[k]));
  const __m256i or1 = _mm256_set1_epi8(static_cast<char>(a.or1));
  const __m256i or2 = _mm256_set1_epi8(static_cast<char>(a.or2));
  std::size_t p = from;
  if (a.n1 == 1 && a.n2 == 1) {
    // Fast path: one byte at each offset, two vectors per step.
    for (; p + 64 <= to; p += 64) {
      const std::uint8_t* q = a.text + p;
      const __m256i x1 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + a.off1)), or1);
      const __m256i y1 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + a.off2)), or2);
      const __m256i x2 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 + a.off1)), or1);
      const __m256i y2 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 + a.off2)), or2);
      const __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(x1, s1[0]), _mm256_cmpeq_epi8(y1, s2[0]));
      const __m256i m2 = _mm256_and_si256(_mm256_cmpeq_epi8(x2, s1[0]), _mm256_cmpeq_epi8(y2, s2[0]));
      if (_mm256_testz_si256(_mm256_or_si256(m1, m2), _mm256_or_si256(m1, m2))) continue;
      std::uint64_t mask =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(m1)) |
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m2))) << 32);
      if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
    }
  }
  for (; p + 32 <= to; p += 32) {
    const __m256i v1 =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.text + p + a.off1)), or1);
    const __m256i v2 =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.text + p + a.off2)), or2);
    __m256i m1 = _mm256_cmpeq_epi8(v1, s1[0]);
    for (int k = 1; k < a.n1; ++k) m1 = _mm256_or_si256(m1, _mm256_cmpeq_epi8(v1, s1[k]));
    __m256i m2 = _mm256_cmpeq_epi8(v2, s2[0]);
    for (int k = 1; k < a.n2; ++k) m2 = _mm256_or_si256(m2, _mm256_cmpeq_epi8(v2, s2[k]));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(m1, m2)));
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_scalar(a, p, to, check);
}

// The lanes of `v` (with `or_mask` set) within [lo, lo + span]: bytes
// below lo wrap around past span when lo is subtracted, and SSE2 compares
// unsigned bytes only through their minimum.
inline __m128i in_range_sse2(__m128i v, __m128i or_mask, __m128i lo, __m128i span) {
  const __m128i d = _mm_sub_epi8(_mm_or_si128(v, or_mask), lo);
  return _mm_cmpeq_epi8(_mm_min_epu8(d, span), d);
}

template <typename Check>
std::size_t scan_ranges_sse2(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t to = a.n - std::max(a.off1, a.off2);  // candidates are p < to
  const __m128i or1 = _mm_set1_epi8(static_cast<char>(a.or1));
  const __m128i or2 = _mm_set1_epi8(static_cast<char>(a.or2));
  const __m128i lo1 = _mm_set1_epi8(static_cast<char>(a.lo1));
  const __m128i lo2 = _mm_set1_epi8(static_cast<char>(a.lo2));
  const __m128i span1 = _mm_set1_epi8(static_cast<char>(a.span1));
  const __m128i span2 = _mm_set1_epi8(static_cast<char>(a.span2));
  std::size_t p = from;
  for (; p + 16 <= to; p += 16) {
    const __m128i m1 = in_range_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.text + p + a.off1)),
                                     or1, lo1, span1);
    const __m128i m2 = in_range_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.text + p + a.off2)),
                                     or2, lo2, span2);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(m1, m2)));
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_ranges_scalar(a, p, to, check);
}

// in_range_sse2 with AVX2, for the 32 bytes at `q`.
__attribute__((target("avx2"))) inline __m256i in_range_avx2(const std::uint8_t* q, __m256i or_mask,
                                                             __m256i lo, __m256i span) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i d = _mm256_sub_epi8(_mm256_or_si256(v, or_mask), lo);
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, span), d);
}

// scan_ranges_sse2 with AVX2, 64 bytes per step: candidates are rare, and
// a step without one costs a single test.
template <typename Check>
__attribute__((target("avx2"))) std::size_t scan_ranges_avx2(const ScanArgs& a, std::size_t from,
                                                             Check& check) {
  const std::size_t to = a.n - std::max(a.off1, a.off2);
  const __m256i or1 = _mm256_set1_epi8(static_cast<char>(a.or1));
  const __m256i or2 = _mm256_set1_epi8(static_cast<char>(a.or2));
  const __m256i lo1 = _mm256_set1_epi8(static_cast<char>(a.lo1));
  const __m256i lo2 = _mm256_set1_epi8(static_cast<char>(a.lo2));
  const __m256i span1 = _mm256_set1_epi8(static_cast<char>(a.span1));
  const __m256i span2 = _mm256_set1_epi8(static_cast<char>(a.span2));
  std::size_t p = from;
  for (; p + 64 <= to; p += 64) {
    const std::uint8_t* q = a.text + p;
    const __m256i m1 = _mm256_and_si256(in_range_avx2(q + a.off1, or1, lo1, span1),
                                        in_range_avx2(q + a.off2, or2, lo2, span2));
    const __m256i m2 = _mm256_and_si256(in_range_avx2(q + 32 + a.off1, or1, lo1, span1),
                                        in_range_avx2(q + 32 + a.off2, or2, lo2, span2));
    const __m256i any = _mm256_or_si256(m1, m2);
    if (_mm256_testz_si256(any, any)) continue;
    std::uint64_t mask =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(m1)) |
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m2))) << 32);
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_ranges_sse2(a, p, check);
}

// Calls `check(p)` for each p >= from whose three bytes from p + at are, in
// every position, allowed by a common bucket of both their nibbles.
template <typename Check>
__attribute__((target("avx2"))) std::size_t scan_buckets_avx2(
    const std::uint8_t* text, std::size_t n, std::uint32_t at,
    const std::array<std::array<std::uint8_t, 16>, 6>& masks, std::size_t from, Check& check) {
  const std::size_t to = n - at - 2;  // candidates are p < to
  __m256i m[6];
  for (int k = 0; k < 6; ++k) {
    m[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[k].data())));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  std::size_t p = from;
  for (; p + 32 <= to; p += 32) {
    const std::uint8_t* q = text + p + at;
    __m256i r = _mm256_set1_epi8(-1);
    for (int k = 0; k < 3; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k));
      const __m256i lo = _mm256_shuffle_epi8(m[k], _mm256_and_si256(v, nibble));
      const __m256i hi = _mm256_shuffle_epi8(m[3 + k], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
      r = _mm256_and_si256(r, _mm256_and_si256(lo, hi));
    }
    unsigned mask =
        ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  for (; p < to; ++p) {
    unsigned bits = 0xFF;
    for (int k = 0; k < 3; ++k) {
      const std::uint8_t b = text[p + at + k];
      bits &= masks[k][b & 15] & masks[3 + k][b >> 4];
    }
    if (bits != 0 && check(p)) return p;
  }
  return std::string_view::npos;
}
#endif

#if SIDECAR_SIMD_NEON
// scan_sse2 with NEON.
template <typename Check>
std::size_t scan_neon(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t last = std::max(a.off1, a.off2);
  const std::size_t to = a.n - last;  // candidates are p < to
  uint8x16_t s1[8];
  uint8x16_t s2[8];
  for (int k = 0; k < a.n1; ++k) s1[k] = vdupq_n_u8(a.set1[k]);
  for (int k = 0; k < a.n2; ++k) s2[k] = vdupq_n_u8(a.set2[k]);
  const uint8x16_t or1 = vdupq_n_u8(a.or1);
  const uint8x16_t or2 = vdupq_n_u8(a.or2);
  std::size_t p = from;
  for (; p + 16 <= to; p += 16) {
    const uint8x16_t v1 = vorrq_u8(vld1q_u8(a.text + p + a.off1), or1);
    const uint8x16_t v2 = vorrq_u8(vld1q_u8(a.text + p + a.off2), or2);
    uint8x16_t m1 = vceqq_u8(v1, s1[0]);
    for (int k = 1; k < a.n1; ++k) m1 = vorrq_u8(m1, vceqq_u8(v1, s1[k]));
    uint8x16_t m2 = vceqq_u8(v2, s2[0]);
    for (int k = 1; k < a.n2; ++k) m2 = vorrq_u8(m2, vceqq_u8(v2, s2[k]));
    std::uint64_t mask = base::neon_lane_mask(vandq_u8(m1, m2));
    if (const std::size_t c = first_accepted<4>(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_scalar(a, p, to, check);
}

// scan_ranges_sse2 with NEON, which compares unsigned bytes directly.
template <typename Check>
std::size_t scan_ranges_neon(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t to = a.n - std::max(a.off1, a.off2);  // candidates are p < to
  const uint8x16_t or1 = vdupq_n_u8(a.or1);
  const uint8x16_t or2 = vdupq_n_u8(a.or2);
  const uint8x16_t lo1 = vdupq_n_u8(a.lo1);
  const uint8x16_t lo2 = vdupq_n_u8(a.lo2);
  const uint8x16_t span1 = vdupq_n_u8(a.span1);
  const uint8x16_t span2 = vdupq_n_u8(a.span2);
  std::size_t p = from;
  for (; p + 16 <= to; p += 16) {
    const uint8x16_t m1 = vcleq_u8(vsubq_u8(vorrq_u8(vld1q_u8(a.text + p + a.off1), or1), lo1), span1);
    const uint8x16_t m2 = vcleq_u8(vsubq_u8(vorrq_u8(vld1q_u8(a.text + p + a.off2), or2), lo2), span2);
    std::uint64_t mask = base::neon_lane_mask(vandq_u8(m1, m2));
    if (const std::size_t c = first_accepted<4>(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_ranges_scalar(a, p, to, check);
}
#endif

}  // namespace

std::optional<LiteralSearch> LiteralSearch::build(const std::vector<std::string>& literals) {
  if (literals.empty()) return std::nullopt;
  LiteralSearch s;
  s.literals_ = literals;
  s.min_len_ = min_len(literals);
  if (s.min_len_ == 0) return std::nullopt;
  // Per offset: the byte set and its summed frequency.
  struct Offset {
    std::uint32_t at;
    std::vector<std::uint8_t> bytes;
    int freq;
  };
  std::vector<Offset> offsets;
  for (std::uint32_t i = 0; i < s.min_len_; ++i) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& l : literals) bytes.push_back(static_cast<std::uint8_t>(l[i]));
    std::sort(bytes.begin(), bytes.end());
    bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
    if (bytes.size() > MAX_SET) continue;
    int freq = 0;
    for (std::uint8_t b : bytes) freq += byte_frequency(b);
    offsets.push_back({i, bytes, freq});
  }
  if (offsets.empty()) return std::nullopt;
  std::stable_sort(offsets.begin(), offsets.end(),
                   [](const Offset& a, const Offset& b) { return a.freq < b.freq; });
  const Offset& o1 = offsets[0];
  const Offset& o2 = offsets.size() > 1 ? offsets[1] : offsets[0];
  s.offset1_ = o1.at;
  s.offset2_ = o2.at;
  // An ASCII letter in both cases is one comparison after setting the bit
  // that tells the cases apart.
  auto set_up = [](const Offset& o, std::array<std::uint8_t, MAX_SET>& set, int& n, std::uint8_t& or_mask) {
    const std::vector<std::uint8_t>& b = o.bytes;
    if (b.size() == 2 && b[1] >= 'a' && b[1] <= 'z' && (b[0] | ASCII_CASE_BIT) == b[1]) {
      set[0] = b[1];
      n = 1;
      or_mask = ASCII_CASE_BIT;
      return;
    }
    std::copy(b.begin(), b.end(), set.begin());
    n = static_cast<int>(b.size());
  };
  set_up(o1, s.set1_, s.n1_, s.or1_);
  set_up(o2, s.set2_, s.n2_, s.or2_);
  std::vector<base::ByteSet> sets(s.min_len_);
  for (const std::string& l : literals) {
    for (std::size_t i = 0; i < s.min_len_; ++i) sets[i].insert(static_cast<std::uint8_t>(l[i]));
  }
  bool same_len = std::all_of(literals.begin(), literals.end(),
                              [&](const std::string& l) { return l.size() == s.min_len_; });
  if (same_len && literals.size() > 1) {
    double combos = 1;
    for (const base::ByteSet& set : sets) combos *= set.count();
    std::set<std::string> distinct(literals.begin(), literals.end());
    s.by_position_ = combos == static_cast<double>(distinct.size());
  }
  s.position_sets_ = std::move(sets);
  if (literals.size() == 1 && s.min_len_ <= sizeof(std::uint64_t)) {
    // The word as memcpy loads it, whatever the byte order.
    unsigned char bytes[sizeof(std::uint64_t)] = {};
    unsigned char mask[sizeof(std::uint64_t)] = {};
    std::memcpy(bytes, literals[0].data(), s.min_len_);
    std::memset(mask, 0xFF, s.min_len_);
    std::memcpy(&s.word_, bytes, sizeof bytes);
    std::memcpy(&s.word_mask_, mask, sizeof mask);
    s.single_word_ = true;
  }
  if (literals.size() >= 2 && literals.size() <= MAX_BUCKET_LITERALS && s.min_len_ >= BUCKET_SPAN &&
      (s.n1_ > 1 || s.n2_ > 1)) {
    // The consecutive offsets with the rarest bytes.
    int best = INT_MAX;
    for (std::uint32_t at = 0; at + BUCKET_SPAN <= s.min_len_; ++at) {
      int freq = 0;
      for (const std::string& l : literals) {
        for (std::uint32_t k = 0; k < BUCKET_SPAN; ++k) {
          freq += byte_frequency(static_cast<std::uint8_t>(l[at + k]));
        }
      }
      if (freq < best) {
        best = freq;
        s.bucket_at_ = at;
      }
    }
    static_assert(MAX_BUCKET_LITERALS <= 8, "a literal's bucket is a bit of a byte");
    for (std::size_t i = 0; i < literals.size(); ++i) {
      const auto bit = static_cast<std::uint8_t>(1u << i);
      for (std::uint32_t k = 0; k < BUCKET_SPAN; ++k) {
        const auto b = static_cast<std::uint8_t>(literals[i][s.bucket_at_ + k]);
        s.bucket_masks_[k][b & 15] |= bit;
        s.bucket_masks_[BUCKET_SPAN + k][b >> 4] |= bit;
      }
    }
    s.buckets_ = true;
  }
  s.avx2_ = base::cpu_has_avx2();
  return s;
}

namespace {

// How a set is scanned for as a range: the bytes b with
// lo <= (b | or_mask) <= lo + span.
struct MaskedRange {
  std::uint8_t or_mask;
  std::uint8_t lo;
  std::uint8_t span;
};

// A set that is a range of bytes (a single byte being the shortest), or a
// range of ASCII letters in both cases, which setting the case bit makes
// one range of lower-case letters; nullopt for any other set.
std::optional<MaskedRange> masked_range(const base::ByteSet& set) {
  if (set.empty()) return std::nullopt;
  for (const std::uint8_t or_mask : {std::uint8_t{0}, ASCII_CASE_BIT}) {
    unsigned lo = UINT8_MAX;
    unsigned hi = 0;
    set.for_each([&](std::uint8_t b) {
      lo = std::min<unsigned>(lo, b | or_mask);
      hi = std::max<unsigned>(hi, b | or_mask);
    });
    bool same = true;
    for (unsigned b = 0; b <= UINT8_MAX && same; ++b) {
      const unsigned masked = b | or_mask;
      same = (masked >= lo && masked <= hi) == set.contains(static_cast<std::uint8_t>(b));
    }
    if (same) return MaskedRange{or_mask, static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi - lo)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LiteralSearch> LiteralSearch::build_positions(const std::vector<base::ByteSet>& positions) {
  // Per offset that is a range: its estimated share of text. Taking bytes as
  // independent, the two offsets of least share pass the fewest candidates.
  struct Offset {
    std::uint32_t at;
    MaskedRange range;
    double share;
  };
  std::vector<Offset> offsets;
  for (std::uint32_t i = 0; i < positions.size(); ++i) {
    if (std::optional<MaskedRange> range = masked_range(positions[i])) {
      offsets.push_back({i, *range, share_of(positions[i])});
    }
  }
  if (offsets.empty()) return std::nullopt;
  std::stable_sort(offsets.begin(), offsets.end(),
                   [](const Offset& a, const Offset& b) { return a.share < b.share; });
  const Offset& o1 = offsets[0];
  const Offset& o2 = offsets.size() > 1 ? offsets[1] : offsets[0];
  LiteralSearch s;
  s.min_len_ = positions.size();
  s.ranges_ = true;
  s.offset1_ = o1.at;
  s.offset2_ = o2.at;
  s.or1_ = o1.range.or_mask;
  s.or2_ = o2.range.or_mask;
  s.lo1_ = o1.range.lo;
  s.lo2_ = o2.range.lo;
  s.span1_ = o1.range.span;
  s.span2_ = o2.range.span;
  s.by_position_ = true;
  s.position_sets_ = positions;
  s.avx2_ = base::cpu_has_avx2();
  return s;
}

std::size_t LiteralSearch::end_at(std::string_view text, std::size_t pos) const {
  if (single_word_ && pos + sizeof(std::uint64_t) <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, sizeof word);
    return ((word ^ word_) & word_mask_) == 0 ? pos + min_len_ : std::string_view::npos;
  }
  if (pos + min_len_ > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i < min_len_; ++i) {
    if (!position_sets_[i].contains(static_cast<std::uint8_t>(text[pos + i]))) return std::string_view::npos;
  }
  if (by_position_) return pos + min_len_;
  std::size_t best = std::string_view::npos;
  for (const std::string& l : literals_) {
    if (pos + l.size() <= text.size() && std::memcmp(text.data() + pos, l.data(), l.size()) == 0) {
      best = std::min(best, pos + l.size());
    }
  }
  return best;
}

std::size_t LiteralSearch::find(std::string_view text, std::size_t from) const {
  if (from >= text.size() || text.size() - from < min_len_) return std::string_view::npos;
  ScanArgs a{reinterpret_cast<const std::uint8_t*>(text.data()),
             text.size(),
             offset1_,
             offset2_,
             set1_.data(),
             set2_.data(),
             n1_,
             n2_,
             or1_,
             or2_,
             lo1_,
             lo2_,
             span1_,
             span2_};
  auto check = [&](std::size_t p) { return end_at(text, p) != std::string_view::npos; };
#if SIDECAR_SIMD_X86
  if (ranges_) return avx2_ ? scan_ranges_avx2(a, from, check) : scan_ranges_sse2(a, from, check);
  if (buckets_ && avx2_) {
    return scan_buckets_avx2(a.text, a.n, bucket_at_, bucket_masks_, from, check);
  }
  return avx2_ ? scan_avx2(a, from, check) : scan_sse2(a, from, check);
#elif SIDECAR_SIMD_NEON
  if (ranges_) return scan_ranges_neon(a, from, check);
  return scan_neon(a, from, check);
#else
  const std::size_t to = a.n - std::max(a.off1, a.off2);
  if (ranges_) return scan_ranges_scalar(a, from, to, check);
  return scan_scalar(a, from, to, check);
#endif
}

std::size_t LiteralSearch::earliest_end(std::string_view text, std::size_t from) const {
  std::size_t best = std::string_view::npos;
  for (;;) {
    std::size_t p = find(text, from);
    if (p == std::string_view::npos || (best != std::string_view::npos && p + min_len_ >= best)) {
      return best;
    }
    best = std::min(best, end_at(text, p));
    from = p + 1;
  }
}

}  // namespace sidecar::regex
