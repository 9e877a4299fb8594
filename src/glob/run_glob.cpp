// run_glob: the walk of the search target with one GlobVisitor per walker
// thread, each testing file paths relative to the target against its own
// copy of the compiled glob, and the shared list of admitted full paths.
#include <memory>
#include <mutex>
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

constexpr std::string_view LOCK_POISONED = "glob path lock poisoned";
constexpr std::string_view COLLECTION_LEAKED = "glob path collection leaked";

// The admitted paths of a run. Each visitor keeps the texts in an arena of
// its own, which it alone writes during the walk; the list holds views and
// the arenas. A std::mutex cannot be poisoned, so the list marks itself
// while an append is under way: if the append throws (out of memory), the
// mark stays and every later taker of the lock ends the process instead of
// trusting the list.
class PathList {
 public:
  std::shared_ptr<base::TextArena> add_arena() {
    auto arena = std::make_shared<base::TextArena>();
    Hold hold(*this);
    arenas_.push_back(arena);
    hold.done();
    return arena;
  }

  void append(std::string_view path) {
    Hold hold(*this);
    paths_.push_back(path);
    hold.done();
  }

  // The paths and the arenas that own their texts.
  std::vector<std::string_view> take(std::vector<std::shared_ptr<const void>>& storage) {
    Hold hold(*this);
    storage.assign(arenas_.begin(), arenas_.end());
    hold.done();
    return std::move(paths_);
  }

 private:
  class Hold {
   public:
    explicit Hold(PathList& list) : list_(list), lock_(list.lock_) {
      if (list_.poisoned_) base::fail_invariant(LOCK_POISONED);
      list_.poisoned_ = true;
    }
    void done() { list_.poisoned_ = false; }

   private:
    PathList& list_;
    std::lock_guard<std::mutex> lock_;
  };

  std::mutex lock_;
  bool poisoned_ = false;  // guarded by lock_
  std::vector<std::string_view> paths_;  // guarded by lock_
  std::vector<std::shared_ptr<base::TextArena>> arenas_;  // guarded by lock_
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
        arena_(paths_->add_arena()) {}

  workspace::VisitOutcome visit(const workspace::WalkEntry& entry) override {
    if (!workspace::check_budgets(*state_, budgets_)) return workspace::VisitOutcome::Quit;
    // Directories are never listed, even when their path matches; links and
    // other kinds are passed over whatever they point to.
    if (entry.kind != workspace::EntryKind::File) return workspace::VisitOutcome::Continue;
    if (!glob_.regex->is_match(scratch_, match_text(entry.path))) return workspace::VisitOutcome::Continue;
    if (!workspace::admit_result(*state_, budgets_)) return workspace::VisitOutcome::Quit;
    paths_->append(arena_->copy(display_text(entry.path)));
    return workspace::VisitOutcome::Continue;
  }

  // The path relative to the target, as display_relative makes it.
  std::string_view match_text(std::string_view path) {
    // Fast path: the walker builds every path as the target, '/', and the
    // names below it. When that rest is valid UTF-8, display_relative would
    // return it unchanged, so it is used in place without a copy.
    if (path.size() == target_.size() && path == target_) return {};
    if (path.size() > target_.size() + 1 && path.starts_with(target_) && !target_.ends_with('/') &&
        path[target_.size()] == '/' && path[target_.size() + 1] != '/') {
      std::string_view rest = path.substr(target_.size() + 1);
      if (base::is_valid_utf8(rest)) return rest;
    }
    buffer_ = workspace::display_relative(path, target_);
    return buffer_;
  }

  // display_path of a walked path, which is the path itself when it is
  // valid UTF-8.
  std::string_view display_text(std::string_view path) {
    if (base::is_valid_utf8(path)) return path;
    buffer_ = workspace::display_path(path);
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
  std::shared_ptr<base::TextArena> arena_;  // written by this visitor's thread alone
  std::string buffer_;  // a converted text, when it cannot be a view of the path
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
  paths.reset();
  // admit_result already keeps the list within max_results; the cut states
  // the contract rather than relying on it.
  if (outcome.paths.size() > request.max_results) outcome.paths.resize(static_cast<std::size_t>(request.max_results));
  return outcome;
}

}  // namespace sidecar::glob
