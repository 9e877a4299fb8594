// The last occurrence of a byte: the mirror of std::memchr, which the C
// library has only as an extension (memrchr in glibc, absent elsewhere).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/simd.h"

namespace sidecar::base {

// The last `byte` in [data, data + size), or nullptr when there is none.
// The search runs from the end, so it costs the distance to the hit.
inline const char* find_last_byte(const char* data, std::size_t size, char byte) {
  std::size_t end = size;
#if SIDECAR_SIMD_X86
  // Fast path: 64 bytes per step, as four compares whose masks make one
  // 64-bit mask; its highest set bit is the last hit. A long line costs
  // about what glibc's memrchr costs over it.
  const __m128i wanted = _mm_set1_epi8(byte);
  auto hits = [&](std::size_t at) -> std::uint64_t {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
  };
  while (end >= 64) {
    const std::size_t at = end - 64;
    const std::uint64_t mask = hits(at) | hits(at + 16) << 16 | hits(at + 32) << 32 | hits(at + 48) << 48;
    if (mask != 0) return data + at + (63 - __builtin_clzll(mask));
    end = at;
  }
  while (end >= 16) {
    end -= 16;
    const std::uint64_t mask = hits(end);
    if (mask != 0) return data + end + (63 - __builtin_clzll(mask));
  }
#elif SIDECAR_SIMD_NEON
  const uint8x16_t wanted = vdupq_n_u8(static_cast<std::uint8_t>(byte));
  while (end >= 16) {
    const uint8x16_t block = vld1q_u8(reinterpret_cast<const std::uint8_t*>(data + end - 16));
    const std::uint64_t mask = neon_lane_mask(vceqq_u8(block, wanted));
    if (mask != 0) return data + end - 16 + ((63 - __builtin_clzll(mask)) >> 2);
    end -= 16;
  }
#endif
  while (end > 0) {
    --end;
    if (data[end] == byte) return data + end;
  }
  return nullptr;
}

}  // namespace sidecar::base
