// What hir.h promises besides the form's types: a pattern parsed into a
// form (the syntax layers behind it; faults become the full diagnostic text
// here, at the edge of the library), the pool that stores equal nodes once,
// the size tally on the automata's size model, and the bytes a form names.
#include "regex/hir.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "regex/automata/size.h"
#include "regex/hir/reachable.h"
#include "regex/hir/translate.h"
#include "regex/syntax/diagnostic.h"
#include "regex/syntax/parse.h"
#include "regex/unicode/utf8_sequences.h"

namespace sidecar::regex {

// ---- From pattern text ----

namespace {

// Patterns this long are screened before a tree is built: a tree takes tens
// of bytes per byte of pattern where each character is an item, too much for
// a pattern of many megabytes that cannot fit anyway. Shorter ones go
// straight to the parser.
constexpr std::size_t SCREEN_FROM_LENGTH = 1 << 20;

}  // namespace

base::Result<Hir, std::string> parse_to_hir(std::string_view pattern, const Flags& flags) {
  const bool screened = pattern.size() >= SCREEN_FROM_LENGTH;
  if (screened) {
    if (std::optional<SyntaxError> fault = screen(pattern, flags)) {
      if (fault->kind == ErrorKind::SizeLimitExceeded)
        return base::fail(size_limit_message(COMPILED_SIZE_LIMIT));
      return base::fail(render_diagnostic(pattern, *fault));
    }
  }
  base::Result<Ast, SyntaxError> ast =
      screened ? parse_screened(pattern, flags) : parse(pattern, flags.ignore_whitespace);
  if (!ast.ok()) return base::fail(render_diagnostic(pattern, ast.error()));
  base::Result<Hir, SyntaxError> hir = translate(ast.value(), flags);
  if (!hir.ok()) {
    // The same refusal, in the same words, as Regex::from_hir's: only
    // earlier, before the form has grown past what could ever compile.
    if (hir.error().kind == ErrorKind::SizeLimitExceeded)
      return base::fail(size_limit_message(COMPILED_SIZE_LIMIT));
    return base::fail(render_diagnostic(pattern, hir.error()));
  }
  return std::move(hir).value();
}

// ---- NodePool ----

NodePool::NodePool(Hir& hir) : hir_(&hir), ids_(0, Hash{&hir}, Equal{&hir}) {}
NodePool::~NodePool() = default;

std::size_t NodePool::Hash::operator()(NodeId id) const {
  const Node& node = hir->nodes[id];
  std::size_t h = std::hash<std::string_view>()(node.bytes);
  const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull + (h >> 29); };
  mix(static_cast<std::uint64_t>(node.kind) | static_cast<std::uint64_t>(node.look) << 8 |
      static_cast<std::uint64_t>(node.greedy) << 16);
  mix(static_cast<std::uint64_t>(node.min) << 32 | node.max);
  for (const CodepointRange& r : node.codepoints) mix(static_cast<std::uint64_t>(r.lo) << 32 | r.hi);
  for (const ByteRange& r : node.byte_ranges) mix(static_cast<std::uint64_t>(r.lo) << 8 | r.hi);
  for (NodeId child : node.children) mix(child);
  return h;
}

bool NodePool::Equal::operator()(NodeId a, NodeId b) const {
  const Node& x = hir->nodes[a];
  const Node& y = hir->nodes[b];
  return x.kind == y.kind && x.look == y.look && x.greedy == y.greedy && x.min == y.min && x.max == y.max &&
         x.bytes == y.bytes && x.codepoints == y.codepoints && x.byte_ranges == y.byte_ranges &&
         x.children == y.children;
}

NodeId NodePool::add(Node node) {
  const NodeId previous_root = hir_->root;
  const NodeId id = hir_->add(std::move(node));
  const auto [it, inserted] = ids_.insert(id);
  if (inserted) return id;
  hir_->nodes.pop_back();
  hir_->root = previous_root;
  return *it;
}

void NodePool::clear() { ids_.clear(); }

// ---- Size ----
//
// By the model of automata/size.h, the one compile_nfa judges the limit by.

std::uint64_t node_copies(const Node& node) {
  return node.kind == NodeKind::Repeat ? repetition_copies(node.min, node.max) : 1;
}

SizeTally::SizeTally(std::size_t limit) : limit_(limit) {}
SizeTally::~SizeTally() = default;

bool SizeTally::add(const Node& node, std::uint64_t copies) {
  const SizeBound bound = size_bound(limit_);
  std::uint64_t template_bytes = 0;
  if (node.kind == NodeKind::ClassBytes) {
    template_bytes = class_template_bytes(node);
  } else if (node.kind == NodeKind::ClassUnicode) {
    // A pattern tends to repeat the same few classes (\w, the dot), whose
    // templates take a while to build: each distinct one is built once.
    auto it = class_bytes_.find(node.codepoints);
    if (it == class_bytes_.end()) {
      it = class_bytes_.emplace(node.codepoints, class_template_bytes(node)).first;
    }
    template_bytes = it->second;
  }
  total_ = bound.add(total_, bound.mul(own_bytes(node, template_bytes, bound), copies));
  return within();
}

bool SizeTally::add_literal_bytes(std::size_t bytes, std::uint64_t copies) {
  const SizeBound bound = size_bound(limit_);
  total_ = bound.add(total_, bound.mul(bound.mul(bytes, NFA_STATE_BYTES), copies));
  return within();
}

bool SizeTally::within() const {
  const SizeBound bound = size_bound(limit_);
  return bound.add(total_, NFA_FIXED_BYTES) <= limit_;
}

std::string size_limit_message(std::size_t size_limit) {
  return "compiled regex exceeds size limit of " + std::to_string(size_limit);
}

// ---- Bytes ----
//
// The grep search uses the non-matching set to choose how to scan a file;
// it must never leave out a byte that some match can hold.

void add_utf8_range_bytes(base::ByteSet& set, char32_t lo, char32_t hi) {
  // Within a piece every byte between the first and the last member's byte
  // occurs at that position.
  utf8_sequences(lo, hi, [&](const Utf8Sequence& seq) {
    for (int i = 0; i < seq.len; ++i) set.insert_range(seq.lo[i], seq.hi[i]);
  });
}

void remove_named_bytes(const Node& node, base::ByteSet& set) {
  switch (node.kind) {
    case NodeKind::Literal:
      for (char b : node.bytes) set.remove(static_cast<std::uint8_t>(b));
      break;
    case NodeKind::ClassUnicode:
      for (const CodepointRange& r : node.codepoints) {
        base::ByteSet bytes;
        add_utf8_range_bytes(bytes, r.lo, std::min<char32_t>(r.hi, 0x10FFFF));
        set.remove_all(bytes);
      }
      break;
    case NodeKind::ClassBytes:
      for (const ByteRange& r : node.byte_ranges) set.remove_range(r.lo, r.hi);
      break;
    case NodeKind::Look:
      switch (node.look) {
        case Look::StartText:
        case Look::EndText:
        case Look::StartLine:
        case Look::EndLine:
          set.remove('\n');
          break;
        case Look::StartLineCrlf:
        case Look::EndLineCrlf:
          set.remove('\r');
          set.remove('\n');
          break;
        case Look::WordAscii:
        case Look::NotWordAscii:
        case Look::WordUnicode:
        case Look::NotWordUnicode:
        case Look::WordStartAscii:
        case Look::WordEndAscii:
        case Look::WordStartUnicode:
        case Look::WordEndUnicode:
        case Look::WordStartHalfAscii:
        case Look::WordEndHalfAscii:
        case Look::WordStartHalfUnicode:
        case Look::WordEndHalfUnicode:
        case Look::NotWordUnicodeBytewise:
          break;  // word boundaries name no byte
      }
      break;
    case NodeKind::Empty:
    case NodeKind::Repeat:
    case NodeKind::Concat:
    case NodeKind::Alternate:
      break;  // their children name their own bytes
  }
}

base::ByteSet non_matching_bytes(const Hir& hir) {
  base::ByteSet set = base::ByteSet::all();
  set.remove_all(hir.dropped_bytes);
  // Only what the root can reach counts.
  const std::vector<bool> reachable = reachable_nodes(hir);
  for (std::size_t i = 0; i < reachable.size(); ++i) {
    if (reachable[i]) remove_named_bytes(hir.nodes[i], set);
  }
  return set;
}

}  // namespace sidecar::regex
