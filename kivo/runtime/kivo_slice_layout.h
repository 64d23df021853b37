// How a frame splits into slices that several threads decode at once, the claim counter that hands
// them out, and the per-slice size limits that second-generation files store at the end of their
// header extension. The run-time library, the decoders and the compressor share these.
#pragma once

#include <cstdint>

constexpr uint32_t KivoMaxSlices = 8;

struct KivoSliceLayout {
  uint32_t claimCounter;  // atomic: the next slice to hand out
  uint32_t sliceCount;
  // ((width + 31) / 32) x 4 + 4: the revision-f decoder's per-slice state stride; 0 for the first
  // generation.
  uint32_t rowSizeWord;
  uint32_t sliceEnds[KivoMaxSlices];  // the first row after each slice
};

// The slices of a frame by revision; flags is the header's flags word (bits 0-1: the slice code).
void Kivo2SliceLayout(uint32_t magic, uint32_t flags, uint32_t width, uint32_t height, KivoSliceLayout* layout);

// Claims ceil(part x slice count / of) slices (at least 1) with one atomic add. Returns 0 when every
// slice is already handed out, else the first claimed slice | the number claimed << 4.
uint32_t KivoClaimWork(KivoSliceLayout* layout, uint32_t part, uint32_t of);

// Keeps an even motion coordinate in [0, limit - 32] and an odd one in [5, limit - 37].
int32_t Kivo2ClampCoord(int32_t value, int32_t limit);

// Per-slice limits: five planes (Y, Cr, Cb, alpha, fifth) of 13 entries, bytes or 0xFFFFFFFF (none).
constexpr uint32_t KivoSliceLimitSlots = 13;
constexpr uint32_t KivoSliceLimitEntries = 5 * KivoSliceLimitSlots;

// Reads the limit table that ends the extension bytes (the part after the colour block and the
// marker word) for the planes present and the layout's slice count. Returns the bytes the table
// took, or 0 when the extension does not end in a valid table; the table is reset to 0xFFFFFFFF
// either way.
uint32_t Kivo2ReadSliceLimits(uint32_t table[KivoSliceLimitEntries], const uint8_t* extension, uint32_t length,
                              bool alpha, bool fifthPlane, const KivoSliceLayout* layout);
