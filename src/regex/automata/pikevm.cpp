// The NFA simulation. Threads carry no captures: only the earliest end of
// any match is asked for, so a state set is all there is to keep.
#include "regex/automata/pikevm.h"

#include "base/utf8.h"
#include "regex/automata/closure.h"
#include "regex/unicode/ascii_word.h"
#include "regex/unicode/unicode.h"

namespace sidecar::regex {
namespace {

// Length of the strict UTF-8 encoding starting at `p` (0 when invalid) and
// its scalar value.
std::size_t decode(const unsigned char* p, std::size_t avail, char32_t& cp) {
  return base::decode_utf8(std::string_view(reinterpret_cast<const char*>(p), avail), 0, cp);
}

// What lies on one side of a position for the Unicode word assertions: a
// whole character (or the edge of the text) or not, and whether that is a
// word character. A position inside a UTF-8 sequence, or next to a byte
// that belongs to none, has no character on that side; such a side is
// never a word character.
struct Side {
  bool character;
  bool word;
};

Side unicode_side_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {true, false};
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  if (p[pos] < 0x80) return {true, is_ascii_word_byte(p[pos])};
  char32_t cp;
  if (decode(p + pos, text.size() - pos, cp) == 0) return {false, false};
  return {true, unicode::is_word_char(cp)};
}

Side unicode_side_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return {true, false};
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  if (p[pos - 1] < 0x80) return {true, is_ascii_word_byte(p[pos - 1])};
  for (std::size_t len = 2; len <= 4 && len <= pos; ++len) {
    char32_t cp;
    if (decode(p + pos - len, len, cp) == len) return {true, unicode::is_word_char(cp)};
  }
  return {false, false};
}

}  // namespace

bool look_holds(Look look, std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  switch (look) {
    case Look::StartText:
      return pos == 0;
    case Look::EndText:
      return pos == n;
    case Look::StartLine:
      return pos == 0 || at(pos - 1) == '\n';
    case Look::EndLine:
      return pos == n || at(pos) == '\n';
    case Look::StartLineCrlf:
      return pos == 0 || at(pos - 1) == '\n' || (at(pos - 1) == '\r' && (pos == n || at(pos) != '\n'));
    case Look::EndLineCrlf:
      return pos == n || at(pos) == '\r' || (at(pos) == '\n' && (pos == 0 || at(pos - 1) != '\r'));
    default:
      break;
  }
  if ((look_bit(look) & LOOKS_WORD_UNICODE) != 0) {
    // With Unicode on, assertions are tested between characters only. \b,
    // \b{start} and \b{end} need a word character on one side, which
    // settles that already; \B and the half boundaries must check that the
    // sides they look at are characters, or they would hold inside é.
    const Side before = unicode_side_before(text, pos);
    const Side after = unicode_side_after(text, pos);
    switch (look) {
      case Look::WordUnicode:
        return before.word != after.word;
      case Look::NotWordUnicode:
        return before.character && after.character && before.word == after.word;
      case Look::WordStartUnicode:
        return !before.word && after.word;
      case Look::WordEndUnicode:
        return before.word && !after.word;
      case Look::WordStartHalfUnicode:
        return before.character && !before.word;
      case Look::WordEndHalfUnicode:
        return after.character && !after.word;
      case Look::NotWordUnicodeBytewise:
        return before.word == after.word;
      default:
        return false;
    }
  }
  // With Unicode off every byte position counts, and only ASCII bytes are
  // word characters.
  const bool before = pos > 0 && is_ascii_word_byte(at(pos - 1));
  const bool after = pos < n && is_ascii_word_byte(at(pos));
  switch (look) {
    case Look::WordAscii:
      return before != after;
    case Look::NotWordAscii:
      return before == after;
    case Look::WordStartAscii:
      return !before && after;
    case Look::WordEndAscii:
      return before && !after;
    case Look::WordStartHalfAscii:
      return !before;
    case Look::WordEndHalfAscii:
      return !after;
    default:
      return false;
  }
}

namespace {

// Adds the epsilon closure of `id` at `pos` to `set`; true when it reaches
// the match state.
bool add_closure(const Nfa& nfa, SparseSet& set, std::vector<StateId>& stack, StateId id,
                 std::string_view text, std::size_t pos) {
  return add_closure(nfa, set, stack, id, [&](Look look) { return look_holds(look, text, pos); });
}

}  // namespace

std::size_t pike_earliest_end(const Nfa& nfa, PikeScratch& scratch, std::string_view text, std::size_t from) {
  if (scratch.current.capacity() != nfa.states.size()) {
    scratch.current.resize(nfa.states.size());
    scratch.next.resize(nfa.states.size());
  }
  SparseSet* cur = &scratch.current;
  SparseSet* nxt = &scratch.next;
  cur->clear();
  bool matched = false;
  for (std::size_t pos = from;; ++pos) {
    // A new thread starts at every position: matches may start anywhere.
    matched |= add_closure(nfa, *cur, scratch.stack, nfa.start, text, pos);
    if (matched) return pos;
    if (pos == text.size()) return std::string_view::npos;
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    nxt->clear();
    for (StateId s : *cur) {
      const NfaState& st = nfa.states[s];
      if (st.kind == StateKind::ByteRange) {
        if (b >= st.lo && b <= st.hi) {
          matched |= add_closure(nfa, *nxt, scratch.stack, st.next, text, pos + 1);
        }
      } else if (st.kind == StateKind::Sparse) {
        // The ranges are sorted: find the last one starting at or below b.
        const SparseTransition* lo = nfa.sparse.data() + st.next;
        std::uint32_t n = st.count;
        while (n > 1) {
          const std::uint32_t half = n / 2;
          if (lo[half].lo <= b) lo += half;
          n -= half;
        }
        if (b >= lo->lo && b <= lo->hi) {
          matched |= add_closure(nfa, *nxt, scratch.stack, lo->next, text, pos + 1);
        }
      }
    }
    std::swap(cur, nxt);
  }
}

}  // namespace sidecar::regex
