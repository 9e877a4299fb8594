// Child-process plumbing for the end-to-end tests on Windows: CreateProcessW
// with three anonymous pipes, each served by a thread of its own so that a
// large reply or a stuck child never deadlocks the test.
#include "support/run_binary.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "support/command_line_windows.h"
#include "support/protocol_log.h"
#include "support/system.h"
#include "support/utf16.h"

namespace sidecar::testing {
namespace {

void close_handle(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

void read_all(HANDLE from, std::string& into, std::chrono::milliseconds pause) {
  char buf[65536];
  for (;;) {
    if (pause.count() > 0) Sleep(static_cast<DWORD>(pause.count()));
    DWORD got = 0;
    if (!ReadFile(from, buf, sizeof buf, &got, nullptr) || got == 0) return;
    into.append(buf, got);
  }
}

// A child inherits every inheritable handle of its parent, so the child's
// ends of its pipes are inheritable only while it is created, and children
// are created one at a time: another test thread's child never holds them
// (which would keep their reader waiting for the end of the stream).
std::mutex spawning;

}  // namespace

bool under_emulator() { return under_wine(); }

RunResult run_sidecar(std::string_view stdin_bytes, const RunOptions& options) {
  RunResult result;
  if (!options.wrapper.empty()) {
    result.err = "a wrapper (" + options.wrapper[0] + ") is a POSIX command: not run on Windows";
    return result;
  }
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr, err_read = nullptr,
         err_write = nullptr;
  auto close_all = [&] {
    for (HANDLE* handle : {&in_read, &in_write, &out_read, &out_write, &err_read, &err_write}) {
      close_handle(*handle);
    }
  };
  if (!CreatePipe(&in_read, &in_write, nullptr, 0) || !CreatePipe(&out_read, &out_write, nullptr, 0) ||
      !CreatePipe(&err_read, &err_write, nullptr, 0)) {
    result.err = "CreatePipe failed";
    close_all();
    return result;
  }
  if (options.nonblocking_stdout) {
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(out_write, &mode, nullptr, nullptr)) {
      result.err = "cannot make the reply pipe non-blocking";
      close_all();
      return result;
    }
  }
  // Inheritable from the start: it is opened for the child alone.
  HANDLE stdin_file = nullptr;
  if (!options.stdin_file.empty()) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    stdin_file = CreateFileW(to_utf16(options.stdin_file).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited,
                             OPEN_EXISTING, 0, nullptr);
    if (stdin_file == INVALID_HANDLE_VALUE) {
      result.err = "cannot open " + options.stdin_file;
      close_all();
      return result;
    }
  }
  // Nobody reads the reply: the child's writes find the pipe broken.
  if (options.broken_stdout) close_handle(out_read);
  std::wstring command_line;
  append_quoted(command_line, to_utf16(sidecar_binary()));
  const std::wstring cwd = to_utf16(options.cwd);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.close_stdin ? nullptr : stdin_file ? stdin_file : in_read;
  startup.hStdOutput = options.close_stdout ? nullptr : out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  {
    std::lock_guard<std::mutex> lock(spawning);
    for (HANDLE handle : {in_read, out_write, err_write}) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
    const DWORD error = GetLastError();
    for (HANDLE handle : {in_read, out_write, err_write})
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    if (stdin_file) CloseHandle(stdin_file);
    if (!started) {
      result.err = "CreateProcessW failed (Windows error " + std::to_string(error) + ")";
      close_all();
      return result;
    }
  }
  CloseHandle(process.hThread);
  close_handle(in_read);
  close_handle(out_write);
  close_handle(err_write);

  std::thread writer([&] {
    std::size_t written = 0;
    if (options.close_stdin || !options.stdin_file.empty()) written = stdin_bytes.size();
    while (written < stdin_bytes.size()) {
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(stdin_bytes.size() - written, 1u << 20));
      DWORD wrote = 0;
      if (!WriteFile(in_write, stdin_bytes.data() + written, chunk, &wrote, nullptr)) break;
      written += wrote;
    }
    close_handle(in_write);
  });
  std::thread out_reader([&] {
    if (out_read) read_all(out_read, result.out, options.read_pause);
  });
  std::thread err_reader([&] { read_all(err_read, result.err, std::chrono::milliseconds(0)); });

  // The child's end closes its pipes, so the threads end with it.
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(options.timeout.count())) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  writer.join();
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  if (!result.timed_out && GetExitCodeProcess(process.hProcess, &code))
    result.exit_status = static_cast<int>(code);
  CloseHandle(process.hProcess);
  close_all();
  log_exchange(stdin_bytes, result.out, result.exit_status);
  return result;
}

RunResult run_without_read_override(std::string_view stdin_bytes) { return run_sidecar(stdin_bytes); }

}  // namespace sidecar::testing
