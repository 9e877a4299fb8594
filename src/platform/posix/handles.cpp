// Descriptors on POSIX systems: closing one, how many more this process may
// open, and growing the descriptor table before threads need it.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/platform.h"

namespace sidecar::platform {
namespace {

// Under this soft limit the open descriptors are counted one by one (a
// single poll(2) over the whole range); above it a walk's needs are a small
// fraction of the limit.
constexpr rlim_t COUNTED_LIMIT = 4096;
// What a limit too large to count is taken to leave: far more than a walk
// keeps open, so nothing is rationed.
constexpr std::size_t PLENTY = 1 << 20;

}  // namespace

void Handle::reset() {
  if (valid()) ::close(static_cast<int>(release()));
}

HandleRoom handle_room() {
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

void reserve_handle_table(const Handle& open, std::size_t count) {
  const std::size_t table = std::min(count, handle_room().limit);
  if (table < 2 || !open.valid()) return;
  const std::size_t highest = table - 1;
  // The lowest free number at or above `highest`: the table then holds it.
  // Done while one thread runs, the growth waits for nothing.
  const int fd = ::fcntl(static_cast<int>(open.native()), F_DUPFD_CLOEXEC, static_cast<int>(highest));
  if (fd >= 0) ::close(fd);
}

}  // namespace sidecar::platform
