// What the tests need of the system beyond a file tree, per platform
// (system_posix.cpp, system_windows.cpp): special files, the working
// directory, whether permissions hold for this process, and, under Wine,
// commands on the Linux side that holds the files.
#pragma once

#include <string>

namespace sidecar::testing {

// Makes a named pipe at `path`. Returns "" when made, else why none can be
// made here (for a skip): Windows keeps no fifos in its file systems; under
// Wine one is made on the Linux side, where the files are.
std::string make_fifo(const std::string& path);

// Whether this process runs under Wine (its ntdll says so).
bool under_wine();

// Runs `command` with /bin/sh on the Linux side of Wine and gives its exit
// status, -1 where there is no Linux side (not under Wine).
int run_on_linux_side(const std::string& command);

// The Linux path of a Windows path under Wine ("" elsewhere or when it has
// none), for commands on the Linux side.
std::string linux_path_of(const std::string& path);

// Whether a file that the permission bits close to everyone is closed to
// this process too: not for root with its capabilities (nor, under Wine,
// when the wineserver that opens files for it has them).
bool permissions_hold();

// Exchanges the names `a` and `b` in one step (renameat2 with
// RENAME_EXCHANGE on Linux). False where the system has no such step (on
// Windows, whose renames move one name at a time) or it failed.
bool exchange_names(const std::string& a, const std::string& b);

// The process's working directory, changed for as long as the object lives.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  bool changed() const { return changed_; }

 private:
  std::string previous_;
  bool changed_ = false;
};

}  // namespace sidecar::testing
