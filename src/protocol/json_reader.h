// A strict JSON reader over one in-memory text: a cursor that reads one token
// or value at a time and places every failure at a byte offset. Private to
// protocol; request.cpp builds the Request decoding on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sidecar::protocol {

// A decoding failure: the message text, and the byte offset of the input
// at which it is reported (rendered as " at line L column C").
struct DecodeError {
  std::string message;
  std::size_t offset = 0;
};

// The position suffix for a byte offset of `text`: L is 1 plus the line
// feeds before the offset, C the bytes since the last of them.
std::string position_suffix(std::string_view text, std::size_t offset);

// A number as it was written: integers that fit in 64 bits keep their exact
// value; everything else (fraction, exponent, too large, or -0) is a double.
struct JsonNumber {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
};

enum class JsonLiteral { Null, True, False };

// A value found where another kind was expected: how it reads in a type
// error, and the offset at which that error is placed.
struct FoundValue {
  std::string description;
  std::size_t offset = 0;
};

struct Unit {};

template <typename T>
using Read = base::Result<T, DecodeError>;

// Reads `text`, which must outlive the reader. Every read_* call expects the
// cursor on the first byte of its token (after skip_whitespace and a peek);
// on failure the cursor is left somewhere unspecified and the reader must
// not be used further.
class JsonReader {
 public:
  static constexpr int END = -1;

  explicit JsonReader(std::string_view text) : text_(text) {}

  std::size_t offset() const { return pos_; }

  // Skips space, tab, line feed and carriage return (a byte-order mark is
  // not whitespace) and returns the next byte without taking it, or END.
  int peek();
  void advance() { ++pos_; }

  // A syntax error placed at the cursor: just past the last byte taken.
  DecodeError error_here(std::string_view message) const;
  // A syntax error placed just past the next byte, or at the end of input.
  DecodeError error_past_next(std::string_view message) const;

  // A string with its escapes resolved; `\u0000` gives a NUL byte.
  Read<std::string> read_string();
  Read<JsonNumber> read_number();
  Read<JsonLiteral> read_literal();
  // Takes the `:` after an object key.
  Read<Unit> read_colon();
  // Takes any well-formed value of any nesting depth. Uses an explicit
  // stack, never the C++ one, so depth costs one byte of heap per level.
  Read<Unit> skip_value();
  // Takes a scalar, or only looks at the bracket of an array or object, and
  // describes it for a type error.
  Read<FoundValue> read_found_value();

 private:
  template <bool RESOLVE>
  Read<Unit> scan_string(std::string* out);
  Read<char32_t> read_hex4();
  // Scans a number's text; `plain_integer` tells whether it had neither
  // fraction nor exponent.
  Read<std::string_view> scan_number(bool& plain_integer);

  std::string_view text_;
  std::size_t pos_ = 0;
};

// "floating point `1.5`", "integer `-1`": a number as type errors name it.
std::string describe_number(const JsonNumber& number);

}  // namespace sidecar::protocol
