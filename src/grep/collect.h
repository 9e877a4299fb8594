// Match collection: how selected lines become reported text, how the files
// of a run are gathered from the walker threads, and the order of the reply.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable_lock.h"
#include "base/text_arena.h"
#include "protocol/response.h"

namespace sidecar::grep {

// A selected line as reported: without its final line feed and then without
// a carriage return just before it, decoded as UTF-8 (lossy), kept in `arena`.
std::string_view reported_line(std::string_view line, base::TextArena& arena);

// The key that sorts paths component-wise when keys are compared as texts
// (unsigned bytes): names compared as unsigned bytes, a name that is a
// prefix of another first, a path whose components run out first. So
// "a/b.txt" < "a-b.txt" and "B.txt" < "a.txt". The components joined by NUL,
// which no name contains and which sorts below every byte of a name.
void path_order_key(std::string_view path, std::string& key);

// The admitted lines of one file, every record carrying the file's path
// relative to the root; all texts live in a visitor's arena.
struct FileMatches {
  std::string_view order_key;  // path_order_key of the full walked path
  std::span<protocol::LineMatch> lines;
};

constexpr std::string_view MATCH_LOCK_POISONED = "match lock poisoned";

// The run's shared collection. Visitors only append, under `lock`, which a
// holder that fails other than for want of memory leaves poisoned. Each
// visitor keeps its texts in an arena of its own, which it alone writes
// during the walk; the arenas outlive the visitors so that the records stay
// valid.
struct MatchList {
  base::PoisonableLock lock{MATCH_LOCK_POISONED};
  std::vector<FileMatches> files;                        // guarded by lock
  std::vector<std::shared_ptr<base::TextArena>> arenas;  // guarded by lock
};

// Files by path, lines by number (each file's lines in place), cut to at
// most `max_results` records in all.
std::vector<std::span<const protocol::LineMatch>> order_matches(std::vector<FileMatches> files,
                                                                std::uint64_t max_results);

}  // namespace sidecar::grep
