// append_to_file on POSIX: O_APPEND makes each write land at the end.
#include "support/append_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace sidecar::testing {

bool append_to_file(const char* path, std::string_view bytes) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const ssize_t written = fd < 0 ? -1 : ::write(fd, bytes.data(), bytes.size());
  if (fd >= 0) ::close(fd);
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace sidecar::testing
