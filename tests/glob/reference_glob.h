// A second, deliberately plain reading of the glob dialect, for tests and the
// fuzz target only: a recursive-descent parser into elements and a matcher
// that carries the set of reachable text positions through them. It shares
// no code with the translator, so the two can be compared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::testing {

// Parses a glob into a list of elements and matches text by tracking which byte positions can be
// reached after each one. The constructor does the parsing, moving one cursor through the pattern
// and recursing for brace groups; a failure leaves an error text and an empty element list.
// Matching then reads only the finished elements, so the pattern's storage has to live no longer
// than the constructor call. Because empty elements accept the empty text, error() must be checked
// before matches() is relied on.
class ReferenceGlob {
 public:
  // Parses `pattern`; error() holds the full "error parsing glob ..." text
  // when it does not compile.
  explicit ReferenceGlob(std::string_view pattern) : pattern_(pattern) {
    std::optional<Sequence> top = parse_sequence(false);
    if (top && at_ < pattern_.size()) {
      // Only a '}' stops the top level early.
      fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
      top.reset();
    }
    if (top) top_ = std::move(*top);
  }

  const std::optional<std::string>& error() const { return error_; }

  // Matching covers the whole text: it starts with position 0 alone and succeeds if the position
  // after the last byte is reachable.
  bool matches(std::string_view text) const {
    Positions start(text.size() + 1, false);
    start[0] = true;
    return apply(top_, text, start)[text.size()];
  }

 private:
  struct Element;
  using Sequence = std::vector<Element>;
  using Positions = std::vector<bool>;
  enum class Kind { Byte, AnyByte, AnyRun, Directories, Class, Group };
  struct Element {
    Kind kind = Kind::Byte;
    std::uint8_t byte = 0;
    // Shared, so copying an element does not copy the table.
    std::shared_ptr<std::array<bool, 256>> set;  // Class
    std::vector<Sequence> branches;              // Group
  };

  struct Char {
    std::uint32_t value;
    std::string_view text;
    // True for a byte that is not part of valid UTF-8; value is then the byte itself rather than a
    // code point.
    bool raw;
  };

  // The UTF-8 form of scalar value `c`, written into `out`; returns its length.
  static std::size_t encode(std::uint32_t c, char* out) {
    if (c < 0x80) {
      out[0] = static_cast<char>(c);
      return 1;
    }
    if (c < 0x800) {
      out[0] = static_cast<char>(0xC0 | (c >> 6));
      out[1] = static_cast<char>(0x80 | (c & 0x3F));
      return 2;
    }
    if (c < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (c >> 12));
      out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (c & 0x3F));
      return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
  }

  // Decodes by trying every candidate length and keeping the one whose
  // canonical encoding reproduces the bytes.
  Char next_char() const {
    const auto lead = static_cast<std::uint8_t>(pattern_[at_]);
    // A continuation byte (0x80 to 0xBF) cannot start a character; length 0 sends it to the raw
    // case at the end.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length > 1 && at_ + length <= pattern_.size()) {
      // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
      // and 4. For C3 A9 that gives 3, then (3 << 6) | 0x29 = 0xE9.
      std::uint32_t value = lead & (0x7F >> length);
      for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (pattern_[at_ + i] & 0x3F);
      const bool scalar = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
      char form[4];
      // Re-encoding rejects overlong forms: C0 80 decodes to 0, whose encoding is one byte, so C0
      // is returned as raw.
      if (scalar && std::string_view(form, encode(value, form)) == pattern_.substr(at_, length)) {
        return {value, pattern_.substr(at_, length), false};
      }
    }
    if (length == 1) return {lead, pattern_.substr(at_, 1), false};
    return {lead, pattern_.substr(at_, 1), true};
  }

  void fail(std::string_view reason) {
    if (!error_) error_ = "error parsing glob '" + std::string(pattern_) + "': " + std::string(reason);
  }

  static bool separator(char c) { return c == '/' || c == '\\'; }

  std::optional<Sequence> parse_sequence(bool in_group) {
    Sequence sequence;
    while (at_ < pattern_.size()) {
      const char c = pattern_[at_];
      // The stopping character is left unread for the caller: a group needs to know whether it was
      // `,` or `}`, and the constructor treats a leftover `}` as an error. At the top level a
      // comma is an ordinary byte.
      if (c == '}' || (in_group && c == ',')) return sequence;
      if (c == '{') {
        ++at_;
        Element group{Kind::Group};
        for (;;) {
          std::optional<Sequence> branch = parse_sequence(true);
          if (!branch) return std::nullopt;
          // Empty branches are dropped, so `a{,b}` matches "ab" but not "a", and `{}` has no
          // branch and matches nothing.
          if (!branch->empty()) group.branches.push_back(std::move(*branch));
          if (at_ >= pattern_.size()) {
            fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
            return std::nullopt;
          }
          if (pattern_[at_++] == '}') break;
        }
        sequence.push_back(std::move(group));
      } else if (c == '[') {
        ++at_;
        std::optional<Element> set = parse_class();
        if (!set) return std::nullopt;
        sequence.push_back(std::move(*set));
      } else if (c == '?') {
        ++at_;
        sequence.push_back({Kind::AnyByte});
      } else if (c == '*') {
        std::size_t end = at_;
        while (end < pattern_.size() && pattern_[end] == '*') ++end;
        // The start of the pattern counts as following a separator.
        const char before = at_ == 0 ? '/' : pattern_[at_ - 1];
        const bool starts_component = separator(before) || before == '{' || (in_group && before == ',');
        if (end - at_ == 2 && starts_component && end < pattern_.size() && separator(pattern_[end])) {
          sequence.push_back({Kind::Directories});
          at_ = end + 1;
        } else {
          sequence.push_back({Kind::AnyRun});
          at_ = end;
        }
      } else {
        ++at_;
        // A backslash is no escape here; it stands for a slash. Characters of several bytes become
        // one element per byte.
        sequence.push_back({Kind::Byte, static_cast<std::uint8_t>(c == '\\' ? '/' : c)});
      }
    }
    return sequence;
  }

  std::optional<Element> parse_class() {
    bool negated = false;
    if (at_ < pattern_.size() && (pattern_[at_] == '!' || pattern_[at_] == '^')) negated = true, ++at_;
    std::vector<Char> chars;
    bool closed = false;
    while (at_ < pattern_.size()) {
      // A `]` in first place is a member, so `[]]` matches "]".
      if (pattern_[at_] == ']' && !chars.empty()) {
        ++at_;
        closed = true;
        break;
      }
      Char c = next_char();
      at_ += c.text.size();
      chars.push_back(c);
    }
    auto set = std::make_shared<std::array<bool, 256>>();
    set->fill(false);
    for (std::size_t j = 0; j < chars.size();) {
      // A dash makes a range only between two members. `[a-c-e]` is the range a to c followed by a
      // literal `-` and `e`, and in `[a-]` the dash is literal.
      if (j + 2 < chars.size() && chars[j + 1].value == '-' && !chars[j + 1].raw) {
        const Char& lo = chars[j];
        const Char& hi = chars[j + 2];
        if (lo.value > hi.value) {
          fail("invalid range; '" + std::string(lo.text) + "' > '" + std::string(hi.text) + "'");
          return std::nullopt;
        }
        // With a raw endpoint the range runs over byte values; the bound of 256 matters when the
        // other end is a larger code point.
        if (lo.raw || hi.raw) {
          for (std::uint32_t b = lo.value; b <= hi.value && b < 256; ++b) (*set)[b] = true;
        } else {
          // A class matches one byte, so the range contributes the bytes of its characters'
          // encodings: `[à-é]` sets C3 and A0 to A9. Surrogates are skipped because they have no
          // UTF-8 form.
          for (std::uint32_t c = lo.value; c <= hi.value; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            char form[4];
            const std::size_t length = encode(c, form);
            for (std::size_t i = 0; i < length; ++i) (*set)[static_cast<std::uint8_t>(form[i])] = true;
          }
        }
        j += 3;
      } else {
        for (char b : chars[j].text) (*set)[static_cast<std::uint8_t>(b)] = true;
        j += 1;
      }
    }
    // Tested after the ranges, so `[z-a` is reported as an invalid range rather than as unclosed.
    if (!closed) {
      fail("unclosed character class; missing ']'");
      return std::nullopt;
    }
    // The flip covers all 256 bytes, so `[!a]` also matches a slash.
    if (negated) {
      for (bool& member : *set) member = !member;
    }
    Element element{Kind::Class};
    element.set = std::move(set);
    return element;
  }

  // Works on the whole set of positions at once, so alternatives merge instead of being retried.
  // Once the set is empty it stays empty through the remaining elements.
  static Positions apply(const Sequence& sequence, std::string_view text, Positions in) {
    const std::size_t n = text.size();
    for (const Element& element : sequence) {
      Positions out(n + 1, false);
      for (std::size_t p = 0; p <= n; ++p) {
        if (!in[p]) continue;
        switch (element.kind) {
          case Kind::Byte:
            if (p < n && static_cast<std::uint8_t>(text[p]) == element.byte) out[p + 1] = true;
            break;
          case Kind::AnyByte:
            if (p < n) out[p + 1] = true;
            break;
          case Kind::Class:
            if (p < n && (*element.set)[static_cast<std::uint8_t>(text[p])]) out[p + 1] = true;
            break;
          case Kind::AnyRun:
            for (std::size_t q = p; q <= n; ++q) out[q] = true;
            break;
          case Kind::Directories:
            // Staying at p stands for no directory at all; the loop adds the position after each
            // later slash. From 0 in "x/y/b" that gives 0, 2 and 4.
            out[p] = true;
            for (std::size_t q = p + 1; q <= n; ++q) {
              if (text[q - 1] == '/') out[q] = true;
            }
            break;
          case Kind::Group:
            break;
        }
      }
      if (element.kind == Kind::Group) {
        for (const Sequence& branch : element.branches) {
          // Each branch starts from the same incoming positions, and the results are united. This
          // happens once per group, outside the loop over positions, because the recursive call
          // already takes the complete set.
          Positions reached = apply(branch, text, in);
          for (std::size_t q = 0; q <= n; ++q) out[q] = out[q] || reached[q];
        }
      }
      in = std::move(out);
    }
    return in;
  }

  std::string_view pattern_;
  std::size_t at_ = 0;
  Sequence top_;
  std::optional<std::string> error_;
};

}  // namespace sidecar::testing
