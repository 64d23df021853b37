// The hot loops of the palette tools, reached through one table: the scalar twins first, replaced by
// the variants the processor offers. Every variant gives exactly the scalar result.
#pragma once

#include <cstdint>

// 8 x 8 ordered-dither thresholds, [x mod 8][y mod 8].
extern const uint8_t PaletteHalftoneThresholds[8][8];

// Dithers one row of B, G, R, X pixels (neither the first nor the last row): for x from 1 to
// width - 2, when the 3 x 3 neighbourhood's B, G, R maxima are not all below 32 and the sum of the
// three ranges is from 5 to 15, each of B, G, R of the source pixel becomes (c & 0xF0) + 16 when
// the threshold of (x, y) is below c & 15, else c & 0xF0, at most 255; other pixels and every X byte
// are left as the destination holds them (a copy of the row). width is at least 3.
using PaletteHalftoneRowKernel = void (*)(uint8_t* destination, const uint8_t* above, const uint8_t* row,
                                          const uint8_t* below, uint32_t width, uint32_t y);

// A palette window as planar 6-bit channels, padded to a multiple of 16 entries; pad marks the
// entries past the count so that no distance of theirs wins.
struct PaletteWindowPlanes {
  alignas(32) uint16_t b[256 + 16];
  alignas(32) uint16_t g[256 + 16];
  alignas(32) uint16_t r[256 + 16];
  alignas(32) uint16_t pad[256 + 16];
  uint32_t count;  // 1 to 256
};

// The window position of the first entry with the smallest squared distance to the 6-bit colour.
using PaletteNearestKernel = uint32_t (*)(const PaletteWindowPlanes* window, uint32_t b6, uint32_t g6, uint32_t r6);

struct PaletteKernelTable {
  PaletteHalftoneRowKernel halftoneRow;
  PaletteNearestKernel nearest;
};

void PaletteKernelTableFill(PaletteKernelTable* table, uint32_t feature_word);
// The process's table, filled on first use from CpuFeatureWord and never changed.
const PaletteKernelTable& PaletteKernels();

// Fills the planes of window entries first .. first + count - 1 of a 256-entry R, G, B palette.
void PaletteWindowPlanesFill(PaletteWindowPlanes* planes, const uint8_t* palette, uint32_t first, uint32_t count);
