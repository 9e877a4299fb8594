// Budgets: the order of the tests, what is counted, the first reason, the
// results admitted, and a four-thread walk cut where one thread walking in
// the canonical order would have stopped.
#include "workspace/budgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_tree.h"
#include "support/native_path.h"
#include "workspace/walk.h"

namespace sidecar::workspace {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t UNLIMITED = ~std::uint64_t{0};

WalkBudgets budgets(std::uint64_t max_visited, std::uint64_t walltime_ms, std::uint64_t max_results,
                    Clock::duration start_offset = {}) {
  return WalkBudgets{max_visited, walltime_ms, max_results, Clock::now() + start_offset};
}

std::string reason_of(const WalkSummary& summary) {
  return summary.truncated ? std::string(reason_text(*summary.truncated)) : "none";
}

TEST(ReasonText, IsTheReplyText) {
  EXPECT_EQ(reason_text(TruncationReason::Visited), "visited");
  EXPECT_EQ(reason_text(TruncationReason::Walltime), "walltime");
  EXPECT_EQ(reason_text(TruncationReason::MaxResults), "max_results");
}

TEST(CheckBudgets, CountsThenTestsVisitedThenWalltimeZero) {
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
      {"the largest budget never runs out", budgets(UNLIMITED, UNLIMITED, UNLIMITED), "ppp", 3, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedWalkerState state(c.limits);
    std::string answers;
    for (std::size_t i = 0; i < c.answers.size(); ++i) answers += state.check_budgets() ? 'p' : 's';
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(state.summary().counters.visited, c.visited);
    EXPECT_EQ(reason_of(state.summary()), c.reason);
    EXPECT_EQ(state.stopped(), c.reason != "none");
  }
}

TEST(TimeIsUp, WholeMillisecondsPastTheBudget) {
  EXPECT_TRUE(time_is_up(budgets(UNLIMITED, 0, UNLIMITED)));
  EXPECT_TRUE(time_is_up(budgets(UNLIMITED, 5, UNLIMITED, -10s)));
  EXPECT_FALSE(time_is_up(budgets(UNLIMITED, 5000, UNLIMITED)));
  // A start in the future counts as 0 ms.
  EXPECT_FALSE(time_is_up(budgets(UNLIMITED, 1, UNLIMITED, 1h)));
}

TEST(DeadlineOf, FirstInstantTheTimeIsUpOrNoneForAnEndlessBudget) {
  for (std::uint64_t walltime_ms : {0, 5, 86'400'000}) {
    const WalkBudgets b = budgets(UNLIMITED, walltime_ms, UNLIMITED);
    ASSERT_TRUE(deadline_of(b).has_value()) << walltime_ms;
    EXPECT_EQ(*deadline_of(b), b.start + std::chrono::milliseconds(walltime_ms + 1)) << walltime_ms;
  }
  EXPECT_FALSE(deadline_of(budgets(UNLIMITED, 1'000'000'000'000'000, UNLIMITED)).has_value());
  EXPECT_FALSE(deadline_of(budgets(UNLIMITED, UNLIMITED, UNLIMITED)).has_value());
}

TEST(AdmitResults, AdmitsInOrderUpToTheBudget) {
  struct Case {
    std::uint64_t max_results;
    std::vector<std::pair<std::uint64_t, bool>> offers;  // results offered, more beyond them
    std::vector<std::uint64_t> admitted;
    std::string reason;
  };
  const Case cases[] = {
      {0, {{1, false}}, {0}, "max_results"},
      {0, {{0, true}}, {0}, "max_results"},           // a file cut at its room of 0
      {3, {{2, false}, {1, false}}, {2, 1}, "none"},  // exactly the budget
      {3, {{2, false}, {2, false}, {5, false}}, {2, 1, 0}, "max_results"},
      {3, {{3, true}}, {3}, "max_results"},  // the line past the room asks too
      {UNLIMITED, {{1000, false}}, {1000}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_results);
    SharedWalkerState state(budgets(UNLIMITED, UNLIMITED, c.max_results));
    std::vector<std::uint64_t> admitted;
    for (auto [offered, more] : c.offers) admitted.push_back(state.admit_results(offered, more));
    EXPECT_EQ(admitted, c.admitted);
    EXPECT_EQ(reason_of(state.summary()), c.reason);
    // Once stopped, entries leave uncounted.
    if (c.reason != "none") {
      EXPECT_FALSE(state.check_budgets());
      EXPECT_EQ(state.summary().counters.visited, 0u);
    }
  }
}

TEST(RecordTruncation, FirstReasonWins) {
  SharedWalkerState state(budgets(UNLIMITED, UNLIMITED, 0));
  state.record_truncation(TruncationReason::Walltime);
  state.record_truncation(TruncationReason::MaxResults);
  EXPECT_EQ(state.admit_results(1, false), 0u);
  EXPECT_EQ(reason_of(state.summary()), "walltime");
  EXPECT_TRUE(state.stopped());
}

// Counts one result per file, as "glob" does.
class FileVisitor : public WalkVisitor {
 public:
  VisitOutcome visit(const WalkEntry& entry) override {
    if (entry.kind == EntryKind::File) entry.report->results = 1;
    return VisitOutcome::Continue;
  }
  VisitOutcome visit_error(const WalkError&) override { return VisitOutcome::Continue; }
};

class CountingSink : public ResultSink {
 public:
  void take(const EntryReport&, std::uint64_t taken) override { results += taken; }
  std::uint64_t results = 0;
};

// The budgets over a real walk with four threads: the counts are those of
// one thread walking in order, on every run.
TEST(Budgets, EndAWalkOfFourThreadsWhereOneThreadWould) {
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
    std::uint64_t visited;
    std::uint64_t results;
  };
  const Case cases[] = {
      {"no budget reached", budgets(ENTRIES, UNLIMITED, FILES), "none", ENTRIES, FILES},
      {"visited", budgets(ENTRIES - 1, UNLIMITED, UNLIMITED), "visited", ENTRIES, FILES - 1},
      {"max_visited 0", budgets(0, UNLIMITED, UNLIMITED), "visited", 1, 0},
      {"walltime 0", budgets(UNLIMITED, 0, UNLIMITED), "walltime", 1, 0},
      // The target, d0 and its ten files, d1 and its first file: the
      // eleventh file offers the refused result.
      {"max_results", budgets(UNLIMITED, UNLIMITED, 10), "max_results", 1 + 11 + 2, 10},
      {"visited inside a directory", budgets(17, UNLIMITED, UNLIMITED), "visited", 18, 10 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int run = 0; run < 20; ++run) {
      CountingSink sink;
      Walk walk = configure_walk(sidecar::testing::native(tree.root()), ExcludedDirSet());
      WalkSummary summary = walk.run([] { return std::make_unique<FileVisitor>(); }, c.limits, &sink);
      ASSERT_EQ(reason_of(summary), c.reason);
      ASSERT_EQ(summary.counters.visited, c.visited);
      ASSERT_EQ(sink.results, c.results);
    }
  }
}

// Names a file's result by its path, kept by the visitor for the walk.
class PathVisitor : public WalkVisitor {
 public:
  VisitOutcome visit(const WalkEntry& entry) override {
    if (entry.kind != EntryKind::File) return VisitOutcome::Continue;
    entry.report->results = 1;
    entry.report->held = &paths_.emplace_back(sidecar::testing::slash_form(entry.path.substr(entry.below)));
    return VisitOutcome::Continue;
  }
  VisitOutcome visit_error(const WalkError&) override { return VisitOutcome::Continue; }

 private:
  std::deque<std::string> paths_;
};

class PathSink : public ResultSink {
 public:
  void take(const EntryReport& report, std::uint64_t) override {
    paths.push_back(*static_cast<const std::string*>(report.held));
  }
  std::vector<std::string> paths;
};

// The walk's order is each directory's names in byte order, however long
// the start two names share and however their lengths differ there. On
// Windows the bytes are the names' UTF-8, whose order is that of code
// points: past U+FFFF (two surrogates in UTF-16) after U+E000 and U+FF01.
TEST(Budgets, ResultsComeInTheOrderOfTheNamesBytes) {
  sidecar::testing::FixtureTree tree;
  std::vector<std::string> names = {
      "abcdefgh",
      "abcdefg",
      "abcdefgh-",
      "abcdefghij",
      "abcdefghijklmnop",
      "abcdefghijklmno",
      "abcdefghijklmnopq",
      "abcdefghijklmnop.x",
      "abcdefghijklmnoq",
      "abcdefghijklmnopr",
      "abcdefgi",
      "B",
      "abcdefghijklmnopqrstuvwxyz0",
      "abcdefghijklmnopqrstuvwxyz",
  };
  if (platform::backend_name() == "windows") {
    names.insert(names.end(), {"abcdefgh\xEF\xBC\x81", "abcdefgh\xF0\x9F\x98\x80", "abcdefgh\xEE\x80\x80",
                               "abcdefghijkl\xF0\x9F\x98\x80x", "abcdefghijkl\xEF\xBF\xBFx",
                               "\xF0\x9F\x98\x80", "\xEF\xBC\x81"});
  } else {
    names.insert(names.end(), {"abcdefgh\xff", "abcdefghijkl\x01"});
  }
  for (const std::string& name : names) tree.file("d/" + name, "");
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back("d/" + name);
  std::sort(expected.begin(), expected.end());
  PathSink sink;
  Walk walk = configure_walk(sidecar::testing::native(tree.root()), ExcludedDirSet());
  walk.run([] { return std::make_unique<PathVisitor>(); }, budgets(UNLIMITED, UNLIMITED, UNLIMITED), &sink);
  EXPECT_EQ(sink.paths, expected);
}

// Regression for an allocation failure under the collection's lock being
// reported as a poisoned lock: what the sink throws ends the walk and
// reaches the caller as it was thrown, for main to report as out of memory.
TEST(Budgets, AnAllocationFailureInTheSinkReachesTheCaller) {
  sidecar::testing::FixtureTree tree;
  for (int f = 0; f < 200; ++f) tree.file("f" + std::to_string(f), "");
  class FailingSink : public ResultSink {
   public:
    void take(const EntryReport&, std::uint64_t) override { throw std::bad_alloc(); }
  } sink;
  Walk walk = configure_walk(sidecar::testing::native(tree.root()), ExcludedDirSet());
  EXPECT_THROW(walk.run([] { return std::make_unique<FileVisitor>(); },
                        budgets(UNLIMITED, UNLIMITED, UNLIMITED), &sink),
               std::bad_alloc);
}

}  // namespace
}  // namespace sidecar::workspace
