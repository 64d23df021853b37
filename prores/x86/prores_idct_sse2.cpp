// The 128-bit full-size inverse transform: integer rows through multiply-add pairs, the column pass
// in saturating 16-bit lanes, and the checkerboard rounding. Blocks whose coefficient rows 1 to 7 are
// zero take the one-row shortcut.
#include <emmintrin.h>

#include "prores/prores_idct_sets.h"
#include "prores/x86/prores_idct_rows.h"

namespace {

using namespace prores_x86;

// Row 0's output k as weights of its inputs: y_k = sum over j of x_j * kRow0[k][j].
struct Row0Pairs {
  // [input pair][output half]: lanes 2i, 2i+1 hold the weights of inputs 2 * pair, 2 * pair + 1 on
  // output 4 * half + i.
  alignas(16) int16_t w[4][2][8];
};

// Expands row 0's weights into a full 8 x 8 matrix, using the same even and odd combinations as
// RowSums; the two must stay in step. Outputs k and 7 - k share the even part and differ in the
// sign of the odd part, so output 7 has weights w0, -w1, w2, -w3, w0, -w5, w6, -w7.
constexpr Row0Pairs MakeRow0Pairs() {
  const int16_t* w = kProResRow8[0];
  const int a[4][8] = {{w[0], 0, w[2], 0, w[0], 0, w[6], 0},
                       {w[0], 0, w[6], 0, -w[0], 0, -w[2], 0},
                       {w[0], 0, -w[6], 0, -w[0], 0, w[2], 0},
                       {w[0], 0, -w[2], 0, w[0], 0, -w[6], 0}};
  const int b[4][8] = {{0, w[1], 0, w[3], 0, w[5], 0, w[7]},
                       {0, w[3], 0, -w[7], 0, -w[1], 0, -w[5]},
                       {0, w[5], 0, -w[1], 0, w[7], 0, w[3]},
                       {0, w[7], 0, -w[5], 0, w[3], 0, -w[1]}};
  int m[8][8] = {};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 8; ++j) {
      m[k][j] = a[k][j] + b[k][j];
      m[7 - k][j] = a[k][j] - b[k][j];
    }
  Row0Pairs t{};
  // Reorders the matrix for multiply-add: output 5 on input pair 1 lands in w[1][1], lanes 2 and
  // 3, as -w[6] and w[1].
  for (int pair = 0; pair < 4; ++pair)
    for (int k = 0; k < 8; ++k) {
      t.w[pair][k / 4][2 * (k % 4)] = int16_t(m[k][2 * pair]);
      t.w[pair][k / 4][2 * (k % 4) + 1] = int16_t(m[k][2 * pair + 1]);
    }
  return t;
}
constexpr Row0Pairs kRow0Pairs = MakeRow0Pairs();

// With only row 0 present, the column pass would give every row the same values, so one row is
// computed and stored eight times. It is rounded once from the 32-bit sum, without the
// checkerboard: p = 10 adds 2^17 and shifts by 18.
void RowZeroShortcut(const int16_t* coefficients, const int16_t* quant, int16_t* samples, int32_t p) {
  const __m128i x = _mm_srai_epi16(_mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients)),
                                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant))),
                                   1);
  const __m128i round = _mm_set1_epi32(1 << (27 - p));
  const __m128i shift = _mm_cvtsi32_si128(28 - p);
  // Each vector repeats one pair of neighbouring inputs in all four 32-bit lanes, so one
  // multiply-add gives that pair's share of four outputs.
  const __m128i pairs[4] = {_mm_shuffle_epi32(x, 0x00), _mm_shuffle_epi32(x, 0x55), _mm_shuffle_epi32(x, 0xAA),
                            _mm_shuffle_epi32(x, 0xFF)};
  __m128i half[2];
  for (int h = 0; h < 2; ++h) {
    __m128i sum = round;
    for (int pair = 0; pair < 4; ++pair) sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs[pair], Load(kRow0Pairs.w[pair][h])));
    half[h] = _mm_sra_epi32(sum, shift);
  }
  const __m128i row = _mm_packs_epi32(half[0], half[1]);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 8 * r), row);
}

// Saturating, so an overflow in the column pass clamps instead of wrapping. Such sums depend on
// their order, so regrouping the calls can change extreme results.
inline __m128i AddS(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i SubS(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
inline __m128i MulHi(__m128i a, __m128i b) { return _mm_mulhi_epi16(a, b); }

void Idct8x8Sse2(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  // Tests the raw coefficients, before dequantisation. The mask is 0xFFFF only when all 56 values
  // below row 0 are zero; an all-zero block also passes and yields zeros.
  __m128i any = _mm_setzero_si128();
  for (int r = 1; r < 8; ++r) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * r)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF) {
    RowZeroShortcut(coefficients, quant, samples, p);
    return;
  }
  __m128i x[8];
  LoadDequantised(coefficients, quant, x);
  Transpose8x8(x);
  __m128i sums[8][2];
  RowSums(x, true, sums);
  __m128i r[8];  // column k of the row results, then (after the transpose) row i
  // Drops 14 fraction bits after the rounding that RowSums added, then saturates to 16 bits for
  // the column pass.
  for (int k = 0; k < 8; ++k) r[k] = _mm_packs_epi32(_mm_srai_epi32(sums[k][0], 14), _mm_srai_epi32(sums[k][1], 14));
  Transpose8x8(r);

  const __m128i t1 = _mm_set1_epi16(kProResT1), t2 = _mm_set1_epi16(kProResT2);
  // MulHi keeps the top half of the product, so a signed 16-bit constant can only stand for a
  // factor from -0.5 to just under 0.5. These two factors are held less one, and the operand is
  // added back after each multiplication.
  const __m128i t3m1 = _mm_set1_epi16(kProResT3m1), c4m1 = _mm_set1_epi16(kProResC4m1);
  const __m128i tp17 = AddS(r[1], MulHi(r[7], t1)), tm17 = SubS(MulHi(r[1], t1), r[7]);
  const __m128i tp35 = AddS(AddS(MulHi(r[5], t3m1), r[5]), r[3]);
  const __m128i nm35 = SubS(r[5], AddS(MulHi(r[3], t3m1), r[3]));
  const __m128i b0 = AddS(tp17, tp35), b3 = AddS(tm17, nm35);
  const __m128i u = SubS(tp17, tp35), v = SubS(tm17, nm35);
  const __m128i upv = AddS(u, v), umv = SubS(u, v);
  const __m128i b1 = AddS(MulHi(upv, c4m1), upv), b2 = AddS(MulHi(umv, c4m1), umv);
  const __m128i tp26 = AddS(r[2], MulHi(r[6], t2)), tm26 = SubS(MulHi(r[2], t2), r[6]);
  const __m128i tp04 = AddS(r[0], r[4]), tm04 = SubS(r[0], r[4]);
  const __m128i a0 = AddS(tp04, tp26), a3 = SubS(tp04, tp26), a1 = AddS(tm04, tm26), a2 = SubS(tm04, tm26);
  const __m128i out[8] = {AddS(a0, b0), AddS(a1, b1), AddS(a2, b2), AddS(a3, b3),
                          SubS(a3, b3), SubS(a2, b2), SubS(a1, b1), SubS(a0, b0)};

  // Rounding one smaller where row + column is odd.
  const int16_t round = int16_t(1 << (13 - p));
  // _mm_set_epi16 lists lane 7 first, so column 0 of an even row gets the full round. For p = 10,
  // round is 8 and the shift 4: a value of 24, exactly 1.5, becomes 2 where row + column is even
  // and 1 where it is odd.
  const __m128i evenRow = _mm_set_epi16(round - 1, round, round - 1, round, round - 1, round, round - 1, round);
  const __m128i oddRow = _mm_set_epi16(round, round - 1, round, round - 1, round, round - 1, round, round - 1);
  const __m128i shift = _mm_cvtsi32_si128(14 - p);
  for (int i = 0; i < 8; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 8 * i), _mm_sra_epi16(AddS(out[i], i & 1 ? oddRow : evenRow), shift));
}

}  // namespace

// Only the first entry is set, so code that reads the second must expect null.
constinit const ProResIdctKernels kProResIdctSse2 = {Idct8x8Sse2, nullptr};
