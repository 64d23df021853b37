// The dequantisation, transposition and integer row pass that the 128-bit and 256-bit full-size
// transforms share: eight 16-bit lanes per row, 32-bit sums through multiply-add pairs.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "prores/prores_idct_tables.h"

namespace prores_x86 {

inline void Transpose8x8(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Weight pairs for the multiply-adds of the row pass, per half (rows 0-3, rows 4-7): lanes 2i, 2i+1
// hold the pair of row 4 * half + i.
struct RowPairs {
  alignas(16) int16_t e0[2][8], e1[2][8], e2[2][8], e3[2][8];                // (x0,x4), (x2,x6)
  alignas(16) int16_t b0a[2][8], b1a[2][8], b2a[2][8], b3a[2][8];            // (x1,x3)
  alignas(16) int16_t b0b[2][8], b1b[2][8], b2b[2][8], b3b[2][8];            // (x5,x7)
  alignas(16) int32_t round[2][4];
};

constexpr RowPairs MakeRowPairs() {
  RowPairs t{};
  auto set = [](int16_t (&dst)[2][8], int row, int a, int b) {
    dst[row / 4][2 * (row % 4)] = int16_t(a);
    dst[row / 4][2 * (row % 4) + 1] = int16_t(b);
  };
  for (int r = 0; r < 8; ++r) {
    const int16_t* w = kProResRow8[r];
    set(t.e0, r, w[0], w[0]);
    set(t.e1, r, w[0], -w[0]);
    set(t.e2, r, w[2], w[6]);
    set(t.e3, r, w[6], -w[2]);
    set(t.b0a, r, w[1], w[3]);
    set(t.b0b, r, w[5], w[7]);
    set(t.b1a, r, w[3], -w[7]);
    set(t.b1b, r, -w[1], -w[5]);
    set(t.b2a, r, w[5], -w[1]);
    set(t.b2b, r, w[7], w[3]);
    set(t.b3a, r, w[7], -w[5]);
    set(t.b3b, r, w[3], -w[1]);
    t.round[r / 4][r % 4] = kProResRound8[r];
  }
  return t;
}
inline constexpr RowPairs kRowPairs = MakeRowPairs();

inline __m128i Load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// Loads and dequantises the block: (coefficient x entry) cut to 16 bits, shifted right by 1.
inline void LoadDequantised(const int16_t* coefficients, const int16_t* quant, __m128i* x) {
  for (int r = 0; r < 8; ++r)
    x[r] = _mm_srai_epi16(_mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * r)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * r))),
                          1);
}

// Row pass over the transposed block (x[k] holds coefficient k of every row): sums[k][half] are the
// 32-bit a_k +- b_k of rows 4 * half .. 4 * half + 3, with the rows' rounding constants when `rounded`.
inline void RowSums(const __m128i* x, bool rounded, __m128i (*sums)[2]) {
  const RowPairs& t = kRowPairs;
  for (int half = 0; half < 2; ++half) {
    const auto unpack = [half](__m128i a, __m128i b) {
      return half ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    };
    const __m128i p04 = unpack(x[0], x[4]), p26 = unpack(x[2], x[6]);
    const __m128i p13 = unpack(x[1], x[3]), p57 = unpack(x[5], x[7]);
    const __m128i e0 = _mm_madd_epi16(p04, Load(t.e0[half])), e1 = _mm_madd_epi16(p04, Load(t.e1[half]));
    const __m128i e2 = _mm_madd_epi16(p26, Load(t.e2[half])), e3 = _mm_madd_epi16(p26, Load(t.e3[half]));
    __m128i a0 = _mm_add_epi32(e0, e2), a3 = _mm_sub_epi32(e0, e2);
    __m128i a1 = _mm_add_epi32(e1, e3), a2 = _mm_sub_epi32(e1, e3);
    if (rounded) {
      const __m128i round = _mm_load_si128(reinterpret_cast<const __m128i*>(t.round[half]));
      a0 = _mm_add_epi32(a0, round), a1 = _mm_add_epi32(a1, round);
      a2 = _mm_add_epi32(a2, round), a3 = _mm_add_epi32(a3, round);
    }
    const __m128i b0 = _mm_add_epi32(_mm_madd_epi16(p13, Load(t.b0a[half])), _mm_madd_epi16(p57, Load(t.b0b[half])));
    const __m128i b1 = _mm_add_epi32(_mm_madd_epi16(p13, Load(t.b1a[half])), _mm_madd_epi16(p57, Load(t.b1b[half])));
    const __m128i b2 = _mm_add_epi32(_mm_madd_epi16(p13, Load(t.b2a[half])), _mm_madd_epi16(p57, Load(t.b2b[half])));
    const __m128i b3 = _mm_add_epi32(_mm_madd_epi16(p13, Load(t.b3a[half])), _mm_madd_epi16(p57, Load(t.b3b[half])));
    sums[0][half] = _mm_add_epi32(a0, b0), sums[7][half] = _mm_sub_epi32(a0, b0);
    sums[1][half] = _mm_add_epi32(a1, b1), sums[6][half] = _mm_sub_epi32(a1, b1);
    sums[2][half] = _mm_add_epi32(a2, b2), sums[5][half] = _mm_sub_epi32(a2, b2);
    sums[3][half] = _mm_add_epi32(a3, b3), sums[4][half] = _mm_sub_epi32(a3, b3);
  }
}

}  // namespace prores_x86
