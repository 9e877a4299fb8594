// Errors on Windows: the kinds of Win32 error numbers (NTSTATUS values
// turned into them), FormatMessageW's text, and the number of "not found".
#include <string>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/windows/windows_paths.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {

namespace backend {

ErrorKind kind_of_code(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::AccessDenied;
    case windows::LINK_ERROR:
      return ErrorKind::Link;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorKind::ProcessOutOfHandles;
    // What the system says when its pools of handles and kernel memory are
    // spent (STATUS_INSUFFICIENT_RESOURCES): a wait may see it through.
    case ERROR_NO_SYSTEM_RESOURCES:
      return ErrorKind::SystemOutOfHandles;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorKind::OutOfMemory;
    default:
      return ErrorKind::Other;
  }
}

std::string error_text(std::uint32_t code) {
  wchar_t message[2048];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, message, static_cast<DWORD>(std::size(message)), nullptr);
  if (length == 0) {
    // The system has no text for the number: say so, and why.
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(GetLastError()) + ")";
  }
  return windows::message_text(std::wstring_view(message, length));
}

}  // namespace backend

OsError OsError::not_found() { return from_code(ERROR_FILE_NOT_FOUND); }

}  // namespace sidecar::platform
