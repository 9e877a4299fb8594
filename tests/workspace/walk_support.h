// Helpers for the walk tests: a visitor that records every call, on every
// platform (paths as UTF-8 with '/' between names, whatever the platform's
// own form).
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "protocol/request.h"
#include "support/native_path.h"
#include "workspace/walk.h"

namespace sidecar::workspace::testing {

// Rows one a line, sorted, so that a walk's rows and the rows a test
// expects compare whatever order either was written in.
inline std::string joined(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

inline std::vector<std::string> default_excluded() {
  return {protocol::DEFAULT_EXCLUDED_DIRS.begin(), protocol::DEFAULT_EXCLUDED_DIRS.end()};
}

inline char kind_letter(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return 'F';
    case EntryKind::Directory:
      return 'D';
    case EntryKind::Link:
      return 'L';
    case EntryKind::Other:
      return 'O';
  }
  return '?';
}

// Whether platform::open_child(*entry.dir, entry.name) finds what the walk
// announced, looked at as itself during the visit.
inline bool reaches_as_announced(const WalkEntry& entry) {
  if (entry.dir == nullptr) return true;  // a starting directory, opened by resolution
  platform::Result<platform::FileStatus> status = platform::status_at(*entry.dir, entry.name);
  return status.ok() && status.value().kind == entry.kind;
}

// A canonical directory opened for listing, through the layer, as the walk
// would open it: for tests that hand entries to visitors themselves.
inline platform::Handle open_directory(const std::string& path) {
  auto canonical = platform::canonicalize(path);
  if (!canonical.ok()) return platform::Handle();
  auto reached = platform::reach(canonical.value(), canonical.value());
  return reached.ok() ? std::move(reached.value().listing) : platform::Handle();
}

struct Visit {
  std::string path;   // relative to the walked target; "" for the target
  char kind;          // F, D, L, O, or E for an error call
  std::size_t depth;  // 0 for errors
  platform::ErrorKind error_kind;
  std::uint64_t order;  // position among all calls of the walk
};

struct WalkRecord {
  std::vector<Visit> visits;
  std::uint64_t pruned = 0;
  int visitors_made = 0;
  int fd_mismatches = 0;    // entries not found beside their directory's handle as announced
  int shared_visitors = 0;  // visitors called from more than one thread
  int calls_after_quit = 0;

  // "K path" rows, sorted: the whole walk in a comparable form.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const Visit& v : visits) out.push_back(std::string(1, v.kind) + " " + v.path);
    std::sort(out.begin(), out.end());
    return out;
  }
  const Visit* find(const std::string& path, char kind) const {
    for (const Visit& v : visits)
      if (v.path == path && v.kind == kind) return &v;
    return nullptr;
  }
};

class Recorder {
 public:
  explicit Recorder(std::string target) : target_(std::move(target)) {}

  // Relative to the target, in UTF-8, with '/' where the platform separates.
  std::string relative(platform::NativeView native_path) const {
    const std::string path = sidecar::testing::utf8_of(native_path);
    if (path == target_) return "";
    std::string rest = path.substr(target_.size());
    if (!rest.empty() && platform::is_separator(rest.front())) rest.erase(0, 1);
    if constexpr (platform::is_separator('\\')) std::replace(rest.begin(), rest.end(), '\\', '/');
    return rest;
  }
  void add(Visit visit) {
    visit.order = order_.fetch_add(1);
    std::lock_guard<std::mutex> hold(lock_);
    record_.visits.push_back(std::move(visit));
  }

  std::atomic<std::uint64_t> order_{0};
  std::atomic<int> visitors_made{0};
  std::atomic<int> fd_mismatches{0};
  std::atomic<int> shared_visitors{0};
  std::atomic<bool> quit{false};
  std::atomic<int> calls_after_quit{0};
  std::uint64_t quit_at = 0;  // answer Quit on this call (1-based); 0: never
  bool check_fd = true;
  std::mutex lock_;
  WalkRecord record_;

 private:
  std::string target_;
};

class RecordingVisitor : public WalkVisitor {
 public:
  explicit RecordingVisitor(Recorder& recorder) : recorder_(recorder) {}

  VisitOutcome visit(const WalkEntry& entry) override {
    note_thread();
    if (recorder_.check_fd && !reaches_as_announced(entry)) ++recorder_.fd_mismatches;
    return record(Visit{recorder_.relative(entry.path), kind_letter(entry.kind), entry.depth,
                        platform::ErrorKind::Other, 0});
  }
  VisitOutcome visit_error(const WalkError& error) override {
    note_thread();
    return record(Visit{recorder_.relative(error.path), 'E', 0, error.error.kind(), 0});
  }

 private:
  VisitOutcome record(Visit visit) {
    if (recorder_.quit.load()) ++recorder_.calls_after_quit;
    std::uint64_t number = recorder_.order_.load() + 1;
    recorder_.add(std::move(visit));
    if (recorder_.quit_at != 0 && number >= recorder_.quit_at && !recorder_.quit.exchange(true)) {
      return VisitOutcome::Quit;
    }
    return VisitOutcome::Continue;
  }
  void note_thread() {
    std::thread::id self = std::this_thread::get_id();
    if (thread_ == std::thread::id()) {
      thread_ = self;
    } else if (thread_ != self && !counted_) {
      counted_ = true;
      ++recorder_.shared_visitors;
    }
  }

  Recorder& recorder_;
  std::thread::id thread_;
  bool counted_ = false;
};

// Walks `target` with recording visitors.
inline WalkRecord walk_and_record(const std::string& target,
                                  const std::vector<std::string>& excluded = default_excluded(),
                                  std::uint64_t quit_at = 0, bool check_fd = true) {
  Recorder recorder(target);
  recorder.quit_at = quit_at;
  recorder.check_fd = check_fd;
  Walk walk = configure_walk(sidecar::testing::native(target), ExcludedDirSet(excluded));
  const WalkSummary summary = walk.run([&] {
    ++recorder.visitors_made;
    return std::make_unique<RecordingVisitor>(recorder);
  });
  WalkRecord record = std::move(recorder.record_);
  record.pruned = summary.counters.dirs_pruned;
  record.visitors_made = recorder.visitors_made.load();
  record.fd_mismatches = recorder.fd_mismatches.load();
  record.shared_visitors = recorder.shared_visitors.load();
  record.calls_after_quit = recorder.calls_after_quit.load();
  return record;
}

}  // namespace sidecar::workspace::testing

namespace sidecar::workspace::testing {

// Totals only, for trees too big to record entry by entry.
struct Counts {
  std::atomic<std::uint64_t> entries{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::size_t> max_depth{0};
  std::atomic<std::size_t> max_path{0};
  std::atomic<std::uint64_t> fd_mismatches{0};
};

class CountingVisitor : public WalkVisitor {
 public:
  explicit CountingVisitor(Counts& counts) : counts_(counts) {}
  VisitOutcome visit(const WalkEntry& entry) override {
    ++counts_.entries;
    raise(counts_.max_depth, entry.depth);
    raise(counts_.max_path, entry.path.size());
    if (!reaches_as_announced(entry)) ++counts_.fd_mismatches;
    return VisitOutcome::Continue;
  }
  VisitOutcome visit_error(const WalkError&) override {
    ++counts_.errors;
    return VisitOutcome::Continue;
  }
  // As if every read had waited on the disk: the walk reads ahead for every
  // unit, which must cost neither an entry nor a descriptor.
  bool reads_wait() const override { return true; }
  bool reads_files() const override { return true; }

 private:
  static void raise(std::atomic<std::size_t>& at, std::size_t value) {
    std::size_t seen = at.load();
    while (value > seen && !at.compare_exchange_weak(seen, value)) {
    }
  }
  Counts& counts_;
};

}  // namespace sidecar::workspace::testing
