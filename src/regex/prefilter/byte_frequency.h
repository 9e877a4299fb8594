// How often each byte occurs in source code and prose, roughly: the one
// estimate by which literal extraction weighs factors against each other
// and the literal searcher picks the offsets it scans for.
#pragma once

#include <array>
#include <cstdint>

#include "base/byte_set.h"

namespace sidecar::regex {

// The byte's rank, from FREQUENCY_SPACE (255, the commonest) down; only the
// order matters.
int byte_frequency(std::uint8_t b);

// A rough share of text for each byte, from its rank.
const std::array<double, 256>& byte_shares();

// The summed share of the bytes of `s`.
double share_of(const base::ByteSet& s);

}  // namespace sidecar::regex
