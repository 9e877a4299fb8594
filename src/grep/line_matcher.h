// The request's pattern compiled once per request into a LineMatcher
// (line_matcher.cpp), for the whole-content test and for selecting lines.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/byte_set.h"
#include "base/result.h"
#include "regex/regex.h"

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

}  // namespace sidecar::grep
