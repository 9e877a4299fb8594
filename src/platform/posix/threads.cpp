// Sleeping on a word of memory on POSIX systems: std::atomic's own wait,
// which is a futex on Linux.
#include "platform/platform.h"

namespace sidecar::platform {

void wait_on_word(const std::atomic<int>& word, int value) noexcept {
  word.wait(value, std::memory_order_relaxed);
}

void wake_one_on_word(std::atomic<int>& word) noexcept { word.notify_one(); }

}  // namespace sidecar::platform
