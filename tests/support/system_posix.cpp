// What the tests need of the system, on POSIX systems.
#include "support/system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "support/fixture_tree.h"

namespace sidecar::testing {

// Answers through direct POSIX calls, with fixed negative replies to the Wine queries; permissions
// are judged by trying to open a closed file, not by user id.
std::string make_fifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0644) == 0 ? "" : "mkfifo failed for " + path;
}

bool under_wine() { return false; }

int run_on_linux_side(const std::string&) { return -1; }

std::string linux_path_of(const std::string&) { return ""; }

bool permissions_hold() {
  // Probed on the first call and kept for the process; a mode-0 file that still opens gives false.
  static const bool hold = [] {
    FixtureTree probe;
    probe.file("closed", "x").chmod("closed", 0);
    const int fd = ::open(probe.path("closed").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }();
  return hold;
}

bool exchange_names(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

WorkingDirectory::WorkingDirectory(const std::string& path) {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return;
  // Cuts the PATH_MAX buffer at its terminating zero, and precedes chdir so the destructor can
  // return.
  previous_ = buffer.c_str();
  changed_ = ::chdir(path.c_str()) == 0;
}

WorkingDirectory::~WorkingDirectory() {
  // Going on would leave later relative paths resolving in the wrong directory.
  if (changed_ && ::chdir(previous_.c_str()) != 0) std::abort();
}

}  // namespace sidecar::testing
