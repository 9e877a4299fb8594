// The limits a pattern is refused past, whichever layer finds it. A leaf:
// the parser, the translation, the automaton and the glob compiler judge by
// the same numbers, and the refusals' texts name them.
#pragma once

#include <cstddef>

namespace sidecar::regex {

// Refused past this many bytes of compiled automaton.
constexpr std::size_t COMPILED_SIZE_LIMIT = 104857600;
// Refused past this many levels of syntax nested in each other.
constexpr int NESTING_LIMIT = 250;

}  // namespace sidecar::regex
