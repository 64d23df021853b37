/*
 * Converts and rearranges rows one element at a time, and picks the fastest kernels the CPU
 * offers. A table starts as the scalar set, and the SSE2 and F16C fillers then replace entries in
 * place, so an entry they leave alone stays scalar. F16C comes last so that its HALF conversions
 * win.
 */
#include "media/exr_kernels.h"

#include "media/exr_internal.h"
#include "platform/cpu_features.h"

namespace {

void HalfRow(const uint16_t* in, float* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = HalfToFloat(in[i]);
}

void InterleaveHalf(const uint16_t* const slots[4], float* out, uint32_t width, uint32_t count) {
  for (uint32_t x = 0; x < width; ++x, out += 4) {
    out[0] = HalfToFloat(slots[0][x]);
    out[1] = HalfToFloat(slots[1][x]);
    out[2] = HalfToFloat(slots[2][x]);
    out[3] = count == 4 ? HalfToFloat(slots[3][x]) : 1.0f;
  }
}

void InterleaveFloat(const float* const slots[4], float* out, uint32_t width, uint32_t count) {
  for (uint32_t x = 0; x < width; ++x, out += 4) {
    out[0] = slots[0][x];
    out[1] = slots[1][x];
    out[2] = slots[2][x];
    out[3] = count == 4 ? slots[3][x] : 1.0f;
  }
}

void Unpredict(uint8_t* data, size_t size) {
  // Runs upwards because each byte builds on the restored one before it: 100, 130 becomes 100,
  // 102.
  for (size_t i = 1; i < size; ++i) data[i] = uint8_t(data[i - 1] + data[i] - 128);
}

void Merge(const uint8_t* in, uint8_t* out, size_t size) {
  const size_t half = (size + 1) / 2;
  // The first half takes the extra byte of an odd size: with 5 bytes, half is 3 and the output is
  // in[0], in[3], in[1], in[4], in[2].
  for (size_t i = 0; i < size; ++i) out[i] = in[(i & 1) ? half + i / 2 : i / 2];
}

void Split(const uint8_t* in, uint8_t* out, size_t size) {
  const size_t half = (size + 1) / 2;
  for (size_t i = 0; i < size; ++i) out[(i & 1) ? half + i / 2 : i / 2] = in[i];
}

void Predict(uint8_t* data, size_t size) {
  // Runs downwards so that data[i - 1] is still the original byte: 100, 102 becomes 100, 130.
  // Sizes 0 and 1 change nothing.
  for (size_t i = size; i-- > 1;) data[i] = uint8_t(data[i] - data[i - 1] + 128);
}

void PixelsToHalf(const float* pixels, uint16_t* const out[4], uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, pixels += 4) {
    for (int c = 0; c < 3; ++c) out[c][x] = ExrFloatToHalf(pixels[c]);
    if (out[3]) out[3][x] = ExrFloatToHalf(pixels[3]);
  }
}

constexpr ExrKernelTable kScalar = {HalfRow, InterleaveHalf, InterleaveFloat, Unpredict,
                                    Merge,       Split,          Predict,         PixelsToHalf};

}  // namespace

void ExrKernelTableFill(ExrKernelTable* table, uint32_t featureWord) {
  *table = kScalar;
  if (CpuHasAll(featureWord, CPU_SSE2)) ExrKernelsSse2(table);
  if (CpuHasAll(featureWord, CPU_F16C)) ExrKernelsF16c(table);
}

ExrKernelTable ExrKernels() {
  // Detection runs only while the probed bit is unset; the word is loaded again below to see its
  // result.
  if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
  ExrKernelTable table;
  ExrKernelTableFill(&table, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
  return table;
}
