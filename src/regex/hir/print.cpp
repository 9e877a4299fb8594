// The compact printed form of a Hir, for tests and debugging: one line that
// shows every node, built in one forward pass over the node array.
#include "regex/hir/print.h"

#include <cstdio>
#include <string>
#include <vector>

namespace sidecar::regex {
namespace {

// Prints visible ASCII as itself, except the characters that have a meaning inside a class. Space,
// controls and everything from 0x7F up become hex, so U+00E9 prints as \x{E9} and the output stays
// on one line.
std::string codepoint_text(char32_t c) {
  if (c > 0x20 && c < 0x7F && c != '\\' && c != '-' && c != '[' && c != ']')
    return std::string(1, static_cast<char>(c));
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
  return buffer;
}

// What needs escaping depends on the place: a hyphen is plain in a literal but \x2D in a class,
// where it would read as a range, and a double quote is escaped only in a literal, which it would
// end.
std::string byte_text(unsigned char b, bool in_class) {
  const bool special = in_class ? (b == '\\' || b == '-' || b == '[' || b == ']') : (b == '\\' || b == '"');
  if (b > 0x20 && b < 0x7F && !special) return std::string(1, static_cast<char>(b));
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02X", b);
  return buffer;
}

// Spells each assertion in pattern syntax, with the flags it depends on written inline, so that
// ASCII and Unicode forms stay distinct in the output.
const char* look_text(Look look) {
  switch (look) {
    case Look::StartText:
      return "\\A";
    case Look::EndText:
      return "\\z";
    case Look::StartLine:
      return "(?m:^)";
    case Look::EndLine:
      return "(?m:$)";
    case Look::StartLineCrlf:
      return "(?mR:^)";
    case Look::EndLineCrlf:
      return "(?mR:$)";
    case Look::WordAscii:
      return "(?-u:\\b)";
    case Look::NotWordAscii:
      return "(?-u:\\B)";
    case Look::WordUnicode:
      return "\\b";
    case Look::NotWordUnicode:
      return "\\B";
    case Look::WordStartAscii:
      return "(?-u:\\b{start})";
    case Look::WordEndAscii:
      return "(?-u:\\b{end})";
    case Look::WordStartUnicode:
      return "\\b{start}";
    case Look::WordEndUnicode:
      return "\\b{end}";
    case Look::WordStartHalfAscii:
      return "(?-u:\\b{start-half})";
    case Look::WordEndHalfAscii:
      return "(?-u:\\b{end-half})";
    case Look::WordStartHalfUnicode:
      return "\\b{start-half}";
    case Look::WordEndHalfUnicode:
      return "\\b{end-half}";
    case Look::NotWordUnicodeBytewise:
      return "\\B{bytewise}";
  }
  return "?";
}

}  // namespace

// Each parent copies the finished text of its children, so a node shared by two parents is printed
// in both places. A node the root does not reach gets a text too, but it never shows in the
// result.
std::string to_debug_string(const Hir& hir) {
  // Children precede parents, so one forward pass builds every node's text.
  std::vector<std::string> text(hir.nodes.size());
  for (std::size_t i = 0; i < hir.nodes.size(); ++i) {
    const Node& node = hir.nodes[i];
    std::string& t = text[i];
    switch (node.kind) {
      case NodeKind::Empty:
        t = "()";
        break;
      case NodeKind::Literal:
        t = "\"";
        // Bytes are printed singly, not decoded: U+00E9 in a literal appears as \xC3\xA9.
        for (char b : node.bytes) t += byte_text(static_cast<unsigned char>(b), false);
        t += "\"";
        break;
      case NodeKind::ClassUnicode:
        t = "[";
        // Ranges follow each other with no separator, and a range of one value prints once:
        // {a,c},{x,x} gives [a-cx].
        for (const CodepointRange& r : node.codepoints) {
          t += codepoint_text(r.lo);
          if (r.hi != r.lo) t += "-" + codepoint_text(r.hi);
        }
        t += "]";
        break;
      case NodeKind::ClassBytes:
        t = "b[";
        for (const ByteRange& r : node.byte_ranges) {
          t += byte_text(r.lo, true);
          if (r.hi != r.lo) t += "-" + byte_text(r.hi, true);
        }
        t += "]";
        break;
      case NodeKind::Look:
        t = look_text(node.look);
        break;
      case NodeKind::Repeat:
        // The operand needs no brackets of its own, since literals carry quotes and sequences
        // parentheses. A lazy repeat of at least two prints as "ab"{2,}? with the maximum left
        // blank.
        t = text[node.children[0]] + "{" + std::to_string(node.min) + "," +
            (node.max == REPEAT_UNBOUNDED ? "" : std::to_string(node.max)) + "}" + (node.greedy ? "" : "?");
        break;
      case NodeKind::Concat:
      case NodeKind::Alternate:
        t = node.kind == NodeKind::Concat ? "cat(" : "alt(";
        for (std::size_t k = 0; k < node.children.size(); ++k) {
          if (k > 0) t += ", ";
          t += text[node.children[k]];
        }
        t += ")";
        break;
    }
  }
  // An empty form has no root to index, so it prints as an empty string, unlike the Empty node's
  // ().
  return hir.nodes.empty() ? "" : text[hir.root];
}

}  // namespace sidecar::regex
