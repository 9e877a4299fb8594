// File descriptors of a walk: an owning handle, how many the process can
// still open, and opening that waits out a momentary shortage instead of
// losing the entry.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sidecar::workspace {

// Owns one descriptor; closes it when destroyed. -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// How many more descriptors this process can open under its soft limit:
// the limit less those open now. Counted exactly only under small limits,
// where it matters; a large limit is taken as plenty.
struct DescriptorRoom {
  std::size_t available;
  // Those open now, when they were counted; 0 under a large limit.
  std::size_t open;
  bool counted;
  // The soft limit: no descriptor number reaches it.
  std::size_t limit;
};
DescriptorRoom descriptor_room();
std::size_t descriptors_available();

// Grows the process's descriptor table, before the walk's threads start,
// so that it holds every number below `count` (or below the soft limit,
// if lower). The kernel grows the table in steps as higher numbers are
// handed out, and once a process has several threads each step waits for
// the other threads to pass a quiescent point, some milliseconds, while no
// thread of the process can open anything. A process started with a small
// table (a parent that held few descriptors) met two such steps in every
// walk that held a hundred descriptors. Done while one thread runs, the
// step waits for nothing. `open_fd` is any open descriptor; nothing is
// left open. A failure leaves the table to grow as it would have.
void reserve_descriptor_table(int open_fd, std::size_t count);

// Ends the process with status 101 and "out of file descriptors": for a
// shortage that no wait can cure.
[[noreturn]] void fail_out_of_descriptors();

// Opening for the walk's threads. When the process is out of descriptors
// (EMFILE, or ENFILE for the whole system) the open waits for one of the
// walk's own descriptors to be closed and tries again, so a low limit costs
// time, never an entry. When nothing has been closed for DESCRIPTOR_PATIENCE
// while a thread waits, none can ever be had: the process ends with status
// 101 ("out of file descriptors"), never with a reply that misses entries.
// When the walk holds none of its own, none will be closed: a shortage of
// the process's own (EMFILE) ends it at once.
class DescriptorGate {
 public:
  // openat(2) with the wait above; -1 with errno for every other failure,
  // and for a shortage met after `give_up()` (the walk has stopped anyway).
  int open_at(int dir_fd, const char* name, int flags);
  // The same without the wait: -1 with errno at once on a shortage too.
  int try_open_at(int dir_fd, const char* name, int flags);
  // Every descriptor opened with open_at is closed through here.
  void close(int fd);
  // Waits end at once from now on: the walk is over.
  void give_up() { given_up_.store(true, std::memory_order_relaxed); }
  // The highest descriptor number this gate has opened, -1 for none.
  int highest() const { return highest_.load(std::memory_order_relaxed); }

 private:
  void note_opened(int fd) {
    // A number above the highest so far is rare after the first few
    // opens: one load, and a store only then.
    int seen = highest_.load(std::memory_order_relaxed);
    while (fd > seen && !highest_.compare_exchange_weak(seen, fd, std::memory_order_relaxed)) {
    }
  }

  std::atomic<int> highest_{-1};
  std::atomic<std::uint64_t> closed_{0};
  std::atomic<std::uint64_t> held_{0};
  std::atomic<bool> given_up_{false};
};

// An owning handle whose descriptor came from a DescriptorGate.
class GatedFd {
 public:
  GatedFd() = default;
  GatedFd(DescriptorGate& gate, int fd) : gate_(&gate), fd_(fd) {}
  ~GatedFd() {
    if (fd_ >= 0) gate_->close(fd_);
  }
  GatedFd(GatedFd&& other) noexcept : gate_(other.gate_), fd_(other.fd_) { other.fd_ = -1; }
  GatedFd& operator=(GatedFd&&) = delete;
  GatedFd(const GatedFd&) = delete;
  GatedFd& operator=(const GatedFd&) = delete;
  int get() const { return fd_; }

 private:
  DescriptorGate* gate_ = nullptr;
  int fd_ = -1;
};

}  // namespace sidecar::workspace
