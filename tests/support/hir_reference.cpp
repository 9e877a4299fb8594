// The reference matcher: for a node and a start position, the set of end
// positions, computed by following the definitions of the node kinds.
#include "support/hir_reference.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace sidecar::regex {
namespace {

using Ends = std::set<std::size_t>;

// Decodes the strict UTF-8 scalar starting at `pos`; 0 length when invalid.
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;
};

// The lead byte fixes the length and the smallest value allowed for it, then each continuation
// byte adds six bits. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC, with length 3.
Decoded decode_at(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return {};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  unsigned c0 = b(pos);
  if (c0 < 0x80) return {c0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (pos + len > t.size()) return {};
  for (std::size_t i = 1; i < len; ++i) {
    unsigned c = b(pos + i);
    if ((c & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (c & 0x3F);
  }
  // The lead byte alone cannot rule out overlong forms, surrogates or values past the top: E0 80
  // 80 yields 0, below the minimum 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

// The scalar ending exactly at `pos`, if the bytes before it form one.
Decoded decode_before(std::string_view t, std::size_t pos) {
  for (std::size_t len = 1; len <= 4 && len <= pos; ++len) {
    Decoded d = decode_at(t, pos - len);
    // The length must match exactly, or a scalar that stops short of pos would count. With 'a'
    // followed by 80 and pos 2, the two-byte try decodes 'a' with length 1 and is refused.
    if (d.len == len) return d;
  }
  return {};
}

// A Unicode word character: a member of the class that \w translates to,
// taken from the form as the engine makes it, not from its tables.
bool is_word_char(char32_t c) {
  static const std::vector<CodepointRange> WORD = [] {
    const base::Result<Hir, std::string> hir = parse_to_hir("\\w", Flags{});
    return hir.value().nodes[hir.value().root].codepoints;
  }();
  const auto it = std::upper_bound(WORD.begin(), WORD.end(), c,
                                   [](char32_t x, const CodepointRange& r) { return x < r.lo; });
  return it != WORD.begin() && c <= std::prev(it)->hi;
}

bool ascii_word(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return false;
  unsigned char c = static_cast<unsigned char>(t[pos]);
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool look_holds(Look look, std::string_view t, std::size_t pos) {
  const std::size_t n = t.size();
  bool w_before_a = pos > 0 && ascii_word(t, pos - 1);
  bool w_after_a = ascii_word(t, pos);
  // With Unicode on, assertions are evaluated between characters only: a
  // side is a character, or the edge of the text, or else (inside a UTF-8
  // sequence, or next to a byte that belongs to none) neither a character
  // nor a word character.
  Decoded before = decode_before(t, pos);
  Decoded after = decode_at(t, pos);
  bool c_before_u = pos == 0 || before.len > 0;
  bool c_after_u = pos == n || after.len > 0;
  bool w_before_u = before.len > 0 && is_word_char(before.cp);
  bool w_after_u = after.len > 0 && is_word_char(after.cp);
  char prev = pos > 0 ? t[pos - 1] : 0;
  char next = pos < n ? t[pos] : 0;
  switch (look) {
    case Look::StartText:
      return pos == 0;
    case Look::EndText:
      return pos == n;
    case Look::StartLine:
      return pos == 0 || prev == '\n';
    case Look::EndLine:
      return pos == n || next == '\n';
    case Look::StartLineCrlf:
      return pos == 0 || prev == '\n' || (prev == '\r' && !(pos < n && next == '\n'));
    case Look::EndLineCrlf:
      return pos == n || next == '\r' || (next == '\n' && !(pos > 0 && prev == '\r'));
    case Look::WordAscii:
      return w_before_a != w_after_a;
    case Look::NotWordAscii:
      return w_before_a == w_after_a;
    case Look::WordUnicode:
      return w_before_u != w_after_u;
    case Look::NotWordUnicode:
      return c_before_u && c_after_u && w_before_u == w_after_u;
    case Look::WordStartAscii:
      return !w_before_a && w_after_a;
    case Look::WordEndAscii:
      return w_before_a && !w_after_a;
    case Look::WordStartUnicode:
      return !w_before_u && w_after_u;
    case Look::WordEndUnicode:
      return w_before_u && !w_after_u;
    case Look::WordStartHalfAscii:
      return !w_before_a;
    case Look::WordEndHalfAscii:
      return !w_after_a;
    case Look::WordStartHalfUnicode:
      return c_before_u && !w_before_u;
    case Look::WordEndHalfUnicode:
      return c_after_u && !w_after_u;
    case Look::NotWordUnicodeBytewise:
      return w_before_u == w_after_u;
  }
  return false;
}

// Computes end positions as sets, so the order of alternatives and greediness play no part. It
// keeps a reference to the Hir and a view of the text, and both must outlive it.
class Reference {
 public:
  Reference(const Hir& hir, std::string_view text) : hir_(hir), text_(text) {}

  // Memoised per (node, start): nested repetitions would otherwise redo
  // the same inner work a product of their counts times.
  const Ends& ends(NodeId id, std::size_t pos) const {
    auto key = std::make_pair(id, pos);
    auto it = memo_.find(key);
    if (it != memo_.end()) return it->second;
    Ends out = compute(id, pos);
    // compute recurses into ends and may insert other entries first. Returned references survive
    // later insertions because std::map never moves its elements.
    return memo_.emplace(key, std::move(out)).first->second;
  }

  Ends compute(NodeId id, std::size_t pos) const {
    const Node& node = hir_.nodes[id];
    Ends out;
    switch (node.kind) {
      case NodeKind::Empty:
        out.insert(pos);
        break;
      case NodeKind::Literal:
        // substr throws if pos is past the end of the text. Starts are at most text.size() and no
        // node yields an end beyond it, so pos stays in range.
        if (text_.substr(pos).starts_with(node.bytes)) out.insert(pos + node.bytes.size());
        break;
      case NodeKind::ClassUnicode: {
        Decoded d = decode_at(text_, pos);
        if (d.len == 0) break;
        for (const CodepointRange& r : node.codepoints) {
          if (d.cp >= r.lo && d.cp <= r.hi) out.insert(pos + d.len);
        }
        break;
      }
      case NodeKind::ClassBytes: {
        if (pos >= text_.size()) break;
        unsigned char c = static_cast<unsigned char>(text_[pos]);
        for (const ByteRange& r : node.byte_ranges) {
          if (c >= r.lo && c <= r.hi) out.insert(pos + 1);
        }
        break;
      }
      case NodeKind::Look:
        if (look_holds(node.look, text_, pos)) out.insert(pos);
        break;
      case NodeKind::Concat: {
        // With no children the result is just pos, as for Empty. Once a child cannot match, the
        // set is empty and stays so.
        Ends cur{pos};
        for (NodeId child : node.children) cur = step(child, cur);
        out = cur;
        break;
      }
      case NodeKind::Alternate:
        for (NodeId child : node.children) {
          const Ends& e = ends(child, pos);
          out.insert(e.begin(), e.end());
        }
        break;
      case NodeKind::Repeat: {
        // `cur` holds the ends after exactly i copies; once it repeats
        // itself, every later count gives the same set.
        Ends cur{pos};
        std::uint32_t i = 0;
        for (; i < node.min && !cur.empty(); ++i) {
          Ends next = step(node.children[0], cur);
          if (next == cur) {
            // A further copy changed nothing, so the remaining mandatory copies would not either.
            // This keeps a large minimum over an empty-matching child cheap.
            i = node.min;
            break;
          }
          cur = std::move(next);
        }
        // The mandatory copies could not all match, so there are no ends, not even pos.
        if (cur.empty()) break;
        out = cur;
        for (; node.max == REPEAT_UNBOUNDED || i < node.max; ++i) {
          Ends next = step(node.children[0], cur);
          std::size_t before = out.size();
          out.insert(next.begin(), next.end());
          // Stopping here loses nothing: if this count's ends were all found at earlier counts,
          // the next count's are too. It also ends unbounded repeats, since out can only grow up
          // to the text length. For a* on "aa" from 0, out grows {0}, {0,1}, {0,1,2}, then the
          // next step is empty.
          if (out.size() == before) break;
          cur = std::move(next);
        }
        break;
      }
    }
    return out;
  }

 private:
  Ends step(NodeId id, const Ends& from) const {
    Ends out;
    for (std::size_t p : from) {
      const Ends& e = ends(id, p);
      out.insert(e.begin(), e.end());
    }
    return out;
  }

  const Hir& hir_;
  std::string_view text_;
  // Mutable so that the const methods can fill it. It is valid for one Hir and text only, which is
  // why each search builds its own Reference.
  mutable std::map<std::pair<NodeId, std::size_t>, Ends> memo_;
};

}  // namespace

bool reference_search(const Hir& hir, std::string_view text) {
  return reference_earliest_end(hir, text, 0).has_value();
}

bool reference_full_match(const Hir& hir, std::string_view text) {
  Reference ref(hir, text);
  // Asks whether any path ends at the text's end, even if a preferred one would stop sooner.
  return ref.ends(hir.root, 0).contains(text.size());
}

std::optional<std::size_t> reference_earliest_end(const Hir& hir, std::string_view text, std::size_t from) {
  Reference ref(hir, text);
  std::optional<std::size_t> best;
  for (std::size_t start = from; start <= text.size(); ++start) {
    const Ends& e = ref.ends(hir.root, start);
    if (!e.empty() && (!best || *e.begin() < *best)) best = *e.begin();
  }
  return best;
}

}  // namespace sidecar::regex
