// run_grep (grep.h): the walk with one GrepVisitor per walker thread; the
// lines the budgets admit arrive in the walk's order, which is the reply's.
#include "grep/grep.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "grep/collect.h"
#include "grep/search_file.h"
#include "grep/text_scan.h"
#include "platform/platform.h"

namespace sidecar::grep {
namespace {

using workspace::VisitOutcome;

// Reads in a row that waited on the disk before the walk reads ahead.
constexpr std::uint32_t WAITS_FOR_READ_AHEAD = 2;

class GrepVisitor final : public workspace::WalkVisitor, private LineSink {
 public:
  GrepVisitor(const LineMatcher& matcher, std::uint64_t max_file_bytes, platform::NativeView root,
              base::TextArena& arena)
      : searcher_(matcher), max_file_bytes_(max_file_bytes), root_(root), arena_(arena) {}

  VisitOutcome visit(const workspace::WalkEntry& entry) override {
    if (entry.kind != workspace::EntryKind::File) return VisitOutcome::Continue;
    packed_.clear();
    lines_ = 0;
    unordered_ = false;
    // Lines past what the result budget could still admit would all be
    // refused: the scan stops at the first of them.
    room_ = entry.room;
    overflowed_ = false;
    switch (search_file(searcher_, entry, max_file_bytes_, *this)) {
      case FileOutcome::Scanned:
        break;
      case FileOutcome::SkippedSize:
        entry.report->skip = workspace::FileSkip::Size;
        return VisitOutcome::Continue;
      case FileOutcome::SkippedBinary:
        entry.report->skip = workspace::FileSkip::Binary;
        return VisitOutcome::Continue;
      case FileOutcome::NotSearched:
        return VisitOutcome::Continue;
    }
    if (lines_ == 0 && !overflowed_) return VisitOutcome::Continue;
    store(entry);
    return VisitOutcome::Continue;
  }

  VisitOutcome visit_error(const workspace::WalkError&) override { return VisitOutcome::Continue; }

  // A file now and then that is out of memory is read faster than many
  // files are read ahead: only reads that keep waiting call for it.
  bool reads_wait() const override { return searcher_.read_probe().waits_in_a_row >= WAITS_FOR_READ_AHEAD; }
  bool reads_files() const override { return true; }

 private:
  bool accept(std::uint64_t line_number, std::string_view line) override {
    if (lines_ >= room_) {
      overflowed_ = true;
      return false;
    }
    if (lines_ > 0 && line_number < last_line_) unordered_ = true;
    last_line_ = line_number;
    // Fast path: the scan hands over lines of a file that passed the UTF-8
    // test, so they need no second look. With many selected lines of
    // non-ASCII text that look cost as much as the search.
    protocol::pack_match(packed_, line_number, reported_scanned_line(line));
    ++lines_;
    return true;
  }

  // Keeps the file's lines in the arena until the walk's order reaches it.
  void store(const workspace::WalkEntry& entry) {
    // The scan hands lines over in order, so this has no work to do.
    if (unordered_) put_in_order();
    const FileMatches file{arena_.copy(workspace::display_relative(entry.path, root_)), arena_.copy(packed_)};
    const std::span<FileMatches> held = arena_.copy(std::span<const FileMatches>(&file, 1));
    entry.report->results = lines_;
    entry.report->more = overflowed_;
    entry.report->held = held.data();
  }

  void put_in_order() {
    std::vector<protocol::LineMatch> lines;
    for (std::string_view rest = packed_; !rest.empty();) lines.push_back(protocol::unpack_match({}, rest));
    std::stable_sort(lines.begin(), lines.end(),
                     [](const protocol::LineMatch& x, const protocol::LineMatch& y) {
                       return x.line_number < y.line_number;
                     });
    std::string ordered;
    for (const protocol::LineMatch& line : lines) protocol::pack_match(ordered, line.line_number, line.line);
    packed_ = std::move(ordered);
    unordered_ = false;
  }

  FileSearcher searcher_;
  std::uint64_t max_file_bytes_;
  platform::NativeView root_;
  base::TextArena& arena_;   // written by this visitor's thread alone
  std::string packed_;       // the lines of the file being searched
  std::uint64_t lines_ = 0;  // how many
  std::uint64_t last_line_ = 0;
  std::uint64_t room_ = 0;   // lines of this file that admission might still take
  bool overflowed_ = false;  // a selected line came past room_ and ended the scan
  bool unordered_ = false;   // a line came before the one handed over last
};

// The admitted lines, one run per file, in the walk's order.
class MatchSink final : public workspace::ResultSink {
 public:
  void take(const workspace::EntryReport& report, std::uint64_t taken) override {
    const FileMatches& file = *static_cast<const FileMatches*>(report.held);
    runs.push_back(
        {file.path, taken < report.results ? protocol::first_matches(file.packed, taken) : file.packed});
  }
  std::vector<protocol::MatchRun> runs;
};

}  // namespace

GrepOutcome run_grep(const workspace::SearchScope& scope, const LineMatcher& matcher,
                     const workspace::WalkBudgets& budgets, std::uint64_t max_file_bytes,
                     const workspace::ExcludedDirSet& excluded) {
  // One arena per visitor, made here so that they outlive the walk: the
  // admitted lines are views into them.
  std::vector<std::shared_ptr<base::TextArena>> arenas;
  MatchSink sink;
  GrepOutcome outcome;
  outcome.summary = workspace::run_search(
      scope, excluded, budgets,
      [&]() -> std::unique_ptr<workspace::WalkVisitor> {
        arenas.push_back(std::make_shared<base::TextArena>());
        return std::make_unique<GrepVisitor>(matcher, max_file_bytes, scope.root, *arenas.back());
      },
      sink);
  outcome.matches = std::move(sink.runs);
  outcome.storage.assign(arenas.begin(), arenas.end());
  return outcome;
}

}  // namespace sidecar::grep
