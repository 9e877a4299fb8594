// The intermediate form: what a pattern (or a glob) means, with flags
// applied and classes resolved to sorted, merged ranges. Nodes live in one
// array with every child stored before its parent, so each consumer is a
// single loop over the array and nothing recurses on the pattern's nesting.
// A node may be the child of several parents: equal parts are stored once.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_set.h"

namespace sidecar::regex {

// Inclusive ranges. A class holds them sorted, non-overlapping and
// non-adjacent; an empty class matches nothing.
struct CodepointRange {
  char32_t lo;
  char32_t hi;
  auto operator<=>(const CodepointRange&) const = default;
};
struct ByteRange {
  std::uint8_t lo;
  std::uint8_t hi;
  bool operator==(const ByteRange&) const = default;
};

// Zero-width assertions. "Word" means \w: ASCII [0-9A-Za-z_] for the Ascii
// kinds, the Unicode word class for the Unicode kinds. The Ascii kinds hold
// at any byte position. The Unicode kinds hold only between characters, as
// a match under Unicode never begins or ends inside a UTF-8 sequence: a side
// that is not a whole character (inside a sequence, or a byte of none) is
// not a word character, and NotWordUnicode and the Unicode half boundaries
// fail where a side they look at is not a character or the text's edge.
// But a pattern of which some part can match or assert inside a UTF-8
// sequence is searched byte by byte as a whole, and its \B is then
// NotWordUnicodeBytewise (the translation decides; see translate.h).
enum class Look : std::uint8_t {
  StartText,           // \A, and ^ outside multi-line mode
  EndText,             // \z, and $ outside multi-line mode
  StartLine,           // (?m)^: start of text or just after \n
  EndLine,             // (?m)$: end of text or just before \n
  StartLineCrlf,       // (?mR)^: also after \r, except between \r and \n
  EndLineCrlf,         // (?mR)$: also before \r, except between \r and \n
  WordAscii,           // \b under (?-u)
  NotWordAscii,        // \B under (?-u)
  WordUnicode,         // \b
  NotWordUnicode,      // \B
  WordStartAscii,      // \b{start} under (?-u)
  WordEndAscii,        // \b{end} under (?-u)
  WordStartUnicode,    // \b{start}
  WordEndUnicode,      // \b{end}
  WordStartHalfAscii,  // \b{start-half} under (?-u)
  WordEndHalfAscii,
  WordStartHalfUnicode,
  WordEndHalfUnicode,
  // \B where the pattern is searched byte by byte: it holds at every byte
  // position where \b does not, inside a character too (neither side is a
  // word character there).
  NotWordUnicodeBytewise,
};
// Half boundaries: start-half holds where the previous character is not a
// word character (the next may be anything); end-half where the next
// character is not a word character.

enum class NodeKind : std::uint8_t {
  Empty,         // matches the empty text
  Literal,       // `bytes` exactly (UTF-8, or raw bytes under (?-u))
  ClassUnicode,  // one UTF-8 encoded scalar value within `codepoints`
  ClassBytes,    // one byte within `bytes_ranges`
  Look,          // the assertion `look`
  Repeat,        // children[0] repeated min..max times
  Concat,        // children in order
  Alternate,     // any one of children
};

using NodeId = std::uint32_t;
constexpr std::uint32_t REPEAT_UNBOUNDED = 0xFFFFFFFFu;

struct Node {
  NodeKind kind = NodeKind::Empty;
  Look look = Look::StartText;
  bool greedy = true;  // no effect on which lines match; kept for fidelity
  std::uint32_t min = 0;
  std::uint32_t max = 0;  // REPEAT_UNBOUNDED for no upper bound
  std::string bytes;
  std::vector<CodepointRange> codepoints;
  std::vector<ByteRange> byte_ranges;
  std::vector<NodeId> children;  // every child id is below this node's id
};

struct Hir {
  std::vector<Node> nodes;
  NodeId root = 0;  // the last node
  // The bytes named by parts of the pattern that compile to nothing (what a
  // {0} repeats) and so have no node; the non-matching set still counts them
  // as named.
  base::ByteSet dropped_bytes;

  NodeId add(Node node) {
    nodes.push_back(std::move(node));
    root = static_cast<NodeId>(nodes.size() - 1);
    return root;
  }
};

}  // namespace sidecar::regex
