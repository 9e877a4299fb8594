// The platform layer's edges that only POSIX systems have: a fifo that
// never blocks, errno and strerror's texts, and POSIX path syntax.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/layer_support.h"
#include "platform/platform.h"
#include "support/fixture_tree.h"
#include "support/posix_child.h"

namespace sidecar::platform {
namespace {

using sidecar::testing::FixtureTree;

// Runs `body` in a forked child that an alarm ends after ten seconds, so a
// call that blocks fails the test instead of hanging it.
std::string in_child_with_alarm(const std::function<std::string()>& body) {
  return sidecar::testing::in_child(
      [&] {
        ::alarm(10);
        return body();
      },
      "child blocked or failed");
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
