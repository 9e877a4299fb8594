// Lazy DFA: deterministic states made on demand from sets of NFA states and
// kept in a per-thread cache. One-byte look-around handles the text and
// line anchors, the CRLF anchors and ASCII word boundaries: a state knows
// what the previous byte was, and assertions that look ahead are settled
// when the next byte (or the end of the text) is seen, which delays every
// match by one byte. Unicode word boundaries need the characters on either
// side: with such a pattern the search decodes each multi-byte character
// where it starts and steps through its bytes on symbols that tell what
// part each plays, so that a state also knows whether the previous
// character was a word character, and whether it is inside one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "regex/automata/nfa.h"
#include "regex/automata/sparse_set.h"
#include "regex/prefilter/literal_search.h"
#include "regex/unicode/unicode.h"

namespace sidecar::regex {

// The immutable part: byte classes and which look-behind facts matter.
//
// A row has a column per symbol: each byte class, the end of the text, and
// with Unicode word boundaries five more per class of bytes of 0x80 and
// above, one for each part such a byte can play (see dfa.cpp): no part of
// a character, the lead byte of a non-word or of a word character, a
// continuation byte with more to come or the last one. The column of such
// a class itself then holds DECODE: the search decodes the character there
// and steps through it on the columns of those parts.
struct Dfa {
  const Nfa* nfa = nullptr;
  std::array<std::uint8_t, 256> classes{};     // byte -> equivalence class
  std::array<std::uint8_t, 257> class_byte{};  // class -> one byte of it
  std::uint32_t num_classes = 0;               // the end-of-text class is num_classes
  // Unicode word boundaries present. No class then holds both ASCII bytes
  // and others; those of 0x80 and above are the classes from high_first on.
  bool unicode_words = false;
  std::uint32_t high_first = 0;
  std::uint32_t symbols = 0;  // columns in use
  // Row length: `symbols` rounded up to a power of two, so a row offset
  // turns into a state index with a shift.
  std::uint32_t stride = 0;
  std::uint32_t stride_shift = 0;
  std::uint8_t context_mask = 0;              // the Context bits this pattern needs
  const unicode::WordTable* words = nullptr;  // with unicode_words
  // With at most PAIR_CLASSES classes, each state also has a row indexed
  // by the classes of two bytes (first * PAIR_CLASSES + second), so the
  // scanning loop takes two bytes per dependent load.
  bool pairs = false;
  // Transitions into start states are tagged (they leave the scanning
  // loop), for searches with a prefix prefilter that skip from there.
  bool tag_starts = false;
};

Dfa build_dfa(const Nfa& nfa);

// Sixteen classes make a pair row of 256 entries (1 KiB) per state; the
// rows grow with the square of the classes, so patterns with more go
// without.
constexpr std::uint32_t PAIR_CLASSES = 16;
constexpr std::uint32_t PAIR_ROW = PAIR_CLASSES * PAIR_CLASSES;
// Only the first states made get a pair row: a pattern that keeps making
// states (and would hardly reuse the rows) pays for no more than these.
constexpr std::uint32_t PAIR_STATES = 256;

// Look-behind context bits of a position.
enum Context : std::uint8_t {
  CONTEXT_START = 1,  // start of the text
  CONTEXT_LF = 2,     // after \n
  CONTEXT_CR = 4,     // after \r
  CONTEXT_WORD = 8,   // after an ASCII word byte
  // For the Unicode word boundaries: after a word character (or, with
  // CONTEXT_INSIDE, inside one); after a byte that is part of no character;
  // inside a character, where no Unicode word assertion holds. None of
  // them: after a non-word character, or at the start.
  CONTEXT_UNICODE_WORD = 16,
  CONTEXT_NO_CHAR = 32,
  CONTEXT_INSIDE = 64,
};
constexpr int CONTEXT_COUNT = 128;

// A start state is skipped through by a vector scan when at most this many
// byte ranges leave it: each range adds four vector operations per 16 bytes
// to the scan, so past three it gains little over the table walk.
constexpr int ACCEL_RANGES = 3;

// The cache limit of every Scratch: it bounds the working memory of each
// thread's copy of a pattern and never refuses one.
constexpr std::size_t LAZY_CACHE_LIMIT = 1048576000;

// The largest cache limit. A table entry holds a row offset (an index into
// the table) below bit 30 and tags from there up, so the table must stay
// under 2^30 entries; its rows count toward the cache's memory, so a cache
// within this many bytes keeps every offset clear of the tags.
constexpr std::size_t MAX_CACHE_LIMIT = (std::size_t{1} << 30) * sizeof(std::uint32_t);
static_assert(LAZY_CACHE_LIMIT <= MAX_CACHE_LIMIT);

// One thread's cache of states and transitions. Bounded by `limit` bytes
// (taken as MAX_CACHE_LIMIT when larger): past it the cache is emptied and
// refilled as the search goes on. A single state larger than the limit is
// still made, in a cache that holds nothing else.
class DfaCache {
 public:
  DfaCache(const Dfa& dfa, std::size_t limit);

  std::size_t memory() const { return memory_; }
  std::size_t clears() const { return clears_; }

 private:
  friend struct DfaSearch;
  struct StateInfo {
    std::uint32_t set_begin;
    std::uint32_t set_len;
    std::uint32_t hash;  // of the context and the set, for the index
    std::uint8_t context;
    bool pending_looks;  // holds Look states not yet followed
    bool tagged;         // transitions into it carry START_TAG
    // For a start state that loops to itself on all but a few byte ranges:
    // those ranges, so a search can skip to the next such byte at once.
    std::uint8_t accel_count;
    std::array<std::uint8_t, ACCEL_RANGES> accel_lo;
    std::array<std::uint8_t, ACCEL_RANGES> accel_hi;
  };

  void clear();

  const Dfa* dfa_;
  std::size_t limit_;
  std::vector<std::uint32_t> table_;  // state offset + class -> entry
  // state index * PAIR_ROW + class pair -> the pair row of the state two
  // bytes on, or UNKNOWN (not filled yet, or a step of it is tagged). Rows
  // for the first PAIR_STATES states only.
  std::vector<std::uint32_t> pairs_;
  std::vector<StateId> pool_;  // the NFA sets of the states
  std::vector<StateInfo> states_;
  // Context and set -> the state: state numbers plus one, 0 in an empty
  // slot, placed by hash (see dfa.cpp).
  std::vector<std::uint32_t> index_;
  std::array<std::uint32_t, CONTEXT_COUNT> starts_{};
  std::size_t memory_ = 0;
  std::size_t clears_ = 0;
  // Per-search thrash accounting (see dfa.cpp): the states the search may
  // make before it is judged; the clears during the search; the states
  // made since it began or since its last clear, and where (bytes into the
  // search) that span began; the states of the span that a clear has just
  // ended, while it is yet to be judged.
  std::size_t allowance_ = 0;
  std::size_t search_clears_ = 0;
  std::size_t span_states_ = 0;
  std::size_t span_start_ = 0;
  std::size_t ended_span_states_ = 0;
  bool span_ended_ = false;
  // Reused working sets.
  SparseSet set_a_;
  SparseSet set_b_;
  std::vector<StateId> stack_;
  std::vector<StateId> sorted_;
};

enum class DfaStatus { Match, NoMatch, GaveUp };
struct DfaResult {
  DfaStatus status;
  std::size_t end;  // for Match
};

// Earliest match end at or after `from` (the text before `from` as
// look-behind), or GaveUp when the states the search makes do not pay for
// themselves (see dfa.cpp). With `prefix` (literals
// that every match starts with), the search jumps from one occurrence to
// the next whenever no match is under way.
DfaResult dfa_earliest_end(const Dfa& dfa, DfaCache& cache, std::string_view text, std::size_t from,
                           const LiteralSearch* prefix = nullptr);

}  // namespace sidecar::regex
