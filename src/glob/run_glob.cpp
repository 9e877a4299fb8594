// run_glob: the walk of the search target with one GlobVisitor per walker
// thread, each testing file paths relative to the target against its own
// copy of the compiled glob, and the shared list of admitted full paths.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/poisonable_lock.h"
#include "base/text_arena.h"
#include "base/utf8.h"
#include "glob/glob.h"
#include "workspace/scope.h"

namespace sidecar::glob {
namespace {

constexpr std::string_view LOCK_POISONED = "glob path lock poisoned";
constexpr std::string_view COLLECTION_LEAKED = "glob path collection leaked";
constexpr std::string_view PATH_OUTSIDE_TARGET = "walked path outside its target";

// What one visitor admitted: the texts in an arena and views of them. Its
// visitor alone writes it, during the walk; the runner reads it after.
struct Shelf {
  base::TextArena arena;
  std::vector<std::string_view> paths;
};

// The admitted paths of a run, on one shelf per visitor, so that admitted
// paths are put away without a lock. The lock guards the list of shelves.
class PathList {
 public:
  std::shared_ptr<Shelf> add_shelf() {
    auto shelf = std::make_shared<Shelf>();
    lock_.run([&] { shelves_.push_back(shelf); });
    return shelf;
  }

  // All paths, and the shelves that own their texts.
  std::vector<std::string_view> take(std::vector<std::shared_ptr<const void>>& storage) {
    return lock_.run([&] {
      // Everything that may fail to allocate comes before the shelves change.
      std::size_t total = 0;
      for (const std::shared_ptr<Shelf>& shelf : shelves_) total += shelf->paths.size();
      std::vector<std::string_view> paths;
      paths.reserve(total);
      for (const std::shared_ptr<Shelf>& shelf : shelves_) {
        paths.insert(paths.end(), shelf->paths.begin(), shelf->paths.end());
      }
      storage.assign(shelves_.begin(), shelves_.end());
      for (const std::shared_ptr<Shelf>& shelf : shelves_) shelf->paths = {};
      return paths;
    });
  }

 private:
  base::PoisonableLock lock_{LOCK_POISONED};
  std::vector<std::shared_ptr<Shelf>> shelves_;  // guarded by lock_
};

class GlobVisitor final : public workspace::WalkVisitor {
 public:
  GlobVisitor(const CompiledGlob& glob, std::shared_ptr<workspace::SharedWalkerState> state,
              const workspace::WalkBudgets& budgets, std::string_view target, std::shared_ptr<PathList> paths)
      : glob_(glob),
        scratch_(*glob_.regex),
        state_(std::move(state)),
        budgets_(budgets),
        target_(target),
        paths_(std::move(paths)),
        shelf_(paths_->add_shelf()) {}

  workspace::VisitOutcome visit(const workspace::WalkEntry& entry) override {
    if (!workspace::check_budgets(*state_, budgets_)) return workspace::VisitOutcome::Quit;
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
    if (!glob_.regex->is_match(scratch_, match_text(entry.path, rest, valid))) {
      return workspace::VisitOutcome::Continue;
    }
    if (!workspace::admit_result(*state_, budgets_)) return workspace::VisitOutcome::Quit;
    // display_path converts a path piece by piece between separators, so the
    // display of the rest follows the display of the target.
    if (!valid) {
      buffer_ = workspace::display_path(rest);
      shelf_->paths.push_back(shelf_->arena.copy(buffer_));
    } else {
      shelf_->paths.push_back(shelf_->arena.copy(rest));
    }
    return workspace::VisitOutcome::Continue;
  }

  // The path relative to the target, as display_relative makes it.
  std::string_view match_text(std::string_view path, std::string_view rest, bool valid) {
    // Fast path: a valid rest after one separator is what display_relative
    // would return, so it is used in place without a copy.
    if (rest.empty()) return {};
    if (valid && rest.size() > 1 && rest[0] == '/' && rest[1] != '/') return rest.substr(1);
    buffer_ = workspace::display_relative(path, target_);
    return buffer_;
  }

  workspace::VisitOutcome visit_error(const workspace::WalkError&) override {
    // The error still counts as a visited entry; otherwise it leaves no trace.
    if (!workspace::check_budgets(*state_, budgets_)) return workspace::VisitOutcome::Quit;
    return workspace::VisitOutcome::Continue;
  }

 private:
  const CompiledGlob glob_;  // this thread's own copy
  regex::Scratch scratch_;
  std::shared_ptr<workspace::SharedWalkerState> state_;
  const workspace::WalkBudgets budgets_;
  const std::string_view target_;
  std::shared_ptr<PathList> paths_;
  std::shared_ptr<Shelf> shelf_;  // written by this visitor's thread alone
  std::string buffer_;            // a converted text, when it cannot be a view of the path
};

}  // namespace

GlobOutcome run_glob(std::string_view target, const CompiledGlob& glob, const protocol::Request& request,
                     const workspace::ExcludedDirSet& excluded, workspace::Clock::time_point start) {
  const workspace::WalkBudgets budgets{request.max_visited, request.walltime_ms, request.max_results, start};
  auto state = std::make_shared<workspace::SharedWalkerState>();
  auto paths = std::make_shared<PathList>();

  workspace::Walk walk = workspace::configure_walk(target, excluded, state->pruned);
  // The factory captures the runner's handles by reference and gives every
  // visitor copies of its own, so that once the walk has ended and its
  // visitors are gone the runner is the sole holder again.
  walk.run([&]() -> std::unique_ptr<workspace::WalkVisitor> {
    return std::make_unique<GlobVisitor>(glob, state, budgets, target, paths);
  });

  GlobOutcome outcome;
  outcome.summary = workspace::finish_walk(std::move(state));
  if (paths.use_count() != 1) base::fail_invariant(COLLECTION_LEAKED);
  outcome.paths = paths->take(outcome.storage);
  outcome.path_prefix = workspace::display_path(target);
  paths.reset();
  // admit_result already keeps the list within max_results; the cut states
  // the contract rather than relying on it.
  if (outcome.paths.size() > request.max_results) outcome.paths.resize(static_cast<std::size_t>(request.max_results));
  return outcome;
}

}  // namespace sidecar::glob
