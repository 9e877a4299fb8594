// The first read of a file on POSIX systems: a plain read. There is no
// portable way to ask whether a read would wait on the disk, so the probe
// says the question cannot be asked.
#include "platform/backend.h"

namespace sidecar::platform::backend {

std::ptrdiff_t read_first(const Handle& file, char* into, std::size_t room, ReadProbe& probe) {
  probe.ask = false;
  return read_some(file, into, room);
}

}  // namespace sidecar::platform::backend
