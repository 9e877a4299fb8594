// Fuzz target for the syntax layers: any bytes as a pattern, under starting
// flags taken from the first byte, through parse_to_hir and
// non_matching_bytes. Beyond not crashing, hanging or overflowing the stack,
// it checks the promises consumers rely on: children before parents,
// canonical class ranges without surrogates, and the diagnostic's frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "regex/hir.h"
#include "regex/limits.h"

namespace {

using namespace sidecar::regex;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_hir(const Hir& hir) {
  check(!hir.nodes.empty());
  check(hir.root == hir.nodes.size() - 1);
  for (std::size_t i = 0; i < hir.nodes.size(); ++i) {
    const Node& node = hir.nodes[i];
    for (NodeId child : node.children) check(child < i);
    if (node.kind == NodeKind::Repeat) {
      check(node.children.size() == 1);
      check(node.max == REPEAT_UNBOUNDED || node.min <= node.max);
    }
    for (std::size_t k = 0; k < node.codepoints.size(); ++k) {
      const CodepointRange& r = node.codepoints[k];
      check(r.lo <= r.hi && r.hi <= 0x10FFFF);
      check(r.hi < 0xD800 || r.lo > 0xDFFF);
      if (k > 0) check(node.codepoints[k - 1].hi + 1 < r.lo);
    }
    for (std::size_t k = 0; k < node.byte_ranges.size(); ++k) {
      const ByteRange& r = node.byte_ranges[k];
      check(r.lo <= r.hi);
      if (k > 0) check(node.byte_ranges[k - 1].hi + 1 < r.lo);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Flags flags;
  flags.case_insensitive = data[0] & 1;
  flags.multi_line = data[0] & 2;
  flags.dot_matches_new_line = data[0] & 4;
  flags.swap_greed = data[0] & 8;
  flags.ignore_whitespace = data[0] & 16;
  flags.unicode = !(data[0] & 32);
  flags.crlf = data[0] & 64;
  const std::string_view pattern(reinterpret_cast<const char*>(data + 1), size - 1);
  auto result = parse_to_hir(pattern, flags);
  if (!result.ok()) {
    // A pattern whose form outgrows the compiled size limit is refused as
    // the automaton's builder would refuse it; any other refusal is a
    // framed parse error.
    if (result.error() == size_limit_message(COMPILED_SIZE_LIMIT)) return 0;
    check(result.error().starts_with("regex parse error:\n"));
    check(result.error().find("\nerror: ") != std::string::npos);
    return 0;
  }
  check_hir(result.value());
  (void)non_matching_bytes(result.value());
  return 0;
}
