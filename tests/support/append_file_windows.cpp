// append_to_file on Windows: the write goes to the end of the file under an
// exclusive lock of the whole file, since writes through FILE_APPEND_DATA
// are whole at the end on Windows but not under Wine, which seeks to the
// end and writes there in two steps.
#include "support/append_file.h"

#include <windows.h>

#include <cerrno>

#include "support/utf16.h"

namespace sidecar::testing {

bool append_to_file(const char* path, std::string_view bytes) {
  const HANDLE file = CreateFileW(to_utf16(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED whole_file{};
  const bool locked = file != INVALID_HANDLE_VALUE &&
                      LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file);
  DWORD written = 0;
  const LARGE_INTEGER none{};
  const bool whole = locked && SetFilePointerEx(file, none, nullptr, FILE_END) &&
                     WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size();
  if (locked) UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole_file);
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
