// The brief lock as the walk takes it: four threads handing work to one
// another through a condition variable over the lock, again and again.
// Regression for the walk's threads asleep on the lock for good under
// Windows, where mingw-w64's C++ library (GCC 12) waits on an atomic with a
// check and a sleep that a wake could fall between.
#include "base/brief_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace sidecar::base {
namespace {

TEST(BriefLock, ThreadsHandingWorkToEachOtherNeverSleepForGood) {
  constexpr int ROUNDS = 100;
  constexpr int THREADS = 4;
  constexpr long ITEMS = 20000;
  std::future<long> done = std::async(std::launch::async, [&] {
    long handled = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      BriefLock lock;
      std::condition_variable_any ready;
      long queued = 1;
      long taken = 0;
      std::vector<std::thread> threads;
      for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
          for (;;) {
            std::unique_lock<BriefLock> hold(lock);
            ready.wait(hold, [&] { return queued > 0 || taken >= ITEMS; });
            if (queued == 0) break;
            --queued;
            ++taken;
            hold.unlock();
            // Each item makes two more, up to the limit.
            hold.lock();
            if (taken < ITEMS) queued += 2;
            ready.notify_all();
          }
          ready.notify_all();
        });
      }
      for (std::thread& thread : threads) thread.join();
      handled += taken;
    }
    return handled;
  });
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    // The sleeping threads would keep the process from ending.
    std::fprintf(stderr, "a thread slept on the lock and was never woken\n");
    std::_Exit(1);
  }
  EXPECT_GE(done.get(), long{ROUNDS} * ITEMS);
}

}  // namespace
}  // namespace sidecar::base
