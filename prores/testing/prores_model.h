// A reference model of the decoder's samples: the dequantisation of the kept coefficients, the inverse
// DCT of the kept corner of every block in double at any reduction (the 2 x 1 and 1 x 2 corners as
// the means of the 8-point transform over each half), and the placement of fields and slices.
#pragma once

#include <cstdint>
#include <vector>

#include "prores/testing/prores_test_writer.h"

struct ProResModelImage {
  int32_t width = 0;   // padded macroblock width >> h
  int32_t height = 0;  // rows written: the frame's (both fields) or the picture's, >> v
  std::vector<double> y, cb, cr;  // per output pixel, centred samples at the precision; chroma repeated
  std::vector<uint8_t> written;   // 1 where a slice wrote the pixel
  double At(const std::vector<double>& plane, int32_t x, int32_t row) const { return plane[size_t(row) * size_t(width) + size_t(x)]; }
};

// The samples the decoder should produce for `frame` at an internal scale (1 to 11) and precision
// (13, 10 or 8), in a destination of the frame's height >> v rows (as ProResSampleDecode makes it).
ProResModelImage ProResModelDecode(const ProResTestFrame& frame, int32_t internalScale, int32_t precision);

// R, G, B (unrounded, unclamped) of one pixel's centred 13-bit samples at output scale n (255, 1023,
// 4095, 65535), by the exact BT.709 (matrix code 1), BT.2020 (9) or BT.601 (any other) weights:
// luma above black times n / 219 / 32, colour differences times their weight and n / 224 / 32.
void ProResModelRgb(double y, double cb, double cr, int32_t n, int32_t matrixCode, double rgb[3]);

// R, G, B of pixel x of a row of a 4:2:2 picture as the second pass computes them, in double: the
// samples clamped to the 13-bit range as the v216 band holds them, a right pixel's chroma the mean of
// its pair's and the next pair's (its own at the row's end).
void ProResModelBandRgb(const ProResModelImage& image, int32_t x, int32_t row, int32_t width, int32_t n,
                        int32_t matrixCode, double rgb[3]);

// The packed formats' mappings of a centred sample in double: v216 and y416 8 (s + 4096), w216 (at
// 10 bits) 64 (s + 512), the 8-bit codes s + 128 (r408 luma s + 112), r4fl luma (s + 3584) / 8160 and
// chroma (s + 4096) / 8160; each clamped as its format clamps.
double ProResModelPacked(const char* format, bool luma, double s);

// The alpha code the writer coded for pixel x of a decoded row: rows in frame order for both fields of
// an interlaced frame, the first picture's rows for one field.
uint32_t ProResModelWriterAlpha(const ProResTestFrame& frame, int32_t x, int32_t row, bool oneField);

// The alpha code the writer coded for output pixel x of output row `row` of a decode at an internal
// scale (1 to 11): the point sample at (x << h, row << v) of the decoded picture (both fields of an
// interlaced frame at scale 1, else one picture, as ProResModelDecode places them).
uint32_t ProResModelPointAlpha(const ProResTestFrame& frame, int32_t internalScale, int32_t x, int32_t row);

// An alpha code of the frame (8-bit for alpha type 1, 16-bit for type 2) as an output sample of `bits`
// bits (8 or 16): the nearest value on the wider or narrower scale.
uint32_t ProResModelAlpha(uint32_t coded, int32_t alphaType, int32_t bits);

// Coefficients of one component of a slice as the writer kept them: `component` 0 luma, 1 Cb, 2 Cr;
// blocks of 64 in coded order.
std::vector<int16_t> ProResModelComponent(const ProResTestSlice& slice, int32_t chromaFormat, int32_t component);
