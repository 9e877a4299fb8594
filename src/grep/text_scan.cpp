// Line-feed counting.
#include "grep/text_scan.h"

#include <immintrin.h>

#include <cstring>

namespace sidecar::grep {
namespace {

// Per-lane byte counters: a compare yields -1 per hit, so subtracting it
// counts up; they are folded into the total before any lane can pass 255.
constexpr std::size_t LANE_LIMIT = 255;

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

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

}  // namespace

std::uint64_t count_line_feeds(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::uint64_t total = cpu_has_avx2() ? count_blocks_avx2(p, n, i) : 0;
  total += count_blocks_sse2(p, n, i);
  for (; i < n; ++i) total += p[i] == '\n';
  return total;
}

}  // namespace sidecar::grep
