// Kernels of the denoise, deinterlace and flip/rotate passes: the bilateral window sum of denoise, the
// field mixes of deinterlace and the pixel moves of flips and rotations. One table type holds them;
// the filler starts from the scalar kernels and upgrades them by the CPU feature word. The vector
// variants work across output pixels, so each output pixel sees the scalar order of operations and
// every variant gives the bytes of the scalar one.
#pragma once

#include <cstdint>

constexpr int FILTER_DENOISE_MAX_RADIUS = 8;
// Premultiplied and unpremultiplied colour below this becomes 0 (the tone pass's rule).
constexpr float FILTER_ALPHA_FLOOR = 0.00001f;
constexpr int FILTER_DENOISE_RANGE_WEIGHTS = 257;
// Scratch rows of denoise: a chunk of at most 1024 output pixels with up to 8 loaded columns on each
// side, placed FILTER_DENOISE_ROW_PAD pixels into the row; the rest is slack that vector steps may read.
constexpr uint32_t FILTER_DENOISE_CHUNK = 1024;
constexpr uint32_t FILTER_DENOISE_ROW_PAD = 8;
constexpr uint32_t FILTER_DENOISE_ROW_PIXELS = FILTER_DENOISE_CHUNK + 4 * FILTER_DENOISE_ROW_PAD;

// The window rows of one denoise chunk, one plane a channel. Column c of the frame is local index
// c - columnBase in every plane: `colourB/G/R` hold the loaded (premultiplied linear) colour, `encodedB/G/R`
// its table lookups, `centreAlpha` the alpha of the output row.
struct FilterDenoiseWindow {
  const float* colourB[2 * FILTER_DENOISE_MAX_RADIUS + 1];
  const float* colourG[2 * FILTER_DENOISE_MAX_RADIUS + 1];
  const float* colourR[2 * FILTER_DENOISE_MAX_RADIUS + 1];
  const float* encodedB[2 * FILTER_DENOISE_MAX_RADIUS + 1];
  const float* encodedG[2 * FILTER_DENOISE_MAX_RADIUS + 1];
  const float* encodedR[2 * FILTER_DENOISE_MAX_RADIUS + 1];
  const float* centreAlpha;
  float rowWeight[2 * FILTER_DENOISE_MAX_RADIUS + 1];  // spatial weight of each window row
  int32_t rows;
  int32_t centreRow;  // the window row of the output row
  int32_t columnBase;
  int32_t width;   // frame width: window columns stop at 0 and width - 1
  int32_t radius;  // 1 to 8
  float rangeScale;  // g
  const float* spatial;  // S[j + radius], j = -radius .. radius
  const float* range;    // R[k], k = 0 .. 255 read
};

// Output pixels x0 to x1 - 1 (frame columns) into out (4 floats a pixel, out[0] is column x0): for every
// window pixel of the cut window, d = the largest encoded channel difference to the centre, k = g x d
// truncated; pixels with k < 256 add w = (rowWeight x S) x R[k] times their colour to the sum and w to
// the total. B, G, R = sum / total; A = the centre's A.
using FilterDenoiseKernel = void (*)(float* out, const FilterDenoiseWindow* window, int32_t x0, int32_t x1);
// Splits `count` decoded pixels (B, G, R, A floats) into the planes of a denoise window row: planes[0..2]
// their colour B, G, R (with `premultiply` each times A, a result below 0.00001 becoming 0), planes[3..5]
// its transfer-table lookups (FilterTransferLookup), planes[6] their alpha unless it is null.
using FilterDenoisePlanesKernel = void (*)(float* const planes[7], const float* pixels, uint32_t count,
                                           const float* table, bool premultiply);
// Deinterlace blend of `bytes` encoded bytes: (3 x kept + neighbour) >> 2; out may be kept.
using FilterFieldMix8Kernel = void (*)(uint8_t* out, const uint8_t* kept, const uint8_t* neighbour, uint32_t bytes);
// (a + b) >> 1 per byte; out may be a.
using FilterFieldMean8Kernel = void (*)(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t bytes);
// The same on floats: (3 x kept + neighbour) x 0.25 and (a + b) x 0.5.
using FilterFieldMixFloatKernel = void (*)(float* out, const float* kept, const float* neighbour, uint32_t count);
using FilterFieldMeanFloatKernel = void (*)(float* out, const float* a, const float* b, uint32_t count);
// `count` 4-byte pixels from `in` in reverse order (out[i] = in[count - 1 - i]); no overlap.
using FilterReverse4Kernel = void (*)(uint8_t* out, const uint8_t* in, uint32_t count);

struct FilterPassKernelTable {
  FilterDenoiseKernel denoise;
  FilterDenoisePlanesKernel denoisePlanes;
  FilterFieldMix8Kernel mix8;
  FilterFieldMean8Kernel mean8;
  FilterFieldMixFloatKernel mixFloat;
  FilterFieldMeanFloatKernel meanFloat;
  FilterReverse4Kernel reverse4;
};

void FilterPassKernelTableFill(FilterPassKernelTable* table, uint32_t featureWord);
// The process's table, filled on first use from CpuFeatureWord.
const FilterPassKernelTable* FilterPassKernels();

// Scalar kernels (the reference).
void FilterDenoiseSpan(float* out, const FilterDenoiseWindow* window, int32_t x0, int32_t x1);
void FilterDenoisePlanes(float* const planes[7], const float* pixels, uint32_t count, const float* table,
                          bool premultiply);
void FilterFieldMix8(uint8_t* out, const uint8_t* kept, const uint8_t* neighbour, uint32_t bytes);
void FilterFieldMean8(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t bytes);
void FilterFieldMixFloat(float* out, const float* kept, const float* neighbour, uint32_t count);
void FilterFieldMeanFloat(float* out, const float* a, const float* b, uint32_t count);
void FilterReverse4(uint8_t* out, const uint8_t* in, uint32_t count);
// `count` 4-byte pixels, the i-th from in + i x stride bytes (stride may be negative). Vectors gain
// nothing on such a column walk (the loads are the work), so it has no table entry.
void FilterGather4(uint8_t* out, const uint8_t* in, int64_t stride, uint32_t count);
// Processor-specific kernels (filters/x86/).
void FilterDenoiseSpanSse2(float* out, const FilterDenoiseWindow* window, int32_t x0, int32_t x1);
void FilterDenoisePlanesSse2(float* const planes[7], const float* pixels, uint32_t count, const float* table,
                          bool premultiply);
void FilterFieldMix8Sse2(uint8_t* out, const uint8_t* kept, const uint8_t* neighbour, uint32_t bytes);
void FilterFieldMean8Sse2(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t bytes);
void FilterFieldMixFloatSse2(float* out, const float* kept, const float* neighbour, uint32_t count);
void FilterFieldMeanFloatSse2(float* out, const float* a, const float* b, uint32_t count);
void FilterReverse4Sse2(uint8_t* out, const uint8_t* in, uint32_t count);
void FilterDenoiseSpanAvx2(float* out, const FilterDenoiseWindow* window, int32_t x0, int32_t x1);
void FilterDenoisePlanesAvx2(float* const planes[7], const float* pixels, uint32_t count, const float* table,
                          bool premultiply);
void FilterFieldMix8Avx2(uint8_t* out, const uint8_t* kept, const uint8_t* neighbour, uint32_t bytes);
void FilterFieldMean8Avx2(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t bytes);
void FilterFieldMixFloatAvx2(float* out, const float* kept, const float* neighbour, uint32_t count);
void FilterFieldMeanFloatAvx2(float* out, const float* a, const float* b, uint32_t count);
void FilterReverse4Avx2(uint8_t* out, const uint8_t* in, uint32_t count);
