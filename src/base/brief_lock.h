// A lock for critical sections of a few hundred nanoseconds taken by a few
// threads at once: a thread that finds it taken spins about that long before
// it sleeps, since putting a thread to sleep and waking it costs several
// microseconds, far more than the wait. Lockable, so std::lock_guard,
// std::unique_lock and std::condition_variable_any take it.
#pragma once

#include <atomic>

#include "platform/platform.h"

namespace sidecar::base {

// Tells the processor that this is a spin-wait loop: it eases off the
// core's other thread and the memory bus.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

class BriefLock {
 public:
  void lock() {
    if (try_lock()) return;
    for (int spin = 0; spin < SPINS; ++spin) {
      spin_pause();
      if (state_.load(std::memory_order_relaxed) == FREE && try_lock()) return;
    }
    // Marked as having sleepers: the unlock that frees it wakes one.
    while (state_.exchange(SLEEPERS, std::memory_order_acquire) != FREE) {
      platform::wait_on_word(state_, SLEEPERS);
    }
  }
  bool try_lock() {
    int expected = FREE;
    return state_.compare_exchange_strong(expected, TAKEN, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(FREE, std::memory_order_release) == SLEEPERS) platform::wake_one_on_word(state_);
  }

 private:
  static constexpr int FREE = 0;
  static constexpr int TAKEN = 1;
  static constexpr int SLEEPERS = 2;
  // About a microsecond of pauses on current processors: longer than the
  // critical sections it guards, shorter than a sleep and a wake.
  static constexpr int SPINS = 200;
  std::atomic<int> state_{FREE};
};

}  // namespace sidecar::base
