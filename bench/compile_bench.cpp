// Front-end compile cost: parse_to_hir (parsing, translation, Unicode class
// and case-folding expansion) for patterns typical of code search. It runs
// once per request, so this is latency, not throughput.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "regex/hir.h"

namespace {

using sidecar::regex::Flags;

// Fifty distinct identifiers joined with '|', like a generated symbol list.
std::string word_alternation() {
  static constexpr const char* WORDS[] = {
      "alloc",  "buffer", "cache", "device", "engine", "flush", "global",  "handle", "inode",   "journal",
      "kernel", "lock",   "mutex", "notify", "offset", "page",  "queue",   "region", "socket",  "thread",
      "unlock", "vector", "wait",  "xattr",  "yield",  "zone",  "append",  "bind",   "commit",  "dirty",
      "evict",  "fence",  "grant", "hash",   "index",  "joint", "kobject", "lease",  "mapping", "node",
      "order",  "pin",    "quota", "ref",    "sync",   "timer", "user",    "volume", "work",    "extent",
  };
  std::string pattern;
  for (const char* word : WORDS) {
    if (!pattern.empty()) pattern += '|';
    pattern += word;
  }
  return pattern;
}

void compile(benchmark::State& state, const std::string& pattern) {
  for (auto _ : state) {
    auto hir = sidecar::regex::parse_to_hir(pattern, Flags{});
    if (!hir.ok()) {
      std::fprintf(stderr, "%s\n", hir.error().c_str());
      std::abort();
    }
    benchmark::DoNotOptimize(hir.value().nodes.data());
  }
}

void BM_Literal(benchmark::State& state) { compile(state, "(?:spin_lock_irqsave)"); }
void BM_WordLockCall(benchmark::State& state) { compile(state, "(?:\\w+_lock\\()"); }
void BM_CaseInsensitiveLetters(benchmark::State& state) { compile(state, "(?:(?i)\\p{L}+\\d{2,})"); }
void BM_FiftyWords(benchmark::State& state) { compile(state, "(?:" + word_alternation() + ")"); }

BENCHMARK(BM_Literal);
BENCHMARK(BM_WordLockCall);
BENCHMARK(BM_CaseInsensitiveLetters);
BENCHMARK(BM_FiftyWords);

}  // namespace

BENCHMARK_MAIN();
