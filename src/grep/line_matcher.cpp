// compile_line_matcher: the request's pattern as a literal or a parsed
// expression, compiled once per request, and its line-confined twin.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "grep/grep.h"

namespace sidecar::grep {
namespace {

// A pattern free of these characters means itself, byte for byte, so it
// skips the parser (and cannot fail).
constexpr std::string_view META_CHARACTERS = "#$&()*+-.?[\\]^{|}~";

regex::Hir literal_hir(std::string_view pattern) {
  regex::Hir hir;
  regex::Node node;
  node.kind = regex::NodeKind::Literal;
  node.bytes = std::string(pattern);
  hir.add(std::move(node));
  return hir;
}

void remove_line_feed(std::vector<regex::CodepointRange>& ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    regex::CodepointRange& r = ranges[i];
    if (r.lo > U'\n' || r.hi < U'\n') continue;
    if (r.lo == U'\n' && r.hi == U'\n') {
      ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (r.lo == U'\n') {
      r.lo = U'\n' + 1;
    } else if (r.hi == U'\n') {
      r.hi = U'\n' - 1;
    } else {
      const regex::CodepointRange upper{U'\n' + 1, r.hi};
      r.hi = U'\n' - 1;
      ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1, upper);
    }
    return;
  }
}

void remove_line_feed(std::vector<regex::ByteRange>& ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    regex::ByteRange& r = ranges[i];
    if (r.lo > '\n' || r.hi < '\n') continue;
    if (r.lo == '\n' && r.hi == '\n') {
      ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (r.lo == '\n') {
      r.lo = '\n' + 1;
    } else if (r.hi == '\n') {
      r.hi = '\n' - 1;
    } else {
      const regex::ByteRange upper{'\n' + 1, r.hi};
      r.hi = '\n' - 1;
      ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1, upper);
    }
    return;
  }
}

// Rewrites `hir` so that a match can never hold a line feed and the text
// anchors become line anchors. Inside a line's content (which holds no line
// feed) neither change alters where the pattern matches: a class member or
// literal that is a line feed could never be used there, and the start and
// end of the content are exactly the positions where a line starts and ends.
// Word boundaries need nothing, as a line feed and the edge of a text are
// both non-word. CRLF line anchors do not survive this: between a carriage
// return and the line feed they hold at the end of a lone content but not
// in the file, so those patterns get nullopt.
std::optional<regex::Hir> confine_to_lines(regex::Hir hir) {
  for (regex::Node& node : hir.nodes) {
    switch (node.kind) {
      case regex::NodeKind::Literal:
        if (node.bytes.find('\n') != std::string::npos) {
          node.kind = regex::NodeKind::ClassBytes;  // an empty class: never matches
          node.bytes.clear();
          node.byte_ranges.clear();
        }
        break;
      case regex::NodeKind::ClassUnicode:
        remove_line_feed(node.codepoints);
        break;
      case regex::NodeKind::ClassBytes:
        remove_line_feed(node.byte_ranges);
        break;
      case regex::NodeKind::Look:
        if (node.look == regex::Look::StartText) node.look = regex::Look::StartLine;
        if (node.look == regex::Look::EndText) node.look = regex::Look::EndLine;
        if (node.look == regex::Look::StartLineCrlf || node.look == regex::Look::EndLineCrlf) {
          return std::nullopt;
        }
        break;
      default:
        break;
    }
  }
  return hir;
}

bool is_non_ascii(std::uint8_t byte) { return byte >= 0x80; }

// Whether every match of `hir` holds a byte of 0x80 or above. Children come
// before their parents, so one pass in node order finds each child's answer
// ready. A part that can never match (an empty class, an alternation of no
// branches) needs anything, vacuously. Look-arounds and the empty text
// consume nothing, and a repetition needs what its part needs only when the
// part must occur at least once.
bool needs_non_ascii(const regex::Hir& hir) {
  if (hir.nodes.empty()) return false;
  std::vector<bool> needs(hir.nodes.size(), false);
  for (std::size_t i = 0; i < hir.nodes.size(); ++i) {
    const regex::Node& node = hir.nodes[i];
    switch (node.kind) {
      case regex::NodeKind::Empty:
      case regex::NodeKind::Look:
        needs[i] = false;
        break;
      case regex::NodeKind::Literal:
        needs[i] = std::any_of(node.bytes.begin(), node.bytes.end(),
                               [](char b) { return is_non_ascii(static_cast<std::uint8_t>(b)); });
        break;
      case regex::NodeKind::ClassUnicode:
        // A scalar value of 0x80 or above encodes as bytes that all are.
        needs[i] = std::all_of(node.codepoints.begin(), node.codepoints.end(),
                               [](const regex::CodepointRange& r) { return r.lo >= 0x80; });
        break;
      case regex::NodeKind::ClassBytes:
        needs[i] = std::all_of(node.byte_ranges.begin(), node.byte_ranges.end(),
                               [](const regex::ByteRange& r) { return is_non_ascii(r.lo); });
        break;
      case regex::NodeKind::Repeat:
        needs[i] = node.min > 0 && needs[node.children[0]];
        break;
      case regex::NodeKind::Concat:
        needs[i] = std::any_of(node.children.begin(), node.children.end(),
                               [&](regex::NodeId child) { return needs[child]; });
        break;
      case regex::NodeKind::Alternate:
        needs[i] = std::all_of(node.children.begin(), node.children.end(),
                               [&](regex::NodeId child) { return needs[child]; });
        break;
    }
  }
  return needs[hir.root];
}

}  // namespace

base::Result<LineMatcher, std::string> compile_line_matcher(std::string_view pattern) {
  regex::Hir hir;
  if (pattern.find_first_of(META_CHARACTERS) == std::string_view::npos) {
    hir = literal_hir(pattern);
  } else {
    std::string wrapped;
    wrapped.reserve(pattern.size() + 4);
    wrapped.append("(?:").append(pattern).append(")");
    base::Result<regex::Hir, std::string> parsed = regex::parse_to_hir(wrapped, regex::Flags{});
    if (!parsed.ok()) return base::fail(std::move(parsed).error());
    hir = std::move(parsed).value();
  }

  base::Result<std::shared_ptr<const regex::Regex>, std::string> compiled = regex::Regex::from_hir(hir);
  if (!compiled.ok()) return base::fail(std::move(compiled).error());

  LineMatcher matcher;
  matcher.regex = std::move(compiled).value();
  matcher.non_matching = regex::non_matching_bytes(hir);
  matcher.needs_non_ascii = needs_non_ascii(hir);
  if (matcher.non_matching.contains('\n')) {
    // No anchor and no line feed anywhere: already confined to lines.
    matcher.line_regex = matcher.regex;
  } else if (std::optional<regex::Hir> confined = confine_to_lines(std::move(hir))) {
    // Not larger than the original, which fit; should it fail anyway, lines
    // are matched one at a time, which selects the same lines.
    base::Result<std::shared_ptr<const regex::Regex>, std::string> line = regex::Regex::from_hir(*confined);
    if (line.ok()) matcher.line_regex = std::move(line).value();
  }
  return matcher;
}

}  // namespace sidecar::grep
