// The standard streams on POSIX systems as raw bytes, and leaving at once.
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace sidecar::platform {

std::optional<OsError> read_standard_input(std::string& text) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return std::nullopt;
    } else if (errno != EINTR) {
      return posix::last_error();
    }
  }
}

std::optional<OsError> write_standard_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The host handed us a non-blocking stream: wait until its reader
      // has made room, however slowly it reads.
      pollfd writable{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return posix::last_error();
      continue;
    }
    if (put < 0) return posix::last_error();
    if (put == 0) return OsError::from_code(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return std::nullopt;
}

void write_error_line(std::string_view message) noexcept {
  char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(message.data()), message.size()}, {&line_feed, 1}};
  const ssize_t ignored = ::writev(STDERR_FILENO, parts, 2);
  (void)ignored;
}

void exit_now(int status) noexcept { ::_exit(status); }

}  // namespace sidecar::platform
