// The epsilon closure, written once for both matchers: the lazy DFA tells
// which assertions hold from a set it has worked out for the position, the
// NFA simulation by looking at the text around it.
#pragma once

#include <vector>

#include "regex/automata/nfa.h"
#include "regex/automata/sparse_set.h"

namespace sidecar::regex {

// Adds to `set` the states reachable from `id` by epsilon moves, following a
// Look state where holds(look) is true; true when the match state is among
// them. `stack` is working memory, left empty.
template <typename LookHolds>
bool add_closure(const Nfa& nfa, SparseSet& set, std::vector<StateId>& stack, StateId id, LookHolds&& holds) {
  // Fast path: a state that consumes a byte is its own closure.
  const StateKind kind = nfa.states[id].kind;
  if (kind == StateKind::ByteRange || kind == StateKind::Sparse) {
    set.insert(id);
    return false;
  }
  bool matched = false;
  stack.push_back(id);
  while (!stack.empty()) {
    const StateId s = stack.back();
    stack.pop_back();
    if (!set.insert(s)) continue;
    const NfaState& st = nfa.states[s];
    switch (st.kind) {
      case StateKind::Union:
        for (std::uint32_t i = st.count; i-- > 0;) stack.push_back(nfa.union_targets[st.next + i]);
        break;
      case StateKind::Look:
        if (holds(st.look)) stack.push_back(st.next);
        break;
      case StateKind::Match:
        matched = true;
        break;
      default:
        break;
    }
  }
  return matched;
}

}  // namespace sidecar::regex
