// The regular-expression engine's public face: compile a pattern (or an
// intermediate form built elsewhere, such as a glob) into an immutable
// Regex, then ask per thread, with a Scratch of that thread's own, whether a
// text holds a match and where the earliest match ends. Matching runs in
// time linear in the text for every pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_set.h"
#include "base/result.h"
#include "regex/hir.h"

namespace sidecar::regex {

// Flags a pattern starts with; inline flags change them for parts of it.
struct Flags {
  bool case_insensitive = false;      // i
  bool multi_line = false;            // m
  bool dot_matches_new_line = false;  // s
  bool swap_greed = false;            // U
  bool ignore_whitespace = false;     // x
  bool unicode = true;                // u
  bool crlf = false;                  // R
};

// Refused past this many bytes of compiled automaton.
constexpr std::size_t COMPILED_SIZE_LIMIT = 104857600;
// Per Scratch: the lazy automaton's cache is cleared and rebuilt past this.
constexpr std::size_t LAZY_CACHE_LIMIT = 1048576000;
constexpr int NESTING_LIMIT = 250;

// Parses and translates `pattern` under `flags`. The error is the complete
// diagnostic text ("regex parse error:\n ... error: ...").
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

class Program;  // the compiled automata and prefilter, private to src/regex/
class Scratch;

class Regex {
 public:
  // Builds the automata; the error is "compiled regex exceeds size limit of
  // 104857600" when the NFA would pass COMPILED_SIZE_LIMIT.
  static base::Result<std::shared_ptr<const Regex>, std::string> from_hir(const Hir& hir);

  const base::ByteSet& non_matching_bytes() const { return non_matching_; }

  // Whether `text` holds a match anywhere, `text` taken as the whole text
  // (^ and \A at its start, $ and \z at its end).
  bool is_match(Scratch& scratch, std::string_view text) const;

  // The end of the earliest-ending match that starts at or after `from`,
  // with text[from - 1] as the look-behind context; npos when there is none.
  std::size_t find_end(Scratch& scratch, std::string_view text, std::size_t from) const;

  std::shared_ptr<const Program> program() const { return program_; }

  ~Regex();

 private:
  Regex() = default;
  std::shared_ptr<const Program> program_;
  base::ByteSet non_matching_;
};

// A pattern compiled for a search that selects lines, the line's content
// taken as the whole text. Immutable; copies share the automata.
struct LinePattern {
  // The pattern over a text taken whole.
  std::shared_ptr<const Regex> whole;
  // The same pattern confined to one line: it never matches a line feed,
  // and its text anchors are line anchors, so within a line it matches
  // exactly where `whole` matches that line's content taken alone, and one
  // search over many lines finds the lines that `whole` selects one by one.
  // The very object `whole` when the pattern is confined already. Null when
  // the pattern has CRLF line anchors, whose meaning at a line's end depends
  // on the line feed after it.
  std::shared_ptr<const Regex> line;
  // The bytes that never occur in a match: whole->non_matching_bytes().
  base::ByteSet non_matching;
  // Every match holds a byte of 0x80 or above, so a text that is all ASCII
  // holds no match, whole or line by line.
  bool needs_non_ascii = false;
};

// Compiles `pattern` (UTF-8) under the default flags. A pattern free of the
// syntax's metacharacters, # $ & ( ) * + - . ? [ \ ] ^ { | } ~, is taken as
// its own text without parsing, which cannot fail. Any other is parsed as a
// group of its own, "(?:" + pattern + ")", so a ')' without its '(' closes
// that group; a syntax fault's diagnostic shows that text and counts its
// columns from there. The error is the diagnostic or the size limit's
// refusal.
base::Result<LinePattern, std::string> compile_for_lines(std::string_view pattern);

// Per-thread working memory for one Regex (the lazy DFA's cache and the NFA
// simulation's sets). Not safe to share between threads.
class Scratch {
 public:
  explicit Scratch(const Regex& regex);
  ~Scratch();
  Scratch(Scratch&&) noexcept;
  Scratch& operator=(Scratch&&) noexcept;

  struct State;
  State* state() { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sidecar::regex
