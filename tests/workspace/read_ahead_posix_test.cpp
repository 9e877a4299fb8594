// Read-ahead: files dropped from memory come back into it without a read of
// our own, by the submission ring and by advice alike, and nothing is left
// open or pending, whatever the names turn out to be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_tree.h"
#include "support/page_cache.h"
#include "support/posix_child.h"
#include "workspace/read_ahead.h"
#include "workspace/walk_support.h"

namespace sidecar::workspace {
namespace {

using sidecar::testing::FixtureTree;

TEST(ReadAhead, BringsFilesBackIntoMemoryAndHoldsNothing) {
  constexpr int FILES = 40;
  struct Case {
    const char* name;
    std::size_t descriptors;  // enough for the ring's batches, or one file at a time
  };
  for (const Case& c : {Case{"ring", 64}, Case{"advice", 1}}) {
    SCOPED_TRACE(c.name);
    FixtureTree tree;
    std::vector<std::string> names;
    for (int i = 0; i < FILES; ++i) {
      names.push_back("f" + std::to_string(i));
      tree.file(names.back(), std::string(10000 + i, 'x'));
    }
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
    tree.link("link", "f0");
    bool dropped = true;
    for (const std::string& name : names)
      dropped = dropped && sidecar::testing::drop_from_memory(tree.path(name));
    if (!dropped) GTEST_SKIP() << "the file system keeps files in memory";

    // A fifo (never waited on), a link (never followed) and a name that is
    // gone among the files.
    std::vector<platform::NativeView> listed = {"fifo", "link", "gone"};
    for (const std::string& name : names) listed.push_back(name);
    platform::Handle dir = testing::open_directory(tree.root());
    ASSERT_TRUE(dir.valid());
    const int open_before = sidecar::testing::open_fd_count();
    {
      DescriptorGate gate;
      ReadAhead read_ahead;
      const std::size_t cold = read_ahead.start(dir, listed, gate, c.descriptors);
      // Only the ring can tell which files were out of memory: all were.
      EXPECT_EQ(cold, read_ahead.batched() ? FILES : 0);
      // The ring itself stays open while its owner lives.
      EXPECT_LE(sidecar::testing::open_fd_count(), open_before + 1);
    }
    EXPECT_EQ(sidecar::testing::open_fd_count(), open_before);
    dir.reset();

    // The reads were only started: give the disk time to answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int resident = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      resident = 0;
      for (const std::string& name : names)
        resident += sidecar::testing::resident_pages(tree.path(name)).first > 0;
      if (resident == FILES) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(resident, FILES);
  }
}

}  // namespace
}  // namespace sidecar::workspace
