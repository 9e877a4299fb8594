// Fuzz target for the glob compiler and its matcher: the input is a pattern,
// a line feed, then a text. The compiled glob must agree with the plain
// reference reading in tests/glob on whether the pattern compiles (and with
// which message) and on whether the text matches.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/glob/reference_glob.h"
#include "glob/glob.h"
#include "regex/regex.h"

namespace {

// Keeps each run short: the reference is polynomial, not linear.
constexpr std::size_t MAX_PATTERN = 256;
constexpr std::size_t MAX_TEXT = 256;

[[noreturn]] void report(std::string_view what, std::string_view pattern, std::string_view text) {
  std::fprintf(stderr, "%.*s\npattern: '%.*s'\ntext: '%.*s'\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(pattern.size()), pattern.data(), static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view text =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (pattern.size() > MAX_PATTERN || text.size() > MAX_TEXT) return -1;

  const sidecar::testing::ReferenceGlob reference(pattern);
  sidecar::base::Result<sidecar::glob::CompiledGlob, std::string> compiled =
      sidecar::glob::compile_glob(pattern);
  if (!compiled.ok()) {
    if (!reference.error())
      report("engine refused what the reference compiles: " + compiled.error(), pattern, text);
    if (*reference.error() != compiled.error()) {
      report("messages differ: " + compiled.error() + " / " + *reference.error(), pattern, text);
    }
    return 0;
  }
  if (reference.error())
    report("engine compiled what the reference refuses: " + *reference.error(), pattern, text);

  sidecar::regex::Scratch scratch(*compiled.value().regex);
  const bool engine = compiled.value().regex->is_match(scratch, text);
  if (engine != reference.matches(text))
    report(engine ? "engine matches, reference does not" : "reference matches, engine does not", pattern,
           text);
  if (compiled.value().matches(scratch, text) != engine)
    report("literal ends and engine differ", pattern, text);
  return 0;
}
