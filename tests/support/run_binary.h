// Runs the built sidecar binary as a host would: request bytes on standard
// input, then end of stream; captures the reply, standard error and status.
// Running it is per platform: run_binary_posix.cpp (fork and exec),
// run_binary_windows.cpp (CreateProcessW).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::testing {

struct RunResult {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when killed by a signal or timed out; on Windows the exit code
  int signal = 0;        // POSIX only
  bool timed_out = false;
};

struct RunOptions {
  std::string cwd;                   // empty: the test's own directory
  std::vector<std::string> wrapper;  // e.g. {"setpriv", "--reuid=nobody", ...}; POSIX only
  std::chrono::milliseconds timeout{20000};
  bool close_stdout = false;                // start with standard output closed (Windows: no handle)
  bool broken_stdout = false;               // a pipe whose reading end is closed before the child starts
  bool close_stdin = false;                 // start with standard input closed (Windows: no handle)
  std::string stdin_file;                   // non-empty: this file is standard input (the request
                                            // bytes given are then only logged, as what it holds)
  bool nonblocking_stdout = false;          // hand the child a non-blocking pipe
  std::chrono::milliseconds read_pause{0};  // a slow host: pause before each read of the reply
};

// The path of the binary under test (SIDECAR_BINARY from the test runner).
std::string sidecar_binary();

// Runs the binary: the options' wrapper, then the build's emulator (when the
// tests run a binary built for another processor), then the binary. Each
// run is recorded with log_exchange (support/protocol_log.h).
RunResult run_sidecar(std::string_view stdin_bytes, const RunOptions& options = {});

// Runs the binary so that file permissions hold for it, when they can: as
// nobody when run by root, or as root without the capabilities that
// override read permissions; on Windows as it is (under Wine, permissions
// hold when the wineserver that opens files has no such capabilities, see
// permissions_hold in support/system.h).
RunResult run_without_read_override(std::string_view stdin_bytes);

// Whether the binary runs under the build's emulator (a cross build), or
// under Wine, where each run costs many times more: tests that repeat
// requests repeat fewer.
bool under_emulator();

// Whether the binary under test is a Windows program (so are the tests).
bool windows_target();

// The system's description of an error a test expects, as the binary words
// it: "text (os error N)" for the errno number on POSIX systems, for the
// Win32 error number on Windows.
std::string os_error_text(int posix_code, unsigned windows_code);

// A path of the fixture as a reply writes it: on Windows each '\' as '/'.
std::string reply_path(std::string_view path);

// The reply line with the digits of "elapsed_ms" replaced by "#", so replies
// compare whole.
std::string mask_elapsed(std::string_view reply);

// JSON string literal of `text` with the reply's escaping (for building
// requests and expected replies in tests).
std::string json_quote(std::string_view text);

}  // namespace sidecar::testing
