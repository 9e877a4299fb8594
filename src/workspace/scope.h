// The workspace root and the search target, canonicalised and confined, and
// the two ways a walked path becomes reply text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace sidecar::workspace {

// Canonical absolute paths as realpath(3) gives them: bytes, '/' separated.
struct SearchScope {
  std::string root;
  std::string target;  // root itself, or a directory or file below it
};

// Canonicalises request.root ("bad_root"), then request.path on its own
// ("bad_path"), then checks component-wise that the target lies inside the
// root ("sandbox_escape"). Runs on the main thread before any walk.
base::Result<SearchScope, protocol::ErrorReply> resolve_scope(const protocol::Request& request);

// Lossy UTF-8: each maximal invalid sequence becomes one U+FFFD. A backslash
// is an ordinary file-name byte on Linux and stays as it is.
std::string display_path(std::string_view path);

// The rest of `path` after the components of `base`, without leading
// separators, through display_path; `path` whole when it is not below `base`.
std::string display_relative(std::string_view path, std::string_view base);

// True when `path` equals `base` or lies below it, compared component by
// component (so "/ws" does not contain "/wsx/a").
bool path_starts_with(std::string_view path, std::string_view base);

}  // namespace sidecar::workspace
