// The pieces of compile_for_lines (regex.h) that work on the intermediate
// form: the rewrite of a form into its line-confined twin, and whether
// every match of a form needs a non-ASCII byte. Private to src/regex/.
#pragma once

#include <optional>

#include "regex/hir.h"

namespace sidecar::regex {

// Rewrites `hir` so that a match can never hold a line feed and the text
// anchors become line anchors; nullopt when the form has CRLF line anchors,
// which this cannot keep (see lines.cpp).
std::optional<Hir> confine_to_lines(Hir hir);

// Whether every match of `hir` holds a byte of 0x80 or above, so that a text
// all of ASCII holds none. A form that can never match needs it vacuously.
bool needs_non_ascii(const Hir& hir);

}  // namespace sidecar::regex
