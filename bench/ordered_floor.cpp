// The ordered floor: the least a walk must do that hands its entries on in
// the canonical order (depth first, each directory's names in byte order: a
// directory, then everything below it, then its next sibling). Four threads
// list every directory with the default pruning and sort each listing's
// names; a cursor takes the listed entries in that order. Nothing but
// directories is opened, nothing is matched, no path is built.
//
// The order is kept the way the walker under test keeps it, without what
// only a search needs (budgets, visitors, path texts, descriptor caps):
// each listing holds one slot per kept child, in name order. A slot that
// is not a directory is filled in as it is listed: there is nothing more to
// do for it. The directories are handed to the threads in units of up to
// 64 (a run of the listing's slots from one directory to the 64th); a
// thread takes the unit that comes first in the order and fills in its
// directories' slots with their listings; under the one lock the cursor
// then moves over the filled slots in order. Threads may run at most
// 65,536 listed entries ahead of the cursor, except on the unit the cursor
// waits for. A listing keeps its directory open while its units are still
// to run, and is freed once the cursor has passed it.
//
// With --file-units every slot goes through a unit, the listing cut into
// units of 64 slots whatever they hold, as in a walk whose threads visit
// each entry: then the cost of handing file slots through the lock shows.
//
//   ordered_floor [--file-units] [--print] DIR
//
// Prints "entries N dirs D most-open-dirs M" (entries counted as
// bench/floor counts them: DIR and every entry kept below it), or with
// --print the path of every entry that is not a directory, in the cursor's
// order, one a line, to check the order against another walk. Written apart
// from the walker under test, as plainly as keeps it a floor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int THREADS = 4;
constexpr std::size_t UNIT_SLOTS = 64;
constexpr std::size_t LISTING_BYTES = 64 * 1024;
constexpr std::uint64_t MAX_AHEAD = 1 << 16;
// Descriptor table slots made before the threads start, so that it never
// grows while they run (each growth then waits for a grace period).
constexpr long TABLE_SLOTS = 1024;
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::array<std::string_view, 19> EXCLUDED = {
    ".git",        ".hg",           ".svn",        "node_modules", ".venv",        "venv", "env",
    "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache",  "target",       "dist", "build",
    ".cache",      "history",       "tmp",         "daemons",      ".notification"};

bool excluded(std::string_view name) {
  for (std::string_view e : EXCLUDED)
    if (e == name) return true;
  return false;
}

// A place in the order as one number: a listing spreads its slots over the
// span its parent's slot leaves below it. Too deep or too wide: none, and
// units are compared by climbing their listings instead.
__extension__ using Position = unsigned __int128;

struct Listing;

struct Slot {
  std::uint32_t name_offset;
  std::uint16_t name_length;
  bool directory;
  bool done;       // under the lock
  Listing* below;  // a listed directory's children; read by the cursor once done
};

struct Listing {
  Listing* parent = nullptr;
  std::size_t index = 0;  // this directory's slot in the parent
  std::size_t depth = 0;
  Position first = 0;
  Position step = 0;
  int fd = -1;                   // open while units holding subdirectories remain
  std::atomic<int> fd_users{0};  // those units
  std::size_t count = 0;
  std::unique_ptr<std::byte[]> block;  // the slots, then the names with their NULs
  Slot* slots = nullptr;
  const char* names = nullptr;

  const char* name(const Slot& slot) const { return names + slot.name_offset; }
};

struct Unit {
  Listing* listing;
  std::size_t begin;
  std::size_t end;
  Position position;
  bool positioned;
  bool holds_fd;  // holds a directory: a user of the listing's descriptor
};

// True when unit x comes after unit y in the order.
bool starts_after(const Unit& x, const Unit& y) {
  if (x.positioned && y.positioned) return x.position > y.position;
  const Listing* a = x.listing;
  const Listing* b = y.listing;
  std::size_t a_at = x.begin, b_at = y.begin;
  bool a_below = false, b_below = false;
  while (a->depth > b->depth) a_at = a->index, a = a->parent, a_below = true;
  while (b->depth > a->depth) b_at = b->index, b = b->parent, b_below = true;
  while (a != b) {
    a_at = a->index, a = a->parent;
    b_at = b->index, b = b->parent;
    a_below = b_below = true;
  }
  if (a_at != b_at) return a_at > b_at;
  return a_below && !b_below;
}

// One listed name: its first eight bytes as a big-endian number (zero
// padded; names hold no NUL), where it sits in the names, and its length.
struct Entry {
  std::uint64_t head;
  std::uint32_t offset;
  std::uint16_t length;
  bool directory;
};

std::uint64_t head_of(const char* name, std::size_t length) {
  std::uint64_t word;
  std::memcpy(&word, name, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return length >= 8 ? word : word & ~(~std::uint64_t{0} >> (8 * length));
}

struct Scratch {
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(LISTING_BYTES);
  std::vector<char> names;  // each name and its NUL, then slack for head_of
  std::vector<Entry> entries;
  std::vector<Unit> units;
  std::vector<Listing*> passed;
};

struct Frame {
  Listing* listing;
  std::size_t next;
  std::size_t path_length;  // with --print: the directory's path in Walk::path
};

class Walk {
 public:
  Walk(const char* root, bool file_units, bool print);
  void run();
  void report() const;

 private:
  void worker();
  bool can_take() const;
  void push(std::vector<Unit>& units);
  void finish(const Unit& unit, std::vector<Listing*>& passed);
  void advance(std::vector<Listing*>& passed);
  void run_unit(const Unit& unit, Scratch& scratch);
  void list(Listing& parent, std::size_t index, Scratch& scratch);

  const bool file_units_;
  const bool print_;
  std::string path_;  // with --print, under the lock: the cursor's directory
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<Unit> queue_;  // a heap, the first unit in the order on top
  std::vector<Frame> cursor_;
  int busy_ = 0;
  // Slots listed that the cursor has not passed; raised without the lock.
  std::atomic<std::uint64_t> ahead_{1};
  std::uint64_t entries_ = 0;
  std::uint64_t dirs_ = 0;
  std::atomic<int> open_dirs_{0};
  std::atomic<int> most_open_{0};
};

Walk::Walk(const char* root, bool file_units, bool print) : file_units_(file_units), print_(print) {
  // The starting directory is a one-slot listing named by the whole path.
  auto* start = new Listing;
  const std::size_t length = std::strlen(root);
  start->block = std::make_unique<std::byte[]>(sizeof(Slot) + length + 1);
  start->slots = reinterpret_cast<Slot*>(start->block.get());
  char* names = reinterpret_cast<char*>(start->block.get() + sizeof(Slot));
  std::memcpy(names, root, length + 1);
  start->names = names;
  start->count = 1;
  start->fd = AT_FDCWD;
  start->step = ~Position{0};
  start->slots[0] = Slot{0, static_cast<std::uint16_t>(length), true, false, nullptr};
  cursor_.push_back(Frame{start, 0, 0});
  queue_.push_back(Unit{start, 0, 1, 0, true, false});
}

bool Walk::can_take() const {
  if (queue_.empty()) return false;
  if (ahead_.load(std::memory_order_relaxed) < MAX_AHEAD || busy_ == 0) return true;
  const Unit& front = queue_.front();
  const Frame& at = cursor_.back();
  return front.listing == at.listing && front.begin <= at.next && at.next < front.end;
}

void Walk::push(std::vector<Unit>& units) {
  if (units.empty()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Unit& unit : units) {
      queue_.push_back(unit);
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

void Walk::advance(std::vector<Listing*>& passed) {
  while (!cursor_.empty()) {
    Frame& at = cursor_.back();
    Listing* listing = at.listing;
    if (at.next == listing->count) {
      passed.push_back(listing);
      cursor_.pop_back();
      continue;
    }
    const Slot& slot = listing->slots[at.next];
    if (!slot.done) break;
    ++at.next;
    ahead_.fetch_sub(1, std::memory_order_relaxed);
    ++entries_;
    if (print_) {
      path_.resize(at.path_length);
      if (listing->parent) path_.push_back('/');
      path_.append(listing->name(slot), slot.name_length);
      if (!slot.directory) std::printf("%s\n", path_.c_str());
    }
    if (!slot.directory) continue;
    ++dirs_;
    // The push may move the frames: `at` is not used after it.
    if (slot.below) cursor_.push_back(Frame{slot.below, 0, path_.size()});
  }
}

void Walk::finish(const Unit& unit, std::vector<Listing*>& passed) {
  --busy_;
  for (std::size_t i = unit.begin; i < unit.end; ++i) unit.listing->slots[i].done = true;
  advance(passed);
}

// Lists the directory in slot `index` of `parent` and queues its children.
void Walk::list(Listing& parent, std::size_t index, Scratch& scratch) {
  Slot& slot = parent.slots[index];
  const int fd = ::openat(parent.fd, parent.name(slot), DIR_FLAGS);
  if (fd < 0) return;
  const int open_now = open_dirs_.fetch_add(1, std::memory_order_relaxed) + 1;
  int most = most_open_.load(std::memory_order_relaxed);
  while (open_now > most && !most_open_.compare_exchange_weak(most, open_now, std::memory_order_relaxed)) {
  }
  scratch.names.clear();
  scratch.entries.clear();
  std::size_t directories = 0;
  for (;;) {
    const ssize_t got = ::getdents64(fd, scratch.buffer.get(), LISTING_BYTES);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* record = reinterpret_cast<const dirent64*>(scratch.buffer.get() + at);
      at += record->d_reclen;
      const char* name = record->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const std::size_t length = std::strlen(name);
      bool directory = record->d_type == DT_DIR;
      if (record->d_type == DT_UNKNOWN) {
        struct stat status {};
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        directory = S_ISDIR(status.st_mode);
      }
      if (directory && excluded({name, length})) continue;
      directories += directory;
      scratch.entries.push_back(Entry{0, static_cast<std::uint32_t>(scratch.names.size()),
                                      static_cast<std::uint16_t>(length), directory});
      scratch.names.insert(scratch.names.end(), name, name + length + 1);
    }
  }
  const std::size_t count = scratch.entries.size();
  if (count == 0 || directories == 0) {
    ::close(fd);
    open_dirs_.fetch_sub(1, std::memory_order_relaxed);
    if (count == 0) return;
  }
  const std::size_t names_size = scratch.names.size();
  scratch.names.resize(names_size + 8);  // head_of reads eight bytes
  const char* names = scratch.names.data();
  for (Entry& entry : scratch.entries) entry.head = head_of(names + entry.offset, entry.length);
  std::sort(scratch.entries.begin(), scratch.entries.end(), [names](const Entry& x, const Entry& y) {
    if (x.head != y.head) return x.head < y.head;
    // Equal heads: both names are at least eight bytes long.
    return std::strcmp(names + x.offset + 8, names + y.offset + 8) < 0;
  });

  auto* listing = new Listing;
  listing->block = std::make_unique_for_overwrite<std::byte[]>(count * sizeof(Slot) + names_size);
  listing->slots = reinterpret_cast<Slot*>(listing->block.get());
  char* copy = reinterpret_cast<char*>(listing->block.get() + count * sizeof(Slot));
  std::memcpy(copy, names, names_size);
  listing->names = copy;
  listing->count = count;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = scratch.entries[i];
    listing->slots[i] = Slot{entry.offset, entry.length, entry.directory, false, nullptr};
  }
  listing->parent = &parent;
  listing->index = index;
  listing->depth = parent.depth + 1;
  if (parent.step > 1) {
    listing->first = parent.first + index * parent.step + 1;
    listing->step = (parent.step - 1) / count;
  }
  ahead_.fetch_add(count, std::memory_order_relaxed);
  int users = 0;
  const auto add_unit = [&](std::size_t begin, std::size_t end, bool holds_fd) {
    users += holds_fd;
    scratch.units.push_back(
        Unit{listing, begin, end, listing->first + begin * listing->step, listing->step != 0, holds_fd});
  };
  if (file_units_) {
    for (std::size_t begin = 0; begin < count; begin += UNIT_SLOTS) {
      const std::size_t end = std::min(begin + UNIT_SLOTS, count);
      bool holds_fd = false;
      for (std::size_t i = begin; i < end && !holds_fd; ++i) holds_fd = listing->slots[i].directory;
      add_unit(begin, end, holds_fd);
    }
  } else {
    std::size_t begin = 0;
    for (;;) {
      while (begin < count && !listing->slots[begin].directory) listing->slots[begin++].done = true;
      if (begin == count) break;
      std::size_t end = begin;
      for (std::size_t taken = 0; end < count && taken < UNIT_SLOTS; ++end)
        taken += listing->slots[end].directory;
      add_unit(begin, end, true);
      begin = end;
    }
  }
  if (users > 0) {
    listing->fd = fd;
    listing->fd_users.store(users, std::memory_order_relaxed);
  }
  slot.below = listing;
  push(scratch.units);
}

void Walk::run_unit(const Unit& unit, Scratch& scratch) {
  Listing& listing = *unit.listing;
  for (std::size_t i = unit.begin; i < unit.end; ++i) {
    if (listing.slots[i].directory) list(listing, i, scratch);
  }
  if (unit.holds_fd && listing.fd_users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ::close(listing.fd);
    open_dirs_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void Walk::worker() {
  Scratch scratch;
  Unit unit{};
  bool ran = false;
  for (;;) {
    bool wake = false;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (ran) finish(unit, scratch.passed);
      ran = false;
      ready_.wait(hold, [this] { return can_take() || (queue_.empty() && busy_ == 0); });
      if (queue_.empty()) break;
      std::pop_heap(queue_.begin(), queue_.end(), starts_after);
      unit = queue_.back();
      queue_.pop_back();
      ++busy_;
      wake = can_take();
    }
    if (wake) ready_.notify_all();
    for (Listing* passed : scratch.passed) delete passed;
    scratch.passed.clear();
    run_unit(unit, scratch);
    ran = true;
  }
  ready_.notify_all();
  for (Listing* passed : scratch.passed) delete passed;
}

void Walk::run() {
  // Size the descriptor table while this is the only thread.
  rlimit limit{};
  long slots = TABLE_SLOTS;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(slots))
    slots = static_cast<long>(limit.rlim_cur);
  if (slots > 3 && ::dup3(2, static_cast<int>(slots - 1), O_CLOEXEC) >= 0)
    ::close(static_cast<int>(slots - 1));
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) threads.emplace_back([this] { worker(); });
  for (std::thread& thread : threads) thread.join();
}

void Walk::report() const {
  std::printf("entries %llu dirs %llu most-open-dirs %d\n", static_cast<unsigned long long>(entries_),
              static_cast<unsigned long long>(dirs_), most_open_.load());
}

}  // namespace

int main(int argc, char** argv) {
  bool file_units = false;
  bool print = false;
  int at = 1;
  for (; at < argc - 1; ++at) {
    if (std::strcmp(argv[at], "--file-units") == 0) {
      file_units = true;
    } else if (std::strcmp(argv[at], "--print") == 0) {
      print = true;
    } else {
      break;
    }
  }
  if (at != argc - 1) {
    std::fprintf(stderr, "usage: ordered_floor [--file-units] [--print] DIR\n");
    return 2;
  }
  Walk walk(argv[at], file_units, print);
  walk.run();
  if (!print) walk.report();
  return 0;
}
