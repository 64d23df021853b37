// The float-area kernels' common parts of the SSE2 and AVX2 files: the byte interleave that puts the
// four blocks' pixels of one position side by side, and the 8-point forward transform on whole
// vectors of lanes with the scalar form's float operations in its order (no fused multiply-adds), so
// every output is the same float.
#pragma once

#include <emmintrin.h>

namespace {

// Bytes c and c + 8 of a row of the upper half and of the lower half, for c = 0..7: the four lanes
// of each position of the row as a 4-byte group, positions 0..3 in lo and 4..7 in hi.
inline void InterleaveLanes(__m128i top, __m128i bottom, __m128i* lo, __m128i* hi) {
  const __m128i t = _mm_unpacklo_epi8(top, _mm_srli_si128(top, 8));
  const __m128i b = _mm_unpacklo_epi8(bottom, _mm_srli_si128(bottom, 8));
  *lo = _mm_unpacklo_epi16(t, b);
  *hi = _mm_unpackhi_epi16(t, b);
}

// The butterfly of eight vectors in place. V is __m128 or __m256; splat makes a vector of one constant.
template <class V, class Splat>
inline void ForwardButterfly(V* x, Splat splat) {
  const V s07 = x[0] + x[7], d07 = x[0] - x[7], s16 = x[1] + x[6], d16 = x[1] - x[6];
  const V s25 = x[2] + x[5], d25 = x[2] - x[5], s34 = x[3] + x[4], d34 = x[3] - x[4];
  const V c0_6875 = splat(0.6875f), c0_25 = splat(0.25f), c1_1875 = splat(1.1875f);
  const V c0_5 = splat(0.5f), c1_25 = splat(1.25f);
  const V p = d25 - c0_6875 * d16, q = c0_6875 * d25 + d16;
  const V a = c0_25 * d07 - c1_1875 * d34, l = c0_25 * d34 + c1_1875 * d07;
  x[0] = (s25 + s16) + (s34 + s07);
  x[4] = (s34 + s07) - (s25 + s16);
  x[2] = c0_5 * (s16 - s25) + c1_25 * (s07 - s34);
  x[6] = c0_5 * (s07 - s34) - c1_25 * (s16 - s25);
  x[7] = p + a;
  x[1] = q + l;
  x[5] = (p - a) + (l - q);
  x[3] = (l - q) - (p - a);
}

}  // namespace
