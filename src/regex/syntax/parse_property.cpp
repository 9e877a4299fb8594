// The parser's Unicode property classes, \p{...}, \P{...} and \pX: the
// query as written, and the screening pass's check that it names a property.
#include <string>

#include "regex/syntax/parser.h"
#include "regex/unicode/unicode.h"

namespace sidecar::regex {

// At the p or P of \p{...}, \P{...}, \pX.
bool Parser::parse_property(AstNode& out) {
  const bool negated = ch() == 'P';
  if (!bump_and_bump_space()) return fail(ErrorKind::EscapeUnexpectedEof, here());
  PropertyQuery query;
  std::uint32_t start = 0;
  if (ch() == '{') {
    // The span begins after the brace and ends past the closing one: \p{Greek} at offset 0 gives
    // {3, 9}.
    start = span_char().end;
    std::string text;
    // Bumping first steps off the '{'; in verbose mode it also drops white space and comments
    // inside the braces, so `text` never holds them.
    while (bump_and_bump_space() && ch() != '}') {
      const std::uint32_t length = ch_length();
      text.append(pattern_.substr(pos_, length));
    }
    if (eof()) return fail(ErrorKind::EscapeUnexpectedEof, here());
    bump();
    // "!=" is looked for before '=', or "sc!=Greek" would split into "sc!" and "Greek".
    if (std::size_t i = text.find("!="); i != std::string::npos) {
      query = {text.substr(0, i), text.substr(i + 2), true, true};
    } else if (std::size_t j = text.find(':'); j != std::string::npos) {
      query = {text.substr(0, j), text.substr(j + 1), true, false};
    } else if (std::size_t k = text.find('='); k != std::string::npos) {
      query = {text.substr(0, k), text.substr(k + 1), true, false};
    } else {
      query = {text, "", false, false};
    }
  } else {
    start = pos_;
    if (ch() == '\\') return fail(ErrorKind::UnicodeClassInvalid, span_char());
    query.name = std::string(pattern_.substr(pos_, ch_length()));
    // The result is ignored because a pattern may end right after the letter.
    bump_and_bump_space();
  }
  out.kind = AstKind::Property;
  out.span = {start, pos_};
  out.negated = negated;
  // Taken before the push, so it is the index of the query stored next.
  out.index = static_cast<std::uint32_t>(ast_.properties.size());
  ast_.properties.push_back(std::move(query));
  return true;
}

// Overwrites translate_fault_ on failure, so the caller must check that no earlier fault is held.
void Parser::check_property(const AstNode& node, const PropertyQuery& query) {
  if (!unicode()) {
    translate_fault_ = SyntaxError{ErrorKind::UnicodeNotAllowed, node.span, std::nullopt};
    return;
  }
  std::string key = query.name;
  // The NUL parts name from value, and the last byte tells the pair "a=" from the lone "a".
  // Negation is left out, as the lookup does not depend on it.
  key.append(1, '\0').append(query.value).append(1, query.is_pair ? '=' : '-');
  // Only names that resolved are stored, so a hit needs no further check.
  if (known_properties_.contains(key)) return;
  auto result = unicode::property_class(query.name, query.value, query.is_pair);
  if (result.ok()) {
    // Bounded: a pattern may spell many names, but each lookup is cheap enough.
    if (known_properties_.size() < KNOWN_PROPERTIES_CAP) known_properties_.insert(std::move(key));
    return;
  }
  translate_fault_ = SyntaxError{result.error() == unicode::PropertyError::PropertyNotFound
                                     ? ErrorKind::UnicodePropertyNotFound
                                     : ErrorKind::UnicodePropertyValueNotFound,
                                 node.span, std::nullopt};
}

}  // namespace sidecar::regex
