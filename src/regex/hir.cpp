// parse_to_hir: the syntax layers behind form.h. Faults become
// the full diagnostic text here, at the edge of the library.
#include "regex/form.h"
#include "regex/syntax/parse.h"
#include "regex/hir/translate.h"

namespace sidecar::regex {

namespace {

// Patterns this long are screened before a tree is built: a tree takes tens
// of bytes per byte of pattern where each character is an item, too much for
// a pattern of many megabytes that cannot fit anyway. Shorter ones go
// straight to the parser.
constexpr std::size_t SCREEN_FROM_LENGTH = 1 << 20;

}  // namespace

base::Result<Hir, std::string> parse_to_hir(std::string_view pattern, const Flags& flags) {
  const bool screened = pattern.size() >= SCREEN_FROM_LENGTH;
  if (screened) {
    if (std::optional<SyntaxError> fault = screen(pattern, flags)) {
      if (fault->kind == ErrorKind::SizeLimitExceeded)
        return base::fail(size_limit_message(COMPILED_SIZE_LIMIT));
      return base::fail(render_diagnostic(pattern, *fault));
    }
  }
  base::Result<Ast, SyntaxError> ast =
      screened ? parse_screened(pattern, flags) : parse(pattern, flags.ignore_whitespace);
  if (!ast.ok()) return base::fail(render_diagnostic(pattern, ast.error()));
  base::Result<Hir, SyntaxError> hir = translate(ast.value(), flags);
  if (!hir.ok()) {
    // The same refusal, in the same words, as Regex::from_hir's: only
    // earlier, before the form has grown past what could ever compile.
    if (hir.error().kind == ErrorKind::SizeLimitExceeded)
      return base::fail(size_limit_message(COMPILED_SIZE_LIMIT));
    return base::fail(render_diagnostic(pattern, hir.error()));
  }
  return std::move(hir).value();
}

}  // namespace sidecar::regex
