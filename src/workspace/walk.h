// The parallel walk: four threads list, read and search ahead, while every
// entry is counted against the budgets in one canonical order (depth first,
// each directory's names in the ascending order of their UTF-8 bytes: the
// bytes themselves on POSIX systems, code points for Windows' 16-bit
// units), so the same request over the same tree is cut at the same place
// on every run.
// Directories are opened relative to their parent's handle, links never
// followed, directories pruned by exact name. No ignore files, hidden
// entries walked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "protocol/request.h"
#include "workspace/budgets.h"
#include "workspace/descriptors.h"
#include "workspace/scope.h"

namespace sidecar::workspace {

constexpr int WALK_THREADS = 4;

// Directory names pruned from the walk, compared unit for unit in the
// platform's form: bytes on POSIX systems, 16-bit units on Windows, where
// the request's UTF-8 names are converted once, when the set is built.
class ExcludedDirSet {
 public:
  ExcludedDirSet() = default;
  // exclude_dirs as decoded (the defaults already applied by the decoder).
  explicit ExcludedDirSet(const std::vector<std::string>& names);
  // A listed directory's name in the platform's form.
  bool contains(platform::NativeView name) const;
  bool empty() const { return names_.empty(); }

 private:
  // Transparent hashing, so that a listed name is looked up without being
  // copied into a string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(platform::NativeView name) const {
      return std::hash<platform::NativeView>{}(name);
    }
  };
  std::unordered_set<platform::NativeString, NameHash, std::equal_to<>> names_;
};

// File, Directory, Link (never followed), Other (fifo, socket, device:
// passed over like a link).
using platform::EntryKind;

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
  // The target joined with the platform's separator and the names below it.
  platform::NativeView path;
  EntryKind kind;
  // The directory that holds the entry, open, and the entry's name in it
  // (followed by a NUL): the entry opens as platform::open_child(*dir, name),
  // through open_entry_file. Null only for a starting directory, which
  // resolution opened, and whose name is then its whole path.
  const platform::Handle* dir;
  platform::NativeView name;
  std::size_t depth;               // 0 for the starting entry
  DescriptorGate* gate = nullptr;  // null: a gate of its own (tests)
  // For the starting entry: the object resolution reached, which the file
  // opened must be.
  const platform::FileIdentity* identity = nullptr;
  // Where in `path` the part below the target begins: path.substr(below)
  // is empty for the target itself, else the names below it joined by the
  // separator.
  std::size_t below = 0;
  // How many results the result budget could still admit: results past it
  // would be refused, so the visitor need only say there were more.
  std::uint64_t room = ~std::uint64_t{0};
  // Where the visitor reports; null outside a walk.
  EntryReport* report = nullptr;
};

// A directory that could not be listed or a child that could not be read.
struct WalkError {
  platform::NativeView path;
  platform::OsError error;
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
// blocking on a fifo swapped in since the listing (what opens may still be
// no regular file: platform::status_of tells). A starting entry that is no
// longer the object resolved fails as NotFound, as a file that vanished.
platform::Result<GatedHandle> open_entry_file(const WalkEntry& entry);

class Walk {
 public:
  Walk(SearchScope scope, ExcludedDirSet excluded);
  // Blocks until the walk is over: every entry counted, a budget ran out,
  // or a visitor said Quit. All worker threads have ended when it returns.
  // An exception from a visitor or the sink ends the walk and is rethrown.
  WalkSummary run(const VisitorFactory& factory, const WalkBudgets& budgets = unlimited_budgets(),
                  ResultSink* sink = nullptr);
  // The highest descriptor number the last run opened for its directories
  // and files (on Windows a handle's value), -1 for none.
  std::intptr_t highest_descriptor() const { return highest_descriptor_; }

 private:
  SearchScope scope_;
  ExcludedDirSet excluded_;
  std::intptr_t highest_descriptor_ = -1;
};

// The walk of scope.target, entered only through scope.opened.
Walk configure_walk(const SearchScope& scope, const ExcludedDirSet& excluded);
// The same for a canonical target opened as its own root (open_scope).
Walk configure_walk(platform::NativeView target, const ExcludedDirSet& excluded);

// A whole search: the walk of the scope's target with one visitor per
// thread, the admitted results handed to `sink`, and the summary out.
WalkSummary run_search(const SearchScope& scope, const ExcludedDirSet& excluded, const WalkBudgets& budgets,
                       const VisitorFactory& factory, ResultSink& sink);

}  // namespace sidecar::workspace
