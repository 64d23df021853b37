// 128-bit lane helpers shared by the picture's SSE2 and AVX2 kernels (each file compiles its own copy).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

// Eight mask bytes with coverages a (eight 16-bit lanes, 0 to 255) added: 255 - ((255 - m) * (255 - a)
// + 127) / 255, the division as (x * 32897) >> 23, exact for every x up to 255 * 255 + 127.
inline __m128i CoverLanes(__m128i m, __m128i a) {
  const __m128i full = _mm_set1_epi16(255);
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(full, m), _mm_sub_epi16(full, a)), _mm_set1_epi16(127));
  return _mm_sub_epi16(full, _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<int16_t>(32897))), 7));
}

// All ones in the 16-bit lanes below `left` (the rows still to do).
inline __m128i LanesBelow(int32_t left) {
  const int16_t n = static_cast<int16_t>(left < 8 ? left : 8);
  return _mm_cmpgt_epi16(_mm_set1_epi16(n), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
}

// Whether any of the lanes has a mask byte below 255 (which a coverage can still change).
inline bool AnyBelowFull(__m128i m, __m128i lanes) {
  return _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi16(m, _mm_set1_epi16(255)), lanes)) != 0;
}

inline __m128i LoadMask8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline void StoreMask8(uint8_t* p, __m128i lanes) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lanes, lanes));
}

// The blend of two pixels' channels (16-bit lanes p) with their alphas a in colour c: (c * a + p *
// (255 - a)) / 255 rounded, as (t + (t >> 8)) >> 8 with t = x + 128.
inline __m128i BlendLanes(__m128i p, __m128i a, __m128i c) {
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(c, a), _mm_mullo_epi16(p, _mm_sub_epi16(_mm_set1_epi16(255), a)));
  const __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

}  // namespace
