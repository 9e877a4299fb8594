// Reading a whole file on Linux, the first read asking not to wait on the
// disk (preadv2 with RWF_NOWAIT), so that the walk learns which files keep
// coming from the disk and can read them ahead.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {

// The size is only a hint: files grow, and those of special file systems
// report 0 or a round page. A file found larger than the limit while it is
// read (it grew, or it reported less than it holds, as /proc files do) is too
// large, however much more it would give.
//
// The end is a read of 0, or a read of a regular file that came back short
// exactly at the size its metadata gave: a short read of a regular file
// stops at its end, so that read saw the whole file, and the read of 0 that
// would follow is one system call per file saved.
//
// The first read asks not to wait on the disk (RWF_NOWAIT). Refused, it
// tells that the file's data was not in memory; the plain read that follows
// then waits as usual. A file system that cannot answer turns the question
// off.
ReadResult read_file(const Handle& file, std::uint64_t size, std::uint64_t limit, ReadBuffer& buffer,
                     ReadProbe& probe) {
  constexpr std::uint64_t MIN_CAPACITY = 64 * 1024;
  // Room for one byte past the limit tells a file at the limit from a
  // larger one. Whole pages: some kernel files refuse reads of odd lengths.
  const std::uint64_t page = page_size();
  const std::uint64_t most = limit < SIZE_MAX / 2 ? (limit + 1 + page - 1) / page * page : SIZE_MAX / 2;
  buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size + 1, MIN_CAPACITY), most)),
                 0);
  const int fd = posix::fd_of(file);
  std::size_t length = 0;
  // A read that is not asked about breaks a run of waits as well.
  const std::uint32_t waits_before = probe.waits_in_a_row;
  probe.waited = false;
  probe.waits_in_a_row = 0;
  if (probe.ask) {
    iovec room{buffer.data(), buffer.capacity()};
    const ssize_t got = ::preadv2(fd, &room, 1, -1, RWF_NOWAIT);
    if (got > 0) {
      length = static_cast<std::size_t>(got);
      if (size > 0 && length == size && length < buffer.capacity()) return {ReadOutcome::Whole, length};
    } else if (got == 0) {
      return {ReadOutcome::Whole, 0};
    } else if (errno == EAGAIN) {
      probe.waited = true;
      probe.waits_in_a_row = waits_before + 1;
    } else if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
      probe.ask = false;
    }
  }
  for (;;) {
    if (length > limit) return {ReadOutcome::TooLarge, length};
    if (length == buffer.capacity()) {
      buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.capacity() * 2, most)), length);
    }
    const std::size_t room = buffer.capacity() - length;
    const ssize_t got = ::read(fd, buffer.data() + length, room);
    if (got > 0) {
      length += static_cast<std::size_t>(got);
      if (size > 0 && length == size && static_cast<std::size_t>(got) < room)
        return {ReadOutcome::Whole, length};
    } else if (got == 0) {
      return {ReadOutcome::Whole, length};
    } else if (errno != EINTR) {
      return {ReadOutcome::Failed, length};
    }
  }
}

}  // namespace sidecar::platform
