// "glob" through the real binary: sorted full paths, targets that are a
// subdirectory or a file, the result cap, and how bad patterns are refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_tree.h"
#include "support/run_binary.h"

namespace sidecar::testing {
namespace {

// Runs glob requests over a small tree, which the fixture builds afresh for each test, and
// compares whole reply lines. glob_request() takes further members as raw JSON that starts with a
// comma; success_line() and error_line() build the reply to expect, with the elapsed time masked
// in the first and a plain 0 in the second. The visited counts include the target itself.
std::string glob_request(std::string_view root, std::string_view path, std::string_view pattern,
                         std::string_view extra = "") {
  return "{\"op\":\"glob\",\"root\":" + json_quote(root) + ",\"path\":" + json_quote(path) +
         ",\"pattern\":" + json_quote(pattern) + std::string(extra) + "}";
}

// Keeps the order it is given, so callers must list the paths in the order the reply sorts them.
std::string paths_json(const std::vector<std::string>& paths) {
  std::string json = "[";
  for (const std::string& path : paths) {
    if (json.size() > 1) json += ",";
    json += json_quote(reply_path(path));
  }
  return json + "]";
}

// The reason goes in as raw JSON: null stands bare, and a text has to bring its own quotes.
std::string success_line(const std::vector<std::string>& paths, int visited,
                         std::string_view reason = "null") {
  return "{\"ok\":true,\"backend\":\"vorasek-search-sidecar\",\"op\":\"glob\",\"matches\":[],\"paths\":" +
         paths_json(paths) + ",\"visited\":" + std::to_string(visited) +
         ",\"files_skipped_size\":0,\"files_skipped_binary\":0,\"dirs_pruned\":0,\"elapsed_ms\":#,"
         "\"truncated_reason\":" +
         std::string(reason) + ",\"error\":null}\n";
}

std::string error_line(std::string_view code, std::string_view message) {
  return "{\"ok\":false,\"backend\":\"vorasek-search-sidecar\",\"op\":\"glob\",\"matches\":[],\"paths\":[],"
         "\"visited\":0,\"files_skipped_size\":0,\"files_skipped_binary\":0,\"dirs_pruned\":0,\"elapsed_ms\":"
         "0,"
         "\"truncated_reason\":null,\"error\":{\"code\":" +
         json_quote(code) + ",\"message\":" + json_quote(message) + "}}\n";
}

class GlobEndToEnd : public ::testing::Test {
 protected:
  GlobEndToEnd() { tree_.file("B.txt", "").file("a.txt", "").file("a/b.txt", "").file("\xc3\xa9.txt", ""); }
  FixtureTree tree_;
};

TEST_F(GlobEndToEnd, ListsFullPathsInByteOrder) {
  // Six entries: the root, the directory a and four files. max_file_bytes
  // plays no part: nothing is skipped.
  RunResult r = run_sidecar(glob_request(tree_.root(), tree_.root(), "*.txt", ",\"max_file_bytes\":0"));
  // a.txt precedes a/b.txt because '.' (0x2E) is below '/' (0x2F), although the walk enters the
  // directory a before it reaches a.txt. The accented name starts with 0xC3 and comes last.
  EXPECT_EQ(mask_elapsed(r.out), success_line({tree_.path("B.txt"), tree_.path("a.txt"),
                                               tree_.path("a/b.txt"), tree_.path("\xc3\xa9.txt")},
                                              6));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(GlobEndToEnd, MatchesRelativeToTheTarget) {
  struct Case {
    std::string name;
    std::string path;
    std::string pattern;
    std::vector<std::string> listed;
    int visited;
  };
  // In the subdirectory the two entries are a and b.txt, and only "b.txt" is matched against the
  // pattern. A file target behaves as if its match text were empty: the star accepts it, its own
  // name does not.
  const Case cases[] = {
      {"subdirectory", tree_.path("a"), "*.txt", {tree_.path("a/b.txt")}, 2},
      {"subdirectory name is not in the match text", tree_.path("a"), "a/*", {}, 2},
      {"file target, star", tree_.path("a.txt"), "*", {tree_.path("a.txt")}, 1},
      {"file target, its own name", tree_.path("a.txt"), "a.txt", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_sidecar(glob_request(tree_.root(), c.path, c.pattern));
    EXPECT_EQ(mask_elapsed(r.out), success_line(c.listed, c.visited));
    EXPECT_EQ(r.exit_status, 0);
  }
}

std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

TEST_F(GlobEndToEnd, CapsAtMaxResults) {
  const std::string quoted_root = json_quote(reply_path(tree_.root()) + "/");
  // Dropping the closing quote leaves the opening quote, the escaped root and a slash, a piece
  // that occurs once at the start of each listed path.
  const std::string_view root_prefix = std::string_view(quoted_root).substr(0, quoted_root.size() - 1);

  // Four files match and four are allowed, so nothing is refused and no reason is given. The
  // directory a would match the star too, but only files are listed.
  RunResult exact = run_sidecar(glob_request(tree_.root(), tree_.root(), "*", ",\"max_results\":4"));
  EXPECT_EQ(count_of(exact.out, root_prefix), 4u);
  EXPECT_NE(exact.out.find("\"truncated_reason\":null"), std::string::npos) << exact.out;

  // The first two matching files in the walk's order (root, B.txt, a,
  // a/b.txt, then a.txt, whose result is refused), on every run; `*`
  // crosses '/'.
  for (int run = 0; run < 10; ++run) {
    RunResult over = run_sidecar(glob_request(tree_.root(), tree_.root(), "*", ",\"max_results\":2"));
    EXPECT_EQ(mask_elapsed(over.out),
              success_line({tree_.path("B.txt"), tree_.path("a/b.txt")}, 5, "\"max_results\""));
    EXPECT_EQ(over.exit_status, 0);
  }
}

TEST_F(GlobEndToEnd, RefusesBadPatternsAfterTheRoot) {
  RunResult range = run_sidecar(glob_request(tree_.root(), tree_.root(), "[z-a]"));
  EXPECT_EQ(range.out,
            error_line("bad_pattern", "invalid glob: error parsing glob '[z-a]': invalid range; 'z' > 'a'"));
  EXPECT_EQ(range.exit_status, 2);

  const std::string missing = tree_.path("missing");
  // The pattern "{" is invalid as well, so this reply shows that the root is checked before the
  // pattern is compiled.
  RunResult root = run_sidecar(glob_request(missing, tree_.root(), "{"));
  EXPECT_EQ(root.out, error_line("bad_root", "canonicalize " + missing + ": " + os_error_text(ENOENT, 2)));
  EXPECT_EQ(root.exit_status, 2);
}

}  // namespace
}  // namespace sidecar::testing
