// Path syntax and canonical paths on POSIX systems: '/' separates, a leading
// '/' is a component of its own, and canonical is what realpath(3) gives.
#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {
namespace {

// A C string would end at the NUL and name another file.
constexpr std::string_view NUL_IN_PATH = "file name contains an interior NUL byte";

struct FreeDeleter {
  void operator()(char* p) const { ::free(p); }
};

}  // namespace

std::size_t match_components(NativeView path, NativeView base) {
  std::size_t p = 0;
  std::size_t b = 0;
  bool base_absolute = !base.empty() && base[0] == '/';
  bool path_absolute = !path.empty() && path[0] == '/';
  // The root separator is a component: only an empty base (no components
  // at all) lies at the start of a path that differs from it there.
  if (base_absolute != path_absolute) return base.empty() ? 0 : NativeView::npos;
  std::size_t matched_end = path_absolute ? 1 : 0;
  for (;;) {
    while (b < base.size() && base[b] == '/') ++b;
    while (p < path.size() && path[p] == '/') ++p;
    if (b == base.size()) return matched_end;
    if (p == path.size()) return NativeView::npos;
    std::size_t b_end = base.find('/', b);
    if (b_end == NativeView::npos) b_end = base.size();
    std::size_t p_end = path.find('/', p);
    if (p_end == NativeView::npos) p_end = path.size();
    if (base.substr(b, b_end - b) != path.substr(p, p_end - p)) return NativeView::npos;
    b = b_end;
    p = p_end;
    matched_end = p_end;
  }
}

base::Result<NativeString, CanonicalError> canonicalize(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return base::fail(CanonicalError{.refusal = NUL_IN_PATH});
  const std::string path(text);
  errno = 0;
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return base::fail(CanonicalError{posix::last_error(), {}});
  return NativeString(resolved.get());
}

}  // namespace sidecar::platform
