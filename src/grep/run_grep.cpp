// run_grep: the walk with one GrepVisitor per walker thread, the shared
// MatchList they append to, and the ordering of what they collected.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/fatal.h"
#include "base/utf8.h"
#include "grep/collect.h"
#include "grep/grep.h"
#include "grep/search_file.h"
#include "grep/text_scan.h"

namespace sidecar::grep {
namespace {

using workspace::VisitOutcome;

class GrepVisitor final : public workspace::WalkVisitor, private LineSink {
 public:
  GrepVisitor(const LineMatcher& matcher, std::shared_ptr<workspace::SharedWalkerState> state,
              std::shared_ptr<MatchList> list, const workspace::WalkBudgets& budgets,
              std::uint64_t max_file_bytes, std::string_view root)
      : searcher_(matcher),
        state_(std::move(state)),
        list_(std::move(list)),
        budgets_(budgets),
        max_file_bytes_(max_file_bytes),
        root_(root),
        arena_(std::make_shared<base::TextArena>()) {
    list_->lock.run([&] { list_->arenas.push_back(arena_); });
  }

  VisitOutcome visit(const workspace::WalkEntry& entry) override {
    if (!workspace::check_budgets(*state_, budgets_)) return VisitOutcome::Quit;
    if (entry.kind != workspace::EntryKind::File) return VisitOutcome::Continue;
    lines_.clear();
    // Admission only ever gets harder, so the lines past what is left of the
    // result budget now would all be refused: the scan stops at the first.
    const std::uint64_t admitted = state_->results_admitted.load(std::memory_order_relaxed);
    room_ = budgets_.max_results - std::min(admitted, budgets_.max_results);
    overflowed_ = false;
    switch (search_file(searcher_, entry, max_file_bytes_, *this)) {
      case FileOutcome::Scanned:
        break;
      case FileOutcome::SkippedSize:
        state_->files_skipped_size.fetch_add(1, std::memory_order_relaxed);
        return VisitOutcome::Continue;
      case FileOutcome::SkippedBinary:
        state_->files_skipped_binary.fetch_add(1, std::memory_order_relaxed);
        return VisitOutcome::Continue;
      case FileOutcome::NotSearched:
        return VisitOutcome::Continue;
    }
    if (lines_.empty() && !overflowed_) return VisitOutcome::Continue;
    return store(entry.path);
  }

  VisitOutcome visit_error(const workspace::WalkError&) override {
    if (!workspace::check_budgets(*state_, budgets_)) return VisitOutcome::Quit;
    return VisitOutcome::Continue;
  }

 private:
  bool accept(std::uint64_t line_number, std::string_view line) override {
    if (lines_.size() >= room_) {
      overflowed_ = true;
      return false;
    }
    lines_.push_back({{}, line_number, reported_line(line, *arena_)});
    return true;
  }

  // Admits the file's lines one by one; the first refusal drops the rest.
  // The record is built before the lock is taken, so that the lock is held
  // only for the admissions and one append.
  VisitOutcome store(std::string_view path) {
    const std::string_view shown = arena_->copy(workspace::display_relative(path, root_));
    for (protocol::LineMatch& line : lines_) line.path = shown;
    // The scan hands lines over in order, so this rarely has work to do.
    const auto by_number = [](const protocol::LineMatch& x, const protocol::LineMatch& y) {
      return x.line_number < y.line_number;
    };
    if (!std::is_sorted(lines_.begin(), lines_.end(), by_number)) {
      std::stable_sort(lines_.begin(), lines_.end(), by_number);
    }
    path_order_key(path, key_);
    FileMatches file{arena_->copy(key_), arena_->copy(std::span<const protocol::LineMatch>(lines_))};

    return list_->lock.run([&] {
      std::size_t admitted = 0;
      while (admitted < file.lines.size() && workspace::admit_result(*state_, budgets_)) ++admitted;
      // A line left out of the scan still asks, so that its refusal is
      // recorded as the budget's.
      const bool refused =
          admitted < file.lines.size() || (overflowed_ && !workspace::admit_result(*state_, budgets_));
      if (admitted > 0) {
        file.lines = file.lines.first(admitted);
        list_->files.push_back(file);
      }
      return refused ? VisitOutcome::Quit : VisitOutcome::Continue;
    });
  }

  FileSearcher searcher_;
  std::shared_ptr<workspace::SharedWalkerState> state_;
  std::shared_ptr<MatchList> list_;
  workspace::WalkBudgets budgets_;
  std::uint64_t max_file_bytes_;
  std::string_view root_;
  std::shared_ptr<base::TextArena> arena_;  // written by this visitor's thread alone
  std::vector<protocol::LineMatch> lines_;  // the file being searched; paths set at store
  std::uint64_t room_ = 0;                  // lines of this file that admission might still take
  bool overflowed_ = false;                 // a selected line came past room_ and ended the scan
  std::string key_;                         // the order key being built
};

}  // namespace

std::string_view reported_line(std::string_view line, base::TextArena& arena) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  // A scanned file has passed the UTF-8 test, so the conversion is for
  // texts that come from elsewhere.
  if (base::is_valid_utf8(line)) return arena.copy(line);
  return arena.copy(base::to_utf8_lossy(line));
}

void path_order_key(std::string_view path, std::string& key) {
  key.clear();
  std::size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '/') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (!key.empty()) key.push_back('\0');
    key.append(path.substr(at, end - at));
    at = end;
  }
}

std::vector<std::span<const protocol::LineMatch>> order_matches(std::vector<FileMatches> files,
                                                                std::uint64_t max_results) {
  // A walk lists every file once, so no two keys are equal and the order
  // does not depend on which thread stored which file first.
  std::sort(files.begin(), files.end(),
            [](const FileMatches& x, const FileMatches& y) { return x.order_key < y.order_key; });
  std::vector<std::span<const protocol::LineMatch>> runs;
  runs.reserve(files.size());
  std::uint64_t left = max_results;
  for (const FileMatches& file : files) {
    if (left == 0) break;
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(file.lines.size(), left));
    runs.push_back(file.lines.first(taken));
    left -= taken;
  }
  return runs;
}

GrepOutcome run_grep(const workspace::SearchScope& scope, const LineMatcher& matcher,
                     const protocol::Request& request, const workspace::ExcludedDirSet& excluded,
                     workspace::Clock::time_point start) {
  auto state = std::make_shared<workspace::SharedWalkerState>();
  auto list = std::make_shared<MatchList>();
  const workspace::WalkBudgets budgets{request.max_visited, request.walltime_ms,
                                       request.max_results, start};
  {
    workspace::Walk walk = workspace::configure_walk(scope.target, excluded, state->pruned);
    walk.run([&]() -> std::unique_ptr<workspace::WalkVisitor> {
      return std::make_unique<GrepVisitor>(matcher, state, list, budgets, request.max_file_bytes, scope.root);
    });
  }

  GrepOutcome outcome;
  outcome.summary = workspace::finish_walk(std::move(state));
  if (list.use_count() != 1) base::fail_invariant("match collection leaked");
  std::vector<FileMatches> files;
  list->lock.run([&] {
    // The copy that may fail to allocate comes before the list is changed.
    outcome.storage.assign(list->arenas.begin(), list->arenas.end());
    files = std::move(list->files);
  });
  list.reset();
  outcome.matches = order_matches(std::move(files), request.max_results);
  return outcome;
}

}  // namespace sidecar::grep
