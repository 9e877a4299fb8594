// The parallel walk on every platform: what reaches the visitors, pruning,
// links, a file target, a missing one, and Quit. (walk_posix_test.cpp and
// walk_windows_test.cpp hold what only one kind of system has.)
#include "workspace/walk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "support/system.h"
#include "workspace/walk_support.h"

namespace sidecar::workspace {
namespace {

using sidecar::testing::FixtureTree;
using testing::joined;
using testing::walk_and_record;
using testing::WalkRecord;

TEST(Walk, HandsEveryEntryToOneVisitorOnceWithItsKind) {
  const bool windows = platform::backend_name() == "windows";
  FixtureTree tree;
  tree.file("a.txt", "a")
      .file(".gitignore", "a.txt\n")
      .file(".github/workflows/ci.yml", "on: push\n")
      .dir("empty")
      .file("deep/er/est/f.txt", "f");
  std::vector<std::string> expected = {"D ",
                                       "D .github",
                                       "D .github/workflows",
                                       "D deep",
                                       "D deep/er",
                                       "D deep/er/est",
                                       "D empty",
                                       "F .github/workflows/ci.yml",
                                       "F .gitignore",
                                       "F a.txt",
                                       "F deep/er/est/f.txt"};
  // Names that are bytes no Windows name can be (walk_windows_test.cpp has
  // its own), and a fifo, which POSIX systems list as a kind of its own.
  if (!windows) {
    tree.file("bad\xff\xfe name", "x").file("back\\slash/x", "x").file("line\nfeed", "x");
    ASSERT_EQ(sidecar::testing::make_fifo(tree.path("fifo")), "");
    expected.insert(expected.end(),
                    {"D back\\slash", "F back\\slash/x", "F bad\xff\xfe name", "F line\nfeed", "O fifo"});
  }
  if (FixtureTree::can_make_links()) {
    tree.dir("links")
        .link("links/in", "../deep")
        .link("links/out", windows ? "C:\\" : "/")
        .link("links/loop1", "loop2")
        .link("links/loop2", "loop1")
        .link("links/dangling", "nowhere")
        .link("links/node_modules", "../deep");
    expected.insert(expected.end(), {"D links", "L links/dangling", "L links/in", "L links/loop1",
                                     "L links/loop2", "L links/node_modules", "L links/out"});
  }

  WalkRecord record = walk_and_record(tree.root());

  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(joined(record.rows()), joined(expected));
  EXPECT_EQ(record.pruned, 0u);
  // One visitor per worker and one for the starting entry, none shared.
  EXPECT_EQ(record.visitors_made, WALK_THREADS + 1);
  EXPECT_EQ(record.shared_visitors, 0);
  // Each entry was found beside its directory's handle as announced, during
  // its visit.
  EXPECT_EQ(record.fd_mismatches, 0);

  for (const testing::Visit& visit : record.visits) {
    SCOPED_TRACE(visit.path);
    EXPECT_EQ(visit.depth,
              visit.path.empty() ? 0 : std::count(visit.path.begin(), visit.path.end(), '/') + 1);
    // Each directory reaches a visitor before anything below it.
    std::size_t slash = visit.path.rfind('/');
    std::string parent = slash == std::string::npos ? "" : visit.path.substr(0, slash);
    if (!visit.path.empty()) {
      const testing::Visit* dir = record.find(parent, 'D');
      ASSERT_NE(dir, nullptr);
      EXPECT_LT(dir->order, visit.order);
    }
  }
}

TEST(Walk, PrunesDirectoriesByExactNameOnly) {
  // Windows' names differing only in case are one name in one directory:
  // there the other case stands in another directory.
  const std::string other = platform::backend_name() == "windows" ? "src/Node_Modules" : "Node_Modules";
  FixtureTree tree;
  tree.file(".git/config", "c")
      .file("node_modules/pkg/node_modules/inner.js", "i")
      .file("src/build/out.o", "o")
      .file("src/main.c", "m")
      .file(other + "/keep.js", "k")
      .file("vendor/v.txt", "v")
      .file("tmp", "a file named like an excluded directory");
  std::vector<std::string> all = {"D ",
                                  "D .git",
                                  "D " + other,
                                  "D node_modules",
                                  "D node_modules/pkg",
                                  "D node_modules/pkg/node_modules",
                                  "D src",
                                  "D src/build",
                                  "D vendor",
                                  "F .git/config",
                                  "F " + other + "/keep.js",
                                  "F node_modules/pkg/node_modules/inner.js",
                                  "F src/build/out.o",
                                  "F src/main.c",
                                  "F tmp",
                                  "F vendor/v.txt"};
  if (FixtureTree::can_make_links()) {
    tree.link("links/node_modules", "../src");
    all.insert(all.end(), {"D links", "L links/node_modules"});
  }
  std::sort(all.begin(), all.end());

  struct Case {
    const char* name;
    std::vector<std::string> excluded;
    std::vector<std::string> pruned_dirs;  // relative paths of the directories cut off
  };
  const Case cases[] = {
      // Nested node_modules is below a pruned one: never seen, never counted.
      {"defaults", testing::default_excluded(), {".git", "node_modules", "src/build"}},
      {"replacement list", {"vendor"}, {"vendor"}},
      {"empty list", {}, {}},
      {"case differs", {"node_modules"}, {"node_modules"}},
      {"other case", {"Node_Modules"}, {other}},
      {"file names are not pruned", {"tmp"}, {}},
      {"a name with a separator never matches", {"src/build"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const std::string& row : all) {
      std::string path = row.substr(2);
      bool cut = false;
      for (const std::string& dir : c.pruned_dirs) cut |= path == dir || path.rfind(dir + "/", 0) == 0;
      if (!cut) expected.push_back(row);
    }
    WalkRecord record = walk_and_record(tree.root(), c.excluded);
    EXPECT_EQ(joined(record.rows()), joined(expected));
    EXPECT_EQ(record.pruned, c.pruned_dirs.size());
  }
}

// Exclusion applies to what is found below the target, not to the target itself: the outer
// node_modules is walked, while the one inside pkg is pruned and counted once.
TEST(Walk, WalksATargetNamedLikeAnExcludedDirectory) {
  FixtureTree tree;
  tree.file("node_modules/pkg/index.js", "i").file("node_modules/pkg/node_modules/dep.js", "d");
  WalkRecord record = walk_and_record(tree.path("node_modules"));
  EXPECT_EQ(joined(record.rows()), joined({"D ", "D pkg", "F pkg/index.js"}));
  EXPECT_EQ(record.pruned, 1u);
}

TEST(Walk, FileTargetIsOneVisit) {
  FixtureTree tree;
  tree.file("dir/only.txt", "x").file("dir/other.txt", "y");
  WalkRecord record = walk_and_record(tree.path("dir/only.txt"));
  EXPECT_EQ(joined(record.rows()), joined({"F "}));
  EXPECT_EQ(record.visits[0].depth, 0u);
  EXPECT_EQ(record.fd_mismatches, 0);  // beside the directory resolution reached
  EXPECT_EQ(record.pruned, 0u);
}

TEST(Walk, MissingTargetIsOneErrorForTheExtraVisitor) {
  FixtureTree tree;
  WalkRecord record = walk_and_record(tree.path("gone"));
  EXPECT_EQ(joined(record.rows()), joined({"E "}));
  EXPECT_EQ(record.visits[0].error_kind, platform::ErrorKind::NotFound);
  EXPECT_EQ(record.visitors_made, 1);
}

TEST(Walk, QuitStopsEveryThreadAtItsNextStep) {
  FixtureTree tree;
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 40; ++f) tree.file("d" + std::to_string(d) + "/f" + std::to_string(f), "");
  }
  // The tree has 1231 entries (the root, 30 directories, 1200 files), so the walk is far from its
  // end when Quit is answered.
  constexpr std::uint64_t QUIT_AT = 100;
  WalkRecord record = walk_and_record(tree.root(), {}, QUIT_AT, false);
  // Calls already under way on the other threads may finish; none start later.
  EXPECT_GE(record.visits.size(), QUIT_AT);
  EXPECT_LE(record.visits.size(), QUIT_AT + WALK_THREADS - 1);
  // The visitor sets the quit flag before it returns Quit, so a call on another thread can see the
  // flag before the walk has learned of it. The bound allows one such call for each of the other
  // threads.
  EXPECT_LE(record.calls_after_quit, WALK_THREADS - 1);
}

}  // namespace
}  // namespace sidecar::workspace
