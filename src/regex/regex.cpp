// What regex.h promises: Regex and Scratch, the compiled program shared by
// every thread and the per-thread working memory that each search borrows,
// and compile_for_lines, a pattern compiled for a search that selects lines
// as the whole-text expression and its line-confined twin.
#include "regex/regex.h"

#include <cstring>

#include "base/find_byte.h"
#include "regex/automata/dfa.h"
#include "regex/automata/nfa.h"
#include "regex/automata/pikevm.h"
#include "regex/hir.h"
#include "regex/hir/lines.h"
#include "regex/limits.h"
#include "regex/prefilter/extract.h"
#include "regex/prefilter/literal_search.h"
#include "regex/syntax/parse.h"

namespace sidecar::regex {

// Immutable after construction; `dfa` points into `nfa`, so a Program is
// never moved once built.
class Program {
 public:
  Nfa nfa;
  Dfa dfa;
  // Literals every match contains, when a small set was found, or the byte
  // sets of a text every match contains.
  std::optional<LiteralSearch> literals;
  bool literals_are_prefixes = false;
  // The pattern is exactly the literal set: no automaton runs at all.
  bool literals_are_pattern = false;
  // No match holds a line feed or asserts anything about the ends of the
  // text or of a line, so a match lies within the line of its literal.
  bool line_confined = false;
  // What a text must start and end with to hold a match.
  AnchoredAffixes affixes;
};

struct ScratchState {
  explicit ScratchState(std::shared_ptr<const Program> p)
      : program(std::move(p)), dfa(program->dfa, LAZY_CACHE_LIMIT) {}
  std::shared_ptr<const Program> program;
  PikeScratch pike;
  DfaCache dfa;
};

namespace {

// Shorter literals occur on too many lines to pay for a run per line.
constexpr std::size_t MIN_LINE_PREFILTER_LEN = 3;
// Lines run through the automaton before the skipped share is judged.
constexpr std::size_t LINE_PREFILTER_TRIAL = 32;

// The earliest match end at or after `from` for a line-confined pattern
// with inner literals, `c` being the first occurrence at or after `from`.
// Every match starting at or after `from` contains an occurrence at or
// after `c`, so none starts before the line of `c`; the automaton runs over
// that line alone (cut at its line feed, which for such a pattern looks the
// same as the end of the text), then over the line of the next occurrence.
// When most lines hold an occurrence, one run over the rest is cheaper.
std::size_t earliest_end_by_lines(const Program& program, ScratchState& scratch, std::string_view text,
                                  std::size_t from, std::size_t c) {
  const char* const t = text.data();
  const std::size_t first = from;
  std::size_t lines = 0;
  std::size_t scanned = 0;
  for (;;) {
    if (++lines > LINE_PREFILTER_TRIAL && scanned * 2 > c - first) {
      DfaResult r = dfa_earliest_end(program.dfa, scratch.dfa, text, from, nullptr);
      if (r.status == DfaStatus::Match) return r.end;
      if (r.status == DfaStatus::NoMatch) return std::string_view::npos;
      return pike_earliest_end(program.nfa, scratch.pike, text, from);
    }
    const char* before = base::find_last_byte(t + from, c - from, '\n');
    const std::size_t start = before != nullptr ? static_cast<std::size_t>(before - t) + 1 : from;
    const void* after = std::memchr(t + c, '\n', text.size() - c);
    const std::size_t end =
        after != nullptr ? static_cast<std::size_t>(static_cast<const char*>(after) - t) : text.size();
    const std::string_view line = text.substr(0, end);
    scanned += end - start;
    DfaResult r = dfa_earliest_end(program.dfa, scratch.dfa, line, start, nullptr);
    if (r.status == DfaStatus::Match) return r.end;
    if (r.status == DfaStatus::GaveUp) {
      const std::size_t e = pike_earliest_end(program.nfa, scratch.pike, line, start);
      if (e != std::string_view::npos) return e;
    }
    if (end == text.size()) return std::string_view::npos;
    from = end + 1;
    c = program.literals->find(text, from);
    if (c == std::string_view::npos) return c;
  }
}

std::size_t earliest_end(const Program& program, ScratchState& scratch, std::string_view text,
                         std::size_t from, bool any_match) {
  if (!text.starts_with(program.affixes.prefix) || !text.ends_with(program.affixes.suffix)) {
    return std::string_view::npos;
  }
  const LiteralSearch* prefix = nullptr;
  if (program.literals) {
    const LiteralSearch& lits = *program.literals;
    if (program.literals_are_pattern) {
      // Fast path: the pattern is its literals.
      if (any_match) return lits.find(text, from);
      return lits.earliest_end(text, from);
    }
    // Text without an occurrence cannot hold a match.
    std::size_t c = lits.find(text, from);
    if (c == std::string_view::npos) return c;
    if (program.literals_are_prefixes) {
      // No match starts before the first occurrence.
      prefix = &lits;
      from = c;
    } else if (program.line_confined && lits.shortest() >= MIN_LINE_PREFILTER_LEN) {
      return earliest_end_by_lines(program, scratch, text, from, c);
    }
  }
  DfaResult r = dfa_earliest_end(program.dfa, scratch.dfa, text, from, prefix);
  if (r.status == DfaStatus::Match) return r.end;
  if (r.status == DfaStatus::NoMatch) return std::string_view::npos;
  return pike_earliest_end(program.nfa, scratch.pike, text, from);
}

// Whether a text that passed the affix test is sure to hold one of
// `literals`: then a search for them tells nothing more and only costs a
// pass over the text. The usual glob, `**/*.c`, is such a pattern.
bool implied_by_affixes(const std::vector<std::string>& literals, const AnchoredAffixes& affixes) {
  for (const std::string& literal : literals) {
    if (affixes.prefix.find(literal) != std::string::npos ||
        affixes.suffix.find(literal) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The pattern as its own text: one literal node.
Hir literal_hir(std::string_view pattern) {
  Hir hir;
  Node node;
  node.kind = NodeKind::Literal;
  node.bytes = std::string(pattern);
  hir.add(std::move(node));
  return hir;
}

}  // namespace

base::Result<std::shared_ptr<const Regex>, std::string> Regex::from_hir(const Hir& hir) {
  base::Result<Nfa, std::string> nfa = compile_nfa(hir, COMPILED_SIZE_LIMIT);
  if (!nfa.ok()) return base::fail(std::move(nfa.error()));
  auto program = std::make_shared<Program>();
  program->nfa = std::move(nfa.value());
  program->dfa = build_dfa(program->nfa);
  program->affixes = anchored_affixes(hir);
  LiteralInfo info = extract_literals(hir);
  if (!info.exact && !info.prefix && implied_by_affixes(info.literals, program->affixes)) {
    info.literals.clear();
  }
  // A run of byte sets, where one was found, is the rarer prefilter; the
  // strings serve when no offset of it is a range to scan for.
  bool prefix = info.prefix;
  bool exact = info.exact;
  if (!info.positions.empty()) {
    program->literals = LiteralSearch::build_positions(info.positions);
    if (program->literals) {
      prefix = info.positions_prefix;
      exact = false;
    }
  }
  if (!program->literals) program->literals = LiteralSearch::build(info.literals);
  if (program->literals) {
    program->literals_are_prefixes = prefix;
    program->literals_are_pattern = exact;
    program->dfa.tag_starts = prefix && !exact;
  }
  const base::ByteSet non_matching = regex::non_matching_bytes(hir);
  program->line_confined = non_matching.contains('\n');
  std::shared_ptr<Regex> regex(new Regex());
  regex->program_ = std::move(program);
  regex->non_matching_ = non_matching;
  return std::shared_ptr<const Regex>(std::move(regex));
}

Regex::~Regex() = default;

bool Regex::is_match(Scratch& scratch, std::string_view text) const {
  return earliest_end(*program_, *scratch.state_, text, 0, true) != std::string_view::npos;
}

std::size_t Regex::find_end(Scratch& scratch, std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::string_view::npos;
  return earliest_end(*program_, *scratch.state_, text, from, false);
}

Scratch::Scratch(const Regex& regex) : state_(std::make_unique<ScratchState>(regex.program_)) {}
Scratch::~Scratch() = default;
Scratch::Scratch(Scratch&&) noexcept = default;
Scratch& Scratch::operator=(Scratch&&) noexcept = default;

base::Result<LinePattern, std::string> compile_for_lines(std::string_view pattern) {
  Hir hir;
  if (pattern.find_first_of(META_CHARACTERS) == std::string_view::npos) {
    // Fast path: the text means itself, byte for byte; no parsing, no fault.
    hir = literal_hir(pattern);
  } else {
    std::string wrapped;
    wrapped.reserve(pattern.size() + 4);
    wrapped.append("(?:").append(pattern).append(")");
    base::Result<Hir, std::string> parsed = parse_to_hir(wrapped, Flags{});
    if (!parsed.ok()) return base::fail(std::move(parsed).error());
    hir = std::move(parsed).value();
  }

  base::Result<std::shared_ptr<const Regex>, std::string> whole = Regex::from_hir(hir);
  if (!whole.ok()) return base::fail(std::move(whole).error());

  LinePattern compiled;
  compiled.whole = std::move(whole).value();
  compiled.non_matching = compiled.whole->non_matching_bytes();
  compiled.needs_non_ascii = needs_non_ascii(hir);
  if (compiled.non_matching.contains('\n')) {
    // No anchor and no line feed anywhere: already confined to lines.
    compiled.line = compiled.whole;
  } else if (std::optional<Hir> confined = confine_to_lines(std::move(hir))) {
    // Not larger than the original, which fit; should it fail anyway, lines
    // are matched one at a time, which selects the same lines.
    base::Result<std::shared_ptr<const Regex>, std::string> line = Regex::from_hir(*confined);
    if (line.ok()) compiled.line = std::move(line).value();
  }
  return compiled;
}

}  // namespace sidecar::regex
