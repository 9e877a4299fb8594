// What the tests need of the system, on Windows. Under Wine the files lie on
// the Linux side, where what Windows cannot make (fifos, permission bits
// that close a file to its owner) is made with Linux's own commands.
#include "support/system.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "support/command_line_windows.h"
#include "support/fixture_tree.h"
#include "support/utf16.h"

namespace sidecar::testing {
namespace {

// `text` as one word of a /bin/sh command.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

bool under_wine() {
  // Wine's ntdll exports wine_get_version; Windows' does not.
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

int run_on_linux_side(const std::string& command) {
  if (!under_wine()) return -1;
  // Wine starts a Linux program named by its path on the Z: drive as it
  // starts a Windows one, but its process handle does not wait for it: the
  // command leaves its status in a file, which is waited for.
  static std::atomic<unsigned> next{0};
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return -1;
  const std::wstring marker = std::wstring(temp, length) + L"sidecar-linux-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(next++);
  const std::string marker_on_linux = linux_path_of(to_utf8(marker));
  if (marker_on_linux.empty()) return -1;
  const std::string script = "(" + command + "); echo $? > " + shell_quoted(marker_on_linux + ".tmp") +
                             " && mv " + shell_quoted(marker_on_linux + ".tmp") + " " +
                             shell_quoted(marker_on_linux);
  std::wstring line = L"/bin/sh -c ";
  append_quoted(line, to_utf16(script));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int waited_ms = 0; waited_ms < 60000; ++waited_ms) {
    const HANDLE status = CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (status != INVALID_HANDLE_VALUE) {
      char text[16] = {};
      DWORD got = 0;
      ReadFile(status, text, sizeof text - 1, &got, nullptr);
      CloseHandle(status);
      DeleteFileW(marker.c_str());
      return std::atoi(text);
    }
    Sleep(1);
  }
  return -1;
}

std::string linux_path_of(const std::string& path) {
  if (!under_wine()) return "";
  using UnixName = char*(CDECL*)(LPCWSTR);
  // Through void*: a FARPROC is of another function type.
  static const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return "";
  char* name = unix_name(to_utf16(path).c_str());
  if (name == nullptr) return "";
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

std::string make_fifo(const std::string& path) {
  if (!under_wine()) return "Windows keeps no fifos in its file systems";
  const std::string on_linux = linux_path_of(path);
  if (on_linux.empty() || run_on_linux_side("mkfifo " + shell_quoted(on_linux)) != 0) {
    return "cannot make a fifo on the Linux side at " + path;
  }
  return "";
}

bool permissions_hold() {
  static const bool hold = [] {
    FixtureTree probe;
    probe.file("closed", "x").chmod("closed", 0);
    const HANDLE file = CreateFileW(to_utf16(probe.path("closed")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return file == INVALID_HANDLE_VALUE;
  }();
  return hold;
}

bool exchange_names(const std::string&, const std::string&) { return false; }

WorkingDirectory::WorkingDirectory(const std::string& path) {
  wchar_t previous[32768];
  const DWORD length = GetCurrentDirectoryW(32768, previous);
  if (length == 0 || length >= 32768) return;
  previous_ = to_utf8(std::wstring_view(previous, length));
  changed_ = SetCurrentDirectoryW(to_utf16(path).c_str());
}

WorkingDirectory::~WorkingDirectory() {
  if (changed_) SetCurrentDirectoryW(to_utf16(previous_).c_str());
}

}  // namespace sidecar::testing
