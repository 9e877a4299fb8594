// Response: the one reply line, its records, and the compact writer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::protocol {

// The elapsed time is computed 128 bits wide, as the reply defines it.
__extension__ using Uint128 = unsigned __int128;

constexpr std::string_view BACKEND = "vorasek-search-sidecar";

// An immutable text shared by many records: every selected line of a file
// carries the same path, and a file can have a million of them.
class SharedText {
 public:
  SharedText() : text_(empty()) {}
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  operator std::string_view() const { return *text_; }
  std::string_view view() const { return *text_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.view(); }

 private:
  static const std::shared_ptr<const std::string>& empty() {
    static const auto none = std::make_shared<const std::string>();
    return none;
  }
  std::shared_ptr<const std::string> text_;
};

struct LineMatch {
  SharedText path;
  std::uint64_t line_number = 0;
  std::string line;
};

struct ErrorReply {
  std::string code;
  std::string message;
};

struct Response {
  bool ok = false;
  std::string op;
  std::vector<LineMatch> matches;
  std::vector<std::string> paths;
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

// The compact JSON text of the reply, without the final line feed.
std::string encode_response(const Response& response);

}  // namespace sidecar::protocol
