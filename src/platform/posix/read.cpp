// Reading a whole file on POSIX systems with plain reads. There is no
// portable way to ask whether a read would wait on the disk, so the probe
// says the question cannot be asked.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {

// As on Linux (see linux/read.cpp): the size is a hint, the limit is not,
// and a short read that ends exactly at the size the metadata gave is the
// end of a regular file.
ReadResult read_file(const Handle& file, std::uint64_t size, std::uint64_t limit, ReadBuffer& buffer,
                     ReadProbe& probe) {
  constexpr std::uint64_t MIN_CAPACITY = 64 * 1024;
  const std::uint64_t page = page_size();
  const std::uint64_t most = limit < SIZE_MAX / 2 ? (limit + 1 + page - 1) / page * page : SIZE_MAX / 2;
  buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size + 1, MIN_CAPACITY), most)),
                 0);
  probe.ask = false;
  probe.waited = false;
  probe.waits_in_a_row = 0;
  const int fd = posix::fd_of(file);
  std::size_t length = 0;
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
