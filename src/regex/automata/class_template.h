// A class of the form as a small byte automaton, made once and copied into
// the NFA wherever the class occurs: a byte class is one state, a code-point
// class the UTF-8 forms of its ranges with prefixes merged and equal
// suffixes shared. The size model (size.h) measures classes by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "regex/automata/nfa.h"
#include "regex/hir.h"

namespace sidecar::regex {

constexpr StateId TEMPLATE_NEXT = 0xFFFFFFFFu;

// A class compiled once, with targets relative to its first state and
// TEMPLATE_NEXT for "the state after the class"; copied per use.
struct Template {
  std::vector<NfaState> states;
  std::vector<SparseTransition> sparse;
  StateId entry = 0;
  std::size_t size_bytes() const {
    return states.size() * sizeof(NfaState) + sparse.size() * sizeof(SparseTransition);
  }
};

// The template of a ClassUnicode or ClassBytes node.
Template class_template(const Node& node);

}  // namespace sidecar::regex
