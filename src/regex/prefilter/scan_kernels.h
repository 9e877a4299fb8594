// The vector scans of the literal searcher (literal_search.cpp, their only
// user): each finds the positions whose bytes at two offsets lie in two
// small sets (or two byte ranges), or whose bytes at three offsets share a
// bucket, and hands them to a check of the whole candidate. On x86-64
// SSE2, and AVX2 where the processor has it; NEON on arm64; a plain loop
// in a build without vector paths, and for the ends of the text.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/simd.h"

namespace sidecar::regex::scan {

struct ScanArgs {
  const std::uint8_t* text;
  std::size_t n;
  std::uint32_t off1;
  std::uint32_t off2;
  const std::uint8_t* set1;
  const std::uint8_t* set2;
  int n1;
  int n2;
  std::uint8_t or1;
  std::uint8_t or2;
  std::uint8_t lo1;
  std::uint8_t lo2;
  std::uint8_t span1;
  std::uint8_t span2;
};

// Calls `check(p)` for each position p >= from (and p + max offset < n) whose
// bytes at the two offsets are in the two sets, in order, until it returns
// true; returns that p or npos.
template <typename Check>
std::size_t scan_scalar(const ScanArgs& a, std::size_t from, std::size_t to, Check& check) {
  for (std::size_t p = from; p < to; ++p) {
    const std::uint8_t b1 = a.text[p + a.off1] | a.or1;
    const std::uint8_t b2 = a.text[p + a.off2] | a.or2;
    bool in1 = false;
    bool in2 = false;
    for (int k = 0; k < a.n1; ++k) in1 |= b1 == a.set1[k];
    for (int k = 0; k < a.n2; ++k) in2 |= b2 == a.set2[k];
    if (in1 && in2 && check(p)) return p;
  }
  return std::string_view::npos;
}

// scan_scalar for offsets that hold byte ranges.
template <typename Check>
std::size_t scan_ranges_scalar(const ScanArgs& a, std::size_t from, std::size_t to, Check& check) {
  for (std::size_t p = from; p < to; ++p) {
    const auto d1 = static_cast<std::uint8_t>((a.text[p + a.off1] | a.or1) - a.lo1);
    const auto d2 = static_cast<std::uint8_t>((a.text[p + a.off2] | a.or2) - a.lo2);
    if (d1 <= a.span1 && d2 <= a.span2 && check(p)) return p;
  }
  return std::string_view::npos;
}

// The first of a vector step's candidates that `check` accepts, or npos:
// bit k * LANE_BITS of `mask` stands for position p + k.
template <unsigned LANE_BITS = 1, typename Mask, typename Check>
std::size_t first_accepted(Mask mask, std::size_t p, Check& check) {
  for (; mask != 0; mask &= mask - 1) {
    const std::size_t c = p + static_cast<std::size_t>(std::countr_zero(mask)) / LANE_BITS;
    if (check(c)) return c;
  }
  return std::string_view::npos;
}

#if SIDECAR_SIMD_X86
template <typename Check>
std::size_t scan_sse2(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t last = std::max(a.off1, a.off2);
  const std::size_t to = a.n - last;  // candidates are p < to
  __m128i s1[8];
  __m128i s2[8];
  for (int k = 0; k < a.n1; ++k) s1[k] = _mm_set1_epi8(static_cast<char>(a.set1[k]));
  for (int k = 0; k < a.n2; ++k) s2[k] = _mm_set1_epi8(static_cast<char>(a.set2[k]));
  const __m128i or1 = _mm_set1_epi8(static_cast<char>(a.or1));
  const __m128i or2 = _mm_set1_epi8(static_cast<char>(a.or2));
  std::size_t p = from;
  for (; p + 16 <= to; p += 16) {
    const __m128i v1 =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.text + p + a.off1)), or1);
    const __m128i v2 =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.text + p + a.off2)), or2);
    __m128i m1 = _mm_cmpeq_epi8(v1, s1[0]);
    for (int k = 1; k < a.n1; ++k) m1 = _mm_or_si128(m1, _mm_cmpeq_epi8(v1, s1[k]));
    __m128i m2 = _mm_cmpeq_epi8(v2, s2[0]);
    for (int k = 1; k < a.n2; ++k) m2 = _mm_or_si128(m2, _mm_cmpeq_epi8(v2, s2[k]));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(m1, m2)));
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_scalar(a, p, to, check);
}

template <typename Check>
__attribute__((target("avx2"))) std::size_t scan_avx2(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t last = std::max(a.off1, a.off2);
  const std::size_t to = a.n - last;
  __m256i s1[8];
  __m256i s2[8];
  for (int k = 0; k < a.n1; ++k) s1[k] = _mm256_set1_epi8(static_cast<char>(a.set1[k]));
  for (int k = 0; k < a.n2; ++k) s2[k] = _mm256_set1_epi8(static_cast<char>(a.set2[k]));
  const __m256i or1 = _mm256_set1_epi8(static_cast<char>(a.or1));
  const __m256i or2 = _mm256_set1_epi8(static_cast<char>(a.or2));
  std::size_t p = from;
  if (a.n1 == 1 && a.n2 == 1) {
    // Fast path: one byte at each offset, two vectors per step.
    for (; p + 64 <= to; p += 64) {
      const std::uint8_t* q = a.text + p;
      const __m256i x1 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + a.off1)), or1);
      const __m256i y1 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + a.off2)), or2);
      const __m256i x2 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 + a.off1)), or1);
      const __m256i y2 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 + a.off2)), or2);
      const __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(x1, s1[0]), _mm256_cmpeq_epi8(y1, s2[0]));
      const __m256i m2 = _mm256_and_si256(_mm256_cmpeq_epi8(x2, s1[0]), _mm256_cmpeq_epi8(y2, s2[0]));
      if (_mm256_testz_si256(_mm256_or_si256(m1, m2), _mm256_or_si256(m1, m2))) continue;
      std::uint64_t mask =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(m1)) |
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m2))) << 32);
      if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
    }
  }
  for (; p + 32 <= to; p += 32) {
    const __m256i v1 =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.text + p + a.off1)), or1);
    const __m256i v2 =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.text + p + a.off2)), or2);
    __m256i m1 = _mm256_cmpeq_epi8(v1, s1[0]);
    for (int k = 1; k < a.n1; ++k) m1 = _mm256_or_si256(m1, _mm256_cmpeq_epi8(v1, s1[k]));
    __m256i m2 = _mm256_cmpeq_epi8(v2, s2[0]);
    for (int k = 1; k < a.n2; ++k) m2 = _mm256_or_si256(m2, _mm256_cmpeq_epi8(v2, s2[k]));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(m1, m2)));
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_scalar(a, p, to, check);
}

// The lanes of `v` (with `or_mask` set) within [lo, lo + span]: bytes
// below lo wrap around past span when lo is subtracted, and SSE2 compares
// unsigned bytes only through their minimum.
inline __m128i in_range_sse2(__m128i v, __m128i or_mask, __m128i lo, __m128i span) {
  const __m128i d = _mm_sub_epi8(_mm_or_si128(v, or_mask), lo);
  return _mm_cmpeq_epi8(_mm_min_epu8(d, span), d);
}

template <typename Check>
std::size_t scan_ranges_sse2(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t to = a.n - std::max(a.off1, a.off2);  // candidates are p < to
  const __m128i or1 = _mm_set1_epi8(static_cast<char>(a.or1));
  const __m128i or2 = _mm_set1_epi8(static_cast<char>(a.or2));
  const __m128i lo1 = _mm_set1_epi8(static_cast<char>(a.lo1));
  const __m128i lo2 = _mm_set1_epi8(static_cast<char>(a.lo2));
  const __m128i span1 = _mm_set1_epi8(static_cast<char>(a.span1));
  const __m128i span2 = _mm_set1_epi8(static_cast<char>(a.span2));
  std::size_t p = from;
  for (; p + 16 <= to; p += 16) {
    const __m128i m1 = in_range_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.text + p + a.off1)),
                                     or1, lo1, span1);
    const __m128i m2 = in_range_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.text + p + a.off2)),
                                     or2, lo2, span2);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(m1, m2)));
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_ranges_scalar(a, p, to, check);
}

// in_range_sse2 with AVX2, for the 32 bytes at `q`.
__attribute__((target("avx2"))) inline __m256i in_range_avx2(const std::uint8_t* q, __m256i or_mask,
                                                             __m256i lo, __m256i span) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i d = _mm256_sub_epi8(_mm256_or_si256(v, or_mask), lo);
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, span), d);
}

// scan_ranges_sse2 with AVX2, 64 bytes per step: candidates are rare, and
// a step without one costs a single test.
template <typename Check>
__attribute__((target("avx2"))) std::size_t scan_ranges_avx2(const ScanArgs& a, std::size_t from,
                                                             Check& check) {
  const std::size_t to = a.n - std::max(a.off1, a.off2);
  const __m256i or1 = _mm256_set1_epi8(static_cast<char>(a.or1));
  const __m256i or2 = _mm256_set1_epi8(static_cast<char>(a.or2));
  const __m256i lo1 = _mm256_set1_epi8(static_cast<char>(a.lo1));
  const __m256i lo2 = _mm256_set1_epi8(static_cast<char>(a.lo2));
  const __m256i span1 = _mm256_set1_epi8(static_cast<char>(a.span1));
  const __m256i span2 = _mm256_set1_epi8(static_cast<char>(a.span2));
  std::size_t p = from;
  for (; p + 64 <= to; p += 64) {
    const std::uint8_t* q = a.text + p;
    const __m256i m1 = _mm256_and_si256(in_range_avx2(q + a.off1, or1, lo1, span1),
                                        in_range_avx2(q + a.off2, or2, lo2, span2));
    const __m256i m2 = _mm256_and_si256(in_range_avx2(q + 32 + a.off1, or1, lo1, span1),
                                        in_range_avx2(q + 32 + a.off2, or2, lo2, span2));
    const __m256i any = _mm256_or_si256(m1, m2);
    if (_mm256_testz_si256(any, any)) continue;
    std::uint64_t mask =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(m1)) |
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m2))) << 32);
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_ranges_sse2(a, p, check);
}

// Calls `check(p)` for each p >= from whose three bytes from p + at are, in
// every position, allowed by a common bucket of both their nibbles.
template <typename Check>
__attribute__((target("avx2"))) std::size_t scan_buckets_avx2(
    const std::uint8_t* text, std::size_t n, std::uint32_t at,
    const std::array<std::array<std::uint8_t, 16>, 6>& masks, std::size_t from, Check& check) {
  const std::size_t to = n - at - 2;  // candidates are p < to
  __m256i m[6];
  for (int k = 0; k < 6; ++k) {
    m[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[k].data())));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  std::size_t p = from;
  for (; p + 32 <= to; p += 32) {
    const std::uint8_t* q = text + p + at;
    __m256i r = _mm256_set1_epi8(-1);
    for (int k = 0; k < 3; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k));
      const __m256i lo = _mm256_shuffle_epi8(m[k], _mm256_and_si256(v, nibble));
      const __m256i hi = _mm256_shuffle_epi8(m[3 + k], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
      r = _mm256_and_si256(r, _mm256_and_si256(lo, hi));
    }
    unsigned mask =
        ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
    if (const std::size_t c = first_accepted(mask, p, check); c != std::string_view::npos) return c;
  }
  for (; p < to; ++p) {
    unsigned bits = 0xFF;
    for (int k = 0; k < 3; ++k) {
      const std::uint8_t b = text[p + at + k];
      bits &= masks[k][b & 15] & masks[3 + k][b >> 4];
    }
    if (bits != 0 && check(p)) return p;
  }
  return std::string_view::npos;
}
#endif

#if SIDECAR_SIMD_NEON
// scan_sse2 with NEON.
template <typename Check>
std::size_t scan_neon(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t last = std::max(a.off1, a.off2);
  const std::size_t to = a.n - last;  // candidates are p < to
  uint8x16_t s1[8];
  uint8x16_t s2[8];
  for (int k = 0; k < a.n1; ++k) s1[k] = vdupq_n_u8(a.set1[k]);
  for (int k = 0; k < a.n2; ++k) s2[k] = vdupq_n_u8(a.set2[k]);
  const uint8x16_t or1 = vdupq_n_u8(a.or1);
  const uint8x16_t or2 = vdupq_n_u8(a.or2);
  std::size_t p = from;
  for (; p + 16 <= to; p += 16) {
    const uint8x16_t v1 = vorrq_u8(vld1q_u8(a.text + p + a.off1), or1);
    const uint8x16_t v2 = vorrq_u8(vld1q_u8(a.text + p + a.off2), or2);
    uint8x16_t m1 = vceqq_u8(v1, s1[0]);
    for (int k = 1; k < a.n1; ++k) m1 = vorrq_u8(m1, vceqq_u8(v1, s1[k]));
    uint8x16_t m2 = vceqq_u8(v2, s2[0]);
    for (int k = 1; k < a.n2; ++k) m2 = vorrq_u8(m2, vceqq_u8(v2, s2[k]));
    std::uint64_t mask = base::neon_lane_mask(vandq_u8(m1, m2));
    if (const std::size_t c = first_accepted<4>(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_scalar(a, p, to, check);
}

// scan_ranges_sse2 with NEON, which compares unsigned bytes directly.
template <typename Check>
std::size_t scan_ranges_neon(const ScanArgs& a, std::size_t from, Check& check) {
  const std::size_t to = a.n - std::max(a.off1, a.off2);  // candidates are p < to
  const uint8x16_t or1 = vdupq_n_u8(a.or1);
  const uint8x16_t or2 = vdupq_n_u8(a.or2);
  const uint8x16_t lo1 = vdupq_n_u8(a.lo1);
  const uint8x16_t lo2 = vdupq_n_u8(a.lo2);
  const uint8x16_t span1 = vdupq_n_u8(a.span1);
  const uint8x16_t span2 = vdupq_n_u8(a.span2);
  std::size_t p = from;
  for (; p + 16 <= to; p += 16) {
    const uint8x16_t m1 = vcleq_u8(vsubq_u8(vorrq_u8(vld1q_u8(a.text + p + a.off1), or1), lo1), span1);
    const uint8x16_t m2 = vcleq_u8(vsubq_u8(vorrq_u8(vld1q_u8(a.text + p + a.off2), or2), lo2), span2);
    std::uint64_t mask = base::neon_lane_mask(vandq_u8(m1, m2));
    if (const std::size_t c = first_accepted<4>(mask, p, check); c != std::string_view::npos) return c;
  }
  return scan_ranges_scalar(a, p, to, check);
}
#endif

}  // namespace sidecar::regex::scan
