// The intermediate form, Hir: what a pattern (or a glob) means, with flags
// applied and classes resolved to sorted, merged ranges. Nodes live in one
// array with every child stored before its parent, so each consumer is a
// single loop over the array and nothing recurses on the pattern's nesting.
// A node may be the child of several parents: equal parts are stored once.
//
// Public on purpose, beside regex.h: the glob compiler builds forms of its
// own and hands them to Regex::from_hir, and so this header also gives what
// a builder outside the engine needs (the pool that stores equal parts once,
// the size tally that stops a form that could never compile) and what a form
// says about the bytes a match can hold. Implemented in hir.cpp.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/byte_set.h"
#include "base/result.h"
#include "regex/flags.h"
#include "regex/limits.h"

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

// ---- Making a form ----

// Parses and translates `pattern` under `flags`. The error is the complete
// diagnostic text ("regex parse error:\n ... error: ..."), or
// size_limit_message when the form outgrows the compiled size limit.
base::Result<Hir, std::string> parse_to_hir(std::string_view pattern, const Flags& flags);

// Adds nodes to a form so that equal nodes are stored once: adding a node
// equal to one added before gives back that node's id. A pattern that
// repeats a part (one class, assertion or repetition many times over) then
// holds the part once and refers to it from every place it occurs; children
// still precede their parents, so every consumer's single loop over the
// array still works. The automaton is unchanged: it copies a part per use.
// Keeps a pointer to `hir`, which must outlive the pool; a node stored anew
// becomes hir.root, as with Hir::add.
class NodePool {
 public:
  explicit NodePool(Hir& hir);
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  NodeId add(Node node);
  // Forgets every node; for when the form has been emptied.
  void clear();

 private:
  struct Hash {
    const Hir* hir;
    std::size_t operator()(NodeId id) const;
  };
  struct Equal {
    const Hir* hir;
    bool operator()(NodeId a, NodeId b) const;
  };
  Hir* hir_;
  std::unordered_set<NodeId, Hash, Equal> ids_;
};

// "compiled regex exceeds size limit of " and the limit: the refusal of a
// pattern whose automaton would be too large, whichever step finds it.
std::string size_limit_message(std::size_t size_limit);

// The copies the automaton makes of each child of `node`: one per required
// or optional occurrence of a repetition's operand (at least one for a
// loop, none for {0}), one for the children of any other node.
std::uint64_t node_copies(const Node& node);

// Adds up the bytes of automaton an intermediate form will take, node by
// node as it is built, by the same measure that Regex::from_hir judges
// against COMPILED_SIZE_LIMIT, so that a builder can give up once a pattern
// cannot fit, before its form grows further. Each node is added once with
// its own share only (children add themselves), `copies` being the product
// of node_copies over the repetitions around it; what a {0} leaves out adds
// nothing. A repetition whose operand compiles to nothing compiles to
// nothing: a builder leaves such a node out rather than add it.
class SizeTally {
 public:
  explicit SizeTally(std::size_t limit = COMPILED_SIZE_LIMIT);
  ~SizeTally();

  // Whether all that was added still fits.
  bool add(const Node& node, std::uint64_t copies = 1);
  // For `bytes` more bytes on a literal that was added already.
  bool add_literal_bytes(std::size_t bytes, std::uint64_t copies = 1);
  bool within() const;

 private:
  std::size_t limit_;
  std::uint64_t total_ = 0;                                           // saturates just past the limit
  std::map<std::vector<CodepointRange>, std::uint64_t> class_bytes_;  // per distinct class
};

// ---- What a form says about bytes ----

// The bytes that can never occur in a match: all 256 less every byte of
// every literal and class, less the line feed for each text or line anchor
// (and the carriage return for CRLF line anchors).
base::ByteSet non_matching_bytes(const Hir& hir);

// Removes from `set` the bytes that `node` itself names, its children
// aside: a literal's bytes, every byte of a class member's UTF-8 form (or
// the class's bytes), the line feed for a text or line anchor and also the
// carriage return for a CRLF one.
void remove_named_bytes(const Node& node, base::ByteSet& set);

// Adds every byte that occurs in the UTF-8 form of some scalar value in
// lo..hi (surrogates have none). A few steps per range, whatever its size.
void add_utf8_range_bytes(base::ByteSet& set, char32_t lo, char32_t hi);

}  // namespace sidecar::regex
