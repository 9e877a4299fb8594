// Byte-level helpers of the per-file search: the lossy decode of a reported
// line and line-feed counting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sidecar::grep {

// `bytes` as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The number of line feeds in `text`.
std::uint64_t count_line_feeds(std::string_view text);

}  // namespace sidecar::grep
