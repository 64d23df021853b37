// The 256-bit full-size inverse transform: integer rows without rounding, then the column pass in
// eight single-precision lanes with the exact tangents, rounding by an offset and truncation.
#include <immintrin.h>

#include "prores/prores_idct_sets.h"
#include "prores/x86/prores_idct_rows.h"

namespace {

using namespace prores_x86;

// Transposes in place. The unpacks and shuffles work inside each 128-bit lane, so s0 holds element
// 0 of rows 0-3 in its low lane and element 4 in its high lane; the final permutes join low lanes
// (0x20) into rows 0-3 and high lanes (0x31) into rows 4-7.
void Transpose8x8(__m256* r) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20), r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20), r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31), r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31), r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The transposes let each pass handle eight rows or columns at once in lanes. There is no shortcut
// for sparse blocks. Every coefficient is loaded before the first store, so samples may overwrite
// the coefficients.
void Idct8x8Avx(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  __m128i x[8];
  LoadDequantised(coefficients, quant, x);
  // The qualifier is needed: the 256-bit function above hides the 128-bit one that the using
  // directive brings in.
  prores_x86::Transpose8x8(x);
  __m128i sums[8][2];
  RowSums(x, false, sums);
  // Undoes the fixed-point scale of both passes in one step, so no precision is lost between them
  // to a shift; p = 10 gives 1 / 2^18.
  const __m256 scale = _mm256_set1_ps(float(1.0 / double(1 << (28 - p))));
  __m256 r[8];  // column k of the row results, then (after the transpose) row i
  for (int k = 0; k < 8; ++k)
    r[k] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(sums[k][0]), sums[k][1], 1)),
                         scale);
  Transpose8x8(r);

  const __m256 t1 = _mm256_set1_ps(kProResFloatT1), t2 = _mm256_set1_ps(kProResFloatT2);
  const __m256 t3 = _mm256_set1_ps(kProResFloatT3), c4 = _mm256_set1_ps(kProResFloatC4);
  // Row 0 enters each output with weight one, so this single add biases all of them by 2^(p-1) +
  // 0.5. For p = 10 that is 512.5: an output of -3.7 becomes 508.8, truncates to 508 and ends as
  // -4 once 512 is taken off. The bias keeps such values positive, where truncation rounds down.
  const __m256 r0 = _mm256_add_ps(r[0], _mm256_set1_ps(float((1 << p) + 1) / 2.0f));
  const __m256 tp17 = _mm256_add_ps(r[1], _mm256_mul_ps(r[7], t1)), tm17 = _mm256_sub_ps(_mm256_mul_ps(r[1], t1), r[7]);
  const __m256 tp35 = _mm256_add_ps(r[3], _mm256_mul_ps(t3, r[5])), nm35 = _mm256_sub_ps(r[5], _mm256_mul_ps(t3, r[3]));
  // The odd part from rows 1, 3, 5 and 7; the even part a0 to a3 comes from rows 0, 2, 4 and 6.
  // Output i is a + b and output 7 - i is a - b.
  const __m256 b0 = _mm256_add_ps(tp17, tp35), b3 = _mm256_add_ps(tm17, nm35);
  const __m256 u = _mm256_sub_ps(tp17, tp35), v = _mm256_sub_ps(tm17, nm35);
  const __m256 b1 = _mm256_mul_ps(_mm256_add_ps(u, v), c4), b2 = _mm256_mul_ps(_mm256_sub_ps(u, v), c4);
  const __m256 tp26 = _mm256_add_ps(r[2], _mm256_mul_ps(r[6], t2)), tm26 = _mm256_sub_ps(_mm256_mul_ps(r[2], t2), r[6]);
  const __m256 tp04 = _mm256_add_ps(r0, r[4]), tm04 = _mm256_sub_ps(r0, r[4]);
  const __m256 a0 = _mm256_add_ps(tp04, tp26), a3 = _mm256_sub_ps(tp04, tp26);
  const __m256 a1 = _mm256_add_ps(tm04, tm26), a2 = _mm256_sub_ps(tm04, tm26);
  const __m256 out[8] = {_mm256_add_ps(a0, b0), _mm256_add_ps(a1, b1), _mm256_add_ps(a2, b2), _mm256_add_ps(a3, b3),
                         _mm256_sub_ps(a3, b3), _mm256_sub_ps(a2, b2), _mm256_sub_ps(a1, b1), _mm256_sub_ps(a0, b0)};
  const __m128i offset = _mm_set1_epi16(int16_t(1 << (p - 1)));
  for (int i = 0; i < 8; ++i) {
    const __m256i t = _mm256_cvttps_epi32(out[i]);
    // The pack takes the low four lanes first, which keeps the columns in order, and saturates to
    // 16 bits.
    const __m128i row = _mm_packs_epi32(_mm256_castsi256_si128(t), _mm256_extractf128_si256(t, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 8 * i), _mm_sub_epi16(row, offset));
  }
}

}  // namespace

// Only the second entry is set, while the SSE2 table sets only the first. constinit guarantees the
// table is ready before any dynamic initialisation runs.
constinit const ProResIdctKernels kProResIdctAvx = {nullptr, Idct8x8Avx};
