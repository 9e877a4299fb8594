// run_glob: the walk of the search target with one GlobVisitor per walker
// thread, each testing file paths relative to the target against its own
// copy of the compiled glob, and the admitted full paths in byte order.
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/text_arena.h"
#include "base/utf8.h"
#include "glob/glob.h"
#include "workspace/scope.h"

namespace sidecar::glob {
namespace {

constexpr std::string_view PATH_OUTSIDE_TARGET = "walked path outside its target";

class GlobVisitor final : public workspace::WalkVisitor {
 public:
  GlobVisitor(const CompiledGlob& glob, std::string_view target, base::TextArena& arena)
      : glob_(glob), scratch_(*glob_.regex), target_(target), arena_(arena) {}

  workspace::VisitOutcome visit(const workspace::WalkEntry& entry) override {
    // Directories are never listed, even when their path matches; links and
    // other kinds are passed over whatever they point to.
    if (entry.kind != workspace::EntryKind::File) return workspace::VisitOutcome::Continue;
    // The walker names every entry by the target's path and what follows
    // it below the target: "" for the target itself, else "/a/b" (or "a/b"
    // after a target of "/"). Only that rest is kept: the reply puts the
    // target's text before each path.
    if (!entry.path.starts_with(target_)) base::fail_invariant(PATH_OUTSIDE_TARGET);
    const std::string_view rest = entry.path.substr(target_.size());
    const bool valid = base::is_valid_utf8(rest);
    // The text matched is the path relative to the target, as
    // display_relative makes it: the part below the target, converted.
    const std::string_view below = entry.path.substr(entry.below);
    if (!valid) buffer_ = workspace::display_path(below);
    if (!glob_.matches(scratch_, valid ? below : std::string_view(buffer_))) {
      return workspace::VisitOutcome::Continue;
    }
    // display_path converts a path piece by piece between separators, so the
    // display of the rest follows the display of the target.
    const std::string_view shown =
        arena_.copy(valid ? rest : std::string_view(workspace::display_path(rest)));
    const std::span<std::string_view> held = arena_.copy(std::span<const std::string_view>(&shown, 1));
    *entry.report = workspace::EntryReport{1, false, workspace::FileSkip::None, held.data()};
    return workspace::VisitOutcome::Continue;
  }

  workspace::VisitOutcome visit_error(const workspace::WalkError&) override {
    return workspace::VisitOutcome::Continue;
  }

 private:
  const CompiledGlob glob_;  // this thread's own copy
  regex::Scratch scratch_;
  const std::string_view target_;
  base::TextArena& arena_;  // written by this visitor's thread alone
  std::string buffer_;      // a converted text, when it cannot be a view of the path
};

// The admitted paths, in the walk's order.
class PathSink final : public workspace::ResultSink {
 public:
  void take(const workspace::EntryReport& report, std::uint64_t) override {
    paths.push_back(*static_cast<const std::string_view*>(report.held));
  }
  std::vector<std::string_view> paths;
};

// Sorts paths that come in the walk's order into byte order. The two
// differ only where a directory's name is continued in a sibling's by a byte
// below '/' ("a" and "a.c": "a/x" comes first in the walk, after "a.c" in
// bytes), so the walk's order is a few long ascending runs, merged here
// pairwise: far fewer comparisons of long common prefixes than a full sort.
void sort_walk_order(std::vector<std::string_view>& paths) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 1; i < paths.size(); ++i) {
    if (paths[i] < paths[i - 1]) bounds.push_back(i);
  }
  bounds.push_back(paths.size());
  // bounds holds the edges of the runs: runs = bounds.size() - 1.
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged{0};
    std::size_t k = 0;
    for (; k + 2 < bounds.size(); k += 2) {
      std::inplace_merge(paths.begin() + bounds[k], paths.begin() + bounds[k + 1],
                         paths.begin() + bounds[k + 2]);
      merged.push_back(bounds[k + 2]);
    }
    if (k + 1 < bounds.size()) merged.push_back(bounds.back());  // an odd run, carried as it is
    bounds = std::move(merged);
  }
}

}  // namespace

GlobOutcome run_glob(const workspace::SearchScope& scope, const CompiledGlob& glob,
                     const workspace::WalkBudgets& budgets, const workspace::ExcludedDirSet& excluded) {
  // One arena per visitor, made here so that they outlive the walk: the
  // admitted paths are views into them.
  std::vector<std::shared_ptr<base::TextArena>> arenas;
  PathSink sink;
  GlobOutcome outcome;
  outcome.summary = workspace::run_search(
      scope, excluded, budgets,
      [&]() -> std::unique_ptr<workspace::WalkVisitor> {
        arenas.push_back(std::make_shared<base::TextArena>());
        return std::make_unique<GlobVisitor>(glob, scope.target, *arenas.back());
      },
      sink);
  // Byte-wise order of the UTF-8 texts; a prefix sorts first. All paths
  // share their first part, so the rests sort as the whole texts do.
  sort_walk_order(sink.paths);
  outcome.paths = std::move(sink.paths);
  outcome.storage.assign(arenas.begin(), arenas.end());
  outcome.path_prefix = workspace::display_path(scope.target);
  return outcome;
}

}  // namespace sidecar::glob
