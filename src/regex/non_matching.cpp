// The bytes that can never occur in a match of an intermediate form. The
// grep search uses the set to choose how to scan a file; it must never
// leave out a byte that some match can hold.
#include <algorithm>
#include <vector>

#include "regex/form.h"
#include "regex/unicode/utf8_sequences.h"

namespace sidecar::regex {

void add_utf8_range_bytes(base::ByteSet& set, char32_t lo, char32_t hi) {
  // Within a piece every byte between the first and the last member's byte
  // occurs at that position.
  utf8_sequences(lo, hi, [&](const Utf8Sequence& seq) {
    for (int i = 0; i < seq.len; ++i) set.insert_range(seq.lo[i], seq.hi[i]);
  });
}

void remove_named_bytes(const Node& node, base::ByteSet& set) {
  switch (node.kind) {
    case NodeKind::Literal:
      for (char b : node.bytes) set.remove(static_cast<std::uint8_t>(b));
      break;
    case NodeKind::ClassUnicode:
      for (const CodepointRange& r : node.codepoints) {
        base::ByteSet bytes;
        add_utf8_range_bytes(bytes, r.lo, std::min<char32_t>(r.hi, 0x10FFFF));
        set.remove_all(bytes);
      }
      break;
    case NodeKind::ClassBytes:
      for (const ByteRange& r : node.byte_ranges) set.remove_range(r.lo, r.hi);
      break;
    case NodeKind::Look:
      switch (node.look) {
        case Look::StartText:
        case Look::EndText:
        case Look::StartLine:
        case Look::EndLine:
          set.remove('\n');
          break;
        case Look::StartLineCrlf:
        case Look::EndLineCrlf:
          set.remove('\r');
          set.remove('\n');
          break;
        case Look::WordAscii:
        case Look::NotWordAscii:
        case Look::WordUnicode:
        case Look::NotWordUnicode:
        case Look::WordStartAscii:
        case Look::WordEndAscii:
        case Look::WordStartUnicode:
        case Look::WordEndUnicode:
        case Look::WordStartHalfAscii:
        case Look::WordEndHalfAscii:
        case Look::WordStartHalfUnicode:
        case Look::WordEndHalfUnicode:
          break;  // word boundaries name no byte
      }
      break;
    case NodeKind::Empty:
    case NodeKind::Repeat:
    case NodeKind::Concat:
    case NodeKind::Alternate:
      break;  // their children name their own bytes
  }
}

base::ByteSet non_matching_bytes(const Hir& hir) {
  base::ByteSet set = base::ByteSet::all();
  set.remove_all(hir.dropped_bytes);
  if (hir.nodes.empty()) return set;
  // Only what the root can reach counts; children precede parents, so a
  // backward pass marks reachability in one sweep.
  std::vector<bool> reachable(hir.nodes.size(), false);
  reachable[hir.root] = true;
  for (std::size_t i = hir.root + 1; i-- > 0;) {
    if (!reachable[i]) continue;
    const Node& node = hir.nodes[i];
    for (NodeId child : node.children) reachable[child] = true;
    remove_named_bytes(node, set);
  }
  return set;
}

}  // namespace sidecar::regex
