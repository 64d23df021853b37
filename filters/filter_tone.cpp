/*
 * Applies one tone operation to a frame, one row per job item, working on linear float pixels.
 * FilterTone prepares the parameters and, for contrast, brightness and gamma, a lookup table that
 * the items share read-only. Each item decodes a stretch of its row to B, G, R, A floats and
 * passes it through FilterToneRowFloat; 8-bit sources are then encoded to 4 bytes a pixel, float
 * sources stay float. The transfer curves and table helpers serve both the table builder and the
 * per-pixel lookup.
 */
#include "filters/filter_tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/frame_job.h"
#include "filters/resize_pixel_kernels.h"

namespace {

constexpr uint32_t kChunk = 1024;  // pixels a row is worked in through stack buffers
constexpr uint32_t kBgrChunk = 256;  // pixels of a 3-byte row decoded at a time
constexpr uint32_t kFirstPointBits = 0x35800000;  // 2^-20
constexpr float kFirstPoint = 0x1p-20f;
// Applied to the colour after scaling, not to alpha itself.
constexpr float kAlphaFloor = 0.00001f;

float FromBits(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

uint32_t Bits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

// Each of B, G, R times `factor`; below the floor (negative included) gives 0.
void ScaleColour(float* pixel, float factor) {
  for (int c = 0; c < 3; ++c) {
    float v = pixel[c] * factor;
    // NaN fails the comparison and passes through unchanged.
    pixel[c] = v < kAlphaFloor ? 0.0f : v;
  }
}

void Unpremultiply(float* pixels, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    float* pixel = pixels + 4 * i;
    // Zero alpha uses factor 1 instead of dividing by zero, so the colour is kept apart from the
    // floor. Alpha 0.5 doubles it.
    ScaleColour(pixel, pixel[3] == 0 ? 1.0f : 1 / pixel[3]);
  }
}

// The composite table of contrast, brightness or gamma: encode, operate, clamp to [0, 1], decode.
void BuildToneTable(float table[FILTER_TRANSFER_TABLE_SIZE], int32_t op, float p, bool hdr) {
  float s = hdr ? 125.0f : 1.0f;
  float (*encode)(float) = hdr ? FilterLinearToPq : FilterLinearToSrgb;
  float (*decode)(float) = hdr ? FilterPqToLinear : FilterSrgbToLinear;
  // Entry 0 holds the top of the input range, which the lookup clamps to; the curve starts at
  // entry 1.
  table[0] = s;
  for (int i = 0; i < FILTER_TRANSFER_POINTS; ++i) {
    // Points above s are read as s, which keeps the encoder's input from running past 1.
    float e = encode(std::min(FilterTransferPoint(i), s) * (1 / s));
    // Contrast stretches the encoded range p to 1 - p over 0 to 1: with p = 0.1, 0.1 gives 0, 0.5
    // stays and 0.9 gives 1. At p = 0.5 the divisor is 0, and the clamp below turns the infinities
    // into 0 or 1.
    float v = op == TONE_OP_CONTRAST ? (e - p) / (1 - 2 * p) : op == TONE_OP_BRIGHTNESS ? e * p : std::pow(e, p);
    v = v > 0 ? std::min(v, 1.0f) : 0.0f;  // NaN gives 0
    table[1 + i] = decode(v) * s;
  }
}

const FilterJobParams* ParamsOf(const FrameJob* job) { return static_cast<const FilterJobParams*>(job->params); }

void FilterToneItemFloat(FrameJob* job, uint32_t row) {
  const FilterJobParams* p = ParamsOf(job);
  const uint8_t* source = FilterRow(p->source, p->sourcePitch, row);
  float* destination = reinterpret_cast<float*>(FilterRow(p->destination, p->destinationPitch, row));
  for (uint32_t x = 0; x < p->width; x += kChunk) {
    uint32_t n = std::min(kChunk, p->width - x);
    // Decodes straight into the destination and tones it there, so the float path needs no stack
    // buffer.
    FilterDecodeRowFloat(destination + 4 * x, p->sourceCode, source, x, n);
    FilterToneRowFloat(p, destination + 4 * x, n);
  }
}

void FilterToneItem8(FrameJob* job, uint32_t row) {
  const FilterJobParams* p = ParamsOf(job);
  const uint8_t* source = FilterRow(p->source, p->sourcePitch, row);
  uint8_t* destination = FilterRow(p->destination, p->destinationPitch, row);
  // Tone results need float precision until the final encode, so each chunk of up to 1024 pixels
  // stays here in between.
  alignas(64) float pixels[4 * kChunk];
  for (uint32_t x = 0; x < p->width; x += kChunk) {
    uint32_t n = std::min(kChunk, p->width - x);
    FilterDecodeRowFloat(pixels, p->sourceCode, source, x, n);
    FilterToneRowFloat(p, pixels, n);
    ResizeFloatToSrgb8Row(destination + 4 * x, n, pixels);
  }
}

}  // namespace

float FilterSrgbToLinear(float x) {
  // Negative input takes the straight segment, so pow never gets a negative base.
  return x <= 0.04045f ? x * 0.07739938f : std::pow((x + 0.055f) * 0.94786733f, 2.4f);
}

float FilterLinearToSrgb(float x) {
  return x <= 0.0031308f ? x * 12.92f : std::pow(x, 0.41666666f) * 1.055f - 0.055f;
}

float FilterPqToLinear(float x) {
  float e = std::pow(x, 0.012683313f);
  // The max keeps the base of the outer pow from going negative for small x. At x = 1 both halves
  // of the fraction are 0.1640625, which gives exactly 1.
  return std::pow(std::max(e - 0.8359375f, 0.0f) / (18.8515625f - 18.6875f * e), 6.277395f);
}

float FilterLinearToPq(float x) {
  float e = std::pow(x, 0.1593017578125f);
  return std::pow((e * 18.8515625f + 0.8359375f) / (e * 18.6875f + 1), 78.84375f);
}

// Adding 1 << 18 to the bits of a float moves it 1/32 of an octave, so points lie closer together
// near black: i = 0 is 2^-20, i = 32 is 2^-19 and i = 640 is 1.0.
float FilterTransferPoint(int i) { return FromBits(kFirstPointBits + (uint32_t(i) << 18)); }

// Same layout as the tone table, but the function's result is stored without scaling it back.
void FilterBuildTransferLut(float table[FILTER_TRANSFER_TABLE_SIZE], float scale, float (*function)(float)) {
  table[0] = scale;
  for (int i = 0; i < FILTER_TRANSFER_POINTS; ++i)
    table[1 + i] = function(std::min(FilterTransferPoint(i), scale) * (1 / scale));
}

float FilterTransferLookup(const float table[FILTER_TRANSFER_TABLE_SIZE], float v) {
  // Written so that NaN fails the test and takes the first point, like zero and negative values.
  float c = v > kFirstPoint ? v : kFirstPoint;
  c = std::min(c, table[0]);
  uint32_t bits = Bits(c);
  // The upper bits give the point and the low 18 the fraction. On the 125 scale, 1.046875 gives k
  // = 641 and f = 0.5, the mean of entries 642 and 643. Entry 2 + k is read even when f is 0, so
  // the table must reach one point past the scale.
  uint32_t k = (bits >> 18) - (kFirstPointBits >> 18);
  float f = float(bits & 0x3FFFF) * 0x1p-18f;
  return table[1 + k] + f * (table[2 + k] - table[1 + k]);
}

void FilterToneLutRow(float* pixels, uint32_t count, const float table[FILTER_TRANSFER_TABLE_SIZE]) {
  for (uint32_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) {
      float& v = pixels[4 * i + c];
      // Zero, negative and NaN become exactly 0 rather than the table's first point.
      v = v > 0 ? FilterTransferLookup(table, v) : 0.0f;
    }
}

void FilterEncodeRow3(float* out, const float* pixels, uint32_t count, const float table[FILTER_TRANSFER_TABLE_SIZE]) {
  // No special case for zero here: such values get the first point's entry. Alpha is dropped.
  for (uint32_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) out[3 * i + c] = FilterTransferLookup(table, pixels[4 * i + c]);
}

void FilterDecodeRow32(float* out, const uint8_t* pixels, uint32_t count, bool opaque) {
  // The kernel counts values, not pixels, hence 4 x count.
  ResizePixelKernels()->decode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_SRGB8_LINA)](out, 4 * int64_t(count),
                                                                                              pixels);
  if (opaque)
    for (uint32_t i = 0; i < count; ++i) out[4 * i + 3] = 1.0f;
}

// `first` moves only the source position; `out` already points at the first pixel wanted.
void FilterDecodeRowFloat(float* out, int32_t code, const uint8_t* row, uint32_t first, uint32_t count) {
  switch (code) {
    case FRAME_PIXEL_BGR8: {
      // Three values a pixel through the table, then spread to four with alpha 1.0.
      ResizeDecodeKernel decode = ResizePixelKernels()->decode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_SRGB8)];
      const uint8_t* in = row + 3 * size_t(first);
      float colour[3 * kBgrChunk];
      for (uint32_t x = 0; x < count; x += kBgrChunk) {
        uint32_t n = std::min(kBgrChunk, count - x);
        decode(colour, 3 * int64_t(n), in + 3 * size_t(x));
        for (uint32_t i = 0; i < n; ++i) {
          float* pixel = out + 4 * size_t(x + i);
          pixel[0] = colour[3 * i];
          pixel[1] = colour[3 * i + 1];
          pixel[2] = colour[3 * i + 2];
          pixel[3] = 1.0f;
        }
      }
      return;
    }
    case FRAME_PIXEL_BGRX8:
    case FRAME_PIXEL_BGRA8:
      FilterDecodeRow32(out, row + 4 * size_t(first), count, code == FRAME_PIXEL_BGRX8);
      return;
    default:
      // Float pixels are copied as they are; the fourth float of the code without alpha is then
      // set to 1.0.
      ResizeCopyFloats(out, row + 16 * size_t(first), 16 * size_t(count));
      if (code == FRAME_PIXEL_BGRX_F32)
        for (uint32_t i = 0; i < count; ++i) out[4 * i + 3] = 1.0f;
      return;
  }
}

void FilterToneRowFloat(const FilterJobParams* params, float* pixels, uint32_t count) {
  int32_t op = params->toneOp;
  if (op == TONE_OP_PREMULTIPLY) {
    for (uint32_t i = 0; i < count; ++i) ScaleColour(pixels + 4 * i, pixels[4 * i + 3]);
    return;
  }
  // The remaining operations work on straight colour, so premultiplied input is divided out first.
  // It is not multiplied back here.
  if (op == TONE_OP_UNPREMULTIPLY || params->alphaState == FILTER_ALPHA_PREMULTIPLIED) Unpremultiply(pixels, count);
  float p = params->parameter.f;
  switch (op) {
    case TONE_OP_BLACK_CLAMP: {
      // p is an encoded level, so it is decoded once to compare with linear pixels. A pixel is
      // cleared only when all three channels are at or below it.
      float t = params->hdr ? FilterPqToLinear(p) * 125 : FilterSrgbToLinear(p);
      for (uint32_t i = 0; i < count; ++i) {
        float* pixel = pixels + 4 * i;
        if (pixel[0] <= t && pixel[1] <= t && pixel[2] <= t) pixel[0] = pixel[1] = pixel[2] = 0.0f;
      }
      return;
    }
    case TONE_OP_SATURATION: {
      float wb = params->bt2020 ? 0.0593f : 0.0722f;
      float wg = params->bt2020 ? 0.678f : 0.7152f;
      float wr = params->bt2020 ? 0.2627f : 0.2126f;
      for (uint32_t i = 0; i < count; ++i) {
        float* pixel = pixels + 4 * i;
        float y = wb * pixel[0] + wg * pixel[1] + wr * pixel[2];
        // Moves each channel away from or towards the luminance y: p = 0 gives grey, p = 1 no
        // change. The weights sum to 1, so greys keep their value.
        for (int c = 0; c < 3; ++c) pixel[c] = std::max((pixel[c] - y) * p + y, 0.0f);
      }
      return;
    }
    case TONE_OP_CONTRAST:
    case TONE_OP_BRIGHTNESS:
    case TONE_OP_GAMMA:
      FilterToneLutRow(pixels, count, static_cast<const float*>(params->table));
      return;
    default:
      return;
  }
}

// The table and params live on this stack frame, so the items must be finished when FrameJobRun
// returns. The BT.2020 weights apply to float sources only.
void FilterTone(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t hdr, int32_t bt2020,
                int32_t toneOp, float p, int32_t alphaState) {
  bool isFloat = FramePixelIsFloat(sourceCode);
  float table[FILTER_TRANSFER_TABLE_SIZE];
  bool tabulated = toneOp == TONE_OP_CONTRAST || toneOp == TONE_OP_BRIGHTNESS || toneOp == TONE_OP_GAMMA;
  if (tabulated) BuildToneTable(table, toneOp, p, hdr != 0);

  FilterJobParams params = FilterJobFrame(destination, destinationPitch, source, sourcePitch, width, height);
  params.hdr = hdr;
  params.bt2020 = isFloat && bt2020 ? 1 : 0;
  params.parameter.f = p;
  params.alphaState = alphaState;
  params.sourceCode = sourceCode;
  params.toneOp = toneOp;
  params.table = tabulated ? table : nullptr;
  FrameJob job{isFloat ? "Filter float" : "Filter", isFloat ? FilterToneItemFloat : FilterToneItem8, height,
               &params, 0};
  FrameJobRun(&job);
}
