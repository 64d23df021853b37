// Inverse transform and residual store kernels of the second-generation reconstruction, reached
// through one table: the scalar twins first, replaced by the variants the processor offers. Every
// variant of an entry gives exactly the scalar entry's values.
#pragma once

#include <cstdint>

// Coefficient block (transposed order, element 0 = 8 x DC + 32) to eight rows of eight residual values.
using Kivo2IdctKernel = void (*)(int16_t* dst, int32_t pitch, const int16_t* coefs);
// Two blocks sharing the destination pitch; equal to two single calls.
using Kivo2IdctPairKernel = void (*)(int16_t* dst0, int16_t* dst1, int32_t pitch, const int16_t* coefs0,
                                     const int16_t* coefs1);
// 8 rows of 16 residual values clamped to bytes.
using Kivo2StoreResidualKernel = void (*)(uint8_t* dst, int32_t dst_pitch, const int16_t* src, int32_t src_pitch);
// 8 rows of 16 pixels: prediction + residual (16-bit sum) clamped to bytes.
using Kivo2AddResidualKernel = void (*)(uint8_t* dst, int32_t dst_pitch, const int16_t* residual,
                                        int32_t residual_pitch, const uint8_t* pred, int32_t pred_pitch);
// Two blocks side by side (coefs0 the left, coefs1 the right) inverse transformed and added to 8 rows
// of 16 prediction pixels, clamped to bytes: the pair kernel into a 16x8 residual, then add_residual,
// without the residual's trip through memory. A prediction pitch of 0 repeats its one row.
using Kivo2AddIdctPairKernel = void (*)(uint8_t* dst, int32_t dst_pitch, const uint8_t* pred, int32_t pred_pitch,
                                        const int16_t* coefs0, const int16_t* coefs1);

struct Kivo2TransformTable {
  Kivo2IdctKernel idct8;
  Kivo2IdctKernel idct8_half;  // non-zero coefficients only in rows 0-3 and columns 0-3
  Kivo2IdctPairKernel idct8_pair;
  Kivo2IdctPairKernel idct8_pair_half;  // both blocks as for idct8_half
  Kivo2StoreResidualKernel store_residual;
  Kivo2AddResidualKernel add_residual;
  Kivo2AddIdctPairKernel add_idct8_pair;
  Kivo2AddIdctPairKernel add_idct8_pair_half;     // both blocks as for idct8_half
  Kivo2AddIdctPairKernel add_idct8_pair_quarter;  // non-zero coefficients only in rows 0-1 and columns 0-1
  // Only element 0 of either block non-zero: each block's residual is element 0 >> 6 everywhere, added
  // without a transform (reads element 0 alone).
  Kivo2AddIdctPairKernel add_dc_pair;
};

// The scalar kernels, then those of every variant the CPU_* bits of feature_word allow.
void Kivo2TransformTableFill(Kivo2TransformTable* table, uint32_t feature_word);

// The process's table, filled on first use from CpuFeatureWord and never changed.
const Kivo2TransformTable& Kivo2TransformKernels();
