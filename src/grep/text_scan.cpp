// Line-feed counting: 32 bytes at a time with AVX2 where the processor has
// it, else 16 with SSE2 on x86-64 or NEON on arm64, and a plain loop for the
// rest (and everywhere in a build without vector paths).
#include "grep/text_scan.h"

#include <cstring>

#include "base/simd.h"

namespace sidecar::grep {
namespace {

#if SIDECAR_SIMD_X86 || SIDECAR_SIMD_NEON
// Per-lane byte counters: a compare yields -1 per hit, so subtracting it
// counts up; they are folded into the total before any lane can pass 255.
constexpr std::size_t LANE_LIMIT = 255;
#endif

#if SIDECAR_SIMD_X86
// Counts the line feeds in whole 32-byte blocks from p[i], moving i past them.
__attribute__((target("avx2"))) std::uint64_t count_blocks_avx2(const std::uint8_t* p, std::size_t n,
                                                                std::size_t& i) {
  const __m256i line_feed = _mm256_set1_epi8('\n');
  std::uint64_t total = 0;
  while (i + 32 <= n) {
    __m256i lanes = _mm256_setzero_si256();
    for (std::size_t rounds = 0; rounds < LANE_LIMIT && i + 32 <= n; ++rounds, i += 32) {
      const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(chunk, line_feed));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    total += static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  return total;
}

// The same in 16-byte blocks.
std::uint64_t count_blocks_sse2(const std::uint8_t* p, std::size_t n, std::size_t& i) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  std::uint64_t total = 0;
  while (i + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t rounds = 0; rounds < LANE_LIMIT && i + 16 <= n; ++rounds, i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return total;
}
#endif

#if SIDECAR_SIMD_NEON
// The same in 16-byte blocks with NEON; a lane sum of at most 16 * 255 fits
// the across-lanes add's 16 bits.
std::uint64_t count_blocks_neon(const std::uint8_t* p, std::size_t n, std::size_t& i) {
  const uint8x16_t line_feed = vdupq_n_u8('\n');
  std::uint64_t total = 0;
  while (i + 16 <= n) {
    uint8x16_t lanes = vdupq_n_u8(0);
    for (std::size_t rounds = 0; rounds < LANE_LIMIT && i + 16 <= n; ++rounds, i += 16) {
      lanes = vsubq_u8(lanes, vceqq_u8(vld1q_u8(p + i), line_feed));
    }
    total += vaddlvq_u8(lanes);
  }
  return total;
}
#endif

}  // namespace

std::uint64_t count_line_feeds(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
#if SIDECAR_SIMD_X86
  std::uint64_t total = base::cpu_has_avx2() ? count_blocks_avx2(p, n, i) : 0;
  total += count_blocks_sse2(p, n, i);
#elif SIDECAR_SIMD_NEON
  std::uint64_t total = count_blocks_neon(p, n, i);
#else
  std::uint64_t total = 0;
#endif
  for (; i < n; ++i) total += p[i] == '\n';
  return total;
}

}  // namespace sidecar::grep
