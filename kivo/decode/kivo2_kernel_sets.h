// The kernels of one processor variant, as the table filler takes them. A null entry has no version
// for that variant and keeps the entry of the level below. Only the filler and the variant files
// include this header.
#pragma once

#include "kivo/decode/kivo2_kernels.h"

struct Kivo2KernelSet {
  Kivo2PredictKernel bilinear8[16];  // by quarter-sample phase
  Kivo2PairPredictKernel bilinear8_pair[16];
  Kivo2PredictKernel six_tap16[4];  // by half-sample phase
  Kivo2PairPredictKernel six_tap16_pair[4];
  Kivo2FillKernel dc_fill[4];  // by pattern; pattern 0 is always the empty kernel
  Kivo2PairFillKernel dc_fill_pair[4];
};

extern const Kivo2KernelSet kKivo2KernelsC;
extern const Kivo2KernelSet kKivo2KernelsSse2;
extern const Kivo2KernelSet kKivo2KernelsSsse3;
extern const Kivo2KernelSet kKivo2KernelsAvx2;

// Pair forms of a variant without pair kernels of its own: two single calls.
template <Kivo2PredictKernel Single>
void Kivo2PairOfSingles(const uint8_t* src0, uint8_t* dst0, int32_t src_pitch, int32_t dst_pitch,
                        const uint8_t* src1, uint8_t* dst1) {
  Single(src0, dst0, src_pitch, dst_pitch);
  Single(src1, dst1, src_pitch, dst_pitch);
}

template <Kivo2FillKernel Single>
void Kivo2PairOfFills(const uint16_t* above0, const uint16_t* row0, const uint16_t* below0,
                      const int16_t* threshold0, uint8_t* dst0, int32_t pitch, const uint16_t* above1,
                      const uint16_t* row1, const uint16_t* below1, const int16_t* threshold1, uint8_t* dst1) {
  Single(above0, row0, below0, threshold0, dst0, pitch);
  Single(above1, row1, below1, threshold1, dst1, pitch);
}

// Fill weights in 128ths towards the first (near) and the second (far) neighbour, by position.
inline constexpr int16_t kKivo2FillNear[8] = {52, 36, 24, 14, 8, 4, 1, 0};
inline constexpr int16_t kKivo2FillFar[8] = {0, 1, 4, 8, 14, 24, 36, 52};
