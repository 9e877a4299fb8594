// NFA simulation: tracks the set of live NFA states byte by byte, so it
// runs in time proportional to text length times NFA size for any pattern.
// It evaluates every assertion exactly (Unicode word boundaries included)
// and is the fallback for what the lazy DFA gives up on.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "regex/automata/nfa.h"
#include "regex/automata/sparse_set.h"

namespace sidecar::regex {

// Whether `look` holds at `pos` of `text` (the whole text; pos <= size).
bool look_holds(Look look, std::string_view text, std::size_t pos);

struct PikeScratch {
  SparseSet current;
  SparseSet next;
  std::vector<StateId> stack;
};

// The end of the earliest-ending match starting at or after `from`, or npos.
// `text[from - 1]` (when from > 0) is the look-behind context.
std::size_t pike_earliest_end(const Nfa& nfa, PikeScratch& scratch, std::string_view text, std::size_t from);

}  // namespace sidecar::regex
