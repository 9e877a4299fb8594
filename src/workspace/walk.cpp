// The parallel walk. Four threads take their work from one heap, ordered by
// the canonical order below; a unit of work is a slice of one directory's
// listing, its names sorted. Directories are opened relative to their
// parent's handle without following a link (platform::open_child), so a link
// swapped in for a directory during the walk is refused instead of followed.
// The walk is entered only through the directory that holds the target, as
// resolution reached it (see OpenedTarget), and the target opened there must
// be the object resolution found; no whole path is ever opened again, so
// nothing swapped in after resolution leads outside.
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
// Descriptors (handles): a directory's descriptor is shared by the units that
// hold its children and closed with the last of them, so a chain of
// directories holds only the descriptors of the levels still being worked
// on. Past a cap of kept descriptors a directory's descriptor is closed right
// after listing, and a unit re-opens it when it runs, name by name from the
// nearest ancestor still open, at worst the target's own descriptor, which
// stays open for the whole walk. A unit needs at most two descriptors of its
// own (its directory and one child), and one more where the platform's
// listing holds one, so under a low limit fewer units run at a time, and a
// momentary shortage is waited out (DescriptorGate).
#include "workspace/walk.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "base/brief_lock.h"
#include "base/utf16.h"
#include "workspace/read_ahead.h"

namespace sidecar::workspace {

namespace {

// A request's name (UTF-8) in the platform's units.
template <typename Unit>
std::basic_string<Unit> native_name(const std::string& name) {
  if constexpr (sizeof(Unit) == 1) {
    return name;
  } else {
    return base::utf8_to_utf16<Unit>(name);
  }
}

}  // namespace

ExcludedDirSet::ExcludedDirSet(const std::vector<std::string>& names) {
  for (const std::string& name : names) names_.insert(native_name<platform::PathUnit>(name));
}

bool ExcludedDirSet::contains(platform::NativeView name) const { return names_.find(name) != names_.end(); }

namespace {

using platform::NativeString;
using platform::NativeView;
using platform::PathUnit;

// Children per unit of work: large enough that the lock is rare, small
// enough that the files of one wide directory spread over all threads.
constexpr std::size_t UNIT_ENTRIES = 64;
// Walked entries the cursor has not reached yet, at most: what the threads
// may hold of results and listings ahead of it.
constexpr std::uint64_t MAX_ENTRIES_AHEAD = 1 << 16;
// Descriptors a running unit may hold at once: its directory and a child
// being listed or read (and what the listing holds, platform::
// handles_per_listing).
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
  std::size_t unit;  // what one running unit holds of its own

  // The most descriptors the walk holds at once under these shares: the
  // kept ones, with one more for each thread that may pass the cap's test
  // at the same moment; each running unit's own and those it reads ahead;
  // the rings.
  std::size_t most_held() const {
    return kept + WALK_THREADS + static_cast<std::size_t>(running) * (unit + read_ahead) + WALK_THREADS;
  }
};

DescriptorShares descriptor_shares(const platform::HandleRoom& room, std::size_t unit) {
  const std::size_t available = room.available;
  const std::size_t usable = available > SPARE_DESCRIPTORS ? available - SPARE_DESCRIPTORS : 0;
  std::size_t running = usable / unit;
  if (running > static_cast<std::size_t>(WALK_THREADS)) running = WALK_THREADS;
  // With less than one unit's share, one unit still tries: the gate waits
  // out what can be waited out and ends the process if nothing can.
  if (running == 0) running = 1;
  const std::size_t claimed = running * unit;
  std::size_t kept = usable > claimed ? usable - claimed : 0;
  if (kept > available / 4 && available / 4 >= unit) kept = available / 4;
  if (kept > MAX_KEPT_DIR_FDS) kept = MAX_KEPT_DIR_FDS;
  const std::size_t taken = claimed + kept + WALK_THREADS;
  const std::size_t read_ahead =
      std::min(usable > taken ? (usable - taken) / running : 0, MAX_READ_AHEAD_FDS);
  return {static_cast<int>(running), kept, read_ahead, unit};
}

// An open directory, closed when the last holder lets go. The target's own
// descriptor belongs to the scope and is only borrowed.
class DirFd {
 public:
  DirFd(platform::Handle handle, std::atomic<std::size_t>& open_count, DescriptorGate& gate)
      : owned_(std::move(handle)), handle_(&owned_), open_count_(&open_count), gate_(&gate) {
    open_count_->fetch_add(1, std::memory_order_relaxed);
  }
  explicit DirFd(const platform::Handle& borrowed) : handle_(&borrowed) {}
  ~DirFd() {
    if (!gate_) return;
    gate_->close(std::move(owned_));
    open_count_->fetch_sub(1, std::memory_order_relaxed);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  const platform::Handle& get() const { return *handle_; }

 private:
  platform::Handle owned_;
  const platform::Handle* handle_;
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
  // place of an error_only entry: the platform's error number, which fits
  // in 16 bits. 0 for none.
  std::uint16_t error_code = 0;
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
  Listing(std::size_t slots, std::size_t dirs, NativeView names)
      : block_(static_cast<std::byte*>(::operator new(slots * sizeof(Slot) + dirs * sizeof(Subdirectory) +
                                                      names.size() * sizeof(PathUnit)))),
        slots_(reinterpret_cast<Slot*>(block_)),
        dirs_(reinterpret_cast<Subdirectory*>(block_ + slots * sizeof(Slot))),
        names_(reinterpret_cast<PathUnit*>(block_ + slots * sizeof(Slot) + dirs * sizeof(Subdirectory))) {
    if (!names.empty()) std::memcpy(names_, names.data(), names.size() * sizeof(PathUnit));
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
  // NUL-terminated in the block.
  NativeView name(const Slot& slot) const { return {names_ + slot.name_offset, slot.name_length}; }
  // The directory's own name, for re-opening it from its parent's
  // descriptor. Not for the starting entry's listing.
  NativeView own_name() const { return parent->name(parent->slots_[index]); }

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
  PathUnit* const names_;  // each name followed by its NUL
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
  // The directory's path, path_length units; none for the starting entry.
  std::shared_ptr<const PathUnit[]> path;
  std::size_t path_length = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  // Where slot `begin` stands, when its listing has positions.
  Position position = 0;
  bool positioned = false;

  // The starting entry's unit: its one slot is named by the whole target.
  bool starting() const { return listing->parent == nullptr; }
  NativeView dir_path() const { return {path.get(), path_length}; }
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

// One entry of a directory as listed, before it is sorted and filtered.
struct Listed {
  // The name's place in the order of units: its first eight bytes as one
  // big-endian number (names hold no NUL, so a shorter name's zero padding
  // sorts it first, as its end would), then the rest when those are equal.
  // Most comparisons in a listing end on the number.
  std::uint64_t head;
  std::uint32_t name_offset;  // into RawListing::names, NUL-terminated there
  std::uint16_t name_length;  // a name fits in its record, whose length is 16 bits
  EntryKind kind;
  bool kind_unknown;  // the listing did not say: ask platform::status_at
};
// Sixteen bytes, so that sorting moves little.
static_assert(sizeof(Listed) == 16);

// Units of a name that one head holds: eight bytes' worth.
constexpr std::size_t HEAD_UNITS = 8 / sizeof(PathUnit);

// A 16-bit unit's place in the order of code points, which is the order
// of the names' UTF-8 bytes: surrogates stand for code points past U+FFFF,
// so they come after U+E000 to U+FFFF, not before.
template <typename Unit>
constexpr std::uint64_t code_point_rank(Unit unit) {
  const auto value = static_cast<std::uint16_t>(unit);
  if (value < 0xD800) return value;
  return value < 0xE000 ? value + 0x2000 : value - 0x800;
}

// The first HEAD_UNITS units at `name` as one number whose order is theirs
// (for 16-bit units, the order of code points), of which only the first
// `length` (or all) belong to the name and the rest read as zero; from a
// buffer with that many units readable at `name`.
template <typename Unit>
std::uint64_t name_head(const Unit* name, std::size_t length) {
  std::uint64_t word;
  std::memcpy(&word, name, sizeof word);
  if constexpr (sizeof(Unit) == 1) {
    // Bytes: big-endian, so the first byte weighs most.
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  } else {
    static_assert(sizeof(Unit) == 2 && std::endian::native == std::endian::little);
    // Four 16-bit units, the first to weigh most.
    std::uint64_t ranked = 0;
    for (int i = 0; i < 4; ++i)
      ranked = ranked << 16 | code_point_rank(static_cast<std::uint16_t>(word >> (16 * i)));
    word = ranked;
  }
  // Units past the name (its NUL, then whatever follows) read as zero.
  return length >= HEAD_UNITS ? word : word & ~(~std::uint64_t{0} >> (8 * sizeof(Unit) * length));
}

// The order of two NUL-terminated runs of units, unit for unit (16-bit
// units in the order of code points).
template <typename Unit>
bool units_less(const Unit* x, const Unit* y) {
  if constexpr (sizeof(Unit) == 1) {
    // strcmp compares as unsigned bytes.
    return std::strcmp(x, y) < 0;
  } else {
    while (*x != 0 && *x == *y) {
      ++x;
      ++y;
    }
    return code_point_rank(*x) < code_point_rank(*y);
  }
}

// Units that may be read past the start of a listed name: its head is read
// whole, and a short name is copied as one block of this many.
constexpr std::size_t NAME_SLACK = platform::LISTED_NAME_SLACK;
static_assert(NAME_SLACK >= 2 * HEAD_UNITS);

// A directory's entries as the platform lists them, in the file system's
// order, and then sorted.
struct RawListing final : platform::ListingSink {
  // The names, each followed by its NUL, and NAME_SLACK units of room after
  // the last.
  std::unique_ptr<PathUnit[]> names;
  std::size_t names_size = 0;
  std::size_t names_capacity = 0;
  std::vector<Listed> entries;
  // Entries that are or may be directories.
  std::size_t directories = 0;

  void start() override {
    names_size = 0;
    entries.clear();
    directories = 0;
  }
  // Room for `units` more units of names and `more` entries. Both grow by
  // at least doubling: a backend that lists one entry at a time asks for
  // room for one each time.
  void reserve(std::size_t units, std::size_t more) override {
    const std::size_t wanted = names_size + units + NAME_SLACK;
    if (wanted > names_capacity) {
      const std::size_t capacity = std::max(wanted, 2 * names_capacity);
      auto grown = std::make_unique_for_overwrite<PathUnit[]>(capacity);
      if (names_size > 0) std::memcpy(grown.get(), names.get(), names_size * sizeof(PathUnit));
      names = std::move(grown);
      names_capacity = capacity;
    }
    if (entries.size() + more > entries.capacity()) {
      entries.reserve(std::max(entries.size() + more, 2 * entries.capacity()));
    }
  }
  // A name of `length` units and its NUL, from a buffer with NAME_SLACK
  // units readable from its start; reserve made room.
  void add(const PathUnit* name, std::size_t length, EntryKind kind, bool kind_known) override {
    PathUnit* to = names.get() + names_size;
    const Listed entry{name_head(name, length), static_cast<std::uint32_t>(names_size),
                       static_cast<std::uint16_t>(length), kind, !kind_known};
    if (length < NAME_SLACK) {
      std::memcpy(to, name, NAME_SLACK * sizeof(PathUnit));  // one fixed copy, the rest overwritten next
    } else {
      std::memcpy(to, name, (length + 1) * sizeof(PathUnit));
    }
    names_size += length + 1;
    directories += kind == EntryKind::Directory || !kind_known;
    entries.push_back(entry);
  }

  NativeView all_names() const { return {names.get(), names_size}; }
  const PathUnit* c_name(const Listed& entry) const { return names.get() + entry.name_offset; }
  NativeView name(const Listed& entry) const { return {c_name(entry), entry.name_length}; }
  // Into name order.
  void sort() {
    std::sort(entries.begin(), entries.end(), [this](const Listed& x, const Listed& y) {
      if (x.head != y.head) return x.head < y.head;
      // Equal heads: both names are at least HEAD_UNITS long. The next
      // units the same way, then the rest.
      const std::uint64_t x_next = name_head(c_name(x) + HEAD_UNITS, x.name_length - HEAD_UNITS);
      const std::uint64_t y_next = name_head(c_name(y) + HEAD_UNITS, y.name_length - HEAD_UNITS);
      if (x_next != y_next) return x_next < y_next;
      if (x.name_length <= 2 * HEAD_UNITS || y.name_length <= 2 * HEAD_UNITS) {
        return x.name_length < y.name_length;
      }
      return units_less(c_name(x) + 2 * HEAD_UNITS, c_name(y) + 2 * HEAD_UNITS);
    });
  }
};

// Per-thread scratch, reused from unit to unit, so that listing a
// directory allocates only the exact-sized copy its units share.
struct Scratch {
  platform::ListingBuffer buffer;
  RawListing listing;
  NativeString path;
  std::vector<const Listing*> chain;
  // Units listed and not yet queued.
  std::vector<Work> units;
  NativeString child_path;
  // Slots of listings handed over whole as they were listed (no unit holds
  // them), and the results they offer, not yet counted as ahead.
  std::uint64_t done_entries = 0;
  std::uint64_t done_results = 0;
  std::vector<std::shared_ptr<Listing>> passed;  // listings the cursor has left
  std::vector<NativeView> names;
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
        below_(target_.size() + (platform::is_separator(target_.back()) ? 0 : 1)),
        opened_(*scope.opened),
        excluded_(excluded),
        budgets_(budgets),
        sink_(sink),
        state_(budgets) {}

  WalkSummary run(const VisitorFactory& factory);
  std::intptr_t highest_descriptor() const { return gate_.highest(); }

 private:
  bool stopped() const { return stop_.load(std::memory_order_acquire); }
  void stop();
  void worker(WalkVisitor& visitor);
  bool can_take() const;
  bool holds_cursor(const Work& work) const;
  void run_work(const Work& work, WalkVisitor& visitor, Scratch& scratch);
  std::size_t read_ahead(const platform::Handle& dir, const Listing& listing, std::size_t begin,
                         std::size_t end, Scratch& scratch);
  std::size_t hand_over_files(Listing& listing, const platform::Handle& dir, WalkVisitor& visitor,
                              Scratch& scratch, std::uint64_t& results);
  void walk_directory(const platform::Handle* parent, const Work& work, std::size_t index, NativeView name,
                      WalkVisitor& visitor, Scratch& scratch);
  platform::Result<std::shared_ptr<DirFd>> reopen(const Listing& listing, std::vector<const Listing*>& chain);
  void push(std::vector<Work>& units);
  void queue_units(std::vector<Work>& units);
  void finish_unit(const Work& work, std::vector<std::shared_ptr<Listing>>& passed);
  Work take_unit();
  void advance(std::vector<std::shared_ptr<Listing>>& passed);
  void count(Listing& listing, const Slot& slot);
  void watch_clock();
  void time_ran_out();

  const NativeString& target_;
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
  // The target's descriptor (a starting directory, as resolution opened it
  // for listing) as the base every re-open can start from.
  std::shared_ptr<DirFd> target_fd_;
  std::atomic<std::size_t> open_dirs_{0};
  std::atomic<bool> stop_{false};
  // Set once the wall-clock budget has run out (see watch_clock).
  std::atomic<bool> time_up_{false};
  // What the result budget could still admit, for visitors that read it
  // without the lock; it only shrinks.
  std::atomic<std::uint64_t> room_{0};
  // Slots handed over as listed that the lock has not counted as ahead
  // yet: the bound on running ahead counts them at once.
  std::atomic<std::uint64_t> handed_over_{0};
  // What the visits budget could still take in, for the same reason.
  std::atomic<std::uint64_t> visits_room_{0};

  // Taken once for every unit, briefly: four threads finishing and taking
  // units of small directories meet at it often.
  mutable base::BriefLock lock_;
  std::condition_variable_any ready_;
  // Signalled when the last worker has left.
  std::condition_variable_any finished_;
  // Threads waiting for a unit: a thread that queues units wakes them at
  // once, and otherwise queues them with the lock it takes anyway.
  std::atomic<int> waiting_{0};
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
    std::lock_guard<base::BriefLock> hold(lock_);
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
    std::lock_guard<base::BriefLock> hold(lock_);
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
  std::unique_lock<base::BriefLock> hold(lock_);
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
  const std::uint64_t ahead = entries_ahead_ + handed_over_.load(std::memory_order_relaxed);
  if (ahead < entry_bound && results_ahead_ <= state_.results_left()) return true;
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

// Must hold lock_.
void WalkRun::queue_units(std::vector<Work>& units) {
  for (Work& work : units) {
    queue_.push_back(std::move(work));
    std::push_heap(queue_.begin(), queue_.end(), starts_after);
  }
  units.clear();
}

void WalkRun::push(std::vector<Work>& units) {
  if (units.empty()) return;
  const std::size_t count = units.size();
  {
    std::lock_guard<base::BriefLock> hold(lock_);
    queue_units(units);
  }
  if (count == 1) {
    ready_.notify_one();
  } else {
    ready_.notify_all();
  }
}

// Counts one slot the cursor has reached. Must hold lock_.
void WalkRun::count(Listing& listing, const Slot& slot) {
  if (!state_.check_budgets()) return;
  if (slot.error_only) return;
  if (slot.kind == EntryKind::Directory) {
    if (slot.error_code != 0 && !state_.check_budgets()) return;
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
  visits_room_.store(state_.visits_left(), std::memory_order_relaxed);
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
      std::unique_lock<base::BriefLock> hold(lock_);
      if (ran) {
        ran = false;
        // What the unit listed and held back, and the slots handed over
        // whole as they were listed, which no unit holds.
        queue_units(scratch.units);
        entries_ahead_ += scratch.done_entries;
        handed_over_.fetch_sub(scratch.done_entries, std::memory_order_relaxed);
        results_ahead_ += scratch.done_results;
        scratch.done_entries = scratch.done_results = 0;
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
      if (!ready()) {
        waiting_.fetch_add(1, std::memory_order_relaxed);
        ready_.wait(hold, ready);
        waiting_.fetch_sub(1, std::memory_order_relaxed);
      }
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
        std::lock_guard<base::BriefLock> hold(lock_);
        if (!failure_) failure_ = std::current_exception();
        --busy_;
      }
      stop();
    }
  }
  bool last = false;
  {
    std::lock_guard<base::BriefLock> hold(lock_);
    last = --workers_left_ == 0;
  }
  ready_.notify_all();
  if (last) finished_.notify_all();
}

// The listing's directory opened again from its nearest ancestor still open.
platform::Result<std::shared_ptr<DirFd>> WalkRun::reopen(const Listing& listing,
                                                         std::vector<const Listing*>& chain) {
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
  const platform::Handle* from = &base->get();
  platform::Handle owned;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    platform::Result<platform::Handle> next =
        gate_.open_child(*from, (*it)->own_name(), platform::OpenFor::Listing);
    if (owned.valid()) gate_.close(std::move(owned));
    if (!next.ok()) return base::fail(next.error());
    owned = std::move(next).value();
    from = &owned;
  }
  auto fd = std::make_shared<DirFd>(std::move(owned), open_dirs_, gate_);
  listing.publish_fd(fd);
  return fd;
}

void WalkRun::run_work(const Work& work, WalkVisitor& visitor, Scratch& scratch) {
  Listing& listing = *work.listing;
  const platform::Reached& reached = *opened_.reached;
  const platform::Handle* dir = reached.parent.valid() ? &reached.parent : nullptr;
  std::shared_ptr<DirFd> held = work.dir_fd;
  const bool starting = work.starting();
  if (!starting) {
    if (!held) {
      platform::Result<std::shared_ptr<DirFd>> reopened = reopen(listing, scratch.chain);
      if (!reopened.ok()) {
        // The directory went away or was replaced since it was listed: none
        // of these children can be reached any more, but those handed over
        // as it was listed have had their visit.
        for (std::size_t i = work.begin; i < work.end && !stopped(); ++i) {
          Slot& slot = listing.slots()[i];
          if (slot.done) continue;
          scratch.path = work.dir_path();
          if (!platform::is_separator(scratch.path.back())) scratch.path.push_back(platform::SEPARATOR);
          scratch.path.append(listing.name(slot));
          slot.error_only = true;
          if (visitor.visit_error(WalkError{scratch.path, reopened.error()}) == VisitOutcome::Quit)
            return stop();
        }
        return;
      }
      held = std::move(reopened).value();
    }
    dir = &held->get();
  }
  scratch.path = work.dir_path();
  if (!starting && !platform::is_separator(scratch.path.back())) scratch.path.push_back(platform::SEPARATOR);
  const std::size_t dir_length = scratch.path.size();
  // Files from here on have not been read ahead.
  std::size_t read_ahead_from = work.begin;
  const bool reads_files = !starting && visitor.reads_files();
  // What the unit's entries share is set once; the rest for each.
  WalkEntry entry{{}, EntryKind::Other, dir, {}, listing.depth, &gate_};
  entry.below = below_;
  for (std::size_t i = work.begin; i < work.end; ++i) {
    if (stopped()) return;
    if (time_up_.load(std::memory_order_relaxed)) return time_ran_out();
    Slot& slot = listing.slots()[i];
    if (slot.done) continue;  // handed over as it was listed
    if (slot.error_only) {
      scratch.path.resize(dir_length);
      scratch.path.append(listing.name(slot));
      if (visitor.visit_error(WalkError{scratch.path, platform::OsError::from_code(slot.error_code)}) ==
          VisitOutcome::Quit)
        return stop();
      continue;
    }
    // The starting entry is named by its own name in the directory that
    // holds it, or, for a directory, by its whole path.
    NativeView name = !starting ? listing.name(slot) : dir ? NativeView(reached.name) : NativeView(target_);
    scratch.path.resize(dir_length);
    scratch.path.append(starting ? NativeView(target_) : name);
    if (slot.kind == EntryKind::Directory) {
      walk_directory(dir, work, i, name, visitor, scratch);
      continue;
    }
    if (reads_files && slot.kind == EntryKind::File && i >= read_ahead_from &&
        (scratch.reading_ahead || visitor.reads_wait())) {
      const std::size_t first = i;
      read_ahead_from = std::min(work.end, i + scratch.read_ahead_window);
      const bool cold = read_ahead(*dir, listing, i, read_ahead_from, scratch) * 2 >= read_ahead_from - first;
      scratch.reading_ahead = cold;
      scratch.read_ahead_window =
          cold ? std::min(scratch.read_ahead_window * READ_AHEAD_GROWTH, UNIT_ENTRIES) : FIRST_READ_AHEAD;
    }
    entry.path = scratch.path;
    entry.kind = slot.kind;
    entry.name = name;
    if (starting) {
      // The starting entry, reached by resolution: it opens beside its
      // parent's handle, and then must be the very object resolution
      // reached.
      entry.identity = &reached.identity;
      entry.below = scratch.path.size();
    }
    entry.room = room_.load(std::memory_order_relaxed);
    entry.report = &slot.report;
    if (visitor.visit(entry) == VisitOutcome::Quit) return stop();
  }
}

// Starts the reads of the files among slots [begin, end) of `listing`,
// without waiting for them; how many were found out of memory.
std::size_t WalkRun::read_ahead(const platform::Handle& dir, const Listing& listing, std::size_t begin,
                                std::size_t end, Scratch& scratch) {
  scratch.names.clear();
  for (std::size_t i = begin; i < end; ++i) {
    const Slot& slot = listing.slots()[i];
    if (slot.kind == EntryKind::File && !slot.error_only) scratch.names.push_back(listing.name(slot));
  }
  if (stopped()) return 0;
  return scratch.read_ahead.start(dir, scratch.names, gate_, read_ahead_fds_);
}

// Lists the directory in slot `index` of the unit, named `name` below
// `parent` (its full path is in scratch.path), hands it to the visitor, then
// queues its children. The starting directory was opened by resolution.
void WalkRun::walk_directory(const platform::Handle* parent, const Work& work, std::size_t index,
                             NativeView name, WalkVisitor& visitor, Scratch& scratch) {
  const bool starting = work.starting();
  Slot& slot = work.listing->slots()[index];
  Subdirectory& subdirectory = work.listing->subdirectory(slot);
  const std::size_t depth = work.listing->depth;
  RawListing& listed = scratch.listing;
  std::shared_ptr<DirFd> fd;
  std::optional<platform::OsError> error;
  if (starting) {
    fd = target_fd_;
    error = opened_.reached->listing_error;
  } else {
    platform::Result<platform::Handle> opened = gate_.open_child(*parent, name, platform::OpenFor::Listing);
    if (opened.ok()) {
      fd = std::make_shared<DirFd>(std::move(opened).value(), open_dirs_, gate_);
    } else {
      error = opened.error();
    }
  }
  // The target's descriptor outlives the walk: another walk of the same
  // scope lists it again from its first entry.
  if (fd) error = gate_.list(fd->get(), scratch.buffer, listed, starting);
  WalkEntry entry{scratch.path, EntryKind::Directory, parent, name, depth, &gate_};
  entry.below = starting ? scratch.path.size() : below_;
  entry.room = room_.load(std::memory_order_relaxed);
  entry.report = &slot.report;
  if (visitor.visit(entry) == VisitOutcome::Quit) return stop();
  if (error) {
    slot.error_code = static_cast<std::uint16_t>(error->code());
    if (visitor.visit_error(WalkError{scratch.path, *error}) == VisitOutcome::Quit) stop();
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
    std::uint16_t stat_error = 0;
    if (entry.kind_unknown) {
      platform::Result<platform::FileStatus> status = platform::status_at(fd->get(), listed.name(entry));
      if (status.ok()) {
        entry.kind = status.value().kind;
      } else {
        stat_error = static_cast<std::uint16_t>(status.error().code());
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
    child.error_code = stat_error;
    if (child.kind == EntryKind::Directory) shared->add_subdirectory();
  }
  std::size_t kept = shared->slots().size();
  if (kept == 0) return;
  shared->parent = work.listing.get();
  shared->index = index;
  shared->depth = depth + 1;
  if (const Listing& parent_listing = *work.listing; parent_listing.step > 1) {
    shared->first = parent_listing.first + index * parent_listing.step + 1;
    shared->step = (parent_listing.step - 1) / kept;
  }

  // A visitor that never opens its files is handed them here, as they are
  // listed, rather than through units of their own: for it a file costs
  // less than a unit's trip through the lock. Only while the visits budget
  // could take the whole listing in, so that a small budget still keeps
  // the threads close to the cursor.
  if (!visitor.reads_files() && kept <= visits_room_.load(std::memory_order_relaxed)) {
    std::uint64_t results = 0;
    const std::size_t directories = hand_over_files(*shared, fd->get(), visitor, scratch, results);
    if (stopped()) return;
    if (directories == 0) {
      // No unit will hold these slots: they count as ahead of the cursor
      // from the end of the unit that listed them.
      scratch.done_entries += kept;
      handed_over_.fetch_add(kept, std::memory_order_relaxed);
      scratch.done_results += results;
      subdirectory.listing = std::move(shared);
      return;
    }
  }

  // Over the cap, the units re-open the directory when they run. The
  // starting directory's units use its descriptor, open for the whole walk.
  std::shared_ptr<DirFd> keep;
  if (starting || open_dirs_.load(std::memory_order_relaxed) <= kept_fd_cap_) keep = fd;
  if (keep) shared->publish_fd(keep);
  fd.reset();
  std::shared_ptr<PathUnit[]> path = std::make_shared_for_overwrite<PathUnit[]>(scratch.path.size());
  std::memcpy(path.get(), scratch.path.data(), scratch.path.size() * sizeof(PathUnit));
  const std::span<Slot> slots = shared->slots();
  for (std::size_t begin = 0; begin < kept;) {
    // Up to UNIT_ENTRIES slots still to walk, with the done ones among and
    // after them: the units cover the whole listing.
    std::size_t end = begin;
    for (std::size_t left = UNIT_ENTRIES; end < kept && (slots[end].done || left > 0); ++end) {
      if (!slots[end].done) --left;
    }
    scratch.units.push_back(Work{shared, keep, path, scratch.path.size(), begin, end,
                                 shared->first + begin * shared->step, shared->step != 0});
    begin = end;
  }
  subdirectory.listing = std::move(shared);
  // Held back until the unit ends, when the lock is taken anyway, unless a
  // thread is waiting for work now.
  if (waiting_.load(std::memory_order_relaxed) > 0) push(scratch.units);
}

// Hands every child of `listing` that is no directory to the visitor, and
// marks its slot done; the listing is not shared yet. Returns how many
// directories are left to walk, and adds the results offered to `results`.
std::size_t WalkRun::hand_over_files(Listing& listing, const platform::Handle& dir, WalkVisitor& visitor,
                                     Scratch& scratch, std::uint64_t& results) {
  NativeString& child = scratch.child_path;
  child.assign(scratch.path);
  if (child.empty() || !platform::is_separator(child.back())) child.push_back(platform::SEPARATOR);
  const std::size_t child_base = child.size();
  WalkEntry file{{}, EntryKind::Other, &dir, {}, listing.depth, &gate_};
  file.below = below_;
  std::size_t directories = 0;
  for (Slot& slot : listing.slots()) {
    if (slot.kind == EntryKind::Directory && !slot.error_only) {
      ++directories;
      continue;
    }
    if (stopped()) return directories;
    if (time_up_.load(std::memory_order_relaxed)) {
      time_ran_out();
      return directories;
    }
    child.resize(child_base);
    child.append(listing.name(slot));
    if (slot.error_only) {
      if (visitor.visit_error(WalkError{child, platform::OsError::from_code(slot.error_code)}) ==
          VisitOutcome::Quit) {
        stop();
        return directories;
      }
    } else {
      file.path = child;
      file.kind = slot.kind;
      file.name = listing.name(slot);
      file.room = room_.load(std::memory_order_relaxed);
      file.report = &slot.report;
      if (visitor.visit(file) == VisitOutcome::Quit) {
        stop();
        return directories;
      }
      results += slot.report.results;
    }
    slot.done = true;
  }
  return directories;
}

WalkSummary WalkRun::run(const VisitorFactory& factory) {
  // The extra visitor comes first, before any worker exists.
  std::unique_ptr<WalkVisitor> starting_visitor = factory();
  if (!opened_.reached) {
    starting_visitor->visit_error(WalkError{target_, opened_.error});
    state_.check_budgets();
    return state_.summary();
  }
  const platform::Reached& reached = *opened_.reached;
  if (reached.listing.valid()) target_fd_ = std::make_shared<DirFd>(reached.listing);
  const platform::HandleRoom room = platform::handle_room();
  const DescriptorShares shares = descriptor_shares(room, UNIT_DESCRIPTORS + platform::handles_per_listing());
  max_running_ = shares.running;
  kept_fd_cap_ = shares.kept;
  read_ahead_fds_ = shares.read_ahead;
  // A new descriptor takes the lowest free number, so none the walk opens
  // reaches past those open now and the most it holds.
  const platform::Handle& any_open = target_fd_ ? target_fd_->get() : reached.parent;
  platform::reserve_handle_table(any_open, (room.counted ? room.open : UNCOUNTED_OPEN) + shares.most_held());
  room_.store(state_.results_left(), std::memory_order_relaxed);
  visits_room_.store(state_.visits_left(), std::memory_order_relaxed);
  std::vector<std::unique_ptr<WalkVisitor>> visitors;
  for (int i = 0; i < WALK_THREADS; ++i) visitors.push_back(factory());

  // The starting entry is a one-slot listing named by the whole target; it
  // is reached through the directory that holds it and never filtered.
  // Its one name, the target, is not kept in the slot (it may be longer
  // than a name): run_work names the starting entry by target_.
  auto start = std::make_shared<Listing>(1, 1, NativeView());
  Slot& slot = start->add_slot();
  slot.kind = reached.kind;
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

platform::Result<GatedHandle> open_entry_file(const WalkEntry& entry) {
  // Entries made outside a walk (tests) share one gate.
  static DescriptorGate plain;
  DescriptorGate& gate = entry.gate ? *entry.gate : plain;
  platform::Result<platform::Handle> opened =
      gate.open_child(*entry.dir, entry.name, platform::OpenFor::Reading);
  if (!opened.ok()) return base::fail(opened.error());
  GatedHandle file(gate, std::move(opened).value());
  if (entry.identity != nullptr) {
    platform::Result<platform::FileStatus> status = platform::status_of(file.get());
    if (!status.ok() || status.value().identity != *entry.identity)
      return base::fail(platform::OsError::not_found());
  }
  return file;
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

Walk configure_walk(platform::NativeView target, const ExcludedDirSet& excluded) {
  return Walk(open_scope(target), excluded);
}

WalkSummary run_search(const SearchScope& scope, const ExcludedDirSet& excluded, const WalkBudgets& budgets,
                       const VisitorFactory& factory, ResultSink& sink) {
  return configure_walk(scope, excluded).run(factory, budgets, &sink);
}

}  // namespace sidecar::workspace
