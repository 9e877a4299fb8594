// UTF-8 validation with a vector fast path for ASCII: SSE2 on x86-64, NEON
// on arm64 (each part of every such processor, so no run-time dispatch is
// needed), eight bytes in a word elsewhere.
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/simd.h"

namespace sidecar::base {

namespace {

// Skips ASCII from `i` on; returns the index of the first byte >= 0x80 or the
// end of the text.
std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
#if SIDECAR_SIMD_X86
  while (i + 32 <= n) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    int mask = _mm_movemask_epi8(_mm_or_si128(a, b));
    if (mask != 0) {
      int lo = _mm_movemask_epi8(a);
      return i + (lo != 0 ? __builtin_ctz(static_cast<unsigned>(lo))
                          : 16 + __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(b))));
    }
    i += 32;
  }
  // What is left, at most 31 bytes, in at most two loads of 16. The last
  // one ends at the end and may reach back before `i`: the bytes there do
  // not count.
  if (n >= 16 && i < n) {
    if (i + 16 < n) {
      const unsigned mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
      if (mask != 0) return i + __builtin_ctz(mask);
      i += 16;
    }
    const std::size_t last = n - 16;
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last))));
    if (last < i) mask &= ~0u << (i - last);
    return mask != 0 ? last + __builtin_ctz(mask) : n;
  }
#elif SIDECAR_SIMD_NEON
  // The word loop below finds the first non-ASCII byte of a block that has one.
  while (i + 32 <= n && vmaxvq_u8(vorrq_u8(vld1q_u8(p + i), vld1q_u8(p + i + 16))) < 0x80) i += 32;
#endif
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The second byte after each lead byte is constrained more tightly than "a
// continuation byte" for E0, ED, F0 and F4: that is what rules out overlong
// forms, surrogates and values above U+10FFFF.
struct LeadRule {
  std::uint8_t length;  // whole sequence, 0 for a byte that cannot lead
  std::uint8_t second_lo;
  std::uint8_t second_hi;
  std::uint8_t value_bits;  // mask of the lead byte's share of the value
};

constexpr LeadRule lead_rule(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF, 0x1F};
  if (b == 0xE0) return {3, 0xA0, 0xBF, 0x0F};
  if (b == 0xED) return {3, 0x80, 0x9F, 0x0F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF, 0x0F};
  if (b == 0xF0) return {4, 0x90, 0xBF, 0x07};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF, 0x07};
  if (b == 0xF4) return {4, 0x80, 0x8F, 0x07};
  return {0, 0, 0, 0};
}

// How many bytes at `p` (a byte >= 0x80, with `left` bytes available) form a
// well-formed sequence, or, when they do not, the negated length of the
// maximal invalid subpart (always at least one byte).
int sequence_at(const unsigned char* p, std::size_t left) {
  const LeadRule rule = lead_rule(p[0]);
  if (rule.length == 0) return -1;
  if (left < 2 || p[1] < rule.second_lo || p[1] > rule.second_hi) return -1;
  for (int k = 2; k < rule.length; ++k) {
    if (static_cast<std::size_t>(k) >= left || (p[k] & 0xC0) != 0x80) return -k;
  }
  return rule.length;
}

// The end of the longest well-formed prefix, the text before `i` being
// known to be well-formed and to end on a character boundary.
std::size_t valid_prefix_from(const unsigned char* p, std::size_t i, std::size_t n) {
  for (;;) {
    i = skip_ascii(p, i, n);
    if (i >= n) return n;
    const int len = sequence_at(p + i, n - i);
    if (len < 0) return i;
    i += static_cast<std::size_t>(len);
  }
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
  return valid_prefix_from(reinterpret_cast<const unsigned char*>(text.data()), 0, text.size());
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

Utf8Scan scan_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Fast path: an ASCII text is over after the first skip.
  const std::size_t first = skip_ascii(p, 0, n);
  if (first == n) return {true, true};
  return {valid_prefix_from(p, first, n) == n, false};
}

std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& value) {
  if (at >= text.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  if (p[0] < 0x80) {
    value = p[0];
    return 1;
  }
  const int length = sequence_at(p, text.size() - at);
  if (length < 0) return 0;
  value = p[0] & lead_rule(p[0]).value_bits;
  for (int k = 1; k < length; ++k) value = (value << 6) | (p[k] & 0x3F);
  return static_cast<std::size_t>(length);
}

std::string to_utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = valid_prefix_from(p, 0, n);
  // Fast path: nothing to replace.
  if (i == n) return std::string(bytes);
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(n + 8);
  out.append(bytes.substr(0, i));
  while (i < n) {
    // The valid prefix ended here, so an invalid subpart starts here.
    out.append(REPLACEMENT);
    i += static_cast<std::size_t>(-sequence_at(p + i, n - i));
    const std::size_t valid_end = valid_prefix_from(p, i, n);
    out.append(bytes.substr(i, valid_end - i));
    i = valid_end;
  }
  return out;
}

}  // namespace sidecar::base
