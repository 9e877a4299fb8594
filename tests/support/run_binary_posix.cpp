// Child-process plumbing for the end-to-end tests on POSIX: fork and exec,
// poll-driven so that a large reply or a stuck child never deadlocks the test.
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "support/protocol_log.h"

namespace sidecar::testing {
namespace {

// The command that runs a program built for the target: empty for a native
// build; for a cross build the build's emulator with its arguments, split on
// spaces (SIDECAR_TEST_EMULATOR, from CMAKE_CROSSCOMPILING_EMULATOR).
std::vector<std::string> emulator() {
  std::vector<std::string> words;
#ifdef SIDECAR_TEST_EMULATOR
  std::string_view text = SIDECAR_TEST_EMULATOR;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    if (end > 0) words.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
#endif
  return words;
}

}  // namespace

bool under_emulator() { return !emulator().empty(); }

RunResult run_sidecar(std::string_view stdin_bytes, const RunOptions& options) {
  // A child that ends before reading its request must not end the test.
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  std::vector<std::string> argv_text = options.wrapper;
  for (std::string& word : emulator()) argv_text.push_back(std::move(word));
  argv_text.push_back(sidecar_binary());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Opened before the fork: the child only puts it in place.
  const int stdin_file =
      options.stdin_file.empty() ? -1 : open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (!options.stdin_file.empty() && stdin_file < 0) {
    result.err = "cannot open " + options.stdin_file;
    return result;
  }
  // Nobody reads the reply: the child's writes find the pipe broken.
  if (options.broken_stdout) close(out_pipe[0]);

  pid_t pid = fork();
  if (pid == 0) {
    if (options.close_stdin) {
      close(0);
    } else {
      dup2(stdin_file >= 0 ? stdin_file : in_pipe[0], 0);
    }
    if (options.close_stdout) {
      close(1);
    } else {
      dup2(out_pipe[1], 1);
      if (options.nonblocking_stdout) fcntl(1, F_SETFL, O_NONBLOCK);
    }
    dup2(err_pipe[1], 2);
    // Descriptors the test runner inherited from whatever started it would
    // count against a child's limit: the child starts with the standard three.
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    signal(SIGPIPE, SIG_DFL);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (stdin_file >= 0) close(stdin_file);
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (stdin_bytes.empty() || options.close_stdin || stdin_file >= 0) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = options.broken_stdout ? -1 : out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    int r = poll(fds, n, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, stdin_bytes.data() + written, stdin_bytes.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN) written = stdin_bytes.size();
        if (written >= stdin_bytes.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else {
        if (fds[i].fd == out_fd && options.read_pause.count() > 0) {
          struct timespec pause {
            0, static_cast<long>(std::chrono::nanoseconds(options.read_pause).count())
          };
          nanosleep(&pause, nullptr);
        }
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EAGAIN) {
          close(fds[i].fd);
          (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  log_exchange(stdin_bytes, result.out, result.exit_status);
  return result;
}

// Root reads every file, so under root it runs as nobody; where nobody
// cannot start it or reach the fixture (a file system root closed to
// others), it runs as root without the two capabilities that override read
// permissions, which the mode-000 files of a fixture (owned by root) then
// refuse all the same.
RunResult run_without_read_override(std::string_view stdin_bytes) {
  if (::geteuid() != 0) return run_sidecar(stdin_bytes);
  RunOptions options;
  options.wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  RunResult r = run_sidecar(stdin_bytes, options);
  if (r.exit_status == 0) return r;
  options.wrapper = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
  return run_sidecar(stdin_bytes, options);
}

}  // namespace sidecar::testing
