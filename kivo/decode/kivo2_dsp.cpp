/*
 * Supplies the out-of-line pixel routines in two ways. The transforms, residual stores,
 * quarter-sample prediction, fills and edge filters forward to kernels fetched from a table at
 * each call, while the DC fill, the plain copies, the block DCs and the edge code are computed
 * here. Deblocking runs in two steps: Kivo2EdgeCode turns two blocks' words and vectors into a
 * code, and that code picks the row of kKivo2EdgeMasks handed to the edge filters. The mask table
 * is constant, and the code here keeps no other state.
 */
#include "kivo/decode/kivo2_dsp.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kivo/decode/kivo2_transform_kernels.h"

namespace {

// The pitch counts bytes, not samples, so the step is taken on a byte pointer. Widening r first
// keeps the product out of 32-bit arithmetic and lets a negative pitch walk upwards.
inline int16_t* Row16(int16_t* base, int32_t pitch, int r) {
  return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(base) + ptrdiff_t(r) * pitch);
}

// Halves round up: Avg(0, 1) is 1. Two byte values give a byte value again.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// The column trees of all the blocks' columns first, then the sums per block: with the width fixed the
// compiler forms the trees sixteen columns at a time.
template <int kBlocks>
void BlockDcs(uint32_t* out, const uint8_t* src, int32_t pitch) {
  constexpr int kWidth = 8 * kBlocks;
  // A byte is enough, as an average of bytes cannot exceed 255.
  uint8_t level[kWidth];
  for (int c = 0; c < kWidth; ++c) {
    const auto row = [&](int i) { return int(src[ptrdiff_t(i) * pitch + c]); };
    // The nesting is part of the result, because each of the three levels rounds up by itself.
    // Rows 0, 1, 0, 1 and so on give 1, where one division of the column sum would give 0.5.
    const int top = Avg(Avg(row(0), row(1)), Avg(row(2), row(3)));
    level[c] = uint8_t(Avg(top, Avg(Avg(row(4), row(5)), Avg(row(6), row(7)))));
  }
  for (int b = 0; b < kBlocks; ++b) {
    uint32_t sum = 0;
    for (int c = 0; c < 8; ++c) sum += level[8 * b + c];
    out[b] = sum;
  }
}

}  // namespace

// Code sP x 4 + sQ: p1 when sP >= 2, p0 when sP >= 1, q0 when sQ >= 1, q1 when sQ >= 2.
// clang-format off
const uint16_t kKivo2EdgeMasks[16][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},  // 0
    {0, 0, 0xFFFF, 0, 0, 0, 0, 0},  // 1
    {0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0},  // 2
    {0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0},  // 3
    {0, 0xFFFF, 0, 0, 0, 0, 0, 0},  // 4
    {0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0},  // 5
    {0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},  // 6
    {0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},  // 7
    {0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0},  // 8
    {0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0},  // 9
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},  // 10
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},  // 11
    {0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0},  // 12
    {0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0},  // 13
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},  // 14
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},  // 15
};
// clang-format on

void Kivo2Idct8Put(int16_t* dst, int32_t pitch, const int16_t* coefs) {
  Kivo2TransformKernels().idct8(dst, pitch, coefs);
}
void Kivo2Idct8PutHalf(int16_t* dst, int32_t pitch, const int16_t* coefs) {
  Kivo2TransformKernels().idct8_half(dst, pitch, coefs);
}

void Kivo2Idct8PutPair(int16_t* dst0, int16_t* dst1, int32_t pitch, const int16_t* coefs0, const int16_t* coefs1) {
  Kivo2TransformKernels().idct8_pair(dst0, dst1, pitch, coefs0, coefs1);
}

// One row formed, then copied: each copy is a single vector store.
void Kivo2FillFromDC(int16_t* dst, int32_t pitch, const int16_t* coefs) {
  // Only element 0 is read, so the result equals the full transform only if the other 63 are zero.
  // Its built-in 32 makes the shift round: a flat residual of 5 is stored as 352, and 352 >> 6 is
  // 5.
  int16_t line[8];
  std::fill_n(line, 8, int16_t(coefs[0] >> 6));
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) std::memcpy(Row16(dst, pitch, r), line, sizeof line);
}

void Kivo2StoreResidual16x8(uint8_t* dst, int32_t dstPitch, const int16_t* src, int32_t srcPitch) {
  Kivo2TransformKernels().store_residual(dst, dstPitch, src, srcPitch);
}

void Kivo2AddResidual16x8(uint8_t* dst, int32_t dstPitch, const int16_t* residual, int32_t residualPitch,
                          const uint8_t* pred, int32_t predPitch) {
  Kivo2TransformKernels().add_residual(dst, dstPitch, residual, residualPitch, pred, predPitch);
}

void Kivo2Copy16x16(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch) {
  for (int r = 0; r < 16; ++r) std::memcpy(dst + ptrdiff_t(r) * dstPitch, src + ptrdiff_t(r) * srcPitch, 16);
}

void Kivo2Copy16x8(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(dst + ptrdiff_t(r) * dstPitch, src + ptrdiff_t(r) * srcPitch, 16);
}

void Kivo2MotionQuarter8(uint8_t* dst, const uint8_t* plane, int32_t x, int32_t y, int32_t dstPitch,
                         int32_t planePitch) {
  const Kivo2KernelEntry* slot = Kivo2KernelSlots();
  // The shifts take the whole-pixel part and round negative positions down, which matches the
  // non-negative phase from & 3. Nothing is clamped here.
  const uint8_t* src = plane + ptrdiff_t(planePitch) * (y >> 2) + (x >> 2);
  // Slots 4 to 19 hold the sixteen phases, x major: x = 5, y = 2 starts at pixel (1, 0) and uses
  // slot 4 + 4 + 2 = 10.
  slot[4 + (x & 3) * 4 + (y & 3)].predict(src, dst, planePitch, dstPitch);
}

void Kivo2CallKernel(int slot, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                     const int16_t* threshold, uint8_t* dst, int32_t pitch) {
  // The slot number is used unchecked and must name an entry that holds a fill kernel.
  Kivo2KernelSlots()[slot].fill(above, row, below, threshold, dst, pitch);
}

void Kivo2DspBlockMean8(uint32_t* out, const uint8_t* src, int32_t pitch) { BlockDcs<1>(out, src, pitch); }
void Kivo2DspBlockSums16(uint32_t* out, const uint8_t* src, int32_t pitch) { BlockDcs<2>(out, src, pitch); }
void Kivo2DspBlockAvg16(uint32_t* out, const uint8_t* src, int32_t pitch) { BlockDcs<4>(out, src, pitch); }

int Kivo2EdgeCode(uint16_t wordP, uint16_t wordQ, const int16_t* vectorP, const int16_t* vectorQ) {
  const bool intraP = wordP & 0x8000, intraQ = wordQ & 0x8000;
  // Bits 13 and 14 count as a strength only with bit 15 set; an inter block starts at 0 whatever
  // they hold.
  int sp = intraP ? wordP >> 13 & 3 : 0, sq = intraQ ? wordQ >> 13 & 3 : 0;
  // Vectors are compared only between two inter blocks. A difference of 2 in either component
  // gives both sides strength 2, hence code 10.
  if (!intraP && !intraQ) {
    const int dx = vectorP[0] - vectorQ[0], dy = vectorP[1] - vectorQ[1];
    if (dx > 1 || dx < -1 || dy > 1 || dy < -1) sp |= 2, sq |= 2;
  }
  // Equal strengths of 0 or 3 leave the edge unfiltered, so code 15 is never returned, while equal
  // strengths of 1 or 2 give 5 or 10.
  if (sp == sq && (sp == 0 || sp == 3)) return 0;
  return sp * 4 + sq;
}

void Kivo2FilterEdgeV(const uint16_t* mask, uint8_t* px, int32_t pitch) {
  Kivo2EdgeKernelsSelected().edge_v(mask, px, pitch);
}

void Kivo2FilterEdgeH(uint8_t* px, int32_t pitch, const uint16_t* maskLeft, const uint16_t* maskRight) {
  Kivo2EdgeKernelsSelected().edge_h(px, pitch, maskLeft, maskRight);
}
