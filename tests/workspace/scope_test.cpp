// Root and target resolution, containment, and the text form of paths.
#include "workspace/scope.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/fixture_tree.h"

namespace sidecar::workspace {
namespace {

using sidecar::testing::FixtureTree;

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

std::string step_name(ScopeError::Step step) {
  switch (step) {
    case ScopeError::Step::Root:
      return "root";
    case ScopeError::Step::Path:
      return "path";
    case ScopeError::Step::Escape:
      return "escape";
  }
  return "?";
}

// Runs with the fixture as the current directory, so that relative texts
// resolve against it; the previous directory comes back afterwards.
class ResolveScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    previous_ = previous;
    tree_.file("ws/sub/file.txt", "x")
        .file("ws/top.txt", "x")
        .file("wsx/a/b.txt", "x")
        .link("ws/out", "../wsx")
        .link("ws/in", "sub");
    ASSERT_EQ(::chdir(tree_.root().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_.c_str()), 0); }

  FixtureTree tree_;
  std::string previous_;
};

TEST_F(ResolveScopeTest, CanonicalisesRootThenPathThenConfines) {
  const std::string r = tree_.root();
  struct Case {
    std::string root;
    std::string path;
    std::string want;  // "root|target" on success, "step|cause" on failure
  };
  const Case cases[] = {
      {r + "/ws", r + "/ws", r + "/ws|" + r + "/ws"},
      {"ws", "ws/sub/../sub/", r + "/ws|" + r + "/ws/sub"},
      {r + "/ws/", r + "/ws/in/file.txt", r + "/ws|" + r + "/ws/sub/file.txt"},
      {"ws/top.txt", "ws/top.txt", r + "/ws/top.txt|" + r + "/ws/top.txt"},
      {"/", r + "/ws", "/|" + r + "/ws"},
      // A relative path is not joined to the root: "sub" is not in the cwd.
      {"ws", "sub", "path|No such file or directory (os error 2)"},
      {"ws", "wsx/a", "escape|"},  // sibling sharing the root's name as a prefix
      {"ws", "ws/../wsx", "escape|"},
      {"ws", "ws/out/a", "escape|"},  // link inside, object outside
      {"ws/top.txt", "ws/sub/file.txt", "escape|"},
      {"ws/top.txt/", "ws", "root|Not a directory (os error 20)"},
      {"", "ws", "root|No such file or directory (os error 2)"},
      {"ws", "", "path|No such file or directory (os error 2)"},
      // The root is checked first, the path only after it.
      {"missing", "also missing", "root|No such file or directory (os error 2)"},
      {"ws", "ws/nope", "path|No such file or directory (os error 2)"},
      {std::string("ws\0x", 4), "ws", "root|file name contains an interior NUL byte"},
      {"ws", std::string("ws\0", 3), "path|file name contains an interior NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.path);
    protocol::Request request;
    request.root = c.root;
    request.path = c.path;
    auto scope = resolve_scope(request);
    std::string got = scope.ok() ? scope.value().root + "|" + scope.value().target
                                 : step_name(scope.error().step) + "|" + scope.error().cause;
    EXPECT_EQ(got, c.want);
  }
}

TEST(PathStartsWith, ComparesWholeComponents) {
  struct Case {
    std::string_view path, base;
    bool want;
  };
  constexpr Case cases[] = {
      {"/ws", "/ws", true},        {"/ws/a/b", "/ws", true},  {"/wsx/a", "/ws", false},
      {"/ws", "/ws/a", false},     {"/w", "/ws", false},      {"/anything", "/", true},
      {"/", "/", true},            {"/ws/a", "/ws/", true},   {"ws/a", "/ws", false},
      {"/Ws/a", "/ws", false},     {"/ws/a\\b", "/ws/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " vs " + std::string(c.base));
    EXPECT_EQ(path_starts_with(c.path, c.base), c.want);
  }
}

TEST(DisplayPath, ReplacesEachMaximalInvalidSequenceOnce) {
  const std::string f(FFFD);
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"/ws/plain.txt", "/ws/plain.txt"},
      {"/ws/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80", "/ws/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80"},  // valid multi-byte
      {"a\\b\\c", "a\\b\\c"},  // a backslash is a name byte on Linux
      {"line\nfeed", "line\nfeed"},
      {"\xFF", f},
      {"\xFF\xFE", f + f},               // two bytes that start nothing: two
      {"x\xF0\x9F\x98", "x" + f},        // truncated four-byte sequence: one
      {"\xF0\x9F\x98y", f + "y"},
      {"\xE2\x82", f},
      {"\x80\x80", f + f},               // lone continuation bytes
      {"\xC0\xAF", f + f},               // overlong: C0 never starts a sequence
      {"\xE0\x80\xAF", f + f + f},       // overlong three-byte form
      {"\xED\xA0\x80", f + f + f},       // surrogate
      {"\xF4\x90\x80\x80", f + f + f + f},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(display_path(c.in), c.want);
  }
}

TEST(DisplayRelative, StripsTheBaseComponentsOnly) {
  struct Case {
    std::string_view path, base, want;
  };
  constexpr Case cases[] = {
      {"/ws/a/b.txt", "/ws", "a/b.txt"},
      {"/ws", "/ws", ""},  // relative to itself
      {"/ws/f.txt", "/ws/f.txt", ""},
      {"/wsx/a", "/ws", "/wsx/a"},  // not below: whole
      {"/etc/hosts", "/", "etc/hosts"},
      {"/ws/sub/x", "/ws/", "sub/x"},
      {"/ws/a\\b/\xFF", "/ws", "a\\b/\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " vs " + std::string(c.base));
    EXPECT_EQ(display_relative(c.path, c.base), c.want);
  }
}

}  // namespace
}  // namespace sidecar::workspace
