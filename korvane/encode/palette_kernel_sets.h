// The palette kernels of one processor variant as the filler takes them; a null entry keeps the
// entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "korvane/encode/palette_kernels.h"

extern const PaletteKernelTable kPaletteKernelsC;
extern const PaletteKernelTable kPaletteKernelsSse2;
extern const PaletteKernelTable kPaletteKernelsAvx2;

// The pad mark: added to a padded entry's distance (at most 3 x 63^2) it outweighs every real one.
constexpr uint16_t kPalettePadDistance = 0x4000;

// The scalar halftone of pixels from x to end - 1 of a row, for the variants' leftover columns.
void PaletteHalftonePixels(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                           uint32_t x, uint32_t end, uint32_t y);
