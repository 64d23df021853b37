/*
 * Converts frames between pixel formats, turns HDR planes into float pixels and applies a
 * primaries matrix in place. Each public frame function fills a parameter block on its stack,
 * pairs it with a row function in a FrameJob and passes that to FrameJobRun, so the rows must be
 * done when that call returns. A row function gets everything from the shared parameters, which it
 * doesn't change, and writes just its own row or pair of rows.
 */
#include "filters/filter_convert.h"

#include <algorithm>
#include <cstring>

#include "filters/filter_job.h"
#include "filters/filter_row_kernels.h"
#include "filters/filter_tone.h"
#include "filters/frame_job.h"
#include "filters/hdr_transfer.h"
#include "filters/resize_pixel_kernels.h"

namespace {

constexpr uint32_t kChunk = 1024;  // pixels a row is worked in through stack buffers
constexpr float kInverse255 = 0.003921569f;

const FilterJobParams* ParamsOf(const FrameJob* job) { return static_cast<const FilterJobParams*>(job->params); }

// Takes one of three routes: any source to float, bytes to bytes, or float to bytes through a
// stack buffer.
void FilterConvertRow(FrameJob* job, uint32_t row) {
  const FilterJobParams* p = ParamsOf(job);
  const uint8_t* source = FilterRow(p->source, p->sourcePitch, row);
  uint8_t* destination = FilterRow(p->destination, p->destinationPitch, row);
  int32_t from = p->sourceCode, to = p->destinationCode;
  if (FramePixelIsFloat(to)) {
    float* out = reinterpret_cast<float*>(destination);
    FilterDecodeRowFloat(out, from, source, 0, p->width);
    // The decoded fourth value is overwritten, so that a float format without alpha holds 0 there
    // as the byte formats do.
    if (to == FRAME_PIXEL_BGRX_F32)
      for (uint32_t i = 0; i < p->width; ++i) out[4 * i + 3] = 0.0f;
    return;
  }
  const FilterRowKernelTable* kernels = FilterRowKernels();
  // With alpha on both sides the row is copied as it is, and memmove allows the two rows to
  // overlap. Going from alpha to no alpha clears the fourth byte instead of keeping it.
  if (!FramePixelIsFloat(from)) {
    // Codes without alpha get a fourth byte of 0; an opaque source gains alpha 0xFF.
    uint32_t fourth = FramePixelHasAlpha(to) ? 0xFF000000u : 0u;
    if (from == FRAME_PIXEL_BGR8)
      kernels->expandBgr(destination, source, p->width, fourth);
    else if (FramePixelHasAlpha(to) && FramePixelHasAlpha(from))
      std::memmove(destination, source, 4 * size_t(p->width));
    else
      kernels->setFourth(destination, source, p->width, fourth);
    return;
  }
  alignas(64) float pixels[4 * kChunk];
  // A row of 2500 pixels is done as 1024, 1024 and 452, which bounds the stack buffer at 16 KB
  // whatever the width.
  for (uint32_t x = 0; x < p->width; x += kChunk) {
    uint32_t n = std::min(kChunk, p->width - x);
    FilterDecodeRowFloat(pixels, from, source, x, n);
    ResizeFloatToSrgb8Row(destination + 4 * x, n, pixels);
    // Works in place on the pixels just written, so it has to follow the conversion.
    if (!FramePixelHasAlpha(to)) kernels->setFourth(destination + 4 * x, destination + 4 * x, n, 0);
  }
}

// Linear light of an L', M' or S' value by the PQ table; the index clamps on both sides (NaN gives 0).
float PqLinear(float v) {
  float t = std::max(v, 0.0f) * 4096 + 0.5f;
  // Adding 0.5 before the cut rounds to the nearest entry: 0.5 gives 2048.5 and so entry 2048,
  // while 1.0 would give 4096 and is held at 4095.
  int k = t > 0 ? (t < 4095 ? int(t) : 4095) : 0;
  return PqEotfTable[k] * 125;
}

// Two rows share one chroma row, so they form one unit of work and the chroma is computed once for
// each 2 x 2 block. With a height of 5, pair 2 has a single row.
void FilterHdrRowPair(FrameJob* job, uint32_t pair) {
  const FilterJobParams* p = ParamsOf(job);
  const FilterHdrPlaneSet& s = *p->planes;
  uint32_t y0 = 2 * pair;
  uint32_t rows = y0 + 1 < p->height ? 2 : 1;
  const uint8_t* ct = FilterRow(s.ct, s.chromaPitch, pair);
  const uint8_t* cp = FilterRow(s.cp, s.chromaPitch, pair);
  for (uint32_t x = 0; x < p->width; x += 2) {
    float ctValue = float(ct[x / 2]) * kInverse255 * s.ctScale + s.ctOffset;
    float cpValue = float(cp[x / 2]) * kInverse255 * s.cpScale + s.cpOffset;
    // An odd width leaves one column in the last block, and writing a second would pass the end of
    // the row.
    uint32_t columns = x + 1 < p->width ? 2 : 1;
    for (uint32_t r = 0; r < rows; ++r) {
      uint32_t y = y0 + r;
      const uint8_t* i1 = FilterRow(s.i1, s.iPitch, y);
      const uint8_t* i2 = FilterRow(s.i2, s.iPitch, y);
      const uint8_t* alpha = s.alpha ? FilterRow(s.alpha, s.alphaPitch, y) : nullptr;
      float* out = reinterpret_cast<float*>(FilterRow(p->destination, p->destinationPitch, y));
      for (uint32_t c = 0; c < columns; ++c) {
        uint32_t column = x + c;
        // Intensity is the sum of two byte planes, scaled after the addition.
        float i = (float(i1[column]) * kInverse255 + float(i2[column]) * kInverse255) * s.iScale;
        FilterIctcpToBgr(out + 4 * column, i, ctValue, cpValue);
        // Without an alpha plane the pixel is opaque.
        out[4 * column + 3] = alpha ? float(alpha[column]) * kInverse255 : 1.0f;
      }
    }
  }
}

void FilterPrimariesRow(FrameJob* job, uint32_t row) {
  const FilterJobParams* p = ParamsOf(job);
  const float* m = p->matrix;
  float* pixel = reinterpret_cast<float*>(FilterRow(p->destination, p->destinationPitch, row));
  for (uint32_t i = 0; i < p->width; ++i, pixel += 4) {
    // The three values are read before any is written, since the pixel is its own source. Pixels
    // are stored blue first but the matrix is in red, green, blue order, hence the crossed
    // indices. The fourth value stays untouched.
    float b = pixel[0], g = pixel[1], r = pixel[2];
    pixel[2] = (m[1] * g + m[0] * r) + m[2] * b;
    pixel[1] = (m[4] * g + m[3] * r) + m[5] * b;
    pixel[0] = (m[7] * g + m[6] * r) + m[8] * b;
  }
}

}  // namespace

void FilterConvertFrame(uint8_t* destination, int32_t destinationPitch, int32_t destinationCode,
                        const uint8_t* source, int32_t sourcePitch, int32_t sourceCode, uint32_t width,
                        uint32_t height) {
  FilterJobParams params = FilterJobFrame(destination, destinationPitch, source, sourcePitch, width, height);
  params.sourceCode = sourceCode;
  params.destinationCode = destinationCode;
  FrameJob job{"Convert frame", FilterConvertRow, height, &params, 0};
  FrameJobRun(&job);
}

// Goes from I, Ct, Cp to nonlinear L, M, S, through the table to linear light, then to blue,
// green, red. With ct and cp at 0 the three cone values are equal, and as each output row sums to
// 1 the result is a neutral grey.
void FilterIctcpToBgr(float out[3], float i, float ct, float cp) {
  float l = PqLinear(i + 0.008609037f * ct + 0.111029625f * cp);
  float m = PqLinear(i - 0.008609037f * ct - 0.111029625f * cp);
  float s = PqLinear(i + 0.56003135f * ct - 0.32062718f * cp);
  out[0] = -0.0259499f * l - 0.098913714f * m + 1.1248636f * s;
  out[1] = -0.79132956f * l + 1.9836005f * m - 0.19227089f * s;
  out[2] = 3.4366066f * l - 2.506452f * m + 0.06984542f * s;
}

void FilterHdrKivoToFloat(uint8_t* destination, int32_t destinationPitch, uint32_t width, uint32_t height,
                          const uint8_t* i1, const uint8_t* i2, int32_t iPitch, const uint8_t* ct,
                          const uint8_t* cp, int32_t chromaPitch, const uint8_t* alpha, int32_t alphaPitch,
                          const float scales[5]) {
  // The initialiser follows the field order of the plane set, so entries 2 and 3 of scales change
  // places here.
  FilterHdrPlaneSet planes{i1,     i2,         ct,        cp,        alpha,     iPitch,   chromaPitch,
                           alphaPitch, scales[0], scales[1], scales[3], scales[2], scales[4]};
  FilterJobParams params = FilterJobFrame(destination, destinationPitch, nullptr, 0, width, height);
  params.planes = &planes;
  // Counts row pairs, rounded up: 1081 rows make 541 pairs.
  FrameJob job{"HDR Kivo to float", FilterHdrRowPair, (height + 1) / 2, &params, 0};
  FrameJobRun(&job);
}

void FilterConvertPrimaries(uint8_t* frame, int32_t pitch, uint32_t width, uint32_t height, const float matrix[9]) {
  FilterJobParams params = FilterJobFrame(frame, pitch, nullptr, 0, width, height);
  // Only the pointer is stored, so the caller's matrix must stay valid and unchanged while the
  // rows run.
  params.matrix = matrix;
  FrameJob job{"Convert primaries", FilterPrimariesRow, height, &params, 0};
  FrameJobRun(&job);
}
