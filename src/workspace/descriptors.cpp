// Descriptor accounting for the walk: the count of those still available and
// opening that outwaits a shortage.
#include "workspace/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <thread>
#include <vector>

#include "base/fatal.h"

namespace sidecar::workspace {

namespace {

// Under this soft limit the open descriptors are counted one by one (a
// single poll(2) over the whole range); above it the walk's needs are a
// small fraction of the limit and the gate alone covers a shortage.
constexpr rlim_t COUNTED_LIMIT = 4096;
// What a limit too large to count is taken to leave: far more than a walk
// keeps open, so nothing is rationed.
constexpr std::size_t PLENTY = 1 << 20;
// How long a thread that cannot open waits without seeing any descriptor
// closed before it concludes that none will ever be: far longer than a
// walker thread holds one (a listing, or the read of one file).
constexpr auto DESCRIPTOR_PATIENCE = std::chrono::seconds(5);
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(1);
constexpr std::string_view OUT_OF_DESCRIPTORS = "out of file descriptors";

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

DescriptorRoom descriptor_room() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return {PLENTY, 0, false, static_cast<std::size_t>(INT_MAX)};
  }
  const auto soft = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
  if (soft > COUNTED_LIMIT) return {PLENTY, 0, false, soft};
  // poll marks every descriptor number that is not open with POLLNVAL.
  std::vector<pollfd> slots(soft);
  for (std::size_t fd = 0; fd < slots.size(); ++fd) slots[fd] = pollfd{static_cast<int>(fd), 0, 0};
  if (::poll(slots.data(), slots.size(), 0) < 0) return {PLENTY, 0, false, soft};
  std::size_t free = 0;
  for (const pollfd& slot : slots) free += (slot.revents & POLLNVAL) != 0;
  return {free, soft - free, true, soft};
}

std::size_t descriptors_available() { return descriptor_room().available; }

void reserve_descriptor_table(int open_fd, std::size_t count) {
  const std::size_t table = std::min(count, descriptor_room().limit);
  if (table < 2) return;
  const std::size_t highest = table - 1;
  // The lowest free number at or above `highest`: the table then holds it.
  const int fd = ::fcntl(open_fd, F_DUPFD_CLOEXEC, static_cast<int>(highest));
  if (fd >= 0) ::close(fd);
}

void fail_out_of_descriptors() { base::fail_invariant(OUT_OF_DESCRIPTORS); }

int DescriptorGate::open_at(int dir_fd, const char* name, int flags) {
  auto waited_since = std::chrono::steady_clock::now();
  std::uint64_t closed_seen = closed_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t closed_before = closed_.load(std::memory_order_acquire);
    const int fd = try_open_at(dir_fd, name, flags);
    if (fd >= 0) return fd;
    const int error_number = errno;
    if ((error_number != EMFILE && error_number != ENFILE) || given_up_.load(std::memory_order_relaxed)) {
      errno = error_number;
      return -1;
    }
    // Nothing of the walk's is open and nothing was closed since the try:
    // the limit is spent by descriptors this process does not release.
    if (error_number == EMFILE && held_.load(std::memory_order_acquire) == 0 &&
        closed_.load(std::memory_order_acquire) == closed_before) {
      fail_out_of_descriptors();
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
    const std::uint64_t closed_now = closed_.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (closed_now != closed_seen) {
      closed_seen = closed_now;
      waited_since = now;
    } else if (now - waited_since >= DESCRIPTOR_PATIENCE) {
      fail_out_of_descriptors();
    }
  }
}

int DescriptorGate::try_open_at(int dir_fd, const char* name, int flags) {
  // Counted as held from before the try, so that a thread that fails while
  // another's open is under way sees that one coming.
  held_.fetch_add(1, std::memory_order_acq_rel);
  int fd = -1;
  do {
    fd = ::openat(dir_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error_number = errno;
    held_.fetch_sub(1, std::memory_order_acq_rel);
    errno = error_number;
  } else {
    note_opened(fd);
  }
  return fd;
}

void DescriptorGate::close(int fd) {
  ::close(fd);
  held_.fetch_sub(1, std::memory_order_release);
  closed_.fetch_add(1, std::memory_order_release);
}

}  // namespace sidecar::workspace
