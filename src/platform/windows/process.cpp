// The process on Windows: the standard streams as raw bytes through their
// handles (ReadFile and WriteFile: no text-mode translation, no code page),
// and leaving at once.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {
namespace {

// The most one WriteFile call is handed (its count is 32-bit).
constexpr std::size_t LARGEST_WRITE = std::size_t{1} << 30;
// How long a writer waits for a non-blocking pipe's reader to make room
// before it tries again.
constexpr DWORD FULL_PIPE_PAUSE_MS = 1;

}  // namespace

void setup_process() {
  // No dialog box for a drive without its medium or a failing device: the
  // call fails with an error value instead, as everywhere else.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::string_view backend_name() { return "windows"; }

std::optional<OsError> read_standard_input(std::string& text) {
  // No handle at all reads as an invalid one: an error, as a closed
  // descriptor is on POSIX systems.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, chunk, sizeof chunk, &got, nullptr)) {
      const DWORD error = GetLastError();
      // The writing end of a pipe closed: the end of the stream.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return std::nullopt;
      return OsError::from_code(error);
    }
    if (got == 0) return std::nullopt;
    text.append(chunk, got);
  }
}

std::optional<OsError> write_standard_output(std::string_view bytes) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(output, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), LARGEST_WRITE)), &put,
                   nullptr)) {
      return windows::last_error();
    }
    if (put == 0) {
      // A pipe in non-blocking mode that is full takes nothing: wait until
      // its reader has made room, however slowly it reads.
      Sleep(FULL_PIPE_PAUSE_MS);
      continue;
    }
    bytes.remove_prefix(put);
  }
  return std::nullopt;
}

void write_error_line(std::string_view message) noexcept {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // One write for the message and its line feed, from a buffer on the
  // stack; a longer message goes in two.
  char line[4096];
  DWORD written = 0;
  if (message.size() < sizeof line) {
    std::memcpy(line, message.data(), message.size());
    line[message.size()] = '\n';
    WriteFile(error, line, static_cast<DWORD>(message.size() + 1), &written, nullptr);
    return;
  }
  WriteFile(error, message.data(), static_cast<DWORD>(std::min(message.size(), LARGEST_WRITE)), &written,
            nullptr);
  WriteFile(error, "\n", 1, &written, nullptr);
}

void exit_now(int status) noexcept {
  // Not ExitProcess: that runs the libraries' detach code, which may wait
  // for a lock that a walker thread, stopped where it stood, still holds.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // never reached
}

}  // namespace sidecar::platform
