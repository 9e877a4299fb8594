// Syntax tree to intermediate form: flags applied, literals turned into
// UTF-8 (or raw bytes under (?-u)), classes resolved to canonical ranges,
// case folding and Unicode properties expanded, captures dropped.
#pragma once

#include <string>

#include "base/result.h"
#include "regex/flags.h"
#include "regex/hir.h"
#include "regex/limits.h"
#include "regex/syntax/ast.h"

namespace sidecar::regex {

// Translates a tree that `parse` accepted (and so is nested at most
// NESTING_LIMIT deep). Faults: Unicode-only constructs under (?-u), unknown
// Unicode properties; their spans point into the parsed pattern. A form
// whose automaton would pass `size_limit` (measured as SizeTally does) is
// refused with SizeLimitExceeded, unless a fault comes later in the tree:
// past the limit the form is dropped and the rest of the tree is only
// checked for faults, so memory stays bounded by the limit.
//
// Repetitions of what compiles to nothing (the empty text, x{0}, nested
// repetitions of either) become the empty node.
//
// \B is decided for the whole pattern: when some part of it can match or
// assert inside a UTF-8 sequence (a literal that is not UTF-8, a class of
// bytes holding one of 0x80 or above, (?-u:\B) or an ASCII half boundary),
// the pattern is searched byte by byte, and every Unicode \B in it becomes
// Look::NotWordUnicodeBytewise, which holds inside a character too.
// Otherwise it is Look::NotWordUnicode, tested between characters only.
base::Result<Hir, SyntaxError> translate(const Ast& ast, const Flags& flags,
                                         std::size_t size_limit = COMPILED_SIZE_LIMIT);

// The FlagBit bits of `flags`.
std::uint8_t flag_bits(const Flags& flags);

// The bytes that item `id` of `ast` names (every byte of its literals and
// classes, the line feed of its anchors...) when it compiles to nothing, as
// translation under `flags` (FlagBit bits) would add them to the form's
// dropped bytes. Faults in it are not looked for.
base::ByteSet named_bytes(const Ast& ast, AstId id, std::uint8_t flags);

}  // namespace sidecar::regex
