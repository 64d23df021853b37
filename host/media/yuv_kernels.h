// Conversion between 8-bit 4:2:0 pictures and B, G, R, A rows, in integer arithmetic that every
// processor variant repeats exactly.
//
// To B, G, R, A: chroma is placed as the system reader's 10-bit rows place it: vertically each value is
// 3/4 of the nearer chroma row and 1/4 of the farther one; horizontally an even pixel takes its pair,
// an odd pixel the mean of its pair and the next (the last pair where there is no next). Both steps are
// exact in eighths: c8 = 8 x chroma. With the coefficients in 14 fraction bits,
//   R = (yScale (Y - black) + crR (c8r - 1024) + 8192) >> 14, clamped to 0..255,
//   G = (yScale (Y - black) + cbG (c8b - 1024) + crG (c8r - 1024) + 8192) >> 14,
//   B = (yScale (Y - black) + cbB (c8b - 1024) + 8192) >> 14, and A = 255.
//
// From B, G, R, X: Y = (yR R + yG G + yB B + 16 x 2^14 + 2^13) >> 14 (limited range), and the chroma of
// an even column of a row pair from the 1, 2, 1 weighted sums of the pixels left, at and right of it
// (the edge pixel repeated) in both rows: C = (cR sR + cG sG + cB sB + 128 x 2^16 + 2^15) >> 16. The
// chroma so sits where the reader expects it: on the even column, halfway between the two rows.
#pragma once

#include <cstdint>

enum HostYuvMatrix : int32_t { HOST_YUV_BT601 = 0, HOST_YUV_BT709 = 1, HOST_YUV_BT2020 = 2 };

struct HostYuvToRgb {
  int16_t black, yScale, crR, cbB, cbG, crG;
};
struct HostRgbToYuv {
  int16_t yR, yG, yB;
  int16_t cbR, cbG, cbB, crR, crG, crB;
};

HostYuvToRgb HostYuvToRgbCoefficients(int32_t matrix, bool fullRange);
HostRgbToYuv HostRgbToYuvCoefficients(int32_t matrix);

// One output row: luma row, the nearer and farther chroma rows of each plane, width pixels.
using HostYuvRowKernel = void (*)(const uint8_t* y, const uint8_t* cbNear, const uint8_t* cbFar, const uint8_t* crNear,
                                  const uint8_t* crFar, uint32_t width, uint8_t* bgra, const HostYuvToRgb* k);
// One row pair of B, G, R, X pixels in a single pass: the luma of both rows (width values each) and
// (width + 1) / 2 chroma values of each plane. The rows may be one row (a picture's odd last row).
using HostI420RowsKernel = void (*)(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0,
                                    uint8_t* y1, uint8_t* cb, uint8_t* cr, const HostRgbToYuv* k);

struct HostYuvKernelTable {
  HostYuvRowKernel toBgra;
  HostI420RowsKernel toI420;
};

// The scalar kernels, upgraded by the variants of the feature word's levels (CPU_* bits).
void HostYuvKernelTableFill(HostYuvKernelTable* table, uint32_t featureWord);
// The process's table, filled on first use from CpuFeatureWord.
const HostYuvKernelTable& HostYuvKernels();

// A picture of B, G, R, X rows (top first, `pitch` bytes apart) as 4:2:0 planes of even sides: an odd
// last column or row is repeated in the luma plane; the chroma planes cover it already.
void HostBgrxToI420(const uint8_t* pixels, int32_t pitch, uint32_t width, uint32_t height, uint8_t* const planes[3],
                    const int32_t strides[3], const HostRgbToYuv* k);

// Which chroma rows output row `row` of a picture `height` rows high blends: 3/4 near, 1/4 far.
inline void HostYuvChromaRows(uint32_t row, uint32_t height, uint32_t* nearRow, uint32_t* farRow) {
  *nearRow = row / 2;
  if (row & 1) *farRow = row / 2 + 1 < (height + 1) / 2 ? row / 2 + 1 : row / 2;
  else *farRow = row >= 2 ? row / 2 - 1 : 0;
}
