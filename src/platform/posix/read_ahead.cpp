// Read-ahead on POSIX systems: posix_fadvise(POSIX_FADV_WILLNEED) per file
// where the system has it (Linux, FreeBSD), nothing where it has not (macOS).
// Advice cannot tell which files were out of memory.
#include <fcntl.h>

#include <memory>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {
namespace {

#ifdef POSIX_FADV_WILLNEED
// A file's first bytes, enough for most files searched whole, and little
// waste on a larger one.
constexpr off_t ADVISED_BYTES = 256 * 1024;
constexpr bool ADVICE = true;
void advise(const Handle& file) {
  ::posix_fadvise(posix::fd_of(file), 0, ADVISED_BYTES, POSIX_FADV_WILLNEED);
}
#else
constexpr bool ADVICE = false;
void advise(const Handle&) {}
#endif

}  // namespace

class Prefetcher::State {};

Prefetcher::Prefetcher() = default;
Prefetcher::~Prefetcher() = default;

std::size_t Prefetcher::batch(std::size_t) { return ADVICE ? 1 : 0; }

std::size_t Prefetcher::start(std::span<const Handle> files) {
  for (const Handle& file : files) advise(file);
  return 0;
}

bool Prefetcher::tells() const { return false; }

}  // namespace sidecar::platform
