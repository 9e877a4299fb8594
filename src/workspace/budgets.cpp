// The budgets as the ordered walk applies them.
#include "workspace/budgets.h"

#include <algorithm>
#include <limits>

namespace sidecar::workspace {

namespace {

constexpr std::string_view REASON_VISITED = "visited";
constexpr std::string_view REASON_WALLTIME = "walltime";
constexpr std::string_view REASON_MAX_RESULTS = "max_results";
constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::string_view reason_text(TruncationReason reason) {
  if (reason == TruncationReason::Visited) return REASON_VISITED;
  if (reason == TruncationReason::Walltime) return REASON_WALLTIME;
  return REASON_MAX_RESULTS;
}

WalkBudgets unlimited_budgets() { return WalkBudgets{NO_LIMIT, NO_LIMIT, NO_LIMIT, Clock::now()}; }

bool time_is_up(const WalkBudgets& budgets) {
  if (budgets.walltime_ms == 0) return true;
  const Clock::time_point now = Clock::now();
  if (now <= budgets.start) return false;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - budgets.start).count();
  return static_cast<std::uint64_t>(since) / 1'000'000 > budgets.walltime_ms;
}

std::optional<Clock::time_point> deadline_of(const WalkBudgets& budgets) {
  // A hundred years: far past any walk, and inside the clock's range.
  constexpr std::uint64_t FOREVER_MS = 100ull * 366 * 24 * 3600 * 1000;
  if (budgets.walltime_ms >= FOREVER_MS) return std::nullopt;
  return budgets.start + std::chrono::milliseconds(budgets.walltime_ms + 1);
}

bool SharedWalkerState::check_budgets() {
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

std::uint64_t SharedWalkerState::admit_results(std::uint64_t offered, bool more) {
  if (stopped_) return 0;
  const std::uint64_t admitted = std::min(offered, results_left());
  results_admitted_ += admitted;
  if (admitted < offered || more) record_truncation(TruncationReason::MaxResults);
  return admitted;
}

void SharedWalkerState::count_skip(FileSkip skip) {
  if (skip == FileSkip::Size) ++counters_.files_skipped_size;
  if (skip == FileSkip::Binary) ++counters_.files_skipped_binary;
}

void SharedWalkerState::record_truncation(TruncationReason reason) {
  if (!truncated_) truncated_ = reason;
  stopped_ = true;
}

}  // namespace sidecar::workspace
