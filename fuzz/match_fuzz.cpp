// Pattern and text from the fuzzer (split at the first NUL byte, or at a
// third of the input): when the pattern parses and compiles, the engine's
// earliest match ends must equal the reference matcher's, from every start.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "regex/hir.h"
#include "regex/regex.h"
#include "support/hir_reference.h"

namespace {

// The reference matcher is exponential-free but slow on long inputs and
// large expansions; keep the texts tiny and the forms small.
constexpr std::size_t MAX_PATTERN = 64;
constexpr std::size_t MAX_TEXT = 24;
constexpr std::size_t MAX_NODES = 200;

// Counted repetitions make the reference slow in proportion to the count.
bool small_enough(const sidecar::regex::Hir& hir) {
  if (hir.nodes.size() > MAX_NODES) return false;
  for (const auto& n : hir.nodes) {
    if (n.kind == sidecar::regex::NodeKind::Repeat && n.max != sidecar::regex::REPEAT_UNBOUNDED &&
        n.max > 12) {
      return false;
    }
    if (n.kind == sidecar::regex::NodeKind::Repeat && n.min > 12) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t cut = in.find('\0');
  if (cut == std::string_view::npos) cut = size / 3;
  std::string_view pattern = in.substr(0, cut);
  std::string_view text = in.substr(std::min(size, cut + 1));
  if (pattern.size() > MAX_PATTERN || text.size() > MAX_TEXT) return 0;
  auto hir = sidecar::regex::parse_to_hir(pattern, sidecar::regex::Flags{});
  if (!hir.ok() || !small_enough(hir.value())) return 0;
  auto regex = sidecar::regex::Regex::from_hir(hir.value());
  if (!regex.ok()) return 0;
  sidecar::regex::Scratch scratch(*regex.value());
  for (std::size_t from = 0; from <= text.size(); ++from) {
    auto want = sidecar::regex::reference_earliest_end(hir.value(), text, from);
    std::size_t got = regex.value()->find_end(scratch, text, from);
    std::size_t w = want ? *want : std::string_view::npos;
    if (got != w) {
      std::fprintf(stderr, "mismatch: pattern \"%.*s\" from %zu: engine %zu, reference %zu\n",
                   static_cast<int>(pattern.size()), pattern.data(), from, got, w);
      std::abort();
    }
  }
  if (regex.value()->is_match(scratch, text) != sidecar::regex::reference_search(hir.value(), text)) {
    std::fprintf(stderr, "is_match mismatch\n");
    std::abort();
  }
  return 0;
}
