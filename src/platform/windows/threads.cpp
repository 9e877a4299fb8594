// Sleeping on a word of memory on Windows: WaitOnAddress. The C++ library of
// mingw-w64 (GCC 12) waits on std::atomic with a check and a sleep that a
// wake can fall between, and the sleeper then sleeps for good.
#include "platform/platform.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {

void wait_on_word(const std::atomic<int>& word, int value) noexcept {
  static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
  WaitOnAddress(const_cast<std::atomic<int>*>(&word), &value, sizeof value, INFINITE);
}

void wake_one_on_word(std::atomic<int>& word) noexcept { WakeByAddressSingle(&word); }

}  // namespace sidecar::platform
