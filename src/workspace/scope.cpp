// resolve_scope: realpath(3) on the request's root and path, a
// component-wise containment test, then the root opened and the target
// reached from it by descriptors; and the two conversions that turn a walked
// path into reply text.
#include "workspace/scope.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/utf8.h"

namespace sidecar::workspace {

namespace {

constexpr std::string_view NUL_IN_PATH = "file name contains an interior NUL byte";

struct FreeDeleter {
  void operator()(char* p) const { ::free(p); }
};

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

// The canonical form of `text`, or the error text that follows
// "canonicalize <text>: ".
base::Result<std::string, std::string> canonicalize(const std::string& text) {
  // A C string would end at the NUL and name another file.
  if (text.find('\0') != std::string::npos) return base::fail(std::string(NUL_IN_PATH));
  errno = 0;
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(text.c_str(), nullptr));
  if (!resolved) {
    return base::fail(os_error_text(errno));
  }
  return std::string(resolved.get());
}

// Walks the components of `path` (names between '/' separators, a leading
// '/' being a component of its own) in step with those of `base`. Returns
// the offset in `path` just past the last component matched, or npos when a
// component of `base` is missing from `path` or differs.
std::size_t match_components(std::string_view path, std::string_view base) {
  std::size_t p = 0;
  std::size_t b = 0;
  bool base_absolute = !base.empty() && base[0] == '/';
  bool path_absolute = !path.empty() && path[0] == '/';
  // The root separator is a component: only an empty base (no components
  // at all) lies at the start of a path that differs from it there.
  if (base_absolute != path_absolute) return base.empty() ? 0 : std::string_view::npos;
  std::size_t matched_end = path_absolute ? 1 : 0;
  for (;;) {
    while (b < base.size() && base[b] == '/') ++b;
    while (p < path.size() && path[p] == '/') ++p;
    if (b == base.size()) return matched_end;
    if (p == path.size()) return std::string_view::npos;
    std::size_t b_end = base.find('/', b);
    if (b_end == std::string_view::npos) b_end = base.size();
    std::size_t p_end = path.find('/', p);
    if (p_end == std::string_view::npos) p_end = path.size();
    if (base.substr(b, b_end - b) != path.substr(p, p_end - p)) return std::string_view::npos;
    b = b_end;
    p = p_end;
    matched_end = p_end;
  }
}

// O_PATH: the descriptor names the object and reaches below it, but needs
// no read access to it and opens nothing (a fifo does not block, a device
// is not touched). O_NOFOLLOW with O_PATH opens a link itself, which
// fstat then shows for what it is.
constexpr int STEP_FLAGS = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// The names between the separators of `path`, in order.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) names.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Opens `name` below `from` without following a link. A link, or a
// non-directory where the walk must go further down, is refused with ELOOP
// or ENOTDIR: resolution saw a directory there, so the tree has changed.
UniqueFd step(int from, const std::string& name, bool directory, int& error_number) {
  UniqueFd next(::openat(from, name.c_str(), STEP_FLAGS));
  if (!next.valid()) {
    error_number = errno;
    return next;
  }
  struct stat status {};
  if (::fstat(next.get(), &status) != 0) {
    error_number = errno;
    return UniqueFd();
  }
  if (S_ISLNK(status.st_mode) || (directory && !S_ISDIR(status.st_mode))) {
    error_number = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
    return UniqueFd();
  }
  return next;
}

// The canonical root opened from "/" one component at a time, none of them
// a link: the descriptor is the object the root's text names, not whatever
// a link swapped into one of its ancestors since realpath would lead to.
UniqueFd open_root(std::string_view root, int& error_number) {
  std::vector<std::string> names = components(root);
  // "/" cannot be a link, so its first name is opened by that short path,
  // which is the same step as opening "/" and then the name below it; and
  // a user-mode emulator that maps "/" into a system root of its own still
  // sees this path as the host's.
  UniqueFd at(names.empty() ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                            : step(AT_FDCWD, "/" + names[0], names.size() > 1, error_number).release());
  if (!at.valid()) {
    if (names.empty()) error_number = errno;
    return at;
  }
  for (std::size_t i = 1; i < names.size(); ++i) {
    at = step(at.get(), names[i], i + 1 < names.size(), error_number);
    if (!at.valid()) return at;
  }
  return at;
}

// What a failed step means: a tree that changed since resolution reads as a
// target that vanished, which the walk passes over like any vanished entry;
// running out of descriptors or memory is no such thing and must not be
// reported as an empty search.
bool means_changed(int error_number) {
  return error_number != EMFILE && error_number != ENFILE && error_number != ENOMEM;
}

// Ends the process for a failure that is no fault of the request: the
// root or target could not be opened for want of descriptors or memory.
[[noreturn]] void fail_out_of_resources(int error_number) {
  if (error_number == ENOMEM) throw std::bad_alloc();
  fail_out_of_descriptors();
}

// Reaches `target` (inside `root`, both canonical) from the root's
// descriptor. Fails only with an error that is not a change of the tree.
base::Result<std::shared_ptr<const OpenedTarget>, int> open_target(UniqueFd root, std::string_view root_text,
                                                                   std::string_view target) {
  auto opened = std::make_shared<OpenedTarget>();
  std::vector<std::string> names = components(target.substr(match_components(target, root_text)));
  if (names.empty()) {
    opened->target = std::move(root);
    return std::shared_ptr<const OpenedTarget>(std::move(opened));
  }
  UniqueFd at = std::move(root);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    at = step(at.get(), names[i], true, opened->error_number);
    if (!at.valid()) {
      if (!means_changed(opened->error_number)) return base::fail(opened->error_number);
      return std::shared_ptr<const OpenedTarget>(std::move(opened));
    }
  }
  opened->name = names.back();
  opened->target = step(at.get(), opened->name, false, opened->error_number);
  if (!opened->target.valid() && !means_changed(opened->error_number))
    return base::fail(opened->error_number);
  opened->parent = std::move(at);
  return std::shared_ptr<const OpenedTarget>(std::move(opened));
}

}  // namespace

base::Result<SearchScope, ScopeError> resolve_scope(const protocol::Request& request) {
  auto root = canonicalize(request.root);
  if (!root.ok()) return base::fail(ScopeError{ScopeError::Step::Root, std::move(root).error()});
  auto target = canonicalize(request.path);
  if (!target.ok()) return base::fail(ScopeError{ScopeError::Step::Path, std::move(target).error()});
  if (!path_starts_with(target.value(), root.value())) return base::fail(ScopeError{ScopeError::Step::Escape, {}});
  int error_number = 0;
  UniqueFd root_fd = open_root(root.value(), error_number);
  if (!root_fd.valid()) {
    if (!means_changed(error_number)) fail_out_of_resources(error_number);
    return base::fail(ScopeError{ScopeError::Step::Root, os_error_text(error_number)});
  }
  auto opened = open_target(std::move(root_fd), root.value(), target.value());
  if (!opened.ok()) fail_out_of_resources(opened.error());
  return SearchScope{std::move(root).value(), std::move(target).value(), std::move(opened).value()};
}

SearchScope open_scope(std::string_view target) {
  int error_number = 0;
  UniqueFd root_fd = open_root(target, error_number);
  std::shared_ptr<const OpenedTarget> opened;
  if (root_fd.valid()) {
    auto reached = open_target(std::move(root_fd), target, target);
    if (reached.ok()) opened = std::move(reached).value();
  }
  if (!opened) {
    auto failed = std::make_shared<OpenedTarget>();
    failed->error_number = error_number != 0 ? error_number : EMFILE;
    opened = std::move(failed);
  }
  return SearchScope{std::string(target), std::string(target), std::move(opened)};
}

std::string display_path(std::string_view path) {
  // A backslash is an ordinary file-name byte on Linux: turning it into '/'
  // would name another file, so only invalid UTF-8 is replaced.
  return base::to_utf8_lossy(path);
}

std::string display_relative(std::string_view path, std::string_view base) {
  std::size_t rest = match_components(path, base);
  if (rest == std::string_view::npos) return display_path(path);
  std::string_view remainder = path.substr(rest);
  while (!remainder.empty() && remainder.front() == '/') remainder.remove_prefix(1);
  return display_path(remainder);
}

bool path_starts_with(std::string_view path, std::string_view base) {
  return match_components(path, base) != std::string_view::npos;
}

}  // namespace sidecar::workspace
