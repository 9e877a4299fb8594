// Root and target resolution on every platform: canonical forms, the
// checks in their order, and the system's error texts. (The path syntax of
// each kind of system: scope_posix_test.cpp, scope_windows_test.cpp.)
#include "workspace/scope.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "support/native_path.h"
#include "support/system.h"

namespace sidecar::workspace {
namespace {

using sidecar::testing::FixtureTree;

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
    tree_.file("ws/sub/file.txt", "x").file("ws/top.txt", "x").file("wsx/a/b.txt", "x");
    if (FixtureTree::can_make_links()) tree_.link("ws/out", "../wsx").link("ws/in", "sub");
    cwd_.emplace(tree_.root());
    ASSERT_TRUE(cwd_->changed());
  }
  void TearDown() override { cwd_.reset(); }

  FixtureTree tree_;
  std::optional<sidecar::testing::WorkingDirectory> cwd_;
};

TEST_F(ResolveScopeTest, CanonicalisesRootThenPathThenConfines) {
  const bool windows = platform::backend_name() == "windows";
  const auto path = [&](std::string_view relative) { return tree_.path(relative); };
  const auto failed = [&](std::string_view step, int posix_code, unsigned windows_code) {
    return std::string(step) + "|" +
           platform::OsError::from_code(windows ? windows_code : static_cast<std::uint32_t>(posix_code))
               .describe();
  };
  const std::string nul =
      windows ? "strings passed to WinAPI cannot contain NULs" : "file name contains an interior NUL byte";
  // The top of the file system the tree is on: "/", or its drive's root.
  const std::string top = windows ? tree_.root().substr(0, 7) : "/";
  struct Case {
    std::string root;
    std::string path;
    std::string want;  // "root|target" on success, "step|cause" on failure
  };
  std::vector<Case> cases = {
      {path("ws"), path("ws"), path("ws") + "|" + path("ws")},
      {"ws", "ws/sub/../sub/", path("ws") + "|" + path("ws/sub")},
      {path("ws") + (windows ? "\\" : "/"), path("ws/sub/file.txt"),
       path("ws") + "|" + path("ws/sub/file.txt")},
      {"ws/top.txt", "ws/top.txt", path("ws/top.txt") + "|" + path("ws/top.txt")},
      {windows ? "\\" : "/", path("ws"), top + "|" + path("ws")},
      // A relative path is not joined to the root: "sub" is not in the cwd.
      {"ws", "sub", failed("path", ENOENT, 2)},  // ERROR_FILE_NOT_FOUND
      {"ws", "wsx/a", "escape|"},                // sibling sharing the root's name as a prefix
      {"ws", "ws/../wsx", "escape|"},
      {"ws/top.txt", "ws/sub/file.txt", "escape|"},
      {"", "ws", failed("root", ENOENT, 3)},  // ERROR_PATH_NOT_FOUND
      {"ws", "", failed("path", ENOENT, 3)},
      // The root is checked first, the path only after it.
      {"missing", "also missing", failed("root", ENOENT, 2)},
      {"ws", "ws/nope", failed("path", ENOENT, 2)},
      {std::string("ws\0x", 4), "ws", "root|" + nul},
      {"ws", std::string("ws\0", 3), "path|" + nul},
  };
  if (!windows) {
    // Windows takes the trailing separator of a file's name as nothing.
    cases.push_back({"ws/top.txt/", "ws", failed("root", ENOTDIR, 0)});
  }
  if (FixtureTree::can_make_links()) {
    cases.push_back({path("ws") + (windows ? "\\" : "/"), path("ws/in/file.txt"),
                     path("ws") + "|" + path("ws/sub/file.txt")});
    cases.push_back({"ws", "ws/out/a", "escape|"});  // link inside, object outside
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.path);
    protocol::Request request;
    request.root = c.root;
    request.path = c.path;
    auto scope = resolve_scope(request);
    std::string got = scope.ok() ? sidecar::testing::utf8_of(scope.value().root) + "|" +
                                       sidecar::testing::utf8_of(scope.value().target)
                                 : step_name(scope.error().step) + "|" + scope.error().cause;
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace sidecar::workspace
