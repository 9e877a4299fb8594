// Read-ahead on Linux: through a submission ring (io_uring) where the kernel
// grants one, through posix_fadvise elsewhere. The ring's reads are one byte
// long and must not wait (RWF_NOWAIT): such a read of a file the kernel does
// not hold starts reading the file's first blocks into memory and ends at
// once, refused. All the reads of one submission go to the disk together, so
// the reads of neighbouring files (the usual layout of a directory written
// in one go) merge into a few large requests. Their results are counted only
// as in memory or not; one that could wait on something else (a fifo
// swapped in for a file) is refused as well, so none stays pending.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {
namespace {

// What posix_fadvise asks for: a file's first bytes, enough for most files
// searched whole, and little waste on a larger one.
constexpr off_t ADVISED_BYTES = 256 * 1024;
// Files per submission, and the ring's size.
constexpr unsigned RING_ENTRIES = 64;
// Below this many descriptors to spare, a submission would hold too few
// reads to be worth a ring.
constexpr std::size_t MIN_RING_BATCH = 4;

// Where the rings' one-byte reads land, a page for each of the first few
// rings made, so that threads do not write to one line. Never freed: a read
// the kernel still holds when its ring is closed may complete into it
// later.
constexpr std::size_t SINK_PAGES = 8;
alignas(4096) char read_sinks[SINK_PAGES][4096];
std::atomic<std::size_t> rings_made{0};

std::uint32_t load_acquire(std::uint32_t* at) { return std::atomic_ref(*at).load(std::memory_order_acquire); }
void store_release(std::uint32_t* at, std::uint32_t value) {
  std::atomic_ref(*at).store(value, std::memory_order_release);
}

int ring_setup(unsigned entries, io_uring_params& params) {
  return static_cast<int>(::syscall(__NR_io_uring_setup, entries, &params));
}

int ring_enter(int fd, unsigned to_submit, unsigned min_complete, unsigned flags) {
  return static_cast<int>(::syscall(__NR_io_uring_enter, fd, to_submit, min_complete, flags, nullptr, 0));
}

void advise(std::span<const Handle> files) {
  for (const Handle& file : files) ::posix_fadvise(posix::fd_of(file), 0, ADVISED_BYTES, POSIX_FADV_WILLNEED);
}

class Ring {
 public:
  // Null where the kernel offers no ring, or refuses this process one.
  static Ring* open() {
    io_uring_params params{};
    // Completions are finished off the next time the thread enters the
    // kernel, rather than by interrupting it.
    params.flags = IORING_SETUP_COOP_TASKRUN;
    int fd = ring_setup(RING_ENTRIES, params);
    if (fd < 0 && errno == EINVAL) {
      params = io_uring_params{};
      fd = ring_setup(RING_ENTRIES, params);
    }
    if (fd < 0) return nullptr;
    Ring* ring = new Ring(fd);
    if (!ring->map(params)) {
      delete ring;
      return nullptr;
    }
    return ring;
  }

  ~Ring() {
    if (sqes_ != MAP_FAILED) ::munmap(sqes_, sqes_bytes_);
    if (cq_map_ != MAP_FAILED && cq_map_ != sq_map_) ::munmap(cq_map_, cq_bytes_);
    if (sq_map_ != MAP_FAILED) ::munmap(sq_map_, sq_bytes_);
    ::close(fd_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Submits a one-byte read of each open file, all together, and adds to
  // `cold` those refused for want of the data in memory. False when the
  // ring failed and must not be used again.
  bool submit(std::span<const Handle> files, std::size_t& cold) {
    const auto count = static_cast<std::uint32_t>(files.size());
    if (!make_room(count, cold)) return false;
    std::uint32_t tail = *sq_tail_;
    for (const Handle& file : files) {
      const std::uint32_t index = tail & sq_mask_;
      io_uring_sqe& sqe = sqes_[index];
      std::memset(&sqe, 0, sizeof sqe);
      sqe.opcode = IORING_OP_READ;
      sqe.fd = posix::fd_of(file);
      sqe.addr = reinterpret_cast<std::uint64_t>(sink_);
      sqe.len = 1;
      sqe.rw_flags = RWF_NOWAIT;
      sq_array_[index] = index;
      ++tail;
    }
    store_release(sq_tail_, tail);
    // Every queued read is submitted before this returns, so none can
    // outlive the descriptor it names, which the caller closes next.
    for (std::uint32_t left = count; left > 0;) {
      const int submitted = ring_enter(fd_, left, 0, 0);
      if (submitted < 0 && errno == EINTR) continue;
      if (submitted <= 0) return false;
      left -= static_cast<std::uint32_t>(submitted);
    }
    in_flight_ += count;
    // The reads end while they are submitted: their completions are there.
    make_room(0, cold);
    return true;
  }

 private:
  explicit Ring(int fd)
      : fd_(fd), sink_(read_sinks[rings_made.fetch_add(1, std::memory_order_relaxed) % SINK_PAGES]) {}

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
    sq_mask_ = *reinterpret_cast<std::uint32_t*>(sq + params.sq_off.ring_mask);
    sq_array_ = reinterpret_cast<std::uint32_t*>(sq + params.sq_off.array);
    cq_head_ = reinterpret_cast<std::uint32_t*>(cq + params.cq_off.head);
    cq_tail_ = reinterpret_cast<std::uint32_t*>(cq + params.cq_off.tail);
    cq_mask_ = *reinterpret_cast<std::uint32_t*>(cq + params.cq_off.ring_mask);
    cqes_ = reinterpret_cast<const io_uring_cqe*>(cq + params.cq_off.cqes);
    cq_entries_ = params.cq_entries;
    return true;
  }

  // Lets go of the completions there are, counting into `cold` the reads
  // refused for want of the data in memory. False when the reads under way
  // and `count` new ones could overflow the completion queue; reads that
  // never wait all end while they are submitted, so that means the ring
  // does not work as it should.
  bool make_room(std::uint32_t count, std::size_t& cold) {
    const std::uint32_t tail = load_acquire(cq_tail_);
    for (std::uint32_t head = *cq_head_; head != tail; ++head) {
      cold += cqes_[head & cq_mask_].res == -EAGAIN;
    }
    in_flight_ -= tail - *cq_head_;
    store_release(cq_head_, tail);
    return in_flight_ + count <= cq_entries_;
  }

  int fd_;
  char* sink_;
  void* sq_map_ = MAP_FAILED;
  void* cq_map_ = MAP_FAILED;
  std::size_t sq_bytes_ = 0;
  std::size_t cq_bytes_ = 0;
  io_uring_sqe* sqes_ = static_cast<io_uring_sqe*>(MAP_FAILED);
  std::size_t sqes_bytes_ = 0;
  std::uint32_t* sq_tail_ = nullptr;
  std::uint32_t sq_mask_ = 0;
  std::uint32_t* sq_array_ = nullptr;
  std::uint32_t* cq_head_ = nullptr;
  std::uint32_t* cq_tail_ = nullptr;
  std::uint32_t cq_mask_ = 0;
  const io_uring_cqe* cqes_ = nullptr;
  std::uint32_t cq_entries_ = 0;
  // Reads submitted whose completion has not been let go.
  std::uint32_t in_flight_ = 0;
};

}  // namespace

class Prefetcher::State {
 public:
  std::unique_ptr<Ring> ring;
  bool ring_tried = false;
  // The last batch was sized for the ring.
  bool ring_chosen = false;
};

Prefetcher::Prefetcher() : state_(std::make_unique<State>()) {}
Prefetcher::~Prefetcher() = default;

std::size_t Prefetcher::batch(std::size_t spare) {
  State& state = *state_;
  if (!state.ring_tried && spare >= MIN_RING_BATCH) {
    state.ring_tried = true;
    state.ring.reset(Ring::open());
  }
  state.ring_chosen = state.ring && spare >= MIN_RING_BATCH;
  return state.ring_chosen ? std::min<std::size_t>(spare, RING_ENTRIES) : 1;  // else advice, file by file
}

std::size_t Prefetcher::start(std::span<const Handle> files) {
  State& state = *state_;
  std::size_t cold = 0;
  if (state.ring_chosen) {
    if (state.ring->submit(files, cold)) return cold;
    // The ring does not work as it should: advice from now on.
    state.ring.reset();
    state.ring_chosen = false;
  }
  advise(files);
  return cold;
}

bool Prefetcher::tells() const { return state_->ring != nullptr; }

}  // namespace sidecar::platform
