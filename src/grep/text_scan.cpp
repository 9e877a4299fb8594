// Line-feed counting.
#include "grep/text_scan.h"

#include <emmintrin.h>

#include <cstring>

namespace sidecar::grep {

std::uint64_t count_line_feeds(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  const __m128i line_feed = _mm_set1_epi8('\n');
  std::uint64_t total = 0;
  std::size_t i = 0;
  // Per-lane byte counters: a compare yields -1 per hit, so subtracting it
  // counts up; they are folded into `total` before any lane can pass 255.
  constexpr std::size_t LANE_LIMIT = 255;
  while (i + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    std::size_t rounds = 0;
    for (; rounds < LANE_LIMIT && i + 16 <= n; ++rounds, i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  for (; i < n; ++i) total += p[i] == '\n';
  return total;
}

}  // namespace sidecar::grep
