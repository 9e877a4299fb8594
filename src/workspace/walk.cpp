// The parallel walk. Four threads share one stack of work; a unit of work is
// a slice of one directory's listing, its names sorted. Directories are
// opened relative to their parent's descriptor with O_NOFOLLOW, so a link
// swapped in for a directory during the walk is refused by the kernel
// instead of followed. The walk is entered only through the target's
// descriptor, reached from the root's (see OpenedTarget); no whole path is
// ever opened again, so nothing swapped in after resolution leads outside.
//
// Order: each listing keeps one slot per child, in name order, and a thread
// fills in the slots of its unit as it walks them. A cursor then takes the
// filled slots in the canonical order (depth first: a directory's slot, then
// its own listing, then its next sibling) and counts them against the
// budgets, so a cut falls where one thread walking in that order would have
// stopped, however the four threads ran. Work past the cut is thrown away.
// Threads take the unit that comes first in that order, so they work just
// ahead of the cursor; how far ahead is bounded by what the budgets could
// still take in, so a small budget costs little, and the unit the cursor
// waits for (always the first) can always be taken.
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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "workspace/read_ahead.h"

namespace sidecar::workspace {

ExcludedDirSet::ExcludedDirSet(const std::vector<std::string>& names) : names_(names.begin(), names.end()) {}

bool ExcludedDirSet::contains(std::string_view name) const { return names_.find(name) != names_.end(); }

namespace {

constexpr int DIR_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Children per unit of work: large enough that the lock is rare, small
// enough that the files of one wide directory spread over all threads.
constexpr std::size_t UNIT_ENTRIES = 64;
// getdents64 buffer per thread; most directories are listed in one call.
constexpr std::size_t LISTING_BUFFER_BYTES = 64 * 1024;
// Walked entries the cursor has not reached yet, at most: what the threads
// may hold of results and listings ahead of it.
constexpr std::uint64_t MAX_ENTRIES_AHEAD = 1 << 16;
// Descriptors a running unit may hold at once: its directory and a child
// being listed or read.
constexpr std::size_t UNIT_DESCRIPTORS = 2;
// Left unclaimed for the runtime's own needs: a pipe, say, which some
// runtime checks open to probe memory.
constexpr std::size_t SPARE_DESCRIPTORS = 2;
// Descriptors taken to be open besides the walk's own where a large limit
// leaves them uncounted: a host hands down a few, rarely hundreds. More
// than this costs a step of the table's growth during the walk, never an
// entry.
constexpr std::size_t UNCOUNTED_OPEN = 512;
// Directory descriptors kept open for queued work: at most a quarter of what
// is available, within this bound, and never what running units need.
constexpr std::size_t MAX_KEPT_DIR_FDS = 1024;
// Files a running unit may hold open at once to read them ahead (see
// ReadAhead), from what is left over.
constexpr std::size_t MAX_READ_AHEAD_FDS = 64;
// Files read ahead at once: at first a few, since the reads that waited may
// be the only ones; then, while at least half the files read ahead are
// found out of memory, four times as many each time, up to a whole unit.
constexpr std::size_t FIRST_READ_AHEAD = 8;
constexpr std::size_t READ_AHEAD_GROWTH = 4;

// How many units may run at once, how many directory descriptors queued
// work may keep, and how many each running unit may open to read ahead,
// from the descriptors still available. Each thread may also hold one for
// its read-ahead ring.
struct DescriptorShares {
  int running;
  std::size_t kept;
  std::size_t read_ahead;

  // The most descriptors the walk holds at once under these shares: the
  // kept ones, with one more for each thread that may pass the cap's test
  // at the same moment; each running unit's own and those it reads ahead;
  // the rings.
  std::size_t most_held() const {
    return kept + WALK_THREADS + static_cast<std::size_t>(running) * (UNIT_DESCRIPTORS + read_ahead) +
           WALK_THREADS;
  }
};

DescriptorShares descriptor_shares(const DescriptorRoom& room) {
  const std::size_t available = room.available;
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
  const std::size_t taken = claimed + kept + WALK_THREADS;
  const std::size_t read_ahead =
      std::min(usable > taken ? (usable - taken) / running : 0, MAX_READ_AHEAD_FDS);
  return {static_cast<int>(running), kept, read_ahead};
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

struct Listing;

// A place in the canonical order as one number, while numbers last: a
// listing spreads its slots evenly over the span its parent's slot leaves
// below it (the numbers after the slot's own, up to the next slot's), so
// that everything in a slot's subtree lies between that slot and the next.
// Listings too deep or too wide for 128 bits get none.
__extension__ using Position = unsigned __int128;

// One child of a listed directory. The listing fills in name and kind; the
// unit that walks the slot fills in the rest, and the cursor reads it only
// after that unit is done (the walk's lock orders the two). Forty bytes and
// nothing to destroy: every pass over a listing reads its slots, so what a
// directory alone needs lives apart (Listing::dirs).
struct Slot {
  // Into the listing's names, NUL-terminated there. A listing's names fit
  // in 32 bits and a name in 16, as they do in RawListing.
  std::uint32_t name_offset = 0;
  // A directory's place in Listing::dirs.
  std::uint32_t dir = 0;
  std::uint16_t name_length = 0;
  // The error after a directory's entry (it could not be listed), or in
  // place of an error_only entry. An errno: the kernel's are below 4096.
  std::int16_t error_number = 0;
  EntryKind kind = EntryKind::Other;
  bool done = false;  // guarded by the walk's lock
  // The entry could not be looked at (its metadata, or its directory, could
  // not be had): one error in its place, no entry.
  bool error_only = false;
  EntryReport report;
};
static_assert(sizeof(Slot) == 40);

// What a directory's slot leads to.
struct Subdirectory {
  std::uint64_t pruned = 0;          // children left out by name
  std::shared_ptr<Listing> listing;  // the kept children, if any
};

// The children of one directory in name order. Held by its units while they
// run and by the cursor until it has passed them. The path text lives
// apart (Work::path), with the units alone: a chain 10,000 levels deep keeps
// only small listings while the cursor is inside it.
struct Listing {
  // Where the directory stands in the canonical order: its slot in its
  // parent's listing. Null and 0 for the starting entry's one-slot listing.
  // Not an owner: a listing is owned from above (its slot, then the
  // cursor), and its parent lives at least as long, since the cursor leaves
  // a listing only after everything below it.
  const Listing* parent = nullptr;
  std::size_t index = 0;
  std::size_t depth = 0;
  // Slot i stands at first + i * step; a step of 0: no positions here.
  Position first = 0;
  Position step = 0;

  // Room for up to `slots` slots and `dirs` directories, and a copy of
  // `names`, all in one block.
  Listing(std::size_t slots, std::size_t dirs, std::string_view names)
      : block_(static_cast<std::byte*>(
            ::operator new(slots * sizeof(Slot) + dirs * sizeof(Subdirectory) + names.size()))),
        slots_(reinterpret_cast<Slot*>(block_)),
        dirs_(reinterpret_cast<Subdirectory*>(block_ + slots * sizeof(Slot))),
        names_(reinterpret_cast<char*>(block_ + slots * sizeof(Slot) + dirs * sizeof(Subdirectory))) {
    if (!names.empty()) std::memcpy(names_, names.data(), names.size());
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  // A walk cut short leaves chains of listings hanging from their slots:
  // they are let go one level at a time, not by a recursion as deep as the
  // tree. (The cursor takes each child listing as it passes, so a listing it
  // has left holds none.)
  ~Listing() {
    std::vector<std::shared_ptr<Listing>> below;
    take_below(below);
    while (!below.empty()) {
      std::shared_ptr<Listing> next = std::move(below.back());
      below.pop_back();
      if (next.use_count() == 1) next->take_below(below);
    }
    std::destroy_n(dirs_, dir_count_);
    ::operator delete(block_);
  }

  // Only while the listing is being filled, before it is shared.
  Slot& add_slot() { return *new (slots_ + slot_count_++) Slot(); }
  // For the slot just added, a directory.
  void add_subdirectory() {
    slots_[slot_count_ - 1].dir = static_cast<std::uint32_t>(dir_count_);
    new (dirs_ + dir_count_++) Subdirectory();
  }

  std::span<Slot> slots() const { return {slots_, slot_count_}; }
  Subdirectory& subdirectory(const Slot& slot) { return dirs_[slot.dir]; }
  std::string_view name(const Slot& slot) const { return {names_ + slot.name_offset, slot.name_length}; }
  const char* c_name(const Slot& slot) const { return names_ + slot.name_offset; }
  // The directory's own name, for re-opening it from its parent's
  // descriptor. Not for the starting entry's listing.
  const char* own_name() const { return parent->c_name(parent->slots_[index]); }

  // The directory's descriptor while some unit holds it.
  std::shared_ptr<DirFd> open_fd() const {
    std::lock_guard<std::mutex> hold(fd_lock_);
    return fd_.lock();
  }
  void publish_fd(const std::shared_ptr<DirFd>& fd) const {
    std::lock_guard<std::mutex> hold(fd_lock_);
    fd_ = fd;
  }

 private:
  void take_below(std::vector<std::shared_ptr<Listing>>& below) {
    for (Subdirectory& dir : std::span<Subdirectory>(dirs_, dir_count_)) {
      if (dir.listing) below.push_back(std::move(dir.listing));
    }
  }

  std::byte* const block_;
  Slot* const slots_;
  Subdirectory* const dirs_;
  char* const names_;  // each name followed by its NUL
  std::size_t slot_count_ = 0;
  std::size_t dir_count_ = 0;
  mutable std::mutex fd_lock_;
  mutable std::weak_ptr<DirFd> fd_;  // guarded by fd_lock_
};

// Slots [begin, end) of one listing. The listing's parents outlive the
// unit: the cursor leaves a listing only after every unit below it is done.
struct Work {
  std::shared_ptr<Listing> listing;
  std::shared_ptr<DirFd> dir_fd;  // null when it must be re-opened
  // The directory's path, path_length bytes; none for the starting entry.
  std::shared_ptr<const char[]> path;
  std::size_t path_length = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  // Where slot `begin` stands, when its listing has positions.
  Position position = 0;
  bool positioned = false;

  // The starting entry's unit: its one slot is named by the whole target.
  bool starting() const { return listing->parent == nullptr; }
  std::string_view dir_path() const { return {path.get(), path_length}; }
};

// True when unit `x` starts after unit `y` in the canonical order. Both
// positions climb to a common listing: a unit inside the subtree of slot i
// comes after slot i itself and before slot i + 1. Costs the distance to
// the common ancestor, which the units waiting at any one time keep short.
bool starts_after(const Work& x, const Work& y) {
  if (x.positioned && y.positioned) return x.position > y.position;
  const Listing* a = x.listing.get();
  const Listing* b = y.listing.get();
  std::size_t a_at = x.begin;
  std::size_t b_at = y.begin;
  // A climbed position stands for a subtree, which comes after its slot.
  bool a_below = false;
  bool b_below = false;
  while (a->depth > b->depth) {
    a_at = a->index;
    a = a->parent;
    a_below = true;
  }
  while (b->depth > a->depth) {
    b_at = b->index;
    b = b->parent;
    b_below = true;
  }
  while (a != b) {
    a_at = a->index;
    a = a->parent;
    b_at = b->index;
    b = b->parent;
    a_below = b_below = true;
  }
  if (a_at != b_at) return a_at > b_at;
  return a_below && !b_below;
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// One entry of a directory as listed, before it is sorted and filtered.
struct Listed {
  // The name's place in byte order: its first eight bytes as one
  // big-endian number (names hold no NUL, so a shorter name's zero padding
  // sorts it first, as its end would), then the rest when those are equal.
  // Most comparisons in a listing end on the number.
  std::uint64_t head;
  std::uint32_t name_offset;  // into RawListing::names, NUL-terminated there
  std::uint16_t name_length;  // a name fits in its record, whose length is 16 bits
  EntryKind kind;
  bool kind_unknown;  // the listing said DT_UNKNOWN: ask fstatat
};
// Sixteen bytes, so that sorting moves little.
static_assert(sizeof(Listed) == 16);

// The eight bytes at `name` as one big-endian number, of which only the
// first `length` (or all eight) belong to the name and the rest read as
// zero; from a buffer with at least eight bytes readable at `name`.
std::uint64_t name_head(const char* name, std::size_t length) {
  std::uint64_t word;
  std::memcpy(&word, name, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  // Bytes past the name (its NUL, then whatever follows) read as zero.
  return length >= sizeof word ? word : word & ~(~std::uint64_t{0} >> (8 * length));
}

// Bytes that may be read past the end of a listed name: its head is read as
// eight bytes, and a short name is copied as one block of this many.
constexpr std::size_t NAME_SLACK = 32;

struct RawListing {
  // The names, each followed by its NUL, and NAME_SLACK bytes of room after
  // the last.
  std::unique_ptr<char[]> names;
  std::size_t names_size = 0;
  std::size_t names_capacity = 0;
  std::vector<Listed> entries;
  // Entries that are or may be directories.
  std::size_t directories = 0;

  // Room for `more` bytes of names.
  void reserve_names(std::size_t more) {
    const std::size_t wanted = names_size + more + NAME_SLACK;
    if (wanted <= names_capacity) return;
    const std::size_t capacity = std::max(wanted, 2 * names_capacity);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (names_size > 0) std::memcpy(grown.get(), names.get(), names_size);
    names = std::move(grown);
    names_capacity = capacity;
  }
  // A name of `length` bytes and its NUL, from a buffer with NAME_SLACK
  // bytes readable after it; reserve_names made room.
  void add_name(const char* name, std::size_t length) {
    char* to = names.get() + names_size;
    if (length < NAME_SLACK) {
      std::memcpy(to, name, NAME_SLACK);  // one fixed copy, the rest overwritten next
    } else {
      std::memcpy(to, name, length + 1);
    }
    names_size += length + 1;
  }
  std::string_view all_names() const { return {names.get(), names_size}; }
  const char* c_name(const Listed& entry) const { return names.get() + entry.name_offset; }
  std::string_view name(const Listed& entry) const { return {c_name(entry), entry.name_length}; }
  // Into name order.
  void sort() {
    std::sort(entries.begin(), entries.end(), [this](const Listed& x, const Listed& y) {
      if (x.head != y.head) return x.head < y.head;
      // Equal heads: both names are at least eight bytes long. The next
      // eight bytes the same way, then the rest.
      const std::uint64_t x_next = name_head(c_name(x) + 8, x.name_length - 8u);
      const std::uint64_t y_next = name_head(c_name(y) + 8, y.name_length - 8u);
      if (x_next != y_next) return x_next < y_next;
      if (x.name_length <= 16 || y.name_length <= 16) return x.name_length < y.name_length;
      return std::strcmp(c_name(x) + 16, c_name(y) + 16) < 0;
    });
  }
};

// Lists the open directory `fd` into `listing`, in the order of the file
// system. `buffer` holds LISTING_BUFFER_BYTES and NAME_SLACK more. Returns 0 or
// the errno of the failed read; a failed listing contributes no children.
int list_directory(int fd, char* buffer, RawListing& listing) {
  listing.names_size = 0;
  listing.entries.clear();
  listing.directories = 0;
  for (;;) {
    ssize_t got = ::getdents64(fd, buffer, LISTING_BUFFER_BYTES);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      listing.entries.clear();
      return errno;
    }
    // A record holds its name and NUL, and takes at least 24 bytes: room
    // for the whole read at once.
    listing.reserve_names(static_cast<std::size_t>(got));
    listing.entries.reserve(listing.entries.size() + static_cast<std::size_t>(got) / 24);
    for (ssize_t at = 0; at < got;) {
      const auto* record = reinterpret_cast<const dirent64*>(buffer + at);
      at += record->d_reclen;
      const char* name = record->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const std::size_t length = std::strlen(name);
      Listed entry{name_head(name, length), static_cast<std::uint32_t>(listing.names_size),
                   static_cast<std::uint16_t>(length), EntryKind::Other, false};
      switch (record->d_type) {
        case DT_REG:
          entry.kind = EntryKind::File;
          break;
        case DT_DIR:
          entry.kind = EntryKind::Directory;
          ++listing.directories;
          break;
        case DT_LNK:
          entry.kind = EntryKind::Link;
          break;
        case DT_UNKNOWN:
          entry.kind_unknown = true;
          ++listing.directories;
          break;
        default:
          break;  // fifo, socket, device
      }
      listing.add_name(name, length);
      listing.entries.push_back(entry);
    }
  }
}

// Per-thread scratch, reused from unit to unit, so that listing a
// directory allocates only the exact-sized copy its units share.
struct Scratch {
  // Not cleared first: most listings fill only its first page, and only
  // pages written are ever taken.
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(LISTING_BUFFER_BYTES + NAME_SLACK);
  RawListing listing;
  std::string path;
  std::vector<const Listing*> chain;
  std::vector<Work> units;
  std::vector<std::shared_ptr<Listing>> passed;  // listings the cursor has left
  std::vector<const char*> names;
  ReadAhead read_ahead;
  // How many files the next read-ahead covers, and whether the last one
  // found files out of memory: then the next files are read ahead without
  // waiting for a read that waits.
  std::size_t read_ahead_window = FIRST_READ_AHEAD;
  bool reading_ahead = false;
};

// Where the cursor stands: the next slot of each listing on the way down.
struct Frame {
  std::shared_ptr<Listing> listing;
  std::size_t next = 0;
};

class WalkRun {
 public:
  WalkRun(const SearchScope& scope, const ExcludedDirSet& excluded, const WalkBudgets& budgets,
          ResultSink* sink)
      : target_(scope.target),
        below_(target_.size() + (target_.ends_with('/') ? 0 : 1)),
        opened_(*scope.opened),
        excluded_(excluded),
        budgets_(budgets),
        sink_(sink),
        state_(budgets) {}

  WalkSummary run(const VisitorFactory& factory);
  int highest_descriptor() const { return gate_.highest(); }

 private:
  bool stopped() const { return stop_.load(std::memory_order_acquire); }
  void stop();
  void worker(WalkVisitor& visitor);
  bool can_take() const;
  bool holds_cursor(const Work& work) const;
  void run_work(const Work& work, WalkVisitor& visitor, Scratch& scratch);
  std::size_t read_ahead(int dir_fd, const Listing& listing, std::size_t begin, std::size_t end,
                         Scratch& scratch);
  void walk_directory(int parent_fd, const Work& work, std::size_t index, std::string_view name,
                      WalkVisitor& visitor, Scratch& scratch);
  std::shared_ptr<DirFd> reopen(const Listing& listing, std::vector<const Listing*>& chain,
                                int& error_number);
  void push(std::vector<Work>& units);
  void finish_unit(const Work& work, std::vector<std::shared_ptr<Listing>>& passed);
  Work take_unit();
  void advance(std::vector<std::shared_ptr<Listing>>& passed);
  void count(Listing& listing, const Slot& slot);
  void watch_clock();
  void time_ran_out();

  const std::string& target_;
  // Where the part of a path below the target starts: after the target and
  // its separator.
  const std::size_t below_;
  const OpenedTarget& opened_;
  const ExcludedDirSet& excluded_;
  const WalkBudgets& budgets_;
  ResultSink* const sink_;
  DescriptorGate gate_;
  // Set before the workers start, from the descriptors then available.
  std::size_t kept_fd_cap_ = 0;
  std::size_t read_ahead_fds_ = 0;
  int max_running_ = WALK_THREADS;
  // The target's descriptor as the base every re-open can start from.
  std::shared_ptr<DirFd> target_fd_;
  std::atomic<std::size_t> open_dirs_{0};
  std::atomic<bool> stop_{false};
  // Set once the wall-clock budget has run out (see watch_clock).
  std::atomic<bool> time_up_{false};
  // What the result budget could still admit, for visitors that read it
  // without the lock; it only shrinks.
  std::atomic<std::uint64_t> room_{0};

  mutable std::mutex lock_;
  std::condition_variable ready_;
  // Signalled when the last worker has left.
  std::condition_variable finished_;
  int workers_left_ = 0;  // guarded by lock_
  // Guarded by lock_: a heap whose front is the unit that comes first in
  // the canonical order.
  std::vector<Work> queue_;
  int busy_ = 0;               // guarded by lock_: threads running a unit, at most max_running_
  std::vector<Frame> cursor_;  // guarded by lock_
  SharedWalkerState state_;    // guarded by lock_
  // Slots taken by a unit but not yet reached by the cursor, and the
  // results the filled-in ones offer. Guarded by lock_.
  std::uint64_t entries_ahead_ = 0;
  std::uint64_t results_ahead_ = 0;

  std::exception_ptr failure_;  // guarded by lock_
};

void WalkRun::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_.store(true, std::memory_order_release);
  }
  gate_.give_up();
  ready_.notify_all();
}

// A thread met the end of the wall-clock budget: the entry it was about to
// take counts, as it would for one thread walking in order, and the run ends
// where the cursor stands.
void WalkRun::time_ran_out() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!state_.stopped() && state_.check_budgets()) state_.record_truncation(TruncationReason::Walltime);
    stop_.store(true, std::memory_order_release);
  }
  gate_.give_up();
  ready_.notify_all();
}

// Waits for the workers to leave, and marks the wall-clock budget spent if
// its deadline comes first. The workers look at that mark before each entry
// instead of reading the clock themselves; as before, the budget is met by
// the next entry that arrives, and a file being searched is finished.
void WalkRun::watch_clock() {
  const std::optional<Clock::time_point> deadline = deadline_of(budgets_);
  std::unique_lock<std::mutex> hold(lock_);
  const auto all_left = [this] { return workers_left_ == 0; };
  if (deadline && !finished_.wait_until(hold, *deadline, all_left)) {
    time_up_.store(true, std::memory_order_relaxed);
  }
  finished_.wait(hold, all_left);
}

// Threads may run ahead of the cursor only as far as the budgets could
// still take in: past that, the work would most likely be thrown away. Must
// hold lock_.
bool WalkRun::can_take() const {
  if (queue_.empty() || busy_ >= max_running_) return false;
  const std::uint64_t visits = state_.visits_left();
  const std::uint64_t entry_bound = visits < MAX_ENTRIES_AHEAD ? visits + 1 : MAX_ENTRIES_AHEAD;
  if (entries_ahead_ < entry_bound && results_ahead_ <= state_.results_left()) return true;
  // The cursor's own unit is always taken: without it nothing moves. It
  // comes first of all the units left, so it is at the front. With nobody
  // busy, whatever is first is taken, so that the walk cannot stall.
  return holds_cursor(queue_.front()) || busy_ == 0;
}

// Whether `work` holds the slot the cursor waits for. Must hold lock_.
bool WalkRun::holds_cursor(const Work& work) const {
  if (cursor_.empty()) return false;
  const Frame& at = cursor_.back();
  return work.listing == at.listing && work.begin <= at.next && at.next < work.end;
}

void WalkRun::push(std::vector<Work>& units) {
  if (units.empty()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (Work& work : units) {
      queue_.push_back(std::move(work));
      std::push_heap(queue_.begin(), queue_.end(), starts_after);
    }
  }
  if (units.size() == 1) {
    ready_.notify_one();
  } else {
    ready_.notify_all();
  }
  units.clear();
}

// Counts one slot the cursor has reached. Must hold lock_.
void WalkRun::count(Listing& listing, const Slot& slot) {
  if (!state_.check_budgets()) return;
  if (slot.error_only) return;
  if (slot.kind == EntryKind::Directory) {
    if (slot.error_number != 0 && !state_.check_budgets()) return;
    state_.count_pruned(listing.subdirectory(slot).pruned);
    return;
  }
  state_.count_skip(slot.report.skip);
  if (slot.report.results == 0 && !slot.report.more) return;
  const std::uint64_t taken = state_.admit_results(slot.report.results, slot.report.more);
  if (taken > 0 && sink_) sink_->take(slot.report, taken);
}

// Moves the cursor over every slot that is done. The listings it leaves
// go to `passed`, to be let go of after the lock. Must hold lock_.
void WalkRun::advance(std::vector<std::shared_ptr<Listing>>& passed) {
  while (!cursor_.empty() && !state_.stopped()) {
    Frame& at = cursor_.back();
    if (at.next == at.listing->slots().size()) {
      passed.push_back(std::move(at.listing));
      cursor_.pop_back();
      continue;
    }
    Listing& listing = *at.listing;
    const Slot& slot = listing.slots()[at.next];
    if (!slot.done) break;
    ++at.next;
    --entries_ahead_;
    results_ahead_ -= slot.report.results;
    count(listing, slot);
    if (slot.kind != EntryKind::Directory || state_.stopped()) continue;
    // The push may move the frames: `at` is not used after it.
    if (std::shared_ptr<Listing>& below = listing.subdirectory(slot).listing) {
      cursor_.push_back(Frame{std::move(below), 0});
    }
  }
  room_.store(state_.results_left(), std::memory_order_relaxed);
  if (state_.stopped()) {
    stop_.store(true, std::memory_order_release);
    gate_.give_up();
  }
}

// Marks the slots of a unit that has run as done and moves the cursor over
// them. Must hold lock_.
void WalkRun::finish_unit(const Work& work, std::vector<std::shared_ptr<Listing>>& passed) {
  --busy_;
  if (!stopped()) {
    for (std::size_t i = work.begin; i < work.end; ++i) {
      Slot& slot = work.listing->slots()[i];
      slot.done = true;
      results_ahead_ += slot.report.results;
    }
    advance(passed);
  }
}

// The unit that comes first in the canonical order. Must hold lock_, with
// a unit to take.
Work WalkRun::take_unit() {
  std::pop_heap(queue_.begin(), queue_.end(), starts_after);
  Work work = std::move(queue_.back());
  queue_.pop_back();
  ++busy_;
  // Counted from the start: the slots of units still running are ahead of
  // the cursor too, and four threads each running a unit of directories
  // could otherwise list far past a small budget.
  entries_ahead_ += work.end - work.begin;
  return work;
}

void WalkRun::worker(WalkVisitor& visitor) {
  Scratch scratch;
  const auto ready = [&] { return stopped() || can_take() || (queue_.empty() && busy_ == 0); };
  // The unit that ran is finished under the lock that takes the next one,
  // and let go of after it: its descriptor may close.
  Work work;
  bool ran = false;
  for (;;) {
    Work finished;
    bool wake = false;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (ran) {
        ran = false;
        try {
          finish_unit(work, scratch.passed);
        } catch (...) {
          // The sink failed, most likely std::bad_alloc: as below.
          if (!failure_) failure_ = std::current_exception();
          stop_.store(true, std::memory_order_release);
          gate_.give_up();
        }
      }
      finished = std::move(work);
      // What this thread cannot take, no other thread can either.
      ready_.wait(hold, ready);
      // Empty with nobody busy: no unit can appear any more.
      if (stopped() || queue_.empty()) break;
      work = take_unit();
      // The cursor may have moved, the bound opened, or the walk ended: more
      // may be there for a waiting thread. With an empty queue and units
      // still running, nothing has changed: the next push wakes them.
      wake = ready();
    }
    if (wake) ready_.notify_all();
    finished = Work();
    scratch.passed.clear();
    try {
      run_work(work, visitor, scratch);
      ran = true;
    } catch (...) {
      // Most likely std::bad_alloc; main reports it once the walk has ended.
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (!failure_) failure_ = std::current_exception();
        --busy_;
      }
      stop();
    }
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    last = --workers_left_ == 0;
  }
  ready_.notify_all();
  if (last) finished_.notify_all();
}

// Null on failure, with the errno in `error_number` (taken at once: closing
// descriptors on the way out may change errno).
std::shared_ptr<DirFd> WalkRun::reopen(const Listing& listing, std::vector<const Listing*>& chain,
                                       int& error_number) {
  chain.clear();
  std::shared_ptr<DirFd> base;
  for (const Listing* at = &listing; at != nullptr; at = at->parent) {
    base = at->open_fd();
    if (base) break;
    chain.push_back(at);
  }
  if (chain.empty()) return base;
  // The starting directory's listing always has its descriptor, so `base`
  // is set, and every listing climbed through has a parent.
  int from = base->get();
  int owned = -1;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    int next = gate_.open_at(from, (*it)->own_name(), DIR_OPEN_FLAGS);
    error_number = errno;
    if (owned >= 0) gate_.close(owned);
    if (next < 0) return nullptr;
    owned = from = next;
  }
  auto fd = std::make_shared<DirFd>(owned, open_dirs_, gate_);
  listing.publish_fd(fd);
  return fd;
}

void WalkRun::run_work(const Work& work, WalkVisitor& visitor, Scratch& scratch) {
  Listing& listing = *work.listing;
  int dir_fd = opened_.parent.valid() ? opened_.parent.get() : AT_FDCWD;
  std::shared_ptr<DirFd> held = work.dir_fd;
  const bool starting = work.starting();
  if (!starting) {
    int error_number = 0;
    if (!held) held = reopen(listing, scratch.chain, error_number);
    if (!held) {
      // The directory went away or was replaced since it was listed: none
      // of these children can be reached any more.
      for (std::size_t i = work.begin; i < work.end && !stopped(); ++i) {
        Slot& slot = listing.slots()[i];
        scratch.path = work.dir_path();
        if (scratch.path.back() != '/') scratch.path.push_back('/');
        scratch.path.append(listing.name(slot));
        slot.error_only = true;
        if (visitor.visit_error(WalkError{scratch.path, error_number}) == VisitOutcome::Quit) return stop();
      }
      return;
    }
    dir_fd = held->get();
  }
  scratch.path = work.dir_path();
  if (!starting && scratch.path.back() != '/') scratch.path.push_back('/');
  const std::size_t dir_length = scratch.path.size();
  // Files from here on have not been read ahead.
  std::size_t read_ahead_from = work.begin;
  const bool reads_files = !starting && visitor.reads_files();
  // What the unit's entries share is set once; the rest for each.
  WalkEntry entry{{}, EntryKind::Other, dir_fd, {}, listing.depth, &gate_};
  entry.below = below_;
  for (std::size_t i = work.begin; i < work.end; ++i) {
    if (stopped()) return;
    if (time_up_.load(std::memory_order_relaxed)) return time_ran_out();
    Slot& slot = listing.slots()[i];
    if (slot.error_only) {
      scratch.path.resize(dir_length);
      scratch.path.append(listing.name(slot));
      if (visitor.visit_error(WalkError{scratch.path, slot.error_number}) == VisitOutcome::Quit)
        return stop();
      continue;
    }
    std::string_view name = starting ? std::string_view(target_) : listing.name(slot);
    scratch.path.resize(dir_length);
    scratch.path.append(name);
    if (slot.kind == EntryKind::Directory) {
      walk_directory(dir_fd, work, i, name, visitor, scratch);
      continue;
    }
    if (reads_files && slot.kind == EntryKind::File && i >= read_ahead_from &&
        (scratch.reading_ahead || visitor.reads_wait())) {
      const std::size_t first = i;
      read_ahead_from = std::min(work.end, i + scratch.read_ahead_window);
      const bool cold =
          read_ahead(dir_fd, listing, i, read_ahead_from, scratch) * 2 >= read_ahead_from - first;
      scratch.reading_ahead = cold;
      scratch.read_ahead_window =
          cold ? std::min(scratch.read_ahead_window * READ_AHEAD_GROWTH, UNIT_ENTRIES) : FIRST_READ_AHEAD;
    }
    entry.path = scratch.path;
    entry.kind = slot.kind;
    entry.name = name;
    if (starting) {
      // The starting entry, reached by resolution: it opens beside its
      // parent's descriptor, or by its whole path when it is the root
      // itself, and then must be the very object resolution reached.
      entry.name = opened_.parent.valid() ? std::string_view(opened_.name) : std::string_view(target_);
      entry.identity_fd = opened_.target.get();
      entry.below = scratch.path.size();
    }
    entry.room = room_.load(std::memory_order_relaxed);
    entry.report = &slot.report;
    if (visitor.visit(entry) == VisitOutcome::Quit) return stop();
  }
}

// Starts the reads of the files among slots [begin, end) of `listing`,
// without waiting for them; how many were found out of memory.
std::size_t WalkRun::read_ahead(int dir_fd, const Listing& listing, std::size_t begin, std::size_t end,
                                Scratch& scratch) {
  scratch.names.clear();
  for (std::size_t i = begin; i < end; ++i) {
    const Slot& slot = listing.slots()[i];
    if (slot.kind == EntryKind::File && !slot.error_only) scratch.names.push_back(listing.c_name(slot));
  }
  if (stopped()) return 0;
  return scratch.read_ahead.start(dir_fd, scratch.names, gate_, read_ahead_fds_);
}

// Lists the directory in slot `index` of the unit, below `parent_fd` (its full path is in
// scratch.path), hands it to the visitor, then queues its children.
void WalkRun::walk_directory(int parent_fd, const Work& work, std::size_t index, std::string_view name,
                             WalkVisitor& visitor, Scratch& scratch) {
  const bool starting = work.starting();
  Slot& slot = work.listing->slots()[index];
  Subdirectory& subdirectory = work.listing->subdirectory(slot);
  const std::size_t depth = work.listing->depth;
  RawListing& listed = scratch.listing;
  std::shared_ptr<DirFd> fd;
  int error_number = 0;
  // Names in a listing are NUL-terminated. The starting directory is listed
  // through its own descriptor.
  int opened = starting ? gate_.open_at(target_fd_->get(), ".", DIR_OPEN_FLAGS)
                        : gate_.open_at(parent_fd, name.data(), DIR_OPEN_FLAGS);
  if (opened < 0) {
    error_number = errno;
  } else {
    fd = std::make_shared<DirFd>(opened, open_dirs_, gate_);
    error_number = list_directory(opened, scratch.buffer.get(), listed);
  }
  WalkEntry entry{scratch.path, EntryKind::Directory, parent_fd, name, depth, &gate_};
  entry.below = starting ? scratch.path.size() : below_;
  entry.room = room_.load(std::memory_order_relaxed);
  entry.report = &slot.report;
  if (visitor.visit(entry) == VisitOutcome::Quit) return stop();
  if (error_number != 0) {
    slot.error_number = static_cast<std::int16_t>(error_number);
    if (visitor.visit_error(WalkError{scratch.path, error_number}) == VisitOutcome::Quit) stop();
    return;
  }
  if (listed.entries.empty()) return;

  // Children: name order, unknown kinds settled, pruned by name, in the
  // listing the units share. Its names are the listing's whole block, with
  // the pruned ones left in.
  listed.sort();
  auto shared = std::make_shared<Listing>(listed.entries.size(), listed.directories, listed.all_names());
  for (Listed& entry : listed.entries) {
    if (stopped()) return;
    int stat_error = 0;
    if (entry.kind_unknown) {
      struct stat status {};
      if (::fstatat(fd->get(), listed.c_name(entry), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        stat_error = errno;
      } else {
        entry.kind = kind_of_mode(status.st_mode);
      }
    }
    if (entry.kind == EntryKind::Directory && stat_error == 0 && excluded_.contains(listed.name(entry))) {
      ++subdirectory.pruned;
      continue;
    }
    Slot& child = shared->add_slot();
    child.name_offset = entry.name_offset;
    child.name_length = entry.name_length;
    child.kind = entry.kind;
    child.error_only = stat_error != 0;
    child.error_number = static_cast<std::int16_t>(stat_error);
    if (child.kind == EntryKind::Directory) shared->add_subdirectory();
  }
  std::size_t kept = shared->slots().size();
  if (kept == 0) return;

  // Over the cap, the units re-open the directory when they run. The
  // starting directory's units use the target's descriptor, always open.
  std::shared_ptr<DirFd> keep;
  if (starting) {
    keep = target_fd_;
  } else if (open_dirs_.load(std::memory_order_relaxed) <= kept_fd_cap_) {
    keep = fd;
  }
  if (keep) shared->publish_fd(keep);
  fd.reset();
  std::shared_ptr<char[]> path = std::make_shared_for_overwrite<char[]>(scratch.path.size());
  std::memcpy(path.get(), scratch.path.data(), scratch.path.size());
  shared->parent = work.listing.get();
  shared->index = index;
  shared->depth = depth + 1;
  if (const Listing& parent = *work.listing; parent.step > 1) {
    shared->first = parent.first + index * parent.step + 1;
    shared->step = (parent.step - 1) / kept;
  }
  for (std::size_t begin = 0; begin < kept; begin += UNIT_ENTRIES) {
    std::size_t end = begin + UNIT_ENTRIES < kept ? begin + UNIT_ENTRIES : kept;
    scratch.units.push_back(Work{shared, keep, path, scratch.path.size(), begin, end,
                                 shared->first + begin * shared->step, shared->step != 0});
  }
  subdirectory.listing = std::move(shared);
  push(scratch.units);
}

WalkSummary WalkRun::run(const VisitorFactory& factory) {
  // The extra visitor comes first, before any worker exists.
  std::unique_ptr<WalkVisitor> starting_visitor = factory();
  struct stat status {};
  if (!opened_.target.valid() || ::fstat(opened_.target.get(), &status) != 0) {
    int error_number = opened_.target.valid() ? errno : opened_.error_number;
    starting_visitor->visit_error(WalkError{target_, error_number});
    state_.check_budgets();
    return state_.summary();
  }
  target_fd_ = std::make_shared<DirFd>(opened_.target.get());
  const DescriptorRoom room = descriptor_room();
  const DescriptorShares shares = descriptor_shares(room);
  max_running_ = shares.running;
  kept_fd_cap_ = shares.kept;
  read_ahead_fds_ = shares.read_ahead;
  // A new descriptor takes the lowest free number, so none the walk opens
  // reaches past those open now and the most it holds.
  reserve_descriptor_table(opened_.target.get(), (room.counted ? room.open : UNCOUNTED_OPEN) + shares.most_held());
  room_.store(state_.results_left(), std::memory_order_relaxed);
  std::vector<std::unique_ptr<WalkVisitor>> visitors;
  for (int i = 0; i < WALK_THREADS; ++i) visitors.push_back(factory());

  // The starting entry is a one-slot listing named by the whole target; it
  // is reached through the target's descriptor and never filtered.
  // Its one name, the target, is not kept in the slot (it may be longer
  // than a name): run_work names the starting entry by target_.
  auto start = std::make_shared<Listing>(1, 1, std::string_view());
  Slot& slot = start->add_slot();
  slot.kind = kind_of_mode(status.st_mode);
  if (slot.kind == EntryKind::Directory) start->add_subdirectory();
  start->step = ~Position{0};
  cursor_.push_back(Frame{start, 0});
  // Its unit's directory path is empty: the one name is the whole path.
  queue_.push_back(Work{start, nullptr, nullptr, 0, 0, 1, 0, true});

  // A budget spent already (a walltime of 0) is met by the very first entry.
  if (time_is_up(budgets_)) time_up_.store(true, std::memory_order_relaxed);
  workers_left_ = WALK_THREADS;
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
  watch_clock();
  for (std::thread& thread : threads) thread.join();
  queue_.clear();
  cursor_.clear();
  if (failure_) std::rethrow_exception(failure_);
  return state_.summary();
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

Walk::Walk(SearchScope scope, ExcludedDirSet excluded)
    : scope_(std::move(scope)), excluded_(std::move(excluded)) {}

WalkSummary Walk::run(const VisitorFactory& factory, const WalkBudgets& budgets, ResultSink* sink) {
  WalkRun walk(scope_, excluded_, budgets, sink);
  struct Note {
    Walk& of;
    WalkRun& run;
    ~Note() { of.highest_descriptor_ = run.highest_descriptor(); }
  } note{*this, walk};
  return walk.run(factory);
}

Walk configure_walk(const SearchScope& scope, const ExcludedDirSet& excluded) {
  return Walk(scope, excluded);
}

Walk configure_walk(std::string_view target, const ExcludedDirSet& excluded) {
  return Walk(open_scope(target), excluded);
}

WalkSummary run_search(const SearchScope& scope, const ExcludedDirSet& excluded, const WalkBudgets& budgets,
                       const VisitorFactory& factory, ResultSink& sink) {
  return configure_walk(scope, excluded).run(factory, budgets, &sink);
}

}  // namespace sidecar::workspace
