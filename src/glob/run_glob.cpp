// run_glob: the walk of the search target with one GlobVisitor per walker
// thread, each testing file paths relative to the target against its own
// copy of the compiled glob, and the admitted full paths in byte order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/text_arena.h"
#include "base/utf8.h"
#include "glob/glob.h"
#include "platform/platform.h"
#include "workspace/scope.h"

namespace sidecar::glob {
namespace {

constexpr std::string_view PATH_OUTSIDE_TARGET = "walked path outside its target";

class GlobVisitor final : public workspace::WalkVisitor {
 public:
  GlobVisitor(const CompiledGlob& glob, platform::NativeView target, base::TextArena& arena)
      : glob_(glob),
        scratch_(*glob_.regex),
        target_(target),
        arena_(arena),
        ascii_ends_(glob_.ends && base::scan_utf8(glob_.ends->head).ascii &&
                    base::scan_utf8(glob_.ends->tail).ascii),
        last_byte_(ascii_ends_ && !glob_.ends->tail.empty() ? glob_.ends->tail.back() : '\0') {}

  // The common case, kept small: most files fail on their path's last byte.
  workspace::VisitOutcome visit(const workspace::WalkEntry& entry) override {
    // Directories are never listed, even when their path matches; links and
    // other kinds are passed over whatever they point to.
    if (entry.kind != workspace::EntryKind::File) return workspace::VisitOutcome::Continue;
    if (last_byte_ != '\0' && (entry.path.size() == entry.below || entry.path.back() != last_byte_)) {
      return workspace::VisitOutcome::Continue;
    }
    return visit_file<platform::PathUnit>(entry);
  }

  // Paths of bytes are matched as bytes where that decides as their text
  // would; paths of wider units are always matched as text.
  template <typename Unit>
  [[gnu::noinline]] workspace::VisitOutcome visit_file(const workspace::WalkEntry& entry) {
    const std::basic_string_view<Unit> path = entry.path;
    if constexpr (sizeof(Unit) != 1) {
      if (!glob_.matches(scratch_, workspace::display_path(path.substr(entry.below)))) {
        return workspace::VisitOutcome::Continue;
      }
      *entry.report = workspace::EntryReport{1, false, workspace::FileSkip::None,
                                             keep_path(workspace::display_path(path.substr(target_.size())))};
      return workspace::VisitOutcome::Continue;
    } else {
      return visit_bytes(path, entry);
    }
  }

  // Only ever made for units that are bytes.
  template <typename Unit>
  workspace::VisitOutcome visit_bytes(std::basic_string_view<Unit> path, const workspace::WalkEntry& entry) {
    const std::basic_string_view<Unit> target = target_;
    const std::basic_string_view<Unit> below = path.substr(entry.below);
    // ASCII ends decide the path's bytes as they decide its display text:
    // the display keeps every ASCII byte and turns only non-ASCII ones into
    // non-ASCII text, so the same ASCII bytes stand at either end of both.
    // So the bytes are matched at once, before their text is checked.
    if (ascii_ends_ && !glob_.ends->matches(below)) return workspace::VisitOutcome::Continue;
    // The walker names every entry by the target's path and what follows
    // it below the target: "" for the target itself, else "/a/b" (or "a/b"
    // after a target of "/"). Only that rest is kept: the reply puts the
    // target's text before each path.
    if (!path.starts_with(target)) base::fail_invariant(PATH_OUTSIDE_TARGET);
    const std::basic_string_view<Unit> rest = path.substr(target.size());
    const bool valid = base::is_valid_utf8(rest);
    // Otherwise the text matched is the path relative to the target, as
    // display_relative makes it: the part below the target, converted.
    if (!ascii_ends_) {
      if (!valid) buffer_ = workspace::display_path(below);
      if (!glob_.matches(scratch_, valid ? below : std::string_view(buffer_))) {
        return workspace::VisitOutcome::Continue;
      }
    }
    // display_path converts a path piece by piece between separators, so the
    // display of the rest follows the display of the target.
    *entry.report =
        workspace::EntryReport{1, false, workspace::FileSkip::None,
                               keep_path(valid ? rest : std::string_view(workspace::display_path(rest)))};
    return workspace::VisitOutcome::Continue;
  }

  // A path as one record in the arena: its length, then its bytes
  // (path_of reads it back).
  const void* keep_path(std::string_view path) {
    const std::uint32_t length = static_cast<std::uint32_t>(path.size());
    auto* record = static_cast<char*>(arena_.allocate(sizeof length + path.size(), alignof(std::uint32_t)));
    std::memcpy(record, &length, sizeof length);
    std::memcpy(record + sizeof length, path.data(), path.size());
    return record;
  }

  workspace::VisitOutcome visit_error(const workspace::WalkError&) override {
    return workspace::VisitOutcome::Continue;
  }

 private:
  const CompiledGlob glob_;  // this thread's own copy
  regex::Scratch scratch_;
  const platform::NativeView target_;
  base::TextArena& arena_;  // written by this visitor's thread alone
  std::string buffer_;      // a converted text, when it cannot be a view of the path
  const bool ascii_ends_;   // the pattern is literal ends, all ASCII
  const char last_byte_;    // of ASCII ends with a tail: the byte a path must end in; else NUL
};

std::string_view path_of(const void* held) {
  std::uint32_t length;
  std::memcpy(&length, held, sizeof length);
  return {static_cast<const char*>(held) + sizeof length, length};
}

// The admitted paths, in the walk's order.
class PathSink final : public workspace::ResultSink {
 public:
  explicit PathSink(std::uint64_t max_results) {
    // Room asked for up front is only address space until a path lands in
    // it; growing by copies would touch every page twice or more.
    constexpr std::uint64_t RESERVED_PATHS = 1 << 20;
    paths.reserve(std::min(max_results, RESERVED_PATHS));
  }
  void take(const workspace::EntryReport& report, std::uint64_t) override {
    paths.push_back(path_of(report.held));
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
      // Only where the two runs interleave is there anything to merge: the
      // first run's head and the second run's tail are already in place.
      const auto middle = paths.begin() + bounds[k + 1];
      const auto first = std::upper_bound(paths.begin() + bounds[k], middle, *middle);
      const auto last = std::lower_bound(middle, paths.begin() + bounds[k + 2], *(middle - 1));
      std::inplace_merge(first, middle, last);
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
  PathSink sink(budgets.max_results);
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
