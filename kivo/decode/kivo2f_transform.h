// The float inverse transform of revision-f video and the routines that store or add its output,
// reached through one table: the scalar twins first, replaced by the variants the processor offers.
// Every variant gives exactly the scalar entry's bytes under the same floating-point control word
// (the decoder runs them with round to nearest and flush-to-zero).
//
// The transform works on four 8x8 blocks at once, one per lane: a coefficient group holds coefficient
// k (8 x vertical + horizontal frequency) of block i at 4k + i as a signed 32-bit level, and the output
// holds sample (row y, column x) of block i at 32y + 4x + i. The four blocks are a 16x16 area in
// raster order: blocks 0 and 1 the top 8 rows, 2 and 3 the bottom 8 rows.
#pragma once

#include <cstdint>

// out = the four blocks' samples: per lane, the dequantised levels (Kivo2FQuantMultiplier[q] x
// weight, formed first, times the level) and the DC (dc x 0.125 + 512.5 in place of coefficient 0)
// through the separable float transform, each result truncated to a 32-bit integer as the processor's
// conversion does (out of range: INT32_MIN), saturated to 16 bits, minus 512 with 16-bit wrapping.
using Kivo2FTransformKernel = void (*)(int16_t* out, const int32_t* coefs, int q, const float* weights,
                                       const float* dcs);
// Stores the 256 samples as a 16x16 area, each clamped to 0..255: rows 0..7 at top, rows 8..15 at
// bottom, each with its own pitch.
using Kivo2FStoreKernel = void (*)(const int16_t* samples, uint8_t* top, int32_t topPitch, uint8_t* bottom,
                                   int32_t bottomPitch);
// Adds the samples to a 16x16 prediction of pitch 16 (16-bit wrapping sum, clamped to 0..255).
using Kivo2FAddKernel = void (*)(const int16_t* samples, const uint8_t* pred, uint8_t* top, int32_t topPitch,
                                 uint8_t* bottom, int32_t bottomPitch);
// Adds trunc(dc x 0.125 + 0.49999991) (saturated to 16 bits) of each block to its 8x8 of a 16x16
// prediction of pitch 16 (16-bit wrapping sum, clamped to 0..255).
using Kivo2FAddDcKernel = void (*)(const float* dcs, const uint8_t* pred, uint8_t* top, int32_t topPitch,
                                   uint8_t* bottom, int32_t bottomPitch);

struct Kivo2FTransformTable {
  Kivo2FTransformKernel transform4;
  Kivo2FStoreKernel store16;
  Kivo2FAddKernel add16;
  Kivo2FAddDcKernel add_dc16;
};

// The scalar kernels, then those of every variant the CPU_* bits of feature_word allow.
void Kivo2FTransformTableFill(Kivo2FTransformTable* table, uint32_t feature_word);

// The process's table, filled on first use from CpuFeatureWord and never changed.
const Kivo2FTransformTable& Kivo2FTransformKernels();

// The entries of the process's table.
void Kivo2FInverseTransform4(int16_t* out, const int32_t* coefs, int q, const float* weights, const float* dcs);
void Kivo2FStoreBlocks16(const int16_t* samples, uint8_t* top, int32_t topPitch, uint8_t* bottom, int32_t bottomPitch);
void Kivo2FAddResidual16(const int16_t* samples, const uint8_t* pred, uint8_t* top, int32_t topPitch,
                         uint8_t* bottom, int32_t bottomPitch);
void Kivo2FAddDcOnly16(const float* dcs, const uint8_t* pred, uint8_t* top, int32_t topPitch, uint8_t* bottom,
                       int32_t bottomPitch);

// The processor's truncating float-to-integer conversion: out-of-range values and NaN give INT32_MIN.
inline int32_t Kivo2FTruncate(float v) {
  return (v >= -2147483648.0f && v < 2147483648.0f) ? int32_t(v) : INT32_MIN;
}

// A 32-bit value saturated to 16 bits.
inline int16_t Kivo2FSaturate16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
