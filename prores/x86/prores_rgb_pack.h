// The SSE2 arithmetic and packing that the RGB converters from 4:4:4 macroblocks and the second pass
// from the 4:2:2 band share: widening, clamping to 0..N in float before the round-to-nearest
// conversion (the same integers as rounding first), and eight pixels' R, G, B (and alpha) packed into
// each RGB layout and handed to a store function 16 bytes at a time.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "prores/prores_rgb.h"

namespace prores_x86 {

using RgbLayout = ProResRgbLayout;
inline constexpr RgbLayout kArgb8 = kProResArgb8, kBgra8 = kProResBgra8, kArgb16 = kProResArgb16, kR10k = kProResR10k,
                           kR210 = kProResR210, kN302 = kProResN302;

// Eight 16-bit lanes sign-extended into two vectors of four 32-bit lanes.
inline void Widen(__m128i v, __m128i* low, __m128i* high) {
  *low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
  *high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

inline __m128i ClampRound(__m128 v, __m128 top) { return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), top)); }

inline __m128i ByteSwap32(__m128i v) {
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Two vectors of four 32-bit values 0..65535 as eight big-endian 16-bit values.
inline __m128i BigEndian16(__m128i low, __m128i high) {
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i v = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(low, bias), _mm_sub_epi32(high, bias)),
                                  _mm_set1_epi16(int16_t(0x8000)));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Eight pixels, left to right, of components 0..N in two vectors each (pixels 0-3, 4-7), with their
// alpha (one byte per pixel for the 8-bit layouts, a little-endian 16-bit value for b64a) or the
// opaque value when alpha is null; store(offset, v) writes 16 bytes at out + offset.
template <RgbLayout L, class StoreFn>
inline void PackRgb(const __m128i red[2], const __m128i green[2], const __m128i blue[2], const uint8_t* alpha,
                    StoreFn store) {
  if constexpr (L == kArgb8 || L == kBgra8) {
    __m128i a[2];
    if (alpha) {
      const __m128i a16 =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha)), _mm_setzero_si128());
      a[0] = _mm_unpacklo_epi16(a16, _mm_setzero_si128());
      a[1] = _mm_unpackhi_epi16(a16, _mm_setzero_si128());
    } else {
      a[0] = a[1] = _mm_set1_epi32(255);
    }
    for (int i = 0; i < 2; ++i)
      store(16 * i, L == kArgb8 ? _mm_or_si128(_mm_or_si128(a[i], _mm_slli_epi32(red[i], 8)),
                                               _mm_or_si128(_mm_slli_epi32(green[i], 16), _mm_slli_epi32(blue[i], 24)))
                                : _mm_or_si128(_mm_or_si128(blue[i], _mm_slli_epi32(green[i], 8)),
                                               _mm_or_si128(_mm_slli_epi32(red[i], 16), _mm_slli_epi32(a[i], 24))));
  } else if constexpr (L == kArgb16) {
    __m128i a = _mm_set1_epi16(-1);
    if (alpha) {
      a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha));
      a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
    }
    const __m128i r = BigEndian16(red[0], red[1]), g = BigEndian16(green[0], green[1]);
    const __m128i b = BigEndian16(blue[0], blue[1]);
    const __m128i arLow = _mm_unpacklo_epi16(a, r), arHigh = _mm_unpackhi_epi16(a, r);
    const __m128i gbLow = _mm_unpacklo_epi16(g, b), gbHigh = _mm_unpackhi_epi16(g, b);
    store(0, _mm_unpacklo_epi32(arLow, gbLow));
    store(16, _mm_unpackhi_epi32(arLow, gbLow));
    store(32, _mm_unpacklo_epi32(arHigh, gbHigh));
    store(48, _mm_unpackhi_epi32(arHigh, gbHigh));
  } else {
    for (int i = 0; i < 2; ++i) {
      __m128i word;
      if (L == kR210) {
        word = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(red[i], 20), _mm_slli_epi32(green[i], 10)), blue[i]);
      } else {
        word = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(red[i], 22), _mm_slli_epi32(green[i], 12)),
                            _mm_slli_epi32(blue[i], 2));
      }
      if (L != kN302) word = ByteSwap32(word);
      store(16 * i, word);
    }
  }
}

}  // namespace prores_x86
