// The 8x8 SATD of the SSE2 and SSSE3 kernel files. V supplies Diff (eight 16-bit differences of a row)
// and Abs. Every intermediate value stays within 16 bits: five stages of sums of byte differences reach
// at most 255 x 32.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

inline void ButterflyStage(__m128i* r, int span) {
  for (int i = 0; i < 8; i += 2 * span)
    for (int j = i; j < i + span; ++j) {
      const __m128i a = r[j], b = r[j + span];
      r[j] = _mm_add_epi16(a, b);
      r[j + span] = _mm_sub_epi16(a, b);
    }
}

inline void Transpose8x8(__m128i* r) {
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  r[0] = _mm_unpacklo_epi64(u0, u4), r[1] = _mm_unpackhi_epi64(u0, u4);
  r[2] = _mm_unpacklo_epi64(u1, u5), r[3] = _mm_unpackhi_epi64(u1, u5);
  r[4] = _mm_unpacklo_epi64(u2, u6), r[5] = _mm_unpackhi_epi64(u2, u6);
  r[6] = _mm_unpacklo_epi64(u3, u7), r[7] = _mm_unpackhi_epi64(u3, u7);
}

// Column transform across the row vectors, transpose, row transform; its last stage is folded into
// the sum as |x + y| + |x - y| = 2 x max(|x|, |y|).
template <class V>
uint32_t SatdBody(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = V::Diff(a + ptrdiff_t{pitchA} * i, b + ptrdiff_t{pitchB} * i);
  for (int span = 1; span < 8; span *= 2) ButterflyStage(r, span);
  Transpose8x8(r);
  ButterflyStage(r, 1);
  ButterflyStage(r, 2);
  __m128i sum = _mm_setzero_si128();  // at most 4 x 8160 a lane
  for (int i = 0; i < 4; ++i) sum = _mm_add_epi16(sum, _mm_max_epi16(V::Abs(r[i]), V::Abs(r[i + 4])));
  __m128i wide = _mm_madd_epi16(sum, _mm_set1_epi16(1));
  wide = _mm_add_epi32(wide, _mm_shuffle_epi32(wide, 0x4E));
  wide = _mm_add_epi32(wide, _mm_shuffle_epi32(wide, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(wide)) * 2;
}

// The four 8x8 SATDs of a 16x16 area, summed.
template <class V>
uint32_t Satd16x16Body(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  uint32_t sum = 0;
  for (int q = 0; q < 4; ++q) {
    const ptrdiff_t r = (q >> 1) * 8, c = (q & 1) * 8;
    sum += SatdBody<V>(a + pitchA * r + c, b + pitchB * r + c, pitchA, pitchB);
  }
  return sum;
}

}  // namespace
