// Budgets: the order of the tests, what is counted, the first reason, each
// result number handed out once, and the summary at the end.
#include "workspace/budgets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_tree.h"

namespace sidecar::workspace {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t UNLIMITED = ~std::uint64_t{0};

WalkBudgets budgets(std::uint64_t max_visited, std::uint64_t walltime_ms, std::uint64_t max_results,
                    Clock::duration start_offset = {}) {
  return WalkBudgets{max_visited, walltime_ms, max_results, Clock::now() + start_offset};
}

std::string reason_of(const SharedWalkerState& state) {
  return state.truncated ? std::string(reason_text(*state.truncated)) : "none";
}

TEST(ReasonText, IsTheReplyText) {
  EXPECT_EQ(reason_text(TruncationReason::Visited), "visited");
  EXPECT_EQ(reason_text(TruncationReason::Walltime), "walltime");
  EXPECT_EQ(reason_text(TruncationReason::MaxResults), "max_results");
}

TEST(CheckBudgets, CountsThenTestsVisitedThenWalltime) {
  struct Case {
    const char* name;
    WalkBudgets limits;
    std::string answers;  // one letter per call: p proceed, s stop
    std::uint64_t visited;
    std::string reason;
  };
  const Case cases[] = {
      {"max_visited 0 stops the first entry", budgets(0, UNLIMITED, UNLIMITED), "ss", 1, "visited"},
      {"exactly at budget", budgets(3, UNLIMITED, UNLIMITED), "ppp", 3, "none"},
      {"one over; later calls uncounted", budgets(3, UNLIMITED, UNLIMITED), "pppss", 4, "visited"},
      {"walltime 0 stops the first entry", budgets(UNLIMITED, 0, UNLIMITED), "ss", 1, "walltime"},
      {"visited is tested before walltime", budgets(0, 0, UNLIMITED), "s", 1, "visited"},
      {"walltime passed", budgets(UNLIMITED, 5, UNLIMITED, -10s), "s", 1, "walltime"},
      {"a start in the future counts as 0", budgets(UNLIMITED, 1, UNLIMITED, 1h), "pp", 2, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedWalkerState state;
    std::string answers;
    for (std::size_t i = 0; i < c.answers.size(); ++i) answers += check_budgets(state, c.limits) ? 'p' : 's';
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(state.visited.load(), c.visited);
    EXPECT_EQ(reason_of(state), c.reason);
    EXPECT_EQ(state.stopped.load(), c.reason != "none");
  }
}

TEST(AdmitResult, HandsOutEachNumberOnceAcrossThreads) {
  for (std::uint64_t max_results : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5000}}) {
    SCOPED_TRACE(max_results);
    SharedWalkerState state;
    WalkBudgets limits = budgets(UNLIMITED, UNLIMITED, max_results);
    std::atomic<std::uint64_t> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < WALK_THREADS; ++t) {
      threads.emplace_back([&] {
        while (admit_result(state, limits)) ++admitted;
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(admitted.load(), max_results);
    EXPECT_EQ(reason_of(state), "max_results");
    // Once stopped, entries leave uncounted.
    EXPECT_FALSE(check_budgets(state, limits));
    EXPECT_EQ(state.visited.load(), 0u);
  }
}

TEST(RecordTruncation, FirstReasonWins) {
  SharedWalkerState state;
  record_truncation(state, TruncationReason::Walltime);
  record_truncation(state, TruncationReason::MaxResults);
  EXPECT_FALSE(admit_result(state, budgets(UNLIMITED, UNLIMITED, 0)));
  EXPECT_EQ(reason_of(state), "walltime");
  EXPECT_TRUE(state.stopped.load());
}

TEST(FinishWalk, SummarisesTheCounters) {
  auto state = std::make_shared<SharedWalkerState>();
  state->visited = 7;
  state->files_skipped_size = 2;
  state->files_skipped_binary = 3;
  state->results_admitted = 9;
  *state->pruned = 4;
  record_truncation(*state, TruncationReason::Visited);
  WalkSummary summary = finish_walk(std::move(state));
  ASSERT_TRUE(summary.truncated.has_value());
  EXPECT_EQ(*summary.truncated, TruncationReason::Visited);
  EXPECT_EQ(summary.counters.visited, 7u);
  EXPECT_EQ(summary.counters.files_skipped_size, 2u);
  EXPECT_EQ(summary.counters.files_skipped_binary, 3u);
  EXPECT_EQ(summary.counters.dirs_pruned, 4u);
}

TEST(FinishWalkDeathTest, AnotherHandleLeftIsAnInternalError) {
  EXPECT_EXIT(
      {
        auto state = std::make_shared<SharedWalkerState>();
        auto leaked = state;
        finish_walk(std::move(state));
      },
      ::testing::ExitedWithCode(101), "^shared walker state leaked\n$");
}

// The budgets as the runners use them, over a real walk with four threads.
class BudgetVisitor : public WalkVisitor {
 public:
  BudgetVisitor(std::shared_ptr<SharedWalkerState> state, WalkBudgets limits)
      : state_(std::move(state)), limits_(limits) {}
  VisitOutcome visit(const WalkEntry& entry) override {
    if (!check_budgets(*state_, limits_)) return VisitOutcome::Quit;
    if (entry.kind == EntryKind::File && !admit_result(*state_, limits_)) return VisitOutcome::Quit;
    return VisitOutcome::Continue;
  }
  VisitOutcome visit_error(const WalkError&) override {
    return check_budgets(*state_, limits_) ? VisitOutcome::Continue : VisitOutcome::Quit;
  }

 private:
  std::shared_ptr<SharedWalkerState> state_;
  WalkBudgets limits_;
};

TEST(Budgets, EndAWalkOfFourThreads) {
  sidecar::testing::FixtureTree tree;
  for (int d = 0; d < 10; ++d) {
    for (int f = 0; f < 10; ++f) tree.file("d" + std::to_string(d) + "/f" + std::to_string(f), "");
  }
  constexpr std::uint64_t ENTRIES = 1 + 10 + 100;
  constexpr std::uint64_t FILES = 100;
  struct Case {
    const char* name;
    WalkBudgets limits;
    std::string reason;
    std::uint64_t min_visited, max_visited;
  };
  const Case cases[] = {
      {"no budget reached", budgets(ENTRIES, UNLIMITED, FILES), "none", ENTRIES, ENTRIES},
      {"visited", budgets(ENTRIES - 1, UNLIMITED, UNLIMITED), "visited", ENTRIES, ENTRIES + WALK_THREADS - 1},
      {"max_visited 0", budgets(0, UNLIMITED, UNLIMITED), "visited", 1, 1},
      {"walltime 0", budgets(UNLIMITED, 0, UNLIMITED), "walltime", 1, 1},
      {"max_results", budgets(UNLIMITED, UNLIMITED, FILES - 1), "max_results", FILES, ENTRIES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<SharedWalkerState>();
    Walk walk = configure_walk(tree.root(), ExcludedDirSet(), state->pruned);
    walk.run([&] { return std::make_unique<BudgetVisitor>(state, c.limits); });
    std::uint64_t admitted = state->results_admitted.load();
    WalkSummary summary = finish_walk(std::move(state));
    EXPECT_EQ(summary.truncated ? std::string(reason_text(*summary.truncated)) : "none", c.reason);
    EXPECT_GE(summary.counters.visited, c.min_visited);
    EXPECT_LE(summary.counters.visited, c.max_visited);
    if (c.reason == "max_results") {
      EXPECT_GE(admitted, FILES);  // results FILES - 1 admitted, then the refused one(s)
    }
  }
}

}  // namespace
}  // namespace sidecar::workspace
