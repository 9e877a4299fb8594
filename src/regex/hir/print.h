// The compact printed form of a Hir (print.cpp), which the tests compare.
#pragma once

#include <string>

#include "regex/hir.h"

namespace sidecar::regex {

// A compact one-line form of the Hir, for tests and debugging:
// "abc" literals, [a-z] code-point classes, b[\x00-\x7F] byte classes,
// \A \z (?m:^) (?mR:$) \b (?-u:\b) \b{start} ... looks, x{min,max} and
// x{min,max}? repetitions (max empty when unbounded), cat(...), alt(...),
// () for the empty node.
std::string to_debug_string(const Hir& hir);

}  // namespace sidecar::regex
