// The regular-expression engine's public face: compile a pattern (or an
// intermediate form built elsewhere, such as a glob) into an immutable
// Regex, then ask per thread, with a Scratch of that thread's own, whether a
// text holds a match and where the earliest match ends. Matching runs in
// time linear in the text for every pattern.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_set.h"
#include "base/result.h"
#include "regex/hir.h"

namespace sidecar::regex {

// Flags a pattern starts with; inline flags change them for parts of it.
struct Flags {
  bool case_insensitive = false;  // i
  bool multi_line = false;        // m
  bool dot_matches_new_line = false;  // s
  bool swap_greed = false;        // U
  bool ignore_whitespace = false;  // x
  bool unicode = true;            // u
  bool crlf = false;              // R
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

// Adds every byte that occurs in the UTF-8 form of some scalar value in
// lo..hi (surrogates have none). A few steps per range, whatever its size.
void add_utf8_range_bytes(base::ByteSet& set, char32_t lo, char32_t hi);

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
