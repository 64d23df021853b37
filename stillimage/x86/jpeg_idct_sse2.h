// The inverse transform and the YCbCr arithmetic of the JPEG kernels on 128-bit vectors, shared by the
// SSE2 and AVX2 translation units (each compiles it for its own target).
//
// Every sum of the scalar transform is a linear form of its inputs computed modulo 2^32; here each
// output is the same form with its constants multiplied out, as pairs of 16-bit inputs times 16-bit
// constants (pmaddwd), so the results are identical.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace jpeg_x86 {

// Two 16-bit constants for pmaddwd over (x, y) pairs: x * a + y * b.
inline __m128i Pair(int16_t a, int16_t b) { return _mm_set1_epi32(int32_t(uint32_t(uint16_t(b)) << 16 | uint16_t(a))); }

struct Wide {
  __m128i lo, hi;  // lanes 0-3 and 4-7 as 32 bits
};

inline Wide Madd(__m128i x, __m128i y, __m128i pair) {
  return {_mm_madd_epi16(_mm_unpacklo_epi16(x, y), pair), _mm_madd_epi16(_mm_unpackhi_epi16(x, y), pair)};
}
inline Wide Add(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide Sub(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }

// The 1-D inverse transform of eight vectors (lane by lane) before rounding.
inline void Idct1d(const __m128i in[8], Wide out[8]) {
  const Wide t3 = Madd(in[2], in[6], Pair(10703, 4433)), t2 = Madd(in[2], in[6], Pair(4433, -10704));
  const Wide t0 = Madd(in[0], in[4], Pair(8192, 8192)), t1 = Madd(in[0], in[4], Pair(8192, -8192));
  const Wide t10 = Add(t0, t3), t13 = Sub(t0, t3), t11 = Add(t1, t2), t12 = Sub(t1, t2);
  // Odd part over (s4, s5) = (c7, c5) and (s6, s7) = (c3, c1).
  const Wide o4 = Add(Madd(in[7], in[5], Pair(-11363, 9633)), Madd(in[3], in[1], Pair(-6436, 2260)));
  const Wide o5 = Add(Madd(in[7], in[5], Pair(9633, 2261)), Madd(in[3], in[1], Pair(-11362, 6437)));
  const Wide o6 = Add(Madd(in[7], in[5], Pair(-6436, -11362)), Madd(in[3], in[1], Pair(-2259, 9633)));
  const Wide o7 = Add(Madd(in[7], in[5], Pair(2260, 6437)), Madd(in[3], in[1], Pair(9633, 11363)));
  out[0] = Add(t10, o7), out[7] = Sub(t10, o7), out[1] = Add(t11, o6), out[6] = Sub(t11, o6);
  out[2] = Add(t12, o5), out[5] = Sub(t12, o5), out[3] = Add(t13, o4), out[4] = Sub(t13, o4);
}

inline void Transpose8x8(__m128i v[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4), v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5), v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6), v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7), v[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i Round(Wide v, int32_t round, int bits) {
  const __m128i r = _mm_set1_epi32(round);
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(v.lo, r), bits), _mm_srai_epi32(_mm_add_epi32(v.hi, r), bits));
}

// A row output as a sample: the value modulo 1,024 through the range table, as 16 bits.
inline __m128i Sample(Wide v) {
  const __m128i r = _mm_set1_epi32(131072 + (512 << 18)), mask = _mm_set1_epi32(1023), bias = _mm_set1_epi32(384);
  const __m128i lo = _mm_sub_epi32(_mm_and_si128(_mm_srai_epi32(_mm_add_epi32(v.lo, r), 18), mask), bias);
  const __m128i hi = _mm_sub_epi32(_mm_and_si128(_mm_srai_epi32(_mm_add_epi32(v.hi, r), 18), mask), bias);
  return _mm_packs_epi32(lo, hi);
}

inline void Idct(const int16_t* coefficients, const uint16_t* quant, uint8_t* out, ptrdiff_t stride) {
  __m128i v[8];
  for (int r = 0; r < 8; ++r)
    v[r] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * r)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * r)));
  Wide w[8];
  Idct1d(v, w);
  for (int r = 0; r < 8; ++r) v[r] = Round(w[r], 1024, 11);
  Transpose8x8(v);
  Idct1d(v, w);
  for (int k = 0; k < 8; ++k) v[k] = Sample(w[k]);
  Transpose8x8(v);
  for (int r = 0; r < 8; r += 2) {
    const __m128i bytes = _mm_packus_epi16(v[r], v[r + 1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm_unpackhi_epi64(bytes, bytes));
  }
}

// Blue, green and red of eight pixels as 16 bits from Y, Cb, Cr as 16 bits.
inline void YcbcrToBgr8(__m128i y, __m128i cb, __m128i cr, __m128i* b, __m128i* g, __m128i* r) {
  const __m128i centre = _mm_set1_epi16(128), two = _mm_set1_epi16(2), half = _mm_set1_epi32(32768);
  cb = _mm_sub_epi16(cb, centre);
  cr = _mm_sub_epi16(cr, centre);
  // Cr -> R: x + ((26345 x + 32768) >> 16); Cb -> B: 2x + ((-14942 x + 32768) >> 16);
  // G: -cr + ((-22554 cb + 18734 cr + 32768) >> 16).
  const Wide tr = Madd(cr, two, Pair(26345, 16384)), tb = Madd(cb, two, Pair(-14942, 16384));
  Wide tg = Madd(cb, cr, Pair(-22554, 18734));
  tg.lo = _mm_add_epi32(tg.lo, half), tg.hi = _mm_add_epi32(tg.hi, half);
  auto high = [](Wide v) { return _mm_packs_epi32(_mm_srai_epi32(v.lo, 16), _mm_srai_epi32(v.hi, 16)); };
  *r = _mm_add_epi16(_mm_add_epi16(y, cr), high(tr));
  *b = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(cb, cb)), high(tb));
  *g = _mm_add_epi16(_mm_sub_epi16(y, cr), high(tg));
}

}  // namespace jpeg_x86
