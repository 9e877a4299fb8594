// The regular-expression engine's public face for searching: compile a
// pattern for a search by lines, or an intermediate form built elsewhere
// (such as a glob; see hir.h), into an immutable Regex, then ask per
// thread, with a Scratch of that thread's own, whether a text holds a match
// and where the earliest match ends. Matching runs in time linear in the
// text for every pattern.
//
// The engine is a pipeline, a folder per stage. Other code sees only this
// header, hir.h and the two leaves it includes (flags.h, limits.h); the
// folders are private to the engine and its tests, and the build holds
// them so.
//
//   syntax/     pattern text -> syntax tree (ast.h) with byte spans: the
//               parser, the nesting limit, the screening pass that reads a
//               very long pattern without a tree, the parse diagnostic
//   hir/        syntax tree -> intermediate form (hir.h) under the flags:
//               classes resolved and case folded; the line-confined twin
//   automata/   form -> Thompson NFA, its size judged by one model
//               (size.h); the lazy DFA and the NFA simulation that run it
//   prefilter/  form -> literals every match holds, and the vector scan
//               that finds them before any automaton runs
//   unicode/    the generated Unicode tables and the lookups on them
//
// regex.cpp joins them: a Program of NFA, lazy DFA and prefilter, and a
// search that runs the prefilter, then the DFA, then the NFA simulation
// where the DFA gives up.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_set.h"
#include "base/result.h"

namespace sidecar::regex {

struct Hir;           // the intermediate form: hir.h
class Program;        // the compiled automata and prefilter, private to src/regex/
struct ScratchState;  // a thread's caches for one Program, private to src/regex/
class Scratch;

class Regex {
 public:
  // Builds the automata; the error is "compiled regex exceeds size limit of
  // 104857600" when the NFA would pass that many bytes.
  static base::Result<std::shared_ptr<const Regex>, std::string> from_hir(const Hir& hir);

  // The bytes that can never occur in a match.
  const base::ByteSet& non_matching_bytes() const { return non_matching_; }

  // Whether `text` holds a match anywhere, `text` taken as the whole text
  // (^ and \A at its start, $ and \z at its end).
  bool is_match(Scratch& scratch, std::string_view text) const;

  // The end of the earliest-ending match that starts at or after `from`,
  // with text[from - 1] as the look-behind context; npos when there is none.
  std::size_t find_end(Scratch& scratch, std::string_view text, std::size_t from) const;

  ~Regex();

 private:
  friend class Scratch;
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

 private:
  friend class Regex;
  std::unique_ptr<ScratchState> state_;
};

}  // namespace sidecar::regex
