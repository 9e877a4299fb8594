// The workspace root and the search target, canonicalised and confined, and
// the two ways a walked path becomes reply text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/request.h"
#include "workspace/descriptors.h"

namespace sidecar::workspace {

// The target as reached from the root's descriptor, one component at a time
// without following a link: the walk starts from these descriptors, never
// from the target's text, so a directory swapped for a link after the texts
// were checked cannot lead outside the root. O_PATH descriptors.
struct OpenedTarget {
  // The target itself; invalid when it could no longer be reached as
  // resolved (a component gone, or now a link or another kind), and then
  // `error_number` says why and the walk treats the target as vanished.
  UniqueFd target;
  int error_number = 0;
  // The directory that holds the target and the target's name in it; for a
  // target that is the root itself, invalid and empty.
  UniqueFd parent;
  std::string name;
};

// Canonical absolute paths as realpath(3) gives them: bytes, '/' separated.
// The texts are for display and containment; `opened` is the only way in.
struct SearchScope {
  std::string root;
  std::string target;  // root itself, or a directory or file below it
  std::shared_ptr<const OpenedTarget> opened;
};

// Why resolution refused a request. The driver makes the reply of it.
struct ScopeError {
  enum class Step {
    Root,    // the root could not be canonicalised, or then not reached
    Path,    // the path could not be canonicalised
    Escape,  // the canonical path is not inside the canonical root
  };
  Step step;
  std::string cause;  // the system's error text; empty for Escape
};

// Canonicalises request.root, then request.path on its own, then checks
// component-wise that the target lies inside the root. Then opens the root
// by its canonical components from "/", none of which may be a link (a
// failure is Step::Root with the system's error), and reaches the target
// from it (see OpenedTarget). Runs on the main thread before any walk.
base::Result<SearchScope, ScopeError> resolve_scope(const protocol::Request& request);

// Opens `target` as the root of its own walk, as resolve_scope would for a
// request whose root and path are both `target` (already canonical). For
// walks that do not come from a request: tests and benchmarks.
SearchScope open_scope(std::string_view target);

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
