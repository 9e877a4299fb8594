// Match collection: how selected lines become reported text, how the files
// of a run are gathered from the walker threads, and the order of the reply.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/response.h"

namespace sidecar::grep {

// A selected line as reported: without its final line feed and then without
// a carriage return just before it, decoded as UTF-8 (lossy).
std::string reported_line(std::string_view line);

// Component-wise path order: names compared as unsigned bytes, a name that
// is a prefix of another first, a path whose components run out first.
// So "a/b.txt" < "a-b.txt" and "B.txt" < "a.txt".
int compare_paths(std::string_view a, std::string_view b);

struct FileMatches {
  std::string path;  // the full walked path
  std::vector<std::pair<std::uint64_t, std::string>> lines;  // (number, text)
};

// The run's shared collection. Visitors only append, under `lock`; a holder
// that unwinds while holding it leaves `poisoned` set.
struct MatchList {
  std::mutex lock;
  bool poisoned = false;  // guarded by lock
  std::vector<FileMatches> files;  // guarded by lock
};

// Files by path, lines by number, each line a LineMatch whose path is
// relative to `root`; at most `max_results` records.
std::vector<protocol::LineMatch> order_matches(std::vector<FileMatches> files,
                                               std::string_view root,
                                               std::uint64_t max_results);

}  // namespace sidecar::grep
