// The platform layer's edges, on whichever backend is built: links opened
// never followed and told for what they are, a fifo that never blocks, the
// kinds a listing gives, reaching a target with no link on the way, the
// error text's framing, and the component syntax of paths.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/fixture_tree.h"

namespace sidecar::platform {
namespace {

using sidecar::testing::FixtureTree;

const char* kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "file";
    case EntryKind::Directory:
      return "directory";
    case EntryKind::Link:
      return "link";
    case EntryKind::Other:
      return "other";
  }
  return "?";
}

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other:
      return "other";
    case ErrorKind::NotFound:
      return "not found";
    case ErrorKind::AccessDenied:
      return "access denied";
    case ErrorKind::Link:
      return "link";
    case ErrorKind::ProcessOutOfHandles:
      return "process out of handles";
    case ErrorKind::SystemOutOfHandles:
      return "system out of handles";
    case ErrorKind::OutOfMemory:
      return "out of memory";
  }
  return "?";
}

// The tree's top directory, open for listing, reached as the walk reaches
// its target.
Handle open_tree(const FixtureTree& tree) {
  auto reached = reach(tree.root(), tree.root());
  return reached.ok() ? std::move(reached.value().listing) : Handle();
}

// What opening a child gave: "ok <kind of the opened object>" or "error
// <kind of the error>".
std::string opening(const Handle& dir, NativeView name, OpenFor purpose) {
  Result<Handle> opened = open_child(dir, name, purpose);
  if (!opened.ok()) return std::string("error ") + error_kind_name(opened.error().kind());
  Result<FileStatus> status = status_of(opened.value());
  return std::string("ok ") + (status.ok() ? kind_name(status.value().kind) : "unknown");
}

TEST(OpenChild, NeverFollowsALinkAndTellsItForWhatItIs) {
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
    Result<FileStatus> seen = status_at(dir, c.name);
    EXPECT_EQ(seen.ok() ? kind_name(seen.value().kind) : error_kind_name(seen.error().kind()),
              std::string(c.seen));
    EXPECT_EQ(opening(dir, c.name, OpenFor::Reading), c.reading);
    EXPECT_EQ(opening(dir, c.name, OpenFor::Listing), c.listing);
  }
  // The object opened is the one looked at: same identity, its size.
  Result<Handle> file = open_child(dir, "file", OpenFor::Reading);
  ASSERT_TRUE(file.ok());
  Result<FileStatus> opened = status_of(file.value());
  Result<FileStatus> seen = status_at(dir, "file");
  ASSERT_TRUE(opened.ok() && seen.ok());
  EXPECT_EQ(opened.value().identity, seen.value().identity);
  EXPECT_EQ(opened.value().size, 4u);
  EXPECT_FALSE(opened.value().identity == status_at(dir, "dir").value().identity);
}

// Runs `body` in a forked child that an alarm ends after ten seconds, so a
// call that blocks fails the test instead of hanging it.
std::string in_child_with_alarm(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::alarm(10);
    const std::string said = body();
    const bool written = ::write(pipe_fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child blocked or failed";
}

// A fifo swapped in for a file opens without waiting for a writer, and is
// then seen to be no file, so it is never read.
TEST(OpenChild, AFifoNeverBlocks) {
  FixtureTree tree;
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
  const Handle dir = open_tree(tree);
  ASSERT_TRUE(dir.valid());
  EXPECT_EQ(in_child_with_alarm([&] { return opening(dir, "fifo", OpenFor::Reading); }), "ok other");
}

// Collects what a listing hands over, reading each name as the walk does:
// its first units as whole words and a short name as one block.
class CollectingSink final : public ListingSink {
 public:
  void start() override {
    ++starts;
    rows.clear();
  }
  void reserve(std::size_t, std::size_t) override {}
  void add(const PathUnit* name, std::size_t length, EntryKind kind, bool kind_known) override {
    PathUnit block[LISTED_NAME_SLACK];
    std::copy(name, name + LISTED_NAME_SLACK, block);
    terminated = terminated && name[length] == 0;
    rows.push_back({NativeString(name, length), kind, kind_known});
  }
  struct Row {
    NativeString name;
    EntryKind kind;
    bool known;
  };
  std::vector<Row> rows;
  int starts = 0;
  bool terminated = true;
};

TEST(ListDirectory, GivesEveryEntryWithItsKind) {
  FixtureTree tree;
  const std::string long_name(200, 'n');
  tree.file("file", "x").file(".hidden", "x").file(long_name, "x").dir("dir").link("link", "file");
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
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
      ASSERT_TRUE(status.ok()) << row.name;
      kind = status.value().kind;
    }
    rows.push_back(std::string(kind_name(kind)) + " " + row.name);
  }
  std::sort(rows.begin(), rows.end());
  const std::vector<std::string> expected = {"directory dir",     "file .hidden", "file file",
                                             "file " + long_name, "link link",    "other fifo"};
  EXPECT_EQ(rows, expected);
}

TEST(Reach, ThroughTheRootOneNameAtATimeWithNoLinkOnTheWay) {
  FixtureTree tree;
  tree.file("ws/sub/file.txt", "x").file("ws/top.txt", "x").link("ws/in", "sub").link("to-ws", "ws");
  const std::string ws = tree.path("ws");
  struct Case {
    std::string root, target;
    std::string want;  // "name kind", or "error kind, in the root or below it"
  };
  const Case cases[] = {
      {ws, ws, "ws directory"},
      {ws, ws + "/sub/file.txt", "file.txt file"},
      {ws + "/top.txt", ws + "/top.txt", "top.txt file"},
      // Canonical texts that no longer name what they did: a link stands
      // where a directory was, or a component is gone.
      {tree.path("to-ws"), tree.path("to-ws"), "error link, in the root"},
      {ws, ws + "/in/file.txt", "error link, below it"},
      {ws, ws + "/in", "error link, below it"},
      {ws, ws + "/gone/file.txt", "error not found, below it"},
      {tree.path("gone"), tree.path("gone") + "/x", "error not found, in the root"},
      {ws, ws + "/top.txt/x", "error other, below it"},  // not a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto reached = reach(c.root, c.target);
    std::string got;
    if (reached.ok()) {
      const Reached& at = reached.value();
      got = std::string(at.name) + " " + kind_name(at.kind);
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
  // The top of the file system, which no directory holds.
  auto top = reach("/", "/");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top.value().kind, EntryKind::Directory);
  EXPECT_TRUE(top.value().listing.valid());
}

TEST(OsError, DescribesTheSystemsTextWithItsNumber) {
  struct Case {
    int code;
    ErrorKind kind;
    const char* text;  // "" where only the framing is pinned
  };
  const Case cases[] = {
      {ENOENT, ErrorKind::NotFound, "No such file or directory (os error 2)"},
      {EACCES, ErrorKind::AccessDenied, "Permission denied (os error 13)"},
      {ELOOP, ErrorKind::Link, ""},
      {EMFILE, ErrorKind::ProcessOutOfHandles, ""},
      {ENFILE, ErrorKind::SystemOutOfHandles, ""},
      {ENOMEM, ErrorKind::OutOfMemory, ""},
      {EIO, ErrorKind::Other, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const OsError error = OsError::from_code(static_cast<std::uint32_t>(c.code));
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.shortage(), c.code == EMFILE || c.code == ENFILE);
    const std::string text = error.describe();
    const std::string suffix = " (os error " + std::to_string(c.code) + ")";
    EXPECT_TRUE(text.size() > suffix.size() && text.ends_with(suffix)) << text;
    if (*c.text != '\0') {
      EXPECT_EQ(text, c.text);
    }
  }
  EXPECT_EQ(OsError::not_found().kind(), ErrorKind::NotFound);
}

TEST(Canonicalize, RefusesANulBeforeAskingTheSystem) {
  auto refused = canonicalize(std::string("/\0tmp", 5));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().describe(), "file name contains an interior NUL byte");
  auto missing = canonicalize("/no/such/place");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().describe(), "No such file or directory (os error 2)");
}

TEST(MatchComponents, ComparesWholeComponents) {
  constexpr std::size_t NO = NativeView::npos;
  struct Case {
    NativeView path, base;
    std::size_t want;  // the offset past the base's components in the path
  };
  constexpr Case cases[] = {
      {"/ws", "/ws", 3},         {"/ws/a/b", "/ws", 3}, {"/wsx/a", "/ws", NO}, {"/ws", "/ws/a", NO},
      {"/w", "/ws", NO},         {"/anything", "/", 1}, {"/", "/", 1},         {"/ws/a", "/ws/", 3},
      {"//ws//a", "/ws", 4},     {"ws/a", "/ws", NO},   {"/ws", "ws", NO},     {"/Ws/a", "/ws", NO},
      {"/ws/a\\b", "/ws/a", NO}, {"a/b", "a", 1},       {"/ws", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " vs " + std::string(c.base));
    EXPECT_EQ(match_components(c.path, c.base), c.want);
  }
}

}  // namespace
}  // namespace sidecar::platform
