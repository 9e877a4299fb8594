// The lazy DFA. A state is a sorted set of NFA states (only those that
// consume a byte, match, or wait on an assertion) plus the look-behind
// context; the table row of a state holds, per byte class, the offset of
// the next state's row or a tagged marker (not computed yet, match, quit).
#include "regex/automata/dfa.h"

#include <algorithm>
#include <cstring>

#include "base/simd.h"
#include "base/utf8.h"
#include "regex/automata/closure.h"
#include "regex/unicode/ascii_word.h"

namespace sidecar::regex {
namespace {

// Table entries at or above TAG are markers or tagged start states, below
// it row offsets.
constexpr std::uint32_t TAG = 0x40000000u;
// A row offset with this bit is a start state: no match is under way there,
// so a prefix prefilter may skip ahead to its next candidate.
constexpr std::uint32_t START_TAG = 0x40000000u;
constexpr std::uint32_t UNKNOWN = 0xFFFFFFFFu;
// A match ended just before the byte of this transition (or at the end).
constexpr std::uint32_t MATCH = 0xFFFFFFFDu;
constexpr std::uint32_t NO_MATCH = 0xFFFFFFFCu;
constexpr std::uint32_t GIVE_UP = 0xFFFFFFFBu;
// In the column of a lead byte's class: decode the character it starts and
// take the column of the symbol that says what it is.
constexpr std::uint32_t DECODE = 0xFFFFFFFAu;
// Every row offset is below the table's size, and the table's entries are
// counted in the cache's memory, which stays within MAX_CACHE_LIMIT bytes
// (but for a lone first state, whose row is far smaller): so no offset
// reaches the tags.
static_assert(MAX_CACHE_LIMIT / sizeof(std::uint32_t) <= TAG);
// Nor is a tagged offset ever taken for a marker: DECODE is the least.
static_assert(((TAG - 1) | START_TAG) < DECODE);

// A search gives up on the DFA when the states it makes do not pay for
// themselves: when, since it began (or since it last had to clear the
// cache), it has made more states than its allowance, at fewer than
// THRASH_BYTES_PER_STATE bytes scanned each; the NFA simulation, which
// keeps nothing, is then the cheaper. A state costs about what six bytes of
// simulation do.
//
// The allowance is THRASH_MIN_STATES, or one state per ALLOWANCE_BYTES of
// the text the search may cover if that is more. A pattern whose states
// fit the cache makes them fast at first and then no more: [01]*1[01]{12}$
// makes its 8,192 within the first hundred kilobytes of 0/1 lines, and
// they stay for the searches that follow. A long text is not judged by its
// first kilobytes; and what a pattern that never stops making states (the
// same with a window of 21 over digits without line feeds) costs before it
// is stopped stays a small share of what the simulation costs on that text.
//
// A search that has to clear the cache is judged at the clear too, by the
// states made since it began or since its previous clear: at least
// THRASH_MIN_STATES of them, or a whole cache of fewer.
constexpr std::size_t THRASH_MIN_STATES = 4096;
constexpr std::size_t THRASH_BYTES_PER_STATE = 32;
constexpr std::size_t ALLOWANCE_BYTES = 256;

// What a state costs the cache besides its rows and its set of NFA states
// in the pool: its info, and its share of the index, which is kept at most
// half full and doubles when it would pass that, so two to four slots.
constexpr std::size_t INDEX_SLOT_BYTES = 4 * sizeof(std::uint32_t);
constexpr std::size_t MIN_INDEX_SLOTS = 64;

// The hash of a state's key: its context and its sorted set of NFA states.
std::uint32_t state_hash(std::uint8_t ctx, const std::vector<StateId>& set) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ ctx;
  for (StateId id : set) {
    h = (h ^ id) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// What follows a position for the Unicode word assertions: a non-word
// character (or the end of the text), a word character, or a byte that
// starts no valid character.
enum class After : std::uint8_t { NonWord, Word, NoChar };

// The parts a byte of 0x80 or above plays, each a column of the byte's
// class: part of no character; the lead byte of a non-word or of a word
// character; a continuation byte with more to come, or the last one.
constexpr std::uint32_t PART_NONE = 0;
constexpr std::uint32_t PART_LEAD_NON_WORD = 1;
constexpr std::uint32_t PART_LEAD_WORD = 2;
constexpr std::uint32_t PART_INNER = 3;
constexpr std::uint32_t PART_LAST = 4;
constexpr std::uint32_t PARTS = 5;

constexpr bool is_lead_byte(unsigned b) { return b >= 0xC2 && b <= 0xF4; }
constexpr bool is_continuation(unsigned b) { return (b & 0xC0) == 0x80; }

// A character decoded from its lead byte: its length (0 when the bytes are
// no well-formed sequence: a continuation missing or cut off by the end of
// the text, an overlong form, a surrogate, past U+10FFFF), and whether it
// is a word character. Decoded by base::decode_utf8, as the NFA simulation
// decodes, so that both matchers see the same characters.
struct Lead {
  unsigned length;
  bool word;
};

inline Lead decode_lead(const unicode::WordTable& words, const unsigned char* p, std::size_t avail) {
  char32_t c = 0;
  const std::size_t length =
      base::decode_utf8(std::string_view(reinterpret_cast<const char*>(p), avail), 0, c);
  if (length == 0) return {0, false};
  return {static_cast<unsigned>(length), words.contains(c)};
}

// The valid character that holds byte t[i] (one of 0x80 or above): where
// it starts, and its lead decoded; a length of 0 when t[i] is part of none.
// A character starts at most three bytes before any of its bytes.
struct Held {
  std::size_t start;
  Lead lead;
};

inline Held char_holding(const Dfa& dfa, const unsigned char* t, std::size_t n, std::size_t i) {
  for (std::size_t k = 0; k < 4 && k <= i; ++k) {
    const unsigned b = t[i - k];
    if (is_continuation(b)) continue;
    if (is_lead_byte(b)) {
      const Lead lead = decode_lead(*dfa.words, t + i - k, n - (i - k));
      if (lead.length > k) return {i - k, lead};
    }
    break;
  }
  return {i, {0, false}};
}

// The symbols for t[p] (a byte of 0x80 or above) and the rest of its unit:
// a whole character from its lead byte, the rest of one that a search
// started inside, or the one byte when it is part of no character. Returns
// how many (1 to 4).
inline unsigned unit_symbols(const Dfa& dfa, const unsigned char* t, std::size_t p, std::size_t n,
                             std::uint32_t* symbols) {
  auto symbol = [&](std::size_t i, std::uint32_t part) {
    return dfa.num_classes + 1 + (dfa.classes[t[i]] - dfa.high_first) * PARTS + part;
  };
  const Held held = char_holding(dfa, t, n, p);
  if (held.lead.length == 0) {
    symbols[0] = symbol(p, PART_NONE);
    return 1;
  }
  const std::size_t end = held.start + held.lead.length;
  unsigned count = 0;
  if (held.start == p) symbols[count++] = symbol(p, held.lead.word ? PART_LEAD_WORD : PART_LEAD_NON_WORD);
  for (std::size_t i = p + count; i < end; ++i)
    symbols[count++] = symbol(i, i + 1 < end ? PART_INNER : PART_LAST);
  return count;
}

// Assertions known to hold from the look-behind context alone.
LookSet looks_behind(std::uint8_t ctx) {
  LookSet s = 0;
  if ((ctx & CONTEXT_WORD) == 0) s |= look_bit(Look::WordStartHalfAscii);
  if ((ctx & (CONTEXT_UNICODE_WORD | CONTEXT_NO_CHAR | CONTEXT_INSIDE)) == 0) {
    s |= look_bit(Look::WordStartHalfUnicode);
  }
  if ((ctx & CONTEXT_START) != 0) {
    s |= look_bit(Look::StartText) | look_bit(Look::StartLine) | look_bit(Look::StartLineCrlf);
  }
  if ((ctx & CONTEXT_LF) != 0) s |= look_bit(Look::StartLine) | look_bit(Look::StartLineCrlf);
  return s;
}

// Every assertion that holds between the context and `next` (-1: the end),
// `after` telling what `next` starts for the Unicode word assertions.
LookSet looks_at(std::uint8_t ctx, int next, After after) {
  LookSet s = looks_behind(ctx);
  const bool eoi = next < 0;
  const bool prev_cr = (ctx & CONTEXT_CR) != 0;
  if (eoi) s |= look_bit(Look::EndText) | look_bit(Look::EndLine) | look_bit(Look::EndLineCrlf);
  if (next == '\n') s |= look_bit(Look::EndLine);
  if (prev_cr && next != '\n') s |= look_bit(Look::StartLineCrlf);
  if (next == '\r' || (next == '\n' && !prev_cr)) s |= look_bit(Look::EndLineCrlf);
  const bool before = (ctx & CONTEXT_WORD) != 0;
  const bool word_after = !eoi && is_ascii_word_byte(static_cast<unsigned>(next));
  s |= look_bit(before != word_after ? Look::WordAscii : Look::NotWordAscii);
  if (!before && word_after) s |= look_bit(Look::WordStartAscii);
  if (before && !word_after) s |= look_bit(Look::WordEndAscii);
  if (!word_after) s |= look_bit(Look::WordEndHalfAscii);
  // Inside a character no Unicode word assertion holds; a side that is no
  // character is not a word character, and \B and the half boundaries need
  // a character on the side they test.
  if ((ctx & CONTEXT_INSIDE) == 0) {
    const bool char_before = (ctx & CONTEXT_NO_CHAR) == 0;
    const bool word_before = (ctx & CONTEXT_UNICODE_WORD) != 0;
    const bool char_next = after != After::NoChar;
    const bool word_next = after == After::Word;
    if (word_before != word_next) {
      s |= look_bit(Look::WordUnicode);
    } else if (char_before && char_next) {
      s |= look_bit(Look::NotWordUnicode);
    }
    if (!word_before && word_next) s |= look_bit(Look::WordStartUnicode);
    if (word_before && !word_next) s |= look_bit(Look::WordEndUnicode);
    if (char_next && !word_next) s |= look_bit(Look::WordEndHalfUnicode);
  }
  // Searched byte by byte, \B holds wherever \b does not, inside a
  // character as well.
  if ((s & look_bit(Look::WordUnicode)) == 0) s |= look_bit(Look::NotWordUnicodeBytewise);
  return s;
}

// The context after byte b, for what the byte tells alone (all of it for
// an ASCII byte).
std::uint8_t context_after(unsigned b) {
  std::uint8_t ctx = 0;
  if (b == '\n') ctx |= CONTEXT_LF;
  if (b == '\r') ctx |= CONTEXT_CR;
  if (is_ascii_word_byte(b)) ctx |= CONTEXT_WORD | CONTEXT_UNICODE_WORD;
  return ctx;
}

// The look-behind context of position `pos`, for a search that starts
// there.
std::uint8_t start_context(const Dfa& dfa, const unsigned char* t, std::size_t n, std::size_t pos) {
  if (pos == 0) return CONTEXT_START & dfa.context_mask;
  const unsigned b = t[pos - 1];
  std::uint8_t ctx = context_after(b);
  if (dfa.unicode_words && b >= 0x80) {
    const Held held = char_holding(dfa, t, n, pos - 1);
    if (held.lead.length == 0) {
      ctx = CONTEXT_NO_CHAR;
    } else {
      ctx = held.lead.word ? CONTEXT_UNICODE_WORD : 0;
      if (held.start + held.lead.length > pos) ctx |= CONTEXT_INSIDE;
    }
  }
  return ctx & dfa.context_mask;
}

}  // namespace

Dfa build_dfa(const Nfa& nfa) {
  Dfa dfa;
  dfa.nfa = &nfa;
  // A boundary after byte b means b and b + 1 may behave differently.
  std::array<bool, 256> boundary{};
  auto mark = [&](unsigned lo, unsigned hi) {
    if (lo > 0) boundary[lo - 1] = true;
    boundary[hi] = true;
  };
  for (const NfaState& s : nfa.states) {
    if (s.kind == StateKind::ByteRange) mark(s.lo, s.hi);
  }
  for (const SparseTransition& t : nfa.sparse) mark(t.lo, t.hi);
  const LookSet looks = nfa.looks;
  const LookSet word = LOOKS_WORD_ASCII | LOOKS_WORD_UNICODE;
  if ((looks & (LOOKS_LINE | LOOKS_CRLF)) != 0) mark('\n', '\n');
  if ((looks & LOOKS_CRLF) != 0) mark('\r', '\r');
  if ((looks & word) != 0) {
    for (const ByteRange& r : ASCII_WORD_RANGES) mark(r.lo, r.hi);
  }
  dfa.unicode_words = (looks & LOOKS_WORD_UNICODE) != 0;
  if (dfa.unicode_words) boundary[0x7F] = true;
  std::uint32_t cls = 0;
  for (unsigned b = 0; b < 256; ++b) {
    dfa.classes[b] = static_cast<std::uint8_t>(cls);
    if (b == 0 || dfa.classes[b - 1] != cls) dfa.class_byte[cls] = static_cast<std::uint8_t>(b);
    if (boundary[b] && b < 255) ++cls;
  }
  dfa.num_classes = cls + 1;
  dfa.symbols = dfa.num_classes + 1;
  if (dfa.unicode_words) {
    dfa.high_first = dfa.classes[0x80];
    dfa.symbols += (dfa.num_classes - dfa.high_first) * PARTS;
    dfa.words = &unicode::word_table();
  }
  while ((1u << dfa.stride_shift) < dfa.symbols) ++dfa.stride_shift;
  dfa.stride = 1u << dfa.stride_shift;
  dfa.pairs = dfa.num_classes <= PAIR_CLASSES;
  std::uint8_t mask = 0;
  if ((looks & (look_bit(Look::StartText) | look_bit(Look::StartLine) | look_bit(Look::StartLineCrlf))) !=
      0) {
    mask |= CONTEXT_START;
  }
  if ((looks & (look_bit(Look::StartLine) | look_bit(Look::StartLineCrlf))) != 0) {
    mask |= CONTEXT_LF;
  }
  if ((looks & LOOKS_CRLF) != 0) mask |= CONTEXT_CR;
  if ((looks & LOOKS_WORD_ASCII) != 0) mask |= CONTEXT_WORD;
  if (dfa.unicode_words) mask |= CONTEXT_UNICODE_WORD | CONTEXT_NO_CHAR | CONTEXT_INSIDE;
  dfa.context_mask = mask;
  return dfa;
}

DfaCache::DfaCache(const Dfa& dfa, std::size_t limit) : dfa_(&dfa), limit_(std::min(limit, MAX_CACHE_LIMIT)) {
  set_a_.resize(dfa.nfa->states.size());
  set_b_.resize(dfa.nfa->states.size());
  clear();
  clears_ = 0;
}

void DfaCache::clear() {
  table_.clear();
  pairs_.clear();
  pool_.clear();
  states_.clear();
  if (index_.empty()) index_.resize(MIN_INDEX_SLOTS);
  std::fill(index_.begin(), index_.end(), 0);
  starts_.fill(UNKNOWN);
  memory_ = 0;
  ++clears_;
}

// The slow paths of the search, kept out of the scanning loop.
struct DfaSearch {
  // Adds the epsilon closure of `id` under the assertions `have` to `set`.
  static bool closure(const Nfa& nfa, DfaCache& c, SparseSet& set, StateId id, LookSet have) {
    return add_closure(nfa, set, c.stack_, id, [have](Look look) { return (have & look_bit(look)) != 0; });
  }

  // Finds or makes the state for `set` (closed under the context's
  // look-behind assertions). Sets `cleared` when the cache had to be emptied
  // first, which invalidates every offset held before the call.
  static std::uint32_t state_for(DfaCache& c, const SparseSet& set, std::uint8_t ctx, bool& cleared) {
    const Nfa& nfa = *c.dfa_->nfa;
    const LookSet behind = looks_behind(ctx);
    c.sorted_.clear();
    bool pending = false;
    for (StateId s : set) {
      const NfaState& st = nfa.states[s];
      switch (st.kind) {
        case StateKind::ByteRange:
        case StateKind::Sparse:
        case StateKind::Match:
          c.sorted_.push_back(s);
          break;
        case StateKind::Look:
          if ((behind & look_bit(st.look)) == 0) {
            c.sorted_.push_back(s);
            pending = true;
          }
          break;
        default:
          break;
      }
    }
    std::sort(c.sorted_.begin(), c.sorted_.end());
    const std::uint32_t hash = state_hash(ctx, c.sorted_);
    const std::uint32_t shift = c.dfa_->stride_shift;
    // The index: open addressing over state numbers plus one (0 for an empty
    // slot), probed linearly from the hash.
    std::size_t mask = c.index_.size() - 1;
    for (std::size_t slot = hash & mask; c.index_[slot] != 0; slot = (slot + 1) & mask) {
      const std::uint32_t number = c.index_[slot] - 1;
      const DfaCache::StateInfo& info = c.states_[number];
      if (info.hash == hash && info.context == ctx && info.set_len == c.sorted_.size() &&
          std::equal(c.sorted_.begin(), c.sorted_.end(), c.pool_.begin() + info.set_begin)) {
        return number << shift;
      }
    }
    const std::uint32_t stride = c.dfa_->stride;
    auto cost_now = [&] {
      const bool pair_row = c.dfa_->pairs && c.states_.size() < PAIR_STATES;
      return (stride + (pair_row ? PAIR_ROW : 0)) * sizeof(std::uint32_t) +
             c.sorted_.size() * sizeof(StateId) + sizeof(DfaCache::StateInfo) + INDEX_SLOT_BYTES;
    };
    if (c.memory_ + cost_now() > c.limit_ && !c.states_.empty()) {
      c.clear();
      ++c.search_clears_;
      c.ended_span_states_ = c.span_states_;
      c.span_states_ = 0;
      c.span_ended_ = true;
      cleared = true;
    }
    // After a clear the state is the first again, and gets a pair row.
    const bool pair_row = c.dfa_->pairs && c.states_.size() < PAIR_STATES;
    const std::size_t cost = cost_now();
    const std::uint32_t offset = static_cast<std::uint32_t>(c.table_.size());
    c.states_.push_back({static_cast<std::uint32_t>(c.pool_.size()),
                         static_cast<std::uint32_t>(c.sorted_.size()),
                         hash,
                         ctx,
                         pending,
                         false,
                         0,
                         {},
                         {}});
    c.pool_.insert(c.pool_.end(), c.sorted_.begin(), c.sorted_.end());
    c.table_.resize(c.table_.size() + stride, UNKNOWN);
    if (pair_row) c.pairs_.resize(c.pairs_.size() + PAIR_ROW, UNKNOWN);
    if (c.states_.size() * 2 > c.index_.size()) {
      // Twice the slots, every state placed anew by its hash.
      c.index_.assign(c.index_.size() * 2, 0);
      mask = c.index_.size() - 1;
      for (std::uint32_t number = 0; number + 1 < c.states_.size(); ++number) {
        std::size_t slot = c.states_[number].hash & mask;
        while (c.index_[slot] != 0) slot = (slot + 1) & mask;
        c.index_[slot] = number + 1;
      }
    }
    std::size_t slot = hash & mask;
    while (c.index_[slot] != 0) slot = (slot + 1) & mask;
    c.index_[slot] = static_cast<std::uint32_t>(c.states_.size());
    c.memory_ += cost;
    ++c.span_states_;
    return offset;
  }

  static std::uint32_t start(DfaCache& c, std::uint8_t ctx) {
    if (c.starts_[ctx] != UNKNOWN) return c.starts_[ctx];
    std::uint32_t s = make_start(c, ctx);
    if (!c.dfa_->tag_starts) {
      accelerate(c, s);
      // A cache cleared while accelerating took the state with it.
      if (c.starts_[ctx] == UNKNOWN) s = make_start(c, ctx);
    }
    return s;
  }

  static std::uint32_t make_start(DfaCache& c, std::uint8_t ctx) {
    const Nfa& nfa = *c.dfa_->nfa;
    c.set_b_.clear();
    closure(nfa, c, c.set_b_, nfa.start_unanchored, looks_behind(ctx));
    bool cleared = false;
    std::uint32_t s = state_for(c, c.set_b_, ctx, cleared);
    c.starts_[ctx] = s;
    c.states_[s >> c.dfa_->stride_shift].tagged = c.dfa_->tag_starts;
    return s;
  }

  // Computes every transition of start state `s`; when the bytes that leave
  // it form at most three ranges, records them and tags the state.
  static void accelerate(DfaCache& c, std::uint32_t s) {
    const Dfa& dfa = *c.dfa_;
    const std::size_t clears = c.clears_;
    for (std::uint32_t cls = 0; cls < dfa.num_classes; ++cls) {
      if (c.table_[s + cls] == UNKNOWN) transition(c, s, cls, SIZE_MAX);
      if (c.clears_ != clears) return;
    }
    // The ranges of bytes that leave the state; gaps of non-ASCII bytes
    // between them are closed (stopping at a byte that stays costs a
    // table lookup, and such bytes are rare in the text searched).
    std::uint8_t lo[256];
    std::uint8_t hi[256];
    int count = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if (c.table_[s + dfa.classes[b]] == s) continue;
      if (count > 0 && (hi[count - 1] == b - 1 || hi[count - 1] >= 0x7F)) {
        hi[count - 1] = static_cast<std::uint8_t>(b);
        continue;
      }
      lo[count] = hi[count] = static_cast<std::uint8_t>(b);
      ++count;
    }
    if (count > ACCEL_RANGES) return;
    DfaCache::StateInfo& info = c.states_[s >> dfa.stride_shift];
    std::copy(lo, lo + count, info.accel_lo.begin());
    std::copy(hi, hi + count, info.accel_hi.begin());
    if (count == 0) return;
    info.accel_count = static_cast<std::uint8_t>(count);
    info.tagged = true;
    for (std::uint32_t cls = 0; cls < dfa.num_classes; ++cls) {
      if (c.table_[s + cls] == s) c.table_[s + cls] = s | START_TAG;
    }
  }

  // The first position >= p whose byte is in one of the state's ranges.
  // Kept out of line: its vector loop, where a search over sparse text
  // spends nearly all its time, is then laid out the same however the
  // search around it changes.
  __attribute__((noinline)) static std::size_t skip(const DfaCache::StateInfo& info, const unsigned char* t,
                                                    std::size_t p, std::size_t n) {
    auto leaves = [&](unsigned char b) {
      bool hit = false;
      for (int k = 0; k < info.accel_count; ++k) {
        hit |= static_cast<unsigned>(b - info.accel_lo[k]) <=
               static_cast<unsigned>(info.accel_hi[k] - info.accel_lo[k]);
      }
      return hit;
    };
    // In dense text the next byte often leaves already.
    if (p < n && leaves(t[p])) return p;
#if SIDECAR_SIMD_X86
    __m128i lo[3];
    __m128i width[3];
    for (int k = 0; k < info.accel_count; ++k) {
      lo[k] = _mm_set1_epi8(static_cast<char>(info.accel_lo[k]));
      width[k] = _mm_set1_epi8(static_cast<char>(info.accel_hi[k] - info.accel_lo[k]));
    }
    for (; p + 16 <= n; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + p));
      __m128i hit = _mm_setzero_si128();
      for (int k = 0; k < info.accel_count; ++k) {
        // b in [lo, hi] as unsigned: (b - lo) <= (hi - lo).
        const __m128i x = _mm_sub_epi8(v, lo[k]);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(x, width[k]), x));
      }
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask != 0) return p + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#elif SIDECAR_SIMD_NEON
    uint8x16_t lo[3];
    uint8x16_t width[3];
    for (int k = 0; k < info.accel_count; ++k) {
      lo[k] = vdupq_n_u8(info.accel_lo[k]);
      width[k] = vdupq_n_u8(static_cast<std::uint8_t>(info.accel_hi[k] - info.accel_lo[k]));
    }
    for (; p + 16 <= n; p += 16) {
      const uint8x16_t v = vld1q_u8(t + p);
      uint8x16_t hit = vdupq_n_u8(0);
      for (int k = 0; k < info.accel_count; ++k) hit = vorrq_u8(hit, vcleq_u8(vsubq_u8(v, lo[k]), width[k]));
      const std::uint64_t mask = base::neon_lane_mask(hit);
      if (mask != 0) return p + base::neon_first_lane(mask);
    }
#endif
    for (; p < n; ++p) {
      if (leaves(t[p])) return p;
    }
    return n;
  }

  // Computes (and records) the entry for leaving row `s` by symbol `sym`.
  static std::uint32_t transition(DfaCache& c, std::uint32_t s, std::uint32_t sym, std::size_t scanned) {
    const Dfa& dfa = *c.dfa_;
    const Nfa& nfa = *dfa.nfa;
    const DfaCache::StateInfo info = c.states_[s >> dfa.stride_shift];
    const bool eoi = sym == dfa.num_classes;
    // The byte stepped on and, with Unicode word boundaries, what it means
    // for them: what starts there, and the context after it.
    unsigned b = 0;
    After after = After::NonWord;
    std::uint8_t unicode_ctx = 0;
    if (sym > dfa.num_classes) {
      const std::uint32_t column = sym - dfa.num_classes - 1;
      b = dfa.class_byte[dfa.high_first + column / PARTS];
      const std::uint8_t word = info.context & CONTEXT_UNICODE_WORD;
      switch (column % PARTS) {
        case PART_NONE:
          after = After::NoChar;
          unicode_ctx = CONTEXT_NO_CHAR;
          break;
        case PART_LEAD_NON_WORD:
          unicode_ctx = CONTEXT_INSIDE;
          break;
        case PART_LEAD_WORD:
          after = After::Word;
          unicode_ctx = CONTEXT_INSIDE | CONTEXT_UNICODE_WORD;
          break;
        case PART_INNER:
          // The context says inside already: no Unicode word assertion holds.
          unicode_ctx = CONTEXT_INSIDE | word;
          break;
        default:  // PART_LAST
          unicode_ctx = word;
          break;
      }
    } else if (!eoi) {
      b = dfa.class_byte[sym];
      if (b < 0x80) {
        after = is_ascii_word_byte(b) ? After::Word : After::NonWord;
      } else if (dfa.unicode_words) {
        return c.table_[s + sym] = DECODE;
      }
    }
    const LookSet have = looks_at(info.context, eoi ? -1 : static_cast<int>(b), after);
    c.set_a_.clear();
    bool matched = false;
    for (std::uint32_t i = 0; i < info.set_len; ++i) {
      StateId id = c.pool_[info.set_begin + i];
      if (info.pending_looks) {
        matched |= closure(nfa, c, c.set_a_, id, have);
      } else {
        c.set_a_.insert(id);
        matched |= nfa.states[id].kind == StateKind::Match;
      }
    }
    if (matched) return c.table_[s + sym] = MATCH;
    if (eoi) return c.table_[s + sym] = NO_MATCH;
    const std::uint8_t ctx = (context_after(b) | unicode_ctx) & dfa.context_mask;
    const LookSet behind = looks_behind(ctx);
    c.set_b_.clear();
    for (StateId id : c.set_a_) {
      const NfaState& st = nfa.states[id];
      if (st.kind == StateKind::ByteRange) {
        if (b >= st.lo && b <= st.hi) closure(nfa, c, c.set_b_, st.next, behind);
      } else if (st.kind == StateKind::Sparse) {
        const SparseTransition* t = nfa.sparse.data() + st.next;
        for (std::uint32_t i = 0; i < st.count; ++i) {
          if (b < t[i].lo) break;
          if (b <= t[i].hi) {
            closure(nfa, c, c.set_b_, t[i].next, behind);
            break;
          }
        }
      }
    }
    bool cleared = false;
    std::uint32_t next = state_for(c, c.set_b_, ctx, cleared);
    if (c.states_[next >> dfa.stride_shift].tagged) next |= START_TAG;
    if (!cleared) c.table_[s + sym] = next;
    // A clear, here or in making a start state, ends a span of the search;
    // it is judged at the first step that knows how far the search is.
    if (c.span_ended_ && scanned != SIZE_MAX) {
      c.span_ended_ = false;
      const std::size_t made = c.ended_span_states_;
      const std::size_t bytes = scanned - c.span_start_;
      c.span_start_ = scanned;
      if ((made >= THRASH_MIN_STATES || c.search_clears_ > 1) && bytes < made * THRASH_BYTES_PER_STATE) {
        return GIVE_UP;
      }
    } else if (c.span_states_ > c.allowance_ && scanned != SIZE_MAX &&
               scanned - c.span_start_ < c.span_states_ * THRASH_BYTES_PER_STATE) {
      return GIVE_UP;
    }
    return next;
  }

  static DfaResult run(const Dfa& dfa, DfaCache& cache, std::string_view text, std::size_t from,
                       const LiteralSearch* prefix);
};

DfaResult dfa_earliest_end(const Dfa& dfa, DfaCache& cache, std::string_view text, std::size_t from,
                           const LiteralSearch* prefix) {
  return DfaSearch::run(dfa, cache, text, from, prefix);
}

DfaResult DfaSearch::run(const Dfa& dfa, DfaCache& cache, std::string_view text, std::size_t from,
                         const LiteralSearch* prefix) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  cache.search_clears_ = 0;
  cache.span_states_ = 0;
  cache.span_start_ = 0;
  cache.span_ended_ = false;
  cache.allowance_ = std::max(THRASH_MIN_STATES, (n - from) / ALLOWANCE_BYTES);
  std::size_t p = from;
  if (prefix != nullptr) {
    p = prefix->find(text, from);
    if (p == std::string_view::npos) return {DfaStatus::NoMatch, 0};
  }
  std::uint32_t s = DfaSearch::start(cache, start_context(dfa, t, n, p));
  if (cache.states_[s >> dfa.stride_shift].accel_count != 0) {
    p = skip(cache.states_[s >> dfa.stride_shift], t, p, n);
  }
  const std::uint8_t* classes = dfa.classes.data();
  const std::uint32_t shift = dfa.stride_shift;
  for (;;) {
    const std::uint32_t* table = cache.table_.data();
    std::uint32_t e = 0;
    if (dfa.pairs && (s >> shift) < PAIR_STATES) {
      // Two bytes per load while the pair entries are filled and untagged;
      // an entry that is not is filled here from the single-byte rows when
      // both of its steps are untagged there.
      std::uint32_t* pairs = cache.pairs_.data();
      std::uint32_t ps = (s >> shift) * PAIR_ROW;
      for (;;) {
        while (p + 2 <= n) {
          const std::uint32_t x = pairs[ps + classes[t[p]] * PAIR_CLASSES + classes[t[p + 1]]];
          if (x >= TAG) break;
          ps = x;
          p += 2;
        }
        s = (ps / PAIR_ROW) << shift;
        if (p + 2 > n) break;
        const std::uint32_t a = table[s + classes[t[p]]];
        if (a >= TAG) break;
        const std::uint32_t b = table[a + classes[t[p + 1]]];
        if (b >= TAG || (b >> shift) >= PAIR_STATES) break;
        const std::uint32_t next = (b >> shift) * PAIR_ROW;
        pairs[ps + classes[t[p]] * PAIR_CLASSES + classes[t[p + 1]]] = next;
        ps = next;
        p += 2;
      }
    }
    // Four bytes per round while no entry is tagged; the plain loop below
    // then re-reads the entry that stopped it.
    while (p + 4 <= n) {
      const std::uint32_t a = table[s + classes[t[p]]];
      if (a >= TAG) break;
      const std::uint32_t b = table[a + classes[t[p + 1]]];
      if (b >= TAG) {
        s = a, p += 1;
        break;
      }
      const std::uint32_t c = table[b + classes[t[p + 2]]];
      if (c >= TAG) {
        s = b, p += 2;
        break;
      }
      const std::uint32_t d = table[c + classes[t[p + 3]]];
      if (d >= TAG) {
        s = c, p += 3;
        break;
      }
      s = d, p += 4;
    }
    while (p < n) {
      e = table[s + classes[t[p]]];
      if (e >= TAG) break;
      s = e;
      ++p;
    }
    const std::uint32_t cls = p < n ? classes[t[p]] : dfa.num_classes;
    if (p == n) e = table[s + cls];
    if (e == UNKNOWN) e = DfaSearch::transition(cache, s, cls, p - from);
    if (e == DECODE) {
      // A byte of 0x80 or above, with Unicode word boundaries: step through
      // its unit here, and through the units right after it, leaving the
      // last step (or one that is tagged) to the code below. Text in a
      // script of its own thus goes without the loops above, which would
      // stop at once.
      for (;;) {
        std::uint32_t symbols[4];
        const unsigned count = unit_symbols(dfa, t, p, n, symbols);
        for (unsigned i = 0;; ++i) {
          e = cache.table_[s + symbols[i]];
          if (e == UNKNOWN) e = DfaSearch::transition(cache, s, symbols[i], p - from);
          if (i + 1 == count || e >= TAG) break;
          s = e;
          ++p;
        }
        if (e >= TAG || p + 1 == n || t[p + 1] < 0x80) break;
        s = e;
        ++p;
      }
    }
    switch (e) {
      case MATCH:
        return {DfaStatus::Match, p};
      case NO_MATCH:
        return {DfaStatus::NoMatch, 0};
      case GIVE_UP:
        return {DfaStatus::GaveUp, 0};
      default:
        break;
    }
    s = e & ~START_TAG;
    ++p;
    if ((e & START_TAG) != 0 && prefix == nullptr && p < n) {
      // Fast path: skip the bytes that keep a start state where it is.
      const DfaCache::StateInfo& info = cache.states_[s >> dfa.stride_shift];
      if (info.accel_count != 0) p = skip(info, t, p, n);
    } else if ((e & START_TAG) != 0 && prefix != nullptr && p < n) {
      // Back in a start state: nothing is under way, and every match
      // starts with one of the prefix literals.
      std::size_t c = prefix->find(text, p);
      if (c == std::string_view::npos) return {DfaStatus::NoMatch, 0};
      if (c > p) {
        s = DfaSearch::start(cache, start_context(dfa, t, n, c));
        p = c;
      }
    }
  }
}

}  // namespace sidecar::regex
