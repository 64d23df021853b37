// The pixel tools with which the Korvane compressor turns frames into palette indices: an ordered
// dither for smooth gradients of true-colour frames, the cached nearest-colour mapping of true-colour
// pixels, the exact mapping of pixels that already are palette colours, the entry-to-entry map
// between two palettes and the 20 fixed system colours. Pixels are B, G, R, X bytes; palettes are 256
// entries of R, G, B bytes. Colours are compared by their top 6 bits per channel.
#pragma once

#include <cstdint>

#include "filters/frame_job.h"

constexpr uint32_t PaletteCacheEntries = 1u << 18;

// The colour key of 6-bit channels: R6 << 12 | G6 << 6 | B6.
constexpr uint32_t PaletteKey(uint32_t r, uint32_t g, uint32_t b) { return (r >> 2) << 12 | (g >> 2) << 6 | b >> 2; }

// Squared differences of 6-bit values, d[a][b] = (a - b)^2.
struct PaletteDistanceTable {
  uint16_t d[64][64];
};
// The process's table (made once; shared with the palette reduction).
const PaletteDistanceTable& PaletteInitDistanceTable();

// Copies the frame and dithers every row but the first and the last (width above 2): see
// PaletteHalftoneRowKernel. Rows run through the dispatcher (inline without one).
void PaletteHalftone(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, int32_t sourcePitch,
                     uint32_t width, uint32_t height, FrameJobDispatcher parallelFor);

// Maps each pixel to the window entry (first .. first + count - 1, count 1 to 256) nearest in 6-bit
// colour, the first of equal ones. The cache (PaletteCacheEntries words, cleared whenever the palette
// or the window changes) keeps the index + 256 per colour key; participants share it.
void PalettePalettize(uint16_t* cache, const uint8_t* palette, uint32_t first, uint32_t count, uint8_t* destination,
                      int32_t destinationPitch, const uint8_t* source, int32_t sourcePitch, uint32_t width,
                      uint32_t height, FrameJobDispatcher parallelFor);

// Each pixel's index is the first palette entry of its exact colour (0 when none has it); the
// destination gets map[index].
void PaletteMapExact(const uint8_t* map, const uint8_t* palette, uint8_t* destination, int32_t destinationPitch,
                     const uint8_t* source, int32_t sourcePitch, uint32_t width, uint32_t height);

// map[i] = the window entry nearest to source entry i: score (squared R, G, B distance) x 256 + the
// index distance, the smallest wins, searching from i itself when it lies in the window.
void PaletteNearestMap(uint8_t* map, const uint8_t* palette, const uint8_t* sourcePalette, uint32_t first,
                       uint32_t count);

// The 20 fixed colours into entries 0-9 and 246-255.
void PaletteSetWindowsColours(uint8_t* palette);
void PaletteCacheClear(uint16_t* cache);
