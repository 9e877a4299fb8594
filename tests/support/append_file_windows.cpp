// append_to_file on Windows: a handle with FILE_APPEND_DATA alone writes at
// the end of the file, as O_APPEND does.
#include "support/append_file.h"

#include <windows.h>

#include <cerrno>

#include "support/utf16.h"

namespace sidecar::testing {

bool append_to_file(const char* path, std::string_view bytes) {
  const HANDLE file = CreateFileW(to_utf16(path).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool whole = file != INVALID_HANDLE_VALUE &&
                     WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size();
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!whole) {
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
      case ERROR_ACCESS_DENIED:
        errno = EACCES;
        break;
      case ERROR_DISK_FULL:
        errno = ENOSPC;
        break;
      default:
        errno = EIO;
    }
  }
  return whole;
}

}  // namespace sidecar::testing
