// The parallel walk: four threads, one shared work queue, directories opened
// relative to their parent's descriptor, links never followed, directories
// pruned by exact name. No ignore files, hidden entries walked.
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
};

// Opens a file entry for reading without following a link and without
// blocking on a fifo swapped in since the listing. An invalid handle with
// errno on failure; a starting entry that is no longer the object resolved
// fails with ENOENT, as a file that vanished.
GatedFd open_entry_file(const WalkEntry& entry);

// A directory that could not be listed or a child that could not be read.
struct WalkError {
  std::string_view path;
  int error_number;  // errno
};

// One per walker thread; never shared between threads.
class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual VisitOutcome visit(const WalkEntry& entry) = 0;
  virtual VisitOutcome visit_error(const WalkError& error) = 0;
};

// Called once per worker thread and once more, before the workers start, for
// the visitor that hears about a starting entry that cannot be read.
using VisitorFactory = std::function<std::unique_ptr<WalkVisitor>()>;

using PrunedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

class Walk {
 public:
  Walk(SearchScope scope, ExcludedDirSet excluded, PrunedCounter pruned);
  // Blocks until the walk is over: no work left, or a visitor said Quit.
  // All worker threads have ended when it returns.
  void run(const VisitorFactory& factory);

 private:
  SearchScope scope_;
  ExcludedDirSet excluded_;
  PrunedCounter pruned_;
};

// The walk of scope.target, entered only through scope.opened.
Walk configure_walk(const SearchScope& scope, const ExcludedDirSet& excluded, PrunedCounter pruned);
// The same for a canonical target opened as its own root (open_scope).
Walk configure_walk(std::string_view target, const ExcludedDirSet& excluded, PrunedCounter pruned);

}  // namespace sidecar::workspace
