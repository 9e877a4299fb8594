// The platform layer's edges on whichever backend is built: links opened
// never followed and told for what they are, the kinds a listing gives,
// reaching a target with no link on the way, and the refusal of a NUL.
// (What only one kind of system has: platform_posix_test.cpp,
// platform_windows_test.cpp.)
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/layer_support.h"
#include "support/fixture_tree.h"
#include "support/native_path.h"
#include "support/system.h"

namespace sidecar::platform {
namespace {

using sidecar::testing::FixtureTree;
using sidecar::testing::native;
using sidecar::testing::utf8_of;

bool on_windows() { return backend_name() == "windows"; }

TEST(OpenChild, NeverFollowsALinkAndTellsItForWhatItIs) {
  if (!FixtureTree::can_make_links())
    GTEST_SKIP() << "this system lets the tests make no links (Wine makes none)";
  FixtureTree tree;
  tree.file("file", "data")
      .dir("dir")
      .link("file-link", "file")
      .link("dir-link", "dir")
      .link("dangling", "nowhere");
  const Handle dir = open_tree(tree);
  ASSERT_TRUE(dir.valid());
  struct Case {
    const char* name;
    const char* seen;     // status_at: the child as itself
    const char* reading;  // open_child for reading
    const char* listing;  // open_child for listing
  };
  const Case cases[] = {
      {"file", "file", "ok file", "error other"},  // not a directory
      {"dir", "directory", "ok directory", "ok directory"},
      {"file-link", "link", "error link", "error link"},
      {"dir-link", "link", "error link", "error link"},
      {"dangling", "link", "error link", "error link"},
      {"gone", "not found", "error not found", "error not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NativeString name = native(c.name);
    Result<FileStatus> seen = status_at(dir, name);
    EXPECT_EQ(seen.ok() ? kind_name(seen.value().kind) : error_kind_name(seen.error().kind()),
              std::string(c.seen));
    EXPECT_EQ(opening(dir, name, OpenFor::Reading), c.reading);
    EXPECT_EQ(opening(dir, name, OpenFor::Listing), c.listing);
  }
}

TEST(OpenChild, OpensTheObjectLookedAt) {
  FixtureTree tree;
  tree.file("file", "data").dir("dir");
  const Handle dir = open_tree(tree);
  ASSERT_TRUE(dir.valid());
  // The object opened is the one looked at: same identity, its size.
  Result<Handle> file = open_child(dir, native("file"), OpenFor::Reading);
  ASSERT_TRUE(file.ok());
  Result<FileStatus> opened = status_of(file.value());
  Result<FileStatus> seen = status_at(dir, native("file"));
  ASSERT_TRUE(opened.ok() && seen.ok());
  EXPECT_EQ(opened.value().identity, seen.value().identity);
  EXPECT_EQ(opened.value().size, 4u);
  EXPECT_FALSE(opened.value().identity == status_at(dir, native("dir")).value().identity);
}

TEST(ListDirectory, GivesEveryEntryWithItsKind) {
  FixtureTree tree;
  const std::string long_name(200, 'n');
  tree.file("file", "x").file(".hidden", "x").file(long_name, "x").dir("dir");
  std::vector<std::string> expected = {"directory dir", "file .hidden", "file file", "file " + long_name};
  if (FixtureTree::can_make_links()) {
    tree.link("link", "file");
    expected.push_back("link link");
  }
  // POSIX systems list a fifo as a kind of its own; Windows lists every
  // entry that is no directory or link as a file, and under Wine the fifos
  // of the Linux side are such entries.
  if (sidecar::testing::make_fifo(tree.path("fifo")).empty()) {
    expected.push_back(on_windows() ? "file fifo" : "other fifo");
  }
  std::sort(expected.begin(), expected.end());
  const Handle dir = open_tree(tree);
  ASSERT_TRUE(dir.valid());
  ListingBuffer buffer;
  CollectingSink sink;
  ASSERT_FALSE(list_directory(dir, buffer, sink).has_value());
  EXPECT_EQ(sink.starts, 1);
  EXPECT_TRUE(sink.terminated);
  std::vector<std::string> rows;
  for (const CollectingSink::Row& row : sink.rows) {
    // A listing that cannot tell leaves the kind to status_at.
    EntryKind kind = row.kind;
    if (!row.known) {
      Result<FileStatus> status = status_at(dir, row.name);
      ASSERT_TRUE(status.ok()) << utf8_of(row.name);
      kind = status.value().kind;
    }
    rows.push_back(std::string(kind_name(kind)) + " " + utf8_of(row.name));
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, expected);
  // Listed again from the start, the same entries.
  ASSERT_FALSE(list_directory(dir, buffer, sink, true).has_value());
  EXPECT_EQ(sink.rows.size(), expected.size());
}

TEST(Reach, ThroughTheRootOneNameAtATimeWithNoLinkOnTheWay) {
  FixtureTree tree;
  tree.file("ws/sub/file.txt", "x").file("ws/top.txt", "x");
  const std::string ws = tree.path("ws");
  struct Case {
    std::string root, target;
    std::string want;  // "name kind", or "error kind, in the root or below it"
  };
  std::vector<Case> cases = {
      {ws, ws, "ws directory"},
      {ws, tree.path("ws/sub/file.txt"), "file.txt file"},
      {tree.path("ws/top.txt"), tree.path("ws/top.txt"), "top.txt file"},
      // Canonical texts that no longer name what they did: a component is
      // gone, or is no directory.
      {ws, tree.path("ws/gone/file.txt"), "error not found, below it"},
      {tree.path("gone"), tree.path("gone/x"), "error not found, in the root"},
      {ws, tree.path("ws/top.txt/x"), "error other, below it"},
  };
  if (FixtureTree::can_make_links()) {
    // A link stands where a directory was.
    tree.link("ws/in", "sub").link("to-ws", "ws");
    cases.push_back({tree.path("to-ws"), tree.path("to-ws"), "error link, in the root"});
    cases.push_back({ws, tree.path("ws/in/file.txt"), "error link, below it"});
    cases.push_back({ws, tree.path("ws/in"), "error link, below it"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto reached = reach(native(c.root), native(c.target));
    std::string got;
    if (reached.ok()) {
      const Reached& at = reached.value();
      got = utf8_of(at.name) + " " + kind_name(at.kind);
      // A directory is open for listing; anything else is looked at as
      // itself beside its directory: the object reached either way.
      Result<FileStatus> status =
          at.kind == EntryKind::Directory ? status_of(at.listing) : status_at(at.parent, at.name);
      ASSERT_TRUE(status.ok());
      EXPECT_EQ(status.value().identity, at.identity);
      EXPECT_EQ(at.parent.valid(), at.kind != EntryKind::Directory);
    } else {
      got = std::string("error ") + error_kind_name(reached.error().error.kind()) +
            (reached.error().in_root ? ", in the root" : ", below it");
    }
    EXPECT_EQ(got, c.want);
  }
  // The top of the file system the tree is on, which no directory holds:
  // "/", or the root of its drive (\\?\C:\).
  const NativeString top = native(on_windows() ? tree.root().substr(0, 7) : "/");
  auto reached_top = reach(top, top);
  ASSERT_TRUE(reached_top.ok());
  EXPECT_EQ(reached_top.value().kind, EntryKind::Directory);
  EXPECT_TRUE(reached_top.value().listing.valid());
}

TEST(Canonicalize, RefusesANulBeforeAskingTheSystem) {
  auto refused = canonicalize(std::string("/\0tmp", 5));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().describe(), on_windows() ? "strings passed to WinAPI cannot contain NULs"
                                                     : "file name contains an interior NUL byte");
  auto missing = canonicalize("/no/such/place");
  ASSERT_FALSE(missing.ok());
  // ENOENT; on Windows ERROR_PATH_NOT_FOUND, a directory on the way missing.
  EXPECT_EQ(missing.error().describe(), OsError::from_code(on_windows() ? 3 : ENOENT).describe());
  EXPECT_EQ(missing.error().os.kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace sidecar::platform
