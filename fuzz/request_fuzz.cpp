// Feeds arbitrary bytes, kept only when they are valid UTF-8 as the driver
// would, to the request decoder, and writes the reply that would follow.
// Beyond crashes it checks that a decoded request, written back as JSON,
// decodes to the same request, and that a failure is placed inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace {

using sidecar::protocol::Request;

void append_json_string(std::string& out, std::string_view text) {
  constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xD0 would be negative and pass for a control
    // character without this cast.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out.append("\\u00");
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Writes each member that same_request compares. A member added to one must be added to the other,
// or the round trip either misses it or fails on it. The members before exclude_dirs can all end
// in a comma because that array closes the object.
std::string as_json(const Request& request) {
  std::string out = "{";
  auto text_member = [&out](std::string_view key, std::string_view value) {
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, value);
    out.push_back(',');
  };
  auto number_member = [&out](std::string_view key, std::uint64_t value) {
    append_json_string(out, key);
    out += ":" + std::to_string(value) + ",";
  };
  text_member("op", request.op);
  text_member("root", request.root);
  text_member("path", request.path);
  text_member("pattern", request.pattern);
  number_member("max_results", request.max_results);
  number_member("max_visited", request.max_visited);
  number_member("walltime_ms", request.walltime_ms);
  number_member("max_file_bytes", request.max_file_bytes);
  out += "\"exclude_dirs\":[";
  for (std::size_t i = 0; i < request.exclude_dirs.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, request.exclude_dirs[i]);
  }
  out += "]}";
  return out;
}

bool same_request(const Request& a, const Request& b) {
  return a.op == b.op && a.root == b.root && a.path == b.path && a.pattern == b.pattern &&
         a.max_results == b.max_results && a.max_visited == b.max_visited && a.walltime_ms == b.walltime_ms &&
         a.max_file_bytes == b.max_file_bytes && a.exclude_dirs == b.exclude_dirs;
}

// The message ends in " at line L column C" with L and C inside the text.
bool well_placed(std::string_view text, std::string_view message) {
  // The last occurrence is taken, so the same words earlier in the message do not mislead the
  // search.
  std::size_t at = message.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  std::size_t column_at = message.find(" column ", at);
  if (column_at == std::string_view::npos) return false;
  unsigned long long line =
      std::strtoull(std::string(message.substr(at + 9, column_at - at - 9)).c_str(), nullptr, 10);
  unsigned long long column = std::strtoull(std::string(message.substr(column_at + 8)).c_str(), nullptr, 10);
  std::size_t feeds = 0;
  for (char c : text) feeds += c == '\n' ? 1 : 0;
  return line >= 1 && line <= feeds + 1 && column <= text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Returning -1 tells libFuzzer to keep this input out of the corpus.
  if (!sidecar::base::is_valid_utf8(text)) return -1;

  sidecar::base::Result<Request, std::string> decoded = sidecar::protocol::decode_request(text);
  sidecar::protocol::Response response;
  std::string packed;  // outlives the encoding below
  if (decoded.ok()) {
    const Request& request = decoded.value();
    // The input may spell a request in many ways, so the decoded values are compared, not the JSON
    // texts.
    sidecar::base::Result<Request, std::string> again = sidecar::protocol::decode_request(as_json(request));
    if (!again.ok() || !same_request(request, again.value())) std::abort();
    response.ok = true;
    response.op = request.op;
    // The decoded strings and numbers are reused as reply content, so the encoder sees
    // fuzzer-chosen values.
    response.paths.assign(request.exclude_dirs.begin(), request.exclude_dirs.end());
    sidecar::protocol::pack_match(packed, request.max_results, request.pattern);
    response.matches.push_back({request.root, packed});
    // Widening before the multiplication gives a 128-bit product; converting afterwards would keep
    // an already wrapped one.
    response.elapsed_ms = sidecar::protocol::Uint128{request.walltime_ms} * request.max_file_bytes;
  } else {
    if (!well_placed(text, decoded.error())) std::abort();
    response = sidecar::protocol::error_response("?", {"bad_request", "parse request: " + decoded.error()});
  }
  std::string line = sidecar::protocol::encode_response(response);
  // A reply must stay on one line, so even a line feed at its end counts as a failure.
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  return 0;
}
