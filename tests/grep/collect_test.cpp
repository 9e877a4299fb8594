// Reported line text, the component-wise path order and the final ordering
// and cut of collected matches.
#include "grep/collect.h"

#include <gtest/gtest.h>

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
      {"a;\r", "a;\r"},            // last line without a line feed keeps its CR
      {"a\rb\n", "a\rb"},          // a CR inside stays
      {"\r\r\n", "\r"},            // only one CR goes
      {" \tx \t\n", " \tx \t"},
      {std::string_view("a\0b\n", 4), std::string_view("a\0b", 3)},
      {"\n", ""},
      {"x\xE9\n", "x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    EXPECT_EQ(reported_line(c.line), c.text);
  }
}

TEST(ComparePaths, ComponentWise) {
  struct Case {
    std::string_view a;
    std::string_view b;
    int order;
  };
  const Case cases[] = {
      {"/w/a/b.txt", "/w/a-b.txt", -1},  // as texts "-" (0x2D) sorts before "/" (0x2F)
      {"/w/B.txt", "/w/a.txt", -1},
      {"/w/a", "/w/a/b", -1},
      {"/w/ab", "/w/a/b", 1},
      {"/w/a.txt", "/w/a.txt", 0},
      {"/w/a//b", "/w/a/b", 0},
      {"/w/\xC3\xA9", "/w/z", 1},        // unsigned bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(compare_paths(c.a, c.b), c.order);
    EXPECT_EQ(compare_paths(c.b, c.a), -c.order);
  }
}

TEST(OrderMatches, SortsFilesThenLinesAndCuts) {
  auto files = [] {
    std::vector<FileMatches> f;
    f.push_back({"/ws/sub/a-b.txt", {{1, "x"}}});
    f.push_back({"/ws/sub/a/b.txt", {{7, "late"}, {2, "early"}}});
    f.push_back({"/ws/sub/B.txt", {{3, "upper"}}});
    return f;
  };
  std::vector<protocol::LineMatch> all = order_matches(files(), "/ws", 100);
  ASSERT_EQ(all.size(), 4u);
  const std::pair<std::string_view, std::uint64_t> expected[] = {
      {"sub/B.txt", 3}, {"sub/a/b.txt", 2}, {"sub/a/b.txt", 7}, {"sub/a-b.txt", 1}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].path, expected[i].first);
    EXPECT_EQ(all[i].line_number, expected[i].second);
  }
  EXPECT_EQ(all[1].line, "early");

  std::vector<protocol::LineMatch> cut = order_matches(files(), "/ws", 2);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].line_number, 2u);
  EXPECT_TRUE(order_matches(files(), "/ws", 0).empty());

  // A root that is the file itself reports the empty path.
  std::vector<FileMatches> single;
  single.push_back({"/ws/f.txt", {{1, "x"}}});
  EXPECT_EQ(order_matches(std::move(single), "/ws/f.txt", 5).at(0).path, "");
}

}  // namespace
}  // namespace sidecar::grep
