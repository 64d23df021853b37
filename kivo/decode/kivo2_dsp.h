// Pixel routines of the second-generation reconstruction that the decoder and the encoder's
// reconstruction share: the 16-bit inverse transform, residual stores, motion predictions through the
// kernel table, pixel DCs of 8x8 blocks and the frame edge filters. Pitches are signed byte distances.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivo/decode/kivo2_kernels.h"

// ---- Inverse transform --------------------------------------------------------------------------

// Coefficient blocks hold 64 signed 16-bit values as eight rows of eight, row u the horizontal
// frequency, column v the vertical one (the transpose of the natural frequency matrix). Element 0 is
// 8 x DC + 32. Residual blocks are eight rows of eight signed 16-bit values in picture order.

// Full inverse transform: every sum wraps in 16 bits, the only rounding is the 32 in element 0.
void Kivo2Idct8Put(int16_t* dst, int32_t pitch, const int16_t* coefs);
// The same for a block whose non-zero coefficients all lie in rows 0-3 and columns 0-3.
void Kivo2Idct8PutHalf(int16_t* dst, int32_t pitch, const int16_t* coefs);
// Two blocks sharing the destination pitch, each with the full transform.
void Kivo2Idct8PutPair(int16_t* dst0, int16_t* dst1, int32_t pitch, const int16_t* coefs0, const int16_t* coefs1);
// 64 copies of element 0 >> 6.
void Kivo2FillFromDC(int16_t* dst, int32_t pitch, const int16_t* coefs);

// Coefficient block position (transposed order) of natural raster position z = 8 x row + column.
inline int Kivo2TransposedIndex(int z) { return (z & 7) * 8 + (z >> 3); }

// 8 rows of 16 residual values stored as bytes clamped to 0..255.
void Kivo2StoreResidual16x8(uint8_t* dst, int32_t dstPitch, const int16_t* src, int32_t srcPitch);
// 8 rows of 16 pixels: prediction + residual (16-bit sum) clamped to 0..255.
void Kivo2AddResidual16x8(uint8_t* dst, int32_t dstPitch, const int16_t* residual, int32_t residualPitch,
                          const uint8_t* pred, int32_t predPitch);

void Kivo2Copy16x16(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
void Kivo2Copy16x8(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);

// ---- Predictions through the kernel table -------------------------------------------------------

// 8x8 prediction at quarter-sample position (x, y) of the source plane.
void Kivo2MotionQuarter8(uint8_t* dst, const uint8_t* plane, int32_t x, int32_t y, int32_t dstPitch,
                         int32_t planePitch);
// 16x16 prediction at half-sample position (x, y) through the selected half-sample kernels; inline,
// as the reconstruction calls it for every pair of blocks that does not share a phase.
inline void Kivo2MotionHalf16(uint8_t* dst, const uint8_t* plane, int32_t x, int32_t y, int32_t dstPitch,
                              int32_t planePitch) {
  const uint8_t* src = plane + ptrdiff_t(planePitch) * (y >> 1) + (x >> 1);
  Kivo2HalfSampleKernels[(x & 1) * 2 + (y & 1)](src, dst, planePitch, dstPitch);
}

// The 16x16 predictions of two blocks side by side, at d0 and d1, from half-sample positions (x0, y0)
// and (x1, y1): one call of the pair kernel of their phase when they share it and the processor has
// pair kernels (slots and pairs as Kivo2KernelSlots and Kivo2PairKernelsOn give them).
inline void Kivo2MotionHalf16Pair(const Kivo2KernelEntry* slots, bool pairs, uint8_t* d0, uint8_t* d1,
                                  const uint8_t* plane, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                  int32_t dstPitch, int32_t planePitch) {
  const int phase = (x0 & 1) * 2 + (y0 & 1);
  if (pairs && phase == (x1 & 1) * 2 + (y1 & 1)) {
    slots[28 + phase].pair_predict(plane + ptrdiff_t(planePitch) * (y0 >> 1) + (x0 >> 1), d0, planePitch, dstPitch,
                                   plane + ptrdiff_t(planePitch) * (y1 >> 1) + (x1 >> 1), d1);
  } else {
    Kivo2MotionHalf16(d0, plane, x0, y0, dstPitch, planePitch);
    Kivo2MotionHalf16(d1, plane, x1, y1, dstPitch, planePitch);
  }
}

// The same for two 8x8 blocks at quarter-sample positions.
inline void Kivo2MotionQuarter8Pair(const Kivo2KernelEntry* slots, bool pairs, uint8_t* d0, uint8_t* d1,
                                    const uint8_t* plane, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                    int32_t dstPitch, int32_t planePitch) {
  const int phase = (x0 & 3) * 4 + (y0 & 3);
  if (pairs && phase == (x1 & 3) * 4 + (y1 & 3)) {
    slots[-20 + phase].pair_predict(plane + ptrdiff_t(planePitch) * (y0 >> 2) + (x0 >> 2), d0, planePitch, dstPitch,
                                    plane + ptrdiff_t(planePitch) * (y1 >> 2) + (x1 >> 2), d1);
  } else {
    slots[4 + phase].predict(plane + ptrdiff_t(planePitch) * (y0 >> 2) + (x0 >> 2), d0, planePitch, dstPitch);
    slots[4 + (x1 & 3) * 4 + (y1 & 3)].predict(plane + ptrdiff_t(planePitch) * (y1 >> 2) + (x1 >> 2), d1, planePitch,
                                               dstPitch);
  }
}

// Calls slot n of the kernel table with the fill arguments.
void Kivo2CallKernel(int slot, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                     const int16_t* threshold, uint8_t* dst, int32_t pitch);

// ---- Pixel DCs ----------------------------------------------------------------------------------

// Pixel DC of an 8x8 block: per column a tree of rounded byte averages of its rows, summed over the 8
// columns (eight times the block mean, 0..2040).
void Kivo2DspBlockMean8(uint32_t* out, const uint8_t* src, int32_t pitch);
// The same for two side-by-side blocks (16x8) and for four (32x8).
void Kivo2DspBlockSums16(uint32_t* out, const uint8_t* src, int32_t pitch);
void Kivo2DspBlockAvg16(uint32_t* out, const uint8_t* src, int32_t pitch);

// ---- Frame edge filters -------------------------------------------------------------------------

// Mask entry of an edge code sP x 4 + sQ: masks of p1, p0, q0, q1 (all ones or 0), then unused.
extern const uint16_t kKivo2EdgeMasks[16][8];

// Strength code of an edge between blocks P (above or left) and Q from their deblocking words and
// vectors (x, y pairs).
int Kivo2EdgeCode(uint16_t wordP, uint16_t wordQ, const int16_t* vectorP, const int16_t* vectorQ);

// One vertical edge, 8 rows; px is the first pixel right of the edge.
void Kivo2FilterEdgeV(const uint16_t* mask, uint8_t* px, int32_t pitch);
// One horizontal edge, 16 columns; px is the pixel two rows above the edge; the two masks belong to
// the left and the right 8 columns.
void Kivo2FilterEdgeH(uint8_t* px, int32_t pitch, const uint16_t* maskLeft, const uint16_t* maskRight);
