// Line-feed counting for the per-file search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sidecar::grep {

// The number of line feeds in `text`.
std::uint64_t count_line_feeds(std::string_view text);

}  // namespace sidecar::grep
