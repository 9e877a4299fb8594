// The bytes that can never occur in a match of an intermediate form. The
// grep search uses the set to choose how to scan a file; it must never
// leave out a byte that some match can hold.
#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "regex/form.h"

namespace sidecar::regex {

namespace {

constexpr char32_t UTF8_LENGTH_LIMITS[] = {0x7F, 0x7FF, 0xFFFF};

}  // namespace

// The range is cut into pieces whose encodings are all byte-range sequences ([E1][80-BF][80-BF],
// say): within such a piece, byte i of every member lies between byte i of
// the first and of the last member, and every value in between occurs. So
// the cost is a few pieces per range, whatever its size.
void add_utf8_range_bytes(base::ByteSet& set, char32_t lo, char32_t hi) {
  struct Piece {
    char32_t lo;
    char32_t hi;
  };
  std::vector<Piece> pending{{lo, hi}};
  while (!pending.empty()) {
    Piece p = pending.back();
    pending.pop_back();
    if (p.lo > p.hi) continue;
    if (p.hi < 0x80) {
      set.insert_range(static_cast<std::uint8_t>(p.lo), static_cast<std::uint8_t>(p.hi));
      continue;
    }
    // Surrogates have no UTF-8 form.
    if (p.lo <= 0xDFFF && p.hi >= 0xD800) {
      if (p.lo < 0xD800) pending.push_back({p.lo, 0xD7FF});
      if (p.hi > 0xDFFF) pending.push_back({0xE000, p.hi});
      continue;
    }
    bool split = false;
    for (char32_t limit : UTF8_LENGTH_LIMITS) {
      if (p.lo <= limit && p.hi > limit) {
        pending.push_back({p.lo, limit});
        pending.push_back({limit + 1, p.hi});
        split = true;
        break;
      }
    }
    if (split) continue;
    // Same encoded length from here on. Cut where a lower byte position
    // does not span its full continuation range 80..BF.
    for (int i = 1; i < 4 && !split; ++i) {
      const char32_t mask = (char32_t{1} << (6 * i)) - 1;
      if ((p.lo & ~mask) == (p.hi & ~mask)) continue;
      if ((p.lo & mask) != 0) {
        pending.push_back({p.lo, p.lo | mask});
        pending.push_back({(p.lo | mask) + 1, p.hi});
        split = true;
      } else if ((p.hi & mask) != mask) {
        pending.push_back({p.lo, (p.hi & ~mask) - 1});
        pending.push_back({p.hi & ~mask, p.hi});
        split = true;
      }
    }
    if (split) continue;
    std::uint8_t first[4];
    std::uint8_t last[4];
    base::encode_utf8(p.lo, first);
    const int length = base::encode_utf8(p.hi, last);
    for (int i = 0; i < length; ++i) set.insert_range(first[i], last[i]);
  }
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
