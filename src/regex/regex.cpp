// Regex and Scratch: the compiled program shared by every thread, and the
// per-thread working memory that each search borrows.
#include "regex/regex.h"

#include "regex/dfa.h"
#include "regex/nfa.h"
#include "regex/pikevm.h"
#include "regex/prefilter.h"

namespace sidecar::regex {

// Immutable after construction; `dfa` points into `nfa`, so a Program is
// never moved once built.
class Program {
 public:
  Nfa nfa;
  Dfa dfa;
  // Literals every match contains, when a small set was found.
  std::optional<LiteralSearch> literals;
  bool literals_are_prefixes = false;
  // The pattern is exactly the literal set: no automaton runs at all.
  bool literals_are_pattern = false;
};

struct Scratch::State {
  explicit State(std::shared_ptr<const Program> p) : program(std::move(p)), dfa(program->dfa) {}
  std::shared_ptr<const Program> program;
  PikeScratch pike;
  DfaCache dfa;
};

namespace {

std::size_t earliest_end(const Program& program, Scratch::State& scratch, std::string_view text,
                         std::size_t from, bool any_match) {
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
    }
  }
  DfaResult r = dfa_earliest_end(program.dfa, scratch.dfa, text, from, prefix);
  if (r.status == DfaStatus::Match) return r.end;
  if (r.status == DfaStatus::NoMatch) return std::string_view::npos;
  return pike_earliest_end(program.nfa, scratch.pike, text, from);
}

}  // namespace

base::Result<std::shared_ptr<const Regex>, std::string> Regex::from_hir(const Hir& hir) {
  base::Result<Nfa, std::string> nfa = compile_nfa(hir, COMPILED_SIZE_LIMIT);
  if (!nfa.ok()) return base::fail(std::move(nfa.error()));
  auto program = std::make_shared<Program>();
  program->nfa = std::move(nfa.value());
  program->dfa = build_dfa(program->nfa);
  LiteralInfo info = extract_literals(hir);
  program->literals = LiteralSearch::build(info.literals);
  if (program->literals) {
    program->literals_are_prefixes = info.prefix;
    program->literals_are_pattern = info.exact;
    program->dfa.tag_starts = info.prefix && !info.exact;
  }
  std::shared_ptr<Regex> regex(new Regex());
  regex->program_ = std::move(program);
  regex->non_matching_ = regex::non_matching_bytes(hir);
  return std::shared_ptr<const Regex>(std::move(regex));
}

Regex::~Regex() = default;

bool Regex::is_match(Scratch& scratch, std::string_view text) const {
  return earliest_end(*program_, *scratch.state(), text, 0, true) != std::string_view::npos;
}

std::size_t Regex::find_end(Scratch& scratch, std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::string_view::npos;
  return earliest_end(*program_, *scratch.state(), text, from, false);
}

Scratch::Scratch(const Regex& regex) : state_(std::make_unique<State>(regex.program())) {}
Scratch::~Scratch() = default;
Scratch::Scratch(Scratch&&) noexcept = default;
Scratch& Scratch::operator=(Scratch&&) noexcept = default;

}  // namespace sidecar::regex
