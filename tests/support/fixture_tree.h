// A small file tree in a fresh temporary directory, built from rows of
// {path, exact bytes}, directories and links; removed with the object.
#pragma once

#include <string>
#include <string_view>

namespace sidecar::testing {

class FixtureTree {
 public:
  FixtureTree();  // a new empty directory under $TMPDIR (or /tmp)
  ~FixtureTree();
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  // The canonical absolute path of the tree's top directory.
  const std::string& root() const { return root_; }
  // root() + "/" + relative (relative may be empty).
  std::string path(std::string_view relative) const;

  // Parent directories are made as needed. Returns *this for chaining.
  FixtureTree& file(std::string_view relative, std::string_view bytes);
  FixtureTree& dir(std::string_view relative);
  // A symbolic link at `relative` whose stored target is `target`, verbatim.
  FixtureTree& link(std::string_view relative, std::string_view target);
  FixtureTree& chmod(std::string_view relative, unsigned mode);

 private:
  void make_parents(std::string_view relative);
  std::string root_;
};

}  // namespace sidecar::testing
