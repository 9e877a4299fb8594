// Every decoding text the host can see, in one table. The position suffix
// and the found-value descriptions are added where the failure is placed.
#pragma once

#include <string_view>

namespace sidecar::protocol::messages {

// Syntax failures of the JSON reader.
constexpr std::string_view EOF_IN_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_IN_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_IN_STRING = "EOF while parsing a string";
constexpr std::string_view EOF_IN_VALUE = "EOF while parsing a value";
constexpr std::string_view EXPECTED_COLON = "expected `:`";
constexpr std::string_view EXPECTED_LIST_COMMA_OR_END = "expected `,` or `]`";
constexpr std::string_view EXPECTED_OBJECT_COMMA_OR_END = "expected `,` or `}`";
constexpr std::string_view EXPECTED_IDENT = "expected ident";
constexpr std::string_view EXPECTED_VALUE = "expected value";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view KEY_MUST_BE_STRING = "key must be a string";
constexpr std::string_view LONE_LEADING_SURROGATE = "lone leading surrogate in hex escape";
constexpr std::string_view UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";

// Failures of the Request document; the decoder appends what the comment
// after each names.
constexpr std::string_view MISSING_FIELD = "missing field ";      // + `name`
constexpr std::string_view DUPLICATE_FIELD = "duplicate field ";  // + `name`
constexpr std::string_view INVALID_LENGTH = "invalid length ";    // + k + EXPECTED + ...
constexpr std::string_view INVALID_TYPE = "invalid type: ";       // + found + EXPECTED + ...
constexpr std::string_view INVALID_VALUE = "invalid value: ";     // + found + EXPECTED + ...
constexpr std::string_view EXPECTED = ", expected ";

// What a type error says was expected.
constexpr std::string_view EXPECT_REQUEST = "struct Request";
// "struct Request with " + the number of members + " elements".
constexpr std::string_view EXPECT_REQUEST_ARRAY = "struct Request with ";
constexpr std::string_view EXPECT_REQUEST_ARRAY_END = " elements";
constexpr std::string_view EXPECT_STRING = "a string";
constexpr std::string_view EXPECT_PATH = "path string";
constexpr std::string_view EXPECT_WORD = "size_t";
constexpr std::string_view EXPECT_U64 = "uint64_t";
constexpr std::string_view EXPECT_SEQUENCE = "a sequence";

// How a found value is described.
constexpr std::string_view FOUND_NULL = "null";
constexpr std::string_view FOUND_TRUE = "boolean `true`";
constexpr std::string_view FOUND_FALSE = "boolean `false`";
constexpr std::string_view FOUND_SEQUENCE = "sequence";
constexpr std::string_view FOUND_MAP = "map";
constexpr std::string_view FOUND_INTEGER = "integer ";       // + `n`
constexpr std::string_view FOUND_FLOAT = "floating point ";  // + `x`
constexpr std::string_view FOUND_STRING = "string ";         // + "text"

}  // namespace sidecar::protocol::messages
