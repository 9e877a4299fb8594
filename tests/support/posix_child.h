// For tests of the POSIX backends: a piece of a test run in a child process
// (another user, lower limits, fewer capabilities, an alarm), what comes
// back from it, and the descriptors this process holds.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

namespace sidecar::testing {

// Writes all of `text` to `fd`; false when a write fails.
inline bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// What the child `pid` wrote to the pipe whose read end is `fd` (closed
// here), once the child has ended; `failed` where it did not end with
// status 0 (crashed, an alarm ended it, a nonzero exit).
inline std::string collect_child(int fd, pid_t pid, const std::string& failed) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed;
  return out;
}

// Runs `body` in a forked child and returns what it returned, or `failed`
// where the child did not finish.
inline std::string in_child(const std::function<std::string()>& body,
                            const std::string& failed = "child failed") {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::_exit(write_all(pipe_fds[1], body()) ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  return collect_child(pipe_fds[0], pid, failed);
}

// Open descriptors of this process.
inline int open_fd_count() {
  int count = 0;
  if (auto* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    count -= 3;  // ".", ".." and the listing's own descriptor
  }
  return count;
}

}  // namespace sidecar::testing
