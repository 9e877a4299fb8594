// The reading floor with its system calls batched. It measures how much
// of the floor's time per file (bench/floor: four threads walk the tree
// with the default pruning and open, fstat, read to the end and close every
// regular file of at most 4 MiB) is the crossing into the kernel and back
// rather than the work done there: here each thread hands the opens, reads
// and closes of up to 64 of a directory's files to a submission ring
// (io_uring) of its own in one call, which the kernel runs in that thread
// when the tree is cached. Modes and options take the floor apart further
// (how many calls a file needs, whose descriptor table they use), so that
// each part's cost shows by itself.
//
//   uring_floor [--mode fixed|plain|sync|floor] [--unlinked] [--stat] [--own-table]
//               [--sum] [--fixed-buffers] [--huge] [--setup defer|coop|none]
//               [--ring-workers N] [--refuse-ring] [--refuse-enter] [--no-presize] DIR
//
// Modes (each falls back to the next when the kernel refuses what it needs):
//   fixed  each file is opened into a slot of the ring's own descriptor
//          table, read into the slot's 64 KiB buffer and closed, linked
//          open -> read -> close: one call per batch, no descriptor in the
//          process's table (the default);
//   plain  the opens go through the ring as ordinary descriptors, then the
//          reads and closes: two calls per batch;
//   sync   no ring: open, read into the 64 KiB buffer, close, one call
//          each, the same work as the ring modes file by file; with --stat
//          an fstat after the open, as bench/floor does: four;
//   floor  no ring, bench/floor's own calls (bench/read_whole.h), so that
//          the options below can be tried on the floor itself.
// A read that fills its 64 KiB buffer, or fails, is finished with plain
// calls as bench/floor does it: open again, check the size, read the rest.
// bench/floor also reads to a zero-length read: five calls for a small file
// where these modes make three.
//
// The ring modes, and sync without --stat, take the listing's word that an
// entry is a regular file (the open follows no link); a walk that must not
// read from a device or fifo swapped in after the listing checks the open
// file first, which --stat puts back.
//
// --unlinked drops the links in fixed mode: the kernel runs a submission's
// operations in order, so when every open ends at once (the tree cached)
// each read finds its slot filled; a read whose open had to wait fails and
// its file is finished with plain calls. Every batch waits for all its
// completions and empties a slot filled late, so nothing reaches into the
// next batch's slots.
//
// --own-table gives each thread a descriptor table of its own
// (unshare(CLONE_FILES)), as a single-threaded process has: no lock shared
// by the four threads on every open and close, and no reference counted on
// every read. The ring's own table is the other way to those.
//
// --sum adds every byte read into a checksum (64-bit words, summed per file
// and mixed with its length, so it does not depend on the order of files),
// which shows that the bytes reached this process's memory and lets modes be
// checked against each other. --fixed-buffers registers the read buffers
// with the ring. --huge lets the read buffers have huge pages (by default
// they have small ones). --setup picks how the ring runs completions
// (defer: in the caller when it waits, the default; coop; none).
// --ring-workers N caps the kernel's workers for each ring: an operation
// that cannot finish at once, such as an open whose directory is not
// cached, goes to them. --refuse-ring makes io_uring_setup fail (a seccomp
// filter, as a sandbox would) to exercise the fallback; --refuse-enter lets
// the ring be made and fails its first submission instead. In plain mode
// the descriptor table is sized before the threads start, so that it never
// grows while they run, unless --no-presize. Batches are sized to the
// descriptor limit; under a low one the threads read file by file.
//
// Prints "entries N files F bytes B", counted as bench/floor counts them,
// then a line with the checksum, the mode each thread ran, the files
// finished with plain calls, and the kernel's ring worker threads (their
// number and CPU time, seen before the walkers end), none when the tree is
// cached. Opens refused for the descriptor limit are reported on stderr.
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/io_uring.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "read_whole.h"

namespace {

constexpr int THREADS = 4;
constexpr std::size_t LISTING_BYTES = 64 * 1024;
using sidecar::bench::MAX_FILE_BYTES;
constexpr unsigned BATCH = 64;                 // files per submission
constexpr std::size_t SLOT_BYTES = 64 * 1024;  // a multiple of 8: the checksum's words line up
constexpr std::size_t SLOTS_BYTES = BATCH * SLOT_BYTES;
// Below this many files at once a ring is not worth having.
constexpr unsigned MIN_RING_BATCH = 4;
// Descriptors kept open besides a batch's: standard input, output and
// error, and for each thread its directory, its ring and a file read with
// plain calls; and a few to spare.
constexpr unsigned RESERVED_DESCRIPTORS = 3 + 3 * THREADS + 4;
constexpr unsigned RING_ENTRIES = 256;  // three operations per file
constexpr std::array<std::string_view, 19> EXCLUDED = {
    ".git",        ".hg",           ".svn",        "node_modules", ".venv",        "venv", "env",
    "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache",  "target",       "dist", "build",
    ".cache",      "history",       "tmp",         "daemons",      ".notification"};

enum class Mode { Fixed, Plain, Sync, Floor };
const char* mode_name(Mode mode) {
  return mode == Mode::Fixed   ? "fixed"
         : mode == Mode::Plain ? "plain"
         : mode == Mode::Sync  ? "sync"
                               : "floor";
}

struct Options {
  Mode mode = Mode::Fixed;
  bool sum = false;
  bool fixed_buffers = false;
  bool unlinked = false;
  bool huge = false;
  bool own_table = false;
  bool stat = false;
  unsigned ring_workers = 0;  // 0: as many as the kernel likes
  std::string setup = "defer";
  long refused_call = -1;  // a ring call made to fail, or -1
  bool presize = true;
};

bool excluded(std::string_view name) {
  for (std::string_view e : EXCLUDED)
    if (e == name) return true;
  return false;
}

// The checksum's part for some bytes at an offset that is a multiple of 8.
std::uint64_t word_sum(const char* bytes, std::size_t size) {
  std::uint64_t sum = 0;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    sum += word;
  }
  if (at < size) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, size - at);
    sum += word;
  }
  return sum;
}

std::uint64_t file_sum(std::uint64_t words, std::uint64_t size) {
  return words * 0x9E3779B97F4A7C15ULL + size;
}

struct Shared {
  std::mutex lock;
  std::condition_variable ready;
  std::vector<std::string> dirs;  // a stack of directory paths
  int busy = 0;
  std::atomic<std::uint64_t> entries{0};
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> sum{0};
  std::atomic<std::uint64_t> slow{0};
  // The walkers wait here when done, so that the ring workers the kernel
  // made for them are still there to be counted.
  int finished = 0;
  bool counted = false;
  std::condition_variable all_finished;
  std::array<Mode, THREADS> modes{};
};

std::uint32_t load_acquire(std::uint32_t* at) { return std::atomic_ref(*at).load(std::memory_order_acquire); }
void store_release(std::uint32_t* at, std::uint32_t value) {
  std::atomic_ref(*at).store(value, std::memory_order_release);
}

struct Budget {
  unsigned table;   // slots a ring's own table may have
  unsigned shared;  // plain descriptors each thread may hold at once
};

Budget descriptor_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {0, 0};
  const rlim_t most = std::min<rlim_t>(limit.rlim_cur, 1U << 20);
  const rlim_t spare = most > RESERVED_DESCRIPTORS ? most - RESERVED_DESCRIPTORS : 0;
  return {static_cast<unsigned>(most), static_cast<unsigned>(spare / THREADS)};
}

// Opens refused for the descriptor limit, directories and files: their
// entries or files are missing from the counts.
std::atomic<std::uint64_t> refused_for_limit{0};

void note_open_error(int error) {
  if (error == EMFILE || error == ENFILE) refused_for_limit.fetch_add(1, std::memory_order_relaxed);
}

// A submission ring, one per thread, made by that thread.
class Ring {
 public:
  ~Ring() {
    if (sqes_ != MAP_FAILED) ::munmap(sqes_, sqes_bytes_);
    if (cq_map_ != MAP_FAILED && cq_map_ != sq_map_) ::munmap(cq_map_, cq_bytes_);
    if (sq_map_ != MAP_FAILED) ::munmap(sq_map_, sq_bytes_);
    if (fd_ >= 0) ::close(fd_);
  }

  // False, with errno set, where the kernel refuses a ring.
  bool open(const std::string& setup) {
    std::vector<unsigned> tries;
    if (setup == "defer") tries.push_back(IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN);
    if (setup == "defer" || setup == "coop") tries.push_back(IORING_SETUP_COOP_TASKRUN);
    tries.push_back(0);
    io_uring_params params{};
    for (unsigned flags : tries) {
      // Every operation submitted even when one before it is refused; not
      // known before Linux 5.18, where it is left out.
      for (unsigned all : {IORING_SETUP_SUBMIT_ALL, 0U}) {
        params = io_uring_params{};
        params.flags = flags | all;
        fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, RING_ENTRIES, &params));
        if (fd_ >= 0 || errno != EINVAL) break;
      }
      if (fd_ >= 0 || errno != EINVAL) break;
    }
    if (fd_ < 0) return false;
    return map(params);
  }

  int register_call(unsigned opcode, const void* arg, unsigned count) {
    return static_cast<int>(::syscall(__NR_io_uring_register, fd_, opcode, arg, count));
  }

  // Whether the kernel knows every operation named.
  bool supports(std::initializer_list<unsigned> ops) {
    constexpr unsigned MOST = 256;
    std::vector<char> space(sizeof(io_uring_probe) + MOST * sizeof(io_uring_probe_op), 0);
    auto* probe = reinterpret_cast<io_uring_probe*>(space.data());
    if (register_call(IORING_REGISTER_PROBE, probe, MOST) < 0) return false;
    for (unsigned op : ops)
      if (op > probe->last_op || !(probe->ops[op].flags & IO_URING_OP_SUPPORTED)) return false;
    last_op_ = probe->last_op;
    return true;
  }

  // Opens into the ring's own table came with Linux 5.15, as did the
  // operations up to linkat; an older kernel would open an ordinary
  // descriptor and not say so.
  bool opens_into_slots() const { return last_op_ >= IORING_OP_LINKAT; }

  // A table of `count` empty slots for descriptors the ring opens itself.
  bool register_slots(unsigned count) {
    io_uring_rsrc_register table{};
    table.nr = count;
    table.flags = IORING_RSRC_REGISTER_SPARSE;
    if (register_call(IORING_REGISTER_FILES2, &table, sizeof table) == 0) return true;
    std::vector<int> empty(count, -1);  // kernels before sparse tables
    return register_call(IORING_REGISTER_FILES, empty.data(), count) == 0;
  }

  bool register_buffer(void* at, std::size_t size) {
    iovec whole{at, size};
    return register_call(IORING_REGISTER_BUFFERS, &whole, 1) == 0;
  }

  io_uring_sqe& next() {
    const std::uint32_t index = sq_tail_local_ & sq_mask_;
    ++sq_tail_local_;
    ++queued_;
    io_uring_sqe& sqe = sqes_[index];
    std::memset(&sqe, 0, sizeof sqe);
    sq_array_[index] = index;
    return sqe;
  }

  // Submits what is queued and waits until at least `wait` completions are
  // there. False when the ring failed.
  bool submit(unsigned wait) {
    store_release(sq_tail_, sq_tail_local_);
    for (;;) {
      const int got = static_cast<int>(
          ::syscall(__NR_io_uring_enter, fd_, queued_, wait, wait ? IORING_ENTER_GETEVENTS : 0U, nullptr, 0));
      if (got >= 0) {
        queued_ -= std::min<unsigned>(queued_, static_cast<unsigned>(got));
        if (queued_ == 0) return true;
        continue;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EBUSY) continue;
      return false;
    }
  }

  // Calls `take` on every completion there is.
  template <typename Take>
  unsigned drain(Take take) {
    const std::uint32_t tail = load_acquire(cq_tail_);
    std::uint32_t head = *cq_head_;
    const unsigned seen = tail - head;
    for (; head != tail; ++head) take(cqes_[head & cq_mask_]);
    store_release(cq_head_, tail);
    return seen;
  }

 private:
  bool map(const io_uring_params& params) {
    sq_bytes_ = params.sq_off.array + params.sq_entries * sizeof(std::uint32_t);
    cq_bytes_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) sq_bytes_ = cq_bytes_ = std::max(sq_bytes_, cq_bytes_);
    sq_map_ = ::mmap(nullptr, sq_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
                     IORING_OFF_SQ_RING);
    if (sq_map_ == MAP_FAILED) return false;
    cq_map_ = single ? sq_map_
                     : ::mmap(nullptr, cq_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
                              IORING_OFF_CQ_RING);
    if (cq_map_ == MAP_FAILED) return false;
    sqes_bytes_ = params.sq_entries * sizeof(io_uring_sqe);
    void* sqes =
        ::mmap(nullptr, sqes_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES);
    if (sqes == MAP_FAILED) return false;
    sqes_ = static_cast<io_uring_sqe*>(sqes);
    auto* sq = static_cast<char*>(sq_map_);
    auto* cq = static_cast<char*>(cq_map_);
    sq_tail_ = reinterpret_cast<std::uint32_t*>(sq + params.sq_off.tail);
    sq_tail_local_ = *sq_tail_;
    sq_mask_ = *reinterpret_cast<std::uint32_t*>(sq + params.sq_off.ring_mask);
    sq_array_ = reinterpret_cast<std::uint32_t*>(sq + params.sq_off.array);
    cq_head_ = reinterpret_cast<std::uint32_t*>(cq + params.cq_off.head);
    cq_tail_ = reinterpret_cast<std::uint32_t*>(cq + params.cq_off.tail);
    cq_mask_ = *reinterpret_cast<std::uint32_t*>(cq + params.cq_off.ring_mask);
    cqes_ = reinterpret_cast<const io_uring_cqe*>(cq + params.cq_off.cqes);
    return true;
  }

  int fd_ = -1;
  unsigned last_op_ = 0;
  void* sq_map_ = MAP_FAILED;
  void* cq_map_ = MAP_FAILED;
  std::size_t sq_bytes_ = 0;
  std::size_t cq_bytes_ = 0;
  io_uring_sqe* sqes_ = static_cast<io_uring_sqe*>(MAP_FAILED);
  std::size_t sqes_bytes_ = 0;
  std::uint32_t* sq_tail_ = nullptr;
  std::uint32_t sq_tail_local_ = 0;
  std::uint32_t sq_mask_ = 0;
  std::uint32_t* sq_array_ = nullptr;
  std::uint32_t* cq_head_ = nullptr;
  std::uint32_t* cq_tail_ = nullptr;
  std::uint32_t cq_mask_ = 0;
  const io_uring_cqe* cqes_ = nullptr;
  unsigned queued_ = 0;
};

// What a completion is for: the operation and the file's place in the batch.
enum Op : std::uint64_t { OPEN = 1, READ = 2, CLOSE = 3 };
std::uint64_t tag(Op op, unsigned slot) { return (static_cast<std::uint64_t>(op) << 32) | slot; }

// One thread's reader: takes a directory's files a batch at a time.
class Reader {
 public:
  Reader(Shared& shared, const Options& options, int thread)
      : shared_(shared), options_(options), thread_(thread), rest_(SLOT_BYTES) {
    // Mapped, not zeroed: a page of a slot costs a fault only once a read
    // reaches it, as the floor's buffer grows only as far as files need.
    void* slots = ::mmap(nullptr, SLOTS_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (slots == MAP_FAILED) {
      std::fprintf(stderr, "uring_floor: no memory for the read buffers\n");
      std::exit(1);
    }
    slots_ = static_cast<char*>(slots);
    ::madvise(slots_, SLOTS_BYTES, options.huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    mode_ = options.mode;
    if ((mode_ == Mode::Fixed || mode_ == Mode::Plain) && !start_ring()) mode_ = Mode::Sync;
    shared_.modes[thread_] = mode_;
  }

  ~Reader() {
    flush_totals();
    ring_.reset();  // before the buffers its reads land in
    ::munmap(slots_, SLOTS_BYTES);
  }

  // The most files read_batch takes at once.
  unsigned batch_size() const { return batch_; }

  // Reads the `count` regular files named, beside `dir_fd`.
  void read_batch(int dir_fd, const char* const* names, unsigned count) {
    if (mode_ == Mode::Fixed && !fixed_batch(dir_fd, names, count))
      fail_ring();
    else if (mode_ == Mode::Plain && !plain_batch(dir_fd, names, count))
      fail_ring();
    if (mode_ == Mode::Sync) {
      for (unsigned i = 0; i < count; ++i) sync_file(dir_fd, names[i]);
    } else if (mode_ == Mode::Floor) {
      for (unsigned i = 0; i < count; ++i) {
        errno = 0;
        const long total = sidecar::bench::read_whole(dir_fd, names[i], rest_);
        if (total < 0) note_open_error(errno);
        if (total >= 0) count_file(total, options_.sum ? word_sum(rest_.data(), total) : 0);
      }
    }
  }

 private:
  bool start_ring() {
    // Under a low limit the rings' own descriptors are better spent on files.
    if (descriptor_budget().shared == 0) return false;
    ring_ = std::make_unique<Ring>();
    if (!ring_->open(options_.setup) ||
        !ring_->supports({IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE})) {
      ring_.reset();
      return false;
    }
    if (options_.ring_workers) {
      unsigned most[2] = {options_.ring_workers, options_.ring_workers};  // bounded, unbounded
      ring_->register_call(IORING_REGISTER_IOWQ_MAX_WORKERS, most, 2);
    }
    if (options_.fixed_buffers) buffers_registered_ = ring_->register_buffer(slots_, SLOTS_BYTES);
    // The kernel holds a ring's own table to the descriptor limit; plain
    // descriptors share what the limit leaves with the other threads.
    const Budget budget = descriptor_budget();
    if (mode_ == Mode::Fixed) {
      batch_ = std::min(BATCH, budget.table);
      if (batch_ < MIN_RING_BATCH || !ring_->opens_into_slots() || !ring_->register_slots(batch_))
        mode_ = Mode::Plain;
    }
    if (mode_ == Mode::Plain) {
      batch_ = std::min(BATCH, budget.shared);
      if (batch_ < MIN_RING_BATCH) {
        batch_ = BATCH;  // file by file: the batch holds no descriptors
        ring_.reset();
        return false;
      }
    }
    return true;
  }

  // The ring failed after it was made: it is not used again. Nothing of
  // this batch is counted twice: a batch whose submission failed counted
  // nothing yet.
  void fail_ring() {
    ring_.reset();
    batch_ = BATCH;
    mode_ = Mode::Sync;
    shared_.modes[thread_] = mode_;
  }

  char* slot(unsigned i) { return slots_ + static_cast<std::size_t>(i) * SLOT_BYTES; }

  void fill_read(io_uring_sqe& sqe, unsigned i) {
    sqe.opcode = buffers_registered_ ? IORING_OP_READ_FIXED : IORING_OP_READ;
    sqe.addr = reinterpret_cast<std::uint64_t>(slot(i));
    sqe.len = SLOT_BYTES;
    sqe.off = 0;
    sqe.buf_index = 0;
    sqe.user_data = tag(READ, i);
  }

  // One call: per file, open into slot i -> read slot i -> close slot i. A
  // failed open cancels the rest of its chain; the read is hard-linked, so
  // a short read (the usual end of a small file) still closes the slot.
  bool fixed_batch(int dir_fd, const char* const* names, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      io_uring_sqe& open = ring_->next();
      open.opcode = IORING_OP_OPENAT;
      open.fd = dir_fd;
      open.addr = reinterpret_cast<std::uint64_t>(names[i]);
      open.open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
      open.file_index = i + 1;
      open.flags = options_.unlinked ? 0 : IOSQE_IO_LINK;
      open.user_data = tag(OPEN, i);
      io_uring_sqe& read = ring_->next();
      fill_read(read, i);
      read.fd = static_cast<int>(i);
      read.flags = IOSQE_FIXED_FILE | (options_.unlinked ? 0 : IOSQE_IO_HARDLINK);
      io_uring_sqe& close = ring_->next();
      close.opcode = IORING_OP_CLOSE;
      close.file_index = i + 1;
      close.user_data = tag(CLOSE, i);
    }
    std::array<int, BATCH> opens{};
    std::array<int, BATCH> results{};
    std::array<int, BATCH> closed{};
    unsigned closes = 0;
    unsigned seen = 0;
    bool sent = false;
    while (closes < count) {
      // Every chain gives three completions, whatever became of it.
      const unsigned wait = 3 * count - seen;
      if (!sent) {
        if (!ring_->submit(wait)) return false;
        sent = true;
      } else if (!ring_->submit(wait)) {
        std::fprintf(stderr, "uring_floor: waiting on the ring failed: %s\n", std::strerror(errno));
        std::exit(1);  // reads may still be landing in the buffers
      }
      seen += ring_->drain([&](const io_uring_cqe& cqe) {
        const auto slot = static_cast<unsigned>(cqe.user_data & 0xffffffffU);
        switch (cqe.user_data >> 32) {
          case OPEN:
            opens[slot] = cqe.res;
            break;
          case READ:
            results[slot] = cqe.res;
            break;
          default:
            closed[slot] = cqe.res;
            ++closes;
            break;
        }
      });
    }
    // Unlinked, an open that had to wait may have filled its slot after the
    // close ran: the slot is emptied before the next batch uses it.
    unsigned stale = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (opens[i] < 0 || closed[i] >= 0) continue;
      io_uring_sqe& close = ring_->next();
      close.opcode = IORING_OP_CLOSE;
      close.file_index = i + 1;
      close.user_data = tag(CLOSE, i);
      ++stale;
    }
    for (unsigned seen_stale = 0; seen_stale < stale;) {
      if (!ring_->submit(stale - seen_stale)) {
        std::fprintf(stderr, "uring_floor: waiting on the ring failed: %s\n", std::strerror(errno));
        std::exit(1);
      }
      seen_stale += ring_->drain([](const io_uring_cqe&) {});
    }
    for (unsigned i = 0; i < count; ++i) finish(dir_fd, names[i], i, opens[i], results[i]);
    return true;
  }

  // Two calls: the opens, then per opened file read -> close.
  bool plain_batch(int dir_fd, const char* const* names, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      io_uring_sqe& open = ring_->next();
      open.opcode = IORING_OP_OPENAT;
      open.fd = dir_fd;
      open.addr = reinterpret_cast<std::uint64_t>(names[i]);
      open.open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
      open.user_data = tag(OPEN, i);
    }
    std::array<int, BATCH> fds{};
    std::array<int, BATCH> results{};
    results.fill(-ECANCELED);
    if (!ring_->submit(count)) return false;
    unsigned seen = 0;
    for (;;) {
      seen += ring_->drain([&](const io_uring_cqe& cqe) { fds[cqe.user_data & 0xffffffffU] = cqe.res; });
      if (seen == count) break;
      if (!ring_->submit(count - seen)) {
        std::fprintf(stderr, "uring_floor: waiting on the ring failed: %s\n", std::strerror(errno));
        std::exit(1);
      }
    }
    unsigned opened = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (fds[i] < 0) continue;
      ++opened;
      io_uring_sqe& read = ring_->next();
      fill_read(read, i);
      read.fd = fds[i];
      read.flags = IOSQE_IO_HARDLINK;
      io_uring_sqe& close = ring_->next();
      close.opcode = IORING_OP_CLOSE;
      close.fd = fds[i];
      close.user_data = tag(CLOSE, i);
    }
    seen = 0;
    unsigned closes = 0;
    while (closes < opened) {
      if (!ring_->submit(2 * opened - seen)) {
        std::fprintf(stderr, "uring_floor: waiting on the ring failed: %s\n", std::strerror(errno));
        std::exit(1);
      }
      seen += ring_->drain([&](const io_uring_cqe& cqe) {
        const auto slot = static_cast<unsigned>(cqe.user_data & 0xffffffffU);
        if ((cqe.user_data >> 32) == READ)
          results[slot] = cqe.res;
        else
          ++closes;
      });
    }
    for (unsigned i = 0; i < count; ++i) finish(dir_fd, names[i], i, fds[i], results[i]);
    return true;
  }

  // The file whose open gave `opened` (a descriptor, 0 or an error) and
  // whose first read gave `result`.
  void finish(int dir_fd, const char* name, unsigned i, int opened, int result) {
    if (opened == -ENOENT || opened == -ELOOP || opened == -EACCES) return;  // as the floor: not counted
    if (opened == -EMFILE || opened == -ENFILE) {
      note_open_error(-opened);
      return;
    }
    if (opened >= 0 && result >= 0 && static_cast<std::size_t>(result) < SLOT_BYTES) {
      count_file(static_cast<std::uint64_t>(result), options_.sum ? word_sum(slot(i), result) : 0);
    } else if (opened >= 0 && result == static_cast<int>(SLOT_BYTES)) {
      finish_large(dir_fd, name, slot(i));
    } else {
      // A read that failed, or an open the ring could not do: as the floor.
      finish_large(dir_fd, name, nullptr);
    }
  }

  // With plain calls, as bench/floor reads a file: open, check the size,
  // read to the end. `head` holds the first SLOT_BYTES already read, or is
  // null when nothing was.
  void finish_large(int dir_fd, const char* name, const char* head) {
    ++slow_;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      note_open_error(errno);
      return;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::size_t>(status.st_size) <= MAX_FILE_BYTES) {
      const off_t start = head ? static_cast<off_t>(SLOT_BYTES) : 0;
      std::size_t got_bytes = 0;
      for (;;) {
        if (got_bytes == rest_.size()) rest_.resize(rest_.size() * 2);
        const ssize_t got = ::pread(fd, rest_.data() + got_bytes, rest_.size() - got_bytes,
                                    start + static_cast<off_t>(got_bytes));
        if (got <= 0) break;
        got_bytes += static_cast<std::size_t>(got);
      }
      std::uint64_t words = 0;
      if (options_.sum) {
        if (head) words += word_sum(head, SLOT_BYTES);
        words += word_sum(rest_.data(), got_bytes);
      }
      count_file(static_cast<std::uint64_t>(start) + got_bytes, words);
    }
    ::close(fd);
  }

  // Without the ring, the same work file by file: open, read into the
  // 64 KiB buffer, close; a file that fills it is finished as above. With
  // --stat the size and kind are checked first, as the floor does, but the
  // read that comes back short is taken as the end.
  void sync_file(int dir_fd, const char* name) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      note_open_error(errno);
      return;
    }
    if (options_.stat) {
      struct stat status {};
      if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
          static_cast<std::size_t>(status.st_size) > MAX_FILE_BYTES) {
        ::close(fd);
        return;
      }
    }
    const ssize_t got = ::read(fd, slot(0), SLOT_BYTES);
    const int result = got < 0 ? -errno : static_cast<int>(got);
    ::close(fd);
    finish(dir_fd, name, 0, 0, result);
  }

  void count_file(std::uint64_t size, std::uint64_t words) {
    ++files_;
    bytes_ += size;
    if (options_.sum) sum_ += file_sum(words, size);
  }

  void flush_totals() {
    shared_.files.fetch_add(files_, std::memory_order_relaxed);
    shared_.bytes.fetch_add(bytes_, std::memory_order_relaxed);
    shared_.sum.fetch_add(sum_, std::memory_order_relaxed);
    shared_.slow.fetch_add(slow_, std::memory_order_relaxed);
  }

  Shared& shared_;
  const Options& options_;
  int thread_;
  Mode mode_;
  std::unique_ptr<Ring> ring_;
  unsigned batch_ = BATCH;
  bool buffers_registered_ = false;
  char* slots_ = nullptr;
  std::vector<char> rest_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t sum_ = 0;
  std::uint64_t slow_ = 0;
};

void list(const std::string& path, std::vector<char>& listing, std::vector<std::string>& found,
          Reader& reader, Shared& shared) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    note_open_error(errno);
    return;
  }
  std::array<const char*, BATCH> batch{};
  unsigned batched = 0;
  std::uint64_t entries = 0;
  for (;;) {
    ssize_t got = ::getdents64(fd, listing.data(), listing.size());
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* record = reinterpret_cast<const dirent64*>(listing.data() + at);
      at += record->d_reclen;
      std::string_view name(record->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = record->d_type;
      if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::fstatat(fd, record->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        if (excluded(name)) continue;
        found.push_back(path + "/" + std::string(name));
      }
      ++entries;
      if (type == DT_REG) {
        batch[batched++] = record->d_name;
        if (batched >= reader.batch_size()) {
          reader.read_batch(fd, batch.data(), batched);
          batched = 0;
        }
      }
    }
    // The names point into the listing, which the next call overwrites.
    if (batched > 0) reader.read_batch(fd, batch.data(), batched);
    batched = 0;
  }
  ::close(fd);
  shared.entries.fetch_add(entries, std::memory_order_relaxed);
}

// The kernel's ring workers among this process's threads: their number and
// CPU time in seconds.
std::pair<int, double> ring_workers() {
  int count = 0;
  double seconds = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return {0, 0};
  const long ticks = ::sysconf(_SC_CLK_TCK);
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + task->d_name;
    char comm[64] = {};
    if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
      if (!std::fgets(comm, sizeof comm, f)) comm[0] = 0;
      std::fclose(f);
    }
    if (std::strncmp(comm, "iou-", 4) != 0) continue;
    ++count;
    if (FILE* f = std::fopen((base + "/stat").c_str(), "r")) {
      char line[1024] = {};
      if (std::fgets(line, sizeof line, f)) {
        // Fields after the command's closing parenthesis: utime is the 12th.
        const char* at = std::strrchr(line, ')');
        unsigned long user = 0, system = 0;
        if (at &&
            std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) == 2)
          seconds += static_cast<double>(user + system) / static_cast<double>(ticks);
      }
      std::fclose(f);
    }
  }
  ::closedir(tasks);
  return {count, seconds};
}

std::pair<int, double> workers_seen{0, 0};

void worker(Shared& shared, const Options& options, int thread) {
  std::vector<char> listing(LISTING_BYTES);
  std::vector<std::string> found;
  if (options.own_table && ::unshare(CLONE_FILES) != 0) {
    std::fprintf(stderr, "uring_floor: unshare(CLONE_FILES): %s\n", std::strerror(errno));
    std::exit(1);
  }
  {
    Reader reader(shared, options, thread);
    for (;;) {
      std::string dir;
      {
        std::unique_lock<std::mutex> hold(shared.lock);
        shared.ready.wait(hold, [&] { return !shared.dirs.empty() || shared.busy == 0; });
        if (shared.dirs.empty()) break;
        dir = std::move(shared.dirs.back());
        shared.dirs.pop_back();
        ++shared.busy;
      }
      list(dir, listing, found, reader, shared);
      {
        std::lock_guard<std::mutex> hold(shared.lock);
        for (std::string& f : found) shared.dirs.push_back(std::move(f));
        --shared.busy;
      }
      found.clear();
      shared.ready.notify_all();
    }
    shared.ready.notify_all();
    // Still holding its ring, so that its workers are still there.
    std::unique_lock<std::mutex> hold(shared.lock);
    if (++shared.finished == THREADS) {
      workers_seen = ring_workers();
      shared.counted = true;
      shared.all_finished.notify_all();
    } else {
      shared.all_finished.wait(hold, [&] { return shared.counted; });
    }
  }
}

// As a sandbox that forbids rings does: the call fails with EPERM.
bool refuse(long call) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Grows the descriptor table once, while this is the only thread, to hold
// every descriptor the walkers may have open at once (a batch each), so
// that it never grows while they run.
void presize_descriptor_table() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const int highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1024)) - 1;
  if (highest > 2 && ::dup2(0, highest) >= 0) ::close(highest);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: uring_floor [--mode fixed|plain|sync|floor] [--unlinked] [--stat] [--own-table]\n"
               "                   [--sum] [--fixed-buffers] [--huge] [--setup defer|coop|none]\n"
               "                   [--ring-workers N] [--refuse-ring] [--refuse-enter] [--no-presize] DIR\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int at = 1;
  for (; at < argc - 1; ++at) {
    const std::string_view arg = argv[at];
    if (arg == "--mode" && at + 1 < argc - 1) {
      const std::string_view mode = argv[++at];
      if (mode == "fixed")
        options.mode = Mode::Fixed;
      else if (mode == "plain")
        options.mode = Mode::Plain;
      else if (mode == "sync")
        options.mode = Mode::Sync;
      else if (mode == "floor")
        options.mode = Mode::Floor;
      else
        usage();
    } else if (arg == "--setup" && at + 1 < argc - 1) {
      options.setup = argv[++at];
      if (options.setup != "defer" && options.setup != "coop" && options.setup != "none") usage();
    } else if (arg == "--sum") {
      options.sum = true;
    } else if (arg == "--fixed-buffers") {
      options.fixed_buffers = true;
    } else if (arg == "--unlinked") {
      options.unlinked = true;
    } else if (arg == "--ring-workers" && at + 1 < argc - 1) {
      options.ring_workers = static_cast<unsigned>(std::strtoul(argv[++at], nullptr, 10));
      if (options.ring_workers == 0) usage();
    } else if (arg == "--stat") {
      options.stat = true;
    } else if (arg == "--own-table") {
      options.own_table = true;
    } else if (arg == "--huge") {
      options.huge = true;
    } else if (arg == "--refuse-ring") {
      options.refused_call = __NR_io_uring_setup;
    } else if (arg == "--refuse-enter") {
      options.refused_call = __NR_io_uring_enter;
    } else if (arg == "--no-presize") {
      options.presize = false;
    } else {
      usage();
    }
  }
  if (at != argc - 1) usage();
  if (options.refused_call >= 0 && !refuse(options.refused_call)) {
    std::fprintf(stderr, "uring_floor: could not install the seccomp filter: %s\n", std::strerror(errno));
    return 1;
  }
  if (options.mode == Mode::Plain && options.presize) presize_descriptor_table();

  Shared shared;
  shared.dirs.push_back(argv[argc - 1]);
  shared.entries = 1;
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) threads.emplace_back(worker, std::ref(shared), std::cref(options), i);
  for (std::thread& t : threads) t.join();
  std::printf("entries %llu files %llu bytes %llu\n", static_cast<unsigned long long>(shared.entries.load()),
              static_cast<unsigned long long>(shared.files.load()),
              static_cast<unsigned long long>(shared.bytes.load()));
  std::string modes;
  for (Mode mode : shared.modes) modes += std::string(modes.empty() ? "" : ",") + mode_name(mode);
  if (refused_for_limit.load() > 0)
    std::fprintf(stderr, "uring_floor: %llu opens refused for the descriptor limit: the counts are short\n",
                 static_cast<unsigned long long>(refused_for_limit.load()));
  std::printf("sum %016llx modes %s slow %llu ring-workers %d ring-worker-cpu %.3f\n",
              static_cast<unsigned long long>(shared.sum.load()), modes.c_str(),
              static_cast<unsigned long long>(shared.slow.load()), workers_seen.first, workers_seen.second);
  return 0;
}
