// FixtureTree on POSIX: direct system calls, so that the exact bytes of names
// and contents (invalid UTF-8, line feeds, backslashes) reach the disk as given.
#include "support/fixture_tree.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace sidecar::testing {

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::chmod(path, 0700);  // so that a mode-000 directory can be emptied
  ::remove(path);
  return 0;
}

// First of the destructor's two walks, giving directories back owner access that a test may have
// removed with chmod(). The depth-first walk visits a directory only after its contents, too late
// for the chmod in remove_entry to let it in.
int make_writable(const char* path, const struct stat* st, int, struct FTW*) {
  if (S_ISDIR(st->st_mode)) ::chmod(path, 0700);
  return 0;
}

}  // namespace

FixtureTree::FixtureTree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/sidecar-test-XXXXXX";
  // mkdtemp overwrites the six X in place, so templ must be a writable buffer and holds the real
  // name afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  ::chmod(templ.c_str(), 0755);  // unprivileged test runs must reach it
  char resolved[PATH_MAX];
  // Where /tmp is itself a link to /private/tmp, root_ starts with /private/tmp, matching paths
  // that code under test has resolved.
  if (!realpath(templ.c_str(), resolved)) throw std::runtime_error("realpath failed");
  root_ = resolved;
}

FixtureTree::~FixtureTree() {
  nftw(root_.c_str(), make_writable, 64, FTW_PHYS);
  // FTW_DEPTH puts children before their directory, which can only be removed once empty; FTW_PHYS
  // keeps the walk from descending through links.
  nftw(root_.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS);
}

std::string FixtureTree::path(std::string_view relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + std::string(relative);
}

void FixtureTree::make_parents(std::string_view relative) {
  // For "a/b/c.txt" this makes "a", then "a/b", and leaves the last component to the caller. A
  // directory that already exists just makes mkdir fail, which is ignored.
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1)) {
    ::mkdir(path(relative.substr(0, slash)).c_str(), 0755);
  }
}

FixtureTree& FixtureTree::file(std::string_view relative, std::string_view bytes) {
  make_parents(relative);
  int fd = ::open(path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path(relative));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so each round resumes at done.
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  return *this;
}

FixtureTree& FixtureTree::dir(std::string_view relative) {
  make_parents(relative);
  ::mkdir(path(relative).c_str(), 0755);
  return *this;
}

FixtureTree& FixtureTree::link(std::string_view relative, std::string_view target) {
  make_parents(relative);
  // The target need not exist, so dangling links can be made; an existing entry at `relative`
  // makes this throw.
  if (::symlink(std::string(target).c_str(), path(relative).c_str()) != 0) {
    throw std::runtime_error("cannot link " + path(relative));
  }
  return *this;
}

bool FixtureTree::can_make_links() { return true; }

FixtureTree& FixtureTree::chmod(std::string_view relative, unsigned mode) {
  ::chmod(path(relative).c_str(), mode);
  return *this;
}

}  // namespace sidecar::testing
