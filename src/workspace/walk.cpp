// The parallel walk. Four threads share one stack of work; a unit of work is
// a slice of one directory's listing. Directories are opened relative to
// their parent's descriptor with O_NOFOLLOW, so a link swapped in for a
// directory during the walk is refused by the kernel instead of followed.
//
// The walk is entered only through the target's descriptor, reached from the
// root's (see OpenedTarget); no whole path is ever opened again, so nothing
// swapped in after resolution leads outside the root.
//
// Descriptors: a directory's descriptor is shared by the units that hold its
// children and closed with the last of them, so a chain of directories holds
// only the descriptors of the levels still being worked on. Past a cap of
// kept descriptors a directory's descriptor is closed right after listing,
// and a unit re-opens it when it runs, name by name from the nearest
// ancestor still open, at worst the target's own descriptor, which stays
// open for the whole walk. A unit needs at most two descriptors of its own
// (its directory and one child), so under a low limit fewer units run at a
// time, and a momentary shortage is waited out (DescriptorGate).
#include "workspace/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace sidecar::workspace {

ExcludedDirSet::ExcludedDirSet(const std::vector<std::string>& names) : names_(names.begin(), names.end()) {}

bool ExcludedDirSet::contains(std::string_view name) const { return names_.find(name) != names_.end(); }

namespace {

constexpr int DIR_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Children per unit of work: large enough that the queue lock is rare, small
// enough that the files of one wide directory spread over all threads.
constexpr std::size_t UNIT_ENTRIES = 64;
// getdents64 buffer per thread; most directories are listed in one call.
constexpr std::size_t LISTING_BUFFER_BYTES = 64 * 1024;
// Descriptors a running unit may hold at once: its directory and a child
// being listed or read.
constexpr std::size_t UNIT_DESCRIPTORS = 2;
// Left unclaimed for the runtime's own needs.
constexpr std::size_t SPARE_DESCRIPTORS = 1;
// Directory descriptors kept open for queued work: at most a quarter of what
// is available, within this bound, and never what running units need.
constexpr std::size_t MAX_KEPT_DIR_FDS = 1024;

// How many units may run at once and how many directory descriptors queued
// work may keep, from the descriptors still available.
struct DescriptorShares {
  int running;
  std::size_t kept;
};

DescriptorShares descriptor_shares() {
  const std::size_t available = descriptors_available();
  const std::size_t usable = available > SPARE_DESCRIPTORS ? available - SPARE_DESCRIPTORS : 0;
  std::size_t running = usable / UNIT_DESCRIPTORS;
  if (running > static_cast<std::size_t>(WALK_THREADS)) running = WALK_THREADS;
  // With less than one unit's share, one unit still tries: the gate waits
  // out what can be waited out and ends the process if nothing can.
  if (running == 0) running = 1;
  const std::size_t claimed = running * UNIT_DESCRIPTORS;
  std::size_t kept = usable > claimed ? usable - claimed : 0;
  if (kept > available / 4 && available / 4 >= UNIT_DESCRIPTORS) kept = available / 4;
  if (kept > MAX_KEPT_DIR_FDS) kept = MAX_KEPT_DIR_FDS;
  return {static_cast<int>(running), kept};
}

// An open directory, closed when the last holder lets go. The target's own
// descriptor belongs to the scope and is only borrowed.
class DirFd {
 public:
  DirFd(int fd, std::atomic<std::size_t>& open_count, DescriptorGate& gate)
      : fd_(fd), open_count_(&open_count), gate_(&gate) {
    open_count_->fetch_add(1, std::memory_order_relaxed);
  }
  explicit DirFd(int borrowed) : fd_(borrowed) {}
  ~DirFd() {
    if (!gate_) return;
    gate_->close(fd_);
    open_count_->fetch_sub(1, std::memory_order_relaxed);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
  std::atomic<std::size_t>* open_count_ = nullptr;
  DescriptorGate* gate_ = nullptr;
};

// A listed directory. Nodes hold their parent, so the names of the whole
// chain stay known (for the path text and for re-opening) while the
// descriptors do not.
class DirNode {
 public:
  DirNode(std::shared_ptr<DirNode> parent, std::string_view name, std::size_t depth)
      : parent_(std::move(parent)), name_(name), depth_(depth) {}
  // Releases the chain of parents in a loop: the default destructor would
  // recurse once per level and overflow the stack on a deep tree.
  ~DirNode() {
    std::shared_ptr<DirNode> up = std::move(parent_);
    // A count of 1 means no other holder exists that could copy it meanwhile.
    while (up && up.use_count() == 1) up = std::move(up->parent_);
  }
  DirNode(const DirNode&) = delete;
  DirNode& operator=(const DirNode&) = delete;

  const DirNode* parent() const { return parent_.get(); }
  // For the starting directory, the whole target path (never opened).
  const std::string& name() const { return name_; }
  std::size_t depth() const { return depth_; }

  std::shared_ptr<DirFd> open_fd() const {
    std::lock_guard<std::mutex> hold(fd_lock_);
    return fd_.lock();
  }
  void publish_fd(const std::shared_ptr<DirFd>& fd) {
    std::lock_guard<std::mutex> hold(fd_lock_);
    fd_ = fd;
  }

 private:
  std::shared_ptr<DirNode> parent_;
  std::string name_;
  std::size_t depth_;
  mutable std::mutex fd_lock_;
  std::weak_ptr<DirFd> fd_;  // guarded by fd_lock_
};

struct Child {
  std::size_t name_offset;  // into Listing::names, NUL-terminated there
  std::size_t name_length;
  EntryKind kind;
  bool kind_unknown;  // the listing said DT_UNKNOWN: ask fstatat
};

// What the units of one directory share: its path and its kept children.
// Held by those units only, so that a deep chain keeps the names of its
// levels (in DirNode) but not a path text per level.
struct Listing {
  std::string path;
  std::string names;
  std::vector<Child> children;

  std::string_view name(const Child& child) const {
    return std::string_view(names).substr(child.name_offset, child.name_length);
  }
  const char* c_name(const Child& child) const { return names.c_str() + child.name_offset; }
};

struct Work {
  std::shared_ptr<DirNode> dir;   // whose children these are; null for the starting entry
  std::shared_ptr<DirFd> dir_fd;  // null when it must be re-opened
  std::shared_ptr<const Listing> listing;
  std::size_t begin = 0;
  std::size_t end = 0;
};

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Lists the open directory `fd` into `listing` (path left alone). Returns 0
// or the errno of the failed read; a failed listing contributes no children.
int list_directory(int fd, std::vector<char>& buffer, Listing& listing) {
  listing.names.clear();
  listing.children.clear();
  for (;;) {
    ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      listing.children.clear();
      return errno;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* record = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += record->d_reclen;
      std::string_view name(record->d_name);
      if (name == "." || name == "..") continue;
      Child child{listing.names.size(), name.size(), EntryKind::Other, false};
      switch (record->d_type) {
        case DT_REG:
          child.kind = EntryKind::File;
          break;
        case DT_DIR:
          child.kind = EntryKind::Directory;
          break;
        case DT_LNK:
          child.kind = EntryKind::Link;
          break;
        case DT_UNKNOWN:
          child.kind_unknown = true;
          break;
        default:
          break;  // fifo, socket, device
      }
      listing.names.append(name);
      listing.names.push_back('\0');
      listing.children.push_back(child);
    }
  }
}

// Per-thread scratch, reused from unit to unit, so that listing a
// directory allocates only the exact-sized copy its units share.
struct Scratch {
  std::vector<char> buffer = std::vector<char>(LISTING_BUFFER_BYTES);
  Listing listing;
  std::string path;
  std::vector<const DirNode*> chain;
  std::vector<Work> units;
};

void append_name(std::string& path, std::string_view name) {
  // Only the target "/" ends in a separator.
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
}

class WalkRun {
 public:
  WalkRun(const SearchScope& scope, const ExcludedDirSet& excluded, const PrunedCounter& pruned)
      : target_(scope.target), opened_(*scope.opened), excluded_(excluded), pruned_(pruned) {}

  void run(const VisitorFactory& factory);

 private:
  bool stopped() const { return stop_.load(std::memory_order_acquire); }
  void stop();
  void worker(WalkVisitor& visitor);
  void run_work(const Work& work, WalkVisitor& visitor, Scratch& scratch);
  void walk_directory(int parent_fd, const std::shared_ptr<DirNode>& parent, std::string_view name,
                      std::size_t depth, WalkVisitor& visitor, Scratch& scratch);
  std::shared_ptr<DirFd> reopen(const std::shared_ptr<DirNode>& node, std::vector<const DirNode*>& chain,
                                int& error_number);
  void push(std::vector<Work>& units);
  bool visit(WalkVisitor& visitor, const WalkEntry& entry);
  bool visit_error(WalkVisitor& visitor, std::string_view path, int error_number);

  const std::string& target_;
  const OpenedTarget& opened_;
  const ExcludedDirSet& excluded_;
  const PrunedCounter& pruned_;
  DescriptorGate gate_;
  // Set before the workers start, from the descriptors then available.
  std::size_t kept_fd_cap_ = 0;
  int max_running_ = WALK_THREADS;
  // The target's descriptor as the base every re-open can start from.
  std::shared_ptr<DirFd> target_fd_;
  std::atomic<std::size_t> open_dirs_{0};
  std::atomic<bool> stop_{false};

  std::mutex queue_lock_;
  std::condition_variable queue_ready_;
  std::vector<Work> queue_;  // guarded by queue_lock_; a stack, so the walk goes deep first
  int busy_ = 0;             // guarded by queue_lock_: threads running a unit, at most max_running_

  std::mutex failure_lock_;
  std::exception_ptr failure_;  // guarded by failure_lock_
};

void WalkRun::stop() {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    stop_.store(true, std::memory_order_release);
  }
  gate_.give_up();
  queue_ready_.notify_all();
}

bool WalkRun::visit(WalkVisitor& visitor, const WalkEntry& entry) {
  if (visitor.visit(entry) == VisitOutcome::Continue) return true;
  stop();
  return false;
}

bool WalkRun::visit_error(WalkVisitor& visitor, std::string_view path, int error_number) {
  if (visitor.visit_error(WalkError{path, error_number}) == VisitOutcome::Continue) return true;
  stop();
  return false;
}

void WalkRun::push(std::vector<Work>& units) {
  if (units.empty()) return;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    // Reversed, so the first slice of a listing is the next one taken.
    for (auto it = units.rbegin(); it != units.rend(); ++it) queue_.push_back(std::move(*it));
  }
  if (units.size() == 1) {
    queue_ready_.notify_one();
  } else {
    queue_ready_.notify_all();
  }
  units.clear();
}

void WalkRun::worker(WalkVisitor& visitor) {
  Scratch scratch;
  for (;;) {
    Work work;
    {
      std::unique_lock<std::mutex> hold(queue_lock_);
      queue_ready_.wait(hold, [&] {
        return stopped() || (!queue_.empty() && busy_ < max_running_) || (queue_.empty() && busy_ == 0);
      });
      // Empty with nobody busy: no unit can appear any more.
      if (stopped() || queue_.empty()) break;
      work = std::move(queue_.back());
      queue_.pop_back();
      ++busy_;
    }
    try {
      run_work(work, visitor, scratch);
    } catch (...) {
      // Most likely std::bad_alloc; main reports it once the walk has ended.
      {
        std::lock_guard<std::mutex> hold(failure_lock_);
        if (!failure_) failure_ = std::current_exception();
      }
      stop();
    }
    work = Work{};  // descriptors go before this thread may count as idle
    bool idle;
    bool waiting_work;
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      --busy_;
      idle = busy_ == 0 && queue_.empty();
      waiting_work = !queue_.empty() && max_running_ < WALK_THREADS;
    }
    if (idle) {
      queue_ready_.notify_all();
    } else if (waiting_work) {
      queue_ready_.notify_one();  // a thread held back by the descriptor share
    }
  }
  queue_ready_.notify_all();
}

// Null on failure, with the errno in `error_number` (taken at once: closing
// descriptors on the way out may change errno).
std::shared_ptr<DirFd> WalkRun::reopen(const std::shared_ptr<DirNode>& node,
                                       std::vector<const DirNode*>& chain, int& error_number) {
  chain.clear();
  std::shared_ptr<DirFd> base;
  for (const DirNode* at = node.get(); at != nullptr; at = at->parent()) {
    base = at->open_fd();
    if (base) break;
    chain.push_back(at);
  }
  if (chain.empty()) return base;
  // The starting directory always has its descriptor, so `base` is set.
  int from = base->get();
  int owned = -1;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    int next = gate_.open_at(from, (*it)->name().c_str(), DIR_OPEN_FLAGS);
    error_number = errno;
    if (owned >= 0) gate_.close(owned);
    if (next < 0) return nullptr;
    owned = from = next;
  }
  auto fd = std::make_shared<DirFd>(owned, open_dirs_, gate_);
  node->publish_fd(fd);
  return fd;
}

void WalkRun::run_work(const Work& work, WalkVisitor& visitor, Scratch& scratch) {
  int dir_fd = opened_.parent.valid() ? opened_.parent.get() : AT_FDCWD;
  std::size_t depth = 0;
  std::shared_ptr<DirFd> held = work.dir_fd;
  if (work.dir) {
    depth = work.dir->depth() + 1;
    int error_number = 0;
    if (!held) held = reopen(work.dir, scratch.chain, error_number);
    if (!held) {
      // The directory went away or was replaced since it was listed: none
      // of these children can be reached any more.
      for (std::size_t i = work.begin; i < work.end && !stopped(); ++i) {
        scratch.path = work.listing->path;
        append_name(scratch.path, work.listing->name(work.listing->children[i]));
        if (!visit_error(visitor, scratch.path, error_number)) return;
      }
      return;
    }
    dir_fd = held->get();
  }
  scratch.path = work.listing->path;
  if (work.dir && scratch.path.back() != '/') scratch.path.push_back('/');
  const std::size_t dir_length = scratch.path.size();
  for (std::size_t i = work.begin; i < work.end; ++i) {
    if (stopped()) return;
    const Child& child = work.listing->children[i];
    std::string_view name = work.listing->name(child);
    scratch.path.resize(dir_length);
    scratch.path.append(name);
    if (child.kind == EntryKind::Directory) {
      walk_directory(dir_fd, work.dir, name, depth, visitor, scratch);
    } else if (work.dir) {
      if (!visit(visitor, WalkEntry{scratch.path, child.kind, dir_fd, name, depth, &gate_})) return;
    } else {
      // The starting entry, reached by resolution: it opens beside its
      // parent's descriptor, or by its whole path when it is the root
      // itself, and then must be the very object resolution reached.
      std::string_view start_name = opened_.parent.valid() ? std::string_view(opened_.name) : target_;
      if (!visit(visitor, WalkEntry{scratch.path, child.kind, dir_fd, start_name, depth, &gate_,
                                    opened_.target.get()})) {
        return;
      }
    }
  }
}

// Lists the directory `name` below `parent_fd` (its full path is in
// scratch.path), hands it to the visitor, then queues its children.
void WalkRun::walk_directory(int parent_fd, const std::shared_ptr<DirNode>& parent, std::string_view name,
                             std::size_t depth, WalkVisitor& visitor, Scratch& scratch) {
  Listing& listed = scratch.listing;
  std::shared_ptr<DirFd> fd;
  int error_number = 0;
  // Names in a listing are NUL-terminated. The starting directory is listed
  // through its own descriptor.
  int opened = parent ? gate_.open_at(parent_fd, name.data(), DIR_OPEN_FLAGS)
                      : gate_.open_at(target_fd_->get(), ".", DIR_OPEN_FLAGS);
  if (opened < 0) {
    error_number = errno;
  } else {
    fd = std::make_shared<DirFd>(opened, open_dirs_, gate_);
    error_number = list_directory(opened, scratch.buffer, listed);
  }
  if (!visit(visitor, WalkEntry{scratch.path, EntryKind::Directory, parent_fd, name, depth})) return;
  if (error_number != 0) {
    if (!stopped()) visit_error(visitor, scratch.path, error_number);
    return;
  }
  if (listed.children.empty()) return;

  // Children: settle unknown kinds, prune by name, copy the rest into the
  // listing the units share.
  auto shared = std::make_shared<Listing>();
  shared->path = scratch.path;
  shared->names.reserve(listed.names.size());
  shared->children.reserve(listed.children.size());
  for (Child child : listed.children) {
    if (stopped()) return;
    if (child.kind_unknown) {
      struct stat status {};
      if (::fstatat(fd->get(), listed.c_name(child), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        int stat_error = errno;
        std::size_t dir_length = scratch.path.size();
        append_name(scratch.path, listed.name(child));
        bool go_on = visit_error(visitor, scratch.path, stat_error);
        scratch.path.resize(dir_length);
        if (!go_on) return;
        continue;
      }
      child.kind = kind_of_mode(status.st_mode);
      child.kind_unknown = false;
    }
    std::string_view child_name = listed.name(child);
    if (child.kind == EntryKind::Directory && excluded_.contains(child_name)) {
      if (pruned_) pruned_->fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    child.name_offset = shared->names.size();
    shared->names.append(child_name);
    shared->names.push_back('\0');
    shared->children.push_back(child);
  }
  std::size_t kept = shared->children.size();
  if (kept == 0) return;

  auto node = std::make_shared<DirNode>(parent, parent ? name : std::string_view(target_), depth);
  // Over the cap, the units re-open the directory when they run. The
  // starting directory's units use the target's descriptor, always open.
  std::shared_ptr<DirFd> keep;
  if (!parent) {
    keep = target_fd_;
    node->publish_fd(target_fd_);
  } else if (open_dirs_.load(std::memory_order_relaxed) <= kept_fd_cap_) {
    keep = fd;
    node->publish_fd(fd);
  }
  fd.reset();
  for (std::size_t begin = 0; begin < kept; begin += UNIT_ENTRIES) {
    std::size_t end = begin + UNIT_ENTRIES < kept ? begin + UNIT_ENTRIES : kept;
    scratch.units.push_back(Work{node, keep, shared, begin, end});
  }
  push(scratch.units);
}

void WalkRun::run(const VisitorFactory& factory) {
  // The extra visitor comes first, before any worker exists.
  std::unique_ptr<WalkVisitor> starting_visitor = factory();
  struct stat status {};
  if (!opened_.target.valid() || ::fstat(opened_.target.get(), &status) != 0) {
    int error_number = opened_.target.valid() ? errno : opened_.error_number;
    starting_visitor->visit_error(WalkError{target_, error_number});
    return;
  }
  target_fd_ = std::make_shared<DirFd>(opened_.target.get());
  const DescriptorShares shares = descriptor_shares();
  max_running_ = shares.running;
  kept_fd_cap_ = shares.kept;
  std::vector<std::unique_ptr<WalkVisitor>> visitors;
  for (int i = 0; i < WALK_THREADS; ++i) visitors.push_back(factory());

  // The starting entry is a one-child listing named by the whole target;
  // it is reached through the target's descriptor and never filtered.
  auto start = std::make_shared<Listing>();
  start->names = target_;
  start->children.push_back(Child{0, target_.size(), kind_of_mode(status.st_mode), false});
  queue_.push_back(Work{nullptr, nullptr, std::move(start), 0, 1});

  std::vector<std::thread> threads;
  try {
    for (int i = 0; i < WALK_THREADS; ++i) {
      threads.emplace_back([this, visitor = visitors[i].get()] { worker(*visitor); });
    }
  } catch (...) {
    // There is no mode with fewer threads: stop those started, then let the
    // failure reach main.
    stop();
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  for (std::thread& thread : threads) thread.join();
  queue_.clear();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace

GatedFd open_entry_file(const WalkEntry& entry) {
  constexpr int FILE_OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // Entries made outside a walk (tests) share one gate.
  static DescriptorGate plain;
  DescriptorGate& gate = entry.gate ? *entry.gate : plain;
  // The name is NUL-terminated: a listing's names are stored so, and so are
  // the starting entry's texts.
  GatedFd fd(gate, gate.open_at(entry.dir_fd, entry.name.data(), FILE_OPEN_FLAGS));
  if (fd.get() < 0 || entry.identity_fd < 0) return fd;
  struct stat opened {};
  struct stat resolved {};
  if (::fstat(fd.get(), &opened) != 0 || ::fstat(entry.identity_fd, &resolved) != 0 ||
      opened.st_dev != resolved.st_dev || opened.st_ino != resolved.st_ino) {
    errno = ENOENT;
    return GatedFd();
  }
  return fd;
}

Walk::Walk(SearchScope scope, ExcludedDirSet excluded, PrunedCounter pruned)
    : scope_(std::move(scope)), excluded_(std::move(excluded)), pruned_(std::move(pruned)) {}

void Walk::run(const VisitorFactory& factory) {
  WalkRun walk(scope_, excluded_, pruned_);
  walk.run(factory);
}

Walk configure_walk(const SearchScope& scope, const ExcludedDirSet& excluded, PrunedCounter pruned) {
  return Walk(scope, excluded, std::move(pruned));
}

Walk configure_walk(std::string_view target, const ExcludedDirSet& excluded, PrunedCounter pruned) {
  return Walk(open_scope(target), excluded, std::move(pruned));
}

}  // namespace sidecar::workspace
