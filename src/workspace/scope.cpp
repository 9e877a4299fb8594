// resolve_scope: realpath(3) on the request's root and path, then a
// component-wise containment test; and the two conversions that turn a
// walked path into reply text.
#include "workspace/scope.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/utf8.h"

namespace sidecar::workspace {

namespace {

constexpr std::string_view CODE_BAD_ROOT = "bad_root";
constexpr std::string_view CODE_BAD_PATH = "bad_path";
constexpr std::string_view CODE_SANDBOX_ESCAPE = "sandbox_escape";
constexpr std::string_view MESSAGE_ESCAPE = "path escapes root";
constexpr std::string_view NUL_IN_PATH = "file name contains an interior NUL byte";

struct FreeDeleter {
  void operator()(char* p) const { ::free(p); }
};

// The canonical form of `text`, or the error text that follows
// "canonicalize <text>: ".
base::Result<std::string, std::string> canonicalize(const std::string& text) {
  // A C string would end at the NUL and name another file.
  if (text.find('\0') != std::string::npos) return base::fail(std::string(NUL_IN_PATH));
  errno = 0;
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(text.c_str(), nullptr));
  if (!resolved) {
    int error_number = errno;
    return base::fail(std::string(std::strerror(error_number)) + " (os error " +
                      std::to_string(error_number) + ")");
  }
  return std::string(resolved.get());
}

protocol::ErrorReply canonicalize_error(std::string_view code, const std::string& text,
                                        const std::string& cause) {
  return {std::string(code), "canonicalize " + text + ": " + cause};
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

}  // namespace

base::Result<SearchScope, protocol::ErrorReply> resolve_scope(const protocol::Request& request) {
  auto root = canonicalize(request.root);
  if (!root.ok()) return base::fail(canonicalize_error(CODE_BAD_ROOT, request.root, root.error()));
  auto target = canonicalize(request.path);
  if (!target.ok()) return base::fail(canonicalize_error(CODE_BAD_PATH, request.path, target.error()));
  if (!path_starts_with(target.value(), root.value())) {
    return base::fail(protocol::ErrorReply{std::string(CODE_SANDBOX_ESCAPE), std::string(MESSAGE_ESCAPE)});
  }
  return SearchScope{std::move(root).value(), std::move(target).value()};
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
