// The parser: one pass over the pattern with explicit stacks for open groups
// and open classes, then a separate walk that enforces the nesting limit.
// Spans are byte offsets; the diagnostic renderer turns them into columns.
// This file drives the reading: sequences, groups, alternation, repetition,
// flags and the nesting check. Escapes are read in parse_escape.cpp,
// Unicode properties in parse_property.cpp, bracketed classes in
// parse_class.cpp, and what only the screening pass keeps in
// parse_screen.cpp.
#include "regex/syntax/parse.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "regex/syntax/parser.h"
#include "regex/unicode/unicode.h"

namespace sidecar::regex {

namespace {

bool in_table(const std::vector<CodepointRange>& table, char32_t c) {
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t x, const CodepointRange& r) { return x < r.lo; });
  return it != table.begin() && c <= std::prev(it)->hi;
}

std::vector<CodepointRange> property_or_empty(std::string_view name) {
  auto result = unicode::property_class(name, "", false);
  if (!result.ok()) return {};
  return std::move(result).value();
}

// Letters of capture names beyond ASCII; each table is built once per
// process (static initialisation is thread-safe).
bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  static const std::vector<CodepointRange> TABLE = property_or_empty("Alphabetic");
  return in_table(TABLE, c);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  static const std::vector<CodepointRange> TABLE = property_or_empty("N");
  return in_table(TABLE, c);
}

// A capture name starts with a letter or '_' and goes on with letters,
// digits, '_', '.', '[' and ']'.
bool is_capture_char(char32_t c, bool first) {
  if (first) return c == '_' || is_alphabetic(c);
  return c == '_' || c == '.' || c == '[' || c == ']' || is_alphabetic(c) || is_numeric(c);
}

}  // namespace

base::Result<Ast, SyntaxError> Parser::run() {
  if (pattern_.size() >= NO_AST) {
    // Offsets are 32-bit; no request comes near this.
    return base::fail(SyntaxError{ErrorKind::NestLimitExceeded, {0, 0}, std::nullopt});
  }
  if (!parse_all() || !check_nesting()) return base::fail(*error_);
  return std::move(ast_);
}

// ---- Nodes and lists ----
//
// The screening pass stores only the nodes the parser may still look at
// (the last item of each open list, the left side of an open class
// operation); a node's slot is reused once its parent is made, the
// parent's shape taking in the child's.

AstId Parser::add(const AstNode& node) {
  if (!screening_) return ast_.add(node);
  Shape shape = shape_of(node);
  AstId id = 0;
  if (free_.empty()) {
    id = ast_.add(node);
    shapes_.push_back(std::move(shape));
  } else {
    id = free_.back();
    free_.pop_back();
    ast_.nodes[id] = node;
    shapes_[id] = std::move(shape);
  }
  return id;
}

void Parser::push_item(ItemList& list, AstId id) {
  if (screening_) {
    if (!list.ids.empty()) list.before.merge(take_shape(list.ids[0]));
    list.ids.assign(1, id);
    ++list.count;
    return;
  }
  list.ids.push_back(id);
}

AstId Parser::pop_item(ItemList& list) {
  const AstId id = list.ids.back();
  list.ids.pop_back();
  if (screening_) --list.count;
  return id;
}

// Whether the list is one item, to stand for itself without a list node.
bool Parser::is_single(const ItemList& list) const {
  if (screening_) return list.count == 1;
  return list.ids.size() == 1 && ast_.nodes[list.ids[0]].kind != AstKind::Copies;
}

// Moves a finished list into the tree's list store; when screening, into
// taken_ for the list node about to be added.
std::uint32_t Parser::take_list(ItemList& items) {
  if (screening_) {
    taken_ = std::move(items.before);
    if (!items.ids.empty()) taken_.merge(take_shape(items.ids[0]));
    taken_count_ = items.count;
    items = ItemList{};
    return 0;
  }
  const std::uint32_t index = ast_.lists.add(items.ids);
  std::vector<AstId>().swap(items.ids);
  return index;
}

// A literal written as itself, whose text is its UTF-8 form (not an
// escape, not a stray byte read as U+FFFD).
bool Parser::is_plain(const AstNode& node) const {
  if (node.kind != AstKind::Literal || pattern_[node.span.start] == '\\') return false;
  const std::uint32_t length = node.c < 0x80 ? 1 : node.c < 0x800 ? 2 : node.c < 0x10000 ? 3 : 4;
  return node.span.end - node.span.start == length;
}

// Adds a plain literal to `items`: onto the run that ends right before it
// in the pattern, or as a new run. The screening pass keeps no text.
void Parser::push_plain(ItemList& items, const AstNode& literal) {
  const std::string_view text = pattern_.substr(literal.span.start, literal.span.end - literal.span.start);
  if (!items.ids.empty()) {
    AstNode& last = ast_.nodes[items.ids.back()];
    if (last.kind == AstKind::LiteralRun && last.span.end == literal.span.start &&
        (screening_ || last.index + (last.span.end - last.span.start) == ast_.literal_text.size())) {
      if (screening_) {
        Shape& shape = shapes_[items.ids.back()];
        shape.cost = SCREEN_BOUND.add(shape.cost, NFA_MIN_ITEM_BYTES);
      } else {
        ast_.literal_text.append(text);
      }
      last.span.end = literal.span.end;
      return;
    }
  }
  AstNode run;
  run.kind = AstKind::LiteralRun;
  run.span = literal.span;
  if (!screening_) {
    run.index = static_cast<std::uint32_t>(ast_.literal_text.size());
    ast_.literal_text.append(text);
  }
  push_item(items, add(run));
}

// A repetition takes only the last character of a run: it becomes a
// Literal of its own, the last item of `items`.
void Parser::split_last_character(ItemList& items) {
  const AstNode run = ast_.nodes[items.ids.back()];
  std::uint32_t start = run.span.end - 1;
  while (start > run.span.start && (static_cast<unsigned char>(pattern_[start]) & 0xC0) == 0x80) --start;
  AstNode literal;
  literal.kind = AstKind::Literal;
  literal.c = decode_at(pattern_, start).c;
  literal.span = {start, run.span.end};
  const std::uint32_t kept = start - run.span.start;
  if (!screening_ && run.index + (run.span.end - run.span.start) == ast_.literal_text.size()) {
    ast_.literal_text.resize(run.index + kept);
  }
  if (kept == 0) {
    ast_.nodes[items.ids.back()] = literal;  // a screening shape of one item either way
  } else {
    ast_.nodes[items.ids.back()].span.end = start;
    if (screening_) shapes_[items.ids.back()].cost -= NFA_MIN_ITEM_BYTES;
    push_item(items, add(literal));
  }
}

AstId Parser::concat_into_ast(ConcatState& concat, std::uint32_t end) {
  if (concat.items.ids.empty()) {
    AstNode empty;
    empty.kind = AstKind::Empty;
    empty.span = {concat.start, end};
    return add(empty);
  }
  if (is_single(concat.items)) return concat.items.ids[0];
  AstNode node;
  node.kind = AstKind::Concat;
  node.span = {concat.start, end};
  node.index = take_list(concat.items);
  return add(node);
}

AstId Parser::alternation_into_ast(GroupFrame& frame) {
  AstNode node;
  node.kind = AstKind::Alternation;
  node.span = frame.span;
  node.index = take_list(frame.items.items);
  return add(node);
}

// ---- Items that compile to nothing ----
//
// A pattern that screen() passed holds no fault, so an item that compiles
// to nothing (an empty group, x{0}, a repetition of either) means nothing
// but the bytes it names: parse_screened() keeps those and lets the item go
// as soon as it is final, so that a long pattern of such items keeps no
// tree.

// Whether item `id` compiles to nothing, as translation sees it.
bool Parser::compiles_to_nothing(AstId id) const {
  std::vector<AstId> pending{id};
  while (!pending.empty()) {
    const AstNode& node = ast_.nodes[pending.back()];
    pending.pop_back();
    switch (node.kind) {
      case AstKind::Empty:
      case AstKind::Flags:
        break;
      case AstKind::Group:
      case AstKind::Copies:
        pending.push_back(node.child);
        break;
      case AstKind::Repetition:
        if (node.max != 0) pending.push_back(node.child);
        break;
      case AstKind::Concat: {
        const std::span<const AstId> items = ast_.lists[node.index];
        pending.insert(pending.end(), items.begin(), items.end());
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Lets the last item of a sequence go when it is final and compiles to
// nothing; a flag group stays, as its flags last.
bool Parser::drop_if_nothing(ItemList& list) {
  if (!drop_nothing_ || list.ids.empty()) return false;
  const AstId last = list.ids.back();
  if (ast_.nodes[last].kind == AstKind::Flags || !compiles_to_nothing(last)) return false;
  // The item's flags are those after it: it is a group or a repetition.
  ast_.dropped_bytes.insert_all(named_bytes(ast_, last, flags_));
  drop_newest(last);
  list.ids.pop_back();
  return true;
}

// ---- Copies ----
//
// Items written again right after themselves become one Copies node, so
// that a pattern made of one item many times over (a run of dots, empty
// alternatives, `x*x*x*...`) keeps its tree small. The screening pass keeps
// no tree to fold.

// The last item of `list` (a sequence's, which nothing can change any
// more, or a just-added alternative or class member) joins the item before
// it when both are written alike. Its nodes, the newest in the tree, are
// dropped. In a sequence a run of text may still grow, and is one node
// whatever its length anyway: `in_sequence` leaves runs alone.
void Parser::fold_last(ItemList& list, bool in_sequence) {
  if (screening_ || list.ids.size() < 2) return;
  const AstId last = list.ids.back();
  const AstId previous = list.ids[list.ids.size() - 2];
  const AstNode& node = ast_.nodes[last];
  // Flag groups are merged as they come; a Copies node last was folded
  // already.
  if ((in_sequence && node.kind == AstKind::LiteralRun) || node.kind == AstKind::Flags ||
      node.kind == AstKind::Copies)
    return;
  const AstNode& before = ast_.nodes[previous];
  const AstId unit = before.kind == AstKind::Copies ? before.child : previous;
  if (text_of(span_of(unit)) != text_of(node.span) || has_flags_item(last)) return;
  const Span span{before.span.start, node.span.end};
  drop_newest(last);
  list.ids.pop_back();
  if (ast_.nodes[previous].kind == AstKind::Copies) {
    ++ast_.nodes[previous].count;
    ast_.nodes[previous].span = span;
    return;
  }
  AstNode copies;
  copies.kind = AstKind::Copies;
  copies.child = previous;
  copies.count = 2;
  copies.span = span;
  list.ids.back() = add(copies);
}

std::string_view Parser::text_of(Span span) const {
  return pattern_.substr(span.start, span.end - span.start);
}

// Whether `id` is or holds, outside any group, a flag group: flags that
// last past it, so that the same text after it may mean something else.
// Only an alternative can hold one.
bool Parser::has_flags_item(AstId id) const {
  const AstNode& node = ast_.nodes[id];
  if (node.kind == AstKind::Flags) return true;
  if (node.kind != AstKind::Concat) return false;
  for (AstId item : ast_.lists[node.index]) {
    if (ast_.nodes[item].kind == AstKind::Flags) return true;
  }
  return false;
}

// Drops the subtree of `id` and everything it put in the tree's stores.
// Whatever was made since its first character is part of it, so it is
// the newest of each store.
void Parser::drop_newest(AstId id) {
  std::size_t nodes = ast_.nodes.size();
  std::size_t lists = ast_.lists.starts.size() - 1;
  std::size_t text = ast_.literal_text.size();
  std::size_t properties = ast_.properties.size();
  std::vector<AstId> pending{id};
  while (!pending.empty()) {
    const AstId at = pending.back();
    pending.pop_back();
    const AstNode& node = ast_.nodes[at];
    nodes = std::min<std::size_t>(nodes, at);
    switch (node.kind) {
      case AstKind::LiteralRun:
        text = std::min<std::size_t>(text, node.index);
        break;
      case AstKind::Property:
        properties = std::min<std::size_t>(properties, node.index);
        break;
      case AstKind::Alternation:
      case AstKind::Concat:
      case AstKind::ClassUnion: {
        lists = std::min<std::size_t>(lists, node.index);
        const std::span<const AstId> items = ast_.lists[node.index];
        pending.insert(pending.end(), items.begin(), items.end());
        break;
      }
      case AstKind::ClassRange:
      case AstKind::ClassOp:
        pending.push_back(node.child);
        pending.push_back(node.child2);
        break;
      case AstKind::Group:
      case AstKind::Repetition:
      case AstKind::Bracketed:
      case AstKind::Copies:
        pending.push_back(node.child);
        break;
      default:
        break;
    }
  }
  ast_.nodes.resize(nodes);
  ast_.lists.starts.resize(lists + 1);
  ast_.lists.items.resize(ast_.lists.starts.back());
  ast_.literal_text.resize(text);
  ast_.properties.resize(properties);
}

// ---- Top level ----

bool Parser::parse_all() {
  ConcatState concat;
  while (true) {
    bump_space();
    // Unless a repetition operator comes next, the last item is final.
    if ((eof() || !is_repetition_operator(ch())) && !drop_if_nothing(concat.items))
      fold_last(concat.items, true);
    if (eof()) break;
    bool ok = true;
    switch (ch()) {
      case '(':
        ok = push_group(concat);
        break;
      case ')':
        ok = pop_group(concat);
        break;
      case '|':
        push_alternate(concat);
        break;
      case '[': {
        AstId cls = NO_AST;
        ok = parse_set_class(cls);
        if (ok) push_item(concat.items, cls);
        break;
      }
      case '?':
        ok = parse_uncounted_repetition(concat, 0, 1);
        break;
      case '*':
        ok = parse_uncounted_repetition(concat, 0, REPEAT_NO_MAX);
        break;
      case '+':
        ok = parse_uncounted_repetition(concat, 1, REPEAT_NO_MAX);
        break;
      case '{':
        ok = parse_counted_repetition(concat);
        break;
      default: {
        AstNode prim;
        ok = parse_primitive(prim);
        if (!ok) break;
        check_translation(prim);
        if (is_plain(prim)) {
          push_plain(concat.items, prim);
        } else {
          push_item(concat.items, add(prim));
        }
        break;
      }
    }
    if (!ok) return false;
  }
  return pop_group_end(concat);
}

bool Parser::is_repetition_operator(char32_t c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

bool Parser::parse_primitive(AstNode& out) {
  const char32_t c = ch();
  if (c == '\\') return parse_escape(out);
  out.span = span_char();
  if (c == '.') {
    out.kind = AstKind::Dot;
  } else if (c == '^' || c == '$') {
    out.kind = AstKind::Assertion;
    out.assertion = c == '^' ? AssertionKind::StartLine : AssertionKind::EndLine;
  } else {
    out.kind = AstKind::Literal;
    out.c = c;
  }
  bump();
  return true;
}

// ---- Groups and alternation ----

std::optional<std::uint32_t> Parser::next_capture_index(Span open) {
  if (capture_count_ >= CAPTURE_LIMIT) {
    fail(ErrorKind::CaptureLimitExceeded, open);
    return std::nullopt;
  }
  return ++capture_count_;
}

bool Parser::push_group(ConcatState& concat) {
  const Span open = span_char();
  bump();
  bump_space();
  if (bump_if("?=") || bump_if("?!") || bump_if("?<=") || bump_if("?<!")) {
    return fail(ErrorKind::UnsupportedLookAround, {open.start, pos_});
  }
  const Span inner = here();
  AstNode group;
  group.kind = AstKind::Group;
  group.span = open;
  if (bump_if("?P<") || bump_if("?<")) {
    if (!next_capture_index(open)) return false;
    if (!parse_capture_name()) return false;
    group.group = GroupKind::NamedCapture;
  } else if (bump_if("?")) {
    if (eof()) return fail(ErrorKind::GroupUnclosed, open);
    FlagChange flags;
    if (!parse_flags(flags)) return false;
    const char32_t end = ch();
    bump();
    if (end == ')') {
      // (?) is no empty flag group but a repetition with nothing before it.
      if (flags.on == 0 && flags.off == 0 && !saw_flag_item_) {
        return fail(ErrorKind::RepetitionMissing, inner);
      }
      if (flags.on & FLAG_IGNORE_WHITESPACE) ignore_whitespace_ = true;
      if (flags.off & FLAG_IGNORE_WHITESPACE) ignore_whitespace_ = false;
      apply_flags(flags);
      if (!concat.items.ids.empty() && ast_.nodes[concat.items.ids.back()].kind == AstKind::Flags) {
        // Flag groups in a row act as one: the later one's changes win.
        AstNode& last = ast_.nodes[concat.items.ids.back()];
        last.flags.off = static_cast<std::uint8_t>(flags.off | (last.flags.off & ~flags.on));
        last.flags.on = static_cast<std::uint8_t>(flags.on | (last.flags.on & ~flags.off));
        last.span.end = pos_;
        return true;
      }
      AstNode set;
      set.kind = AstKind::Flags;
      set.span = {open.start, pos_};
      set.flags = flags;
      push_item(concat.items, add(set));
      return true;
    }
    group.group = GroupKind::NonCapturing;
    group.flags = flags;
  } else {
    if (!next_capture_index(open)) return false;
    group.group = GroupKind::Capture;
  }
  if (screening_ && group_stack_.size() >= FULL_GROUP_FRAMES) {
    // Too deep for any node in it to matter: what came before it in the
    // enclosing sequence is let go.
    release_items(concat.items);
    deep_groups_.push({open.start, 1, ignore_whitespace_ ? DEEP_IGNORE_WHITESPACE : std::uint8_t{0}, flags_});
    if (group.flags.on & FLAG_IGNORE_WHITESPACE) ignore_whitespace_ = true;
    if (group.flags.off & FLAG_IGNORE_WHITESPACE) ignore_whitespace_ = false;
    if (group.group == GroupKind::NonCapturing) apply_flags(group.flags);
    concat = ConcatState{pos_, {}};
    return true;
  }
  GroupFrame frame;
  frame.items = std::move(concat);
  frame.kind = group.group;
  frame.flags = group.flags;
  frame.span = group.span;
  frame.outer_ignore_whitespace = ignore_whitespace_;
  frame.outer_flags = flags_;
  group_stack_.push_back(std::move(frame));
  if (group.flags.on & FLAG_IGNORE_WHITESPACE) ignore_whitespace_ = true;
  if (group.flags.off & FLAG_IGNORE_WHITESPACE) ignore_whitespace_ = false;
  if (group.group == GroupKind::NonCapturing) apply_flags(group.flags);
  concat = ConcatState{pos_, {}};
  return true;
}

// Follows the flags as translation will see them: set by a group or a
// flag group, until the end of the enclosing group, across alternatives.
void Parser::apply_flags(FlagChange flags) {
  flags_ = static_cast<std::uint8_t>((flags_ | flags.on) & ~flags.off);
}

bool Parser::parse_capture_name() {
  if (eof()) return fail(ErrorKind::GroupNameUnexpectedEof, here());
  const std::uint32_t start = pos_;
  while (true) {
    if (ch() == '>') break;
    if (!is_capture_char(ch(), pos_ == start)) return fail(ErrorKind::GroupNameInvalid, span_char());
    if (!bump()) break;
  }
  const std::uint32_t end = pos_;
  if (eof()) return fail(ErrorKind::GroupNameUnexpectedEof, here());
  bump();
  if (end == start) return fail(ErrorKind::GroupNameEmpty, {start, start});
  const Span span{start, end};
  const std::string_view name = pattern_.substr(start, end - start);
  auto [it, inserted] = capture_names_.emplace(name, span);
  if (!inserted) return fail(ErrorKind::GroupNameDuplicate, span, it->second);
  return true;
}

// Reads flag letters up to ':' or ')', which is left as the current
// character.
bool Parser::parse_flags(FlagChange& flags) {
  saw_flag_item_ = false;
  std::optional<Span> negation;       // the '-', if any
  std::optional<Span> last_negation;  // set while the last item was '-'
  Span seen[8] = {};
  std::uint8_t seen_bits = 0;
  while (ch() != ':' && ch() != ')') {
    saw_flag_item_ = true;
    if (ch() == '-') {
      if (negation) return fail(ErrorKind::FlagRepeatedNegation, span_char(), *negation);
      negation = span_char();
      last_negation = span_char();
    } else {
      last_negation.reset();
      std::uint8_t bit = 0;
      switch (ch()) {
        case 'i':
          bit = FLAG_CASE_INSENSITIVE;
          break;
        case 'm':
          bit = FLAG_MULTI_LINE;
          break;
        case 's':
          bit = FLAG_DOT_NEW_LINE;
          break;
        case 'U':
          bit = FLAG_SWAP_GREED;
          break;
        case 'u':
          bit = FLAG_UNICODE;
          break;
        case 'R':
          bit = FLAG_CRLF;
          break;
        case 'x':
          bit = FLAG_IGNORE_WHITESPACE;
          break;
        default:
          return fail(ErrorKind::FlagUnrecognized, span_char());
      }
      const int slot = std::countr_zero(bit);
      if (seen_bits & bit) return fail(ErrorKind::FlagDuplicate, span_char(), seen[slot]);
      seen_bits |= bit;
      seen[slot] = span_char();
      (negation ? flags.off : flags.on) |= bit;
    }
    if (!bump()) return fail(ErrorKind::FlagUnexpectedEof, here());
  }
  if (last_negation) return fail(ErrorKind::FlagDanglingNegation, *last_negation);
  return true;
}

bool Parser::pop_group(ConcatState& concat) {
  std::optional<GroupFrame> alternation;
  GroupFrame frame;
  if (!deep_groups_.empty()) {
    const DeepFrame deep = deep_groups_.pop();
    if (deep.bits & DEEP_ALTERNATION) {
      alternation.emplace();
      alternation->is_alternation = true;
      alternation->span = {deep.start, deep.start};
    }
    frame.kind = GroupKind::NonCapturing;
    frame.span = {deep.start, deep.start + 1};
    frame.outer_ignore_whitespace = (deep.bits & DEEP_IGNORE_WHITESPACE) != 0;
    frame.outer_flags = deep.flags;
    frame.items.start = deep.start;
  } else {
    if (!group_stack_.empty() && group_stack_.back().is_alternation) {
      alternation = std::move(group_stack_.back());
      group_stack_.pop_back();
    }
    if (group_stack_.empty() || group_stack_.back().is_alternation) {
      return fail(ErrorKind::GroupUnopened, span_char());
    }
    frame = std::move(group_stack_.back());
    group_stack_.pop_back();
  }
  ignore_whitespace_ = frame.outer_ignore_whitespace;
  const std::uint32_t body_end = pos_;
  bump();
  AstNode group;
  group.kind = AstKind::Group;
  group.group = frame.kind;
  group.flags = frame.flags;
  group.span = {frame.span.start, pos_};
  if (alternation) {
    alternation->span.end = body_end;
    push_branch(alternation->items.items, concat_into_ast(concat, body_end));
    group.child = alternation_into_ast(*alternation);
  } else {
    group.child = concat_into_ast(concat, body_end);
  }
  flags_ = frame.outer_flags;  // after the last alternative, which reads the group's
  concat = std::move(frame.items);
  push_item(concat.items, add(group));
  return true;
}

void Parser::push_branch(ItemList& branches, AstId branch) {
  if (drop_nothing_ && ast_.nodes[branch].kind != AstKind::Empty && !has_flags_item(branch) &&
      compiles_to_nothing(branch)) {
    // The empty text, as an Empty node is.
    const Span span = span_of(branch);
    ast_.dropped_bytes.insert_all(named_bytes(ast_, branch, flags_));
    drop_newest(branch);
    AstNode empty;
    empty.kind = AstKind::Empty;
    empty.span = span;
    branch = add(empty);
  }
  push_item(branches, branch);
  fold_last(branches, false);
}

void Parser::push_alternate(ConcatState& concat) {
  const std::uint32_t start = concat.start;
  AstId branch = concat_into_ast(concat, pos_);
  if (!deep_groups_.empty()) {
    take_shape(branch);
    DeepFrame top = deep_groups_.pop();
    top.bits |= DEEP_ALTERNATION;
    deep_groups_.push(top);
  } else if (!group_stack_.empty() && group_stack_.back().is_alternation) {
    push_branch(group_stack_.back().items.items, branch);
  } else {
    GroupFrame frame;
    frame.is_alternation = true;
    frame.span = {start, pos_};
    push_branch(frame.items.items, branch);
    group_stack_.push_back(std::move(frame));
  }
  bump();
  concat = ConcatState{pos_, {}};
}

bool Parser::pop_group_end(ConcatState& concat) {
  const std::uint32_t end = pos_;
  AstId root = NO_AST;
  if (!deep_groups_.empty()) {
    const DeepFrame innermost = deep_groups_.top();
    return fail(ErrorKind::GroupUnclosed, {innermost.start, innermost.start + 1});
  }
  if (group_stack_.empty()) {
    root = concat_into_ast(concat, end);
  } else if (group_stack_.back().is_alternation) {
    GroupFrame alternation = std::move(group_stack_.back());
    group_stack_.pop_back();
    alternation.span.end = end;
    push_branch(alternation.items.items, concat_into_ast(concat, end));
    root = alternation_into_ast(alternation);
  } else {
    return fail(ErrorKind::GroupUnclosed, group_stack_.back().span);
  }
  if (!group_stack_.empty()) return fail(ErrorKind::GroupUnclosed, group_stack_.back().span);
  ast_.root = root;
  return true;
}

// ---- Repetition ----

// Takes the last item of `concat` as the operand; flags and nothing at all
// cannot be repeated.
bool Parser::pop_operand(ConcatState& concat, AstId& operand) {
  const std::vector<AstId>& ids = concat.items.ids;
  if (ids.empty() || ast_.nodes[ids.back()].kind == AstKind::Empty ||
      ast_.nodes[ids.back()].kind == AstKind::Flags) {
    return fail(ErrorKind::RepetitionMissing, here());
  }
  if (ast_.nodes[ids.back()].kind == AstKind::LiteralRun) split_last_character(concat.items);
  operand = pop_item(concat.items);
  return true;
}

void Parser::push_repetition(ConcatState& concat, AstId operand, std::uint32_t min, std::uint32_t max,
                             bool greedy) {
  AstNode node;
  node.kind = AstKind::Repetition;
  node.span = {span_of(operand).start, pos_};
  node.child = operand;
  node.min = min;
  node.max = max;
  node.greedy = greedy;
  push_item(concat.items, add(node));
}

bool Parser::parse_uncounted_repetition(ConcatState& concat, std::uint32_t min, std::uint32_t max) {
  AstId operand = NO_AST;
  if (!pop_operand(concat, operand)) return false;
  bool greedy = true;
  if (bump() && ch() == '?') {
    greedy = false;
    bump();
  }
  push_repetition(concat, operand, min, max, greedy);
  return true;
}

Parser::Decimal Parser::parse_decimal() {
  while (!eof() && is_whitespace(ch())) bump();
  const std::uint32_t start = pos_;
  std::string digits;
  while (!eof() && ch() >= '0' && ch() <= '9') {
    digits.push_back(static_cast<char>(ch()));
    bump_and_bump_space();
  }
  Decimal result;
  result.span = {start, pos_};
  while (!eof() && is_whitespace(ch())) bump_and_bump_space();
  if (digits.empty()) {
    result.fault = ErrorKind::RepetitionCountDecimalEmpty;
    return result;
  }
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    result.fault = ErrorKind::DecimalInvalid;
    return result;
  }
  result.value = value;
  return result;
}

bool Parser::fail_decimal(const Decimal& d) { return fail(*d.fault, d.span); }

bool Parser::parse_counted_repetition(ConcatState& concat) {
  const std::uint32_t start = pos_;
  AstId operand = NO_AST;
  if (!pop_operand(concat, operand)) return false;
  if (!bump_and_bump_space()) return fail(ErrorKind::RepetitionCountUnclosed, {start, pos_});
  const Decimal low = parse_decimal();
  if (eof()) return fail(ErrorKind::RepetitionCountUnclosed, {start, pos_});
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool unbounded = false;
  if (ch() == ',') {
    if (!bump_and_bump_space()) return fail(ErrorKind::RepetitionCountUnclosed, {start, pos_});
    if (ch() != '}') {
      if (low.fault) return fail_decimal(low);
      const Decimal high = parse_decimal();
      if (high.fault) return fail_decimal(high);
      min = *low.value;
      max = *high.value;
    } else {
      if (low.fault) return fail_decimal(low);
      min = *low.value;
      max = REPEAT_NO_MAX;
      unbounded = true;
    }
  } else {
    if (low.fault) return fail_decimal(low);
    min = max = *low.value;
  }
  if (eof() || ch() != '}') return fail(ErrorKind::RepetitionCountUnclosed, {start, pos_});
  bool greedy = true;
  if (bump_and_bump_space() && ch() == '?') {
    greedy = false;
    bump();
  }
  if (!unbounded && min > max) return fail(ErrorKind::RepetitionCountInvalid, {start, pos_});
  // A written count of 4294967295 would read as "no upper bound"; one less
  // is as far out of reach of the size limit and keeps the meaning.
  min = std::min(min, REPEAT_NO_MAX - 1);
  if (!unbounded) max = std::min(max, REPEAT_NO_MAX - 1);
  push_repetition(concat, operand, min, max, greedy);
  return true;
}

// ---- Nesting ----

bool Parser::is_level(AstKind kind) {
  switch (kind) {
    case AstKind::Repetition:
    case AstKind::Group:
    case AstKind::Alternation:
    case AstKind::Concat:
    case AstKind::Bracketed:
    case AstKind::ClassUnion:
    case AstKind::ClassOp:
      return true;
    default:
      return false;
  }
}

// Walks the tree in pre-order with a heap stack; the first node found
// deeper than the limit is the one reported.
bool Parser::check_nesting() {
  struct Pending {
    AstId id;
    std::uint32_t depth;  // levels above this node
  };
  std::vector<Pending> stack{{ast_.root, 0}};
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const AstNode& node = ast_.nodes[p.id];
    if (node.kind == AstKind::Copies) {
      // Its copies stand where it stands; the first comes first in pre-order.
      stack.push_back({node.child, p.depth});
      continue;
    }
    if (!is_level(node.kind)) continue;
    const std::uint32_t depth = p.depth + 1;
    if (depth > static_cast<std::uint32_t>(NESTING_LIMIT))
      return fail(ErrorKind::NestLimitExceeded, node.span);
    switch (node.kind) {
      case AstKind::Alternation:
      case AstKind::Concat:
      case AstKind::ClassUnion: {
        const std::span<const AstId> list = ast_.lists[node.index];
        for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back({*it, depth});
        break;
      }
      case AstKind::ClassOp:
        stack.push_back({node.child2, depth});
        stack.push_back({node.child, depth});
        break;
      default:
        stack.push_back({node.child, depth});
        break;
    }
  }
  return true;
}

base::Result<Ast, SyntaxError> parse(std::string_view pattern, bool ignore_whitespace) {
  return Parser(pattern, ignore_whitespace).run();
}

std::optional<SyntaxError> screen(std::string_view pattern, const Flags& flags, std::size_t size_limit) {
  return Parser(pattern, flags, Mode::Screen, size_limit).screen();
}

base::Result<Ast, SyntaxError> parse_screened(std::string_view pattern, const Flags& flags) {
  return Parser(pattern, flags, Mode::ScreenedTree).run();
}

}  // namespace sidecar::regex
