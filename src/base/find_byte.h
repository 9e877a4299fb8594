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
  // Fast path: 16 bytes per step, the highest set bit of the compare mask
  // being the last hit in the block.
  const __m128i wanted = _mm_set1_epi8(byte);
  while (end >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + end - 16));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    if (mask != 0) return data + end - 16 + (31 - __builtin_clz(mask));
    end -= 16;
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
