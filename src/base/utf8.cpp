// UTF-8 validation with an SSE2 fast path for ASCII (SSE2 is part of every
// x86-64 processor, so no run-time dispatch is needed for it).
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sidecar::base {

namespace {

// Skips ASCII from `i` on; returns the index of the first byte >= 0x80 or the
// end of the text.
std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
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

// Length of the well-formed sequence starting at p[i] (a byte >= 0x80), or 0.
std::size_t sequence_length(const unsigned char* p, std::size_t i, std::size_t n) {
  unsigned char b0 = p[i];
  auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (i + 1 >= n) return 0;
    unsigned char b1 = p[i + 1];
    // E0 needs A0..BF (no overlong forms); ED needs 80..9F (no surrogates).
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi) return 0;
    return cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (i + 1 >= n) return 0;
    unsigned char b1 = p[i + 1];
    // F0 needs 90..BF (no overlong forms); F4 needs 80..8F (nothing past U+10FFFF).
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi) return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The end of the longest well-formed prefix, the text before `i` being
// known to be well-formed and to end on a character boundary.
std::size_t valid_prefix_from(const unsigned char* p, std::size_t i, std::size_t n) {
  for (;;) {
    i = skip_ascii(p, i, n);
    if (i >= n) return n;
    const std::size_t len = sequence_length(p, i, n);
    if (len == 0) return i;
    i += len;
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

}  // namespace sidecar::base
