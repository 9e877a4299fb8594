// Listing a directory on Windows by its handle: NtQueryDirectoryFile with
// FileFullDirectoryInformation, a buffer of entries at a time, each entry's
// kind from its attribute bits (a reparse point of any tag is a link), so
// the kind is always known.
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/windows_paths.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {
namespace {

// Longer than any name a Windows file system holds (255 units), and than
// any a Linux one shows through Wine.
constexpr std::size_t LONGEST_NAME = 1024;

bool is_dot_or_dot_dot(const wchar_t* name, std::size_t length) {
  return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

}  // namespace

std::optional<OsError> list_directory(const Handle& dir, ListingBuffer& buffer, ListingSink& sink, bool) {
  sink.start();
  // The names in the batch are not NUL-terminated and lie packed: each is
  // handed over from a copy, with its NUL and the slack after it.
  wchar_t name_copy[LONGEST_NAME + 1 + LISTED_NAME_SLACK];
  // From the first entry every time (a listing tried again too).
  bool restart = true;
  for (;;) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtQueryDirectoryFile(windows::handle_of(dir), nullptr, nullptr, nullptr, &io, buffer.data(),
                             ListingBuffer::BYTES, FileFullDirectoryInformation, FALSE, nullptr, restart);
    // An empty directory (a volume's root has not even "." and "..").
    if (status == windows::NO_MORE_FILES || (restart && status == windows::NO_SUCH_FILE)) return std::nullopt;
    if (status < 0) return windows::error_of_status(status);
    restart = false;
    const std::byte* const batch = buffer.data();
    std::size_t entries = 0;
    std::size_t units = 0;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(batch + at);
      ++entries;
      units += entry->FileNameLength / sizeof(wchar_t) + 1;
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
    sink.reserve(units, entries);
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(batch + at);
      const std::size_t length = entry->FileNameLength / sizeof(wchar_t);
      if (!is_dot_or_dot_dot(entry->FileName, length)) {
        if (length > LONGEST_NAME)
          return OsError::from_code(ERROR_FILENAME_EXCED_RANGE);  // never dropped unsaid
        std::memcpy(name_copy, entry->FileName, length * sizeof(wchar_t));
        name_copy[length] = 0;
        // For a reparse point the EA size field holds its tag.
        sink.add(name_copy, length, windows::kind_of_attributes(entry->FileAttributes, entry->EaSize), true);
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

std::size_t handles_per_listing() { return 0; }

}  // namespace sidecar::platform
