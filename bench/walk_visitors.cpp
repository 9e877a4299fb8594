// Our walk under a counting visitor, to be timed against the floor program.
// With --read the visitor also reads every regular file of at most 4 MiB,
// the way the floor program does without --walk-only.
//
//   walk_visitors [--read] DIR
//
// Prints "entries N files F bytes B" like the floor program.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "protocol/request.h"
#include "read_whole.h"
#include "workspace/walk.h"

namespace {

using namespace sidecar::workspace;

struct Totals {
  std::atomic<std::uint64_t> entries{0};
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> bytes{0};
};

class BenchVisitor : public WalkVisitor {
 public:
  BenchVisitor(Totals& totals, bool read) : totals_(totals), read_(read) {}

  VisitOutcome visit(const WalkEntry& entry) override {
    totals_.entries.fetch_add(1, std::memory_order_relaxed);
    if (read_ && entry.kind == EntryKind::File) read_file(entry);
    return VisitOutcome::Continue;
  }
  VisitOutcome visit_error(const WalkError&) override { return VisitOutcome::Continue; }

 private:
  void read_file(const WalkEntry& entry) {
    // The floor's own read, on the descriptor the walk's opening gives.
    sidecar::platform::Result<GatedHandle> file = open_entry_file(entry);
    if (!file.ok()) return;
    const long total = sidecar::bench::read_whole(static_cast<int>(file.value().get().native()), buffer_);
    if (total < 0) return;
    totals_.files.fetch_add(1, std::memory_order_relaxed);
    totals_.bytes.fetch_add(static_cast<std::uint64_t>(total), std::memory_order_relaxed);
  }

  Totals& totals_;
  bool read_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

}  // namespace

int main(int argc, char** argv) {
  bool read = argc == 3 && std::strcmp(argv[1], "--read") == 0;
  if (argc != 2 && !read) {
    std::fprintf(stderr, "usage: walk_visitors [--read] DIR\n");
    return 2;
  }
  std::vector<std::string> names(sidecar::protocol::DEFAULT_EXCLUDED_DIRS.begin(),
                                 sidecar::protocol::DEFAULT_EXCLUDED_DIRS.end());
  Totals totals;
  Walk walk = configure_walk(argv[argc - 1], ExcludedDirSet(names));
  walk.run([&] { return std::make_unique<BenchVisitor>(totals, read); });
  std::printf("entries %llu files %llu bytes %llu\n", static_cast<unsigned long long>(totals.entries.load()),
              static_cast<unsigned long long>(totals.files.load()),
              static_cast<unsigned long long>(totals.bytes.load()));
  return 0;
}
