// Literal extraction: one loop over the node array, children first, that
// finds the strings, or runs of byte sets, that every match must contain.
#include "regex/prefilter/extract.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/utf8.h"
#include "regex/prefilter/byte_frequency.h"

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

// The rarity of a set no text matches (a class that matches nothing): as
// rare as a factor gets.
constexpr Rarity RARITY_NEVER = 64 * RARITY_PER_BIT;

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

}  // namespace sidecar::regex
