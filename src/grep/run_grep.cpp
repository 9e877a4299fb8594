// run_grep: the walk with one GrepVisitor per walker thread, the shared
// MatchList they append to, and the ordering of what they collected.
#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

#include "base/fatal.h"
#include "base/huge_pages.h"
#include "base/utf8.h"
#include "grep/collect.h"
#include "grep/grep.h"
#include "grep/search_file.h"
#include "grep/text_scan.h"

namespace sidecar::grep {
namespace {

using workspace::VisitOutcome;

// Holds the MatchList lock; a holder that leaves by an exception poisons the
// list, and whoever takes the lock next ends the process.
class MatchListGuard {
 public:
  explicit MatchListGuard(MatchList& list)
      : list_(list), lock_(list.lock), exceptions_(std::uncaught_exceptions()) {
    if (list_.poisoned) base::fail_invariant("match lock poisoned");
  }
  ~MatchListGuard() {
    if (std::uncaught_exceptions() > exceptions_) list_.poisoned = true;
  }
  MatchListGuard(const MatchListGuard&) = delete;
  MatchListGuard& operator=(const MatchListGuard&) = delete;

 private:
  MatchList& list_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

class GrepVisitor final : public workspace::WalkVisitor, private LineSink {
 public:
  GrepVisitor(const LineMatcher& matcher, std::shared_ptr<workspace::SharedWalkerState> state,
              std::shared_ptr<MatchList> list, const workspace::WalkBudgets& budgets,
              std::uint64_t max_file_bytes)
      : searcher_(matcher),
        state_(std::move(state)),
        list_(std::move(list)),
        budgets_(budgets),
        max_file_bytes_(max_file_bytes) {}

  VisitOutcome visit(const workspace::WalkEntry& entry) override {
    if (!workspace::check_budgets(*state_, budgets_)) return VisitOutcome::Quit;
    if (entry.kind != workspace::EntryKind::File) return VisitOutcome::Continue;
    lines_.clear();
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
    if (lines_.empty()) return VisitOutcome::Continue;
    return store(entry.path);
  }

  VisitOutcome visit_error(const workspace::WalkError&) override {
    if (!workspace::check_budgets(*state_, budgets_)) return VisitOutcome::Quit;
    return VisitOutcome::Continue;
  }

 private:
  void accept(std::uint64_t line_number, std::string_view line) override {
    lines_.emplace_back(line_number, reported_line(line));
  }

  // Admits the file's lines one by one; the first refusal drops the rest.
  // The record is built before the lock is taken, so that the lock is held
  // only for the admissions and one move.
  VisitOutcome store(std::string_view path) {
    FileMatches file{std::string(path), std::move(lines_)};
    lines_.clear();  // moved from: make it valid and empty again
    MatchListGuard guard(*list_);
    std::size_t admitted = 0;
    while (admitted < file.lines.size() && workspace::admit_result(*state_, budgets_)) ++admitted;
    const bool refused = admitted < file.lines.size();
    if (admitted > 0) {
      file.lines.resize(admitted);
      std::vector<FileMatches>& files = list_->files;
      if (!files.empty() && compare_paths(files.back().path, file.path) == 0) {
        std::move(file.lines.begin(), file.lines.end(), std::back_inserter(files.back().lines));
      } else {
        files.push_back(std::move(file));
      }
    }
    return refused ? VisitOutcome::Quit : VisitOutcome::Continue;
  }

  FileSearcher searcher_;
  std::shared_ptr<workspace::SharedWalkerState> state_;
  std::shared_ptr<MatchList> list_;
  workspace::WalkBudgets budgets_;
  std::uint64_t max_file_bytes_;
  std::vector<std::pair<std::uint64_t, std::string>> lines_;  // the file being searched
};

}  // namespace

std::string reported_line(std::string_view line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return base::to_utf8_lossy(line);
}

int compare_paths(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < a.size() && a[i] == '/') ++i;
    while (j < b.size() && b[j] == '/') ++j;
    const bool a_done = i == a.size();
    const bool b_done = j == b.size();
    if (a_done || b_done) return static_cast<int>(b_done) - static_cast<int>(a_done);
    const std::size_t a_end = std::min(a.find('/', i), a.size());
    const std::size_t b_end = std::min(b.find('/', j), b.size());
    const std::size_t a_length = a_end - i;
    const std::size_t b_length = b_end - j;
    // memcmp compares as unsigned char, the order of names' stored bytes.
    const int order = std::memcmp(a.data() + i, b.data() + j, std::min(a_length, b_length));
    if (order != 0) return order < 0 ? -1 : 1;
    if (a_length != b_length) return a_length < b_length ? -1 : 1;
    i = a_end;
    j = b_end;
  }
}

std::vector<protocol::LineMatch> order_matches(std::vector<FileMatches> files,
                                               std::string_view root,
                                               std::uint64_t max_results) {
  std::sort(files.begin(), files.end(), [](const FileMatches& x, const FileMatches& y) {
    return compare_paths(x.path, y.path) < 0;
  });
  std::size_t total = 0;
  for (const FileMatches& file : files) total += file.lines.size();
  std::vector<protocol::LineMatch> matches;
  matches.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, max_results)));
  base::advise_huge_pages(matches.data(), matches.capacity() * sizeof(protocol::LineMatch));
  for (FileMatches& file : files) {
    if (matches.size() >= max_results) break;
    // The scan hands lines over in order, so this rarely has work to do.
    const auto by_number = [](const auto& x, const auto& y) { return x.first < y.first; };
    if (!std::is_sorted(file.lines.begin(), file.lines.end(), by_number)) {
      std::stable_sort(file.lines.begin(), file.lines.end(), by_number);
    }
    const protocol::SharedText path(workspace::display_relative(file.path, root));
    for (std::pair<std::uint64_t, std::string>& line : file.lines) {
      if (matches.size() >= max_results) break;
      matches.push_back(protocol::LineMatch{path, line.first, std::move(line.second)});
    }
  }
  return matches;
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
      return std::make_unique<GrepVisitor>(matcher, state, list, budgets, request.max_file_bytes);
    });
  }

  GrepOutcome outcome;
  outcome.summary = workspace::finish_walk(std::move(state));
  if (list.use_count() != 1) base::fail_invariant("match collection leaked");
  std::vector<FileMatches> files;
  {
    MatchListGuard guard(*list);
    files = std::move(list->files);
  }
  list.reset();
  outcome.matches = order_matches(std::move(files), scope.root, request.max_results);
  return outcome;
}

}  // namespace sidecar::grep
