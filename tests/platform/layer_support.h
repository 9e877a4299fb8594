// What the tests of the platform layer share: names for kinds, a fixture's
// top directory opened as the walk opens its target, and a listing sink
// that reads names as the walk does.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixture_tree.h"
#include "support/native_path.h"

namespace sidecar::platform {

inline const char* kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "file";
    case EntryKind::Directory:
      return "directory";
    case EntryKind::Link:
      return "link";
    case EntryKind::Other:
      return "other";
  }
  return "?";
}

inline const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other:
      return "other";
    case ErrorKind::NotFound:
      return "not found";
    case ErrorKind::AccessDenied:
      return "access denied";
    case ErrorKind::Link:
      return "link";
    case ErrorKind::ProcessOutOfHandles:
      return "process out of handles";
    case ErrorKind::SystemOutOfHandles:
      return "system out of handles";
    case ErrorKind::OutOfMemory:
      return "out of memory";
  }
  return "?";
}

// The tree's top directory, open for listing, reached as the walk reaches
// its target.
inline Handle open_tree(const testing::FixtureTree& tree) {
  const NativeString root = testing::native(tree.root());
  auto reached = reach(root, root);
  return reached.ok() ? std::move(reached.value().listing) : Handle();
}

// What opening a child gave: "ok <kind of the opened object>" or "error
// <kind of the error>".
inline std::string opening(const Handle& dir, NativeView name, OpenFor purpose) {
  Result<Handle> opened = open_child(dir, name, purpose);
  if (!opened.ok()) return std::string("error ") + error_kind_name(opened.error().kind());
  Result<FileStatus> status = status_of(opened.value());
  return std::string("ok ") + (status.ok() ? kind_name(status.value().kind) : "unknown");
}

// Collects what a listing hands over, reading each name as the walk does:
// its first units as whole words and a short name as one block.
class CollectingSink final : public ListingSink {
 public:
  void start() override {
    ++starts;
    rows.clear();
  }
  void reserve(std::size_t, std::size_t) override {}
  void add(const PathUnit* name, std::size_t length, EntryKind kind, bool kind_known) override {
    PathUnit block[LISTED_NAME_SLACK];
    std::copy(name, name + LISTED_NAME_SLACK, block);
    terminated = terminated && name[length] == 0;
    rows.push_back({NativeString(name, length), kind, kind_known});
  }
  struct Row {
    NativeString name;
    EntryKind kind;
    bool known;
  };
  std::vector<Row> rows;
  int starts = 0;
  bool terminated = true;
};

}  // namespace sidecar::platform
