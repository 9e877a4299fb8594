// Path syntax and canonical paths on Windows: prefixes (\\?\C:,
// \\?\UNC\server\share, ...), components between either separator, and the
// canonical form as the final path name of the opened object.
#include <algorithm>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "platform/platform.h"
#include "platform/windows/windows_paths.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {
namespace {

constexpr std::string_view NUL_IN_PATH = "strings passed to WinAPI cannot contain NULs";
// Full paths this long or longer go to the system in their verbatim form,
// which it takes at any length: below it every Win32 call takes them as they
// are (a directory's path must leave room for an 8.3 name within MAX_PATH).
constexpr std::size_t LONGEST_PLAIN_PATH = 247;

constexpr bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
constexpr wchar_t upper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// The part of `path` from `at` to its next separator (only '\' when
// `verbatim`), and where that part ends.
std::size_t component_end(NativeView path, std::size_t at, bool verbatim) {
  while (at < path.size() && !(verbatim ? path[at] == L'\\' : is_separator(path[at]))) ++at;
  return at;
}

}  // namespace

namespace windows {

PathPrefix parse_prefix(NativeView path) {
  using Kind = PathPrefix::Kind;
  PathPrefix prefix;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.starts_with(L"\\\\?\\")) {
      const NativeView rest = path.substr(4);
      if (rest.starts_with(L"UNC\\")) {
        const std::size_t server_end = component_end(path, 8, true);
        const std::size_t share_at = std::min(server_end + 1, path.size());
        const std::size_t share_end = component_end(path, share_at, true);
        prefix.kind = Kind::VerbatimUnc;
        prefix.first = path.substr(8, server_end - 8);
        prefix.second = path.substr(share_at, share_end - share_at);
        prefix.length = share_end;
      } else if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == L':' &&
                 (rest.size() == 2 || rest[2] == L'\\')) {
        prefix.kind = Kind::VerbatimDisk;
        prefix.drive = upper(rest[0]);
        prefix.length = 6;
      } else {
        const std::size_t end = component_end(path, 4, true);
        prefix.kind = Kind::Verbatim;
        prefix.first = path.substr(4, end - 4);
        prefix.length = end;
      }
      return prefix;
    }
    if (path.size() >= 4 && path[2] == L'.' && is_separator(path[3])) {
      const std::size_t end = component_end(path, 4, false);
      prefix.kind = Kind::Device;
      prefix.first = path.substr(4, end - 4);
      prefix.length = end;
      return prefix;
    }
    const std::size_t server_end = component_end(path, 2, false);
    const std::size_t share_at = std::min(server_end + 1, path.size());
    const std::size_t share_end = component_end(path, share_at, false);
    if (server_end > 2 && share_end > share_at) {
      prefix.kind = Kind::Unc;
      prefix.first = path.substr(2, server_end - 2);
      prefix.second = path.substr(share_at, share_end - share_at);
      prefix.length = share_end;
    }
    return prefix;
  }
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == L':') {
    prefix.kind = Kind::Disk;
    prefix.drive = upper(path[0]);
    prefix.length = 2;
  }
  return prefix;
}

std::string message_text(std::wstring_view message) {
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'\t')) {
    message.remove_suffix(1);
  }
  return base::utf16_to_utf8(message);
}

std::optional<std::wstring> final_name_from_nt(std::wstring_view object_name, std::wstring_view below_volume,
                                               const std::function<wchar_t(std::wstring_view)>& drive_of) {
  if (below_volume.empty() || below_volume[0] != L'\\' || !object_name.ends_with(below_volume))
    return std::nullopt;
  const std::wstring_view device = object_name.substr(0, object_name.size() - below_volume.size());
  std::wstring out;
  // The DOS devices' own names: \??\C:, \??\UNC (a share's server and
  // share are then part of the name below it), or another DOS device.
  for (std::wstring_view dos : {L"\\??\\", L"\\DosDevices\\", L"\\GLOBAL??\\"}) {
    if (device.starts_with(dos) && device.size() > dos.size()) {
      out = L"\\\\?\\";
      out += device.substr(dos.size());
      out += below_volume;
      return out;
    }
  }
  // The redirector of network shares: the name below it begins with the
  // server and the share.
  for (std::wstring_view redirector : {L"\\Device\\Mup", L"\\Device\\LanmanRedirector"}) {
    if (device == redirector) {
      out = L"\\\\?\\UNC";
      out += below_volume;
      return out;
    }
  }
  if (const wchar_t letter = drive_of(device); letter != 0) {
    out = L"\\\\?\\";
    out += letter;
    out += L':';
    out += below_volume;
    return out;
  }
  return std::nullopt;
}

bool taken_as_written(NativeView path) {
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") || path.empty()) return true;
  if (path.size() > LONGEST_PLAIN_PATH) return false;
  const bool on_drive = path.size() >= 3 && is_letter(path[0]) && path[1] == L':' && is_separator(path[2]);
  const bool on_share = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
  return on_drive || on_share;
}

std::wstring verbatim_of_full_path(std::wstring_view full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\") || full.starts_with(L"\\??\\")) {
    return std::wstring(full);
  }
  if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1])) {
    return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  }
  return L"\\\\?\\" + std::wstring(full);
}

}  // namespace windows

std::size_t match_components(NativeView path, NativeView base) {
  if (base.empty()) return 0;
  const windows::PathPrefix path_prefix = windows::parse_prefix(path);
  const windows::PathPrefix base_prefix = windows::parse_prefix(base);
  if (!path_prefix.same_as(base_prefix)) return NativeView::npos;
  // The root separator is a component of its own, written or implied.
  const auto written_root = [](NativeView text, const windows::PathPrefix& prefix) {
    return text.size() > prefix.length && is_separator(text[prefix.length]);
  };
  const bool path_root = path_prefix.implies_root() || written_root(path, path_prefix);
  const bool base_root = base_prefix.implies_root() || written_root(base, base_prefix);
  if (path_root != base_root) return NativeView::npos;
  std::size_t p = path_prefix.length;
  std::size_t b = base_prefix.length;
  std::size_t matched_end = p + (written_root(path, path_prefix) ? 1 : 0);
  for (;;) {
    while (b < base.size() && is_separator(base[b])) ++b;
    while (p < path.size() && is_separator(path[p])) ++p;
    if (b == base.size()) return matched_end;
    if (p == path.size()) return NativeView::npos;
    std::size_t b_end = b;
    while (b_end < base.size() && !is_separator(base[b_end])) ++b_end;
    std::size_t p_end = p;
    while (p_end < path.size() && !is_separator(path[p_end])) ++p_end;
    if (base.substr(b, b_end - b) != path.substr(p, p_end - p)) return NativeView::npos;
    b = b_end;
    p = p_end;
    matched_end = p_end;
  }
}

namespace windows {

Result<NativeString> final_path_of(const Handle& object) {
  const HANDLE handle = handle_of(object);
  std::wstring out(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) break;
    if (length < out.size()) {
      out.resize(length);
      return out;
    }
    out.resize(length + 1);  // the room it asks for, its NUL included
  }
  const OsError failed = last_error();
  // The other way: the object's NT name, whose end is its name below its
  // volume, and the volume's DOS name in place of the rest.
  constexpr ULONG ROOM = 65536 + 64;
  std::vector<std::uint64_t> names(2 * ROOM / sizeof(std::uint64_t));
  auto* object_name = reinterpret_cast<OBJECT_NAME_INFORMATION*>(names.data());
  auto* below = reinterpret_cast<FILE_NAME_INFORMATION*>(reinterpret_cast<char*>(names.data()) + ROOM);
  ULONG returned = 0;
  IO_STATUS_BLOCK io{};
  if (NtQueryObject(handle, ObjectNameInformation, object_name, ROOM, &returned) != STATUS_OK ||
      NtQueryInformationFile(handle, &io, below, ROOM - 64, FileNameInformation) != STATUS_OK) {
    return base::fail(failed);
  }
  const auto drive_of = [](std::wstring_view device) -> wchar_t {
    const DWORD drives = GetLogicalDrives();
    wchar_t target[1024];
    for (int i = 0; i < 26; ++i) {
      if (!(drives & (1u << i))) continue;
      const wchar_t name[3] = {static_cast<wchar_t>(L'A' + i), L':', 0};
      const DWORD length = QueryDosDeviceW(name, target, 1024);
      if (length != 0 && std::wstring_view(target) == device) return name[0];
    }
    return 0;
  };
  std::optional<std::wstring> name = final_name_from_nt(
      std::wstring_view(object_name->Name.Buffer, object_name->Name.Length / sizeof(wchar_t)),
      std::wstring_view(below->FileName, below->FileNameLength / sizeof(wchar_t)), drive_of);
  if (!name) return base::fail(failed);
  return std::move(*name);
}

}  // namespace windows

base::Result<NativeString, CanonicalError> canonicalize(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return base::fail(CanonicalError{.refusal = NUL_IN_PATH});
  std::wstring path = base::utf8_to_utf16<wchar_t>(text);
  if (!windows::taken_as_written(path)) {
    // Made absolute (against the current directory, "." and ".." taken
    // out) as the system would, then, when it is long, in the form the
    // system takes at any length.
    std::wstring full(path.size() + MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (length == 0) return base::fail(CanonicalError{windows::last_error(), {}});
      if (length < full.size()) {
        full.resize(length);
        break;
      }
      full.resize(length);
    }
    if (path.size() > LONGEST_PLAIN_PATH || full.size() > LONGEST_PLAIN_PATH)
      path = windows::verbatim_of_full_path(full);
  }
  // No access asked for: the object only has to exist and be reachable.
  // Links on the way and at the end are followed.
  const Handle object = windows::own(CreateFileW(path.c_str(), 0, windows::SHARE_ALL, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!object.valid()) return base::fail(CanonicalError{windows::last_error(), {}});
  Result<NativeString> final = windows::final_path_of(object);
  if (!final.ok()) return base::fail(CanonicalError{final.error(), {}});
  return std::move(final).value();
}

}  // namespace sidecar::platform
