// The three budgets of a walk and the record of the first one to run out.
// The common path of check_budgets takes no lock: one flag read, one atomic
// addition and one clock reading per visitor call.
#include "workspace/budgets.h"

#include "base/fatal.h"

namespace sidecar::workspace {

namespace {

constexpr std::string_view REASON_VISITED = "visited";
constexpr std::string_view REASON_WALLTIME = "walltime";
constexpr std::string_view REASON_MAX_RESULTS = "max_results";
constexpr std::string_view STATE_LEAKED = "shared walker state leaked";

// Whole milliseconds since the start instant; a reading before the start
// counts as 0 (steady_clock cannot go back, but a caller may pass a start
// taken on another reading).
std::uint64_t elapsed_ms(Clock::time_point start) {
  Clock::time_point now = Clock::now();
  if (now <= start) return 0;
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  return static_cast<std::uint64_t>(since) / 1'000'000;
}

}  // namespace

std::string_view reason_text(TruncationReason reason) {
  if (reason == TruncationReason::Visited) return REASON_VISITED;
  if (reason == TruncationReason::Walltime) return REASON_WALLTIME;
  return REASON_MAX_RESULTS;
}

bool check_budgets(SharedWalkerState& state, const WalkBudgets& budgets) {
  // Once stopped, an entry leaves uncounted with this one read.
  if (state.stopped.load(std::memory_order_acquire)) return false;
  // Each thread judges the number its own addition produced, so every
  // number is handed out once however the threads interleave.
  std::uint64_t visited = state.visited.fetch_add(1, std::memory_order_relaxed) + 1;
  if (visited > budgets.max_visited) {
    record_truncation(state, TruncationReason::Visited);
    return false;
  }
  if (budgets.walltime_ms == 0 || elapsed_ms(budgets.start) > budgets.walltime_ms) {
    record_truncation(state, TruncationReason::Walltime);
    return false;
  }
  return true;
}

bool admit_result(SharedWalkerState& state, const WalkBudgets& budgets) {
  std::uint64_t number = state.results_admitted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (number > budgets.max_results) {
    record_truncation(state, TruncationReason::MaxResults);
    return false;
  }
  return true;
}

// A std::mutex has no poisoned state: the only way to abandon it is for the
// holding thread to die, which ends the process. Nothing between lock and
// unlock below can throw (assigning an optional enum, storing an atomic), so
// the "truncated lock poisoned" end has no path to it in this build.
void record_truncation(SharedWalkerState& state, TruncationReason reason) {
  std::lock_guard<std::mutex> hold(state.truncated_lock);
  if (!state.truncated) state.truncated = reason;
  state.stopped.store(true, std::memory_order_release);
}

WalkSummary finish_walk(std::shared_ptr<SharedWalkerState>&& state) {
  std::shared_ptr<SharedWalkerState> owned = std::move(state);
  if (!owned || owned.use_count() != 1) base::fail_invariant(STATE_LEAKED);
  WalkSummary summary;
  {
    std::lock_guard<std::mutex> hold(owned->truncated_lock);
    summary.truncated = owned->truncated;
    summary.counters.visited = owned->visited.load();
    summary.counters.files_skipped_size = owned->files_skipped_size.load();
    summary.counters.files_skipped_binary = owned->files_skipped_binary.load();
    summary.counters.dirs_pruned = owned->pruned ? owned->pruned->load() : 0;
  }
  owned->pruned.reset();
  return summary;
}

}  // namespace sidecar::workspace
