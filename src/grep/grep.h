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

// Immutable once compiled; copies share the automaton.
struct LineMatcher {
  std::shared_ptr<const regex::Regex> regex;
  base::ByteSet non_matching;  // bytes that never occur in a match
  // The same pattern confined to one line: it never matches a line feed,
  // and its text anchors are line anchors, so within a line it matches
  // exactly where `regex` matches that line's content taken alone. It lets
  // every line be found by one search over the rest of the file. Null when
  // the pattern has CRLF line anchors, whose meaning at a line's end depends
  // on the line feed after it; lines are then matched one at a time.
  std::shared_ptr<const regex::Regex> line_regex;
  // Every match holds a byte of 0x80 or above, so a text that is all ASCII
  // holds no match, whole or line by line.
  bool needs_non_ascii = false;
};

// The error is the text that follows "invalid regex: " in the reply.
base::Result<LineMatcher, std::string> compile_line_matcher(std::string_view pattern);

struct GrepOutcome {
  // Ordered and cut to max_results: one run of records per file.
  std::vector<std::span<const protocol::LineMatch>> matches;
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
