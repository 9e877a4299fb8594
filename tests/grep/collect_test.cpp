// Reported line text, the component-wise path order and the final ordering
// and cut of collected matches.
#include "grep/collect.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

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
    base::TextArena arena;
    EXPECT_EQ(reported_line(c.line, arena), c.text);
  }
}

int compare_paths(std::string_view a, std::string_view b) {
  std::string a_key;
  std::string b_key;
  path_order_key(a, a_key);
  path_order_key(b, b_key);
  return a_key.compare(b_key) < 0 ? -1 : a_key == b_key ? 0 : 1;
}

TEST(PathOrderKey, SortsComponentWise) {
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

TEST(OrderMatches, SortsFilesThenCutsAcrossThem) {
  base::TextArena arena;
  std::string key;
  auto file = [&](std::string_view path, std::vector<protocol::LineMatch> lines) {
    path_order_key(path, key);
    std::span<protocol::LineMatch> stored = arena.copy(std::span<const protocol::LineMatch>(lines));
    return FileMatches{arena.copy(key), stored};
  };
  auto files = [&] {
    std::vector<FileMatches> f;
    f.push_back(file("/ws/sub/a-b.txt", {{"sub/a-b.txt", 1, "x"}}));
    f.push_back(file("/ws/sub/a/b.txt", {{"sub/a/b.txt", 2, "early"}, {"sub/a/b.txt", 7, "late"}}));
    f.push_back(file("/ws/sub/B.txt", {{"sub/B.txt", 3, "upper"}}));
    return f;
  };
  auto flatten = [](const std::vector<std::span<const protocol::LineMatch>>& runs) {
    std::vector<std::pair<std::string_view, std::uint64_t>> records;
    for (std::span<const protocol::LineMatch> run : runs) {
      for (const protocol::LineMatch& match : run) records.emplace_back(match.path, match.line_number);
    }
    return records;
  };
  using Records = std::vector<std::pair<std::string_view, std::uint64_t>>;
  EXPECT_EQ(flatten(order_matches(files(), 100)),
            (Records{{"sub/B.txt", 3}, {"sub/a/b.txt", 2}, {"sub/a/b.txt", 7}, {"sub/a-b.txt", 1}}));
  // The cut may fall inside a file.
  EXPECT_EQ(flatten(order_matches(files(), 2)), (Records{{"sub/B.txt", 3}, {"sub/a/b.txt", 2}}));
  EXPECT_TRUE(order_matches(files(), 0).empty());
}

}  // namespace
}  // namespace sidecar::grep
