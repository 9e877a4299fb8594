// A small file tree in a fresh temporary directory, built from rows of
// {path, exact bytes}, directories and links; removed with the object.
// Per platform: fixture_tree_posix.cpp, fixture_tree_windows.cpp.
#pragma once

#include <string>
#include <string_view>

namespace sidecar::testing {

class FixtureTree {
 public:
  // A new empty directory: under $TMPDIR (or /tmp) on POSIX, under the
  // Windows temp directory (GetTempPathW) on Windows.
  FixtureTree();
  ~FixtureTree();
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  // The canonical absolute path of the tree's top directory, as the
  // system's canonical form gives it: /tmp/sidecar-test-Ab3dEf on POSIX,
  // \\?\C:\...\sidecar-test-1a2b on Windows (UTF-8).
  const std::string& root() const { return root_; }
  // root(), the separator ('/', or '\' on Windows, where the '/' of
  // `relative` become '\' too) and relative; root() when relative is empty.
  std::string path(std::string_view relative) const;

  // Relative paths use '/'. Parent directories are made as needed. Names
  // are bytes on POSIX; on Windows they must be UTF-8 (std::runtime_error
  // otherwise). Returns *this for chaining.
  FixtureTree& file(std::string_view relative, std::string_view bytes);
  FixtureTree& dir(std::string_view relative);
  // A symbolic link at `relative` whose stored target is `target`, verbatim
  // (on Windows with '\' for '/', a directory link when the target is a
  // directory). Throws std::runtime_error when no link is made.
  FixtureTree& link(std::string_view relative, std::string_view target);
  // The permission bits on POSIX, and under Wine, on the Linux side where
  // the files lie; on Windows only the write bit (0200) counts, as the
  // read-only attribute.
  FixtureTree& chmod(std::string_view relative, unsigned mode);

  // Whether this system lets the tests make symbolic links: always on
  // POSIX; on Windows when the process may (developer mode or the
  // privilege), and never under Wine, whose CreateSymbolicLinkW reports
  // success and makes nothing.
  static bool can_make_links();

 private:
  void make_parents(std::string_view relative);
  std::string root_;
  [[maybe_unused]] bool modes_changed_ = false;  // some mode set on the Linux side (Wine)
};

}  // namespace sidecar::testing
