// The "grep" operation: the request's pattern compiled into a LineMatcher
// (line_matcher.h), and the content search that walks the target and
// collects matching lines (grep.cpp).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grep/line_matcher.h"
#include "protocol/response.h"
#include "workspace/budgets.h"
#include "workspace/scope.h"
#include "workspace/walk.h"

namespace sidecar::grep {

struct GrepOutcome {
  // Ordered and cut to max_results: one run of hits per file.
  std::vector<protocol::MatchRun> matches;
  std::vector<std::shared_ptr<const void>> storage;  // owns the texts of `matches`
  workspace::WalkSummary summary;
};

// Walks scope.target and collects the selected lines of its files: the
// first max_results in reply order (files by path, lines by number), with
// paths relative to scope.root.
GrepOutcome run_grep(const workspace::SearchScope& scope, const LineMatcher& matcher,
                     const workspace::WalkBudgets& budgets, std::uint64_t max_file_bytes,
                     const workspace::ExcludedDirSet& excluded);

}  // namespace sidecar::grep
