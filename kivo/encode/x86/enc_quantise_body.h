// The quantiser of the SSE2 and AVX2 kernel files: four blocks of one scan index in one 128-bit vector
// of floats. The products are taken as the scalar form takes them, (coefficient x weight) x step, so
// every result is the same float.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace {

// Quantises h (already weighted and scaled) into value and cls; returns the nonzero lanes as four bits.
// The magnitude is |h| bounded to 1025, plus 0.5 and truncated: the magnitude of h clamped to
// -1025..1025 and rounded half away from zero. The value takes the sign of h's sign bit (as the AVX2
// form does; the sign of a zero magnitude leaves it 0).
inline int QuantiseScaledLanes(__m128 h, int16_t* value, uint8_t* cls) {
  const __m128 bounded = _mm_min_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), h), _mm_set1_ps(1025.0f));
  const __m128i magnitude = _mm_cvttps_epi32(_mm_add_ps(bounded, _mm_set1_ps(0.5f)));
  const __m128i negative = _mm_srai_epi32(_mm_castps_si128(h), 31);
  const __m128i signed_ = _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative);
  // Class: the magnitude below 4, else floor(log2(magnitude - 2)) + 3 from the exponent of its float.
  const __m128i exponent = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_sub_epi32(magnitude, _mm_set1_epi32(2)))), 23);
  const __m128i large = _mm_sub_epi32(exponent, _mm_set1_epi32(124));
  const __m128i small = _mm_cmplt_epi32(magnitude, _mm_set1_epi32(4));
  const __m128i klass = _mm_or_si128(_mm_and_si128(small, magnitude), _mm_andnot_si128(small, large));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(value), _mm_packs_epi32(signed_, signed_));
  const __m128i words = _mm_packs_epi32(klass, klass);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(cls, &bytes, 4);
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(magnitude, _mm_setzero_si128())));
}

// The nonzero masks of the four blocks, gathered sixteen scan indexes to a word: the four lane bits of
// scan index i go to bits i % 16, 16 + i % 16, 32 + i % 16 and 48 + i % 16 of word i / 16 (a multiply
// spreads them; no two partial products meet), and are sorted out by block once at the end.
struct NonzeroMasks {
  uint64_t group[4] = {};
  void Add(int lanes, int i) {
    const uint64_t spread = (uint64_t(lanes) * 0x0000200040008001ull) & 0x0001000100010001ull;
    group[i >> 4] |= spread << (i & 15);
  }
  void Store(uint64_t* nonzero) const {
    for (int b = 0; b < 4; ++b) {
      uint64_t mask = 0;
      for (int h = 0; h < 4; ++h) mask |= (group[h] >> (16 * b) & 0xFFFF) << (16 * h);
      nonzero[b] = mask;
    }
  }
};

inline void ClearScanZero(int16_t (*value)[4], uint8_t (*cls)[4]) {
  std::memset(value[0], 0, sizeof value[0]);
  std::memset(cls[0], 0, sizeof cls[0]);
}

// Values and classes of scan indexes end..63 (end a multiple of 8) written as 0, eight indexes a step:
// a library call would cost more than the few stores.
inline void ClearScanTail(int16_t (*value)[4], uint8_t (*cls)[4], int end) {
  const __m128i zero = _mm_setzero_si128();
  for (int i = end; i < 64; i += 8) {
    __m128i* v = reinterpret_cast<__m128i*>(value[i]);
    _mm_storeu_si128(v, zero), _mm_storeu_si128(v + 1, zero), _mm_storeu_si128(v + 2, zero);
    _mm_storeu_si128(v + 3, zero);
    __m128i* c = reinterpret_cast<__m128i*>(cls[i]);
    _mm_storeu_si128(c, zero), _mm_storeu_si128(c + 1, zero);
  }
}

}  // namespace
