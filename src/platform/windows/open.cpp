// Opening and looking at one child of an open directory on Windows:
// NtCreateFile with the directory's handle as the root of a one-name NT
// path, a reparse point opened as itself (FILE_OPEN_REPARSE_POINT) and then
// refused, so that no link or junction is ever followed.
#include <cstddef>
#include <cstring>
#include <optional>

#include "platform/platform.h"
#include "platform/windows/windows_paths.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {

namespace windows {

Result<Handle> open_relative(const Handle& dir, NativeView name, ACCESS_MASK access, ULONG options) {
  // An empty name would open `dir` itself; a separator would walk more
  // than one step; a name longer than a UNICODE_STRING holds is none.
  if (name.empty() || name.size() > 32767 || name.find_first_of(L"\\/") != NativeView::npos) {
    return base::fail(OsError::from_code(ERROR_INVALID_NAME));
  }
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<PWSTR>(name.data());
  object_name.Length = object_name.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  // No OBJ_CASE_INSENSITIVE: the name is the one listed, in its own case.
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, 0, handle_of(dir), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  const NTSTATUS status =
      NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, SHARE_ALL, FILE_OPEN,
                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return base::fail(error_of_status(status));
  return own(opened);
}

Result<Attributes> attributes_of(const Handle& object) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle_of(object), FileAttributeTagInfo, &info, sizeof info)) {
    return base::fail(last_error());
  }
  return Attributes{info.FileAttributes, info.ReparseTag};
}

}  // namespace windows

namespace {

constexpr ACCESS_MASK LISTING_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK READING_ACCESS = FILE_READ_DATA | FILE_READ_ATTRIBUTES;

// What stands at `name` when a directory was wanted and none was found
// there: a link opened as itself would have been one, so it is told as a
// link, as any other open of a link is.
OsError not_a_directory(const Handle& dir, NativeView name) {
  Result<FileStatus> seen = status_at(dir, name);
  if (seen.ok() && seen.value().kind == EntryKind::Link) return OsError::from_code(windows::LINK_ERROR);
  return OsError::from_code(ERROR_DIRECTORY);
}

}  // namespace

Result<Handle> open_child(const Handle& dir, NativeView name, OpenFor purpose) {
  const bool listing = purpose == OpenFor::Listing;
  Result<Handle> opened = windows::open_relative(dir, name, listing ? LISTING_ACCESS : READING_ACCESS,
                                                 listing ? FILE_DIRECTORY_FILE : 0);
  if (!opened.ok()) {
    if (listing && opened.error().code() == ERROR_DIRECTORY) return base::fail(not_a_directory(dir, name));
    return opened;
  }
  Result<windows::Attributes> attributes = windows::attributes_of(opened.value());
  if (!attributes.ok()) return base::fail(attributes.error());
  if (attributes.value().attributes & windows::ATTRIBUTE_REPARSE_POINT) {
    return base::fail(OsError::from_code(windows::LINK_ERROR));
  }
  return opened;
}

Result<FileStatus> status_of(const Handle& object) {
  const HANDLE handle = windows::handle_of(object);
  FileStatus status;
  FILE_ID_INFO id{};
  const bool has_id = GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id);
  if (has_id) {
    static_assert(sizeof id.FileId.Identifier == 16);
    std::memcpy(&status.identity.file_low, id.FileId.Identifier, 8);
    std::memcpy(&status.identity.file_high, id.FileId.Identifier + 8, 8);
    status.identity.volume = id.VolumeSerialNumber;
  }
  // A pipe, a socket, a character device: never read (under Wine, the
  // fifos and devices of the Linux side list as plain files).
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return base::fail(windows::last_error());
    status.kind = EntryKind::Other;
    return status;
  }
  if (!has_id) {
    // Systems before Windows 8 have no 128-bit ids: the 64-bit index, and
    // the volume's serial number.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return base::fail(windows::last_error());
    status.identity.volume = info.dwVolumeSerialNumber;
    status.identity.file_low = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }
  // The attributes and the size, each of a call that asks the file alone
  // (GetFileInformationByHandle asks its volume too).
  Result<windows::Attributes> attributes = windows::attributes_of(object);
  if (!attributes.ok()) return base::fail(attributes.error());
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    return base::fail(windows::last_error());
  }
  // The reparse tag does not matter: every reparse point is a link.
  status.kind = windows::kind_of_attributes(attributes.value().attributes, attributes.value().reparse_tag);
  status.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  return status;
}

namespace {

// What the directory's listing says of `name`, for an entry that may not
// even be opened to have its attributes read (under Wine, whose opens need
// read permission on the Linux side): through a second handle of the
// directory, since a handle's listing keeps the first name it was asked
// for. Null when the listing cannot tell.
std::optional<FileStatus> status_from_listing(const Handle& dir, NativeView name) {
  // Characters the listing would take for wildcards match other names.
  if (name.find_first_of(L"*?<>\"") != NativeView::npos) return std::nullopt;
  // An empty name relative to a handle opens the object itself.
  UNICODE_STRING none{0, 0, nullptr};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &none, 0, windows::handle_of(dir), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE again = nullptr;
  if (NtCreateFile(&again, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                   windows::SHARE_ALL, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                   0) < 0) {
    return std::nullopt;
  }
  const Handle listing = windows::own(again);
  UNICODE_STRING wanted;
  wanted.Buffer = const_cast<PWSTR>(name.data());
  wanted.Length = wanted.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  alignas(8) std::byte entry_bytes[sizeof(FILE_ID_FULL_DIR_INFORMATION) + 1024 * sizeof(wchar_t)];
  auto* entry = reinterpret_cast<FILE_ID_FULL_DIR_INFORMATION*>(entry_bytes);
  if (NtQueryDirectoryFile(again, nullptr, nullptr, nullptr, &io, entry, sizeof entry_bytes,
                           FileIdFullDirectoryInformation, TRUE, &wanted, TRUE) < 0 ||
      NativeView(entry->FileName, entry->FileNameLength / sizeof(wchar_t)) != name) {
    return std::nullopt;
  }
  FileStatus status;
  status.kind = windows::kind_of_attributes(entry->FileAttributes, entry->EaSize);
  status.size = static_cast<std::uint64_t>(entry->EndOfFile.QuadPart);
  // The 64-bit id is the low half of the 128-bit one.
  status.identity.file_low = static_cast<std::uint64_t>(entry->FileId.QuadPart);
  if (Result<FileStatus> of_dir = status_of(dir); of_dir.ok())
    status.identity.volume = of_dir.value().identity.volume;
  return status;
}

}  // namespace

Result<FileStatus> status_at(const Handle& dir, NativeView name) {
  Result<Handle> opened = windows::open_relative(dir, name, FILE_READ_ATTRIBUTES, 0);
  if (!opened.ok()) {
    if (opened.error().kind() == ErrorKind::AccessDenied) {
      if (std::optional<FileStatus> listed = status_from_listing(dir, name)) return *listed;
    }
    return base::fail(opened.error());
  }
  return status_of(opened.value());
}

}  // namespace sidecar::platform
