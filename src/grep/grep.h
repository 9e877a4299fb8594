// The "grep" operation: the request's pattern compiled into a LineMatcher,
// and the content search that walks the target and collects matching lines.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_set.h"
#include "base/result.h"
#include "protocol/response.h"
#include "regex/regex.h"
#include "workspace/budgets.h"
#include "workspace/scope.h"
#include "workspace/walk.h"

namespace sidecar::grep {

// Immutable once compiled; copies share the automata. The members are those
// of regex::LinePattern (regex/regex.h), which says what each promises.
struct LineMatcher {
  std::shared_ptr<const regex::Regex> regex;       // the pattern over a whole text
  base::ByteSet non_matching;                      // bytes that never occur in a match
  std::shared_ptr<const regex::Regex> line_regex;  // confined to one line, or null
  bool needs_non_ascii = false;                    // an all-ASCII text holds no match
};

// The error is the text that follows "invalid regex: " in the reply.
base::Result<LineMatcher, std::string> compile_line_matcher(std::string_view pattern);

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
