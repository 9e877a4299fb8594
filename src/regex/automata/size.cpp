// The size model's sums: what each kind of part adds to the automaton.
#include "regex/automata/size.h"

#include "regex/automata/class_template.h"

namespace sidecar::regex {

std::uint64_t repetition_own_bytes(std::uint32_t min, std::uint32_t max, const SizeBound& bound) {
  if (max == 0) return 0;
  // Tested before the subtraction below, which would otherwise take the sentinel for a huge count
  // of optional copies.
  if (max == REPEAT_UNBOUNDED) return NFA_UNION2_BYTES;
  // Needs min <= max, as the subtraction is unsigned. {2,5} adds three unions, and an exact {3}
  // adds none.
  return bound.mul(max - min, NFA_UNION2_BYTES);
}

std::uint64_t repetition_bytes(std::uint64_t operand, std::uint32_t min, std::uint32_t max,
                               const SizeBound& bound) {
  // Without this, a loop over an empty operand would still be charged for its union.
  if (operand == 0 || max == 0) return 0;
  // For {2,} this is two operand copies plus one loop union.
  return bound.add(repetition_own_bytes(min, max, bound), bound.mul(repetition_copies(min, max), operand));
}

std::uint64_t alternation_own_bytes(std::uint64_t branches, const SizeBound& bound) {
  return bound.add(NFA_STATE_BYTES, bound.mul(branches, NFA_UNION_ENTRY_BYTES));
}

std::uint64_t own_bytes(const Node& node, std::uint64_t template_bytes, const SizeBound& bound) {
  switch (node.kind) {
    case NodeKind::Empty:
    case NodeKind::Concat:
      return 0;
    case NodeKind::Literal:
      return bound.mul(node.bytes.size(), NFA_STATE_BYTES);
    case NodeKind::ClassUnicode:
    case NodeKind::ClassBytes:
      // Supplied by the caller, so SizeTally can reuse a cached figure; other kinds ignore it.
      return template_bytes;
    case NodeKind::Look:
      return NFA_STATE_BYTES;
    case NodeKind::Alternate:
      return alternation_own_bytes(node.children.size(), bound);
    case NodeKind::Repeat:
      return repetition_own_bytes(node.min, node.max, bound);
  }
  return 0;
}

std::uint64_t class_template_bytes(const Node& node) {
  if (node.kind == NodeKind::ClassBytes) {
    // What class_template makes of it: one state, with a transition per
    // range when there are several.
    const std::size_t ranges = node.byte_ranges.size();
    // A single range fits in the state's own lo and hi; three ranges cost the state plus three
    // transitions.
    return NFA_STATE_BYTES + (ranges > 1 ? ranges * NFA_SPARSE_BYTES : 0);
  }
  return class_template(node).size_bytes();
}

}  // namespace sidecar::regex
