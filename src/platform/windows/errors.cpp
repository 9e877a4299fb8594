// The layer's error value on Windows: Win32 error numbers (NTSTATUS values
// turned into them), their kind, and FormatMessageW's text with the number.
#include <string>

#include "platform/platform.h"
#include "platform/windows/windows_paths.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {
namespace {

ErrorKind kind_of(std::uint32_t code) {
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

}  // namespace

OsError OsError::from_code(std::uint32_t code) { return OsError(code, kind_of(code)); }

OsError OsError::not_found() { return from_code(ERROR_FILE_NOT_FOUND); }

std::string OsError::describe() const {
  wchar_t message[2048];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code_, 0, message, static_cast<DWORD>(std::size(message)), nullptr);
  if (length == 0) {
    // The system has no text for the number: say so, and why.
    const std::string why = "OS Error " + std::to_string(code_) + " (FormatMessageW() returned error " +
                            std::to_string(GetLastError()) + ")";
    return why + " (os error " + std::to_string(code_) + ")";
  }
  return windows::frame_error_text(std::wstring_view(message, length), code_);
}

}  // namespace sidecar::platform
