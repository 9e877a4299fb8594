// The "glob" operation: the pattern compiled into the regex engine's
// intermediate form and matched against paths relative to the target.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "regex/hir.h"
#include "regex/regex.h"
#include "workspace/budgets.h"
#include "workspace/walk.h"

namespace sidecar::glob {

// The whole-text meaning of a glob, as an intermediate form anchored at both
// ends of the text; the error is "error parsing glob '<pattern>': <reason>",
// or, for a pattern without such a fault whose automaton would pass the
// compiled size limit, the engine's size refusal (found as the form grows,
// which then stops growing).
// Matching is on bytes: the form uses only literals and byte classes, so no
// text needs to be valid UTF-8. Built in one pass with a heap stack of open
// groups, in size linear in the pattern, whatever its nesting.
//
// Readings the dialect leaves to us:
//  - `**/` is "no directories or any run ending in '/'" only where a
//    component starts: at the start of the pattern or of a branch, or after
//    '/' or '\'. Every other run of stars (also `***`) is any bytes.
//  - A group whose branches are all empty, `{}` or `{,}`, matches nothing;
//    so does any pattern that needs it.
//  - In a class, ']' right after '[', "[!" or "[^" is a member; '-' first,
//    last or right after a range is a member; '\' is a member byte (so
//    `[\]` matches a backslash in a file name). A range whose ends are not
//    both ASCII contributes every byte of the UTF-8 form of every character
//    in it.
//  - A pattern that is not UTF-8 text reads each stray byte as a character
//    standing for itself.
base::Result<regex::Hir, std::string> glob_to_hir(std::string_view pattern);

// Most globs are a literal head, at most one run of stars, and a literal
// tail: "**/*.c", "src/**/Makefile", "*.h", "README.md". Such a pattern is
// decided by comparing the ends of the text, without the automaton.
struct LiteralEnds {
  enum class Middle {
    None,      // the text is the head (the tail is empty)
    AnyBytes,  // head, any bytes, tail
    AnyDirs,   // head, nothing or any bytes ending in '/', tail: `**/` where a component starts
  };
  Middle middle = Middle::None;
  std::string head;
  std::string tail;

  bool matches(std::string_view text) const;
};

// The pattern read as literal ends, when it is nothing more; the pattern
// must compile.
std::optional<LiteralEnds> literal_ends(std::string_view pattern);

struct CompiledGlob {
  std::shared_ptr<const regex::Regex> regex;  // anchored at both ends
  std::optional<LiteralEnds> ends;            // the same meaning, when the pattern has that shape

  bool matches(regex::Scratch& scratch, std::string_view text) const {
    return ends ? ends->matches(text) : regex->is_match(scratch, text);
  }
};

// The error is the text that follows "invalid glob: " in the reply: a glob
// error above, or the engine's own refusal (its size limit) unchanged.
base::Result<CompiledGlob, std::string> compile_glob(std::string_view pattern);

struct GlobOutcome {
  // In ascending byte order of the full paths, at most max_results. Each
  // full path is `path_prefix` (the target's display path) followed by one
  // of these texts.
  std::vector<std::string_view> paths;
  std::string path_prefix;
  std::vector<std::shared_ptr<const void>> storage;  // owns the texts of `paths`
  workspace::WalkSummary summary;
};

// Walks scope.target with one visitor per walker thread and collects the
// full paths of the files whose path relative to the target matches: the
// first max_results of them in the walk's order, then sorted by bytes.
GlobOutcome run_glob(const workspace::SearchScope& scope, const CompiledGlob& glob,
                     const workspace::WalkBudgets& budgets, const workspace::ExcludedDirSet& excluded);

}  // namespace sidecar::glob
