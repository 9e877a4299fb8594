// The walk on Windows, over what Windows and Wine hold that POSIX systems
// do not show the same way: reserved device names, trailing dots and
// spaces, and under Wine the Linux side's names that Win32 forbids, its
// links and fifos; paths past 260 and past 32,767 units; a directory that
// vanishes or is closed while the walk runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "support/native_path.h"
#include "support/system.h"
#include "support/utf16.h"
#include "workspace/walk.h"
#include "workspace/walk_support.h"

namespace sidecar::workspace {
namespace {

using sidecar::testing::FixtureTree;
using sidecar::testing::linux_path_of;
using sidecar::testing::run_on_linux_side;
using sidecar::testing::under_wine;
using testing::joined;
using testing::walk_and_record;
using testing::WalkRecord;

// Names that the Win32 path rules would change are walked as they are
// stored, each reached beside its directory as listed.
TEST(Walk, ReservedNamesAndTrailingDotsAndSpacesAreWalkedAsStored) {
  FixtureTree tree;
  tree.file("CON", "x")
      .file("nul.txt", "x")
      .file("aux/com1", "x")
      .file("trail./space ", "x")
      .file("dots...", "x");
  WalkRecord record = walk_and_record(tree.root());
  EXPECT_EQ(joined(record.rows()), joined({"D ", "D aux", "D trail.", "F CON", "F aux/com1", "F dots...",
                                           "F nul.txt", "F trail./space "}));
  EXPECT_EQ(record.fd_mismatches, 0);
}

// Under Wine the Linux side holds what no Windows file system does: names
// with characters Win32 forbids (a backslash in one reads as a separator,
// so its display is that of two names), links (one to a directory lists as
// a link, one to a file as a plain file: Wine follows it), fifos (plain
// files in the listing; never read, see the platform tests).
TEST(Walk, WhatTheLinuxSideHoldsUnderWine) {
  if (!under_wine()) GTEST_SKIP() << "the Linux side is Wine's";
  FixtureTree tree;
  tree.file("dir/f.txt", "x").file("file", "x");
  const std::string top = linux_path_of(tree.root());
  ASSERT_FALSE(top.empty());
  ASSERT_EQ(run_on_linux_side(
                "cd '" + top +
                "' && touch 'a|b' 'a<b' 'a>b' 'a\"b' 'a?b' 'a*b' 'a\\b' \"$(printf 'tab\\tname')\" && "
                "ln -s dir dir-link && ln -s file file-link && mkfifo fifo"),
            0);
  // A name the file system holds but Windows' paths cannot name is listed;
  // looking at it beside its directory may fail, which is not looked at here.
  WalkRecord record = walk_and_record(tree.root(), testing::default_excluded(), 0, false);
  EXPECT_EQ(joined(record.rows()),
            joined({"D ", "D dir", "F a\"b", "F a*b", "F a/b", "F a<b", "F a>b", "F a?b", "F a|b",
                    "F dir/f.txt", "F fifo", "F file", "F file-link", "F tab\tname", "L dir-link"}));
}

// A chain of directories, each name 250 units, made on the Linux side one
// level at a time (no path of it is ever whole), and removed there too.
class DeepChain {
 public:
  DeepChain(FixtureTree& tree, int levels) {
    tree.dir("chain");
    top_ = linux_path_of(tree.path("chain"));
    const std::string name(250, 'd');
    made_ = !top_.empty() && run_on_linux_side("cd '" + top_ + "' && for i in $(seq " +
                                               std::to_string(levels) + "); do mkdir " + name + " && cd -P " +
                                               name + " || exit 1; done && echo hit > f.txt") == 0;
  }
  ~DeepChain() {
    if (!top_.empty()) run_on_linux_side("rm -rf '" + top_ + "'");
  }
  bool made() const { return made_; }

 private:
  std::string top_;
  bool made_ = false;
};

// Paths past 32,767 units, the most a Windows path may hold: every entry
// is reached by a name relative to its directory, so depth costs nothing.
// (Wine opens anything but a directory through its whole Linux path, of at
// most 4096 bytes: below that depth entries are listed and walked, but
// cannot be looked at or read beside their directory, which Windows does
// at any depth.)
TEST(Walk, PathsPastTheLongestAWindowsPathMayHold) {
  if (!under_wine()) GTEST_SKIP() << "the chain is made on Wine's Linux side, a name at a time";
  constexpr int LEVELS = 140;  // 140 * 251 units
  FixtureTree tree;
  DeepChain chain(tree, LEVELS);
  ASSERT_TRUE(chain.made());
  testing::Counts counts;
  Walk walk = configure_walk(sidecar::testing::native(tree.path("chain")), ExcludedDirSet());
  walk.run([&] { return std::make_unique<testing::CountingVisitor>(counts); });
  EXPECT_EQ(counts.entries.load(), 1u + LEVELS + 1);
  EXPECT_EQ(counts.errors.load(), 0u);
  EXPECT_EQ(counts.max_depth.load(), static_cast<std::size_t>(LEVELS + 1));
  EXPECT_GT(counts.max_path.load(), 32767u);
}

// Deletes the directory `victim` below `tree` when the walk hands over its
// parent, whose listing is then done and whose children wait.
class DeletingVisitor : public WalkVisitor {
 public:
  DeletingVisitor(const FixtureTree& tree, std::string parent, std::string victim)
      : tree_(tree), parent_(std::move(parent)), victim_(std::move(victim)) {}
  VisitOutcome visit(const WalkEntry& entry) override {
    if (entry.kind == EntryKind::Directory && sidecar::testing::utf8_of(entry.path) == tree_.path(parent_)) {
      deleted = RemoveDirectoryW(sidecar::testing::to_utf16(tree_.path(victim_)).c_str());
    }
    rows.push_back(std::string(1, testing::kind_letter(entry.kind)) + " " +
                   sidecar::testing::slash_form(entry.path.substr(std::min(entry.path.size(), entry.below))));
    return VisitOutcome::Continue;
  }
  VisitOutcome visit_error(const WalkError& error) override {
    const std::string path = sidecar::testing::slash_form(error.path);
    rows.push_back("E " + path.substr(std::min(path.size(), tree_.root().size() + 1)) + " " +
                   std::to_string(error.error.code()));
    return VisitOutcome::Continue;
  }
  std::vector<std::string> rows;
  bool deleted = false;

 private:
  const FixtureTree& tree_;
  std::string parent_;
  std::string victim_;
};

TEST(Walk, ADirectoryThatVanishesAfterItsListingIsItsEntryThenAnError) {
  FixtureTree tree;
  tree.file("d/keep.txt", "x").dir("d/gone");
  // One visitor, so that its rows are one list: the walk runs on one thread
  // through the factory's single object, handed to every caller.
  auto visitor = std::make_shared<DeletingVisitor>(tree, "d", "d/gone");
  struct Borrowed : WalkVisitor {
    std::shared_ptr<DeletingVisitor> to;
    std::mutex* lock;
    VisitOutcome visit(const WalkEntry& entry) override {
      std::lock_guard<std::mutex> hold(*lock);
      return to->visit(entry);
    }
    VisitOutcome visit_error(const WalkError& error) override {
      std::lock_guard<std::mutex> hold(*lock);
      return to->visit_error(error);
    }
  };
  std::mutex lock;
  Walk walk = configure_walk(sidecar::testing::native(tree.root()), ExcludedDirSet());
  walk.run([&] {
    auto borrowed = std::make_unique<Borrowed>();
    borrowed->to = visitor;
    borrowed->lock = &lock;
    return borrowed;
  });
  ASSERT_TRUE(visitor->deleted);
  // ERROR_FILE_NOT_FOUND: listed, then gone when it was to be opened.
  EXPECT_EQ(joined(visitor->rows), joined({"D ", "D d", "D d/gone", "E d/gone 2", "F d/keep.txt"}));
}

TEST(Walk, ADeniedDirectoryIsItsEntryThenOneError) {
  if (!sidecar::testing::permissions_hold()) {
    GTEST_SKIP() << "no directory can be closed to this process here: a wineserver with root's capabilities "
                    "opens every one";
  }
  FixtureTree tree;
  tree.file("locked/hidden.txt", "h").file("open/a.txt", "a").chmod("locked", 0);
  WalkRecord record = walk_and_record(tree.root(), testing::default_excluded(), 0, false);
  EXPECT_EQ(joined(record.rows()), joined({"D ", "D locked", "D open", "E locked", "F open/a.txt"}));
  const testing::Visit* dir = record.find("locked", 'D');
  const testing::Visit* error = record.find("locked", 'E');
  ASSERT_TRUE(dir && error);
  EXPECT_EQ(error->error_kind, platform::ErrorKind::AccessDenied);
  EXPECT_LT(dir->order, error->order);
}

}  // namespace
}  // namespace sidecar::workspace
