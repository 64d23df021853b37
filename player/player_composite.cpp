/*
 * Blends a picture over a checkerboard row by row, through a kernel picked once per process from
 * the CPU's features. The scalar row kernel hands its last pixels to the tail, which rounds
 * differently.
 */
#include "player/player_composite.h"

#include "platform/cpu_features.h"

namespace {

inline uint8_t Shade(int32_t row, int32_t column, uint8_t shadeA, uint8_t shadeB) {
  return ((row ^ column) & 8) ? shadeB : shadeA;
}

}  // namespace

// Width 8 gives 4 and width 9 gives 8, so a positive width leaves one to four pixels for the tail.
int32_t PlayerCompositeGroupEnd(int32_t width) { return width > 0 ? (width - 1) / 4 * 4 : 0; }

void PlayerCompositeRow(uint8_t* pixels, int32_t width, int32_t row, uint8_t shadeA, uint8_t shadeB) {
  const int32_t groupEnd = PlayerCompositeGroupEnd(width);
  for (int32_t j = 0; j < groupEnd; ++j) {
    uint8_t* p = pixels + 4 * j;
    // Alpha is read first because the loop overwrites it at k = 3.
    uint32_t s = Shade(row, j, shadeA, shadeB), a = p[3];
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(((p[k] * a + s * (255 - a)) * 32897u) >> 23);
  }
  PlayerCompositeTail(pixels, groupEnd, width, row, shadeA, shadeB);
}

void PlayerCompositeTail(uint8_t* pixels, int32_t first, int32_t width, int32_t row, uint8_t shadeA, uint8_t shadeB) {
  for (int32_t j = first; j < width; ++j) {
    uint8_t* p = pixels + 4 * j;
    uint32_t s = Shade(row, j, shadeA, shadeB), a = p[3];
    // Each product is truncated separately, so c = s = 100 with a = 128 gives 49 + 50 = 99, where
    // the group formula gives 100.
    for (int k = 0; k < 3; ++k)
      p[k] = static_cast<uint8_t>(((s * (8388735u - a * 32897u)) >> 23) + ((p[k] * a * 32897u) >> 23));
    p[3] = 0;
  }
}

void PlayerCompositeKernelTableFill(PlayerCompositeKernelTable* table, uint32_t featureWord) {
  *table = {"c", PlayerCompositeRow};
  if (featureWord & CPU_SSE2) *table = {"sse2", PlayerCompositeRowSse2};
}

const PlayerCompositeKernelTable* PlayerCompositeKernels() {
  // Later changes to CpuFeatureWord do not alter the table.
  static const PlayerCompositeKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    PlayerCompositeKernelTable t;
    PlayerCompositeKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}

void PlayerCompositeAlpha2D(uint8_t* pixels, int32_t pitch, int32_t width, int32_t height, uint8_t shadeA,
                            uint8_t shadeB) {
  PlayerCompositeRowKernel row = PlayerCompositeKernels()->row;
  // Widening i keeps the byte offset from overflowing 32 bits.
  for (int32_t i = 0; i < height; ++i) row(pixels + static_cast<intptr_t>(i) * pitch, width, i, shadeA, shadeB);
}
