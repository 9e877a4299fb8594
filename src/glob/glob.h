// The "glob" operation: the pattern compiled into the regex engine's
// intermediate form and matched against paths relative to the target.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/request.h"
#include "regex/hir.h"
#include "regex/regex.h"
#include "workspace/budgets.h"
#include "workspace/walk.h"

namespace sidecar::glob {

// The whole-text meaning of a glob, as an intermediate form; the error is
// "error parsing glob '<pattern>': <reason>".
base::Result<regex::Hir, std::string> glob_to_hir(std::string_view pattern);

struct CompiledGlob {
  std::shared_ptr<const regex::Regex> regex;  // anchored at both ends
};

// The error is the text that follows "invalid glob: " in the reply.
base::Result<CompiledGlob, std::string> compile_glob(std::string_view pattern);

struct GlobOutcome {
  std::vector<std::string> paths;  // unsorted, at most max_results
  workspace::WalkSummary summary;
};

GlobOutcome run_glob(std::string_view target, const CompiledGlob& glob, const protocol::Request& request,
                     const workspace::ExcludedDirSet& excluded, workspace::Clock::time_point start);

}  // namespace sidecar::glob
