// run_glob over small trees: what is tested (paths relative to the target),
// what is reported (full paths), which entries never are, and the result cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "glob/glob.h"
#include "protocol/request.h"
#include "support/fixture_tree.h"
#include "support/native_path.h"
#include "workspace/budgets.h"
#include "workspace/walk.h"

namespace sidecar::glob {
namespace {

using sidecar::testing::FixtureTree;

workspace::ExcludedDirSet default_excluded() {
  std::vector<std::string> names(protocol::DEFAULT_EXCLUDED_DIRS.begin(),
                                 protocol::DEFAULT_EXCLUDED_DIRS.end());
  return workspace::ExcludedDirSet(names);
}

GlobOutcome glob_in(std::string_view target, std::string_view pattern, std::uint64_t max_results = 1000) {
  base::Result<CompiledGlob, std::string> compiled = compile_glob(pattern);
  EXPECT_TRUE(compiled.ok());
  const workspace::WalkBudgets budgets{100000, 600000, max_results, workspace::Clock::now()};
  return run_glob(workspace::open_scope(testing::native(target)), compiled.value(), budgets,
                  default_excluded());
}

// The full paths of an outcome, sorted; on Windows with the '\\' of the
// fixture's paths where the reply writes '/' (no Windows name holds a '/').
std::vector<std::string> sorted(const GlobOutcome& outcome) {
  std::vector<std::string> paths;
  for (std::string_view rest : outcome.paths) {
    paths.push_back(outcome.path_prefix + std::string(rest));
    if (platform::backend_name() == "windows")
      std::replace(paths.back().begin(), paths.back().end(), '/', '\\');
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class RunGlob : public ::testing::Test {
 protected:
  RunGlob() {
    tree_.file("notes.txt", "n")
        .file("docs/a.txt", "a")
        .file("docs/deep/b.txt", "b")
        .file("docs/.env", "e")
        .file("docs/.git/config.txt", "pruned")
        .dir("docs/dir.txt");
    if (FixtureTree::can_make_links()) tree_.link("docs/link.txt", "a.txt");
  }
  FixtureTree tree_;
};

TEST_F(RunGlob, MatchesPathsRelativeToASubdirectoryTargetAndReportsFullPaths) {
  const std::string target = tree_.path("docs");
  struct Case {
    std::string_view pattern;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Neither the directory dir.txt nor the link link.txt is listed, and
      // nothing is taken from the pruned .git.
      {"*.txt", {tree_.path("docs/a.txt"), tree_.path("docs/deep/b.txt")}},
      {"**", {tree_.path("docs/.env"), tree_.path("docs/a.txt"), tree_.path("docs/deep/b.txt")}},
      {"**/b.txt", {tree_.path("docs/deep/b.txt")}},
      {"deep/*", {tree_.path("docs/deep/b.txt")}},
      {"docs/*", {}},  // the target's own name is not part of the match text
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    GlobOutcome outcome = glob_in(target, c.pattern);
    EXPECT_EQ(sorted(outcome), c.expected);
    EXPECT_FALSE(outcome.summary.truncated.has_value());
    EXPECT_EQ(outcome.summary.counters.dirs_pruned, 1u);
    EXPECT_EQ(outcome.summary.counters.files_skipped_size, 0u);
    EXPECT_EQ(outcome.summary.counters.files_skipped_binary, 0u);
  }
}

TEST_F(RunGlob, AFileTargetIsTestedWithTheEmptyText) {
  const std::string target = tree_.path("docs/a.txt");
  struct Case {
    std::string_view pattern;
    bool listed;
  };
  const Case cases[] = {{"*", true}, {"**", true}, {"", true}, {"*.txt", false}, {"a.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    GlobOutcome outcome = glob_in(target, c.pattern);
    EXPECT_EQ(sorted(outcome), c.listed ? std::vector<std::string>{target} : std::vector<std::string>{});
    EXPECT_EQ(outcome.summary.counters.visited, 1u);
  }
}

// Names are bytes on Linux: an invalid sequence reaches the glob (and the
// reply) as U+FFFD, and a backslash stays a name byte that only a class can
// match, since in the pattern it means '/'.
TEST(RunGlobNames, MatchesTheDisplayFormOfOddNames) {
  if (platform::backend_name() == "windows") {
    GTEST_SKIP() << "names of bytes that are no UTF-8, and backslashes in names, are POSIX's";
  }
  FixtureTree tree;
  tree.file("bad\xff.txt", "").file("a\\b.txt", "").file("a/b.txt", "");
  struct Case {
    std::string_view pattern;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"bad\xef\xbf\xbd.txt", {tree.path("bad\xef\xbf\xbd.txt")}},
      {"bad?.txt", {}},  // U+FFFD is three bytes
      {"a\\b.txt", {tree.path("a/b.txt")}},
      {"a[\\]b.txt", {tree.path("a\\b.txt")}},
      // Plain ASCII ends are matched on the raw bytes first: they must
      // decide as they would on the display form.
      {"**/*.txt", {tree.path("a/b.txt"), tree.path("a\\b.txt"), tree.path("bad\xef\xbf\xbd.txt")}},
      {"bad*", {tree.path("bad\xef\xbf\xbd.txt")}},
      {"bad*.txt", {tree.path("bad\xef\xbf\xbd.txt")}},
      {"bad.txt", {}},
      {"**/b.txt", {tree.path("a/b.txt")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(sorted(glob_in(tree.root(), c.pattern)), c.expected);
  }
  // An odd name in the target's own path, and odd bytes right after its
  // separator: the reported path is still the display form of the whole.
  tree.file("odd\xfe/\xffx.txt", "");
  EXPECT_EQ(sorted(glob_in(tree.path("odd\xfe"), "*")),
            std::vector<std::string>{tree.path("odd\xef\xbf\xbd/\xef\xbf\xbdx.txt")});
}

// The walk lists "a/x" before "a-b" and "a.c" (names in order), bytes put it
// after them: the reply is in byte order however many such places there are.
TEST(RunGlobOrder, PathsComeInByteOrderWhereTheWalkOrderDiffers) {
  FixtureTree tree;
  for (std::string_view name : {"a/x", "a/y/z", "a-b", "a.c", "b/q", "b!", "b c/d", "b.h", "c", "c/", "d/e/f",
                                "d/e.g", "d/e-h", "d/e/f.i/j", "d0", "d/"}) {
    if (!name.ends_with('/')) tree.file(std::string(name), "");
  }
  GlobOutcome outcome = glob_in(tree.root(), "**");
  std::vector<std::string_view> expected = outcome.paths;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(outcome.paths, expected);
  EXPECT_EQ(outcome.paths.size(), 14u);
}

TEST_F(RunGlob, StopsAtTheResultCapOnlyWhenOneMoreFileMatches) {
  const std::string target = tree_.path("docs");
  // Three files match `**`: a cap of three lists them all untruncated.
  GlobOutcome exact = glob_in(target, "**", 3);
  EXPECT_EQ(exact.paths.size(), 3u);
  EXPECT_FALSE(exact.summary.truncated.has_value());

  // The first two in the walk's order: .env and a.txt come before deep/.
  GlobOutcome over = glob_in(target, "**", 2);
  EXPECT_EQ(sorted(over), (std::vector<std::string>{tree_.path("docs/.env"), tree_.path("docs/a.txt")}));
  ASSERT_TRUE(over.summary.truncated.has_value());
  EXPECT_EQ(*over.summary.truncated, workspace::TruncationReason::MaxResults);

  GlobOutcome none = glob_in(target, "**", 0);
  EXPECT_TRUE(none.paths.empty());
  ASSERT_TRUE(none.summary.truncated.has_value());
  EXPECT_EQ(*none.summary.truncated, workspace::TruncationReason::MaxResults);
}

}  // namespace
}  // namespace sidecar::glob
