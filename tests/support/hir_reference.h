// A deliberately simple matcher over the intermediate form, for tests only:
// it computes, node by node, every position a node can end at from a given
// start. Polynomial on small texts, nothing clever, easy to check by eye.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "regex/hir.h"

namespace sidecar::regex {

// Whether `hir` matches anywhere in `text`; assertions see the whole text.
bool reference_search(const Hir& hir, std::string_view text);

// Whether `hir` matches all of `text`.
bool reference_full_match(const Hir& hir, std::string_view text);

// The smallest end of a match starting at or after `from` (assertions still
// see the whole text, so text[from - 1] is the look-behind context).
std::optional<std::size_t> reference_earliest_end(const Hir& hir, std::string_view text, std::size_t from);

}  // namespace sidecar::regex
