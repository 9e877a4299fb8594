// The screening pass (screen()): the parser's reading of a pattern too
// long to keep a tree of, which stores only the nodes the parser may still
// look at and keeps of every subtree let go only its Shape, the least bytes
// of automaton it compiles to and the nesting levels a fault could be
// reported at. The bytes are counted by the model that compile_nfa and the
// translator's SizeTally judge the limit by (automata/size.h), each item at
// the least it can add: every item that consumes or asserts is at least one
// state, an alternation a union with an entry per branch, a repetition its
// operand's copies and its unions. Passing the limit by them means the
// pattern cannot fit.
#include "regex/automata/size.h"
#include "regex/syntax/parse.h"
#include "regex/syntax/parser.h"

namespace sidecar::regex {

static_assert(REPEAT_NO_MAX == REPEAT_UNBOUNDED, "the tree and the form mark no upper bound alike");

// The faults in the order parse() and translate() find them: a syntax
// fault, the nesting limit, the first translation fault, then the size.
std::optional<SyntaxError> Parser::screen() {
  if (pattern_.size() >= NO_AST) return SyntaxError{ErrorKind::NestLimitExceeded, {0, 0}, std::nullopt};
  if (!parse_all()) return error_;
  const Shape& root = shapes_[ast_.root];
  if (root.levels.size() > static_cast<std::size_t>(NESTING_LIMIT)) {
    const Span deepest = root.levels[root.levels.size() - KEPT_LEVELS];
    return SyntaxError{ErrorKind::NestLimitExceeded, deepest, std::nullopt};
  }
  if (translate_fault_) return translate_fault_;
  if (SCREEN_BOUND.add(root.cost, NFA_FIXED_BYTES) > size_limit_) {
    return SyntaxError{ErrorKind::SizeLimitExceeded, span_of(ast_.root), std::nullopt};
  }
  return std::nullopt;
}

// ---- Shapes ----
//
// A node's slot is reused once its parent is made, the parent's shape
// taking in the child's.

// Screening: the child's shape, its slot given up.
Shape Parser::take_shape(AstId id) {
  Shape shape = std::move(shapes_[id]);
  shapes_[id] = Shape{};
  free_.push_back(id);
  return shape;
}

// Screening: a new node's shape, made from its children's.
Shape Parser::shape_of(const AstNode& node) {
  Shape shape;
  switch (node.kind) {
    case AstKind::Literal:
    case AstKind::LiteralRun:  // made of one character; push_plain counts the others
    case AstKind::Dot:
    case AstKind::Assertion:
    case AstKind::Perl:
    case AstKind::Property:
      shape.cost = NFA_MIN_ITEM_BYTES;
      break;
    case AstKind::Group:
      shape = take_shape(node.child);
      shape.wrap(node.span);
      break;
    case AstKind::Repetition: {
      shape = take_shape(node.child);
      shape.wrap(node.span);
      shape.cost = repetition_bytes(shape.cost, node.min, node.max, SCREEN_BOUND);
      break;
    }
    case AstKind::Bracketed:
      // One class, however it is made; at least one state.
      shape = take_shape(node.child);
      shape.wrap(node.span);
      shape.cost = NFA_MIN_ITEM_BYTES;
      break;
    case AstKind::ClassRange:
      take_shape(node.child);
      take_shape(node.child2);
      break;
    case AstKind::ClassOp:
      shape = take_shape(node.child);
      shape.merge(take_shape(node.child2));
      shape.wrap(node.span);
      break;
    case AstKind::Concat:
    case AstKind::ClassUnion:
      shape = std::move(taken_);
      shape.wrap(node.span);
      break;
    case AstKind::Alternation:
      shape = std::move(taken_);
      shape.wrap(node.span);
      shape.cost = SCREEN_BOUND.add(shape.cost, alternation_own_bytes(taken_count_, SCREEN_BOUND));
      break;
    default:
      break;  // nothing that compiles to anything, or a part of a class
  }
  return shape;
}

// Screening: lets every item of `list` go.
void Parser::release_items(ItemList& list) {
  for (AstId id : list.ids) take_shape(id);
  list = ItemList{};
}

// ---- Faults of translation ----

// The screening pass finds here, in the order translation would, the
// faults that translation finds: what needs Unicode where it is off, and
// Unicode properties that do not exist. Only the first is kept.
void Parser::check_translation(const AstNode& node) {
  if (!screening_) return;
  if (node.kind == AstKind::Property) {
    // The query was the last one stored; the pass keeps none.
    const PropertyQuery query = std::move(ast_.properties.back());
    ast_.properties.pop_back();
    if (!translate_fault_) check_property(node, query);
    return;
  }
  if (translate_fault_) return;
  if (node.kind == AstKind::Literal) {
    if (!unicode() && node.c >= 0x80 && !node.byte_escape) {
      translate_fault_ = SyntaxError{ErrorKind::UnicodeNotAllowed, node.span, std::nullopt};
    }
  }
}

}  // namespace sidecar::regex
