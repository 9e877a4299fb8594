// The Windows backend's decisions that need no system call: the prefix of a
// path and its components, an entry's kind from its attribute bits, the
// text of an error message, and the final path name made from an object's
// NT name. Private to the backend and its tests, which run them on inputs
// no file system under Wine can produce (\\?\UNC\ shares, reparse tags).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sidecar::platform::windows {

// The attribute bits that decide a kind (FILE_ATTRIBUTE_*).
constexpr std::uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;

// A reparse point of any tag (symbolic link, junction, or any other) is a
// link, never followed; a directory that is none is a directory; every
// other entry is a regular file, whatever else its attributes say.
constexpr EntryKind kind_of_attributes(std::uint32_t attributes, std::uint32_t /*reparse_tag*/) {
  if (attributes & ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  if (attributes & ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
  return EntryKind::File;
}

// The prefix of a Windows path, as the path rules read it.
struct PathPrefix {
  enum class Kind : std::uint8_t {
    None,          // relative, or rooted on the current drive (\x)
    Verbatim,      // \\?\name
    VerbatimUnc,   // \\?\UNC\server\share
    VerbatimDisk,  // \\?\C:
    Device,        // \\.\name
    Unc,           // \\server\share
    Disk,          // C:
  };
  Kind kind = Kind::None;
  // The drive letter, upper case, for the two disk kinds.
  wchar_t drive = 0;
  // The name (Verbatim, Device), or server and share (the UNC kinds).
  NativeView first;
  NativeView second;
  // Units the prefix takes at the start of the path.
  std::size_t length = 0;

  // Prefixes are the same when their kind and drive letter, or their
  // names, are: letters of a drive compare in either case, names unit for
  // unit.
  bool same_as(const PathPrefix& other) const {
    return kind == other.kind && drive == other.drive && first == other.first && second == other.second;
  }
  // Whether a root separator comes with the prefix even where none is
  // written (\\?\C: is the root of C:, C: alone is not).
  bool implies_root() const { return kind != Kind::None && kind != Kind::Disk; }
};

// In a verbatim path (\\?\) only '\' separates the prefix's parts, as the
// system reads it; elsewhere '/' does too.
PathPrefix parse_prefix(NativeView path);

// An error message from FormatMessageW with its trailing line break (and any
// other trailing white space) removed, as UTF-8.
std::string message_text(std::wstring_view message);

// The Win32 final path name of an object from its NT name (what
// NtQueryObject gives: \??\Z:\tmp\x under Wine, \Device\HarddiskVolume3\x
// on Windows) and its name below its volume (FileNameInformation: \tmp\x).
// `drive_of` says which drive letter names an NT device
// (\Device\HarddiskVolume3), or 0. Empty when the names do not fit together.
std::optional<std::wstring> final_name_from_nt(std::wstring_view object_name, std::wstring_view below_volume,
                                               const std::function<wchar_t(std::wstring_view)>& drive_of);

// Whether the system takes `path` as it is written: a verbatim or device
// path at any length, or a full path (C:\x, \\server\share\x) short enough
// for Win32's limit. Anything else (x, C:x, \x) is taken against a current
// directory, which the limit counts too: it is made full first.
bool taken_as_written(NativeView path);

// The form of a full Win32 path (from GetFullPathNameW) that the system
// takes at any length: \\?\C:\..., \\?\UNC\server\share\...; verbatim and
// device paths as they are.
std::wstring verbatim_of_full_path(std::wstring_view full);

}  // namespace sidecar::platform::windows
