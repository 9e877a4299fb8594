// Matcher throughput (bytes/s) on texts chosen to provoke each pattern's
// worst case, and on source text for the literal and no-literal cases.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "regex/hir.h"
#include "regex/regex.h"

namespace {

using sidecar::regex::Flags;
using sidecar::regex::Regex;
using sidecar::regex::Scratch;

constexpr std::size_t TEXT_BYTES = 4 << 20;

std::shared_ptr<const Regex> compile(const char* pattern) {
  auto hir = sidecar::regex::parse_to_hir(pattern, Flags{});
  if (!hir.ok()) {
    std::fprintf(stderr, "%s\n", hir.error().c_str());
    std::abort();
  }
  auto regex = Regex::from_hir(hir.value());
  if (!regex.ok()) std::abort();
  return regex.value();
}

std::string repeat_to_size(const std::string& unit) {
  std::string s;
  while (s.size() < TEXT_BYTES) s += unit;
  s.resize(TEXT_BYTES);
  return s;
}

// Cuts `s` after its last line feed within TEXT_BYTES less room for a
// final line, so a text written out stays within the search's size limit
// and is never cut inside a character.
void cut_to_lines(std::string& s) {
  if (s.size() <= TEXT_BYTES - 64) return;
  s.resize(TEXT_BYTES - 64);
  s.resize(s.rfind('\n') + 1);
}

// Up to TEXT_BYTES of C headers from /usr/include, in a fixed order.
const std::string& source_text() {
  static const std::string text = [] {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && it->path().extension() == ".h") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::string s;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      // Text the line search would skip as binary is left out.
      if (!sidecar::base::is_valid_utf8(ss.str())) continue;
      s += ss.str();
      if (s.size() >= TEXT_BYTES) break;
    }
    cut_to_lines(s);
    return s;
  }();
  return text;
}

// Up to TEXT_BYTES of C source from the Linux tree (every 40th .c file, in
// path order, so no one directory's naming dominates), or the headers when
// the tree has not been unpacked.
const std::string& linux_text() {
  static const std::string text = [] {
    const char* home = std::getenv("HOME");
    const std::filesystem::path root =
        std::filesystem::path(home != nullptr ? home : "/root") / ".cache/vorasek-bench/linux-source-6.1";
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && it->path().extension() == ".c") files.push_back(it->path());
    }
    if (files.empty()) return source_text();
    std::sort(files.begin(), files.end());
    std::string s;
    for (std::size_t i = 0; i < files.size() && s.size() < TEXT_BYTES; i += 40) {
      std::ifstream in(files[i], std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      s += ss.str();
    }
    cut_to_lines(s);
    return s;
  }();
  return text;
}

// `text` less every line that `regex` matches: a text with no match.
std::string without_matches(const Regex& regex, const std::string& text) {
  Scratch scratch(regex);
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    if (!regex.is_match(scratch, line)) out += line;
    start = end;
  }
  return out;
}

void run_is_match(benchmark::State& state, const Regex& regex, const std::string& text, bool expect) {
  Scratch scratch(regex);
  for (auto _ : state) {
    bool m = regex.is_match(scratch, text);
    if (m != expect) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Every earliest match end, one after the other, as a remainder search does.
void run_all_ends(benchmark::State& state, const Regex& regex, const std::string& text) {
  Scratch scratch(regex);
  std::size_t count = 0;
  for (auto _ : state) {
    count = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
      std::size_t end = regex.find_end(scratch, text, from);
      if (end == std::string_view::npos) break;
      ++count;
      from = end + 1;
    }
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_AlternationStar(benchmark::State& state) {
  // One b, at the very end: the whole text is scanned.
  static auto regex = compile("(a|aa)*b");
  static const std::string text = repeat_to_size("a") + "b";
  run_is_match(state, *regex, text, true);
}

void BM_NestedPlus(benchmark::State& state) {
  static auto regex = compile("(x+x+)+y");
  static const std::string text = repeat_to_size("x");
  run_is_match(state, *regex, text, false);
}

// Runs of up to 20 random binary digits between spaces.
const std::string& binary_runs() {
  static const std::string text = [] {
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < TEXT_BYTES) {
      std::size_t run = 1 + rng() % 20;
      for (std::size_t i = 0; i < run; ++i) s += static_cast<char>('0' + rng() % 2);
      s += ' ';
    }
    s.resize(TEXT_BYTES);
    return s;
  }();
  return text;
}

void BM_BinaryWindow(benchmark::State& state) {
  // The DFA would need a state per window, and no run is long enough to
  // match.
  static auto regex = compile("[01]*1[01]{20}");
  run_is_match(state, *regex, binary_runs(), false);
}

// Random 0/1 lines of 16 to 64 digits, each with a 1 thirteen from its end,
// the last without a line feed: every line matches [01]*1[01]{12}$, and so
// does the whole text, at its very end.
const std::string& binary_lines() {
  static const std::string text = [] {
    std::mt19937 rng(20240612);
    std::string s;
    while (s.size() < TEXT_BYTES - 128) {
      std::string line(16 + rng() % 49, '0');
      for (char& c : line) c = static_cast<char>('0' + rng() % 2);
      line[line.size() - 13] = '1';
      s += line;
      s += '\n';
    }
    s.pop_back();
    return s;
  }();
  return text;
}

// As a search of one file meets it: a cache of its own, empty at first, so
// that the states the pattern needs are made within the run.
void run_is_match_cold(benchmark::State& state, const Regex& regex, const std::string& text, bool expect) {
  for (auto _ : state) {
    Scratch scratch(regex);
    bool m = regex.is_match(scratch, text);
    if (m != expect) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BinaryLinesAnchoredCold(benchmark::State& state) {
  // A counted repetition after an unbounded one, anchored at the end: about
  // 8,000 states, all made within the first hundred kilobytes.
  static auto regex = compile("[01]*1[01]{12}$");
  run_is_match_cold(state, *regex, binary_lines(), true);
}

void BM_BinaryWindowCold(benchmark::State& state) {
  // The same family with a window too wide for its states ever to be
  // reused much: one per byte or so, made anew in every run.
  static auto regex = compile("[01]*1[01]{20}");
  run_is_match_cold(state, *regex, binary_runs(), false);
}

void BM_OptionalCounted(benchmark::State& state) {
  static auto regex = compile("(?:a?){30}a{30}");
  static const std::string text = repeat_to_size(std::string(29, 'a') + " ");
  run_is_match(state, *regex, text, false);
}

void BM_UnicodeWordBoundaryNonAscii(benchmark::State& state) {
  static auto regex = compile("\\b\\w+\\b");
  static const std::string text =
      repeat_to_size("Съешь же ещё этих мягких французских булок, да выпей чаю. ");
  run_all_ends(state, *regex, text);
}

void BM_UnicodeWordBoundaryNonAsciiNoMatch(benchmark::State& state) {
  // The required q occurs, but never after a word character.
  static auto regex = compile("\\b\\w+q\\b");
  static const std::string text =
      repeat_to_size("Съешь же ещё этих мягких французских булок, да выпей чаю. q ");
  run_is_match(state, *regex, text, false);
}

void BM_RareLiteralInSource(benchmark::State& state) {
  static auto regex = compile("pm_resume_quiesce");
  run_is_match(state, *regex, source_text(), false);
}

void BM_CaseInsensitiveLiteralInSource(benchmark::State& state) {
  static auto regex = compile("(?i)pm_resume_quiesce");
  run_is_match(state, *regex, source_text(), false);
}

void BM_LiteralAlternationInSource(benchmark::State& state) {
  static auto regex = compile("quiesce_all|pm_resume_x|xyzzy_frob|hibernate_now|zorkmid");
  run_is_match(state, *regex, source_text(), false);
}

void BM_NoLiteralClassesInSource(benchmark::State& state) {
  static auto regex = compile("[A-Z]{2,}_[0-9]+");
  static const std::string text = without_matches(*regex, source_text()) + "\nMAX_32\n";
  run_is_match(state, *regex, text, true);
}

void BM_WordIdentifierInSource(benchmark::State& state) {
  static auto regex = compile("\\w+_resume\\b");
  run_is_match(state, *regex, source_text(), false);
}

// The whole-tree workloads, on C source with every matching line removed
// (so the whole text is scanned) and one match at the very end.
std::string linux_workload_text(const char* pattern, const char* last_line) {
  return without_matches(*compile(pattern), linux_text()) + last_line;
}

void run_linux(benchmark::State& state, const char* pattern, const char* last_line) {
  auto regex = compile(pattern);
  run_is_match(state, *regex, linux_workload_text(pattern, last_line), true);
}

// The Linux workloads: file name, pattern, the line that ends the text.
struct LinuxWorkload {
  const char* name;
  const char* pattern;
  const char* last_line;
};
constexpr LinuxWorkload LINUX_WORKLOADS[] = {
    {"linux-case-fold", "(?i)pm_resume", "\nPM_Resume\n"},
    {"linux-alternation", "ERR_PTR|EXPORT_SYMBOL_GPL|spin_lock_irqsave|kmalloc_array|dev_err_probe",
     "\nkmalloc_array\n"},
    {"linux-word-suffix", "\\w+_resume\\(", "\nx_resume(\n"},
    {"linux-upper-digits", "[A-Z]{2,}_[0-9]+", "\nMAX_32\n"},
    {"linux-greek", "\\p{Greek}", "\n\xCE\xB1\n"},
};

// Writes the texts the benchmarks search into `dir`, for bench/regex_vs_grep.sh.
void write_texts(const std::filesystem::path& dir) {
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream((dir / name).string() + ".txt", std::ios::binary) << text;
  };
  write("linux", linux_text());
  write("headers", source_text());
  write("no-literal-classes", without_matches(*compile("[A-Z]{2,}_[0-9]+"), source_text()) + "\nMAX_32\n");
  for (const LinuxWorkload& w : LINUX_WORKLOADS) write(w.name, linux_workload_text(w.pattern, w.last_line));
  write("binary-lines", binary_lines());
}

void run_linux(benchmark::State& state, const LinuxWorkload& w) { run_linux(state, w.pattern, w.last_line); }
void BM_Linux_CaseFold(benchmark::State& state) { run_linux(state, LINUX_WORKLOADS[0]); }
void BM_Linux_Alternation(benchmark::State& state) { run_linux(state, LINUX_WORKLOADS[1]); }
void BM_Linux_WordSuffix(benchmark::State& state) { run_linux(state, LINUX_WORKLOADS[2]); }
void BM_Linux_UpperDigits(benchmark::State& state) { run_linux(state, LINUX_WORKLOADS[3]); }
void BM_Linux_Greek(benchmark::State& state) { run_linux(state, LINUX_WORKLOADS[4]); }

// As the line search runs: every earliest match end, on the text as it is.
void BM_LinuxEnds_WordSuffix(benchmark::State& state) {
  static auto regex = compile("\\w+_resume\\(");
  run_all_ends(state, *regex, linux_text());
}
void BM_LinuxEnds_UpperDigits(benchmark::State& state) {
  static auto regex = compile("[A-Z]{2,}_[0-9]+");
  run_all_ends(state, *regex, linux_text());
}

}  // namespace

BENCHMARK(BM_Linux_CaseFold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Linux_Alternation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Linux_WordSuffix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Linux_UpperDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Linux_Greek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinuxEnds_WordSuffix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinuxEnds_UpperDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlternationStar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedPlus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryLinesAnchoredCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryWindowCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptionalCounted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeWordBoundaryNonAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeWordBoundaryNonAsciiNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RareLiteralInSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaseInsensitiveLiteralInSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralAlternationInSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoLiteralClassesInSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordIdentifierInSource)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // --write-texts=DIR: write the texts and exit.
  constexpr std::string_view WRITE = "--write-texts=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(WRITE)) {
    write_texts(std::string_view(argv[1]).substr(WRITE.size()));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
