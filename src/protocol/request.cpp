// Decoding of the Request document, object or array form, on top of the
// JSON reader: member types, defaults, and where each failure is placed.
#include "protocol/request.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>

#include "protocol/json_reader.h"
#include "protocol/messages.h"

namespace sidecar::protocol {
namespace {

namespace msg = messages;
using base::fail;

enum class ValueKind { Text, PathText, Word, Uint64, TextList };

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

// One reader per kind of member, bound to the member it fills.
template <ValueKind KIND, std::string Request::*FIELD>
Read<Unit> text_member(JsonReader& reader, Request& request) {
  return store(read_text(reader, expectation(KIND)), request.*FIELD);
}

template <ValueKind KIND, std::uint64_t Request::*FIELD>
Read<Unit> unsigned_member(JsonReader& reader, Request& request) {
  return store(read_unsigned(reader, expectation(KIND)), request.*FIELD);
}

template <std::vector<std::string> Request::*FIELD>
Read<Unit> text_list_member(JsonReader& reader, Request& request) {
  return store(read_text_list(reader), request.*FIELD);
}

void use_default_excluded_dirs(Request& request) {
  request.exclude_dirs.assign(DEFAULT_EXCLUDED_DIRS.begin(), DEFAULT_EXCLUDED_DIRS.end());
}

struct Member {
  std::string_view name;
  Read<Unit> (*read)(JsonReader&, Request&);
  // Required members have no default. Otherwise the default is what
  // Request starts with, or what `fill_default` puts there when the member
  // is absent.
  bool required;
  void (*fill_default)(Request&);
};

// One row per member, in declaration order: the order of the array form and
// the order in which missing members are looked for. A new member is one
// row here and one field in Request.
constexpr Member MEMBERS[] = {
    {"op", text_member<ValueKind::Text, &Request::op>, true, nullptr},
    {"root", text_member<ValueKind::PathText, &Request::root>, true, nullptr},
    {"path", text_member<ValueKind::PathText, &Request::path>, true, nullptr},
    {"pattern", text_member<ValueKind::Text, &Request::pattern>, true, nullptr},
    {"max_results", unsigned_member<ValueKind::Word, &Request::max_results>, false, nullptr},
    {"max_visited", unsigned_member<ValueKind::Word, &Request::max_visited>, false, nullptr},
    {"walltime_ms", unsigned_member<ValueKind::Uint64, &Request::walltime_ms>, false, nullptr},
    {"max_file_bytes", unsigned_member<ValueKind::Uint64, &Request::max_file_bytes>, false, nullptr},
    {"exclude_dirs", text_list_member<&Request::exclude_dirs>, false, use_default_excluded_dirs},
};
constexpr std::size_t MEMBER_COUNT = std::size(MEMBERS);

// The array form may stop after any member past the required ones, so they
// come first; this many elements at least.
constexpr std::size_t required_members() {
  std::size_t count = 0;
  while (count < MEMBER_COUNT && MEMBERS[count].required) ++count;
  return count;
}
constexpr std::size_t REQUIRED_MEMBERS = required_members();
static_assert(
    [] {
      for (std::size_t i = REQUIRED_MEMBERS; i < MEMBER_COUNT; ++i) {
        if (MEMBERS[i].required) return false;
      }
      return true;
    }(),
    "required members come first");

std::optional<std::size_t> member_index(std::string_view key) {
  for (std::size_t i = 0; i < MEMBER_COUNT; ++i) {
    if (MEMBERS[i].name == key) return i;
  }
  return std::nullopt;
}

// The cursor is on the `{`.
Read<Request> read_object_form(JsonReader& reader) {
  reader.advance();
  Request request;
  std::array<bool, MEMBER_COUNT> seen{};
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
    Read<Unit> value = index ? MEMBERS[*index].read(reader, request) : reader.skip_value();
    if (!value.ok()) return fail(std::move(value).error());
    if (index) seen[*index] = true;
  }
  for (std::size_t i = 0; i < REQUIRED_MEMBERS; ++i) {
    if (!seen[i]) {
      return fail(
          DecodeError{std::string(msg::MISSING_FIELD) + quoted_name(MEMBERS[i].name), reader.offset()});
    }
  }
  for (std::size_t i = REQUIRED_MEMBERS; i < MEMBER_COUNT; ++i) {
    if (!seen[i] && MEMBERS[i].fill_default) MEMBERS[i].fill_default(request);
  }
  return request;
}

// The cursor is on the `[`.
Read<Request> read_array_form(JsonReader& reader) {
  reader.advance();
  Request request;
  std::size_t count = 0;
  bool first = true;
  bool closed = false;
  while (count < MEMBER_COUNT) {
    Read<bool> more = next_element(reader, first);
    if (!more.ok()) return fail(std::move(more).error());
    if (!more.value()) {
      closed = true;
      break;
    }
    if (Read<Unit> member = MEMBERS[count].read(reader, request); !member.ok()) {
      return fail(std::move(member).error());
    }
    ++count;
  }
  if (!closed) {
    // Every member is read: the array must end here.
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
                                std::string(msg::EXPECTED) + std::string(msg::EXPECT_REQUEST_ARRAY) +
                                std::to_string(MEMBER_COUNT) + std::string(msg::EXPECT_REQUEST_ARRAY_END),
                            reader.offset()});
  }
  for (std::size_t i = count; i < MEMBER_COUNT; ++i) {
    if (MEMBERS[i].fill_default) MEMBERS[i].fill_default(request);
  }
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
