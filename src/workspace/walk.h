// The parallel walk: four threads list, read and search ahead, while every
// entry is counted against the budgets in one canonical order (depth first,
// each directory's names in ascending byte order), so the same request over
// the same tree is cut at the same place on every run. Directories are
// opened relative to their parent's descriptor, links never followed,
// directories pruned by exact name. No ignore files, hidden entries walked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "protocol/request.h"
#include "workspace/budgets.h"
#include "workspace/descriptors.h"
#include "workspace/scope.h"

namespace sidecar::workspace {

constexpr int WALK_THREADS = 4;

// Directory names pruned from the walk, compared byte for byte.
class ExcludedDirSet {
 public:
  ExcludedDirSet() = default;
  // exclude_dirs as decoded (the defaults already applied by the decoder).
  explicit ExcludedDirSet(const std::vector<std::string>& names);
  bool contains(std::string_view name) const;
  bool empty() const { return names_.empty(); }

 private:
  // Transparent hashing, so that a listed name is looked up without being
  // copied into a std::string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
};

enum class EntryKind : std::uint8_t {
  File,       // a regular file
  Directory,  // a directory that is not a link
  Link,       // a symbolic link, never followed
  Other,      // fifo, socket, device: passed over like a link
};

enum class VisitOutcome { Continue, Quit };

// What a visitor makes of one entry. It is counted only when the walk's
// order reaches the entry, and thrown away if a budget cut the walk before.
struct EntryReport {
  std::uint64_t results = 0;  // results offered, in their order
  bool more = false;          // there were more than the entry's room
  FileSkip skip = FileSkip::None;
  // The operation's own record of the results. It must stay valid until the
  // walk is over; the walk only hands it back (ResultSink).
  const void* held = nullptr;
};

// Valid only for the duration of the visitor call that receives it.
struct WalkEntry {
  std::string_view path;  // the target joined with '/' and the names below it
  EntryKind kind;
  // The entry opens as openat(dir_fd, name, ...), through open_entry_file.
  // `name` is NUL-terminated. For a starting entry that is the root itself
  // dir_fd is AT_FDCWD and name is the whole path, and the file opened is
  // checked to be the object `identity_fd` holds.
  int dir_fd;
  std::string_view name;
  std::size_t depth;               // 0 for the starting entry
  DescriptorGate* gate = nullptr;  // null: plain openat (tests)
  int identity_fd = -1;
  // Where in `path` the part below the target begins: path.substr(below)
  // is "" for the target itself, else the names below it joined by '/'.
  std::size_t below = 0;
  // How many results the result budget could still admit: results past it
  // would be refused, so the visitor need only say there were more.
  std::uint64_t room = ~std::uint64_t{0};
  // Where the visitor reports; null outside a walk.
  EntryReport* report = nullptr;
};

// A directory that could not be listed or a child that could not be read.
struct WalkError {
  std::string_view path;
  int error_number;  // errno
};

// One per walker thread; never shared between threads. A visitor sees
// entries ahead of the walk's order and in no fixed order; it reports what
// it found and leaves the counting to the walk. Quit ends the walk at once,
// with no budget named.
class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual VisitOutcome visit(const WalkEntry& entry) = 0;
  virtual VisitOutcome visit_error(const WalkError& error) = 0;
  // Whether the files this visitor reads keep waiting for their data to
  // come from the disk. The walk then asks the kernel to start reading the
  // next files of the unit at once, so that many more reads are under way
  // than there are threads: on a cold tree of small files the time goes to
  // waiting on the disk, one read after another.
  virtual bool reads_wait() const { return false; }
  // Whether this visitor opens the files it is handed at all: only then is
  // reads_wait asked.
  virtual bool reads_files() const { return false; }
};

// Receives the results the budgets admitted, in the walk's order: the first
// `taken` (at least one) of those a report offered. One call at a time,
// under the walk's lock, on any walker thread.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void take(const EntryReport& report, std::uint64_t taken) = 0;
};

// Called once per worker thread and once more, before the workers start, for
// the visitor that hears about a starting entry that cannot be read.
using VisitorFactory = std::function<std::unique_ptr<WalkVisitor>()>;

// Opens a file entry for reading without following a link and without
// blocking on a fifo swapped in since the listing. An invalid handle with
// errno on failure; a starting entry that is no longer the object resolved
// fails with ENOENT, as a file that vanished.
GatedFd open_entry_file(const WalkEntry& entry);

class Walk {
 public:
  Walk(SearchScope scope, ExcludedDirSet excluded);
  // Blocks until the walk is over: every entry counted, a budget ran out,
  // or a visitor said Quit. All worker threads have ended when it returns.
  // An exception from a visitor or the sink ends the walk and is rethrown.
  WalkSummary run(const VisitorFactory& factory, const WalkBudgets& budgets = unlimited_budgets(),
                  ResultSink* sink = nullptr);
  // The highest descriptor number the last run opened for its directories
  // and files, -1 for none.
  int highest_descriptor() const { return highest_descriptor_; }

 private:
  SearchScope scope_;
  ExcludedDirSet excluded_;
  int highest_descriptor_ = -1;
};

// The walk of scope.target, entered only through scope.opened.
Walk configure_walk(const SearchScope& scope, const ExcludedDirSet& excluded);
// The same for a canonical target opened as its own root (open_scope).
Walk configure_walk(std::string_view target, const ExcludedDirSet& excluded);

// A whole search: the walk of the scope's target with one visitor per
// thread, the admitted results handed to `sink`, and the summary out.
WalkSummary run_search(const SearchScope& scope, const ExcludedDirSet& excluded, const WalkBudgets& budgets,
                       const VisitorFactory& factory, ResultSink& sink);

}  // namespace sidecar::workspace
