// The budgets as the ordered walk applies them.
#include "workspace/budgets.h"

#include <limits>

namespace sidecar::workspace {

namespace {

// Judges a walk's wall-clock budget in two matching ways, as a test against the current time and
// as an instant computed ahead, both counted from the budgets' start, and gives truncation reasons
// their text.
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
  // Without this, a negative difference cast to unsigned would become huge and read as expired.
  if (now <= budgets.start) return false;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - budgets.start).count();
  // Division drops the partial millisecond: with a budget of 5, 5,999,999 ns gives 5 and passes,
  // 6,000,000 ns gives 6 and is up.
  return static_cast<std::uint64_t>(since) / 1'000'000 > budgets.walltime_ms;
}

std::optional<Clock::time_point> deadline_of(const WalkBudgets& budgets) {
  // A hundred years: far past any walk, and inside the clock's range.
  constexpr std::uint64_t FOREVER_MS = 100ull * 366 * 24 * 3600 * 1000;
  // Tested before the addition below, where NO_LIMIT + 1 would wrap to 0 and put the deadline at
  // the start.
  if (budgets.walltime_ms >= FOREVER_MS) return std::nullopt;
  return budgets.start + std::chrono::milliseconds(budgets.walltime_ms + 1);
}

}  // namespace sidecar::workspace
