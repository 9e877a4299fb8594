// The floor program: the least work a whole-tree search must do. Four
// threads walk the tree with the default pruning and read every regular
// file of at most 4 MiB into a per-thread buffer; nothing is searched.
// With --walk-only the files are not opened at all.
//
//   floor [--walk-only] DIR
//
// Prints "entries N files F bytes B" so runs can be checked against each
// other. Written apart from the walker under test, as plainly as possible.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "read_whole.h"

namespace {

// Workers share one stack of directory paths: each takes a path, lists that directory without
// holding the lock, then puts the subdirectories it found back on the stack. A count of
// directories still being listed tells an idle worker whether more paths may come. Totals gather
// in relaxed atomics, which main reads only after joining the threads.
constexpr int THREADS = 4;
constexpr std::size_t LISTING_BYTES = 64 * 1024;
constexpr std::array<std::string_view, 19> EXCLUDED = {
    ".git",        ".hg",           ".svn",        "node_modules", ".venv",        "venv", "env",
    "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache",  "target",       "dist", "build",
    ".cache",      "history",       "tmp",         "daemons",      ".notification"};

bool excluded(std::string_view name) {
  for (std::string_view e : EXCLUDED)
    if (e == name) return true;
  return false;
}

struct Shared {
  std::mutex lock;
  std::condition_variable ready;
  std::vector<std::string> dirs;  // a stack of directory paths
  // Directories taken off the stack whose subdirectories are not yet pushed. Guarded by lock, as
  // dirs is.
  int busy = 0;
  std::atomic<std::uint64_t> entries{0};
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> bytes{0};
};

void read_file(int dir_fd, const char* name, std::vector<char>& buffer, Shared& shared) {
  const long total = sidecar::bench::read_whole(dir_fd, name, buffer);
  // A negative result leaves files and bytes alone, though the caller has already counted the
  // entry.
  if (total < 0) return;
  shared.files.fetch_add(1, std::memory_order_relaxed);
  shared.bytes.fetch_add(static_cast<std::uint64_t>(total), std::memory_order_relaxed);
}

void list(const std::string& path, bool walk_only, std::vector<char>& listing, std::vector<char>& buffer,
          std::vector<std::string>& found, Shared& shared) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (;;) {
    // Zero marks the end of the directory and a negative value an error; either ends the listing,
    // and what was counted before stays counted.
    ssize_t got = ::getdents64(fd, listing.data(), listing.size());
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* record = reinterpret_cast<const dirent64*>(listing.data() + at);
      // Step on before any continue below, or a skipped record would be read forever.
      at += record->d_reclen;
      std::string_view name(record->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = record->d_type;
      if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::fstatat(fd, record->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // DT_LNK here stands for anything neither directory nor regular file: counted, never read.
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        // Skipped before the count, so a pruned directory is not an entry. A regular file named
        // "build" still counts.
        if (excluded(name)) continue;
        found.push_back(path + "/" + std::string(name));
      }
      shared.entries.fetch_add(1, std::memory_order_relaxed);
      if (type == DT_REG && !walk_only) read_file(fd, record->d_name, buffer, shared);
    }
  }
  ::close(fd);
}

void worker(Shared& shared, bool walk_only) {
  std::vector<char> listing(LISTING_BYTES);
  std::vector<char> buffer(64 * 1024);
  std::vector<std::string> found;
  for (;;) {
    std::string dir;
    {
      std::unique_lock<std::mutex> hold(shared.lock);
      shared.ready.wait(hold, [&] { return !shared.dirs.empty() || shared.busy == 0; });
      // Waking with an empty stack means busy was 0, so no path can arrive any more.
      if (shared.dirs.empty()) break;
      dir = std::move(shared.dirs.back());
      shared.dirs.pop_back();
      ++shared.busy;
    }
    list(dir, walk_only, listing, buffer, found, shared);
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      // Push and decrement under one hold of the lock: were busy lowered first in a separate one,
      // another worker could see no paths and nobody busy, and quit early.
      for (std::string& f : found) shared.dirs.push_back(std::move(f));
      --shared.busy;
    }
    // Drops the moved-from strings but keeps the capacity for the next directory.
    found.clear();
    shared.ready.notify_all();
  }
  shared.ready.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  bool walk_only = argc == 3 && std::strcmp(argv[1], "--walk-only") == 0;
  if (argc != 2 && !walk_only) {
    std::fprintf(stderr, "usage: floor [--walk-only] DIR\n");
    return 2;
  }
  Shared shared;
  shared.dirs.push_back(argv[argc - 1]);
  // Counts DIR itself, since list counts only what lies inside a directory.
  shared.entries = 1;
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) threads.emplace_back(worker, std::ref(shared), walk_only);
  for (std::thread& t : threads) t.join();
  std::printf("entries %llu files %llu bytes %llu\n", static_cast<unsigned long long>(shared.entries.load()),
              static_cast<unsigned long long>(shared.files.load()),
              static_cast<unsigned long long>(shared.bytes.load()));
  return 0;
}
