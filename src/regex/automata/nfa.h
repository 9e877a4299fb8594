// Thompson NFA over bytes, built from the intermediate form. Code-point
// classes become UTF-8 byte-range automata (prefixes merged, suffixes
// shared); assertions stay as conditional epsilon states that the matchers
// evaluate. Private to src/regex/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "regex/hir.h"

namespace sidecar::regex {

using StateId = std::uint32_t;

enum class StateKind : std::uint8_t {
  ByteRange,  // one byte in lo..hi, then `next`
  Sparse,     // one byte, target by range: sparse[next .. next + count)
  Union,      // epsilon to each of union_targets[next .. next + count)
  Look,       // epsilon to `next` where `look` holds
  Match,
  Fail,
};

struct NfaState {
  StateKind kind = StateKind::Fail;
  Look look = Look::StartText;
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  StateId next = 0;
  std::uint32_t count = 0;
};

struct SparseTransition {
  std::uint8_t lo;
  std::uint8_t hi;
  StateId next;
};

// A set of Look kinds, one bit per enumerator.
using LookSet = std::uint32_t;
constexpr LookSet look_bit(Look look) { return LookSet{1} << static_cast<unsigned>(look); }

constexpr LookSet LOOKS_LINE = look_bit(Look::StartLine) | look_bit(Look::EndLine);
constexpr LookSet LOOKS_CRLF = look_bit(Look::StartLineCrlf) | look_bit(Look::EndLineCrlf);
constexpr LookSet LOOKS_TEXT = look_bit(Look::StartText) | look_bit(Look::EndText);
constexpr LookSet LOOKS_WORD_UNICODE =
    look_bit(Look::WordUnicode) | look_bit(Look::NotWordUnicode) | look_bit(Look::WordStartUnicode) |
    look_bit(Look::WordEndUnicode) | look_bit(Look::WordStartHalfUnicode) |
    look_bit(Look::WordEndHalfUnicode) | look_bit(Look::NotWordUnicodeBytewise);
constexpr LookSet LOOKS_WORD_ASCII = look_bit(Look::WordAscii) | look_bit(Look::NotWordAscii) |
                                     look_bit(Look::WordStartAscii) | look_bit(Look::WordEndAscii) |
                                     look_bit(Look::WordStartHalfAscii) | look_bit(Look::WordEndHalfAscii);

struct Nfa {
  std::vector<NfaState> states;
  std::vector<StateId> union_targets;
  std::vector<SparseTransition> sparse;
  StateId start = 0;  // matches at the current position only
  // `start` preceded by a loop over every byte: a match anywhere later.
  StateId start_unanchored = 0;
  LookSet looks = 0;  // the assertions that occur

  // The size the limit is judged by: the bytes of the three arrays above.
  std::size_t size_bytes() const {
    return states.size() * sizeof(NfaState) + union_targets.size() * sizeof(StateId) +
           sparse.size() * sizeof(SparseTransition);
  }
};

// Refused with "compiled regex exceeds size limit of 104857600" when the
// arrays would pass the limit; the size is worked out from the form (by the
// model of size.h) before any state is made, so a refused pattern costs
// little time or memory.
base::Result<Nfa, std::string> compile_nfa(const Hir& hir, std::size_t size_limit);

}  // namespace sidecar::regex
