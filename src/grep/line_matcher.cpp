// compile_line_matcher: the request's pattern compiled once per request,
// for the whole-content test and for selecting lines.
#include "grep/line_matcher.h"

namespace sidecar::grep {

base::Result<LineMatcher, std::string> compile_line_matcher(std::string_view pattern) {
  base::Result<regex::LinePattern, std::string> compiled = regex::compile_for_lines(pattern);
  if (!compiled.ok()) return base::fail(std::move(compiled).error());
  regex::LinePattern& lines = compiled.value();
  LineMatcher matcher;
  matcher.regex = std::move(lines.whole);
  matcher.non_matching = lines.non_matching;
  matcher.line_regex = std::move(lines.line);
  matcher.needs_non_ascii = lines.needs_non_ascii;
  return matcher;
}

}  // namespace sidecar::grep
