// Scalar palette kernels, the reference every variant matches, and the filler.
#include "korvane/encode/palette_kernels.h"

#include <algorithm>
#include <initializer_list>

#include "korvane/encode/palette_kernel_sets.h"
#include "platform/cpu_features.h"

// The values run from 0 to 15 and are compared as threshold < low nibble, so a nibble of 0 never
// rounds up and a threshold of 15 lets no value round up.
const uint8_t PaletteHalftoneThresholds[8][8] = {
    {0, 11, 3, 14, 1, 12, 3, 15}, {8, 4, 11, 7, 8, 5, 11, 7},  {2, 13, 1, 12, 2, 14, 2, 13},
    {9, 6, 8, 5, 10, 6, 9, 5},    {0, 12, 3, 15, 0, 12, 3, 14}, {8, 4, 11, 7, 8, 4, 11, 7},
    {2, 14, 1, 13, 2, 14, 1, 13}, {10, 6, 9, 5, 10, 6, 9, 5},
};

void PaletteHalftonePixels(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                           uint32_t x, uint32_t end, uint32_t y) {
  for (; x < end; ++x) {
    uint32_t low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    // Columns x - 1 and x + 1 are read on all three lines, so x starts at 1 or more and end is at
    // most width - 1. The destination must not be one of these lines, or pixels already dithered
    // would change the ranges of their neighbours.
    for (const uint8_t* line : {above, row, below})
      for (uint32_t dx = x - 1; dx <= x + 1; ++dx)
        for (uint32_t c = 0; c < 3; ++c) {
          low[c] = std::min<uint32_t>(low[c], line[4 * dx + c]);
          high[c] = std::max<uint32_t>(high[c], line[4 * dx + c]);
        }
    if (high[0] < 32 && high[1] < 32 && high[2] < 32) continue;
    const uint32_t ranges = high[0] - low[0] + high[1] - low[1] + high[2] - low[2];
    if (ranges < 5 || ranges > 15) continue;
    const uint32_t t = PaletteHalftoneThresholds[x % 8][y % 8];
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t v = row[4 * x + c];
      // At x = 1, y = 1 the threshold is 4: the value 71 (0x47) has low nibble 7 and becomes 64 +
      // 16 = 80, while 67 (nibble 3) becomes 64. From 240 up a step would reach 256, hence the
      // cap.
      destination[4 * x + c] = uint8_t(std::min<uint32_t>(255, (v & 0xF0) + (t < (v & 15) ? 16 : 0)));
    }
  }
}

void PaletteWindowPlanesFill(PaletteWindowPlanes* planes, const uint8_t* palette, uint32_t first, uint32_t count) {
  planes->count = count;
  for (uint32_t i = 0; i < 256 + 16; ++i) {
    const bool inside = i < count;
    // The palette index wraps at 256: with first = 250, window position 6 takes entry 0.
    const uint8_t* e = palette + 3 * ((first + i) & 255);
    planes->r[i] = inside ? e[0] >> 2 : 0;
    planes->g[i] = inside ? e[1] >> 2 : 0;
    planes->b[i] = inside ? e[2] >> 2 : 0;
    planes->pad[i] = inside ? 0 : kPalettePadDistance;
  }
}

namespace {

void HalftoneRow(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below, uint32_t width,
                 uint32_t y) {
  PaletteHalftonePixels(destination, above, row, below, 1, width - 1, y);
}

// Strictly smaller replaces, so the first minimum wins; a distance of 0 cannot be beaten.
uint32_t Nearest(const PaletteWindowPlanes* w, uint32_t b6, uint32_t g6, uint32_t r6) {
  uint32_t best = 0, bestDistance = ~0u;
  for (uint32_t i = 0; i < w->count; ++i) {
    const int32_t db = int32_t(w->b[i]) - int32_t(b6), dg = int32_t(w->g[i]) - int32_t(g6),
                  dr = int32_t(w->r[i]) - int32_t(r6);
    const uint32_t d = uint32_t(db * db + dg * dg + dr * dr);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

void Apply(PaletteKernelTable* table, const PaletteKernelTable& set) {
  CpuUpgradeKernel(table->halftoneRow, set.halftoneRow);
  CpuUpgradeKernel(table->nearest, set.nearest);
}

}  // namespace

constinit const PaletteKernelTable kPaletteKernelsC = {HalftoneRow, Nearest};

void PaletteKernelTableFill(PaletteKernelTable* table, uint32_t feature_word) {
  *table = kPaletteKernelsC;
  // The levels go from low to high because each Apply overwrites the entries set before it; a
  // kernel missing from a higher set keeps the lower one.
  if (CpuHasAll(feature_word, CPU_SSE2)) Apply(table, kPaletteKernelsSse2);
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2)) Apply(table, kPaletteKernelsAvx2);
}

const PaletteKernelTable& PaletteKernels() {
  // The static is initialised once even when several threads arrive together. Detection has to
  // come before the fill, which picks the kernels from the feature word.
  static const PaletteKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    PaletteKernelTable t;
    PaletteKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return table;
}
