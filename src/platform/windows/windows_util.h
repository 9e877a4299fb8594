// Pieces the Windows backend's files share: the system headers, the native
// API calls that the SDK headers leave out, errors from GetLastError and
// NTSTATUS, and opening one name relative to an open directory. Private to
// the backend.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>

#include "platform/platform.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc_routine,
                                               PVOID apc_context, PIO_STATUS_BLOCK io_status, PVOID buffer,
                                               ULONG length, FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING file_name,
                                               BOOLEAN restart_scan);

namespace sidecar::platform::windows {

// NTSTATUS values the backend tells apart (ntstatus.h clashes with
// windows.h's own definitions).
constexpr NTSTATUS STATUS_OK = 0;
constexpr NTSTATUS NO_MORE_FILES = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);

// Win32 error numbers the backend gives itself.
// A link found where none may be followed: the system's "cannot be
// resolved" (what it says of a chain of links too long to follow), as
// ELOOP is on POSIX systems.
constexpr DWORD LINK_ERROR = ERROR_CANT_RESOLVE_FILENAME;

inline OsError last_error() { return OsError::from_code(GetLastError()); }
inline OsError error_of_status(NTSTATUS status) { return OsError::from_code(RtlNtStatusToDosError(status)); }

inline HANDLE handle_of(const Handle& handle) { return reinterpret_cast<HANDLE>(handle.native()); }
// A null handle is no handle either.
inline Handle own(HANDLE handle) {
  return handle == nullptr ? Handle() : Handle(reinterpret_cast<std::intptr_t>(handle));
}

constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the one name `name` below the directory `dir` as an NT name
// relative to its handle, a reparse point as itself, never following one.
// `options` adds to FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT
// (FILE_DIRECTORY_FILE, say). A name that is empty or holds a separator is
// refused: it would open the directory itself, or walk further than one
// step.
Result<Handle> open_relative(const Handle& dir, NativeView name, ACCESS_MASK access, ULONG options);

// The attribute bits and the reparse tag of an open object.
struct Attributes {
  std::uint32_t attributes;
  std::uint32_t reparse_tag;
};
Result<Attributes> attributes_of(const Handle& object);

// The object's final path name with the \\?\ prefix: the system's final
// path name query, and where that fails (under Wine 8 for any path of 264
// units or more), the object's NT name turned into the same form.
Result<NativeString> final_path_of(const Handle& object);

}  // namespace sidecar::platform::windows
