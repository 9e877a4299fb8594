// The lock over data the walker threads share: which exits from a section
// poison it, and what a later taker of a poisoned lock gets.
#include "base/poisonable_lock.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace sidecar::base {
namespace {

constexpr std::string_view POISONED = "match lock poisoned";

TEST(PoisonableLock, ReturnsWhatTheSectionReturns) {
  PoisonableLock lock(POISONED);
  std::vector<int> data;
  EXPECT_EQ(lock.run([&] {
    data.push_back(7);
    return data.size();
  }),
            1u);
  lock.run([&] { data.push_back(8); });
  EXPECT_EQ(data, (std::vector<int>{7, 8}));
}

// Issue 6: an allocation failure under the match lock ended the process with
// "match lock poisoned" instead of reaching main's out-of-memory report.
TEST(PoisonableLock, AnAllocationFailurePassesThroughWithoutPoisoning) {
  PoisonableLock lock(POISONED);
  std::vector<int> data{1};
  EXPECT_THROW(lock.run([&] {
    data.push_back(2);  // as far as the data goes, a failed append changes nothing
    data.pop_back();
    throw std::bad_alloc();
  }),
               std::bad_alloc);
  // The next holder finds the lock as usable as the data.
  EXPECT_EQ(lock.run([&] { return data.size(); }), 1u);
}

TEST(PoisonableLockDeathTest, AnyOtherFailurePoisonsForEveryLaterTaker) {
  PoisonableLock lock(POISONED);
  EXPECT_THROW(lock.run([] { throw std::runtime_error("half done"); }), std::runtime_error);
  EXPECT_EXIT(lock.run([] { return 0; }), ::testing::ExitedWithCode(101), "^match lock poisoned\n$");
}

TEST(FatalDeathTest, WritesTheMessageAndALineFeedThenExits101) {
  EXPECT_EXIT(fail_invariant("out of memory"), ::testing::ExitedWithCode(101), "^out of memory\n$");
}

}  // namespace
}  // namespace sidecar::base
