// The converters from 4:2:2 and 4:4:4 macroblocks to 2vuy, r408 and y408 (with and without alpha) at
// every reduction (h, v) of the inverse transforms: blocks of (8 >> h) x (8 >> v) samples give a
// macroblock of (16 >> h) pixels x (16 >> v) rows. Each output pixel takes the alpha sample at
// (x << h, r << v) of the full-resolution plane. A kernel table of scalar twins and SSE2 members;
// general and aligned members write the same bytes with plain stores.
#pragma once

#include "prores/prores_internal.h"

enum ProResReducedFormat : int32_t {
  kProResReduced2vuy,
  kProResReducedR408,
  kProResReducedR408Opaque,
  kProResReducedY408,
  kProResReducedY408Opaque,
  kProResReducedFormatCount
};

// The reductions with members, in table order.
inline constexpr int32_t kProResReductionCount = 10;
inline constexpr int8_t kProResReductions[kProResReductionCount][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2},
                                                                        {2, 1}, {2, 2}, {2, 3}, {3, 2}, {3, 3}};

// The index of (h, v) in kProResReductions, or -1.
inline int32_t ProResReductionIndex(int32_t h, int32_t v) {
  for (int32_t i = 0; i < kProResReductionCount; ++i)
    if (kProResReductions[i][0] == h && kProResReductions[i][1] == v) return i;
  return -1;
}

inline constexpr int32_t kProResReducedMemberCount = 2 * kProResReducedFormatCount * kProResReductionCount;

// The member of a chroma format (2 or 3), format and reduction index.
inline constexpr int32_t ProResReducedMember(int32_t chromaFormat, int32_t format, int32_t reduction) {
  return ((chromaFormat == 3 ? kProResReducedFormatCount : 0) + format) * kProResReductionCount + reduction;
}

struct ProResReducedKernels {
  ProResConvertFn general[kProResReducedMemberCount];
  ProResConvertFn aligned[kProResReducedMemberCount];
};

void ProResReducedKernelsFill(ProResReducedKernels* kernels, uint32_t featureWord);
const ProResReducedKernels& ProResReducedKernelsOfProcess();

// The SSE2 members, for the filler; null where the scalar twin serves (blocks one sample wide or
// one row high).
extern const ProResReducedKernels kProResReducedSse2;
