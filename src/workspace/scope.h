// The workspace root and the search target, canonicalised and confined, and
// the two ways a walked path becomes reply text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/platform.h"
#include "protocol/request.h"

namespace sidecar::workspace {

// The target as reached from the top of the file system one component at a
// time without following a link: the walk starts from the directory that
// holds it, never from the target's text, so a directory swapped for a link
// after the texts were checked cannot lead outside the root.
struct OpenedTarget {
  // Empty when the target could no longer be reached as resolved (a
  // component gone, or now a link or another kind); `error` then says why,
  // and the walk treats the target as vanished.
  std::optional<platform::Reached> reached;
  platform::OsError error = platform::OsError::not_found();
};

// Canonical absolute paths as the platform gives them (realpath(3) on POSIX
// systems), in its own form. The texts are for display and containment;
// `opened` is the only way in.
struct SearchScope {
  platform::NativeString root;
  platform::NativeString target;  // root itself, or a directory or file below it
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
  std::string cause;  // the platform's error text; empty for Escape
};

// Canonicalises request.root, then request.path on its own, then checks
// component-wise that the target lies inside the root. Then reaches the
// target from the top of the file system through the root's canonical
// components, none of which may be a link (a failure on the root's own
// components is Step::Root with the system's error; below them the target
// counts as vanished, see OpenedTarget). Runs on the main thread before any
// walk. Running out of handles or memory is no fault of the request: it ends
// the process (status 101, or std::bad_alloc).
base::Result<SearchScope, ScopeError> resolve_scope(const protocol::Request& request);

// Opens `target` as the root of its own walk, as resolve_scope would for a
// request whose root and path are both `target` (already canonical). For
// walks that do not come from a request: tests and benchmarks.
SearchScope open_scope(platform::NativeView target);

// The path as UTF-8 text: each invalid sequence (on Windows each unpaired
// surrogate) becomes one U+FFFD, and each separator of the platform '/'. A
// backslash separates on Windows only: on POSIX systems it is an ordinary
// byte of a name and stays as it is.
std::string display_path(platform::NativeView path);

// The rest of `path` after the components of `base`, without leading
// separators, through display_path; `path` whole when it is not below `base`.
std::string display_relative(platform::NativeView path, platform::NativeView base);

// True when `path` equals `base` or lies below it, compared component by
// component (so "/ws" does not contain "/wsx/a").
bool path_starts_with(platform::NativeView path, platform::NativeView base);

}  // namespace sidecar::workspace
