// The parser's bracketed classes: nested brackets, ranges, [:name:] ASCII
// classes and the set operations &&, -- and ~~, on a stack of open frames.
#include <optional>
#include <string_view>
#include <utility>

#include "regex/syntax/parser.h"

namespace sidecar::regex {

namespace {

// Matches the name exactly and case-sensitively, with the colons and any '^' already stripped by
// maybe_parse_ascii_class. An unknown name gives nullopt, which that caller treats as ordinary
// class text, not as a fault.
std::optional<AsciiKind> ascii_kind(std::string_view name) {
  static constexpr std::pair<std::string_view, AsciiKind> NAMES[] = {
      {"alnum", AsciiKind::Alnum}, {"alpha", AsciiKind::Alpha},   {"ascii", AsciiKind::Ascii},
      {"blank", AsciiKind::Blank}, {"cntrl", AsciiKind::Cntrl},   {"digit", AsciiKind::Digit},
      {"graph", AsciiKind::Graph}, {"lower", AsciiKind::Lower},   {"print", AsciiKind::Print},
      {"punct", AsciiKind::Punct}, {"space", AsciiKind::Space},   {"upper", AsciiKind::Upper},
      {"word", AsciiKind::Word},   {"xdigit", AsciiKind::Xdigit},
  };
  for (const auto& [n, kind] : NAMES) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

}  // namespace

// The first member moves the union's start from the place where it was opened to the member
// itself; each later one only stretches the end.
void Parser::union_push(UnionState& u, AstId id, Span span) {
  if (u.items.ids.empty()) u.span.start = span.start;
  u.span.end = span.end;
  push_item(u.items, id);
  fold_last(u.items, false);
}

// Closes a run of members into one operand for a bracket or a set operation. With no members, as
// on the right of [a&&], it still yields a node, ClassEmpty, so neither side of an operation lacks
// a child.
AstId Parser::union_into_item(UnionState& u) {
  if (u.items.ids.empty()) {
    AstNode empty;
    empty.kind = AstKind::ClassEmpty;
    empty.span = u.span;
    return add(empty);
  }
  // A lone member stands for itself, which saves a ClassUnion node and the nesting level it would
  // count for.
  if (is_single(u.items)) return u.items.ids[0];
  AstNode node;
  node.kind = AstKind::ClassUnion;
  node.span = u.span;
  node.index = take_list(u.items);
  return add(node);
}

// Blames the innermost bracket still open. Deep frames are looked at first because they sit above
// everything in class_stack_; operation frames are skipped, since it is a bracket that lacks its
// ']'.
bool Parser::unclosed_class_error() {
  if (std::optional<DeepFrame> deep = deep_classes_.top_without(DEEP_CLASS_OP)) {
    return fail(ErrorKind::ClassUnclosed, {deep->start, deep->start + deep->length});
  }
  for (auto it = class_stack_.rbegin(); it != class_stack_.rend(); ++it) {
    if (!it->is_op) return fail(ErrorKind::ClassUnclosed, it->set.span);
  }
  return fail(ErrorKind::ClassUnclosed, here());
}

// Must be entered at the outermost '[' with class_stack_ empty: that first bracket pushes the
// frame which a later ']' pops, and the class is done when the stack is empty again. `current`
// gathers the members of the innermost open bracket or operand.
bool Parser::parse_set_class(AstId& out) {
  UnionState current{here(), {}};
  while (true) {
    bump_space();
    if (eof()) return unclosed_class_error();
    const char32_t c = ch();
    if (c == '[') {
      // Only inside a bracket can [:name:] be an ASCII class. So [[:alpha:]] names one, while a
      // bare [:alpha:] is an ordinary class of the characters between its brackets.
      if (!class_stack_.empty()) {
        AstNode ascii;
        if (maybe_parse_ascii_class(ascii)) {
          union_push(current, add(ascii), ascii.span);
          continue;
        }
      }
      if (!push_class_open(current)) return false;
    } else if (c == ']') {
      bool done = false;
      pop_class(current, done, out);
      // A pair is needed for an operation; a single '&', '-' or '~' falls through to the last
      // branch and is read as a literal or the start of a range.
      if (done) return true;
    } else if (c == '&' && peek() == U'&') {
      bump_if("&&");
      push_class_op(ClassOpKind::Intersection, current);
    } else if (c == '-' && peek() == U'-') {
      bump_if("--");
      push_class_op(ClassOpKind::Difference, current);
    } else if (c == '~' && peek() == U'~') {
      bump_if("~~");
      push_class_op(ClassOpKind::SymmetricDifference, current);
    } else {
      if (!parse_set_class_range(current)) return false;
    }
  }
}

// At '[': opens a bracket, taking a leading '^', any leading '-' and a
// leading ']' (so an empty class cannot be written) as part of it.
bool Parser::push_class_open(UnionState& current) {
  const std::uint32_t start = pos_;
  if (!bump_and_bump_space()) return fail(ErrorKind::ClassUnclosed, {start, pos_});
  bool negated = false;
  if (ch() == '^') {
    negated = true;
    if (!bump_and_bump_space()) return fail(ErrorKind::ClassUnclosed, {start, pos_});
  }
  UnionState nested{here(), {}};
  // Taking the dashes here keeps them from the main loop, which would read the first two of [--a]
  // as a difference with an empty left side.
  while (ch() == '-') {
    AstNode dash;
    dash.kind = AstKind::Literal;
    dash.c = '-';
    dash.span = span_char();
    union_push(nested, add(dash), dash.span);
    if (!bump_and_bump_space()) return fail(ErrorKind::ClassUnclosed, {start, start});
  }
  // Only a ']' with nothing before it is literal: []a] holds ']' and 'a', but in [-]a] the dash is
  // already a member, so the class ends at the first ']'.
  if (nested.items.ids.empty() && ch() == ']') {
    AstNode bracket;
    bracket.kind = AstKind::Literal;
    bracket.c = ']';
    bracket.span = span_char();
    union_push(nested, add(bracket), bracket.span);
    if (!bump_and_bump_space()) return fail(ErrorKind::ClassUnclosed, {start, pos_});
  }
  if (screening_ && class_stack_.size() >= FULL_CLASS_FRAMES) {
    // Too deep for any node in it to matter: the enclosing members so far
    // are let go.
    release_items(current.items);
    deep_classes_.push({start, pos_ - start, 0, 0});
    current = std::move(nested);
    return true;
  }
  ClassFrame frame;
  // The enclosing union is parked in the frame until pop_class brings it back, so it has to be
  // moved out before `current` is overwritten with the nested one.
  frame.parent = std::move(current);
  frame.set.kind = AstKind::Bracketed;
  frame.set.negated = negated;
  // For now the span covers just the opening, which is what an unclosed class reports; pop_class
  // extends it to the ']'.
  frame.set.span = {start, pos_};
  class_stack_.push_back(std::move(frame));
  current = std::move(nested);
  return true;
}

// Finishes the operation waiting for its right side, if there is one, and otherwise hands `rhs`
// back unchanged. A bracket frame on top means no operation is pending, so an operation is never
// joined across a bracket.
AstId Parser::pop_class_op(AstId rhs) {
  if (!deep_classes_.empty()) {
    // Too deep to matter: the operation's node is not made.
    if (deep_classes_.top().bits & DEEP_CLASS_OP) deep_classes_.pop();
    return rhs;
  }
  if (class_stack_.empty() || !class_stack_.back().is_op) return rhs;
  ClassFrame frame = std::move(class_stack_.back());
  class_stack_.pop_back();
  AstNode node;
  node.kind = AstKind::ClassOp;
  node.op = frame.op;
  node.span = {span_of(frame.lhs).start, span_of(rhs).end};
  node.child = frame.lhs;
  node.child2 = rhs;
  return add(node);
}

void Parser::push_class_op(ClassOpKind kind, UnionState& current) {
  // Finishing the earlier operation first makes all three operators associate to the left with
  // equal rank: [a&&b--c] becomes (a&&b)--c. It also leaves at most one operation frame above each
  // bracket, and may free a frame before the depth is tested below.
  const AstId lhs = pop_class_op(union_into_item(current));
  if (screening_ && class_stack_.size() >= FULL_CLASS_FRAMES) {
    take_shape(lhs);
    deep_classes_.push({pos_, 0, DEEP_CLASS_OP, 0});
    current = UnionState{here(), {}};
    return;
  }
  ClassFrame frame;
  frame.is_op = true;
  frame.op = kind;
  frame.lhs = lhs;
  class_stack_.push_back(std::move(frame));
  current = UnionState{here(), {}};
}

// At ']': closes the innermost bracket. `done` when it was the outermost,
// whose node is then `out`.
void Parser::pop_class(UnionState& current, bool& done, AstId& out) {
  // The pending operation has to go first, so that the frame on top afterwards is the bracket's
  // own.
  const AstId set = pop_class_op(union_into_item(current));
  if (!deep_classes_.empty()) {
    // A deep bracket: an enclosing one is open, whose members so far were
    // let go when this one opened.
    const DeepFrame deep = deep_classes_.pop();
    bump();
    AstNode bracketed;
    bracketed.kind = AstKind::Bracketed;
    bracketed.span = {deep.start, pos_};
    bracketed.child = set;
    current = UnionState{{deep.start, deep.start}, {}};
    union_push(current, add(bracketed), bracketed.span);
    return;
  }
  ClassFrame frame = std::move(class_stack_.back());
  class_stack_.pop_back();
  bump();
  // The frame's node already carries the negation and the start; only the end and the child are
  // filled in here.
  AstNode bracketed = frame.set;
  bracketed.span.end = pos_;
  bracketed.child = set;
  const AstId id = add(bracketed);
  if (class_stack_.empty()) {
    done = true;
    out = id;
    return;
  }
  // The enclosing union resumes with the members it had before the '[', and the finished bracket
  // joins them as one more.
  current = std::move(frame.parent);
  union_push(current, id, bracketed.span);
}

// At '[' inside a class: [:name:] or [:^name:], or nothing (position
// restored) when the text is not one.
bool Parser::maybe_parse_ascii_class(AstNode& out) {
  const std::uint32_t start = pos_;
  const auto restore = [&] {
    pos_ = start;
    return false;
  };
  if (!bump() || ch() != ':') return restore();
  if (!bump()) return restore();
  bool negated = false;
  if (ch() == '^') {
    negated = true;
    if (!bump()) return restore();
  }
  const std::uint32_t name_start = pos_;
  // Steps with plain bump(), so whitespace counts as part of the name even in verbose mode, and
  // the loop stops at the next ':' or at the end of the pattern.
  while (ch() != ':' && bump()) {
  }
  if (eof()) return restore();
  const std::string_view name = pattern_.substr(name_start, pos_ - name_start);
  if (!bump_if(":]")) return restore();
  const std::optional<AsciiKind> kind = ascii_kind(name);
  // With the position back at '[', the caller opens a nested bracket instead, so [[:foo:]] is a
  // class holding ':', 'f' and 'o'.
  if (!kind) return restore();
  out.kind = AstKind::ClassAscii;
  out.ascii = *kind;
  out.negated = negated;
  out.span = {start, pos_};
  return true;
}

// Everything but a backslash stands for itself, even '['. After a range's '-' this matters:
// [a-[b]] takes '[' as the upper end, and since 'a' (0x61) is above '[' (0x5B) the range is
// refused.
bool Parser::parse_set_class_item(AstNode& out) {
  if (ch() == '\\') return parse_escape(out);
  out.kind = AstKind::Literal;
  out.c = ch();
  out.span = span_char();
  bump();
  return true;
}

// Only literals, Perl classes and Unicode classes may stand in a class;
// plain literals next to each other share a run.
bool Parser::class_item(const AstNode& prim, UnionState& current) {
  // parse_escape also yields assertions, so this is where [\b] is refused.
  if (prim.kind != AstKind::Literal && prim.kind != AstKind::Perl && prim.kind != AstKind::Property) {
    return fail(ErrorKind::ClassEscapeInvalid, prim.span);
  }
  check_translation(prim);
  if (is_plain(prim)) {
    if (current.items.ids.empty()) current.span.start = prim.span.start;
    current.span.end = prim.span.end;
    push_plain(current.items, prim);
  } else {
    union_push(current, add(prim), prim.span);
  }
  return true;
}

// Reads one item and, when a '-' and an upper end follow, a range. The peeks leave the '-' unread
// when it is no range: in [a-] it becomes a literal on the next turn, and in [a--b] it starts a
// difference.
bool Parser::parse_set_class_range(UnionState& current) {
  AstNode lo;
  if (!parse_set_class_item(lo)) return false;
  bump_space();
  if (eof()) return unclosed_class_error();
  // A '-' before ']' or before another '-' is no range.
  if (ch() != '-' || peek_space() == U']' || peek_space() == U'-') return class_item(lo, current);
  if (!bump_and_bump_space()) return unclosed_class_error();
  AstNode hi;
  if (!parse_set_class_item(hi)) return false;
  const Span span{lo.span.start, hi.span.end};
  // Both ends are parsed before either is judged, so a bad escape in the upper end is reported
  // ahead of a lower end such as \d. The kinds are tested before `c` is compared, as only a
  // literal has a code point there.
  if (lo.kind != AstKind::Literal) return fail(ErrorKind::ClassRangeLiteral, lo.span);
  if (hi.kind != AstKind::Literal) return fail(ErrorKind::ClassRangeLiteral, hi.span);
  // Equal ends are allowed, so a-a is a range of one character; z-a fails, 0x7A being above 0x61.
  if (lo.c > hi.c) return fail(ErrorKind::ClassRangeInvalid, span);
  // The ends go into the range without passing through class_item, so their translation check is
  // made here.
  check_translation(lo);
  check_translation(hi);
  AstNode range;
  range.kind = AstKind::ClassRange;
  range.span = span;
  range.child = add(lo);
  range.child2 = add(hi);
  union_push(current, add(range), span);
  return true;
}

}  // namespace sidecar::regex
