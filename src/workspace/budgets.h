// The three budgets of a walk (visited entries, wall clock, results) and the
// record of the first one to run out. The walk judges entries and results in
// its one canonical order, so a cut falls at the same place on every run;
// only the wall clock is judged as the threads meet it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sidecar::workspace {

using Clock = std::chrono::steady_clock;

enum class TruncationReason { Visited, Walltime, MaxResults };
std::string_view reason_text(TruncationReason reason);  // "visited", ...

struct WalkBudgets {
  std::uint64_t max_visited = 0;
  std::uint64_t walltime_ms = 0;
  std::uint64_t max_results = 0;
  Clock::time_point start;
};

// No budget at all: for walks that are not searches (tests, benchmarks).
WalkBudgets unlimited_budgets();

// More than walltime_ms whole milliseconds have passed since the start (a
// reading before the start counts as 0).
bool time_is_up(const WalkBudgets& budgets);
// The first instant at which time_is_up holds; none when it lies beyond what
// the clock can name.
std::optional<Clock::time_point> deadline_of(const WalkBudgets& budgets);

struct WalkCounters {
  std::uint64_t visited = 0;
  std::uint64_t files_skipped_size = 0;
  std::uint64_t files_skipped_binary = 0;
  std::uint64_t dirs_pruned = 0;
};

struct WalkSummary {
  std::optional<TruncationReason> truncated;
  WalkCounters counters;
};

// What "grep" counts about a file it did not search.
enum class FileSkip : std::uint8_t { None, Size, Binary };

// The run's counts, kept in the walk's order by one thread at a time (the
// walk holds its lock around every call). Once a budget has run out the run
// is stopped: the first reason stays, and nothing more is counted.
class SharedWalkerState {
 public:
  explicit SharedWalkerState(const WalkBudgets& budgets) : budgets_(budgets) {}

  // Counts one visitor call (an entry or an error) and tests the budgets:
  // max_visited first, then a walltime of 0. False: the run stops here, the
  // call counted.
  bool check_budgets() {
    if (stopped_) return false;
    // The call is counted before it is judged, as one walker thread would.
    ++counters_.visited;
    if (counters_.visited > budgets_.max_visited) {
      record_truncation(TruncationReason::Visited);
      return false;
    }
    if (budgets_.walltime_ms == 0) {
      record_truncation(TruncationReason::Walltime);
      return false;
    }
    return true;
  }
  // Of `offered` results, in order, how many the result budget admits; when
  // it admits fewer, or `more` says the offer was cut short, the next one
  // was refused and the run stops with "max_results".
  std::uint64_t admit_results(std::uint64_t offered, bool more) {
    if (stopped_) return 0;
    const std::uint64_t admitted = std::min(offered, results_left());
    results_admitted_ += admitted;
    if (admitted < offered || more) record_truncation(TruncationReason::MaxResults);
    return admitted;
  }
  void count_skip(FileSkip skip) {
    if (skip == FileSkip::Size) ++counters_.files_skipped_size;
    if (skip == FileSkip::Binary) ++counters_.files_skipped_binary;
  }
  void count_pruned(std::uint64_t directories) { counters_.dirs_pruned += directories; }
  // The first reason wins; every call stops the run.
  void record_truncation(TruncationReason reason) {
    if (!truncated_) truncated_ = reason;
    stopped_ = true;
  }

  bool stopped() const { return stopped_; }
  // What the budgets could still take in.
  std::uint64_t visits_left() const { return budgets_.max_visited - counters_.visited; }
  std::uint64_t results_left() const { return budgets_.max_results - results_admitted_; }
  WalkSummary summary() const { return {truncated_, counters_}; }

 private:
  WalkBudgets budgets_;
  WalkCounters counters_;
  std::uint64_t results_admitted_ = 0;
  std::optional<TruncationReason> truncated_;
  bool stopped_ = false;
};

}  // namespace sidecar::workspace
