// The syntax tree of a pattern, as the parser builds it: every node keeps the
// byte span of the text it came from, so that a fault found later (during
// translation) can still be shown under the right characters. Nodes live in
// one array and refer to each other by index, so a deeply nested pattern
// needs no recursion to build, check or free.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_set.h"

namespace sidecar::regex {

// Byte offsets into the pattern, end exclusive.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const Span&) const = default;
};

// Every fault a pattern can have, found by the parser or by translation.
enum class ErrorKind : std::uint8_t {
  CaptureLimitExceeded,
  ClassEscapeInvalid,
  ClassRangeInvalid,
  ClassRangeLiteral,
  ClassUnclosed,
  DecimalEmpty,
  DecimalInvalid,
  EscapeHexEmpty,
  EscapeHexInvalid,
  EscapeHexInvalidDigit,
  EscapeUnexpectedEof,
  EscapeUnrecognized,
  FlagDanglingNegation,
  FlagDuplicate,
  FlagRepeatedNegation,
  FlagUnexpectedEof,
  FlagUnrecognized,
  GroupNameDuplicate,
  GroupNameEmpty,
  GroupNameInvalid,
  GroupNameUnexpectedEof,
  GroupUnclosed,
  GroupUnopened,
  NestLimitExceeded,
  RepetitionCountInvalid,
  RepetitionCountDecimalEmpty,
  RepetitionCountUnclosed,
  RepetitionMissing,
  SpecialWordBoundaryUnclosed,
  SpecialWordBoundaryUnrecognized,
  SpecialWordOrRepetitionUnexpectedEof,
  UnicodeClassInvalid,
  UnsupportedBackreference,
  UnsupportedLookAround,
  UnicodeNotAllowed,
  UnicodePropertyNotFound,
  UnicodePropertyValueNotFound,
  // Found by translation: the automaton would pass the compiled size limit.
  // Not shown as a parse error but as the size limit's own text.
  SizeLimitExceeded,
};

// A fault and where it is. Some faults also point at an earlier part of the
// pattern they conflict with (the first use of a flag or of a group name).
struct SyntaxError {
  ErrorKind kind;
  Span span;
  std::optional<Span> auxiliary;
};

enum class AstKind : std::uint8_t {
  Empty,    // nothing, e.g. an empty alternative
  Flags,    // (?flags): `flags` for the rest of the enclosing group
  Literal,  // the character `c`
  // Characters written as themselves, one after another: the text of `span`,
  // a copy of which starts at literal_text[`index`]. In a sequence they
  // stand for themselves in turn; in brackets, each is a member. One node
  // for a run of plain text keeps a long pattern's tree small.
  LiteralRun,
  // The item `child` written `count` times in a row, `span` covering them
  // all: equal text read in equal state means the same, so repeats of one
  // item (a run of dots, `x*x*x*`, empty alternatives, `(?:)(?:)`) are held
  // once. Stands in a list (sequence, alternatives, class union) for `count`
  // items and adds no nesting level; `child` holds the first one's spans.
  Copies,
  Dot,          // .
  Assertion,    // `assertion`
  Perl,         // \d \s \w and negations: `perl`, `negated`
  Property,     // \p{...} / \P{...}: properties[`index`], `negated`
  Repetition,   // `child` repeated `min`..`max` (max REPEAT_NO_MAX: unbounded), `greedy`
  Group,        // `child`, with `group` kind; `flags` for non-capturing groups
  Alternation,  // lists[`index`]
  Concat,       // lists[`index`]
  // Inside brackets:
  Bracketed,   // [...]: class item `child`, `negated`
  ClassEmpty,  // no items, e.g. the side of `[&&a]` before the operator
  ClassRange,  // Literal node `child` to Literal node `child2`
  ClassAscii,  // [:name:]: `ascii`, `negated`
  ClassUnion,  // lists[`index`]
  ClassOp,     // `child` (left) `op` `child2` (right)
};

enum class AssertionKind : std::uint8_t {
  StartLine,  // ^
  EndLine,    // $
  StartText,  // \A
  EndText,    // \z
  WordBoundary,
  NotWordBoundary,
  WordStart,      // \b{start}, \<
  WordEnd,        // \b{end}, \>
  WordStartHalf,  // \b{start-half}
  WordEndHalf,    // \b{end-half}
};

enum class PerlKind : std::uint8_t { Digit, Space, Word };

enum class AsciiKind : std::uint8_t {
  Alnum,
  Alpha,
  Ascii,
  Blank,
  Cntrl,
  Digit,
  Graph,
  Lower,
  Print,
  Punct,
  Space,
  Upper,
  Word,
  Xdigit,
};

enum class GroupKind : std::uint8_t { Capture, NamedCapture, NonCapturing };

enum class ClassOpKind : std::uint8_t { Intersection, Difference, SymmetricDifference };

// Bits of a flag set, in the order the flags are usually listed.
enum FlagBit : std::uint8_t {
  FLAG_CASE_INSENSITIVE = 1 << 0,   // i
  FLAG_MULTI_LINE = 1 << 1,         // m
  FLAG_DOT_NEW_LINE = 1 << 2,       // s
  FLAG_SWAP_GREED = 1 << 3,         // U
  FLAG_IGNORE_WHITESPACE = 1 << 4,  // x
  FLAG_UNICODE = 1 << 5,            // u
  FLAG_CRLF = 1 << 6,               // R
};

// What a flag group changes: bits turned on and bits turned off.
struct FlagChange {
  std::uint8_t on = 0;
  std::uint8_t off = 0;
};

// \p{name}, \pN, \p{name=value}, \p{name:value}, \p{name!=value} (the last
// stored with `not_equal`, which negates like \P does).
struct PropertyQuery {
  std::string name;
  std::string value;
  bool is_pair = false;
  bool not_equal = false;
};

using AstId = std::uint32_t;
constexpr AstId NO_AST = 0xFFFFFFFFu;
constexpr std::uint32_t REPEAT_NO_MAX = 0xFFFFFFFFu;

struct AstNode {
  AstKind kind = AstKind::Empty;
  bool negated = false;
  bool greedy = true;
  // A literal written as \xNN or \x{NN} with a value up to 0xFF: under (?-u)
  // it stands for that raw byte.
  bool byte_escape = false;
  union {
    AssertionKind assertion;
    PerlKind perl;
    AsciiKind ascii;
    GroupKind group;
    ClassOpKind op;
  };
  FlagChange flags;
  Span span;
  // No kind uses more than one member of each union.
  union {
    char32_t c;           // Literal
    std::uint32_t min;    // Repetition
    std::uint32_t index;  // Alternation, Concat, ClassUnion: lists; Property; LiteralRun
    std::uint32_t count;  // Copies
  };
  AstId child = NO_AST;
  union {
    AstId child2;       // ClassRange, ClassOp
    std::uint32_t max;  // Repetition
  };

  AstNode() : assertion(AssertionKind::StartLine), c(0), child2(NO_AST) {}
};

// Lists of items (a sequence, alternatives, a class union) are stored one
// after another in one array: list i is items[starts[i] .. starts[i + 1]).
struct AstLists {
  std::vector<AstId> items;
  std::vector<std::uint32_t> starts{0};

  std::uint32_t add(const std::vector<AstId>& list) {
    items.insert(items.end(), list.begin(), list.end());
    starts.push_back(static_cast<std::uint32_t>(items.size()));
    return static_cast<std::uint32_t>(starts.size() - 2);
  }
  std::span<const AstId> operator[](std::uint32_t i) const {
    return std::span<const AstId>(items).subspan(starts[i], starts[i + 1] - starts[i]);
  }
};

struct Ast {
  std::vector<AstNode> nodes;
  AstLists lists;
  std::vector<PropertyQuery> properties;
  std::string literal_text;  // the texts of every LiteralRun
  AstId root = NO_AST;
  // The bytes named by items left out of the tree because they compile to
  // nothing (only parse_screened() leaves any out): what they would have
  // added to the intermediate form's dropped bytes.
  base::ByteSet dropped_bytes;

  AstId add(const AstNode& node) {
    nodes.push_back(node);
    return static_cast<AstId>(nodes.size() - 1);
  }

  std::string_view run_text(const AstNode& run) const {
    return std::string_view(literal_text).substr(run.index, run.span.end - run.span.start);
  }
};

}  // namespace sidecar::regex
