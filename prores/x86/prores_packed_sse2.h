// The SSE2 pieces that the converters from 4:2:2 and 4:4:4 macroblocks to the packed YCbCr formats
// share: the store styles, the mappings in 16-bit lanes, and the writing of eight pixels of each
// format from mapped luma, chroma and alpha in pixel order.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "prores/prores_packed.h"

namespace prores_x86 {

// Rows 0 .. rows - 1 of a macroblock (at most 16; none for rows of 0 or less): a top row and the row
// eight below it in one pass while bottom rows remain, then the top rows without a partner.
template <class RowFn>
inline void MacroblockRows(int32_t rows, RowFn row) {
  if (rows <= 0) return;
  const int32_t top = rows < 8 ? rows : 8, bottom = (rows < 16 ? rows : 16) - top;
  for (int32_t r = 0; r < bottom; ++r) {
    row(r);
    row(r + 8);
  }
  for (int32_t r = bottom; r < top; ++r) row(r);
}

enum PackedStores { kPlain, kStreamGeneral, kStreamAligned };

template <PackedStores S>
inline void StorePacked(uint8_t* out, __m128i v) {
  if (S == kPlain) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  } else if (S == kStreamAligned) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    for (int i = 0; i < 4; ++i, v = _mm_srli_si128(v, 4))
      _mm_stream_si32(reinterpret_cast<int*>(out + 4 * i), _mm_cvtsi128_si32(v));
  }
}

inline __m128i LoadRow(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i Clamp16(__m128i v, int16_t low, int16_t high) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(low)), _mm_set1_epi16(high));
}

// 8 (s + 4096) and 64 (s + 512) as a shift and an add of 0x8000 in 16 bits; v408's 1..254.
inline __m128i MapV216(__m128i s) {
  return _mm_add_epi16(_mm_slli_epi16(Clamp16(s, -4096, 4095), 3), _mm_set1_epi16(int16_t(0x8000)));
}
inline __m128i MapW216(__m128i s) {
  return _mm_add_epi16(_mm_slli_epi16(Clamp16(s, -508, 507), 6), _mm_set1_epi16(int16_t(0x8000)));
}
inline __m128i MapV408(__m128i s) { return Clamp16(_mm_adds_epi16(s, _mm_set1_epi16(128)), 1, 254); }

// r4fl's luma and chroma of eight samples as two vectors of four floats.
inline void MapR4fl(__m128i s, bool luma, __m128* low, __m128* high) {
  const __m128i v = _mm_add_epi16(Clamp16(s, -4096, 4064), _mm_set1_epi16(luma ? 3584 : 4096));
  const __m128 scale = _mm_set1_ps(kProResR4flScale);
  *low = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), scale);
  *high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)), scale);
}

// The even lanes of eight 16-bit values in the low half, the odd ones in the high half.
inline __m128i EvenOdd16(__m128i v) {
  return _mm_shuffle_epi32(
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0)),
      _MM_SHUFFLE(3, 1, 2, 0));
}

// v216 / w216: four units Cb[i], Y[2i], Cr[i], Y[2i + 1] from eight mapped luma values and the four
// chroma values of their pairs (low halves of cb and cr).
template <PackedStores S>
inline void WritePairs(uint8_t* out, __m128i y, __m128i cb, __m128i cr) {
  const __m128i t = EvenOdd16(y);
  const __m128i cbEven = _mm_unpacklo_epi16(cb, t), crOdd = _mm_unpacklo_epi16(cr, _mm_unpackhi_epi64(t, t));
  StorePacked<S>(out, _mm_unpacklo_epi32(cbEven, crOdd));
  StorePacked<S>(out + 16, _mm_unpackhi_epi32(cbEven, crOdd));
}

// v408: eight pixels Cb, Y, Cr, A of 8-bit values in 16-bit lanes.
template <PackedStores S>
inline void WriteV408(uint8_t* out, __m128i y, __m128i cb, __m128i cr, __m128i a) {
  const __m128i low = _mm_or_si128(cb, _mm_slli_epi16(y, 8)), high = _mm_or_si128(cr, _mm_slli_epi16(a, 8));
  StorePacked<S>(out, _mm_unpacklo_epi16(low, high));
  StorePacked<S>(out + 16, _mm_unpackhi_epi16(low, high));
}

// y416: eight pixels A, Y, Cb, Cr of 16-bit values.
template <PackedStores S>
inline void WriteY416(uint8_t* out, __m128i y, __m128i cb, __m128i cr, __m128i a) {
  const __m128i ayLow = _mm_unpacklo_epi16(a, y), ayHigh = _mm_unpackhi_epi16(a, y);
  const __m128i ccLow = _mm_unpacklo_epi16(cb, cr), ccHigh = _mm_unpackhi_epi16(cb, cr);
  StorePacked<S>(out, _mm_unpacklo_epi32(ayLow, ccLow));
  StorePacked<S>(out + 16, _mm_unpackhi_epi32(ayLow, ccLow));
  StorePacked<S>(out + 32, _mm_unpacklo_epi32(ayHigh, ccHigh));
  StorePacked<S>(out + 48, _mm_unpackhi_epi32(ayHigh, ccHigh));
}

// r4fl: four pixels A, Y, Cb, Cr of floats.
template <PackedStores S>
inline void WriteR4fl(uint8_t* out, __m128 a, __m128 y, __m128 cb, __m128 cr) {
  _MM_TRANSPOSE4_PS(a, y, cb, cr);
  StorePacked<S>(out, _mm_castps_si128(a));
  StorePacked<S>(out + 16, _mm_castps_si128(y));
  StorePacked<S>(out + 32, _mm_castps_si128(cb));
  StorePacked<S>(out + 48, _mm_castps_si128(cr));
}

// Eight 8-bit alpha samples in 16-bit lanes.
inline __m128i Alpha8(const uint8_t* alpha) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha)), _mm_setzero_si128());
}

}  // namespace prores_x86
