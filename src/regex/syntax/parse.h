// Pattern text to syntax tree (parse*.cpp); the diagnostic text for a fault
// is diagnostic.h's. The parser keeps its open groups and classes on heap stacks, never on the call
// stack, and checks the nesting limit on the finished tree without recursing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "regex/flags.h"
#include "regex/limits.h"
#include "regex/syntax/ast.h"

namespace sidecar::regex {

// Past this many capturing groups a pattern is refused. The intermediate form
// keeps no captures, so the limit only guards the bookkeeping of names; no
// hand-written pattern comes near it.
constexpr std::uint32_t CAPTURE_LIMIT = 1000000;

// The characters with a meaning of their own in the syntax, each of which an
// escape turns back into itself. A pattern holding none of them means its
// own text, character for character, so it can skip the parser.
constexpr std::string_view META_CHARACTERS = "#$&()*+-.?[\\]^{|}~";

// Parses `pattern` (UTF-8; an invalid byte reads as U+FFFD). With
// `ignore_whitespace` the pattern starts in verbose mode, as under (?x).
// Refuses trees nested deeper than NESTING_LIMIT: groups, bracketed classes
// and their unions and set operations, repetitions, concatenations and
// alternations each count as one level.
base::Result<Ast, SyntaxError> parse(std::string_view pattern, bool ignore_whitespace);

// Reads `pattern` as parse() does, with translation's flags in view, but
// keeps no tree: memory stays a small fraction of the pattern's length
// whatever its shape. Gives the fault that parse() and then translate()
// would give, in their order (a syntax fault, the nesting limit, the first
// fault of translation), else SizeLimitExceeded when a lower bound of the
// automaton already passes `size_limit`, else nothing: the pattern may fit,
// and only translation can tell.
std::optional<SyntaxError> screen(std::string_view pattern, const Flags& flags,
                                  std::size_t size_limit = COMPILED_SIZE_LIMIT);

// parse() for a pattern that screen() passed under `flags`: as it holds no
// fault, each item that compiles to nothing is left out of the tree once it
// is final, the bytes it names kept in Ast::dropped_bytes. The tree is then
// the size of what the automaton holds, however long the pattern.
base::Result<Ast, SyntaxError> parse_screened(std::string_view pattern, const Flags& flags);

}  // namespace sidecar::regex
