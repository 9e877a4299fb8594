// Which vector instructions this build uses, chosen once here for every file
// that has a vector path: on x86-64 SSE2 (part of every such processor) with
// AVX2 chosen at run time, on arm64 NEON (part of every such processor), and
// elsewhere, or with -DSIDECAR_SIMD=OFF (which defines SIDECAR_NO_SIMD),
// neither: each vector path then gives way to its portable twin.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && !defined(SIDECAR_NO_SIMD)
#define SIDECAR_SIMD_X86 1
#define SIDECAR_SIMD_NEON 0
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(SIDECAR_NO_SIMD)
#define SIDECAR_SIMD_X86 0
#define SIDECAR_SIMD_NEON 1
#include <arm_neon.h>
#else
#define SIDECAR_SIMD_X86 0
#define SIDECAR_SIMD_NEON 0
#endif

namespace sidecar::base {

// Whether the AVX2 paths may run; the processor is asked once. Always false
// where the x86 paths are not built.
inline bool cpu_has_avx2() {
#if SIDECAR_SIMD_X86
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

#if SIDECAR_SIMD_NEON
// NEON has no byte "move mask": narrowing each 16-bit lane by four bits
// leaves four bits per byte lane in one 64-bit word, of which bit 3 is kept.
// The mask of a compare result (each lane 0x00 or 0xFF) therefore has bit
// 4i + 3 set where lane i is, and clearing its lowest set bit drops exactly
// one lane.
inline std::uint64_t neon_lane_mask(uint8x16_t lanes) {
  const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4);
  return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0) & 0x8888888888888888ull;
}

// The index of the lowest lane set in a non-zero neon_lane_mask.
inline unsigned neon_first_lane(std::uint64_t mask) {
  return static_cast<unsigned>(__builtin_ctzll(mask)) >> 2;
}
#endif

}  // namespace sidecar::base
