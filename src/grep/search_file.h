// The per-file search of "grep": the size limit, the whole-file read, the
// binary rule, the whole-content test and the line scan. One FileSearcher
// per walker thread; nothing here takes a lock or touches shared counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "grep/grep.h"
#include "platform/platform.h"
#include "regex/regex.h"
#include "workspace/walk.h"

namespace sidecar::grep {

// The first this many bytes of a file are searched for a NUL byte.
constexpr std::size_t BINARY_WINDOW = 4096;

enum class FileOutcome {
  Scanned,        // the scan ran to the end, or as far as the sink wanted
  SkippedSize,    // larger than max_file_bytes: count in files_skipped_size
  SkippedBinary,  // NUL, invalid UTF-8 or access denied: files_skipped_binary
  NotSearched,    // vanished, swapped, unreadable, or no match at all: not counted
};

// Receives the selected lines of one file in ascending order. `line` is the
// line's bytes with its line feed, if it has one, and is valid only during
// the call; it is well-formed UTF-8, since only files that pass the UTF-8
// test are scanned. Answering false ends the scan: the sink wants no more
// lines.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual bool accept(std::uint64_t line_number, std::string_view line) = 0;
};

// A thread's searcher: its copy of the matcher with scratch space for both
// expressions, and the buffer file contents are read into. Not thread-safe.
class FileSearcher {
 public:
  explicit FileSearcher(const LineMatcher& matcher);

  const LineMatcher& matcher() const { return matcher_; }
  regex::Scratch& whole_scratch() { return whole_scratch_; }
  // The scratch for line_regex, or for regex when line_regex is null or the
  // same expression.
  regex::Scratch& line_scratch() { return line_scratch_ ? *line_scratch_ : whole_scratch_; }
  platform::ReadBuffer& buffer() { return buffer_; }
  // Whether the last file read had to wait for its data to come from the
  // disk, how many reads in a row did, and whether the file system can
  // tell.
  using ReadProbe = platform::ReadProbe;
  ReadProbe& read_probe() { return read_probe_; }
  const ReadProbe& read_probe() const { return read_probe_; }

 private:
  LineMatcher matcher_;
  regex::Scratch whole_scratch_;
  std::optional<regex::Scratch> line_scratch_;
  platform::ReadBuffer buffer_;
  ReadProbe read_probe_;
};

// Opens the file entry beside its directory, without following links, and
// searches it; see FileOutcome for how each way out is counted.
FileOutcome search_file(FileSearcher& searcher, const workspace::WalkEntry& entry,
                        std::uint64_t max_file_bytes, LineSink& sink);

// Everything after the read: binary rule, whole-content test and scan of
// `contents` (a byte-order mark at its start included).
FileOutcome search_contents(FileSearcher& searcher, std::string_view contents, LineSink& sink);

// The two scanning strategies over a text without its byte-order mark.
// Remainder search needs a line-confined expression (LineMatcher::line_regex);
// the line-by-line scan works with any.
void scan_remainder(const regex::Regex& regex, regex::Scratch& scratch, std::string_view text,
                    LineSink& sink);
void scan_line_by_line(const regex::Regex& regex, regex::Scratch& scratch, std::string_view text,
                       LineSink& sink);

}  // namespace sidecar::grep
