// The one model of automaton size that the size limit is judged by: the
// bytes of the NFA's three arrays (Nfa::size_bytes), as each part of a
// pattern adds them. Three steps judge a pattern by it: compile_nfa before
// it makes a state, SizeTally (hir.h) while a form is built, and the
// screening pass over a very long pattern (syntax/parse_screen.cpp), which
// keeps no tree and counts the least that each item adds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "regex/automata/nfa.h"
#include "regex/hir.h"

namespace sidecar::regex {

// A state, an entry of a union's target list, and a transition of a state
// that branches on byte ranges.
constexpr std::uint64_t NFA_STATE_BYTES = sizeof(NfaState);
constexpr std::uint64_t NFA_UNION_ENTRY_BYTES = sizeof(StateId);
constexpr std::uint64_t NFA_SPARSE_BYTES = sizeof(SparseTransition);
// A union of two targets: what each optional copy of a repetition's operand
// adds, and a repetition's loop.
constexpr std::uint64_t NFA_UNION2_BYTES = NFA_STATE_BYTES + 2 * NFA_UNION_ENTRY_BYTES;
// What every automaton has: the match state, and the unanchored prefix's
// union of two and its loop over every byte.
constexpr std::uint64_t NFA_FIXED_BYTES = 2 * NFA_STATE_BYTES + NFA_UNION2_BYTES;
// The least that an item which consumes or asserts compiles to: one state
// (a literal's first byte, a class's entry, an assertion).
constexpr std::uint64_t NFA_MIN_ITEM_BYTES = NFA_STATE_BYTES;

// Saturating sums and products: anything past `cap` counts as `cap`, so no
// sum or product can wrap.
struct SizeBound {
  std::uint64_t cap;
  std::uint64_t add(std::uint64_t a, std::uint64_t b) const { return b >= cap || a > cap - b ? cap : a + b; }
  std::uint64_t mul(std::uint64_t a, std::uint64_t b) const {
    if (a == 0 || b == 0) return 0;
    return a > cap / b ? cap : std::min(cap, a * b);
  }
};

// Saturates one past `limit`: a sum past the limit stays past it.
constexpr SizeBound size_bound(std::size_t limit) {
  return SizeBound{std::min<std::uint64_t>(limit, UINT64_MAX - 1) + 1};
}

// The copies a repetition min..max (max REPEAT_UNBOUNDED for none) makes
// of its operand: one per required or optional occurrence, at least one
// for a loop, none for {0}.
constexpr std::uint64_t repetition_copies(std::uint32_t min, std::uint32_t max) {
  if (max == REPEAT_UNBOUNDED) return std::max<std::uint64_t>(min, 1);
  return max;
}

// What a repetition adds beside its operand's copies: a union of two per
// optional copy, or one for its loop; nothing for {0}.
std::uint64_t repetition_own_bytes(std::uint32_t min, std::uint32_t max, const SizeBound& bound);

// A repetition of an operand of `operand` bytes, its copies included; an
// operand that compiles to nothing, or none of it, compiles to nothing.
std::uint64_t repetition_bytes(std::uint64_t operand, std::uint32_t min, std::uint32_t max,
                               const SizeBound& bound);

// An alternation's union, with an entry per branch (the Fail state that
// stands for an alternation of no branch).
std::uint64_t alternation_own_bytes(std::uint64_t branches, const SizeBound& bound);

// What one node adds apart from its children, whose copies node_copies
// (hir.h) settles: a literal is one state per byte, a class its template
// (`template_bytes`, from class_template_bytes), an assertion one state, an
// alternation and a repetition as above.
std::uint64_t own_bytes(const Node& node, std::uint64_t template_bytes, const SizeBound& bound);

// The bytes of class_template(node) for a class node. A byte class is
// worked out without making its template; a code-point class is built,
// which takes a while for a large one.
std::uint64_t class_template_bytes(const Node& node);

}  // namespace sidecar::regex
