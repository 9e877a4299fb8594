// The texts of pattern faults and the diagnostic that shows them: the
// pattern with a caret line under the faulty part, then the description.
#include "regex/syntax/diagnostic.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "regex/limits.h"
#include "regex/syntax/parse.h"
#include "regex/syntax/parser.h"

namespace sidecar::regex {

// Turns a fault kind and its byte spans into text for a reader, holding no state between calls.
// render_diagnostic splits the pattern into lines, converts each span's offsets to line and
// column, and sorts spans into those that fit on one line and those that cross lines. The first
// sort is drawn as carets while the lines are written out; the second is put into words after the
// pattern. The sentence from describe closes the text.
std::string describe(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::CaptureLimitExceeded:
      return "exceeded the maximum number of capturing groups (" + std::to_string(CAPTURE_LIMIT) + ")";
    case ErrorKind::ClassEscapeInvalid:
      return "invalid escape sequence found in character class";
    case ErrorKind::ClassRangeInvalid:
      return "invalid character class range, the start must be <= the end";
    case ErrorKind::ClassRangeLiteral:
      return "invalid range boundary, must be a literal";
    case ErrorKind::ClassUnclosed:
      return "unclosed character class";
    case ErrorKind::DecimalEmpty:
      return "decimal literal empty";
    case ErrorKind::DecimalInvalid:
      return "decimal literal invalid";
    case ErrorKind::EscapeHexEmpty:
      return "hexadecimal literal empty";
    case ErrorKind::EscapeHexInvalid:
      return "hexadecimal literal is not a Unicode scalar value";
    case ErrorKind::EscapeHexInvalidDigit:
      return "invalid hexadecimal digit";
    case ErrorKind::EscapeUnexpectedEof:
      return "incomplete escape sequence, reached end of pattern prematurely";
    case ErrorKind::EscapeUnrecognized:
      return "unrecognized escape sequence";
    case ErrorKind::FlagDanglingNegation:
      return "dangling flag negation operator";
    case ErrorKind::FlagDuplicate:
      return "duplicate flag";
    case ErrorKind::FlagRepeatedNegation:
      return "flag negation operator repeated";
    case ErrorKind::FlagUnexpectedEof:
      return "expected flag but got end of regex";
    case ErrorKind::FlagUnrecognized:
      return "unrecognized flag";
    case ErrorKind::GroupNameDuplicate:
      return "duplicate capture group name";
    case ErrorKind::GroupNameEmpty:
      return "empty capture group name";
    case ErrorKind::GroupNameInvalid:
      return "invalid capture group character";
    case ErrorKind::GroupNameUnexpectedEof:
      return "unclosed capture group name";
    case ErrorKind::GroupUnclosed:
      return "unclosed group";
    case ErrorKind::GroupUnopened:
      return "unopened group";
    // Parser::run also reports this kind, with the span {0, 0}, for a pattern whose size reaches
    // NO_AST.
    case ErrorKind::NestLimitExceeded:
      return "exceed the maximum number of nested parentheses/brackets (" + std::to_string(NESTING_LIMIT) +
             ")";
    case ErrorKind::RepetitionCountInvalid:
      return "invalid repetition count range, the start must be <= the end";
    case ErrorKind::RepetitionCountDecimalEmpty:
      return "repetition quantifier expects a valid decimal";
    case ErrorKind::RepetitionCountUnclosed:
      return "unclosed counted repetition";
    // Besides an operator with nothing before it, this covers one that follows a flag group, and
    // `(?)`, which the parser reads as a repetition without an operand.
    case ErrorKind::RepetitionMissing:
      return "repetition operator missing expression";
    case ErrorKind::SpecialWordBoundaryUnclosed:
      return "special word boundary assertion is either unclosed or contains an invalid character";
    case ErrorKind::SpecialWordBoundaryUnrecognized:
      return "unrecognized special word boundary assertion, valid choices are: start, end, start-half or "
             "end-half";
    case ErrorKind::SpecialWordOrRepetitionUnexpectedEof:
      return "found either the beginning of a special word boundary or a bounded repetition on a \\b with an "
             "opening brace, but no closing brace";
    case ErrorKind::UnicodeClassInvalid:
      return "invalid Unicode character class";
    case ErrorKind::UnsupportedBackreference:
      return "backreferences are not supported";
    case ErrorKind::UnsupportedLookAround:
      return "look-around, including look-ahead and look-behind, is not supported";
    case ErrorKind::UnicodeNotAllowed:
      return "Unicode not allowed here";
    case ErrorKind::UnicodePropertyNotFound:
      return "Unicode property not found";
    case ErrorKind::UnicodePropertyValueNotFound:
      return "Unicode property value not found";
    case ErrorKind::SizeLimitExceeded:
      return "compiled regex exceeds size limit";
  }
  // A value that matches no case lands here; without this return, control would run off the end of
  // a non-void function.
  return "unknown regex fault";
}

namespace {

// Width of the divider framing a pattern of several lines.
constexpr std::size_t DIVIDER_WIDTH = 79;

struct Position {
  std::size_t offset;
  std::size_t line;    // from 1
  std::size_t column;  // from 1, in characters
};

Position position_of(std::string_view pattern, std::size_t offset) {
  Position p{0, 1, 1};
  while (p.offset < offset && p.offset < pattern.size()) {
    if (pattern[p.offset] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
    // A column per character as the parser reads it (decode_at): a byte that
    // starts no well-formed sequence is one, so an overlong form or an
    // encoded surrogate is as many columns as bytes.
    p.offset += decode_at(pattern, p.offset).length;
  }
  return p;
}

// The end is exclusive: its column is one past the last character covered, and an empty span has
// equal ends.
struct LineSpan {
  Position start;
  Position end;
};

// The pattern's lines: split at line feeds, a carriage return before a
// line feed dropped, no empty line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view pattern) {
  // These are views into the pattern's own storage, so they must not outlive it.
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < pattern.size()) {
    std::size_t end = pattern.find('\n', begin);
    if (end == std::string_view::npos) {
      lines.push_back(pattern.substr(begin));
      break;
    }
    std::string_view line = pattern.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

}  // namespace

std::string render_diagnostic(std::string_view pattern, const SyntaxError& error) {
  const std::vector<std::string_view> lines = split_lines(pattern);
  std::size_t line_count = lines.size();
  // position_of counts the place after a final line feed as a line of its own, while split_lines
  // returns none for it. Counting it here affects only the number width: nine lines and a final
  // line feed make 10, so numbers take two places.
  if (!pattern.empty() && pattern.back() == '\n') ++line_count;
  // Zero means a lone line, shown unnumbered behind four spaces.
  const std::size_t number_width = line_count <= 1 ? 0 : std::to_string(line_count).size();

  std::map<std::size_t, std::vector<LineSpan>> by_line;
  std::vector<LineSpan> multi_line;
  const auto add = [&](Span span) {
    LineSpan s{position_of(pattern, span.start), position_of(pattern, span.end)};
    std::vector<LineSpan>& list = s.start.line == s.end.line ? by_line[s.start.line] : multi_line;
    list.push_back(s);
    // The caret loop moves only rightwards, so spans must be in pattern order. The auxiliary span
    // is added second but often comes first: for a duplicate group name it marks the earlier use.
    std::sort(list.begin(), list.end(), [](const LineSpan& a, const LineSpan& b) {
      return std::pair(a.start.offset, a.end.offset) < std::pair(b.start.offset, b.end.offset);
    });
  };
  add(error.span);
  if (error.auxiliary) add(*error.auxiliary);

  std::string notated;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (number_width > 0) {
      const std::string number = std::to_string(i + 1);
      // Right-aligns the number; i + 1 is at most line_count, so the subtraction cannot wrap.
      notated.append(number_width - number.size(), ' ');
      notated += number;
      notated += ": ";
    } else {
      notated += "    ";
    }
    notated += lines[i];
    notated += '\n';
    auto found = by_line.find(i + 1);
    if (found == by_line.end()) continue;
    // Matches the width of the prefix above: four spaces, or the number plus ": ".
    notated.append(number_width == 0 ? 4 : 2 + number_width, ' ');
    // Columns already written on the caret line, from 0, whereas s.start.column counts from 1.
    std::size_t column = 0;
    for (const LineSpan& s : found->second) {
      for (; column + 1 < s.start.column; ++column) notated += ' ';
      // An empty span still gets one caret, and the comparison keeps the unsigned subtraction from
      // wrapping. For `a{2,1}` the fault runs from column 2 to the exclusive column 7, giving five
      // caret signs.
      const std::size_t carets =
          std::max<std::size_t>(1, s.end.column > s.start.column ? s.end.column - s.start.column : 0);
      notated.append(carets, '^');
      column += carets;
    }
    notated += '\n';
  }

  std::string out = "regex parse error:\n";
  // Without a line feed no span can cross lines, so multi_line is empty and needs no output here.
  if (pattern.find('\n') == std::string_view::npos) {
    out += notated;
  } else {
    const std::string divider(DIVIDER_WIDTH, '~');
    out += divider + "\n" + notated + divider + "\n";
    for (std::size_t i = 0; i < multi_line.size(); ++i) {
      const LineSpan& s = multi_line[i];
      out += "on line " + std::to_string(s.start.line) + " (column " + std::to_string(s.start.column) +
             ") through line " + std::to_string(s.end.line) + " (column " + std::to_string(s.end.column - 1) +
             ")";
      out += '\n';
    }
  }
  out += "error: " + describe(error.kind);
  return out;
}

}  // namespace sidecar::regex
