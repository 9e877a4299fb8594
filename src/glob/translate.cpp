// The glob dialect translated into the regex engine's intermediate form, in
// one left-to-right pass that keeps its own stack of open groups, so neither
// the pattern's length nor its nesting depth touches the C++ stack.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_set.h"
#include "base/utf8.h"
#include "glob/glob.h"
#include "regex/hir.h"

namespace sidecar::glob {
namespace {

using regex::ByteRange;
using regex::Hir;
using regex::Node;
using regex::NodeId;
using regex::NodeKind;

// Reasons the host sees after "error parsing glob '<pattern>': ".
constexpr std::string_view UNCLOSED_CLASS = "unclosed character class; missing ']'";
constexpr std::string_view UNOPENED_GROUP =
    "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
constexpr std::string_view UNCLOSED_GROUP =
    "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";

std::string glob_error(std::string_view pattern, std::string_view reason) {
  std::string text = "error parsing glob '";
  text.append(pattern);
  text.append("': ");
  text.append(reason);
  return text;
}

// Separators of the pattern: the backslash is not an escape but a second
// spelling of '/'.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// One character of the pattern. `raw` marks a byte that starts no valid
// UTF-8 sequence; it stands for itself, with its byte value as its value.
struct PatternChar {
  char32_t value = 0;
  std::size_t length = 1;
  bool raw = false;
};

PatternChar decode_char(std::string_view text, std::size_t at) {
  char32_t value = 0;
  const std::size_t length = base::decode_utf8(text, at, value);
  if (length == 0) return {static_cast<std::uint8_t>(text[at]), 1, true};
  return {value, length, false};
}

void add_member(const PatternChar& c, std::string_view text, base::ByteSet& set) {
  if (c.raw || c.value < 0x80) {
    set.insert(static_cast<std::uint8_t>(c.value));
    return;
  }
  for (char byte : text) set.insert(static_cast<std::uint8_t>(byte));
}

void add_range(const PatternChar& first, const PatternChar& last, base::ByteSet& set) {
  if (first.raw || last.raw) {
    // Only in patterns that are not UTF-8 text: the ends are taken as bytes.
    const char32_t hi = last.value < 0xFF ? last.value : 0xFF;
    if (first.value <= hi)
      set.insert_range(static_cast<std::uint8_t>(first.value), static_cast<std::uint8_t>(hi));
    return;
  }
  regex::add_utf8_range_bytes(set, first.value, last.value);
}

std::vector<ByteRange> to_ranges(const base::ByteSet& set) {
  std::vector<ByteRange> ranges;
  for (unsigned b = 0; b < 256; ++b) {
    if (!set.contains(static_cast<std::uint8_t>(b))) continue;
    unsigned end = b;
    while (end + 1 < 256 && set.contains(static_cast<std::uint8_t>(end + 1))) ++end;
    ranges.push_back({static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(end)});
    b = end;
  }
  return ranges;
}

// One open `{...}` group: where its items and finished branches begin on the
// translator's two stacks.
struct OpenGroup {
  std::size_t items_start;
  std::size_t branches_start;
};

class Translator {
 public:
  explicit Translator(std::string_view pattern) : pattern_(pattern) {}

  base::Result<Hir, std::string> run();

 private:
  // Returns the reason of a class that does not parse; on success `at_` is
  // just past its ']'.
  std::string_view parse_class();
  void push_literal_byte(char byte);
  // Adds a node, counting it toward the compiled size limit; a node equal to
  // one added before is that node, so `*a*a*a...` or `???...` hold their few
  // distinct parts once. Past the limit the form is dropped and nothing more
  // is kept: the rest of the pattern is only read for its faults, which come
  // before the size in the reply.
  NodeId add(Node node) {
    if (over_limit_) return 0;
    if (!tally_.add(node)) {
      drop_form();
      return 0;
    }
    return pool_.add(std::move(node));
  }
  void drop_form() {
    over_limit_ = true;
    pool_.clear();
    hir_ = Hir{};
    items_ = {};
    branches_ = {};
    literal_ = {};
  }
  void push_item(Node node) {
    flush_literal();
    const NodeId id = add(std::move(node));
    if (!over_limit_) items_.push_back(id);
  }
  // Makes the literal bytes collected so far an item of the sequence.
  void flush_literal();
  void push_any_bytes();
  void push_recursive_prefix();
  // Folds the items of the innermost group's current branch into one item on
  // the branch stack; an empty branch is dropped.
  void finish_branch();
  void close_group();

  static Node byte_class(std::vector<ByteRange> ranges) {
    Node node;
    node.kind = NodeKind::ClassBytes;
    node.byte_ranges = std::move(ranges);
    return node;
  }

  std::string_view pattern_;
  std::size_t at_ = 0;
  Hir hir_;
  regex::NodePool pool_{hir_};
  // Plain bytes that end the innermost branch's sequence, not yet a node,
  // so that a run of them becomes one literal; counted toward the size
  // limit as they come.
  std::string literal_;
  std::vector<NodeId> items_;     // the sequence items of every open branch, innermost last
  std::vector<NodeId> branches_;  // finished non-empty branches of every open group
  std::vector<OpenGroup> groups_;
  std::string range_reason_;
  regex::SizeTally tally_;
  bool over_limit_ = false;
};

void Translator::push_literal_byte(char byte) {
  if (over_limit_) return;
  if (!tally_.add_literal_bytes(1)) {
    drop_form();
    return;
  }
  literal_.push_back(byte);
}

void Translator::flush_literal() {
  if (over_limit_ || literal_.empty()) return;
  Node node;
  node.kind = NodeKind::Literal;
  node.bytes = std::move(literal_);
  literal_.clear();
  items_.push_back(pool_.add(std::move(node)));  // counted byte by byte already
}

void Translator::push_any_bytes() {
  NodeId any = add(byte_class({{0x00, 0xFF}}));
  Node repeat;
  repeat.kind = NodeKind::Repeat;
  repeat.min = 0;
  repeat.max = regex::REPEAT_UNBOUNDED;
  repeat.children = {any};
  push_item(std::move(repeat));
}

// `**/` where a component starts: nothing, or any text that ends with '/'.
void Translator::push_recursive_prefix() {
  NodeId any = add(byte_class({{0x00, 0xFF}}));
  Node star;
  star.kind = NodeKind::Repeat;
  star.max = regex::REPEAT_UNBOUNDED;
  star.children = {any};
  NodeId star_id = add(std::move(star));
  Node slash;
  slash.kind = NodeKind::Literal;
  slash.bytes = "/";
  NodeId slash_id = add(std::move(slash));
  Node both;
  both.kind = NodeKind::Concat;
  both.children = {star_id, slash_id};
  NodeId both_id = add(std::move(both));
  Node optional;
  optional.kind = NodeKind::Repeat;
  optional.min = 0;
  optional.max = 1;
  optional.children = {both_id};
  push_item(std::move(optional));
}

void Translator::finish_branch() {
  flush_literal();
  if (over_limit_) return;
  const std::size_t start = groups_.back().items_start;
  const std::size_t count = items_.size() - start;
  if (count == 0) return;  // empty alternatives are off: the branch is dropped
  if (count == 1) {
    branches_.push_back(items_.back());
  } else {
    Node concat;
    concat.kind = NodeKind::Concat;
    concat.children.assign(items_.begin() + static_cast<std::ptrdiff_t>(start), items_.end());
    const NodeId id = add(std::move(concat));
    if (over_limit_) return;
    branches_.push_back(id);
  }
  items_.resize(start);
}

void Translator::close_group() {
  if (over_limit_) {
    groups_.pop_back();
    return;
  }
  const OpenGroup group = groups_.back();
  if (branches_.size() == group.branches_start && (items_.size() > group.items_start || !literal_.empty())) {
    // Fast path: a group with one branch, the last, dissolves; its items are
    // already in place in the enclosing sequence, and its closing literal
    // may go on after it. This keeps `{a{b{c}}}` flat however deep it goes.
    groups_.pop_back();
    return;
  }
  finish_branch();
  if (over_limit_) {
    groups_.pop_back();
    return;
  }
  const std::size_t start = group.branches_start;
  const std::size_t count = branches_.size() - start;
  groups_.pop_back();
  if (count == 0) {
    // `{}` and `{,}`: every branch was dropped, so nothing can match here.
    push_item(byte_class({}));
  } else if (count == 1) {
    items_.push_back(branches_.back());
  } else {
    Node alternate;
    alternate.kind = NodeKind::Alternate;
    alternate.children.assign(branches_.begin() + static_cast<std::ptrdiff_t>(start), branches_.end());
    push_item(std::move(alternate));
  }
  if (!over_limit_) branches_.resize(start);
}

std::string_view Translator::parse_class() {
  base::ByteSet members;
  bool negated = false;
  if (at_ < pattern_.size() && (pattern_[at_] == '!' || pattern_[at_] == '^')) {
    negated = true;
    ++at_;
  }
  // A ']' first in the class is a member, so `[]]` and `[!]]` work. A '-'
  // makes a range only between two single members; first, last or right
  // after a range it is a member itself. A single member is added once it is
  // known not to start a range: a range's ends count only as its ends, which
  // matters where they are taken as bytes (see add_range).
  bool first = true;
  bool have_single = false;  // `previous` is a single member, not added yet
  PatternChar previous;
  std::string_view previous_text;
  for (;;) {
    if (at_ >= pattern_.size()) return UNCLOSED_CLASS;
    if (pattern_[at_] == ']' && !first) {
      ++at_;
      break;
    }
    first = false;
    const PatternChar c = decode_char(pattern_, at_);
    const std::string_view c_text = pattern_.substr(at_, c.length);
    at_ += c.length;
    const bool makes_range =
        have_single && c.value == '-' && !c.raw && at_ < pattern_.size() && pattern_[at_] != ']';
    if (!makes_range) {
      if (have_single) add_member(previous, previous_text, members);
      have_single = true;
      previous = c;
      previous_text = c_text;
      continue;
    }
    const PatternChar last = decode_char(pattern_, at_);
    const std::string_view last_text = pattern_.substr(at_, last.length);
    at_ += last.length;
    if (previous.value > last.value) {
      range_reason_ = "invalid range; '";
      range_reason_.append(previous_text);
      range_reason_.append("' > '");
      range_reason_.append(last_text);
      range_reason_.append("'");
      return range_reason_;
    }
    add_range(previous, last, members);
    have_single = false;
  }
  if (have_single) add_member(previous, previous_text, members);
  if (negated) {
    base::ByteSet all = base::ByteSet::all();
    all.remove_all(members);
    members = all;
  }
  push_item(byte_class(to_ranges(members)));
  return {};
}

base::Result<Hir, std::string> Translator::run() {
  Node start;
  start.kind = NodeKind::Look;
  start.look = regex::Look::StartText;
  push_item(std::move(start));

  // True where a component starts: at the start of the pattern or of a
  // branch, and after a separator. There, and only there, `**/` means
  // "any number of whole directories".
  bool component_start = true;
  while (at_ < pattern_.size()) {
    const char c = pattern_[at_];
    switch (c) {
      case '*': {
        std::size_t run = 0;
        while (at_ < pattern_.size() && pattern_[at_] == '*') ++run, ++at_;
        if (run == 2 && component_start && at_ < pattern_.size() && is_separator(pattern_[at_])) {
          ++at_;
          push_recursive_prefix();
          continue;  // still at the start of a component
        }
        // Whole pattern, trailing `/**` and every other star run: any bytes.
        push_any_bytes();
        break;
      }
      case '?':
        ++at_;
        push_item(byte_class({{0x00, 0xFF}}));
        break;
      case '[': {
        ++at_;
        std::string_view reason = parse_class();
        if (!reason.empty()) return base::fail(glob_error(pattern_, reason));
        break;
      }
      case '{':
        ++at_;
        flush_literal();
        groups_.push_back({items_.size(), branches_.size()});
        component_start = true;
        continue;
      case ',':
        ++at_;
        if (groups_.empty()) {
          push_literal_byte(',');
          break;
        }
        finish_branch();
        component_start = true;
        continue;
      case '}':
        ++at_;
        if (groups_.empty()) return base::fail(glob_error(pattern_, UNOPENED_GROUP));
        close_group();
        break;
      case '/':
      case '\\':
        ++at_;
        push_literal_byte('/');
        component_start = true;
        continue;
      default:
        ++at_;
        push_literal_byte(c);
        break;
    }
    component_start = false;
  }
  if (!groups_.empty()) return base::fail(glob_error(pattern_, UNCLOSED_GROUP));

  Node end;
  end.kind = NodeKind::Look;
  end.look = regex::Look::EndText;
  push_item(std::move(end));
  Node whole;
  whole.kind = NodeKind::Concat;
  whole.children = std::move(items_);
  const NodeId root = add(std::move(whole));
  if (over_limit_) return base::fail(regex::size_limit_message(regex::COMPILED_SIZE_LIMIT));
  hir_.root = root;
  return std::move(hir_);
}

}  // namespace

base::Result<Hir, std::string> glob_to_hir(std::string_view pattern) { return Translator(pattern).run(); }

namespace {

// The ends are short, mostly a few bytes: a loop costs less than a call.
bool same_bytes(const char* x, const char* y, std::size_t count) {
  if (count > 16) return std::memcmp(x, y, count) == 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace

bool LiteralEnds::matches(std::string_view text) const {
  if (text.size() < head.size() + tail.size()) return false;
  // Most texts that fail, fail on their last byte: the tail is compared
  // from its end.
  const char* const end = text.data() + text.size();
  if (!tail.empty() &&
      (end[-1] != tail.back() || !same_bytes(end - tail.size(), tail.data(), tail.size() - 1))) {
    return false;
  }
  if (!same_bytes(text.data(), head.data(), head.size())) return false;
  const std::size_t between = text.size() - head.size() - tail.size();
  switch (middle) {
    case Middle::None:
      return between == 0;
    case Middle::AnyBytes:
      return true;
    case Middle::AnyDirs:
      return between == 0 || text[head.size() + between - 1] == '/';
  }
  return false;
}

std::optional<LiteralEnds> literal_ends(std::string_view pattern) {
  // Bytes that may stand for something else somewhere: a literal holds none
  // of them. The backslash is left out too, as the second spelling of '/'.
  constexpr std::string_view SPECIAL = "*?[]{},\\";
  const auto literal_end = [&](std::size_t from) {
    while (from < pattern.size() && SPECIAL.find(pattern[from]) == std::string_view::npos) ++from;
    return from;
  };
  const auto star_run = [&](std::size_t& at) {
    std::size_t run = 0;
    while (at < pattern.size() && pattern[at] == '*') ++run, ++at;
    return run;
  };
  LiteralEnds ends;
  std::size_t at = literal_end(0);
  ends.head = pattern.substr(0, at);
  if (at == pattern.size()) return ends;
  const bool component_start = ends.head.empty() || ends.head.back() == '/';
  const std::size_t run = star_run(at);
  if (run == 0) return std::nullopt;
  ends.middle = LiteralEnds::Middle::AnyBytes;
  if (run == 2 && component_start && at < pattern.size() && is_separator(pattern[at])) {
    ++at;
    ends.middle = LiteralEnds::Middle::AnyDirs;
    // Whole directories, then any bytes: any bytes. A second `**/` would be
    // whole directories again, which the ends cannot say.
    const std::size_t more = star_run(at);
    if (more == 2 && at < pattern.size() && is_separator(pattern[at])) return std::nullopt;
    if (more > 0) ends.middle = LiteralEnds::Middle::AnyBytes;
  }
  if (literal_end(at) != pattern.size()) return std::nullopt;
  ends.tail = pattern.substr(at);
  return ends;
}

base::Result<CompiledGlob, std::string> compile_glob(std::string_view pattern) {
  base::Result<Hir, std::string> hir = glob_to_hir(pattern);
  if (!hir.ok()) return base::fail(std::move(hir).error());
  auto regex = regex::Regex::from_hir(hir.value());
  if (!regex.ok()) return base::fail(std::move(regex).error());
  return CompiledGlob{std::move(regex).value(), literal_ends(pattern)};
}

}  // namespace sidecar::glob
