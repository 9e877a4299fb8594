// The parser's escapes: \x and \u code points, Perl classes, assertions
// such as \b{start}, and escaped characters that stand for themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "regex/syntax/parse.h"
#include "regex/syntax/parser.h"

namespace sidecar::regex {

namespace {

bool is_hex_digit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One of the syntax's META_CHARACTERS.
bool is_meta_character(char32_t c) {
  // The bound comes before the narrowing cast: without it U+0124 would be cut to 0x24 and pass for
  // '$'.
  return c < 0x80 && META_CHARACTERS.find(static_cast<char>(c)) != std::string_view::npos;
}

// ASCII punctuation and the like may be escaped to stand for themselves.
// Letters and digits are kept for escapes with meaning; < and > are the
// word-start and word-end assertions.
bool is_escapable_character(char32_t c) {
  if (is_meta_character(c)) return true;
  if (c >= 0x80) return false;
  // Refusing letters and digits lets an unknown escape such as \q reach the fault at the end of
  // parse_escape, while \% and \/ are taken as the character itself.
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
  return c != '<' && c != '>';
}

}  // namespace

// Starts at the backslash and, on success, leaves the position just after the escape. The kind of
// `out` tells the caller what was read, which class items rely on to refuse assertions.
bool Parser::parse_escape(AstNode& out) {
  const std::uint32_t start = pos_;
  if (!bump()) return fail(ErrorKind::EscapeUnexpectedEof, {start, pos_});
  const char32_t c = ch();
  // Every digit is refused, 0 included, so there are no octal escapes either.
  if (c >= '0' && c <= '9') return fail(ErrorKind::UnsupportedBackreference, {start, span_char().end});
  if (c == 'x' || c == 'u' || c == 'U') {
    if (!parse_hex(out)) return false;
    // parse_hex sets a span that begins at the digits; it is widened to take in the backslash and
    // the letter.
    out.span.start = start;
    return true;
  }
  if (c == 'p' || c == 'P') {
    if (!parse_property(out)) return false;
    out.span.start = start;
    return true;
  }
  if (c == 'd' || c == 's' || c == 'w' || c == 'D' || c == 'S' || c == 'W') {
    out.kind = AstKind::Perl;
    out.span = {start, span_char().end};
    out.negated = c == 'D' || c == 'S' || c == 'W';
    out.perl = (c == 'd' || c == 'D')   ? PerlKind::Digit
               : (c == 's' || c == 'S') ? PerlKind::Space
                                        : PerlKind::Word;
    bump();
    return true;
  }
  bump();
  // Set before the cases below because literals, assertions and the unrecognized-escape fault all
  // use it.
  out.span = {start, pos_};
  const auto literal = [&](char32_t value) {
    out.kind = AstKind::Literal;
    out.c = value;
    return true;
  };
  const auto assertion = [&](AssertionKind kind) {
    out.kind = AstKind::Assertion;
    out.assertion = kind;
    return true;
  };
  if (is_escapable_character(c)) return literal(c);
  switch (c) {
    case 'a':
      return literal(0x07);
    case 'f':
      return literal(0x0C);
    case 't':
      return literal('\t');
    case 'n':
      return literal('\n');
    case 'r':
      return literal('\r');
    case 'v':
      return literal(0x0B);
    case 'A':
      return assertion(AssertionKind::StartText);
    case 'z':
      return assertion(AssertionKind::EndText);
    case 'B':
      return assertion(AssertionKind::NotWordBoundary);
    case '<':
      return assertion(AssertionKind::WordStart);
    case '>':
      return assertion(AssertionKind::WordEnd);
    case 'b': {
      assertion(AssertionKind::WordBoundary);
      if (!eof() && ch() == '{') {
        std::optional<AssertionKind> special;
        if (!maybe_parse_special_word_boundary(start, special)) return false;
        // Left empty for something like \b{2}: the assertion then ends after the 'b', and the
        // caller meets the '{' again as a repetition.
        if (special) {
          out.assertion = *special;
          out.span.end = pos_;
        }
      }
      return true;
    }
    default:
      return fail(ErrorKind::EscapeUnrecognized, out.span);
  }
}

// After \b at '{': a special word boundary such as \b{start}, or nothing
// (the position is restored) when the braces hold a counted repetition.
bool Parser::maybe_parse_special_word_boundary(std::uint32_t escape_start,
                                               std::optional<AssertionKind>& kind) {
  const auto is_valid = [](char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  };
  const std::uint32_t start = pos_;
  if (!bump_and_bump_space())
    return fail(ErrorKind::SpecialWordOrRepetitionUnexpectedEof, {escape_start, pos_});
  const std::uint32_t contents = pos_;
  // The first character inside the braces decides. A digit, as in \b{2,3}, sends the position back
  // to '{'; a letter or '-' commits to a name, and from there a missing '}' or a stray character,
  // as in \b{start2}, is a fault.
  if (!is_valid(ch())) {
    pos_ = start;
    return true;
  }
  std::string name;
  while (!eof() && is_valid(ch())) {
    // The cast loses nothing, since is_valid admits only ASCII.
    name.push_back(static_cast<char>(ch()));
    bump_and_bump_space();
  }
  if (eof() || ch() != '}') return fail(ErrorKind::SpecialWordBoundaryUnclosed, {start, pos_});
  const std::uint32_t end = pos_;
  bump();
  if (name == "start") {
    kind = AssertionKind::WordStart;
  } else if (name == "end") {
    kind = AssertionKind::WordEnd;
  } else if (name == "start-half") {
    kind = AssertionKind::WordStartHalf;
  } else if (name == "end-half") {
    kind = AssertionKind::WordEndHalf;
  } else {
    // Points at the name alone, without the braces.
    return fail(ErrorKind::SpecialWordBoundaryUnrecognized, {contents, end});
  }
  return true;
}

// At the x, u or U of \xNN, \uNNNN, \UNNNNNNNN or their braced forms.
bool Parser::parse_hex(AstNode& out) {
  const char32_t kind = ch();
  const int digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
  if (!bump_and_bump_space()) return fail(ErrorKind::EscapeUnexpectedEof, here());
  out.kind = AstKind::Literal;
  if (ch() == '{') return parse_hex_brace(out, kind == 'x');
  const std::uint32_t start = pos_;
  char32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    // Advances before each digit but the first, so after the loop the position is still on the
    // last digit and one more step passes it. A pattern that ends early, as \x4 does, is reported
    // as an unexpected end, not a bad digit.
    if (i > 0 && !bump_and_bump_space()) return fail(ErrorKind::EscapeUnexpectedEof, here());
    if (!is_hex_digit(ch())) return fail(ErrorKind::EscapeHexInvalidDigit, span_char());
    // The first digit is the most significant: \x41 gives 4, then 4 * 16 + 1 = 65, which is 'A'.
    value = value * 16 + hex_value(ch());
  }
  bump_and_bump_space();
  out.span = {start, pos_};
  // Eight digits may exceed the scalar values: 0xFFFFFFFF still fits in
  // 32 bits, so no overflow is possible before this check.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return fail(ErrorKind::EscapeHexInvalid, out.span);
  }
  out.c = value;
  out.byte_escape = kind == 'x' && value <= 0xFF;
  return true;
}

// Expects a character that is_hex_digit accepted, as both callers check; anything else would give
// a meaningless number.
char32_t Parser::hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Takes any number of digits, so leading zeros are fine: \x{000041} is 0x41.
bool Parser::parse_hex_brace(AstNode& out, bool is_x) {
  const std::uint32_t brace = pos_;
  // Begins after the '{', so that an invalid value is reported by its digits alone.
  const std::uint32_t start = span_char().end;
  std::uint64_t value = 0;
  bool overflow = false;
  bool any = false;
  while (bump_and_bump_space() && ch() != '}') {
    if (!is_hex_digit(ch())) return fail(ErrorKind::EscapeHexInvalidDigit, span_char());
    any = true;
    value = value * 16 + hex_value(ch());
    // Holding the value at 2^32 keeps the next step, at most 2^36 + 15, well inside 64 bits
    // however many digits follow. The flag remembers that the true value was too large.
    if (value > 0xFFFFFFFFu) overflow = true, value = 0x1'0000'0000u;
  }
  // The loop stops both at '}' and at the end of the pattern; this tells the two apart.
  if (eof()) return fail(ErrorKind::EscapeUnexpectedEof, {brace, pos_});
  const std::uint32_t end = pos_;
  bump_and_bump_space();
  // Without this test \x{} would pass as U+0000, because the value starts at zero.
  if (!any) return fail(ErrorKind::EscapeHexEmpty, {brace, pos_});
  if (overflow || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return fail(ErrorKind::EscapeHexInvalid, {start, end});
  }
  out.span = {start, pos_};
  out.c = static_cast<char32_t>(value);
  out.byte_escape = is_x && value <= 0xFF;
  return true;
}

}  // namespace sidecar::regex
