// Scalar transform kernels, the reference every variant matches, and the table filler.
#include "kivo/decode/kivo2_transform_kernels.h"

#include <cstddef>

#include "kivo/decode/kivo2_transform_sets.h"
#include "platform/cpu_features.h"

namespace {

// 16-bit two's-complement value of an int (C++20 conversions wrap).
inline int16_t W16(int v) { return int16_t(v); }

inline uint8_t ClampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The pitch counts bytes, not elements, hence the detour through a byte pointer: pitch 32 and r 2
// give 64 bytes, 32 values further on. The row is widened to ptrdiff_t first, so the product isn't
// formed in 32 bits.
inline int16_t* Row16(int16_t* base, int32_t pitch, int r) {
  return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(base) + ptrdiff_t(r) * pitch);
}
inline const int16_t* Row16(const int16_t* base, int32_t pitch, int r) {
  return reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(base) + ptrdiff_t(r) * pitch);
}

// One-dimensional inverse transform of x[0..7] (stride apart) into y[0..7]. Each named value is
// wrapped to 16 bits before it is shifted; with Half the inputs 4..7 are known to be 0.
template <bool Half>
inline void Transform(const int16_t* x, int stride, int16_t* y) {
  const int16_t x0 = x[0], x1 = x[stride], x2 = x[2 * stride], x3 = x[3 * stride];
  // With Half, the upper inputs are constants and their memory isn't read.
  const int16_t x4 = Half ? 0 : x[4 * stride], x5 = Half ? 0 : x[5 * stride];
  const int16_t x6 = Half ? 0 : x[6 * stride], x7 = Half ? 0 : x[7 * stride];
  // The even inputs (0, 2, 4, 6) give e0 to e3. An x0 standing alone passes unchanged into all
  // four, which AddDcPair relies on.
  const int16_t a0 = W16(x0 + x4), a1 = W16(x0 - x4);
  const int16_t m = W16((x6 >> 1) + x2 + (x2 >> 2)), n = W16((x2 >> 1) - (x6 + (x6 >> 2)));
  const int16_t e0 = W16(a0 + m), e3 = W16(a0 - m), e1 = W16(a1 + n), e2 = W16(a1 - n);
  const int16_t p = W16(x1 + x5 + x3), q = W16(x7 + x3 - x5), s = W16(x1 - x5 - x3), z = W16(x3 - x5 - x7);
  // Each shift rounds down by itself, so the terms can't be merged into one multiplication: with p
  // = 15 and q = 0 this gives 15 + 3 - 0 = 18, while 15 * 19 >> 4 is 17.
  const int16_t o0 = W16((q >> 2) + p + (p >> 2) - (p >> 4));
  const int16_t o1 = W16(s + z - (z >> 2) - (z >> 4));
  const int16_t o2 = W16(s - (s >> 2) - (s >> 4) - z);
  const int16_t o3 = W16((p >> 2) - (q + (q >> 2) - (q >> 4)));
  // Outputs k and 7 - k share an even part and differ only in the sign of the odd part.
  y[0] = W16(e0 + o0), y[1] = W16(e1 + o1), y[2] = W16(e2 + o2), y[3] = W16(e3 + o3);
  y[4] = W16(e3 - o3), y[5] = W16(e2 - o2), y[6] = W16(e1 - o1), y[7] = W16(e0 - o0);
}

// First pass: for each vertical frequency v (a column of the transposed block) the horizontal
// transform gives row v of G; second pass: each column of G gives a column of the residual.
template <bool Half>
void Idct(int16_t* dst, int32_t pitch, const int16_t* coefs) {
  int16_t g[8][8] = {};
  // With Half, rows 4 to 7 of g keep their zeros, and the second pass doesn't read them.
  for (int v = 0; v < (Half ? 4 : 8); ++v) Transform<Half>(coefs + v, 8, g[v]);
  for (int c = 0; c < 8; ++c) {
    int16_t out[8];
    Transform<Half>(&g[0][c], 8, out);
    // The 32 carried in element 0 reaches every sample and makes this shift round to nearest. For
    // DC 10, element 0 is 112, both passes keep it, and 112 >> 6 = 1. Results lie in -512..511.
    for (int r = 0; r < 8; ++r) Row16(dst, pitch, r)[c] = int16_t(out[r] >> 6);
  }
}

template <bool Half>
void IdctPair(int16_t* dst0, int16_t* dst1, int32_t pitch, const int16_t* coefs0, const int16_t* coefs1) {
  Idct<Half>(dst0, pitch, coefs0);
  Idct<Half>(dst1, pitch, coefs1);
}

void StoreResidual(uint8_t* dst, int32_t dst_pitch, const int16_t* src, int32_t src_pitch) {
  for (int r = 0; r < 8; ++r) {
    const int16_t* s = Row16(src, src_pitch, r);
    uint8_t* d = dst + ptrdiff_t(r) * dst_pitch;
    for (int c = 0; c < 16; ++c) d[c] = ClampByte(s[c]);
  }
}

void AddResidual(uint8_t* dst, int32_t dst_pitch, const int16_t* residual, int32_t residual_pitch,
                 const uint8_t* pred, int32_t pred_pitch) {
  for (int r = 0; r < 8; ++r) {
    const int16_t* s = Row16(residual, residual_pitch, r);
    const uint8_t* p = pred + ptrdiff_t(r) * pred_pitch;
    uint8_t* d = dst + ptrdiff_t(r) * dst_pitch;
    // The sum wraps before it is clamped: 255 + 32767 becomes -32514 and stores 0, where a
    // saturating addition would store 255. Residuals from Idct are too small to wrap.
    for (int c = 0; c < 16; ++c) d[c] = ClampByte(W16(p[c] + s[c]));
  }
}

// Also the quarter entry: coefficients zero outside rows 0-1 and columns 0-1 are zero outside 0-3 too.
template <bool Half>
void AddIdctPair(uint8_t* dst, int32_t dst_pitch, const uint8_t* pred, int32_t pred_pitch, const int16_t* coefs0,
                 const int16_t* coefs1) {
  int16_t residual[8][16];
  // Pitch 32 is one row of 16 two-byte values, so the second block fills columns 8 to 15 of the
  // same rows.
  IdctPair<Half>(&residual[0][0], &residual[0][8], 32, coefs0, coefs1);
  AddResidual(dst, dst_pitch, &residual[0][0], 32, pred, pred_pitch);
}

void AddDcPair(uint8_t* dst, int32_t dst_pitch, const uint8_t* pred, int32_t pred_pitch, const int16_t* coefs0,
               const int16_t* coefs1) {
  // Equals the full transform when only element 0 is set, since both passes then copy it to all 64
  // positions.
  const int16_t residual[2] = {int16_t(coefs0[0] >> 6), int16_t(coefs1[0] >> 6)};
  for (int r = 0; r < 8; ++r) {
    const uint8_t* p = pred + ptrdiff_t(r) * pred_pitch;
    uint8_t* d = dst + ptrdiff_t(r) * dst_pitch;
    for (int c = 0; c < 16; ++c) d[c] = ClampByte(W16(p[c] + residual[c >> 3]));
  }
}

// Each table entry needs its line here; a field left out would keep its scalar kernel on every
// processor.
void Apply(Kivo2TransformTable* table, const Kivo2TransformTable& set) {
  CpuUpgradeKernel(table->idct8, set.idct8);
  CpuUpgradeKernel(table->idct8_half, set.idct8_half);
  CpuUpgradeKernel(table->idct8_pair, set.idct8_pair);
  CpuUpgradeKernel(table->idct8_pair_half, set.idct8_pair_half);
  CpuUpgradeKernel(table->store_residual, set.store_residual);
  CpuUpgradeKernel(table->add_residual, set.add_residual);
  CpuUpgradeKernel(table->add_idct8_pair, set.add_idct8_pair);
  CpuUpgradeKernel(table->add_idct8_pair_half, set.add_idct8_pair_half);
  CpuUpgradeKernel(table->add_idct8_pair_quarter, set.add_idct8_pair_quarter);
  CpuUpgradeKernel(table->add_dc_pair, set.add_dc_pair);
}

}  // namespace

// Initialised by position, so the order must follow the struct's fields. Neighbours often share a
// function type, and swapping two of them would still compile.
constinit const Kivo2TransformTable kKivo2TransformC = {Idct<false>, Idct<true>, IdctPair<false>, IdctPair<true>,
                                                      StoreResidual, AddResidual, AddIdctPair<false>,
                                                      AddIdctPair<true>, AddIdctPair<true>, AddDcPair};

// The scalar copy comes first so that every entry is callable whatever the feature word holds; the
// AVX2 set is applied last, over the SSE2 one.
void Kivo2TransformTableFill(Kivo2TransformTable* table, uint32_t feature_word) {
  *table = kKivo2TransformC;
  if (CpuHasAll(feature_word, CPU_SSE2)) Apply(table, kKivo2TransformSse2);
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_AVX2)) Apply(table, kKivo2TransformAvx2);
}

const Kivo2TransformTable& Kivo2TransformKernels() {
  // A local static is built once, and threads arriving during the first call wait for it. Later
  // changes to CpuFeatureWord don't reach this table.
  static const Kivo2TransformTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    Kivo2TransformTable t;
    // The word is loaded again because detection may have just filled it in.
    Kivo2TransformTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return table;
}
