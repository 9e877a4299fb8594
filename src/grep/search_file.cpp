// search_file: one file entry from open to the last selected line.
#include "grep/search_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/find_byte.h"
#include "base/huge_pages.h"
#include "base/utf8.h"
#include "grep/text_scan.h"

namespace sidecar::grep {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

enum class ReadOutcome { Whole, TooLarge, Failed };

// Reads to end of file into `buffer`, starting with room for `size` bytes
// plus one. The size is only a hint: files grow, and those of special file
// systems report 0 or a round page. But never more than `limit` + 1 bytes:
// a file found larger than the limit while it is read (it grew, or it
// reported less than it holds, as /proc files do) is too large, however
// much more it would give.
//
// The end is a read of 0, or a read of a regular file that came back short
// exactly at the size its metadata gave: a short read of a regular file
// stops at its end, so that read saw the whole file, and the read of 0 that
// would follow is one system call per file saved.
//
// The first read asks not to wait on the disk (RWF_NOWAIT). Refused, it
// tells that the file's data was not in memory; the plain read that follows
// then waits as usual. A file system that cannot answer turns the question
// off.
ReadOutcome read_whole(int fd, std::size_t size, std::uint64_t limit, ReadBuffer& buffer, std::size_t& length,
                       FileSearcher::ReadProbe& probe) {
  constexpr std::size_t MIN_CAPACITY = 64 * 1024;
  // Room for one byte past the limit tells a file at the limit from a
  // larger one. Whole pages: some kernel files refuse reads of odd lengths.
  constexpr std::uint64_t PAGE = 4096;
  const std::uint64_t most = limit < SIZE_MAX / 2 ? (limit + 1 + PAGE - 1) / PAGE * PAGE : SIZE_MAX / 2;
  buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size + 1, MIN_CAPACITY), most)),
                 0);
  length = 0;
  // A read that is not asked about breaks a run of waits as well.
  const std::uint32_t waits_before = probe.waits_in_a_row;
  probe.waited = false;
  probe.waits_in_a_row = 0;
  if (probe.ask) {
    iovec room{buffer.data(), buffer.capacity()};
    const ssize_t got = ::preadv2(fd, &room, 1, -1, RWF_NOWAIT);
    if (got > 0) {
      length = static_cast<std::size_t>(got);
      if (size > 0 && length == size && length < buffer.capacity()) return ReadOutcome::Whole;
    } else if (got == 0) {
      return ReadOutcome::Whole;
    } else if (errno == EAGAIN) {
      probe.waited = true;
      probe.waits_in_a_row = waits_before + 1;
    } else if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
      probe.ask = false;
    }
  }
  for (;;) {
    if (length > limit) return ReadOutcome::TooLarge;
    if (length == buffer.capacity()) {
      buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.capacity() * 2, most)), length);
    }
    const std::size_t room = buffer.capacity() - length;
    const ssize_t got = ::read(fd, buffer.data() + length, room);
    if (got > 0) {
      length += static_cast<std::size_t>(got);
      if (size > 0 && length == size && static_cast<std::size_t>(got) < room) return ReadOutcome::Whole;
    } else if (got == 0) {
      return ReadOutcome::Whole;
    } else if (errno != EINTR) {
      return ReadOutcome::Failed;
    }
  }
}

const char* find_byte(const char* first, const char* last, char byte) {
  const void* hit = std::memchr(first, byte, static_cast<std::size_t>(last - first));
  return hit ? static_cast<const char*>(hit) : last;
}

}  // namespace

void ReadBuffer::reserve(std::size_t capacity, std::size_t keep) {
  if (capacity <= capacity_) return;
  Storage grown;
  if (capacity >= base::HUGE_PAGE_BYTES) {
    // A large file faulted in 4 KiB at a time costs more than reading it:
    // whole huge pages, asked for before the first byte is written.
    capacity = (capacity + base::HUGE_PAGE_BYTES - 1) & ~(base::HUGE_PAGE_BYTES - 1);
    grown.reset(static_cast<char*>(std::aligned_alloc(base::HUGE_PAGE_BYTES, capacity)));
    if (!grown) throw std::bad_alloc();
    ::madvise(grown.get(), capacity, MADV_HUGEPAGE);
  } else {
    grown.reset(static_cast<char*>(std::malloc(capacity)));
    if (!grown) throw std::bad_alloc();
  }
  if (keep > 0) std::memcpy(grown.get(), data_.get(), keep);
  data_ = std::move(grown);
  capacity_ = capacity;
}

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
  const workspace::GatedFd fd = workspace::open_entry_file(entry);
  if (fd.get() < 0) {
    if (errno != EACCES) return FileOutcome::NotSearched;
    struct stat metadata;
    if (::fstatat(entry.dir_fd, entry.name.data(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return FileOutcome::NotSearched;
    }
    if (static_cast<std::uint64_t>(metadata.st_size) > max_file_bytes) return FileOutcome::SkippedSize;
    return FileOutcome::SkippedBinary;
  }

  struct stat metadata;
  if (::fstat(fd.get(), &metadata) != 0) return FileOutcome::NotSearched;
  // A fifo or device swapped in after the listing is never read.
  if (!S_ISREG(metadata.st_mode)) return FileOutcome::NotSearched;
  if (static_cast<std::uint64_t>(metadata.st_size) > max_file_bytes) return FileOutcome::SkippedSize;

  std::size_t length = 0;
  switch (read_whole(fd.get(), static_cast<std::size_t>(metadata.st_size), max_file_bytes, searcher.buffer(),
                     length, searcher.read_probe())) {
    case ReadOutcome::Whole:
      break;
    case ReadOutcome::TooLarge:
      return FileOutcome::SkippedSize;
    case ReadOutcome::Failed:
      return FileOutcome::NotSearched;
  }
  return search_contents(searcher, std::string_view(searcher.buffer().data(), length), sink);
}

}  // namespace sidecar::grep
