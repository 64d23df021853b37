// The compressor's input conversion: caller pixels into the planes of an input frame (Y, two chroma
// planes at half size in both directions, alpha, and for HDR the high plane), and the complexity of a
// frame from the histograms of its planes. Every pass runs on the job pool by row pairs or 4096-byte
// chunks, taken by an atomic add on the pass's counter.
//
// Planes are one byte a sample with rows at the aligned widths; the area right of and below the
// picture repeats the last column and the last row.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo_compressor.h"

// One conversion: the planes (alpha null when not wanted; high given to the HDR conversions only), the
// pixels, the sizes, and for HDR the brightness constants.
struct KivoCompConvertArgs {
  uint8_t* planes[KIVO_COMP_PLANES];
  const void* pixels;  // 8-bit B, G, R, A or four floats B, G, R, A a pixel
  int64_t pitchBytes;  // from one row in memory to the next
  bool bottomUp;       // the first row in memory is the picture's bottom row
  bool redFirst;       // the first and third channel trade places
  uint32_t width, height;
  uint32_t lumaWidth, lumaHeight, chromaWidth, chromaHeight;  // aligned plane sizes
  float invPeak;  // 1 / PQ(max nits / 10000)
  float scaleT, offsetT, scaleP, offsetP;  // the tone-table row of the max nits
};

// 8-bit pixels, limited and full range.
void KivoCompConvertLimited(const KivoCompConvertArgs& args);
void KivoCompConvertFull(const KivoCompConvertArgs& args);
// Float pixels (linear, 1.0 = SDR white) through KivoSrgb8Table, then the full-range rules; the
// limited-range form takes the limited-range rules (a compressor without full range given floats).
void KivoCompConvertFloat(const KivoCompConvertArgs& args);
void KivoCompConvertFloatLimited(const KivoCompConvertArgs& args);
// HDR: linear BT.2020 light (8-bit pixels through the resizer's sRGB decode table and the BT.709 to BT.2020 matrix;
// float pixels as they are) to LMS with SDR white at 80 nits, PQ-coded; Y and high hold the intensity
// relative to the maximum in two halves, the chroma planes Ct and Cp scaled by the tone row.
void KivoCompConvertHdr(const KivoCompConvertArgs& args);
void KivoCompConvertFloatHdr(const KivoCompConvertArgs& args);

// PQ code of linear values 2^-34 .. 1 (1 = 10000 nits): 1090 entries, entry i from 1 to 1088 the code of
// the float with bit pattern (i + 2976) << 18, entry 0 0, entry 1089 1. Built on first use.
const float* KivoPqTable();
// The code of x clamped to [2^-34, 1], interpolated between the entries.
float KivoPqLookup(float x);

// The frame complexity: the sum over the present planes (Y; alpha and high with their flags; both
// chroma planes unless grayscale) of 9/2 of the entropy estimate in bytes of the plane's histogram. A
// key frame counts every byte; otherwise (previous planes given) only bytes that differ from the
// previous frame's by more than 2.
uint32_t KivoCompFrameComplexity(uint8_t* const planes[KIVO_COMP_PLANES], uint8_t* const previous[KIVO_COMP_PLANES],
                                 bool key, bool alpha, bool hdr, bool colour, uint32_t lumaArea,
                                 uint32_t chromaArea);
