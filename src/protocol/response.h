// Response: the one reply line, its records, and the compact writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::protocol {

// The elapsed time is computed 128 bits wide, as the reply defines it.
__extension__ using Uint128 = unsigned __int128;

constexpr std::string_view BACKEND = "vorasek-search-sidecar";

// One grep hit. The texts are views: into the `storage` of the Response
// that holds it, or into text that outlives the reply.
struct LineMatch {
  std::string_view path;
  std::uint64_t line_number = 0;
  std::string_view line;
};

// The hits of one file in line order, packed one after another by
// pack_match: the line number and the text's length as LEB128 numbers, then
// the text. A million hits of 40-byte lines take 45 MB so, not the 85 MB of
// a record of views each: fresh memory is the dearest thing a search
// touches.
struct MatchRun {
  std::string_view path;
  std::string_view packed;
};

// Appends one hit to `packed`.
void pack_match(std::string& packed, std::uint64_t line_number, std::string_view line);

// The hit at the front of `packed` (what pack_match wrote), with `path` as
// its path; `packed` is left after it.
LineMatch unpack_match(std::string_view path, std::string_view& packed);

// The first `count` hits of `packed`, or all of them if there are fewer.
std::string_view first_matches(std::string_view packed, std::uint64_t count);

struct ErrorReply {
  std::string code;
  std::string message;
};

struct Response {
  bool ok = false;
  std::string op;
  // The grep hits in reply order, one run per file.
  std::vector<MatchRun> matches;
  std::vector<std::string_view> paths;
  // Written before each text of `paths`: the part all of them share.
  std::string paths_prefix;
  // Owns whatever the views of `matches` and `paths` point into.
  std::vector<std::shared_ptr<const void>> storage;
  std::uint64_t visited = 0;
  std::uint64_t files_skipped_size = 0;
  std::uint64_t files_skipped_binary = 0;
  std::uint64_t dirs_pruned = 0;
  Uint128 elapsed_ms = 0;
  std::optional<std::string> truncated_reason;
  std::optional<ErrorReply> error;
};

// An error reply: op as given ("?" before the request decoded), everything
// else empty or zero.
Response error_response(std::string op, ErrorReply error);

// Receives the reply text piece by piece, in order; false stops the writing.
using ReplySink = std::function<bool(std::string_view piece)>;

// Writes the compact JSON text of the reply and then `suffix` through
// `sink`, in pieces of at most REPLY_PIECE_BYTES, so that a reply of a
// hundred megabytes never sits in memory whole. Returns false as soon as the
// sink does. Nothing in it can fail otherwise: all memory it needs is taken
// before the first piece goes out.
constexpr std::size_t REPLY_PIECE_BYTES = std::size_t{256} << 10;
bool write_response(const Response& response, std::string_view suffix, const ReplySink& sink);

// The whole compact JSON text of the reply, without a final line feed.
std::string encode_response(const Response& response);

}  // namespace sidecar::protocol
