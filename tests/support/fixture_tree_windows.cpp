// FixtureTree on Windows: wide Win32 calls on \\?\ paths, so that names the
// Win32 path rules would change (trailing dots and spaces, reserved names
// such as CON) and paths past MAX_PATH reach the disk as given.
#include "support/fixture_tree.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "support/system.h"
#include "support/utf16.h"

namespace sidecar::testing {
namespace {

std::runtime_error failure(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + " (Windows error " + std::to_string(GetLastError()) + ")");
}

// Removes a tree without following its links: a link to a directory is
// removed as the link alone.
void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following "." would recurse without end, and ".." would leave the tree. In a do-while,
      // continue still evaluates the condition, so FindNextFileW moves on.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = dir + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      // DeleteFileW refuses a read-only file, and chmod below sets that attribute, so it is
      // cleared first.
      if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(child.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      }
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_tree(child);
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A link to a directory is itself a directory entry, which DeleteFileW does not remove.
        RemoveDirectoryW(child.c_str());
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &found));
    // The search handle keeps the directory open, so it is closed before the directory is removed.
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

std::wstring final_path(const std::wstring& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw failure("cannot open", to_utf8(path));
  std::wstring out(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // On success the length leaves out the terminating null; when the buffer is too small it is the
  // size needed, null included. A path of 300 characters first returns 301, the buffer grows to
  // 302, and the second call returns 300.
  if (length >= out.size()) {
    out.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(handle);
  if (length == 0 || length >= out.size()) throw failure("no final path name for", to_utf8(path));
  out.resize(length);
  return out;
}

// The Win32 form of a \\?\C:\ path, which the path rules normalise (".."),
// for questions about a link's target.
std::wstring without_prefix(const std::wstring& path) {
  return path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\?\\UNC\\") ? path.substr(4) : path;
}

bool is_absolute(std::string_view path) {
  return path.starts_with("\\") || path.starts_with("/") || (path.size() >= 2 && path[1] == ':');
}

std::string backslashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

FixtureTree::FixtureTree() {
  std::wstring temp(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (length == 0 || length > temp.size()) throw failure("no temp directory", "");
  temp.resize(length);
  if (!temp.ends_with(L"\\")) temp += L'\\';
  // A name no other test process picks: process id and a counter.
  static std::atomic<unsigned> next{0};
  // Each attempt takes a new counter value, so a directory left by an earlier process with the
  // same id is stepped over. Errors other than an existing name throw at once.
  for (int attempt = 0;; ++attempt) {
    wchar_t name[64];
    std::swprintf(name, 64, L"sidecar-test-%lx-%x", GetCurrentProcessId(), next++);
    const std::wstring dir = temp + name;
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      root_ = to_utf8(final_path(dir));
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 1000)
      throw failure("cannot create", to_utf8(dir));
  }
}

FixtureTree::~FixtureTree() {
  // Modes set on the Linux side may close a directory to its owner too.
  if (modes_changed_) run_on_linux_side("chmod -R u+rwX '" + linux_path_of(root_) + "'");
  remove_tree(to_utf16(root_));
}

std::string FixtureTree::path(std::string_view relative) const {
  if (relative.empty()) return root_;
  return root_ + "\\" + backslashes(relative);
}

// For "a/b/c.txt" this makes "a" and then "a\b", but not the last name. Parents are found by '/'
// alone. The call fails for a parent that is already there, so its result is not checked.
void FixtureTree::make_parents(std::string_view relative) {
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1)) {
    CreateDirectoryW(to_utf16(path(relative.substr(0, slash))).c_str(), nullptr);
  }
}

FixtureTree& FixtureTree::file(std::string_view relative, std::string_view bytes) {
  make_parents(relative);
  const HANDLE file = CreateFileW(to_utf16(path(relative)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw failure("cannot create", path(relative));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so larger contents go out in pieces of at most 1 GiB.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
  CloseHandle(file);
  return *this;
}

FixtureTree& FixtureTree::dir(std::string_view relative) {
  make_parents(relative);
  CreateDirectoryW(to_utf16(path(relative)).c_str(), nullptr);
  return *this;
}

FixtureTree& FixtureTree::link(std::string_view relative, std::string_view target) {
  make_parents(relative);
  const std::wstring at = to_utf16(path(relative));
  const std::wstring stored = to_utf16(backslashes(target));
  const std::size_t parent_end = at.rfind(L'\\');
  // A relative target counts from the link's own directory. With the link at \\?\C:\t\a\l and the
  // target "../d", this asks about C:\t\a\..\d, which is C:\t\d; the prefix has to go because ".."
  // is not resolved behind it.
  const std::wstring resolved =
      is_absolute(target) ? stored : without_prefix(at.substr(0, parent_end)) + L"\\" + stored;
  const DWORD target_attributes = GetFileAttributesW(resolved.c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows stores in the link whether it points to a directory. A target that does not exist yet
  // gives a file link.
  if (target_attributes != INVALID_FILE_ATTRIBUTES && (target_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  // Wine reports success and makes nothing: the link must be there after.
  const bool made = CreateSymbolicLinkW(at.c_str(), stored.c_str(), flags);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    throw failure("cannot link", path(relative));
  }
  return *this;
}

FixtureTree& FixtureTree::chmod(std::string_view relative, unsigned mode) {
  if (under_wine()) {
    // The file lies on the Linux side: its real permission bits.
    char octal[8];
    // Three octal digits, so 0644 gives "644" and 0 gives "000"; bits above 0777 are dropped.
    std::snprintf(octal, sizeof octal, "%03o", mode & 0777);
    const std::string on_linux = linux_path_of(path(relative));
    // The path stands between single quotes in the command, so one that holds a quote is refused.
    if (on_linux.empty() || on_linux.find('\'') != std::string::npos ||
        run_on_linux_side(std::string("chmod ") + octal + " '" + on_linux + "'") != 0) {
      throw failure("cannot chmod", path(relative));
    }
    // Tells the destructor to restore the owner's access before it deletes the tree.
    modes_changed_ = true;
    return *this;
  }
  const std::wstring at = to_utf16(path(relative));
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw failure("cannot chmod", path(relative));
  // Only the owner's write bit counts here: 0444 sets the read-only attribute, 0644 clears it.
  SetFileAttributesW(at.c_str(), (mode & 0200) ? attributes & ~FILE_ATTRIBUTE_READONLY
                                               : attributes | FILE_ATTRIBUTE_READONLY);
  return *this;
}

bool FixtureTree::can_make_links() {
  // Probed once per process and then remembered. Only the link call is inside the try, so a
  // failure to create the probe tree itself is thrown to the caller.
  static const bool can = [] {
    FixtureTree probe;
    probe.dir("d");
    try {
      probe.link("l", "d");
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }();
  return can;
}

}  // namespace sidecar::testing
