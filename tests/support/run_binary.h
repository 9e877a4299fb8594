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
  bool nonblocking_stdout = false;          // hand the child a non-blocking pipe
  std::chrono::milliseconds read_pause{0};  // a slow host: pause before each read of the reply
};

// The path of the binary under test (SIDECAR_BINARY from the test runner).
std::string sidecar_binary();

// Runs the binary: the options' wrapper, then the build's emulator (when the
// tests run a binary built for another processor), then the binary. Each
// run is recorded with log_exchange (support/protocol_log.h).
RunResult run_sidecar(std::string_view stdin_bytes, const RunOptions& options = {});

// Whether the binary runs under the build's emulator (a cross build), or
// under Wine, where each run costs many times more: tests that repeat
// requests repeat fewer.
bool under_emulator();

// The reply line with the digits of "elapsed_ms" replaced by "#", so replies
// compare whole.
std::string mask_elapsed(std::string_view reply);

// JSON string literal of `text` with the reply's escaping (for building
// requests and expected replies in tests).
std::string json_quote(std::string_view text);

}  // namespace sidecar::testing
