// search_file: one file entry from open to the last selected line.
#include "grep/search_file.h"

#include <algorithm>
#include <cstring>

#include "base/find_byte.h"
#include "base/utf8.h"
#include "grep/text_scan.h"

namespace sidecar::grep {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

const char* find_byte(const char* first, const char* last, char byte) {
  const void* hit = std::memchr(first, byte, static_cast<std::size_t>(last - first));
  return hit ? static_cast<const char*>(hit) : last;
}

}  // namespace

FileSearcher::FileSearcher(const LineMatcher& matcher) : matcher_(matcher), whole_scratch_(*matcher.regex) {
  if (matcher_.line_regex && matcher_.line_regex != matcher_.regex) {
    line_scratch_.emplace(*matcher_.line_regex);
  }
}

void scan_remainder(const regex::Regex& regex, regex::Scratch& scratch, std::string_view text,
                    LineSink& sink) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::uint64_t line_number = 1;
  const char* counted = begin;  // line feeds before here are in line_number
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t match_end = regex.find_end(scratch, text, from);
    if (match_end == std::string_view::npos) return;
    // The match holds no line feed, so its line starts after the last line
    // feed before its end; an empty match right after a line feed belongs to
    // the line that starts there.
    const char* feed = base::find_last_byte(begin + from, match_end - from, '\n');
    const char* line_start = feed ? feed + 1 : begin + from;
    // An empty match after the text's final line feed is on no line.
    if (line_start == end) return;
    const char* line_end = find_byte(begin + match_end, end, '\n');
    if (line_end != end) ++line_end;
    line_number +=
        count_line_feeds(std::string_view(counted, static_cast<std::size_t>(line_start - counted)));
    counted = line_start;
    if (!sink.accept(line_number,
                     std::string_view(line_start, static_cast<std::size_t>(line_end - line_start)))) {
      return;
    }
    from = static_cast<std::size_t>(line_end - begin);
  }
}

void scan_line_by_line(const regex::Regex& regex, regex::Scratch& scratch, std::string_view text,
                       LineSink& sink) {
  const char* const end = text.data() + text.size();
  std::uint64_t line_number = 1;
  for (const char* line_start = text.data(); line_start < end; ++line_number) {
    const char* content_end = find_byte(line_start, end, '\n');
    const std::size_t content_length = static_cast<std::size_t>(content_end - line_start);
    const char* line_end = content_end == end ? end : content_end + 1;
    if (regex.is_match(scratch, std::string_view(line_start, content_length)) &&
        !sink.accept(line_number,
                     std::string_view(line_start, static_cast<std::size_t>(line_end - line_start)))) {
      return;
    }
    line_start = line_end;
  }
}

FileOutcome search_contents(FileSearcher& searcher, std::string_view contents, LineSink& sink) {
  if (std::memchr(contents.data(), '\0', std::min(contents.size(), BINARY_WINDOW)) != nullptr) {
    return FileOutcome::SkippedBinary;
  }
  const base::Utf8Scan scan = base::scan_utf8(contents);
  if (!scan.valid) return FileOutcome::SkippedBinary;

  const LineMatcher& matcher = searcher.matcher();
  // Fast path: the validation pass has shown the file is all ASCII, so a
  // pattern whose every match needs a byte above it fails the whole-content
  // test without running it. Most source trees are nearly all ASCII.
  if (scan.ascii && matcher.needs_non_ascii) return FileOutcome::NotSearched;
  // The whole-content test decides nothing for a pattern that has no anchor
  // and never matches a line feed: every match in the file then lies inside
  // one line's content (or touches only the byte-order mark, which the scan
  // leaves out anyway), so the scan alone finds the same lines in one pass.
  if (!matcher.non_matching.contains('\n') && !matcher.regex->is_match(searcher.whole_scratch(), contents)) {
    return FileOutcome::NotSearched;
  }

  std::string_view text = contents;
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  if (matcher.line_regex) {
    scan_remainder(*matcher.line_regex, searcher.line_scratch(), text, sink);
  } else {
    scan_line_by_line(*matcher.regex, searcher.whole_scratch(), text, sink);
  }
  return FileOutcome::Scanned;
}

FileOutcome search_file(FileSearcher& searcher, const workspace::WalkEntry& entry,
                        std::uint64_t max_file_bytes, LineSink& sink) {
  // Opening first and asking for the metadata of the open file saves a
  // lookup; only a refused open needs the metadata by name, for the size
  // test that comes before the read.
  platform::Result<workspace::GatedHandle> file = workspace::open_entry_file(entry);
  if (!file.ok()) {
    if (file.error().kind() != platform::ErrorKind::AccessDenied) return FileOutcome::NotSearched;
    platform::Result<platform::FileStatus> metadata = platform::status_at(*entry.dir, entry.name);
    if (!metadata.ok()) return FileOutcome::NotSearched;
    if (metadata.value().size > max_file_bytes) return FileOutcome::SkippedSize;
    return FileOutcome::SkippedBinary;
  }

  platform::Result<platform::FileStatus> metadata = platform::status_of(file.value().get());
  if (!metadata.ok()) return FileOutcome::NotSearched;
  // A fifo or device swapped in after the listing is never read.
  if (metadata.value().kind != platform::EntryKind::File) return FileOutcome::NotSearched;
  if (metadata.value().size > max_file_bytes) return FileOutcome::SkippedSize;

  const platform::ReadResult read = platform::read_file(
      file.value().get(), metadata.value().size, max_file_bytes, searcher.buffer(), searcher.read_probe());
  switch (read.outcome) {
    case platform::ReadOutcome::Whole:
      break;
    case platform::ReadOutcome::TooLarge:
      return FileOutcome::SkippedSize;
    case platform::ReadOutcome::Failed:
      return FileOutcome::NotSearched;
  }
  return search_contents(searcher, std::string_view(searcher.buffer().data(), read.length), sink);
}

}  // namespace sidecar::grep
