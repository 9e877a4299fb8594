// Reaching the target on Windows: the volume's or share's root opened by its
// path (\\?\C:\, \\?\UNC\server\share\), then one name at a time, each
// opened relative to the handle before it as an NT name, a reparse point
// refused: so that reserved names (CON, nul.txt), trailing dots and spaces
// and paths of any length are reached as they are stored, and a link
// swapped in since canonicalisation is never followed.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/windows_paths.h"
#include "platform/windows/windows_util.h"

namespace sidecar::platform {
namespace {

// Directories on the way are opened for passing through only.
constexpr ACCESS_MASK STEP_ACCESS = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK TOP_LISTING_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// The names after the prefix and the root, between either separator.
std::vector<NativeView> names_of(NativeView path) {
  std::vector<NativeView> names;
  std::size_t at = windows::parse_prefix(path).length;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > at) names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

bool means_no_handle(const OsError& error) {
  return error.shortage() || error.kind() == ErrorKind::OutOfMemory;
}

Result<Handle> open_top(NativeView target, ACCESS_MASK access) {
  std::wstring top(target.substr(0, windows::parse_prefix(target).length));
  top += L'\\';
  Handle opened = windows::own(CreateFileW(top.c_str(), access | SYNCHRONIZE, windows::SHARE_ALL, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.valid()) return base::fail(windows::last_error());
  return opened;
}

// One directory on the way: neither a link nor anything but a directory.
Result<Handle> step(const Handle& from, NativeView name) {
  Result<Handle> next = windows::open_relative(from, name, STEP_ACCESS, FILE_DIRECTORY_FILE);
  if (!next.ok()) {
    if (next.error().code() != ERROR_DIRECTORY) return next;
    Result<FileStatus> seen = status_at(from, name);
    const bool link = seen.ok() && seen.value().kind == EntryKind::Link;
    return base::fail(OsError::from_code(link ? windows::LINK_ERROR : ERROR_DIRECTORY));
  }
  Result<windows::Attributes> attributes = windows::attributes_of(next.value());
  if (!attributes.ok()) return base::fail(attributes.error());
  if (attributes.value().attributes & windows::ATTRIBUTE_REPARSE_POINT) {
    return base::fail(OsError::from_code(windows::LINK_ERROR));
  }
  return next;
}

}  // namespace

base::Result<Reached, ReachError> reach(NativeView root, NativeView target) {
  const std::vector<NativeView> names = names_of(target);
  // Names [0, in_root) are the root's: a failure there is the root's.
  const std::size_t in_root = names_of(root).size();
  const auto failed = [in_root](std::size_t at, OsError error) {
    return base::fail(ReachError{error, at < in_root});
  };

  if (names.empty()) {
    // The root of a volume or share, which no directory holds: opened for
    // listing by its path.
    Result<Handle> top = open_top(target, TOP_LISTING_ACCESS);
    Reached reached{Handle(), {}, {}, EntryKind::Directory, Handle(), std::nullopt};
    if (!top.ok()) {
      if (means_no_handle(top.error()) || top.error().kind() == ErrorKind::NotFound) {
        return base::fail(ReachError{top.error(), true});
      }
      reached.listing_error = top.error();
      return reached;
    }
    Result<FileStatus> status = status_of(top.value());
    if (!status.ok()) return base::fail(ReachError{status.error(), true});
    reached.identity = status.value().identity;
    reached.listing = std::move(top).value();
    return reached;
  }

  Result<Handle> top = open_top(target, STEP_ACCESS);
  if (!top.ok()) return base::fail(ReachError{top.error(), true});
  Handle parent = std::move(top).value();
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    Result<Handle> next = step(parent, names[i]);
    if (!next.ok()) return failed(i, next.error());
    parent = std::move(next).value();
  }

  // The last name, looked at as itself.
  const std::size_t last = names.size() - 1;
  const NativeView name = names[last];
  Result<FileStatus> seen = status_at(parent, name);
  if (!seen.ok()) return failed(last, seen.error());
  if (seen.value().kind == EntryKind::Link) return failed(last, OsError::from_code(windows::LINK_ERROR));
  Reached reached{Handle(),          NativeString(name), seen.value().identity,
                  seen.value().kind, Handle(),           std::nullopt};
  if (seen.value().kind != EntryKind::Directory) {
    reached.parent = std::move(parent);
    return reached;
  }
  // A directory, opened for listing from its parent there and then.
  Result<Handle> listing = open_child(parent, name, OpenFor::Listing);
  if (!listing.ok()) {
    const OsError error = listing.error();
    // Gone or swapped since it was looked at, or no handle to be had: no
    // directory to report as unreadable.
    if (error.kind() == ErrorKind::NotFound || error.kind() == ErrorKind::Link || means_no_handle(error)) {
      return failed(last, error);
    }
    reached.listing_error = error;
    return reached;
  }
  Result<FileStatus> opened = status_of(listing.value());
  if (!opened.ok()) return failed(last, opened.error());
  if (opened.value().identity != seen.value().identity) return failed(last, OsError::not_found());
  reached.listing = std::move(listing).value();
  return reached;
}

}  // namespace sidecar::platform
