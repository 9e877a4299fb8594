// The walk on POSIX systems, where descriptors are few and numbered and root
// passes every permission check: a denied directory and one that may be
// listed but not entered (in a child without capabilities), trees deep and
// wide within a low descriptor limit, a descriptor table that never grows
// while the threads run, a directory renamed away before its queued work
// runs, and a link swapped in for a directory while walks run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_tree.h"
#include "support/posix_child.h"
#include "support/system.h"
#include "workspace/walk.h"
#include "workspace/walk_support.h"

namespace sidecar::workspace {
namespace {

using sidecar::testing::collect_child;
using sidecar::testing::FixtureTree;
using sidecar::testing::in_child;
using sidecar::testing::write_all;
using testing::CountingVisitor;
using testing::Counts;
using testing::joined;
using testing::walk_and_record;
using testing::WalkRecord;

// Root passes every permission check, so permission cases run in a child
// that has given up all capabilities: a mode-000 directory is then really
// denied. (Becoming nobody would not do on machines whose "/" is mode 0700.)
bool drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  return ::syscall(SYS_capset, &header, none) == 0;
}

TEST(Walk, DeniedDirectoryIsItsEntryThenOneError) {
  FixtureTree tree;
  tree.file("locked/hidden.txt", "h").file("open/a.txt", "a").chmod("locked", 0);
  std::string out = in_child([&] {
    if (!drop_capabilities()) return std::string("cannot drop capabilities");
    WalkRecord record = walk_and_record(tree.root());
    std::string text = joined(record.rows());
    const testing::Visit* dir = record.find("locked", 'D');
    const testing::Visit* error = record.find("locked", 'E');
    if (dir && error) {
      text += std::string(error->error_kind == platform::ErrorKind::AccessDenied ? "denied" : "other") +
              (dir->order < error->order ? " after\n" : " before\n");
    }
    return text;
  });
  EXPECT_EQ(out, joined({"D ", "D locked", "D open", "E locked", "F open/a.txt"}) + "denied after\n");
}

// Regression: a target directory that may be listed but not entered (read
// permission without search permission) was reached, then failed to list,
// since opening "." of a path-only descriptor needs the search permission
// that listing does not: the directory and one error. It is opened for
// listing from the directory that holds it, like any other: the directory,
// its two children (neither can be looked at further) and the child
// directory's listing error.
TEST(Walk, TargetThatMayBeListedButNotEnteredIsListed) {
  FixtureTree tree;
  tree.file("listable/f.txt", "f").file("listable/d/g.txt", "g").chmod("listable", 0444);
  std::string out = in_child([&] {
    if (!drop_capabilities()) return std::string("cannot drop capabilities");
    // Its children cannot be looked at beside it: no check of them.
    WalkRecord record = walk_and_record(tree.path("listable"), testing::default_excluded(), 0, false);
    const testing::Visit* error = record.find("d", 'E');
    return joined(record.rows()) +
           (error && error->error_kind == platform::ErrorKind::AccessDenied ? "denied\n" : "other\n");
  });
  EXPECT_EQ(out, joined({"D ", "D d", "E d", "F f.txt"}) + "denied\n");
}

// Big trees go to memory where /dev/shm is usable: removing many
// directories from a disk mounted with "discard" takes half a minute.
std::unique_ptr<FixtureTree> big_tree() {
  const char* previous = std::getenv("TMPDIR");
  std::string saved = previous ? previous : "";
  bool in_memory = ::access("/dev/shm", W_OK | X_OK) == 0;
  if (in_memory) ::setenv("TMPDIR", "/dev/shm", 1);
  auto tree = std::make_unique<FixtureTree>();
  if (in_memory && previous) ::setenv("TMPDIR", saved.c_str(), 1);
  if (in_memory && !previous) ::unsetenv("TMPDIR");
  return tree;
}

// A chain of `levels` directories "d", each holding a file "f".
void make_chain(const std::string& base, int levels) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0755);
    ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

// Removes the chain top down, moving each level's child up in its place,
// so neither whole paths nor one descriptor per level are needed.
void remove_chain(const std::string& base) {
  int top = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (;;) {
    int level = ::openat(top, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (level < 0) break;
    ::unlinkat(level, "f", 0);
    bool more = ::renameat(level, "d", top, "d.next") == 0;
    ::close(level);
    ::unlinkat(top, "d", AT_REMOVEDIR);
    if (!more || ::renameat(top, "d.next", top, "d") != 0) break;
  }
  ::unlinkat(top, "f", 0);
  ::close(top);
}

// Runs `walk` in a child whose descriptor limit is 64: a walk that held one
// descriptor per level or per directory would fail to open directories.
std::string walk_with_few_descriptors(const std::string& target) {
  return in_child([&] {
    rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
    int before = sidecar::testing::open_fd_count();
    Counts counts;
    {
      // The walk holds the target's descriptor for as long as it exists.
      Walk walk = configure_walk(target, ExcludedDirSet(testing::default_excluded()));
      walk.run([&] { return std::make_unique<CountingVisitor>(counts); });
    }
    int after = sidecar::testing::open_fd_count();
    return "entries " + std::to_string(counts.entries) + " errors " + std::to_string(counts.errors) +
           " depth " + std::to_string(counts.max_depth) + " longest " + std::to_string(counts.max_path) +
           " mismatches " + std::to_string(counts.fd_mismatches) + " leaked " +
           std::to_string(after - before);
  });
}

TEST(Walk, DeepChainFarBeyondPathMax) {
  constexpr int LEVELS = 10000;
  std::unique_ptr<FixtureTree> big = big_tree();
  FixtureTree& tree = *big;
  tree.dir("chain");
  make_chain(tree.path("chain"), LEVELS);
  std::string out = walk_with_few_descriptors(tree.path("chain"));
  remove_chain(tree.path("chain"));
  // Every level holds a directory and a file; the longest path is the last
  // directory, "/d" 10000 times below the target.
  std::size_t longest = tree.path("chain").size() + 2 * LEVELS;
  EXPECT_EQ(out, "entries " + std::to_string(2 * LEVELS + 1) + " errors 0 depth " + std::to_string(LEVELS) +
                     " longest " + std::to_string(longest) + " mismatches 0 leaked 0");
}

TEST(Walk, WideDirectoryWithinFewDescriptors) {
  constexpr int FILES = 98000;
  constexpr int DIRS = 2000;  // each holding one file
  std::unique_ptr<FixtureTree> big = big_tree();
  FixtureTree& tree = *big;
  tree.dir("wide");
  int fd = ::open(tree.path("wide").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < FILES; ++i) {
    ::close(::openat(fd, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  for (int i = 0; i < DIRS; ++i) {
    std::string name = "d" + std::to_string(i);
    ::mkdirat(fd, name.c_str(), 0755);
    ::close(::openat(fd, (name + "/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  ::close(fd);
  std::string out = walk_with_few_descriptors(tree.path("wide"));
  EXPECT_EQ(out, "entries " + std::to_string(1 + FILES + 2 * DIRS) + " errors 0 depth 2 longest " +
                     std::to_string(tree.path("wide").size() + std::string("/d1999/f").size()) +
                     " mismatches 0 leaked 0");
}

// Regression: with no directory descriptor to spare for queued work, a
// directory's units re-open it by name. When it had been renamed away by
// then, every slot of the unit was reported as an error, also the files
// already handed to a visitor as the directory was listed: those were seen
// twice, and their results dropped. Only what was not handed over yet is an
// error.
TEST(Walk, DirectoryGoneBeforeItsUnitsRunKeepsTheFilesAlreadyVisited) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "three free descriptors are too few for the sanitizers' runtime, which probes memory "
                  "through a pipe of its own as threads start";
#endif
  FixtureTree tree;
  tree.file("x/a.txt", "a").file("x/sub/b.txt", "b");
  const std::string target = tree.root();
  const std::string from = tree.path("x");
  const std::string to = tree.path("x2");

  // Moves "x" away while its first file is visited: its units, queued
  // after, find it gone.
  class RenamingVisitor : public testing::RecordingVisitor {
   public:
    RenamingVisitor(testing::Recorder& recorder, std::string from, std::string to)
        : RecordingVisitor(recorder), from_(std::move(from)), to_(std::move(to)) {}
    VisitOutcome visit(const WalkEntry& entry) override {
      const VisitOutcome outcome = RecordingVisitor::visit(entry);
      if (entry.kind == EntryKind::File && entry.path.ends_with("a.txt"))
        ::rename(from_.c_str(), to_.c_str());
      return outcome;
    }

   private:
    std::string from_, to_;
  };

  std::string out = in_child([&] {
    testing::Recorder recorder(target);
    recorder.check_fd = false;
    Walk walk = configure_walk(target, ExcludedDirSet());
    // Three descriptors free: none left to keep for queued work.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    for (limit.rlim_cur = 4;; ++limit.rlim_cur) {
      if (limit.rlim_cur > 1024 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("setrlimit failed");
      if (platform::handle_room().available >= 3) break;
    }
    walk.run([&] { return std::make_unique<RenamingVisitor>(recorder, from, to); });
    return joined(recorder.record_.rows());
  });
  EXPECT_EQ(out, joined({"D ", "D x", "E x/sub", "F x/a.txt"}));
}

// The table's size as the kernel reports it: descriptor numbers below it
// can be handed out without growing it.
std::string fd_table_size() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("FDSize:")) return line.substr(line.find_first_not_of(" \t", 7));
  }
  return "?";
}

// Runs `body` in a grandchild whose descriptor table is as small as a
// host's child's can be: a forked child's table is sized to the highest
// descriptor open at the fork, and this test's own process may have been
// handed a large one. Gives what the body returned.
std::string in_small_table_child(const std::function<std::string()>& body) {
  return in_child([&] {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::string("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only the standard streams and the way back stay open.
      ::close(pipe_fds[0]);
      ::dup2(pipe_fds[1], 3);
      ::syscall(SYS_close_range, 4u, ~0u, 0u);
      const pid_t grandchild = ::fork();
      if (grandchild == 0) ::_exit(write_all(3, body()) ? 0 : 3);
      int status = 0;
      ::waitpid(grandchild, &status, 0);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    ::close(pipe_fds[1]);
    return collect_child(pipe_fds[0], pid, "grandchild failed");
  });
}

// Holds back every file until the directories it lists have all been
// visited, so that their descriptors, kept for the files' units, are open
// at once.
class HoldingVisitor : public WalkVisitor {
 public:
  HoldingVisitor(std::atomic<int>& directories, int release_at)
      : directories_(directories), release_at_(release_at) {}
  VisitOutcome visit(const WalkEntry& entry) override {
    if (entry.kind == EntryKind::Directory) {
      directories_.fetch_add(1);
    } else {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (directories_.load() < release_at_ && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return VisitOutcome::Continue;
  }
  VisitOutcome visit_error(const WalkError&) override { return VisitOutcome::Continue; }
  // Its files come in units of their own, as a reader's do, not as their
  // directory is listed.
  bool reads_files() const override { return true; }

 private:
  std::atomic<int>& directories_;
  const int release_at_;
};

// Regression: a walk started by a parent that left a small descriptor table
// grew it twice while its threads ran, and every growth stalled all four
// threads for a grace period of the kernel's.
TEST(Walk, NeverGrowsTheDescriptorTableWhileItsThreadsRun) {
  constexpr int DIRS = 256;  // four units of the target's listing
  FixtureTree tree;
  for (int d = 0; d < DIRS; ++d) tree.file("d" + std::to_string(1000 + d) + "/f", "");
  std::string out = in_small_table_child([&] {
    const std::string before = fd_table_size();
    if (before != "64") return "table " + before + " at the start";
    std::atomic<int> directories{0};
    std::string last_before_threads;
    Walk walk = configure_walk(tree.root(), ExcludedDirSet());
    // The factory's last call comes right before the threads start.
    WalkSummary summary = walk.run([&] {
      last_before_threads = fd_table_size();
      return std::make_unique<HoldingVisitor>(directories, 64);
    });
    const std::string after = fd_table_size();
    const int highest = walk.highest_descriptor();
    return "visited " + std::to_string(summary.counters.visited) + ", grew " +
           (after == last_before_threads ? "before" : "during") + " the walk, highest " +
           (highest >= 64 ? "past" : "within") + " the first table, " +
           (highest < std::stoi(after) ? "inside" : "outside") + " the reserved one";
  });
  EXPECT_EQ(out, "visited " + std::to_string(1 + 2 * DIRS) +
                     ", grew before the walk, highest past the first table, inside the reserved one");
}

// A directory inside the root is exchanged with a link to an outside folder
// over and over while walks run: nothing outside may ever be reached.
TEST(Walk, LinkSwappedInDuringTheWalkLeadsNowhere) {
  FixtureTree tree;
  tree.file("root/sub/inside.txt", "inside")
      .file("root/sub/deeper/more.txt", "inside")
      .file("root/top.txt", "inside")
      .file("outside/secret.txt", "OUTSIDE")
      .file("outside/deeper/secret2.txt", "OUTSIDE")
      .link("root/swap", "../outside");
  std::string sub = tree.path("root/sub");
  std::string swap = tree.path("root/swap");
  std::atomic<bool> done{false};
  std::atomic<int> exchanges{0};
  std::thread swapper([&] {
    while (!done.load()) {
      if (sidecar::testing::exchange_names(sub, swap)) ++exchanges;
    }
  });

  class ReadingVisitor : public WalkVisitor {
   public:
    ReadingVisitor(std::atomic<int>& outside, std::atomic<int>& files) : outside_(outside), files_(files) {}
    VisitOutcome visit(const WalkEntry& entry) override {
      if (entry.path.find("secret") != std::string_view::npos) ++outside_;
      if (entry.kind != EntryKind::File) return VisitOutcome::Continue;
      platform::Result<GatedHandle> file = open_entry_file(entry);
      if (!file.ok()) return VisitOutcome::Continue;
      const platform::ReadResult read = platform::read_file(file.value().get(), 16, 16, buffer_, probe_);
      if (read.outcome == platform::ReadOutcome::Whole &&
          std::string_view(buffer_.data(), read.length) == "OUTSIDE")
        ++outside_;
      ++files_;
      return VisitOutcome::Continue;
    }
    VisitOutcome visit_error(const WalkError& error) override {
      if (error.path.find("secret") != std::string_view::npos) ++outside_;
      return VisitOutcome::Continue;
    }

   private:
    std::atomic<int>& outside_;
    std::atomic<int>& files_;
    platform::ReadBuffer buffer_;
    platform::ReadProbe probe_;
  };

  std::atomic<int> outside{0};
  std::atomic<int> files{0};
  for (int run = 0; run < 300; ++run) {
    Walk walk = configure_walk(tree.path("root"), ExcludedDirSet());
    walk.run([&] { return std::make_unique<ReadingVisitor>(outside, files); });
  }
  done = true;
  swapper.join();
  EXPECT_GT(exchanges.load(), 0);
  EXPECT_GT(files.load(), 300);
  EXPECT_EQ(outside.load(), 0);
}

}  // namespace
}  // namespace sidecar::workspace
