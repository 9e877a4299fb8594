// The JSON reader: strings, numbers, literals and the skipping of values of
// any depth, each failure placed at the byte where it is detected.
#include "protocol/json_reader.h"

#include <charconv>
#include <string>
#include <system_error>

#include "base/utf8.h"
#include "protocol/messages.h"

namespace sidecar::protocol {
namespace {

namespace msg = messages;
using base::fail;

// The four whitespace bytes of JSON. Another blank, such as a form feed, is not skipped by peek()
// and reaches the callers as an unexpected byte.
bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Takes an int so that the result of peek(), which may be END, can be tested without a cast.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parser of doubles says "out of range" both for a value too large and
// for one too small to be anything but zero; only the first is an error.
// Tells them apart by the decimal exponent of the leading non-zero digit.
bool exceeds_double_range(std::string_view number) {
  // Exponents are clamped here: a billion is far past either limit of a
  // double and far from overflowing the arithmetic below.
  constexpr long long EXPONENT_CLAMP = 1000000000;
  // `number` is text that scan_number has accepted, so the walk checks no syntax. `leading`
  // becomes the power of ten of the first non-zero digit: 3 for 1234, -4 for 0.00012.
  std::size_t i = number[0] == '-' ? 1 : 0;
  long long leading = 0;
  bool nonzero = false;
  long long integer_digits = 0;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (!nonzero && number[i] != '0') {
      nonzero = true;
      leading = -integer_digits;
    }
    if (integer_digits < EXPONENT_CLAMP) ++integer_digits;
  }
  // Turns the count of digits before the first non-zero one into its power of ten, now that the
  // length of the integer part is known: 120 gives 0 + 3 - 1 = 2.
  if (nonzero) leading += integer_digits - 1;
  if (i < number.size() && number[i] == '.') {
    long long place = 0;
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (place < EXPONENT_CLAMP) ++place;
      if (!nonzero && number[i] != '0') {
        nonzero = true;
        leading = -place;
      }
    }
  }
  // Zero stays zero under any exponent, so 0e999 is not too large.
  if (!nonzero) return false;
  long long exponent = 0;
  // Whatever is left after the integer and fraction digits can only be the exponent.
  if (i < number.size()) {
    ++i;  // 'e' or 'E'
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    for (; i < number.size(); ++i) {
      // Digits past the clamp are dropped; the value stays below ten billion, so a very long
      // exponent cannot overflow.
      if (exponent < EXPONENT_CLAMP) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The sign is enough because the caller asks only about numbers already found out of range:
  // 1e400 gives 400, too large, and 12e-400 gives 1 - 400 = -399, too small.
  return leading + exponent > 0;
}

}  // namespace

std::string position_suffix(std::string_view text, std::size_t offset) {
  std::string_view before = text.substr(0, offset);
  std::size_t line = 1;
  for (char c : before) line += c == '\n' ? 1 : 0;
  std::size_t last_feed = before.rfind('\n');
  std::size_t column = last_feed == std::string_view::npos ? offset : offset - last_feed - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_number(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      return std::string(msg::FOUND_INTEGER) + "`" + std::to_string(number.unsigned_value) + "`";
    case JsonNumber::Kind::Negative:
      return std::string(msg::FOUND_INTEGER) + "`" + std::to_string(number.negative_value) + "`";
    case JsonNumber::Kind::Float:
      break;
  }
  // Shortest text that reads back to the same double; 32 bytes hold any.
  char digits[32];
  std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number.float_value);
  // to_chars writes no terminating NUL, so the text is bounded by the pointer it returned.
  return std::string(msg::FOUND_FLOAT) + "`" + std::string(digits, written.ptr) + "`";
}

// Moves past whitespace but leaves the byte found unread, so an error raised next is placed at
// that byte and not at the blanks before it. The cast turns bytes from 0x80 up into 128 to 255
// instead of negative numbers.
int JsonReader::peek() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : END;
}

// For errors found after the offending byte was taken: pos_ is then already past it, which
// position_suffix turns into that byte's column.
DecodeError JsonReader::error_here(std::string_view message) const { return {std::string(message), pos_}; }

// The counterpart for a byte that was only peeked at: it adds the one step not yet taken, except
// at the end of the text, where there is no byte to step over.
DecodeError JsonReader::error_past_next(std::string_view message) const {
  return {std::string(message), pos_ < text_.size() ? pos_ + 1 : pos_};
}

Read<std::string> JsonReader::read_string() {
  std::string out;
  Read<Unit> scanned = scan_string<true>(&out);
  if (!scanned.ok()) return fail(std::move(scanned).error());
  return out;
}

Read<char32_t> JsonReader::read_hex4() {
  // With fewer than four bytes left the text counts as cut off, even if one of them is no hex
  // digit. The subtraction cannot wrap, since pos_ does not pass the size.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(error_here(msg::EOF_IN_STRING));
  }
  char32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_digit_value(text_[pos_++]);
    if (digit < 0) return fail(error_here(msg::INVALID_ESCAPE));
    // For 00e9 the value runs 0, 0, 14, 14 * 16 + 9 = 233, which is U+00E9.
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return unit;
}

// RESOLVE builds the string and checks that surrogate escapes pair up;
// without it (values being skipped) the escapes are only checked for form.
template <bool RESOLVE>
Read<Unit> JsonReader::scan_string(std::string* out) {
  // Callers have seen the quote at pos_; it is not checked again.
  ++pos_;  // the opening quote
  for (;;) {
    std::size_t run = pos_;
    // Fast path: copy runs of plain bytes in one piece.
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      // Without the cast, bytes of multi-byte characters would be negative where char is signed
      // and be refused as control characters.
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) break;
      ++pos_;
    }
    if constexpr (RESOLVE) out->append(text_.substr(run, pos_ - run));
    if (pos_ == text_.size()) return fail(error_here(msg::EOF_IN_STRING));
    char c = text_[pos_++];
    if (c == '"') return Unit{};
    // The run stops at a quote, a backslash or a control character, and the first two are ruled
    // out by now.
    if (c != '\\') return fail(error_here(msg::CONTROL_CHARACTER));
    if (pos_ == text_.size()) return fail(error_here(msg::EOF_IN_STRING));
    char escape = text_[pos_++];
    char resolved = 0;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        resolved = escape;
        break;
      case 'b':
        resolved = '\b';
        break;
      case 'f':
        resolved = '\f';
        break;
      case 'n':
        resolved = '\n';
        break;
      case 'r':
        resolved = '\r';
        break;
      case 't':
        resolved = '\t';
        break;
      case 'u': {
        Read<char32_t> unit = read_hex4();
        if (!unit.ok()) return fail(std::move(unit).error());
        if constexpr (RESOLVE) {
          char32_t cp = unit.value();
          // A low surrogate cannot open a pair, and a lone surrogate has no UTF-8 form.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_here(msg::LONE_LEADING_SURROGATE));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed at once by the escape of a
            // low one; the byte that breaks the pair is taken with it.
            for (char expected : {'\\', 'u'}) {
              if (pos_ == text_.size()) return fail(error_here(msg::EOF_IN_STRING));
              if (text_[pos_++] != expected) return fail(error_here(msg::UNEXPECTED_END_OF_HEX_ESCAPE));
            }
            Read<char32_t> low = read_hex4();
            if (!low.ok()) return fail(std::move(low).error());
            if (low.value() < 0xDC00 || low.value() > 0xDFFF) {
              return fail(error_here(msg::LONE_LEADING_SURROGATE));
            }
            // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x10000 plus
            // 0x200 makes U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low.value() - 0xDC00);
          }
          base::append_utf8(*out, cp);
        }
        // The character is already appended; falling through to the push_back below would add a
        // NUL, as `resolved` is still 0.
        continue;
      }
      default:
        return fail(error_here(msg::INVALID_ESCAPE));
    }
    if constexpr (RESOLVE) out->push_back(resolved);
  }
}

// Expects pos_ at a minus sign or a digit, and returns a view into the text. It stops at the first
// byte that cannot continue the number: for 12x it returns 12 and leaves the x to the caller.
Read<std::string_view> JsonReader::scan_number(bool& plain_integer) {
  std::size_t start = pos_;
  plain_integer = true;
  // Demands one digit, then takes the rest, so "1." at the end of the text is an early end while
  // "1.x" is an invalid number.
  auto digits_follow = [this]() -> Read<Unit> {
    if (pos_ == text_.size()) return fail(error_here(msg::EOF_IN_VALUE));
    if (!is_digit(text_[pos_++])) return fail(error_here(msg::INVALID_NUMBER));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return Unit{};
  };
  if (text_[pos_] == '-') ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
    // Only one leading zero.
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      // Takes the second digit first, so that the error for 01 is placed at the 1.
      ++pos_;
      return fail(error_here(msg::INVALID_NUMBER));
    }
  } else if (Read<Unit> integer = digits_follow(); !integer.ok()) {
    return fail(std::move(integer).error());
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    plain_integer = false;
    ++pos_;
    if (Read<Unit> fraction = digits_follow(); !fraction.ok()) return fail(std::move(fraction).error());
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    plain_integer = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (Read<Unit> exponent = digits_follow(); !exponent.ok()) return fail(std::move(exponent).error());
  }
  return text_.substr(start, pos_ - start);
}

// Integers from 0 to 2^64 - 1 stay unsigned and those from -2^63 to -1 signed; anything else,
// larger integers included, becomes a double.
Read<JsonNumber> JsonReader::read_number() {
  bool plain_integer = false;
  Read<std::string_view> scanned = scan_number(plain_integer);
  if (!scanned.ok()) return fail(std::move(scanned).error());
  std::string_view text = scanned.value();
  const char* end = text.data() + text.size();
  JsonNumber number;
  if (plain_integer) {
    bool negative = text[0] == '-';
    std::uint64_t magnitude = 0;
    // The sign is left out because the magnitude is parsed as unsigned. On overflow `ec` is set
    // and control falls through to the double.
    std::from_chars_result parsed = std::from_chars(text.data() + (negative ? 1 : 0), end, magnitude);
    if (parsed.ec == std::errc{}) {
      constexpr std::uint64_t MOST_NEGATIVE_MAGNITUDE = std::uint64_t{1} << 63;
      if (!negative) {
        number.kind = JsonNumber::Kind::Unsigned;
        number.unsigned_value = magnitude;
        return number;
      }
      // -0 is no negative integer: it reads as the double negative zero.
      if (magnitude != 0 && magnitude <= MOST_NEGATIVE_MAGNITUDE) {
        number.kind = JsonNumber::Kind::Negative;
        // Negating in unsigned arithmetic wraps instead of overflowing, which matters for 2^63,
        // whose positive value does not fit in int64_t.
        number.negative_value = static_cast<std::int64_t>(0 - magnitude);
        return number;
      }
    }
  }
  number.kind = JsonNumber::Kind::Float;
  std::from_chars_result parsed = std::from_chars(text.data(), end, number.float_value);
  if (parsed.ec == std::errc::result_out_of_range) {
    if (exceeds_double_range(text)) return fail(error_here(msg::NUMBER_OUT_OF_RANGE));
    // from_chars leaves the value untouched when out of range, so the zero is set here with its
    // sign: -1e-400 reads as -0.0.
    number.float_value = text[0] == '-' ? -0.0 : 0.0;
  }
  return number;
}

// Expects pos_ at n, t or f; any byte other than n or t is taken as the start of false. What
// follows the word is left to the next read.
Read<JsonLiteral> JsonReader::read_literal() {
  char first = text_[pos_++];
  std::string_view rest = first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
  for (char expected : rest) {
    if (pos_ == text_.size()) return fail(error_here(msg::EOF_IN_VALUE));
    if (text_[pos_++] != expected) return fail(error_here(msg::EXPECTED_IDENT));
  }
  return first == 'n' ? JsonLiteral::Null : first == 't' ? JsonLiteral::True : JsonLiteral::False;
}

Read<Unit> JsonReader::read_colon() {
  int c = peek();
  if (c == ':') {
    advance();
    return Unit{};
  }
  return fail(error_past_next(c == END ? msg::EOF_IN_OBJECT : msg::EXPECTED_COLON));
}

// Alternates between reading a value and closing what ends with it. The explicit stack costs one
// byte per open container, so deep nesting cannot exhaust the call stack. In [1,{"a":2}] the comma
// leads back to the brace, then the 2 ends, and } and ] are popped in turn until `open` is empty.
Read<Unit> JsonReader::skip_value() {
  // The closing bracket of every container still open, innermost last.
  std::string open;
  // Leaves pos_ just after the colon, where a value is due. Both callers have ruled out the end of
  // the text beforehand.
  auto read_key = [this]() -> Read<Unit> {
    if (peek() != '"') return fail(error_past_next(msg::KEY_MUST_BE_STRING));
    Read<Unit> key = scan_string<false>(nullptr);
    if (!key.ok()) return key;
    return read_colon();
  };
  for (;;) {
    // A value is due.
    int c = peek();
    if (c == '[' || c == '{') {
      char closer = c == '[' ? ']' : '}';
      advance();
      // An empty container has no first element to read; it counts as a finished value and goes
      // straight to the closing loop.
      int next = peek();
      if (next == closer) {
        advance();
      } else if (next == END) {
        return fail(error_past_next(c == '[' ? msg::EOF_IN_LIST : msg::EOF_IN_OBJECT));
      } else {
        if (closer == '}') {
          if (Read<Unit> key = read_key(); !key.ok()) return key;
        }
        open.push_back(closer);
        continue;
      }
    } else if (c == '"') {
      if (Read<Unit> string = scan_string<false>(nullptr); !string.ok()) return string;
    } else if (c == 'n' || c == 't' || c == 'f') {
      if (Read<JsonLiteral> literal = read_literal(); !literal.ok()) return fail(std::move(literal).error());
    } else if (c == '-' || is_digit(c)) {
      bool plain_integer = false;
      if (Read<std::string_view> number = scan_number(plain_integer); !number.ok()) {
        return fail(std::move(number).error());
      }
    } else {
      return fail(error_past_next(c == END ? msg::EOF_IN_VALUE : msg::EXPECTED_VALUE));
    }

    // A value has ended: close what ends with it, up to the next element.
    for (;;) {
      // Tested before the next peek(), so pos_ stays right after the skipped value.
      if (open.empty()) return Unit{};
      char closer = open.back();
      bool in_list = closer == ']';
      c = peek();
      if (c == closer) {
        advance();
        open.pop_back();
        // The closed container is itself a value that has ended inside its parent, so the parent
        // is examined next.
        continue;
      }
      if (c == END) return fail(error_past_next(in_list ? msg::EOF_IN_LIST : msg::EOF_IN_OBJECT));
      if (c != ',') {
        return fail(
            error_past_next(in_list ? msg::EXPECTED_LIST_COMMA_OR_END : msg::EXPECTED_OBJECT_COMMA_OR_END));
      }
      advance();
      c = peek();
      if (c == closer) return fail(error_past_next(msg::TRAILING_COMMA));
      if (c == END) return fail(error_past_next(msg::EOF_IN_VALUE));
      if (!in_list) {
        if (Read<Unit> key = read_key(); !key.ok()) return key;
      }
      break;
    }
  }
}

// Scalars are read in full, so a malformed one returns its own error instead of a description.
Read<FoundValue> JsonReader::read_found_value() {
  int c = peek();
  FoundValue found;
  if (c == '[' || c == '{') {
    // Placed at the bracket: the container itself is not read.
    found.description = c == '[' ? msg::FOUND_SEQUENCE : msg::FOUND_MAP;
    found.offset = pos_;
    return found;
  }
  if (c == '"') {
    Read<std::string> string = read_string();
    if (!string.ok()) return fail(std::move(string).error());
    found.description = msg::FOUND_STRING;
    found.description.push_back('"');
    for (char byte : string.value()) {
      // Only quotes and backslashes are escaped: a"b becomes "a\"b". Going byte by byte cannot
      // split a character, since bytes of multi-byte UTF-8 characters are 0x80 or more.
      if (byte == '"' || byte == '\\') found.description.push_back('\\');
      found.description.push_back(byte);
    }
    found.description.push_back('"');
  } else if (c == 'n' || c == 't' || c == 'f') {
    Read<JsonLiteral> literal = read_literal();
    if (!literal.ok()) return fail(std::move(literal).error());
    found.description = literal.value() == JsonLiteral::Null   ? msg::FOUND_NULL
                        : literal.value() == JsonLiteral::True ? msg::FOUND_TRUE
                                                               : msg::FOUND_FALSE;
  } else if (c == '-' || is_digit(c)) {
    Read<JsonNumber> number = read_number();
    if (!number.ok()) return fail(std::move(number).error());
    found.description = describe_number(number.value());
  } else {
    return fail(error_past_next(c == END ? msg::EOF_IN_VALUE : msg::EXPECTED_VALUE));
  }
  // For a scalar the offset lies just past its last byte.
  found.offset = pos_;
  return found;
}

}  // namespace sidecar::protocol
