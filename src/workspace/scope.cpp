// resolve_scope: the platform's canonical forms of the request's root and
// path, a component-wise containment test, then the target reached from the
// top of the file system; and the two conversions that turn a walked path
// into reply text.
#include "workspace/scope.h"

#include <new>
#include <string_view>

#include "base/utf16.h"
#include "base/utf8.h"
#include "workspace/descriptors.h"

namespace sidecar::workspace {

namespace {

// What a failed step means: a tree that changed since resolution reads as a
// target that vanished, which the walk passes over like any vanished entry;
// running out of handles or memory is no such thing and must not be
// reported as an empty search.
bool means_changed(const platform::OsError& error) {
  return !error.shortage() && error.kind() != platform::ErrorKind::OutOfMemory;
}

// Ends the process for a failure that is no fault of the request: the
// root or target could not be reached for want of handles or memory.
[[noreturn]] void fail_out_of_resources(const platform::OsError& error) {
  if (error.kind() == platform::ErrorKind::OutOfMemory) throw std::bad_alloc();
  fail_out_of_descriptors();
}

// The target reached, or vanished; None when the root itself failed (the
// error in `root_error`).
std::shared_ptr<const OpenedTarget> open_target(platform::NativeView root, platform::NativeView target,
                                                std::optional<platform::OsError>& root_error) {
  auto opened = std::make_shared<OpenedTarget>();
  base::Result<platform::Reached, platform::ReachError> reached = platform::reach(root, target);
  if (reached.ok()) {
    opened->reached = std::move(reached).value();
  } else {
    const platform::ReachError& failed = reached.error();
    if (!means_changed(failed.error)) fail_out_of_resources(failed.error);
    if (failed.in_root) {
      root_error = failed.error;
      return nullptr;
    }
    opened->error = failed.error;
  }
  return opened;
}

// A path's units as UTF-8 text: bytes with each maximal invalid sequence
// one U+FFFD; 16-bit units (Windows) with each unpaired surrogate one.
template <typename Unit>
std::string text_of(std::basic_string_view<Unit> units) {
  if constexpr (sizeof(Unit) == 1) {
    return base::to_utf8_lossy(units);
  } else {
    return base::utf16_to_utf8(units);
  }
}

}  // namespace

base::Result<SearchScope, ScopeError> resolve_scope(const protocol::Request& request) {
  auto root = platform::canonicalize(request.root);
  if (!root.ok()) return base::fail(ScopeError{ScopeError::Step::Root, root.error().describe()});
  auto target = platform::canonicalize(request.path);
  if (!target.ok()) return base::fail(ScopeError{ScopeError::Step::Path, target.error().describe()});
  if (!path_starts_with(target.value(), root.value()))
    return base::fail(ScopeError{ScopeError::Step::Escape, {}});
  std::optional<platform::OsError> root_error;
  std::shared_ptr<const OpenedTarget> opened = open_target(root.value(), target.value(), root_error);
  if (!opened) return base::fail(ScopeError{ScopeError::Step::Root, root_error->describe()});
  return SearchScope{std::move(root).value(), std::move(target).value(), std::move(opened)};
}

SearchScope open_scope(platform::NativeView target) {
  std::optional<platform::OsError> root_error;
  std::shared_ptr<const OpenedTarget> opened = open_target(target, target, root_error);
  if (!opened) {
    auto failed = std::make_shared<OpenedTarget>();
    failed->error = *root_error;
    opened = std::move(failed);
  }
  return SearchScope{platform::NativeString(target), platform::NativeString(target), std::move(opened)};
}

std::string display_path(platform::NativeView path) {
  std::string text = text_of(path);
  // Only where a backslash separates is it written as '/': on POSIX systems
  // it is a byte of a name, and turning it into '/' would name another file.
  if constexpr (platform::is_separator('\\')) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  return text;
}

std::string display_relative(platform::NativeView path, platform::NativeView base) {
  std::size_t rest = platform::match_components(path, base);
  if (rest == platform::NativeView::npos) return display_path(path);
  platform::NativeView remainder = path.substr(rest);
  while (!remainder.empty() && platform::is_separator(remainder.front())) remainder.remove_prefix(1);
  return display_path(remainder);
}

bool path_starts_with(platform::NativeView path, platform::NativeView base) {
  return platform::match_components(path, base) != platform::NativeView::npos;
}

}  // namespace sidecar::workspace
