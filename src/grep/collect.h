// Match collection: how selected lines become reported text and what one
// file's admitted lines are. The walk hands files over in its order, which
// is the reply's: files by path component-wise, so "a/b.txt" before
// "a-b.txt" and "B.txt" before "a.txt".
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text_arena.h"
#include "protocol/response.h"

namespace sidecar::grep {

// A selected line as reported: without its final line feed and then without
// a carriage return just before it, decoded as UTF-8 (lossy), kept in `arena`.
std::string_view reported_line(std::string_view line, base::TextArena& arena);

// reported_line for a line that is well-formed UTF-8 already, as every line
// of a scanned file is (the file passed the UTF-8 test whole): the line as
// it is, without its terminator and without a second pass over its bytes.
std::string_view reported_scanned_line(std::string_view line);

// The admitted lines of one file, packed (protocol::pack_match); its path
// relative to the root. All texts live in a visitor's arena.
struct FileMatches {
  std::string_view path;
  std::string_view packed;
};

}  // namespace sidecar::grep
