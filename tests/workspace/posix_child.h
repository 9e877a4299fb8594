// For tests of the POSIX backends: a piece of a test run in a child process
// (another user, lower limits, fewer capabilities), and the descriptors
// this process holds.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace sidecar::workspace::testing {

// Runs `body` in a forked child and returns what it returned; the child's
// failure to finish (crash, nonzero exit) is returned as "child failed".
inline std::string in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t w = ::write(pipe_fds[1], out.data() + done, out.size() - done);
      if (w <= 0) ::_exit(3);
      done += static_cast<std::size_t>(w);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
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

}  // namespace sidecar::workspace::testing
