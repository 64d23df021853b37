// Inverse transforms: dequantisation with the slice's scaled matrix and the inverse DCT of the kept
// corner of each block, at output precision p (a sample s stands for s + 2^(p-1) on a p-bit scale).
// The two full-size kernels here are the scalar twins of the 128-bit and 256-bit ones in x86/.
#include <cmath>
#include <cstring>

#include "platform/cpu_features.h"
#include "prores/prores_idct_sets.h"
#include "prores/prores_idct_tables.h"
#include "prores/prores_internal.h"

namespace {

// Column pass of eight 16-bit row results with saturating additions.
void Column8(const int16_t* r, int16_t* out) {
  // Each prescaled odd row needs only one tangent multiply here, because RowPass already put the
  // matching cosine into the row weights. ProResMulHi keeps the top 16 bits of the product, so
  // 13036 acts as 13036/65536, about 0.1989.
  const int16_t tp17 = ProResAddS(r[1], ProResMulHi(r[7], kProResT1));
  const int16_t tm17 = ProResSubS(ProResMulHi(r[1], kProResT1), r[7]);
  // tan(3pi/16) is about 0.668, or 43790/65536, which does not fit a signed 16-bit lane. The
  // constant therefore holds the tangent minus one, and adding r[5] back restores the missing
  // whole multiple. The cos(pi/4) steps below use the same device. Saturating additions are not
  // associative, so the order of the operands is part of the result.
  const int16_t tp35 = ProResAddS(ProResAddS(ProResMulHi(r[5], kProResT3m1), r[5]), r[3]);
  const int16_t nm35 = ProResSubS(r[5], ProResAddS(ProResMulHi(r[3], kProResT3m1), r[3]));
  const int16_t b0 = ProResAddS(tp17, tp35), b3 = ProResAddS(tm17, nm35);
  const int16_t u = ProResSubS(tp17, tp35), v = ProResSubS(tm17, nm35);
  const int16_t upv = ProResAddS(u, v), umv = ProResSubS(u, v);
  const int16_t b1 = ProResAddS(ProResMulHi(upv, kProResC4m1), upv);
  const int16_t b2 = ProResAddS(ProResMulHi(umv, kProResC4m1), umv);
  const int16_t tp26 = ProResAddS(r[2], ProResMulHi(r[6], kProResT2));
  const int16_t tm26 = ProResSubS(ProResMulHi(r[2], kProResT2), r[6]);
  const int16_t tp04 = ProResAddS(r[0], r[4]), tm04 = ProResSubS(r[0], r[4]);
  const int16_t a0 = ProResAddS(tp04, tp26), a3 = ProResSubS(tp04, tp26);
  const int16_t a1 = ProResAddS(tm04, tm26), a2 = ProResSubS(tm04, tm26);
  // The even part a is symmetric and the odd part b antisymmetric about the middle of the column,
  // so each pair gives a sample and its mirror image.
  out[0] = ProResAddS(a0, b0), out[7] = ProResSubS(a0, b0);
  out[1] = ProResAddS(a1, b1), out[6] = ProResSubS(a1, b1);
  out[2] = ProResAddS(a2, b2), out[5] = ProResSubS(a2, b2);
  out[3] = ProResAddS(a3, b3), out[4] = ProResSubS(a3, b3);
}

// Four-point column with the rounding 2^(13-p) folded into its even part.
void Column4(const int16_t* r, int16_t round, int16_t* out) {
  // r[0] enters all four outputs with weight +1, so adding the constant once here rounds every one
  // of them.
  const int16_t r0 = ProResAddS(r[0], round);
  const int16_t tp02 = ProResAddS(r0, r[2]), tm02 = ProResSubS(r0, r[2]);
  const int16_t tp13 = ProResAddS(r[1], ProResMulHi(r[3], kProResT2));
  const int16_t tm13 = ProResSubS(ProResMulHi(r[1], kProResT2), r[3]);
  out[0] = ProResAddS(tp02, tp13), out[1] = ProResAddS(tm02, tm13);
  out[2] = ProResSubS(tm02, tm13), out[3] = ProResSubS(tp02, tp13);
}

// Four-point row: its four sums, rounding constant in the even part, modulo 2^32.
void Row4Sums(const int16_t* x, const int16_t* w, int32_t round, int32_t* out) {
  // A 4-point basis is the even-numbered half of the 8-point one: coefficient 1 takes w[2],
  // coefficient 3 takes w[6], and coefficient 2 takes w[4], which equals w[0].
  const int64_t e0 = int64_t(w[0]) * x[0] + int64_t(w[0]) * x[2] + round;
  const int64_t e1 = int64_t(w[0]) * x[0] - int64_t(w[0]) * x[2] + round;
  const int64_t o0 = int64_t(w[2]) * x[1] + int64_t(w[6]) * x[3], o1 = int64_t(w[6]) * x[1] - int64_t(w[2]) * x[3];
  out[0] = ProResWrap32(e0 + o0), out[1] = ProResWrap32(e1 + o1);
  out[2] = ProResWrap32(e1 - o1), out[3] = ProResWrap32(e0 - o0);
}

// Two-point row. Its second basis function is sqrt(2) cos(pi/4) = 1, so both coefficients share
// w[0] and only the sign differs.
void Row2Sums(const int16_t* x, const int16_t* w, int32_t round, int32_t* out) {
  out[0] = ProResWrap32(int64_t(w[0]) * x[0] + int64_t(w[0]) * x[1] + round);
  out[1] = ProResWrap32(int64_t(w[0]) * x[0] - int64_t(w[0]) * x[1] + round);
}

// Dequantises rows x columns of the corner (corner width `columns`) into x.
void Dequantise(const int16_t* coefficients, const int16_t* quant, int rows, int columns, int16_t* x) {
  // Coefficients are packed at the corner's own width, but the matrix keeps its stride of 8. In a
  // corner 4 wide, row 1 column 2 reads coefficients[6] and quant[10].
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) x[r * columns + c] = ProResDequant16(coefficients[r * columns + c], quant[r * 8 + c]);
}

// The row pass for an 8- or 4-row column pass, results shifted by 14 and saturated.
template <int N>
void RowPass(const int16_t* x, int rows, int16_t* y) {
  for (int r = 0; r < rows; ++r) {
    // The row count chooses the prescale, so it must match the column pass that follows: 8 for
    // Columns8, 4 for Columns4. A mismatch would scale the odd rows for the wrong tangents.
    const int16_t* w = rows == 8 ? kProResRow8[r] : kProResRow4[r];
    const int32_t round = rows == 8 ? kProResRound8[r] : kProResRound4[r];
    int32_t sums[8];
    if constexpr (N == 8) ProResRow8Sums(x + r * 8, w, round, sums);
    if constexpr (N == 4) Row4Sums(x + r * 4, w, round, sums);
    if constexpr (N == 2) Row2Sums(x + r * 2, w, round, sums);
    // The shift removes the 16384 scale of the weights. In row 0 of an 8-row pass, a lone x[0] of
    // 64 gives (16384 * 64 + 8192) >> 14 = 64.
    for (int k = 0; k < N; ++k) y[r * N + k] = ProResSat16(sums[k] >> 14);
  }
}

// Eight-row column pass and the checkerboard rounding over a block N wide.
template <int N>
void Columns8(const int16_t* y, int16_t* samples, int32_t p) {
  for (int j = 0; j < N; ++j) {
    int16_t column[8], out[8];
    for (int i = 0; i < 8; ++i) column[i] = y[i * N + j];
    Column8(column, out);
    // Exact halves go up where i + j is even and down where it is odd, so they leave no overall
    // bias. With p = 10 a column value of 8 gives (8 + 8) >> 4 = 1 on one square and (8 + 7) >> 4
    // = 0 on its neighbour. The shift counts require p to be at most 13.
    for (int i = 0; i < 8; ++i)
      samples[i * N + j] = int16_t(ProResAddS(out[i], int16_t((1 << (13 - p)) - ((i + j) & 1))) >> (14 - p));
  }
}

// Four-row counterpart of Columns8. Column4 has already added the rounding, the same for every
// position, so only the shift is left to do here.
template <int N>
void Columns4(const int16_t* y, int16_t* samples, int32_t p) {
  for (int j = 0; j < N; ++j) {
    int16_t column[4], out[4];
    for (int i = 0; i < 4; ++i) column[i] = y[i * N + j];
    Column4(column, int16_t(1 << (13 - p)), out);
    for (int i = 0; i < 4; ++i) samples[i * N + j] = int16_t(out[i] >> (14 - p));
  }
}

// round(v), ties to even, kept to 16 bits without saturation.
int16_t RoundToInt16(double v) { return int16_t(uint16_t(uint64_t(std::llrint(v)))); }

}  // namespace

// When rows 1 to 7 hold only zeros, the column pass would merely repeat row 0, so one row is
// transformed and copied. That path rounds once, from the 32-bit sums and without the
// checkerboard, so its samples need not equal what the two-pass path would give.
void ProResIdct8x8C(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  bool rowZeroOnly = true;
  for (int i = 8; i < 64; ++i) rowZeroOnly = rowZeroOnly && coefficients[i] == 0;
  if (rowZeroOnly) {
    int16_t x[8];
    for (int c = 0; c < 8; ++c) x[c] = ProResDequant16(coefficients[c], quant[c]);
    int32_t sums[8];
    ProResRow8Sums(x, kProResRow8[0], 1 << (27 - p), sums);
    // One shift removes both the weight scale of 2^14 and the 14 - p bits of output scaling. With
    // p = 10, a lone dequantised 64 gives (1048576 + 131072) >> 18 = 4.
    for (int c = 0; c < 8; ++c) samples[c] = ProResSat16(sums[c] >> (28 - p));
    for (int r = 1; r < 8; ++r) std::memcpy(samples + r * 8, samples, 16);
    return;
  }
  int16_t x[64], y[64];
  Dequantise(coefficients, quant, 8, 8, x);
  RowPass<8>(x, 8, y);
  Columns8<8>(y, samples, p);
}

// Uses the same integer row sums as the fixed-point kernel but adds no row rounding and does the
// columns in single precision, so there is no 16-bit saturation between the passes.
void ProResIdct8x8FloatC(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  int16_t x[64];
  Dequantise(coefficients, quant, 8, 8, x);
  const float scale = std::ldexp(1.0f, p - 28);
  float rows[8][8];
  for (int r = 0; r < 8; ++r) {
    int32_t sums[8];
    ProResRow8Sums(x + r * 8, kProResRow8[r], 0, sums);
    for (int k = 0; k < 8; ++k) rows[r][k] = float(sums[k]) * scale;
  }
  // This is 2^(p-1) + 1/2, added to row 0 only and so carried into all eight outputs. It makes
  // typical values positive, where truncation acts as rounding: with p = 10, a sample of -3.5
  // becomes 509 and then -3. Below -2^(p-1) - 1/2 the truncation goes towards zero instead.
  const float half = float((1 << p) + 1) / 2.0f;
  const int16_t offset = int16_t(1 << (p - 1));
  for (int j = 0; j < 8; ++j) {
    const float r0 = rows[0][j] + half, r1 = rows[1][j], r2 = rows[2][j], r3 = rows[3][j];
    const float r4 = rows[4][j], r5 = rows[5][j], r6 = rows[6][j], r7 = rows[7][j];
    const float tp17 = r1 + r7 * kProResFloatT1, tm17 = r1 * kProResFloatT1 - r7;
    const float tp35 = r3 + kProResFloatT3 * r5, nm35 = r5 - kProResFloatT3 * r3;
    const float b0 = tp17 + tp35, b3 = tm17 + nm35, u = tp17 - tp35, v = tm17 - nm35;
    const float b1 = (u + v) * kProResFloatC4, b2 = (u - v) * kProResFloatC4;
    const float tp26 = r2 + r6 * kProResFloatT2, tm26 = r2 * kProResFloatT2 - r6;
    const float tp04 = r0 + r4, tm04 = r0 - r4;
    const float a0 = tp04 + tp26, a3 = tp04 - tp26, a1 = tm04 + tm26, a2 = tm04 - tm26;
    const float out[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
    for (int i = 0; i < 8; ++i) {
      // Truncation to 32 bits as the vector conversion does it: out of range or NaN gives INT32_MIN.
      const float f = out[i];
      // Converting an out-of-range float to int32_t is undefined in C++, so the range is tested
      // first; a NaN fails both comparisons and takes the INT32_MIN branch.
      const int32_t t = f > -2147483648.0f && f < 2147483648.0f ? int32_t(f) : INT32_MIN;
      samples[i * 8 + j] = int16_t(uint16_t(ProResSat16(t)) - uint16_t(offset));
    }
  }
}

// Names give columns by rows: 8 columns and 4 rows are kept, and the output is packed 8 wide.
void ProResIdct8x4(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  int16_t x[32], y[32];
  Dequantise(coefficients, quant, 4, 8, x);
  RowPass<8>(x, 4, y);
  Columns4<8>(y, samples, p);
}

void ProResIdct4x8(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  int16_t x[32], y[32];
  Dequantise(coefficients, quant, 8, 4, x);
  RowPass<4>(x, 8, y);
  Columns8<4>(y, samples, p);
}

void ProResIdct4x4(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  int16_t x[16], y[16];
  Dequantise(coefficients, quant, 4, 4, x);
  RowPass<4>(x, 4, y);
  Columns4<4>(y, samples, p);
}

void ProResIdct4x2(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  int16_t x[8];
  Dequantise(coefficients, quant, 2, 4, x);
  int32_t top[4], bottom[4];
  // Both rows use the unscaled weights of row 0, since a two-point column is a plain sum and
  // difference. Rounding waits until the rows are combined, so 32-bit precision is kept up to the
  // single final shift.
  Row4Sums(x, kProResRow8[0], 0, top);
  Row4Sums(x + 4, kProResRow8[0], 0, bottom);
  const int64_t round = int64_t(1) << (27 - p);
  for (int j = 0; j < 4; ++j) {
    samples[j] = ProResSat16(ProResWrap32(int64_t(top[j]) + bottom[j] + round) >> (28 - p));
    samples[4 + j] = ProResSat16(ProResWrap32(int64_t(top[j]) - bottom[j] + round) >> (28 - p));
  }
}

void ProResIdct2x4(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  int16_t x[8], y[8];
  Dequantise(coefficients, quant, 4, 2, x);
  RowPass<2>(x, 4, y);
  Columns4<2>(y, samples, p);
}

void ProResIdct2x2(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  int16_t d[4];
  Dequantise(coefficients, quant, 2, 2, d);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      // All four basis functions are +1 or -1 here: j flips d[1], i flips d[2], and d[3] flips
      // when exactly one of them is set. Each d lies in -16384 to 16383, so 4096 * sum stays
      // within 2^28 and fits 32 bits.
      const int32_t sum = d[0] + (j ? -d[1] : d[1]) + (i ? -d[2] : d[2]) + ((i + j) & 1 ? -d[3] : d[3]);
      samples[i * 2 + j] = ProResSat16((4096 * sum + (1 << (25 - p))) >> (26 - p));
    }
}

namespace {

// The weight of the second coefficient in the two-sample transforms: each output is the mean of
// the 8-point inverse DCT over its half of the block.
double HalfBlockWeight() {
  // The mean of sqrt(2) cos((2n + 1) pi / 16) over n = 0 to 3 is k / 16, about 0.906, so k is
  // about 14.498 and pairs with the factor 16 on the first coefficient.
  static const double k = [] {
    const double pi = std::acos(-1.0);
    return 8.0 * std::cos(pi / 4) *
           (std::cos(pi / 16) + std::cos(3 * pi / 16) + std::cos(5 * pi / 16) + std::cos(7 * pi / 16));
  }();
  return k;
}

// Keeps the whole product, unlike ProResDequant16: 600 * 200 gives 60000 here, but -5536 when cut
// to 16 bits first.
int32_t Dequant32(int16_t c, int16_t q) { return (int32_t(c) * q) >> 1; }

void TwoSamples(int32_t d0, int32_t d1, int16_t* samples, int32_t p) {
  // The scale 2^(p-18) cancels the factor 16 and applies the usual 2^(p-14). With p = 10, d0 = 64
  // and d1 = 16 the samples are 4.906 and 3.094 before rounding, so 5 and 3.
  const double k = HalfBlockWeight(), scale = std::ldexp(1.0, p - 18);
  samples[0] = RoundToInt16((16.0 * d0 + k * d1) * scale);
  samples[1] = RoundToInt16((16.0 * d0 - k * d1) * scale);
}

}  // namespace

void ProResIdct2x1(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  TwoSamples(Dequant32(coefficients[0], quant[0]), Dequant32(coefficients[1], quant[1]), samples, p);
}

// The second coefficient is the first vertical one: packed at index 1, but at index 8 in the
// matrix.
void ProResIdct1x2(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  TwoSamples(Dequant32(coefficients[0], quant[0]), Dequant32(coefficients[1], quant[8]), samples, p);
}

void ProResIdct1x1(const int16_t* coefficients, int16_t* samples, int32_t p, const int16_t* quant) {
  samples[0] = RoundToInt16(std::ldexp(double(Dequant32(coefficients[0], quant[0])), p - 14));
}

void ProResIdctKernelsFill(ProResIdctKernels* kernels, uint32_t featureWord) {
  *kernels = {ProResIdct8x8C, ProResIdct8x8FloatC};
  // Each level replaces one member only, so without AVX idct8x8Float remains the scalar kernel
  // even when SSE2 is present.
  if (CpuHasAll(featureWord, CPU_SSE2)) CpuUpgradeKernel(kernels->idct8x8, kProResIdctSse2.idct8x8);
  if (CpuHasAll(featureWord, CPU_AVX)) CpuUpgradeKernel(kernels->idct8x8Float, kProResIdctAvx.idct8x8Float);
}

// Kept size is 8 >> h columns by 8 >> v rows. The avx flag matters only at full size; the reduced
// transforms have a single version each.
ProResTransformFn ProResSelectTransform(int32_t h, int32_t v, bool avx) {
  struct Entry {
    int32_t h, v;
    ProResTransformFn fn;
  };
  static const Entry kReduced[] = {{0, 1, ProResIdct8x4}, {1, 0, ProResIdct4x8}, {1, 1, ProResIdct4x4},
                                   {1, 2, ProResIdct4x2}, {2, 1, ProResIdct2x4}, {2, 2, ProResIdct2x2},
                                   {2, 3, ProResIdct2x1}, {3, 2, ProResIdct1x2}, {3, 3, ProResIdct1x1}};
  if (h == 0 && v == 0) {
    // The process's table, filled once from the feature word.
    static const ProResIdctKernels kernels = [] {
      // The table is built once and kept for the life of the process, so detection must run before
      // the word is read; an unprobed word would fix the wrong kernels for good.
      if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
      ProResIdctKernels table;
      ProResIdctKernelsFill(&table, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
      return table;
    }();
    return avx ? kernels.idct8x8Float : kernels.idct8x8;
  }
  for (const Entry& e : kReduced)
    if (e.h == h && e.v == v) return e.fn;
  // Pairs outside the table, such as (0, 2) or (3, 1), end here, so the caller must check for null
  // before calling the result.
  return nullptr;
}
