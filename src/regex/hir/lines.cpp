// The rewrites of a Hir that compile_for_lines (regex.cpp) builds on: its
// line-confined twin, and whether every match needs a non-ASCII byte.
#include "regex/hir/lines.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "regex/hir/class_set.h"

namespace sidecar::regex {
namespace {

// The assertion that means, inside a line's content, what `look` means
// inside a whole text; nullopt when no assertion does.
std::optional<Look> confined_look(Look look) {
  switch (look) {
    // The start and end of a content are exactly where a line starts and
    // ends.
    case Look::StartText:
      return Look::StartLine;
    case Look::EndText:
      return Look::EndLine;
    case Look::StartLine:
    case Look::EndLine:
      return look;
    // Between a carriage return and the line feed after it these hold at
    // the end of a lone content but not in the file.
    case Look::StartLineCrlf:
    case Look::EndLineCrlf:
      return std::nullopt;
    // A line feed and the edge of a text are both non-word, and both are a
    // character boundary.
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
    case Look::NotWordUnicodeBytewise:
      return look;
  }
  return std::nullopt;
}

bool is_non_ascii(std::uint8_t byte) { return byte >= 0x80; }

}  // namespace

// Inside a line's content (which holds no line feed) neither change alters
// where the form matches: a class member or literal that is a line feed
// could never be used there, and each assertion is replaced by one that
// holds at the same positions of the content.
std::optional<Hir> confine_to_lines(Hir hir) {
  for (Node& node : hir.nodes) {
    switch (node.kind) {
      case NodeKind::Empty:
      case NodeKind::Repeat:
      case NodeKind::Concat:
      case NodeKind::Alternate:
        break;
      case NodeKind::Literal:
        if (node.bytes.find('\n') != std::string::npos) {
          node.kind = NodeKind::ClassBytes;  // an empty class: never matches
          node.bytes.clear();
          node.byte_ranges.clear();
        }
        break;
      case NodeKind::ClassUnicode:
        subtract(node.codepoints, CodepointSet{{U'\n', U'\n'}});
        break;
      case NodeKind::ClassBytes:
        subtract(node.byte_ranges, ByteRangeSet{{'\n', '\n'}});
        break;
      case NodeKind::Look: {
        const std::optional<Look> look = confined_look(node.look);
        if (!look) return std::nullopt;
        node.look = *look;
        break;
      }
    }
  }
  return hir;
}

// Children come before their parents, so one pass in node order finds each
// child's answer ready. A part that can never match (an empty class, an
// alternation of no branches) needs anything, vacuously. Look-arounds and
// the empty text consume nothing, and a repetition needs what its part
// needs only when the part must occur at least once.
bool needs_non_ascii(const Hir& hir) {
  if (hir.nodes.empty()) return false;
  std::vector<bool> needs(hir.nodes.size(), false);
  for (std::size_t i = 0; i < hir.nodes.size(); ++i) {
    const Node& node = hir.nodes[i];
    switch (node.kind) {
      case NodeKind::Empty:
      case NodeKind::Look:
        needs[i] = false;
        break;
      case NodeKind::Literal:
        needs[i] = std::any_of(node.bytes.begin(), node.bytes.end(),
                               [](char b) { return is_non_ascii(static_cast<std::uint8_t>(b)); });
        break;
      case NodeKind::ClassUnicode:
        // A scalar value of 0x80 or above encodes as bytes that all are.
        needs[i] = std::all_of(node.codepoints.begin(), node.codepoints.end(),
                               [](const CodepointRange& r) { return r.lo >= 0x80; });
        break;
      case NodeKind::ClassBytes:
        needs[i] = std::all_of(node.byte_ranges.begin(), node.byte_ranges.end(),
                               [](const ByteRange& r) { return is_non_ascii(r.lo); });
        break;
      case NodeKind::Repeat:
        needs[i] = node.min > 0 && needs[node.children[0]];
        break;
      case NodeKind::Concat:
        needs[i] = std::any_of(node.children.begin(), node.children.end(),
                               [&](NodeId child) { return needs[child]; });
        break;
      case NodeKind::Alternate:
        needs[i] = std::all_of(node.children.begin(), node.children.end(),
                               [&](NodeId child) { return needs[child]; });
        break;
    }
  }
  return needs[hir.root];
}

}  // namespace sidecar::regex
