// The compact JSON writer of the reply: twelve members in a fixed order,
// nothing between tokens, and only the escapes JSON cannot do without.
#include "protocol/response.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/huge_pages.h"

namespace sidecar::protocol {
namespace {

// Most error replies fit.
constexpr std::size_t INITIAL_CAPACITY = 128;

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// An upper bound of the encoded length of a string: every byte may grow to
// six (\u00XX), but only control bytes, quotes and backslashes grow at all.
std::size_t string_bound(std::string_view text) {
  std::size_t growing = 0;
  // Branch-free so that the compiler turns it into vector code.
  for (unsigned char c : text) growing += (c < 0x20) | (c == '"') | (c == '\\');
  return text.size() + 2 + 5 * growing;
}

// Room for everything but the two lists, whatever the numbers and texts.
constexpr std::size_t FIXED_BOUND = 512;

std::size_t reply_bound(const Response& response) {
  std::size_t size = FIXED_BOUND + string_bound(response.op);
  if (response.truncated_reason) size += string_bound(*response.truncated_reason);
  if (response.error) size += string_bound(response.error->code) + string_bound(response.error->message);
  for (const LineMatch& match : response.matches) {
    // {"path":,"line_number":,"line":}, a comma and up to 20 digits.
    size += 64 + string_bound(match.path) + string_bound(match.line);
  }
  for (const std::string& path : response.paths) size += 1 + string_bound(path);
  return size;
}

void reserve_reply(std::string& out, std::size_t bound) {
  out.reserve(bound);
  // The allocation is fresh and untouched.
  base::advise_huge_pages(out.data(), out.capacity());
}

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"':
      case '\\':
        out.push_back(static_cast<char>(c));
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\t':
        out.push_back('t');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\r':
        out.push_back('r');
        break;
      default:
        out.append("u00");
        out.push_back(HEX_DIGITS[c >> 4]);
        out.push_back(HEX_DIGITS[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void write_unsigned(std::string& out, Uint128 value) {
  // 2^128 has 39 decimal digits.
  char digits[39];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (count > 0) out.push_back(digits[--count]);
}

// Writes `,"key":` (the comma left out for the first member).
void write_key(std::string& out, std::string_view key) {
  if (out.size() > 1) out.push_back(',');
  write_string(out, key);
  out.push_back(':');
}

}  // namespace

Response error_response(std::string op, ErrorReply error) {
  Response response;
  response.ok = false;
  response.op = std::move(op);
  response.error = std::move(error);
  return response;
}

std::string encode_response(const Response& response) {
  std::string out;
  // One allocation of the right size: a large reply never grows and copies.
  reserve_reply(out, std::max(INITIAL_CAPACITY, reply_bound(response)));
  out.push_back('{');
  write_key(out, "ok");
  out.append(response.ok ? "true" : "false");
  write_key(out, "backend");
  write_string(out, BACKEND);
  write_key(out, "op");
  write_string(out, response.op);

  write_key(out, "matches");
  out.push_back('[');
  for (std::size_t i = 0; i < response.matches.size(); ++i) {
    const LineMatch& match = response.matches[i];
    if (i > 0) out.push_back(',');
    out.append("{\"path\":");
    write_string(out, match.path);
    out.append(",\"line_number\":");
    write_unsigned(out, match.line_number);
    out.append(",\"line\":");
    write_string(out, match.line);
    out.push_back('}');
  }
  out.push_back(']');

  write_key(out, "paths");
  out.push_back('[');
  for (std::size_t i = 0; i < response.paths.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_string(out, response.paths[i]);
  }
  out.push_back(']');

  write_key(out, "visited");
  write_unsigned(out, response.visited);
  write_key(out, "files_skipped_size");
  write_unsigned(out, response.files_skipped_size);
  write_key(out, "files_skipped_binary");
  write_unsigned(out, response.files_skipped_binary);
  write_key(out, "dirs_pruned");
  write_unsigned(out, response.dirs_pruned);
  write_key(out, "elapsed_ms");
  write_unsigned(out, response.elapsed_ms);

  write_key(out, "truncated_reason");
  if (response.truncated_reason) {
    write_string(out, *response.truncated_reason);
  } else {
    out.append("null");
  }
  write_key(out, "error");
  if (response.error) {
    out.append("{\"code\":");
    write_string(out, response.error->code);
    out.append(",\"message\":");
    write_string(out, response.error->message);
    out.push_back('}');
  } else {
    out.append("null");
  }
  out.push_back('}');
  return out;
}

}  // namespace sidecar::protocol
