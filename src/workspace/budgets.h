// Per-run budgets shared by all walker threads: visited entries, wall clock
// and result count, and the first reason a walk was cut short.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "workspace/walk.h"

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

struct SharedWalkerState {
  PrunedCounter pruned = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<std::uint64_t> visited{0};
  std::atomic<std::uint64_t> results_admitted{0};
  std::atomic<std::uint64_t> files_skipped_size{0};
  std::atomic<std::uint64_t> files_skipped_binary{0};
  std::mutex truncated_lock;
  std::optional<TruncationReason> truncated;  // guarded by truncated_lock
  std::atomic<bool> stopped{false};
};

// Run first on every visitor call. False: answer Quit and leave the entry.
bool check_budgets(SharedWalkerState& state, const WalkBudgets& budgets);
// Run for each result about to be collected. False: drop it and answer Quit.
bool admit_result(SharedWalkerState& state, const WalkBudgets& budgets);
void record_truncation(SharedWalkerState& state, TruncationReason reason);
// The runner's handle must be the last one ("shared walker state leaked").
WalkSummary finish_walk(std::shared_ptr<SharedWalkerState>&& state);

}  // namespace sidecar::workspace
