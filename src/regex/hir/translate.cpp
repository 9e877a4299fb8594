// The translator walks the syntax tree with the flags in force at each
// point. It recurses, which is safe because the parser has refused every
// tree deeper than the nesting limit.
#include "regex/hir/translate.h"

#include <algorithm>
#include <optional>
#include <span>

#include "base/utf8.h"
#include "regex/hir.h"
#include "regex/hir/class_set.h"
#include "regex/hir/reachable.h"
#include "regex/unicode/ascii_word.h"
#include "regex/unicode/unicode.h"

namespace sidecar::regex {

namespace {

CodepointSet ascii_class(AsciiKind kind) {
  switch (kind) {
    case AsciiKind::Alnum:
      return {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}};
    case AsciiKind::Alpha:
      return {{'A', 'Z'}, {'a', 'z'}};
    case AsciiKind::Ascii:
      return {{0x00, 0x7F}};
    case AsciiKind::Blank:
      return {{'\t', '\t'}, {' ', ' '}};
    case AsciiKind::Cntrl:
      return {{0x00, 0x1F}, {0x7F, 0x7F}};
    case AsciiKind::Digit:
      return {{'0', '9'}};
    case AsciiKind::Graph:
      return {{'!', '~'}};
    case AsciiKind::Lower:
      return {{'a', 'z'}};
    case AsciiKind::Print:
      return {{' ', '~'}};
    case AsciiKind::Punct:
      return {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}};
    case AsciiKind::Space:
      return {{'\t', '\r'}, {' ', ' '}};
    case AsciiKind::Upper:
      return {{'A', 'Z'}};
    case AsciiKind::Word: {
      CodepointSet word;
      for (const ByteRange& r : ASCII_WORD_RANGES) word.push_back({r.lo, r.hi});
      return word;
    }
    case AsciiKind::Xdigit:
      return {{'0', '9'}, {'A', 'F'}, {'a', 'f'}};
  }
  return {};
}

AsciiKind ascii_for_perl(PerlKind kind) {
  switch (kind) {
    case PerlKind::Digit:
      return AsciiKind::Digit;
    case PerlKind::Space:
      return AsciiKind::Space;
    case PerlKind::Word:
      return AsciiKind::Word;
  }
  return AsciiKind::Word;
}

CodepointSet unicode_perl(PerlKind kind) {
  std::span<const CodepointRange> table = kind == PerlKind::Digit   ? unicode::perl_digit()
                                          : kind == PerlKind::Space ? unicode::perl_space()
                                                                    : unicode::perl_word();
  return CodepointSet(table.begin(), table.end());
}

ByteRangeSet to_bytes(const CodepointSet& set) {
  ByteRangeSet out;
  for (const CodepointRange& r : set) {
    if (r.lo > 0xFF) break;
    out.push_back(
        {static_cast<std::uint8_t>(r.lo), static_cast<std::uint8_t>(std::min<char32_t>(r.hi, 0xFF))});
  }
  return out;
}

CodepointSet from_bytes(const ByteRangeSet& set) {
  CodepointSet out;
  for (const ByteRange& r : set) out.push_back({r.lo, r.hi});
  return out;
}

// Whether some part of the form can match or assert inside a UTF-8
// sequence: a literal that is not UTF-8 (it holds some bytes of a character
// without the rest), a class of bytes with one of 0x80 or above (no such
// byte alone is a character), or an ASCII assertion that holds between two
// bytes that are not ASCII word bytes, as (?-u:\B) and the ASCII half
// boundaries do. What a {0} leaves out is no part of the form.
bool can_match_inside_characters(const Hir& hir) {
  const std::vector<bool> part = reachable_nodes(hir);
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (!part[i]) continue;
    const Node& node = hir.nodes[i];
    switch (node.kind) {
      case NodeKind::Literal:
        if (!base::is_valid_utf8(node.bytes)) return true;
        break;
      case NodeKind::ClassBytes:
        if (!node.byte_ranges.empty() && node.byte_ranges.back().hi >= 0x80) return true;
        break;
      case NodeKind::Look:
        if (node.look == Look::NotWordAscii || node.look == Look::WordStartHalfAscii ||
            node.look == Look::WordEndHalfAscii) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

class Translator {
 public:
  Translator(const Ast& ast, std::uint8_t flags, std::size_t size_limit)
      : ast_(ast),
        pool_(hir_),
        tally_(size_limit),
        copies_cap_(std::min<std::uint64_t>(size_limit, UINT64_MAX - 1) + 1),
        flags_(flags) {}

  base::Result<Hir, SyntaxError> run() {
    Piece root;
    if (!translate(ast_.root, root)) return base::fail(*error_);
    hir_.root = materialise(root);
    // Kept as the complement: the bytes that the dropped parts name.
    hir_.dropped_bytes = base::ByteSet::all();
    hir_.dropped_bytes.remove_all(dropped_);
    hir_.dropped_bytes.insert_all(ast_.dropped_bytes);
    if (over_limit_) {
      return base::fail(SyntaxError{ErrorKind::SizeLimitExceeded, ast_.nodes[ast_.root].span, std::nullopt});
    }
    // A pattern that can match or assert inside a character is searched
    // byte by byte as a whole, and its \B with it.
    if (can_match_inside_characters(hir_)) {
      for (Node& node : hir_.nodes) {
        if (node.kind == NodeKind::Look && node.look == Look::NotWordUnicode) {
          node.look = Look::NotWordUnicodeBytewise;
        }
      }
    }
    return std::move(hir_);
  }

  // As for what a {0} leaves out: translated for the bytes it names only.
  base::ByteSet named(AstId id) {
    copies_ = 0;
    Piece piece;
    translate(id, piece);
    base::ByteSet named = base::ByteSet::all();
    named.remove_all(dropped_);
    return named;
  }

 private:
  // A translated subtree. Literal text is held back rather than added as a
  // node, so that a sequence of literals becomes one Literal node.
  struct Piece {
    bool is_literal = true;
    std::string bytes;
    NodeId id = 0;
  };

  bool on(std::uint8_t bit) const { return (flags_ & bit) != 0; }
  bool unicode() const { return on(FLAG_UNICODE); }

  bool fail(ErrorKind kind, Span span) {
    error_ = SyntaxError{kind, span, std::nullopt};
    return false;
  }

  NodeId materialise(Piece& piece) {
    if (!piece.is_literal) return piece.id;
    Node node;
    if (piece.bytes.empty()) {
      node.kind = NodeKind::Empty;
    } else {
      node.kind = NodeKind::Literal;
      node.bytes = std::move(piece.bytes);
    }
    piece = Piece{false, {}, add_node(std::move(node))};
    return piece.id;
  }

  // Adds a node that the automaton will hold copies_ times; an equal node
  // added before is shared rather than stored again. What a {0} leaves out
  // (copies_ 0) is translated for its faults only and not kept; past the
  // size limit nothing is kept any more.
  NodeId add_node(Node node) {
    if (over_limit_) return 0;
    if (copies_ == 0) {
      remove_named_bytes(node, dropped_);
      return 0;
    }
    if (!tally_.add(node, copies_)) {
      over_limit_ = true;
      pool_.clear();
      hir_ = Hir{};
      return 0;
    }
    return pool_.add(std::move(node));
  }

  // A sequence being translated: the parts made into nodes so far, and the
  // literal text after them, held back so that adjacent literals become one.
  struct Sequence {
    std::vector<NodeId> ids;
    std::string literal;
  };

  void append(Sequence& seq, const Piece& piece, std::uint64_t times = 1) {
    if (piece.is_literal) {
      if (piece.bytes.empty()) return;
      if (times == 1) {
        seq.literal += piece.bytes;
      } else {
        seq.literal.reserve(seq.literal.size() + piece.bytes.size() * times);
        for (std::uint64_t i = 0; i < times; ++i) seq.literal += piece.bytes;
      }
      return;
    }
    flush_literal(seq);
    if (over_limit_) return;
    seq.ids.insert(seq.ids.end(), times, piece.id);
  }

  void flush_literal(Sequence& seq) {
    if (seq.literal.empty()) return;
    Piece literal{true, std::move(seq.literal), 0};
    seq.literal.clear();
    const NodeId id = materialise(literal);
    if (!over_limit_) seq.ids.push_back(id);
  }

  // The sequence as one piece: its literal when it holds nothing else, its
  // one node when that is all, else a concatenation.
  Piece finish(Sequence& seq) {
    if (seq.ids.empty()) return Piece{true, std::move(seq.literal), 0};
    if (seq.ids.size() == 1 && seq.literal.empty()) return Piece{false, {}, seq.ids[0]};
    flush_literal(seq);
    Node cat;
    cat.kind = NodeKind::Concat;
    cat.children = std::move(seq.ids);
    return node_piece(std::move(cat));
  }

  Piece node_piece(Node node) { return Piece{false, {}, add_node(std::move(node))}; }

  Piece unicode_class_piece(CodepointSet set) {
    Node node;
    node.kind = NodeKind::ClassUnicode;
    node.codepoints = std::move(set);
    return node_piece(std::move(node));
  }

  Piece byte_class_piece(const CodepointSet& set) { return byte_class_piece(to_bytes(set)); }

  Piece byte_class_piece(ByteRangeSet ranges) {
    Node node;
    node.kind = NodeKind::ClassBytes;
    node.byte_ranges = std::move(ranges);
    return node_piece(std::move(node));
  }

  Piece look_piece(Look look) {
    Node node;
    node.kind = NodeKind::Look;
    node.look = look;
    return node_piece(std::move(node));
  }

  // Case folding then negation, in that order: (?i)[^k] must exclude K and
  // the Kelvin sign too. In byte mode the class lives within 0..255.
  void fold_and_negate(CodepointSet& set, bool negated) {
    if (on(FLAG_CASE_INSENSITIVE)) {
      if (unicode()) {
        unicode::add_simple_case_folds(set);
        canonicalise(set);
      } else {
        ByteRangeSet bytes = to_bytes(set);
        add_ascii_case_folds(bytes);
        set = from_bytes(bytes);
      }
    }
    if (negated) {
      if (unicode()) {
        negate(set);
      } else {
        ByteRangeSet bytes = to_bytes(set);
        negate(bytes);
        set = from_bytes(bytes);
      }
    }
  }

  bool translate(AstId id, Piece& out) {
    const AstNode& node = ast_.nodes[id];
    switch (node.kind) {
      case AstKind::Empty:
        out = Piece{};
        return true;
      case AstKind::Flags:
        flags_ = static_cast<std::uint8_t>((flags_ | node.flags.on) & ~node.flags.off);
        out = Piece{};
        return true;
      case AstKind::Literal:
        return translate_literal(node, out);
      case AstKind::LiteralRun:
      case AstKind::Copies:
        return translate_concat(std::span<const AstId>(&id, 1), out);
      case AstKind::Dot:
        out = translate_dot();
        return true;
      case AstKind::Assertion:
        out = look_piece(look_for(node.assertion));
        return true;
      case AstKind::Perl:
      case AstKind::Property:
      case AstKind::Bracketed: {
        CodepointSet set;
        if (!class_set(id, set)) return false;
        out = unicode() ? unicode_class_piece(std::move(set)) : byte_class_piece(set);
        return true;
      }
      case AstKind::Repetition: {
        Node rep;
        rep.kind = NodeKind::Repeat;
        rep.min = node.min;
        rep.max = node.max == REPEAT_NO_MAX ? REPEAT_UNBOUNDED : node.max;
        // The operand is held once per copy the automaton makes of it.
        const std::uint64_t outer = copies_;
        const std::uint64_t copies = node_copies(rep);
        copies_ = copies == 0 ? 0 : outer > copies_cap_ / copies ? copies_cap_ : outer * copies;
        Piece child;
        const bool ok = translate(node.child, child);
        // Under {0} the operand is only noted for the bytes it names.
        const bool nothing = child.is_literal && child.bytes.empty();
        if (ok && !nothing) rep.children.push_back(materialise(child));
        copies_ = outer;
        if (!ok) return false;
        // x{0}, or a repetition of what compiles to nothing: the empty
        // text, which compiles to nothing as well.
        if (nothing || rep.max == 0) {
          out = Piece{};
          return true;
        }
        rep.greedy = on(FLAG_SWAP_GREED) ? !node.greedy : node.greedy;
        out = node_piece(std::move(rep));
        return true;
      }
      case AstKind::Group: {
        // A group's flags, and flags set inside it, end with the group.
        const std::uint8_t saved = flags_;
        if (node.group == GroupKind::NonCapturing) {
          flags_ = static_cast<std::uint8_t>((flags_ | node.flags.on) & ~node.flags.off);
        }
        const bool ok = translate(node.child, out);
        flags_ = saved;
        return ok;
      }
      case AstKind::Concat:
        return translate_concat(ast_.lists[node.index], out);
      case AstKind::Alternation: {
        Node alt;
        alt.kind = NodeKind::Alternate;
        for (AstId branch : ast_.lists[node.index]) {
          // Equal branches written one after another are translated once,
          // and made a node while the automaton's copies of them count.
          const std::uint64_t times = copies_of(branch);
          Piece piece;
          if (!translate_copies(branch, times, piece, true)) return false;
          if (!over_limit_) alt.children.insert(alt.children.end(), times, piece.id);
        }
        out = node_piece(std::move(alt));
        return true;
      }
      default:
        // Class items appear only below a Bracketed node.
        out = Piece{};
        return true;
    }
  }

  std::uint64_t copies_of(AstId id) const {
    const AstNode& node = ast_.nodes[id];
    return node.kind == AstKind::Copies ? node.count : 1;
  }

  // Translates `id` standing for `times` equal items in a row (a Copies
  // node's unit, or any item once): the unit is translated once, and the
  // automaton holds it `times` over. `as_node` makes the piece a node there.
  bool translate_copies(AstId id, std::uint64_t times, Piece& out, bool as_node = false) {
    const AstNode& node = ast_.nodes[id];
    const std::uint64_t outer = copies_;
    copies_ = outer > copies_cap_ / times ? copies_cap_ : outer * times;
    const bool ok = translate(node.kind == AstKind::Copies ? node.child : id, out);
    if (ok && as_node) materialise(out);
    copies_ = outer;
    return ok;
  }

  bool translate_concat(std::span<const AstId> items, Piece& out) {
    Sequence seq;
    for (AstId item : items) {
      const AstNode& node = ast_.nodes[item];
      if (node.kind == AstKind::LiteralRun) {
        if (!translate_run(node, seq)) return false;
        continue;
      }
      const std::uint64_t times = copies_of(item);
      Piece piece;
      if (!translate_copies(item, times, piece)) return false;
      append(seq, piece, times);
    }
    out = finish(seq);
    return true;
  }

  // The characters of a run, one after another, as parts of a sequence.
  bool translate_run(const AstNode& run, Sequence& seq) {
    const std::string_view text = ast_.run_text(run);
    // Fast path: the text is already the UTF-8 the form wants.
    if (unicode() && !on(FLAG_CASE_INSENSITIVE)) {
      seq.literal.append(text);
      return true;
    }
    for (std::size_t i = 0; i < text.size();) {
      AstNode literal;
      literal.kind = AstKind::Literal;
      const std::size_t length = base::decode_utf8(text, i, literal.c);  // valid: runs hold plain text
      literal.span = {static_cast<std::uint32_t>(run.span.start + i),
                      static_cast<std::uint32_t>(run.span.start + i + length)};
      Piece piece;
      if (!translate_literal(literal, piece)) return false;
      append(seq, piece);
      i += length;
    }
    return true;
  }

  bool translate_literal(const AstNode& node, Piece& out) {
    const char32_t c = node.c;
    if (!unicode()) {
      // \x80..\xFF under (?-u) is the raw byte, never case folded.
      if (node.byte_escape && c >= 0x80) {
        out = Piece{true, std::string(1, static_cast<char>(c)), 0};
        return true;
      }
      if (c >= 0x80) return fail(ErrorKind::UnicodeNotAllowed, node.span);
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (on(FLAG_CASE_INSENSITIVE) && letter) {
        ByteRangeSet both = to_bytes({{c | 0x20u, c | 0x20u}, {c & ~0x20u, c & ~0x20u}});
        canonicalise(both);
        out = byte_class_piece(std::move(both));
        return true;
      }
      out = Piece{true, std::string(1, static_cast<char>(c)), 0};
      return true;
    }
    if (on(FLAG_CASE_INSENSITIVE)) {
      CodepointSet folded{{c, c}};
      unicode::add_simple_case_folds(folded);
      if (folded.size() != 1 || folded[0] != CodepointRange{c, c}) {
        out = unicode_class_piece(std::move(folded));
        return true;
      }
    }
    out = Piece{};
    base::append_utf8(out.bytes, c);
    return true;
  }

  Piece translate_dot() {
    const bool all = on(FLAG_DOT_NEW_LINE);
    const bool crlf = on(FLAG_CRLF);
    if (unicode()) {
      CodepointSet set{{0, MAX_SCALAR}};
      if (!all) subtract(set, crlf ? CodepointSet{{'\n', '\n'}, {'\r', '\r'}} : CodepointSet{{'\n', '\n'}});
      canonicalise(set);
      return unicode_class_piece(std::move(set));
    }
    CodepointSet set{{0, 0xFF}};
    if (!all) subtract(set, crlf ? CodepointSet{{'\n', '\n'}, {'\r', '\r'}} : CodepointSet{{'\n', '\n'}});
    return byte_class_piece(set);
  }

  Look look_for(AssertionKind kind) const {
    const bool multi = on(FLAG_MULTI_LINE);
    const bool crlf = on(FLAG_CRLF);
    const bool u = unicode();
    switch (kind) {
      case AssertionKind::StartLine:
        return !multi ? Look::StartText : crlf ? Look::StartLineCrlf : Look::StartLine;
      case AssertionKind::EndLine:
        return !multi ? Look::EndText : crlf ? Look::EndLineCrlf : Look::EndLine;
      case AssertionKind::StartText:
        return Look::StartText;
      case AssertionKind::EndText:
        return Look::EndText;
      case AssertionKind::WordBoundary:
        return u ? Look::WordUnicode : Look::WordAscii;
      case AssertionKind::NotWordBoundary:
        return u ? Look::NotWordUnicode : Look::NotWordAscii;
      case AssertionKind::WordStart:
        return u ? Look::WordStartUnicode : Look::WordStartAscii;
      case AssertionKind::WordEnd:
        return u ? Look::WordEndUnicode : Look::WordEndAscii;
      case AssertionKind::WordStartHalf:
        return u ? Look::WordStartHalfUnicode : Look::WordStartHalfAscii;
      case AssertionKind::WordEndHalf:
        return u ? Look::WordEndHalfUnicode : Look::WordEndHalfAscii;
    }
    return Look::StartText;
  }

  // Under (?-u) a class member must be a byte: ASCII, or a \x escape.
  bool class_byte(char32_t c, bool byte_escape, Span span, char32_t& out) {
    if (!unicode() && c >= 0x80 && !byte_escape) return fail(ErrorKind::UnicodeNotAllowed, span);
    out = c;
    return true;
  }

  // The members of a class node (or class item) as code points; in byte
  // mode they all lie within 0..255 and stand for bytes.
  bool class_set(AstId id, CodepointSet& set) {
    const AstNode& node = ast_.nodes[id];
    switch (node.kind) {
      case AstKind::ClassEmpty:
        set.clear();
        return true;
      case AstKind::Literal: {
        char32_t c = 0;
        if (!class_byte(node.c, node.byte_escape, node.span, c)) return false;
        set = {{c, c}};
        return true;
      }
      case AstKind::LiteralRun: {
        // ASCII members are gathered in a bit set first: a long run repeats
        // them, and the set stays as short as the distinct members.
        set.clear();
        std::uint64_t ascii[2] = {0, 0};
        const std::string_view text = ast_.run_text(node);
        for (std::size_t i = 0; i < text.size();) {
          char32_t c = 0;
          const std::size_t length = base::decode_utf8(text, i, c);
          if (c < 0x80) {
            ascii[c >> 6] |= std::uint64_t{1} << (c & 63);
          } else {
            const Span span{static_cast<std::uint32_t>(node.span.start + i),
                            static_cast<std::uint32_t>(node.span.start + i + length)};
            if (!class_byte(c, false, span, c)) return false;
            set.push_back({c, c});
          }
          i += length;
        }
        for (char32_t b = 0; b < 0x80; ++b) {
          if ((ascii[b >> 6] >> (b & 63)) & 1) set.push_back({b, b});
        }
        canonicalise(set);
        return true;
      }
      case AstKind::ClassRange: {
        const AstNode& first = ast_.nodes[node.child];
        const AstNode& last = ast_.nodes[node.child2];
        char32_t lo = 0;
        char32_t hi = 0;
        if (!class_byte(first.c, first.byte_escape, first.span, lo)) return false;
        if (!class_byte(last.c, last.byte_escape, last.span, hi)) return false;
        set = {{lo, hi}};
        canonicalise(set);  // a range across U+D800..U+DFFF loses the surrogates
        return true;
      }
      case AstKind::ClassAscii:
        set = ascii_class(node.ascii);
        fold_and_negate(set, node.negated);
        return true;
      case AstKind::Perl:
        set = unicode() ? unicode_perl(node.perl) : ascii_class(ascii_for_perl(node.perl));
        if (node.negated) {
          const std::uint8_t saved = flags_;
          flags_ &= static_cast<std::uint8_t>(~FLAG_CASE_INSENSITIVE);  // already closed under folding
          fold_and_negate(set, true);
          flags_ = saved;
        }
        return true;
      case AstKind::Property:
        return property_set(node, set);
      case AstKind::Bracketed:
        if (!class_set(node.child, set)) return false;
        fold_and_negate(set, node.negated);
        return true;
      case AstKind::Copies:
        // A class member written again adds nothing to the set.
        return class_set(node.child, set);
      case AstKind::ClassUnion: {
        set.clear();
        for (AstId item : ast_.lists[node.index]) {
          CodepointSet part;
          if (!class_set(item, part)) return false;
          set.insert(set.end(), part.begin(), part.end());
        }
        canonicalise(set);
        return true;
      }
      case AstKind::ClassOp: {
        CodepointSet rhs;
        if (!class_set(node.child, set) || !class_set(node.child2, rhs)) return false;
        fold_and_negate(set, false);
        fold_and_negate(rhs, false);
        switch (node.op) {
          case ClassOpKind::Intersection:
            intersect_with(set, rhs);
            break;
          case ClassOpKind::Difference:
            subtract(set, rhs);
            break;
          case ClassOpKind::SymmetricDifference:
            symmetric_difference_with(set, rhs);
            break;
        }
        return true;
      }
      default:
        set.clear();
        return true;
    }
  }

  bool property_set(const AstNode& node, CodepointSet& set) {
    if (!unicode()) return fail(ErrorKind::UnicodeNotAllowed, node.span);
    const PropertyQuery& query = ast_.properties[node.index];
    auto result = unicode::property_class(query.name, query.value, query.is_pair);
    if (!result.ok()) {
      return fail(result.error() == unicode::PropertyError::PropertyNotFound
                      ? ErrorKind::UnicodePropertyNotFound
                      : ErrorKind::UnicodePropertyValueNotFound,
                  node.span);
    }
    set = std::move(result).value();
    canonicalise(set);
    fold_and_negate(set, node.negated != query.not_equal);
    return true;
  }

  const Ast& ast_;
  Hir hir_;
  NodePool pool_;
  SizeTally tally_;
  const std::uint64_t copies_cap_;  // past the limit any node would be too many copies
  std::uint64_t copies_ = 1;        // copies of what is being translated, from the repetitions around it
  bool over_limit_ = false;         // the form was dropped: only faults are looked for now
  base::ByteSet dropped_ = base::ByteSet::all();  // less the bytes that parts left out name
  std::uint8_t flags_;
  std::optional<SyntaxError> error_;
};

}  // namespace

std::uint8_t flag_bits(const Flags& flags) {
  return static_cast<std::uint8_t>(
      (flags.case_insensitive ? FLAG_CASE_INSENSITIVE : 0) | (flags.multi_line ? FLAG_MULTI_LINE : 0) |
      (flags.dot_matches_new_line ? FLAG_DOT_NEW_LINE : 0) | (flags.swap_greed ? FLAG_SWAP_GREED : 0) |
      (flags.ignore_whitespace ? FLAG_IGNORE_WHITESPACE : 0) | (flags.unicode ? FLAG_UNICODE : 0) |
      (flags.crlf ? FLAG_CRLF : 0));
}

base::Result<Hir, SyntaxError> translate(const Ast& ast, const Flags& flags, std::size_t size_limit) {
  return Translator(ast, flag_bits(flags), size_limit).run();
}

base::ByteSet named_bytes(const Ast& ast, AstId id, std::uint8_t flags) {
  return Translator(ast, flags, COMPILED_SIZE_LIMIT).named(id);
}

}  // namespace sidecar::regex
