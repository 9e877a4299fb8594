// A lock over data that the walker threads change together. A std::mutex
// has no poisoned state, so this lock keeps one: a holder that leaves its
// section by an exception may have left the data half changed, and every
// later taker ends the process with the lock's fixed message rather than
// trust it. Running out of memory is no such exit (below).
#pragma once

#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "base/fatal.h"

namespace sidecar::base {

class PoisonableLock {
 public:
  // `poisoned_message` must outlive the lock (a constant, as a rule).
  explicit PoisonableLock(std::string_view poisoned_message) : message_(poisoned_message) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  // Runs `section` holding the lock and returns what it returns; a poisoned
  // lock ends the process instead. A section must leave the data as it found
  // it when it throws std::bad_alloc, as the standard containers do when an
  // append cannot allocate; so an allocation failure passes through without
  // poisoning anything and reaches main, which reports it as out of memory
  // (other threads may still take the lock meanwhile and find the data
  // whole). Any other exception poisons the lock.
  template <typename Section>
  decltype(auto) run(Section&& section) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (poisoned_) fail_invariant(message_);
    try {
      return std::forward<Section>(section)();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::string_view message_;
};

}  // namespace sidecar::base
