// The second pass from the 16-bit band: RGB rows from the v216 band of 4:2:2 frames (nine row
// converters, scalar twins and SSE2 members), v210 rows packed from the w216 band, and the chroma at
// macroblock edges of y416 and r4fl written directly from 4:2:2 frames.
#pragma once

#include "prores/prores_internal.h"

// One converter per RGB format and alpha rule: rows of `width` pixels from the band (four 16-bit
// words Cb, Y, Cr, Y per pixel pair) and the alpha band (8-bit for 32 and BGRA, 16-bit for b64a).
using ProResBandRowFn = void (*)(const uint8_t* band, int32_t bandRowBytes, const uint8_t* alpha, int32_t alphaRowBytes,
                                 uint8_t* destination, int32_t destRowBytes, int32_t width, int32_t rows,
                                 int32_t matrixCode, const void* outputLut);

enum ProResBandRow : int32_t {
  kProResBandTo32,
  kProResBandTo32Opaque,
  kProResBandToBgra,
  kProResBandToBgraOpaque,
  kProResBandToB64a,
  kProResBandToB64aOpaque,
  kProResBandToR10k,
  kProResBandToN302,
  kProResBandToR210,
  kProResBandRowCount
};

// Packs v210 groups [firstGroup, endGroup) of each row (six pixels in 16 bytes) from the w216 band; the
// last group of a row whose width is not a multiple of 6 takes black past the width, its last pixel
// keeping its own chroma.
using ProResPackV210Fn = void (*)(const uint8_t* band, int32_t bandRowBytes, uint8_t* destination, int32_t destRowBytes,
                                  int32_t width, int32_t rows, int32_t firstGroup, int32_t endGroup);

// The twelve w216 words (Cb, Y, Cr, Y of three pairs) that v210 group `group` of a band row packs.
void ProResV210GroupWords(const uint8_t* bandRow, int32_t group, int32_t width, uint16_t words[12]);

struct ProResBandKernels {
  ProResBandRowFn rows[kProResBandRowCount];
  ProResPackV210Fn packV210;
};

void ProResBandKernelsFill(ProResBandKernels* kernels, uint32_t featureWord);
const ProResBandKernels& ProResBandKernelsOfProcess();

// The band factors of an output scale N (255, 1023, 65535) and matrix: luma, the four colour-difference
// factors of a pair's left pixel and their halves for its right pixel, whose chroma is the mean of its
// pair's and the next pair's.
struct ProResBandFactors {
  float kY, kRCr, kGCr, kGCb, kBCb;
  float halfRCr, halfGCr, halfGCb, halfBCb;
};
const ProResBandFactors& ProResBandFactorsFor(int32_t n, int32_t matrixCode);

// The row converter of an RGB code and alpha rule; -1 for other codes.
int32_t ProResBandRowFor(uint32_t pixelFormat, bool alpha);

// Finishes the output columns [firstPixel, endPixel) of a macroblock row (whole macroblocks of decoded
// slices): RGB or v210 from the band when the converter wrote one, the macroblock-edge chroma of y416
// and r4fl from 4:2:2 frames. Columns past `width` are not written.
void ProResBandPassColumns(const ProResOutputConverter* converter, const uint8_t* band, int32_t bandRowBytes,
                           const uint8_t* alphaBand, int32_t alphaRowBytes, uint8_t* destination, int32_t destRowBytes,
                           int32_t width, int32_t rows, int32_t matrixCode, const void* outputLut, int32_t firstPixel,
                           int32_t endPixel);

// The whole row.
void ProResBandPass(const ProResOutputConverter* converter, const uint8_t* band, int32_t bandRowBytes,
                    const uint8_t* alphaBand, int32_t alphaRowBytes, uint8_t* destination, int32_t destRowBytes,
                    int32_t width, int32_t rows, int32_t matrixCode, const void* outputLut);

// v210 rows from the w216 band; nothing when the destination rows are shorter than 16 x ceil(width / 6).
void ProResPackV210(const uint8_t* band, int32_t bandRowBytes, uint8_t* destination, int32_t destRowBytes, int32_t width,
                    int32_t rows);
// v210 rows into 16-bit words (Cb, Y, Cr, Y per pair, each 10-bit value shifted left by 6); false, and
// nothing written, when the source rows are shorter than 16 x ceil(width / 6).
bool ProResUnpackV210(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination, int32_t destRowBytes,
                      int32_t width, int32_t rows);
