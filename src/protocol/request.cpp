// Decoding of the Request document, object or array form, on top of the
// JSON reader: member types, defaults, and where each failure is placed.
#include "protocol/request.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "protocol/json_reader.h"
#include "protocol/messages.h"

namespace sidecar::protocol {
namespace {

namespace msg = messages;
using base::fail;

enum class ValueKind { Text, PathText, Word, Uint64, TextList };

struct Member {
  std::string_view name;
  ValueKind kind;
};

// In declaration order: the order of the array form and the order in which
// missing members are looked for.
constexpr std::array<Member, 9> MEMBERS = {{
    {"op", ValueKind::Text},
    {"root", ValueKind::PathText},
    {"path", ValueKind::PathText},
    {"pattern", ValueKind::Text},
    {"max_results", ValueKind::Word},
    {"max_visited", ValueKind::Word},
    {"walltime_ms", ValueKind::Uint64},
    {"max_file_bytes", ValueKind::Uint64},
    {"exclude_dirs", ValueKind::TextList},
}};
// The first four members have no default.
constexpr std::size_t REQUIRED_MEMBERS = 4;
constexpr std::size_t EXCLUDE_DIRS = 8;

std::string_view expectation(ValueKind kind) {
  switch (kind) {
    case ValueKind::Text:
      return msg::EXPECT_STRING;
    case ValueKind::PathText:
      return msg::EXPECT_PATH;
    case ValueKind::Word:
      return msg::EXPECT_WORD;
    case ValueKind::Uint64:
      return msg::EXPECT_U64;
    case ValueKind::TextList:
      return msg::EXPECT_SEQUENCE;
  }
  return {};
}

std::string quoted_name(std::string_view name) { return "`" + std::string(name) + "`"; }

DecodeError typed_error(std::string_view kind, std::string_view found, std::string_view expected,
                        std::size_t offset) {
  std::string message(kind);
  message.append(found).append(msg::EXPECTED).append(expected);
  return {std::move(message), offset};
}

// The failure for a value of the wrong kind at the cursor: the type error,
// or the syntax error met while reading the value to describe it.
DecodeError unexpected_value(JsonReader& reader, std::string_view expected) {
  Read<FoundValue> found = reader.read_found_value();
  if (!found.ok()) return std::move(found).error();
  return typed_error(msg::INVALID_TYPE, found.value().description, expected, found.value().offset);
}

Read<std::string> read_text(JsonReader& reader, std::string_view expected) {
  if (reader.peek() == '"') return reader.read_string();
  return fail(unexpected_value(reader, expected));
}

Read<std::uint64_t> read_unsigned(JsonReader& reader, std::string_view expected) {
  int c = reader.peek();
  if (c != '-' && (c < '0' || c > '9')) return fail(unexpected_value(reader, expected));
  Read<JsonNumber> number = reader.read_number();
  if (!number.ok()) return fail(std::move(number).error());
  switch (number.value().kind) {
    case JsonNumber::Kind::Unsigned:
      return number.value().unsigned_value;
    case JsonNumber::Kind::Negative:
      return fail(
          typed_error(msg::INVALID_VALUE, describe_number(number.value()), expected, reader.offset()));
    case JsonNumber::Kind::Float:
      break;
  }
  return fail(typed_error(msg::INVALID_TYPE, describe_number(number.value()), expected, reader.offset()));
}

// Between the elements of an array whose `[` has been taken: true when an
// element follows (the cursor is on it), false when the `]` was taken.
Read<bool> next_element(JsonReader& reader, bool& first) {
  int c = reader.peek();
  if (c == ']') {
    reader.advance();
    return false;
  }
  if (c == JsonReader::END) return fail(reader.error_past_next(msg::EOF_IN_LIST));
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return fail(reader.error_past_next(msg::EXPECTED_LIST_COMMA_OR_END));
  reader.advance();
  c = reader.peek();
  if (c == ']') return fail(reader.error_past_next(msg::TRAILING_COMMA));
  if (c == JsonReader::END) return fail(reader.error_past_next(msg::EOF_IN_VALUE));
  return true;
}

Read<std::vector<std::string>> read_text_list(JsonReader& reader) {
  if (reader.peek() != '[') return fail(unexpected_value(reader, msg::EXPECT_SEQUENCE));
  reader.advance();
  std::vector<std::string> texts;
  bool first = true;
  for (;;) {
    Read<bool> more = next_element(reader, first);
    if (!more.ok()) return fail(std::move(more).error());
    if (!more.value()) return texts;
    Read<std::string> text = read_text(reader, msg::EXPECT_STRING);
    if (!text.ok()) return fail(std::move(text).error());
    texts.push_back(std::move(text).value());
  }
}

template <typename T>
Read<Unit> store(Read<T> value, T& into) {
  if (!value.ok()) return fail(std::move(value).error());
  into = std::move(value).value();
  return Unit{};
}

Read<Unit> read_member(JsonReader& reader, std::size_t index, Request& request) {
  std::string_view expected = expectation(MEMBERS[index].kind);
  switch (index) {
    case 0:
      return store(read_text(reader, expected), request.op);
    case 1:
      return store(read_text(reader, expected), request.root);
    case 2:
      return store(read_text(reader, expected), request.path);
    case 3:
      return store(read_text(reader, expected), request.pattern);
    case 4:
      return store(read_unsigned(reader, expected), request.max_results);
    case 5:
      return store(read_unsigned(reader, expected), request.max_visited);
    case 6:
      return store(read_unsigned(reader, expected), request.walltime_ms);
    case 7:
      return store(read_unsigned(reader, expected), request.max_file_bytes);
    default:
      return store(read_text_list(reader), request.exclude_dirs);
  }
}

std::optional<std::size_t> member_index(std::string_view key) {
  for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
    if (MEMBERS[i].name == key) return i;
  }
  return std::nullopt;
}

void use_default_excluded_dirs(Request& request) {
  request.exclude_dirs.assign(DEFAULT_EXCLUDED_DIRS.begin(), DEFAULT_EXCLUDED_DIRS.end());
}

// The cursor is on the `{`.
Read<Request> read_object_form(JsonReader& reader) {
  reader.advance();
  Request request;
  std::array<bool, MEMBERS.size()> seen{};
  bool first = true;
  for (;;) {
    int c = reader.peek();
    if (c == '}') {
      reader.advance();
      break;
    }
    if (c == JsonReader::END) return fail(reader.error_past_next(msg::EOF_IN_OBJECT));
    if (!first) {
      if (c != ',') return fail(reader.error_past_next(msg::EXPECTED_OBJECT_COMMA_OR_END));
      reader.advance();
      c = reader.peek();
      if (c == '}') return fail(reader.error_past_next(msg::TRAILING_COMMA));
      if (c == JsonReader::END) return fail(reader.error_past_next(msg::EOF_IN_VALUE));
    }
    first = false;
    if (c != '"') return fail(reader.error_past_next(msg::KEY_MUST_BE_STRING));
    Read<std::string> key = reader.read_string();
    if (!key.ok()) return fail(std::move(key).error());
    std::optional<std::size_t> index = member_index(key.value());
    if (index && seen[*index]) {
      // Placed past the key and the whitespace after it; the value is not read.
      reader.peek();
      return fail(DecodeError{std::string(msg::DUPLICATE_FIELD) + quoted_name(key.value()), reader.offset()});
    }
    if (Read<Unit> colon = reader.read_colon(); !colon.ok()) return fail(std::move(colon).error());
    Read<Unit> value = index ? read_member(reader, *index, request) : reader.skip_value();
    if (!value.ok()) return fail(std::move(value).error());
    if (index) seen[*index] = true;
  }
  for (std::size_t i = 0; i < REQUIRED_MEMBERS; ++i) {
    if (!seen[i]) {
      return fail(
          DecodeError{std::string(msg::MISSING_FIELD) + quoted_name(MEMBERS[i].name), reader.offset()});
    }
  }
  if (!seen[EXCLUDE_DIRS]) use_default_excluded_dirs(request);
  return request;
}

// The cursor is on the `[`.
Read<Request> read_array_form(JsonReader& reader) {
  reader.advance();
  Request request;
  std::size_t count = 0;
  bool first = true;
  bool closed = false;
  while (count < MEMBERS.size()) {
    Read<bool> more = next_element(reader, first);
    if (!more.ok()) return fail(std::move(more).error());
    if (!more.value()) {
      closed = true;
      break;
    }
    if (Read<Unit> member = read_member(reader, count, request); !member.ok()) {
      return fail(std::move(member).error());
    }
    ++count;
  }
  if (!closed) {
    // All nine members are read: the array must end here.
    int c = reader.peek();
    if (c == JsonReader::END) return fail(reader.error_past_next(msg::EOF_IN_LIST));
    if (c == ',') {
      reader.advance();
      c = reader.peek();
      return fail(reader.error_past_next(c == ']' ? msg::TRAILING_COMMA : msg::TRAILING_CHARACTERS));
    }
    if (c != ']') return fail(reader.error_past_next(msg::TRAILING_CHARACTERS));
    reader.advance();
  }
  if (count < REQUIRED_MEMBERS) {
    return fail(DecodeError{std::string(msg::INVALID_LENGTH) + std::to_string(count) +
                                std::string(msg::EXPECTED) + std::string(msg::EXPECT_REQUEST_ARRAY),
                            reader.offset()});
  }
  if (count <= EXCLUDE_DIRS) use_default_excluded_dirs(request);
  return request;
}

Read<Request> read_document(JsonReader& reader) {
  int c = reader.peek();
  Read<Request> request = c == '{'   ? read_object_form(reader)
                          : c == '[' ? read_array_form(reader)
                                     : Read<Request>(fail(unexpected_value(reader, msg::EXPECT_REQUEST)));
  if (!request.ok()) return request;
  if (reader.peek() != JsonReader::END) return fail(reader.error_past_next(msg::TRAILING_CHARACTERS));
  return request;
}

}  // namespace

base::Result<Request, std::string> decode_request(std::string_view text) {
  JsonReader reader(text);
  Read<Request> request = read_document(reader);
  if (request.ok()) return std::move(request).value();
  const DecodeError& error = request.error();
  return fail(error.message + position_suffix(text, error.offset));
}

}  // namespace sidecar::protocol
