/*
 * Expands a picture row by row through a kernel picked once per process from the CPU feature word.
 * KorvaExpand asks for the shared table on entry and keeps the same row function for the whole
 * picture.
 */
#include "korvane/korva_expand.h"

#include <cstring>

#include "platform/cpu_features.h"

void KorvaExpandRow(const uint8_t* indices, uint8_t* bgra, int32_t width, const uint32_t* colours) {
  for (int32_t x = 0; x < width; ++x) std::memcpy(bgra + 4 * x, &colours[indices[x]], 4);
}

void KorvaExpandKernelTableFill(KorvaExpandKernelTable* table, uint32_t featureWord) {
  *table = {"c", KorvaExpandRow};
  if (featureWord & CPU_SSE2) *table = {"sse2", KorvaExpandRowSse2};
}

const KorvaExpandKernelTable* KorvaExpandKernels() {
  static const KorvaExpandKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    KorvaExpandKernelTable t;
    KorvaExpandKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}

void KorvaExpand(const uint8_t* indices, int32_t indexPitch, uint8_t* bgra, int32_t bgraPitch, int32_t width,
                 int32_t height, const uint32_t* colours) {
  const KorvaExpandRowKernel row = KorvaExpandKernels()->row;
  // Row offsets are widened to intptr_t before multiplying, so large pictures don't overflow 32
  // bits on 64-bit targets and a negative pitch steps upwards.
  for (int32_t y = 0; y < height; ++y)
    row(indices + intptr_t(y) * indexPitch, bgra + intptr_t(y) * bgraPitch, width, colours);
}
