// The text a selected line is reported as (collect.cpp): its terminator
// dropped, invalid UTF-8 replaced, and a scanned file's lines taken as they
// are.
#include "grep/collect.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace sidecar::grep {
namespace {

TEST(ReportedLine, DropsOnlyTheTerminator) {
  struct Case {
    std::string_view line;
    std::string_view text;
  };
  const Case cases[] = {
      {"a;\n", "a;"},
      {"a;\r\n", "a;"},
      {"a;\r", "a;\r"},    // last line without a line feed keeps its CR
      {"a\rb\n", "a\rb"},  // a CR inside stays
      {"\r\r\n", "\r"},    // only one CR goes
      {" \tx \t\n", " \tx \t"},
      {std::string_view("a\0b\n", 4), std::string_view("a\0b", 3)},
      {"\n", ""},
      {"x\xE9\n", "x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    base::TextArena arena;
    EXPECT_EQ(reported_line(c.line, arena), c.text);
    // A scanned file's lines are well-formed, and kept without a check.
    if (base::is_valid_utf8(c.line)) {
      EXPECT_EQ(reported_scanned_line(c.line), c.text);
    }
  }
}

}  // namespace
}  // namespace sidecar::grep
