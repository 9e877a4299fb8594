// The intermediate form (hir.h) for those who make or read one outside the
// engine: a pattern parsed into it, the size tally that lets a builder (the
// glob compiler) stop growing a form that could never compile, the pool that
// stores its equal parts once, and what the form says about the bytes a
// match can hold.
#pragma once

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
#include "regex/hir.h"
#include "regex/limits.h"

namespace sidecar::regex {

// Parses and translates `pattern` under `flags`. The error is the complete
// diagnostic text ("regex parse error:\n ... error: ..."), or
// size_limit_message when the form outgrows the compiled size limit.
base::Result<Hir, std::string> parse_to_hir(std::string_view pattern, const Flags& flags);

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

}  // namespace sidecar::regex
