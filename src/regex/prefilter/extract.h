// Prefilters taken from the intermediate form: literals that every match
// must contain (searched for by literal_search.h), so that text holding
// none of them is never run through an automaton, and the bytes a text
// must start and end with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_set.h"
#include "regex/hir.h"

namespace sidecar::regex {

struct LiteralInfo {
  // Every match contains one of these (none empty); empty when no such
  // small set was found.
  std::vector<std::string> literals;
  // Every match starts with one of them.
  bool prefix = false;
  // The pattern matches exactly these strings and has no assertions: no
  // automaton is needed at all.
  bool exact = false;
  // A byte set per byte of a text that every match contains, when that is
  // a clearly rarer prefilter than `literals`: a run of classes too large to
  // spell out, as in [A-Z]{2,}_[0-9]+. Empty otherwise.
  std::vector<base::ByteSet> positions;
  // Every match starts with such a text.
  bool positions_prefix = false;
};

LiteralInfo extract_literals(const Hir& hir);

// Bytes a text must start and end with to hold any match: the literals
// right after a start-of-text assertion that opens the pattern, and right
// before an end-of-text assertion that closes it. Globs are all anchored,
// and most entries of a walk fail on these before any automaton runs.
struct AnchoredAffixes {
  std::string prefix;
  std::string suffix;
};

AnchoredAffixes anchored_affixes(const Hir& hir);

}  // namespace sidecar::regex
