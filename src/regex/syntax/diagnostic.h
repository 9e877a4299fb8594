// The texts of pattern faults (diagnostic.cpp): the description of each
// kind, and the multi-line diagnostic that shows the pattern with carets
// under the fault.
#pragma once

#include <string>
#include <string_view>

#include "regex/syntax/ast.h"

namespace sidecar::regex {

// The description of a fault, as shown after "error: ".
std::string describe(ErrorKind kind);

// The whole diagnostic: "regex parse error:", the pattern with carets under
// the fault (and under the auxiliary span, if any), "error: " + description.
// No line feed at the end. A pattern holding line feeds is shown with
// numbered lines between divider lines.
std::string render_diagnostic(std::string_view pattern, const SyntaxError& error);

}  // namespace sidecar::regex
