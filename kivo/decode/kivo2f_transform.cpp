// Scalar revision-f transform kernels, the reference every variant matches, and the table filler.
#include "kivo/decode/kivo2f_transform.h"

#include <bit>
#include <cstddef>

#include "kivo/decode/kivo2f_tables.h"
#include "kivo/decode/kivo2f_transform_body.h"
#include "platform/cpu_features.h"

// Scalar float inverse transform for four 8x8 blocks at a time, with the routines that write the
// result as a 16x16 area, and the table through which callers reach them. Transform4 leaves
// interleaved samples that Store16 writes directly or Add16 adds to a prediction, while AddDc16
// goes straight from the four DCs to pixels. The public functions call through a table built once
// per process, in which SSE2 entries may replace the scalar ones. The assertions pin the constants
// to exact bits, because the variants must agree byte for byte.
static_assert(std::bit_cast<uint32_t>(kKivo2FC1) == 0x3FB504F3);
static_assert(std::bit_cast<uint32_t>(kKivo2FC2) == 0x3FEC835E);
static_assert(std::bit_cast<uint32_t>(kKivo2FC3) == 0x3F8A8BD4);
static_assert(std::bit_cast<uint32_t>(kKivo2FC4) == 0x40273D75);

namespace {

struct Scalar {
  using T = float;
  static T Add(T a, T b) { return a + b; }
  static T Sub(T a, T b) { return a - b; }
  static T Mul(T a, float c) { return a * c; }
};

inline uint8_t ClampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Weights are scaled by the quantiser before they meet a level, since float products round
// differently in another order. The bias of 512.5 makes ordinary sums positive, so truncation
// rounds to nearest: a lone DC of -12 gives -1.5 + 512.5 = 511, then -1. An out-of-range sum
// truncates to INT32_MIN, saturates to -32768 and wraps to 32256 when 512 is taken off.
void Transform4(int16_t* out, const int32_t* coefs, int q, const float* weights, const float* dcs) {
  float scale[64];
  for (int k = 0; k < 64; ++k) scale[k] = Kivo2FQuantMultiplier[q] * weights[k];
  for (int i = 0; i < 4; ++i) {
    float rows[8][8];  // [y][c] after the column pass
    for (int c = 0; c < 8; ++c) {
      float x[8], o[8];
      for (int r = 0; r < 8; ++r) x[r] = scale[8 * r + c] * float(coefs[4 * (8 * r + c) + i]);
      // Replaces only coefficient 0, so scale[0] and the level stored there have no effect on the
      // output.
      if (c == 0) x[0] = dcs[i] * 0.125f + 512.5f;
      Kivo2FTransform8<Scalar>(x, o);
      for (int y = 0; y < 8; ++y) rows[y][c] = o[y];
    }
    for (int y = 0; y < 8; ++y) {
      float o[8];
      Kivo2FTransform8<Scalar>(rows[y], o);
      for (int x = 0; x < 8; ++x)
        out[32 * y + 4 * x + i] = int16_t(uint16_t(Kivo2FSaturate16(Kivo2FTruncate(o[x]))) - 512);
    }
  }
}

// Sample (row, column) of the 16x16 area: block (row >= 8) x 2 + (column >= 8).
inline int16_t AreaSample(const int16_t* samples, int row, int col) {
  return samples[32 * (row & 7) + 4 * (col & 7) + (row >> 3) * 2 + (col >> 3)];
}

inline uint8_t* AreaRow(uint8_t* top, int32_t topPitch, uint8_t* bottom, int32_t bottomPitch, int row) {
  return row < 8 ? top + ptrdiff_t(row) * topPitch : bottom + ptrdiff_t(row - 8) * bottomPitch;
}

void Store16(const int16_t* samples, uint8_t* top, int32_t topPitch, uint8_t* bottom, int32_t bottomPitch) {
  for (int row = 0; row < 16; ++row) {
    uint8_t* d = AreaRow(top, topPitch, bottom, bottomPitch, row);
    for (int col = 0; col < 16; ++col) d[col] = ClampByte(AreaSample(samples, row, col));
  }
}

void Add16(const int16_t* samples, const uint8_t* pred, uint8_t* top, int32_t topPitch, uint8_t* bottom,
           int32_t bottomPitch) {
  for (int row = 0; row < 16; ++row) {
    uint8_t* d = AreaRow(top, topPitch, bottom, bottomPitch, row);
    for (int col = 0; col < 16; ++col)
      d[col] = ClampByte(int16_t(pred[16 * row + col] + AreaSample(samples, row, col)));
  }
}

void AddDc16(const float* dcs, const uint8_t* pred, uint8_t* top, int32_t topPitch, uint8_t* bottom,
             int32_t bottomPitch) {
  int16_t d[4];
  // No 512 bias here, so truncation goes toward zero: a DC of 8 gives 1 but -8 gives 0, where
  // Transform4 gives -1 for the same lone DC. The two paths are therefore not interchangeable.
  for (int i = 0; i < 4; ++i) d[i] = Kivo2FSaturate16(Kivo2FTruncate(dcs[i] * 0.125f + kKivo2FRoundHalf));
  for (int row = 0; row < 16; ++row) {
    uint8_t* out = AreaRow(top, topPitch, bottom, bottomPitch, row);
    for (int col = 0; col < 16; ++col)
      out[col] = ClampByte(int16_t(pred[16 * row + col] + d[(row >> 3) * 2 + (col >> 3)]));
  }
}

}  // namespace

// The extern declaration in kivo2f_transform_sets.h gives this const external linkage; without it
// the name would be local to this file.
constinit const Kivo2FTransformTable kKivo2FTransformC = {Transform4, Store16, Add16, AddDc16};

// Overwrites the whole table first, so the caller may pass an uninitialised one.
void Kivo2FTransformTableFill(Kivo2FTransformTable* table, uint32_t feature_word) {
  *table = kKivo2FTransformC;
  if (feature_word & CPU_SSE2) {
    CpuUpgradeKernel(table->transform4, kKivo2FTransformSse2.transform4);
    CpuUpgradeKernel(table->store16, kKivo2FTransformSse2.store16);
    CpuUpgradeKernel(table->add16, kKivo2FTransformSse2.add16);
    CpuUpgradeKernel(table->add_dc16, kKivo2FTransformSse2.add_dc16);
  }
}

const Kivo2FTransformTable& Kivo2FTransformKernels() {
  // Initialisation of a local static runs once even when several threads arrive together; later
  // calls only read it.
  static const Kivo2FTransformTable table = [] {
    // Probes the processor if nobody has yet, then the word is loaded again below to see the
    // result.
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    Kivo2FTransformTable t;
    Kivo2FTransformTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return table;
}

void Kivo2FInverseTransform4(int16_t* out, const int32_t* coefs, int q, const float* weights, const float* dcs) {
  Kivo2FTransformKernels().transform4(out, coefs, q, weights, dcs);
}

void Kivo2FStoreBlocks16(const int16_t* samples, uint8_t* top, int32_t topPitch, uint8_t* bottom,
                         int32_t bottomPitch) {
  Kivo2FTransformKernels().store16(samples, top, topPitch, bottom, bottomPitch);
}

void Kivo2FAddResidual16(const int16_t* samples, const uint8_t* pred, uint8_t* top, int32_t topPitch,
                         uint8_t* bottom, int32_t bottomPitch) {
  Kivo2FTransformKernels().add16(samples, pred, top, topPitch, bottom, bottomPitch);
}

void Kivo2FAddDcOnly16(const float* dcs, const uint8_t* pred, uint8_t* top, int32_t topPitch, uint8_t* bottom,
                       int32_t bottomPitch) {
  Kivo2FTransformKernels().add_dc16(dcs, pred, top, topPitch, bottom, bottomPitch);
}
