// The binary against a hostile or stingy host: a tree changed under it while
// requests run, a low descriptor limit, a non-blocking reply stream. Nothing
// outside the root may appear, and nothing may be lost behind a success.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fixture_tree.h"
#include "support/run_binary.h"
#include "support/system.h"

namespace sidecar::testing {
namespace {

constexpr std::string_view MARKER = "OUTSIDE_MARKER";

std::string request(std::string_view op, std::string_view root, std::string_view path,
                    std::string_view pattern, std::string_view extra = "") {
  return "{\"op\":\"" + std::string(op) + "\",\"root\":" + json_quote(root) +
         ",\"path\":" + json_quote(path) + ",\"pattern\":" + json_quote(pattern) + std::string(extra) + "}";
}

constexpr std::string_view LIFTED = R"(,"max_results":1000000,"max_visited":1000000,"walltime_ms":120000)";

// Regression for the target being used by its whole path after resolution:
// a directory inside the root exchanged, again and again, with a link to an
// outside directory of the same shape led the walk, and the file read,
// outside. Each kind of target lies below the exchanged directory.
TEST(Hostile, NothingOutsideTheRootWhileAnAncestorIsSwappedForALink) {
  if (!FixtureTree::can_make_links())
    GTEST_SKIP() << "this system lets the tests make no links (Wine makes none)";
  if (windows_target())
    GTEST_SKIP() << "Windows renames one name at a time: no directory and link exchanged in one step";
  FixtureTree tree;
  for (std::string_view top : {"root/ws/sub", "outside"}) {
    const bool outside = top == "outside";
    const std::string text = std::string(outside ? MARKER : "inside") + " needle\n";
    tree.file(std::string(top) + "/d/a.txt", text)
        .file(std::string(top) + "/d/e/f/b.txt", text)
        .file(std::string(top) + "/d/" + (outside ? std::string(MARKER) : "in") + ".txt", text);
  }
  tree.link("root/ws/swap", tree.path("outside"));
  const std::string sub = tree.path("root/ws/sub");
  const std::string swap = tree.path("root/ws/swap");

  std::jthread swapper([&](std::stop_token stop) {
    while (!stop.stop_requested()) exchange_names(sub, swap);
  });
  const std::string root = tree.path("root");
  const std::string targets[] = {sub + "/d", sub + "/d/a.txt", sub + "/d/e/f"};
  const int ROUNDS = under_emulator() ? 25 : 100;
  int answered = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (const std::string& target : targets) {
      for (std::string_view op : {"grep", "glob"}) {
        const RunResult run = run_sidecar(request(op, root, target, op == "grep" ? "needle" : "**", LIFTED));
        ASSERT_EQ(run.out.find(MARKER), std::string::npos) << target << " " << op << ": " << run.out;
        answered += run.exit_status == 0;
      }
    }
  }
  swapper.request_stop();
  swapper.join();
  // Most requests met the directory in place at resolution; the race must
  // have been run, not refused every time.
  EXPECT_GT(answered, ROUNDS);
}

// Regression for running out of descriptors being reported as a complete
// search: under each limit the reply is the one an unlimited run gives, or
// there is no reply at all and the status says so.
TEST(Hostile, LowDescriptorLimitGivesTheWholeReplyOrNone) {
  if (windows_target()) GTEST_SKIP() << "Windows sets a process no low limit of handles to test against";
  FixtureTree tree;
  constexpr int DIRS = 30;
  constexpr int FILES = 100;
  for (int d = 0; d < DIRS; ++d) {
    for (int f = 0; f < FILES; ++f) {
      const std::string dir = "d" + std::to_string(d) + (f % 10 == 0 ? "/n" : "");
      tree.file(dir + "/f" + std::to_string(f) + ".txt", "one\nneedle " + std::to_string(f) + "\n");
    }
  }
  const std::string root = tree.root();
  for (std::string_view op : {"grep", "glob"}) {
    const std::string asked = request(op, root, root, op == "grep" ? "needle" : "**/*.txt", LIFTED);
    const RunResult free_run = run_sidecar(asked);
    ASSERT_EQ(free_run.exit_status, 0) << free_run.err;
    ASSERT_EQ(free_run.out.find("\"truncated_reason\":null"), free_run.out.find("\"truncated_reason\""));
    // The last limits are spent, all or all but one, by descriptors the
    // process inherits and never closes. An emulator needs some of its own
    // to load the program at all, and the sanitizers' runtime some to load
    // and to probe memory with a pipe, so those runs are spared them. The
    // type checks of a starting thread each open such a pipe, several at
    // once, so under 16 descriptors a sanitized run may end in a false
    // report of the runtime's, 1 run in 10 or so: those limits are left out.
    std::vector<std::string_view> limits = {"8", "16", "24", "32"};
    bool runtime_needs_descriptors = under_emulator();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    runtime_needs_descriptors = true;
    limits.erase(limits.begin());
#endif
    if (!runtime_needs_descriptors) {
      limits.push_back("8 && exec 3<&0 4<&0 5<&0 6<&0 7<&0");
      limits.push_back("8 && exec 3<&0 4<&0 5<&0 6<&0");
    }
    for (std::string_view limit : limits) {
      SCOPED_TRACE(std::string(op) + " under ulimit -n " + std::string(limit));
      RunOptions options;
      options.wrapper = {"sh", "-c", "ulimit -n " + std::string(limit) + " && exec \"$0\" \"$@\""};
      options.timeout = std::chrono::seconds(60);
      const RunResult run = run_sidecar(asked, options);
      if (run.exit_status == 101) {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "out of file descriptors\n");
      } else {
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(mask_elapsed(run.out), mask_elapsed(free_run.out));
      }
    }
  }
}

// Regression for a non-blocking standard output losing the reply after the
// first pipe-full: the writer waits for the slow reader instead.
TEST(Hostile, NonBlockingStdoutWithASlowReaderGetsTheWholeReply) {
  FixtureTree tree;
  std::string lines;
  for (int i = 0; i < 4000; ++i) lines += "needle " + std::string(100, 'x') + " " + std::to_string(i) + "\n";
  tree.file("big.txt", lines);
  const std::string asked = request("grep", tree.root(), tree.root(), "needle", LIFTED);
  const RunResult expected = run_sidecar(asked);
  ASSERT_EQ(expected.exit_status, 0);
  ASSERT_GT(expected.out.size(), 4u * 65536);
  RunOptions options;
  options.nonblocking_stdout = true;
  options.read_pause = std::chrono::milliseconds(5);
  const RunResult run = run_sidecar(asked, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(mask_elapsed(run.out), mask_elapsed(expected.out));
}

// Patterns and globs of a few megabytes took a hundred times their
// length before the size limit refused them, enough to run a host with a
// modest memory limit out of memory. Under a 256 MiB address-space limit
// each is answered: refused for size, or with its syntax fault.
TEST(Hostile, MegabytePatternsAreAnsweredUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
  if (windows_target())
    GTEST_SKIP() << "no address-space limit for a Windows program from here (ulimit is the shell's)";
  if (under_emulator()) GTEST_SKIP() << "an address-space limit would measure the emulator's reservations";
  FixtureTree tree;
  tree.file("a.txt", "hello\n");
  const auto times = [](std::string_view text, std::size_t n) {
    std::string out;
    out.reserve(text.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
  };
  struct Case {
    std::string_view op;
    std::string pattern;
    std::string_view message_end;
  };
  const Case CASES[] = {
      {"grep", times("x*", 3500000), "invalid regex: compiled regex exceeds size limit of 104857600"},
      {"grep", std::string(3000000, '['), "\\nerror: unclosed character class"},
      {"glob", times("*a", 2500000), "invalid glob: compiled regex exceeds size limit of 104857600"},
  };
  RunOptions options;
  options.wrapper = {"sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\""};
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.op) + " " + c.pattern.substr(0, 8));
    const RunResult run = run_sidecar(request(c.op, tree.root(), tree.root(), c.pattern), options);
    EXPECT_EQ(run.exit_status, 2) << run.err;
    const std::string tail = std::string(c.message_end) + "\"}}\n";
    EXPECT_TRUE(run.out.ends_with(tail)) << run.out.substr(run.out.size() < 200 ? 0 : run.out.size() - 200);
    EXPECT_NE(run.out.find("\"code\":\"bad_pattern\""), std::string::npos);
  }
}

}  // namespace
}  // namespace sidecar::testing
