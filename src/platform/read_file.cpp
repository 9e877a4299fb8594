// Reading a whole file, the same on every system: how much room to start
// with and how far to grow it, where the file ends, and when it is too
// large. Each backend gives the reads themselves (backend.h).
#include <algorithm>
#include <cstdint>

#include "platform/backend.h"
#include "platform/platform.h"

namespace sidecar::platform {
namespace {

// Room a file starts with whatever size it reports: a size of 0 or a round
// page (special file systems) must not mean a read per page.
constexpr std::uint64_t MIN_CAPACITY = 64 * 1024;

}  // namespace

// The size is only a hint: files grow, and those of special file systems
// report 0 or a round page. A file found larger than the limit while it is
// read (it grew, or it reported less than it holds, as /proc files do) is too
// large, however much more it would give.
//
// The end is a read of 0, or a read of a regular file that came back short
// exactly at the size its metadata gave: a short read of a regular file
// stops at its end, so that read saw the whole file, and the read of 0 that
// would follow is one system call per file saved.
ReadResult read_file(const Handle& file, std::uint64_t size, std::uint64_t limit, ReadBuffer& buffer,
                     ReadProbe& probe) {
  // Room for one byte past the limit tells a file at the limit from a
  // larger one. Whole pages: some kernel files refuse reads of odd lengths.
  const std::uint64_t page = page_size();
  const std::uint64_t most = limit < SIZE_MAX / 2 ? (limit + 1 + page - 1) / page * page : SIZE_MAX / 2;
  buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size + 1, MIN_CAPACITY), most)),
                 0);
  // A read that is not asked about breaks a run of waits as well.
  const std::uint32_t waits_before = probe.waits_in_a_row;
  probe.waited = false;
  probe.waits_in_a_row = 0;
  std::size_t room = std::min(buffer.capacity(), backend::LARGEST_READ);
  std::ptrdiff_t got = backend::read_first(file, buffer.data(), room, probe);
  if (probe.waited) probe.waits_in_a_row = waits_before + 1;
  std::size_t length = 0;
  for (;;) {
    if (got < 0) return {ReadOutcome::Failed, length};
    if (got == 0) return {ReadOutcome::Whole, length};
    length += static_cast<std::size_t>(got);
    if (size > 0 && length == size && static_cast<std::size_t>(got) < room)
      return {ReadOutcome::Whole, length};
    if (length > limit) return {ReadOutcome::TooLarge, length};
    if (length == buffer.capacity()) {
      buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.capacity() * 2, most)), length);
    }
    room = std::min(buffer.capacity() - length, backend::LARGEST_READ);
    got = backend::read_some(file, buffer.data() + length, room);
  }
}

}  // namespace sidecar::platform
