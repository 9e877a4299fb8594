// Starts a program the way a host does, and times it.
//
//   launch [--table N] --report FILE [--] PROGRAM [ARG...]
//
// The kernel gives a forked child a descriptor table just large enough for
// the parent's highest open descriptor (64 slots at least, then 128, 256,
// ...), and exec keeps that size even when close-on-exec empties the high
// slots. A host that holds few descriptors of its own hands down 64 slots;
// a login shell, which keeps descriptor 255 open, hands down 256. A program
// with several threads that grows its table pays a grace period per step,
// so the two starts can differ by many milliseconds.
//
// This launcher closes every descriptor above 2 before it forks, so PROGRAM
// starts with 64 slots: the start a host gives. With --table N it holds
// descriptor N-1 open, close-on-exec, across the fork instead, so PROGRAM
// starts with N slots and that descriptor closed: the start a login shell
// gives. Standard input, output and error pass through.
//
// After PROGRAM ends, FILE gets one line:
//   wall_ns user_ns sys_ns maxrss_kib status
// wall time from just before the fork to the reaping, the child's user and
// system CPU time and peak resident set (from wait4), and its exit status
// (128 + signal when killed). The launcher exits with that status.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

long long ns_of(const timeval& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_usec * 1000LL;
}

long long now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Every descriptor from 3 up, whatever the parent left open.
void close_above_stderr() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  const long most = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (most > 0 ? most : 65536); ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: launch [--table N] --report FILE [--] PROGRAM [ARG...]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long table = 0;
  std::string report;
  int at = 1;
  for (; at < argc; ++at) {
    if (std::strcmp(argv[at], "--table") == 0 && at + 1 < argc) {
      table = std::strtol(argv[++at], nullptr, 10);
      if (table < 2) usage();
    } else if (std::strcmp(argv[at], "--report") == 0 && at + 1 < argc) {
      report = argv[++at];
    } else if (std::strcmp(argv[at], "--") == 0) {
      ++at;
      break;
    } else {
      break;
    }
  }
  if (report.empty() || at >= argc) usage();
  // The report is opened only after the reaping, so the child never holds
  // it and it takes no slot of the child's table.
  close_above_stderr();
  if (table > 0) {
    if (::dup3(2, static_cast<int>(table - 1), O_CLOEXEC) < 0) {
      std::perror("launch: dup3");
      return 2;
    }
  }
  const long long start = now_ns();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("launch: fork");
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[at], argv + at);
    std::fprintf(stderr, "launch: %s: %s\n", argv[at], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("launch: wait4");
      return 2;
    }
  }
  const long long wall = now_ns() - start;
  if (table > 0) ::close(static_cast<int>(table - 1));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(report.c_str(), "w");
  if (!out) {
    std::perror("launch: report");
    return 2;
  }
  std::fprintf(out, "%lld %lld %lld %ld %d\n", wall, ns_of(usage.ru_utime), ns_of(usage.ru_stime),
               usage.ru_maxrss, code);
  std::fclose(out);
  return code;
}
