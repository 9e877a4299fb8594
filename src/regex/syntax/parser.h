// The parser's class and the state it keeps while it reads a pattern in one
// pass, with explicit stacks for open groups and classes. Shared by the
// parser's files (parse*.cpp), each of which defines the methods of its part,
// and by the diagnostic, which counts columns as the parser reads characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "regex/automata/size.h"
#include "regex/flags.h"
#include "regex/hir/translate.h"
#include "regex/limits.h"
#include "regex/syntax/ast.h"

namespace sidecar::regex {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Decoded {
  char32_t c;
  std::uint32_t length;
};

// One UTF-8 character at `i`; a byte that does not start a valid sequence
// reads as U+FFFD of length 1.
inline Decoded decode_at(std::string_view s, std::size_t i) {
  char32_t c = 0;
  const std::size_t length = base::decode_utf8(s, i, c);
  if (length == 0) return {REPLACEMENT_CHARACTER, 1};
  return {c, static_cast<std::uint32_t>(length)};
}

// The White_Space property, which verbose mode skips and counted
// repetitions allow around their numbers.
inline bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The screening pass's sums of automaton bytes (automata/size.h), kept far
// from overflow: no sum or product of two values below the cap wraps.
constexpr SizeBound SCREEN_BOUND{std::uint64_t{1} << 62};

// The nesting levels the screening pass keeps per subtree: the first level
// node in pre-order at each depth below its root, enough to name the node a
// nesting fault is reported at.
constexpr std::size_t KEPT_LEVELS = static_cast<std::size_t>(NESTING_LIMIT) + 1;

// What the screening pass keeps of a subtree whose nodes it has let go.
struct Shape {
  std::uint64_t cost = 0;
  // levels[levels.size() - k] is the first level node at depth k, counting
  // the subtree's root as depth 1; deepest first, so that a new root is one
  // push_back. Only the top KEPT_LEVELS entries are ever needed.
  std::vector<Span> levels;

  // A level node above the subtree.
  void wrap(Span span) {
    levels.push_back(span);
    if (levels.size() >= 2 * KEPT_LEVELS) {
      levels.erase(levels.begin(), levels.end() - static_cast<std::ptrdiff_t>(KEPT_LEVELS));
    }
  }
  // `next`, which follows this subtree in pre-order, as its sibling: at each
  // depth the first node stays this subtree's, deeper ones come from `next`.
  void merge(Shape&& next) {
    cost = SCREEN_BOUND.add(cost, next.cost);
    if (next.levels.size() <= levels.size()) return;
    std::copy(levels.begin(), levels.end(), next.levels.end() - static_cast<std::ptrdiff_t>(levels.size()));
    levels.swap(next.levels);
  }
};

// The items of a list being collected: a sequence, the alternatives of a
// group, the members of a class union. The screening pass keeps only the
// last item (the one a repetition or a run may still change) and the shape
// of the others.
struct ItemList {
  std::vector<AstId> ids;
  std::uint32_t count = 0;  // screening: items, `ids` included
  Shape before;             // screening: the items before `ids`
};

// A sequence being collected between operators.
struct ConcatState {
  std::uint32_t start = 0;
  ItemList items;
};

// An open group, or the alternatives collected so far inside one.
struct GroupFrame {
  bool is_alternation = false;
  bool outer_ignore_whitespace = false;  // verbose mode outside the group
  std::uint8_t outer_flags = 0;          // translation's flags outside the group
  GroupKind kind = GroupKind::Capture;
  FlagChange flags;
  Span span;  // a group's opening parenthesis; an alternation's extent
  // A group: the sequence before it. An alternation: its alternatives.
  ConcatState items;
};

struct UnionState {
  Span span;
  ItemList items;
};

// An open bracket, or the left side of a set operation waiting for its
// right side.
struct ClassFrame {
  bool is_op = false;
  // Open bracket: the union it belongs to and the bracket node so far.
  UnionState parent;
  AstNode set;
  // Operation.
  ClassOpKind op = ClassOpKind::Intersection;
  AstId lhs = NO_AST;
};

// Screening: what is kept of an open group or class nested so deep that
// every node in it is past the nesting limit, where only the syntax still
// matters: where it opened, and the few bits that closing it restores.
struct DeepFrame {
  std::uint32_t start = 0;   // the opening '(' or '['
  std::uint32_t length = 0;  // a class: its opening's length ("[^", leading '-' and ']')
  std::uint8_t bits = 0;     // DEEP_* below
  std::uint8_t flags = 0;    // a group: translation's flags outside it
  bool operator==(const DeepFrame&) const = default;
};
constexpr std::uint8_t DEEP_IGNORE_WHITESPACE = 1 << 0;  // a group: verbose mode outside it
constexpr std::uint8_t DEEP_ALTERNATION = 1 << 1;        // a group: alternatives seen inside it
constexpr std::uint8_t DEEP_CLASS_OP = 1 << 2;           // a class: a set operation, not a bracket

// A stack of deep frames kept as runs: frames alike but for their start,
// each the same number of bytes after the last, are one entry, so that
// `((((...` or `[[[[...` of any depth takes a few bytes.
class DeepStack {
 public:
  bool empty() const { return runs_.empty(); }

  void push(DeepFrame frame) {
    if (!runs_.empty()) {
      Run& run = runs_.back();
      DeepFrame shifted = frame;
      shifted.start = run.first.start;
      if (shifted == run.first && frame.start > run.first.start &&
          (run.count == 1 || frame.start - run.first.start == run.step * run.count)) {
        if (run.count == 1) run.step = frame.start - run.first.start;
        ++run.count;
        return;
      }
    }
    runs_.push_back({frame, 0, 1});
  }

  DeepFrame top() const {
    const Run& run = runs_.back();
    DeepFrame frame = run.first;
    frame.start += run.step * (run.count - 1);
    return frame;
  }

  // The innermost frame without `bit`, if any.
  std::optional<DeepFrame> top_without(std::uint8_t bit) const {
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
      if (run->first.bits & bit) continue;
      DeepFrame frame = run->first;
      frame.start += run->step * (run->count - 1);
      return frame;
    }
    return std::nullopt;
  }

  DeepFrame pop() {
    const DeepFrame frame = top();
    if (--runs_.back().count == 0) runs_.pop_back();
    return frame;
  }

 private:
  struct Run {
    DeepFrame first;
    std::uint32_t step;
    std::uint32_t count;
  };
  std::vector<Run> runs_;
};

// Open groups and classes kept whole, as far as a node can still be within
// the nesting limit: each group or class is a level, and an alternation
// frame may stand above each group.
constexpr std::size_t FULL_GROUP_FRAMES = 2 * (KEPT_LEVELS + 2);
constexpr std::size_t FULL_CLASS_FRAMES = KEPT_LEVELS + 2;

// What a Parser makes: the whole tree (parse()), none (screen()), or the
// tree of a pattern screen() passed, less the items that compile to nothing
// (parse_screened()).
enum class Mode : std::uint8_t { Tree, Screen, ScreenedTree };

class Parser {
 public:
  Parser(std::string_view pattern, bool ignore_whitespace)
      : pattern_(pattern), ignore_whitespace_(ignore_whitespace) {}

  Parser(std::string_view pattern, const Flags& flags, Mode mode,
         std::size_t size_limit = COMPILED_SIZE_LIMIT)
      : pattern_(pattern),
        ignore_whitespace_(flags.ignore_whitespace),
        screening_(mode == Mode::Screen),
        drop_nothing_(mode == Mode::ScreenedTree),
        flags_(flag_bits(flags)),
        size_limit_(size_limit) {}

  base::Result<Ast, SyntaxError> run();
  std::optional<SyntaxError> screen();

 private:
  // ---- Cursor ----

  bool eof() const { return pos_ >= pattern_.size(); }
  char32_t ch() const { return decode_at(pattern_, pos_).c; }
  std::uint32_t ch_length() const { return decode_at(pattern_, pos_).length; }
  Span here() const { return {pos_, pos_}; }
  Span span_char() const { return {pos_, pos_ + ch_length()}; }

  // Moves past the current character; whether another one follows.
  bool bump() {
    if (eof()) return false;
    pos_ += ch_length();
    return !eof();
  }

  bool bump_if(std::string_view prefix) {
    if (pattern_.substr(pos_).starts_with(prefix)) {
      pos_ += static_cast<std::uint32_t>(prefix.size());
      return true;
    }
    return false;
  }

  // In verbose mode, skips white space and comments (from # to the end of
  // the line).
  void bump_space() {
    if (!ignore_whitespace_) return;
    while (!eof()) {
      const char32_t c = ch();
      if (is_whitespace(c)) {
        bump();
      } else if (c == '#') {
        bump();
        while (!eof()) {
          const char32_t d = ch();
          bump();
          if (d == '\n') break;
        }
      } else {
        break;
      }
    }
  }

  bool bump_and_bump_space() {
    if (!bump()) return false;
    bump_space();
    return !eof();
  }

  std::optional<char32_t> peek() const {
    if (eof()) return std::nullopt;
    const std::uint32_t next = pos_ + ch_length();
    if (next >= pattern_.size()) return std::nullopt;
    return decode_at(pattern_, next).c;
  }

  // The next character after the current one, past white space in verbose
  // mode. A comment's first character counts as the next character, as the
  // dialect has always read `[a-# comment` ranges.
  std::optional<char32_t> peek_space() const {
    if (!ignore_whitespace_) return peek();
    if (eof()) return std::nullopt;
    std::size_t start = pos_ + ch_length();
    bool in_comment = false;
    for (std::size_t i = start; i < pattern_.size();) {
      const Decoded d = decode_at(pattern_, i);
      if (is_whitespace(d.c)) {
        i += d.length;
        continue;
      }
      if (!in_comment && d.c == '#') {
        in_comment = true;
        i += d.length;
        continue;
      }
      start = i;
      break;
    }
    if (start >= pattern_.size()) return std::nullopt;
    return decode_at(pattern_, start).c;
  }

  bool fail(ErrorKind kind, Span span, std::optional<Span> auxiliary = std::nullopt) {
    error_ = SyntaxError{kind, span, auxiliary};
    return false;
  }

  // ---- Screening (parse_screen.cpp) ----

  Shape take_shape(AstId id);
  Shape shape_of(const AstNode& node);
  void release_items(ItemList& list);
  void check_translation(const AstNode& node);

  // ---- Nodes and lists (parse.cpp) ----

  AstId add(const AstNode& node);
  void push_item(ItemList& list, AstId id);
  AstId pop_item(ItemList& list);
  bool is_single(const ItemList& list) const;
  std::uint32_t take_list(ItemList& items);
  bool is_plain(const AstNode& node) const;
  void push_plain(ItemList& items, const AstNode& literal);
  void split_last_character(ItemList& items);

  Span span_of(AstId id) const { return ast_.nodes[id].span; }
  AstId concat_into_ast(ConcatState& concat, std::uint32_t end);
  AstId alternation_into_ast(GroupFrame& frame);

  // ---- Items that compile to nothing (parse.cpp) ----

  bool compiles_to_nothing(AstId id) const;
  bool drop_if_nothing(ItemList& list);

  // ---- Copies (parse.cpp) ----

  void fold_last(ItemList& list, bool in_sequence);
  std::string_view text_of(Span span) const;
  bool has_flags_item(AstId id) const;
  void drop_newest(AstId id);

  // ---- Top level (parse.cpp) ----

  bool parse_all();
  static bool is_repetition_operator(char32_t c);
  bool parse_primitive(AstNode& out);

  // ---- Groups and alternation (parse.cpp) ----

  std::optional<std::uint32_t> next_capture_index(Span open);
  bool push_group(ConcatState& concat);
  void apply_flags(FlagChange flags);
  bool unicode() const { return (flags_ & FLAG_UNICODE) != 0; }
  bool parse_capture_name();
  bool parse_flags(FlagChange& flags);
  bool pop_group(ConcatState& concat);
  void push_branch(ItemList& branches, AstId branch);
  void push_alternate(ConcatState& concat);
  bool pop_group_end(ConcatState& concat);

  // ---- Repetition (parse.cpp) ----

  bool pop_operand(ConcatState& concat, AstId& operand);
  void push_repetition(ConcatState& concat, AstId operand, std::uint32_t min, std::uint32_t max, bool greedy);
  bool parse_uncounted_repetition(ConcatState& concat, std::uint32_t min, std::uint32_t max);

  // A run of decimal digits, with white space allowed around it. Its fault
  // is reported by the caller, which may know a more precise one.
  struct Decimal {
    std::optional<std::uint32_t> value;
    std::optional<ErrorKind> fault;
    Span span;
  };

  Decimal parse_decimal();
  bool fail_decimal(const Decimal& d);
  bool parse_counted_repetition(ConcatState& concat);

  // ---- Escapes (parse_escape.cpp) ----

  bool parse_escape(AstNode& out);
  bool maybe_parse_special_word_boundary(std::uint32_t escape_start, std::optional<AssertionKind>& kind);
  bool parse_hex(AstNode& out);
  static char32_t hex_value(char32_t c);
  bool parse_hex_brace(AstNode& out, bool is_x);

  // ---- Unicode properties (parse_property.cpp) ----

  bool parse_property(AstNode& out);
  void check_property(const AstNode& node, const PropertyQuery& query);

  // ---- Classes (parse_class.cpp) ----

  void union_push(UnionState& u, AstId id, Span span);
  AstId union_into_item(UnionState& u);
  bool unclosed_class_error();
  bool parse_set_class(AstId& out);
  bool push_class_open(UnionState& current);
  AstId pop_class_op(AstId rhs);
  void push_class_op(ClassOpKind kind, UnionState& current);
  void pop_class(UnionState& current, bool& done, AstId& out);
  bool maybe_parse_ascii_class(AstNode& out);
  bool parse_set_class_item(AstNode& out);
  bool class_item(const AstNode& prim, UnionState& current);
  bool parse_set_class_range(UnionState& current);

  // ---- Nesting (parse.cpp) ----

  static bool is_level(AstKind kind);
  bool check_nesting();

  // Screening keeps this many known-good property queries, so that a pattern
  // naming the same few properties over and over looks each up once.
  static constexpr std::size_t KNOWN_PROPERTIES_CAP = 1024;

  std::string_view pattern_;
  std::uint32_t pos_ = 0;
  bool ignore_whitespace_;
  const bool screening_ = false;
  const bool drop_nothing_ = false;
  std::uint8_t flags_ = FLAG_UNICODE;  // where the parser is, as translation will see them
  const std::size_t size_limit_ = COMPILED_SIZE_LIMIT;
  bool saw_flag_item_ = false;
  std::uint32_t capture_count_ = 0;
  Ast ast_;
  // Screening: the shape of each stored node, the slots free for reuse, the
  // shape and length of the list just taken, and the first translation fault.
  std::vector<Shape> shapes_;
  std::vector<AstId> free_;
  Shape taken_;
  std::uint32_t taken_count_ = 0;
  std::optional<SyntaxError> translate_fault_;
  std::unordered_set<std::string> known_properties_;
  std::vector<GroupFrame> group_stack_;
  std::vector<ClassFrame> class_stack_;
  // Screening: the open groups and classes past group_stack_ and
  // class_stack_, once those are as deep as any node can matter.
  DeepStack deep_groups_;
  DeepStack deep_classes_;
  std::unordered_map<std::string_view, Span> capture_names_;
  std::optional<SyntaxError> error_;
};

}  // namespace sidecar::regex
