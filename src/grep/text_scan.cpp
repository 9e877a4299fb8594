// Lossy UTF-8 decoding and line-feed counting.
#include "grep/text_scan.h"

#include <emmintrin.h>

#include <cstring>

#include "base/utf8.h"

namespace sidecar::grep {
namespace {

// The two bytes that may follow each lead byte are constrained more tightly
// than "a continuation byte" for E0, ED, F0 and F4: that is what rules out
// overlong forms, surrogates and code points above U+10FFFF.
struct LeadRule {
  std::uint8_t length;       // whole sequence, 0 for a byte that cannot lead
  std::uint8_t second_lo;    // allowed range of the second byte
  std::uint8_t second_hi;
};

constexpr LeadRule lead_rule(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes at `p` (a byte >= 0x80, with `left` bytes available) form a
// well-formed sequence, or, when they do not, the negated length of the
// maximal invalid subpart (always at least one byte).
int sequence_at(const std::uint8_t* p, std::size_t left) {
  const LeadRule rule = lead_rule(p[0]);
  if (rule.length == 0) return -1;
  if (left < 2 || p[1] < rule.second_lo || p[1] > rule.second_hi) return -1;
  for (int k = 2; k < rule.length; ++k) {
    if (static_cast<std::size_t>(k) >= left || (p[k] & 0xC0) != 0x80) return -k;
  }
  return rule.length;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (p[i] < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    const int length = sequence_at(p + i, bytes.size() - i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out.append(REPLACEMENT);
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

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
