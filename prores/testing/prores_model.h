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

// An alpha code of the frame (8-bit for alpha type 1, 16-bit for type 2) as an output sample of `bits`
// bits (8 or 16): the nearest value on the wider or narrower scale.
uint32_t ProResModelAlpha(uint32_t coded, int32_t alphaType, int32_t bits);

// Coefficients of one component of a slice as the writer kept them: `component` 0 luma, 1 Cb, 2 Cr;
// blocks of 64 in coded order.
std::vector<int16_t> ProResModelComponent(const ProResTestSlice& slice, int32_t chromaFormat, int32_t component);
