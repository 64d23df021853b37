/*
 * These are the portable pixel loops behind the denoise, deinterlace and flip/rotate passes, and
 * the choice between them and their SSE2 and AVX2 counterparts. Denoise takes two calls in order:
 * the plane splitter prepares each window row, then the span kernel reads those planes through a
 * FilterDenoiseWindow. The field mixes and pixel moves work on plain rows and keep no state. The
 * chosen functions sit in one table, built on first request and constant afterwards.
 */
#include "filters/frame_pass_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/filter_tone.h"
#include "platform/cpu_features.h"

void FilterDenoiseSpan(float* out, const FilterDenoiseWindow* w, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t centre = x - w->columnBase;
    const float cb = w->encodedB[w->centreRow][centre];
    const float cg = w->encodedG[w->centreRow][centre];
    const float cr = w->encodedR[w->centreRow][centre];
    // The window is cut at the frame edges, not padded: x = 2 with radius 3 covers columns 0 to 5.
    // Dividing by the summed weights below makes up for the missing columns.
    const int32_t first = std::max(x - w->radius, 0), last = std::min(x + w->radius, w->width - 1);
    float sum[3] = {0.0f, 0.0f, 0.0f}, total = 0.0f;
    for (int32_t t = 0; t < w->rows; ++t) {
      const float* eb = w->encodedB[t];
      const float* eg = w->encodedG[t];
      const float* er = w->encodedR[t];
      const float* colour[3] = {w->colourB[t], w->colourG[t], w->colourR[t]};
      for (int32_t c = first; c <= last; ++c) {
        const int32_t l = c - w->columnBase;
        const float d = std::max(std::max(std::fabs(eb[l] - cb), std::fabs(eg[l] - cg)), std::fabs(er[l] - cr));
        const int32_t k = int32_t(w->rangeScale * d);
        // The centre pixel has d = 0 and so k = 0, which keeps it in the sum however different its
        // neighbours are.
        if (k >= 256) continue;
        // Keep this grouping of the product: float multiplication is not associative, and the
        // vector variants must round the same way.
        const float weight = (w->rowWeight[t] * w->spatial[c - x + w->radius]) * w->range[k];
        for (int ch = 0; ch < 3; ++ch) sum[ch] += weight * colour[ch][l];
        total += weight;
      }
    }
    float* o = out + 4 * (x - x0);
    for (int ch = 0; ch < 3; ++ch) o[ch] = sum[ch] / total;
    o[3] = w->centreAlpha[centre];
  }
}

void FilterDenoisePlanes(float* const planes[7], const float* pixels, uint32_t count, const float* table,
                         bool premultiply) {
  for (uint32_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      float v = pixels[4 * i + c];
      if (premultiply) {
        v = v * pixels[4 * i + 3];
        // The floor comes before the table lookup, so the colour plane and its encoded plane
        // describe the same value.
        v = v < FILTER_ALPHA_FLOOR ? 0.0f : v;
      }
      planes[c][i] = v;
      planes[3 + c][i] = FilterTransferLookup(table, v);
    }
    if (planes[6]) planes[6][i] = pixels[4 * i + 3];
  }
}

void FilterFieldMix8(uint8_t* out, const uint8_t* kept, const uint8_t* neighbour, uint32_t bytes) {
  // The sum is formed in int, so its maximum of 1020 cannot wrap, and the shift truncates: 10 and
  // 13 give 43 >> 2 = 10.
  for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t((3 * kept[i] + neighbour[i]) >> 2);
}

void FilterFieldMean8(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t((a[i] + b[i]) >> 1);
}

void FilterFieldMixFloat(float* out, const float* kept, const float* neighbour, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out[i] = (3.0f * kept[i] + neighbour[i]) * 0.25f;
}

void FilterFieldMeanFloat(float* out, const float* a, const float* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out[i] = (a[i] + b[i]) * 0.5f;
}

void FilterReverse4(uint8_t* out, const uint8_t* in, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) std::memcpy(out + 4 * size_t(i), in + 4 * size_t(count - 1 - i), 4);
}

void FilterGather4(uint8_t* out, const uint8_t* in, int64_t stride, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) std::memcpy(out + 4 * size_t(i), in + stride * int64_t(i), 4);
}

// The widest supported set is applied last so that it wins over the earlier ones. The scalar list
// is positional and must follow the member order of FilterPassKernelTable.
void FilterPassKernelTableFill(FilterPassKernelTable* table, uint32_t featureWord) {
  *table = {FilterDenoiseSpan,    FilterDenoisePlanes, FilterFieldMix8, FilterFieldMean8,
            FilterFieldMixFloat, FilterFieldMeanFloat, FilterReverse4};
  if (CpuHasAll(featureWord, CPU_SSE2)) {
    CpuUpgradeKernel(table->denoise, FilterDenoiseSpanSse2);
    CpuUpgradeKernel(table->denoisePlanes, FilterDenoisePlanesSse2);
    CpuUpgradeKernel(table->mix8, FilterFieldMix8Sse2);
    CpuUpgradeKernel(table->mean8, FilterFieldMean8Sse2);
    CpuUpgradeKernel(table->mixFloat, FilterFieldMixFloatSse2);
    CpuUpgradeKernel(table->meanFloat, FilterFieldMeanFloatSse2);
    CpuUpgradeKernel(table->reverse4, FilterReverse4Sse2);
  }
  if (CpuHasAll(featureWord, CPU_SSE2 | CPU_AVX2)) {
    CpuUpgradeKernel(table->denoise, FilterDenoiseSpanAvx2);
    CpuUpgradeKernel(table->denoisePlanes, FilterDenoisePlanesAvx2);
    CpuUpgradeKernel(table->mix8, FilterFieldMix8Avx2);
    CpuUpgradeKernel(table->mean8, FilterFieldMean8Avx2);
    CpuUpgradeKernel(table->mixFloat, FilterFieldMixFloatAvx2);
    CpuUpgradeKernel(table->meanFloat, FilterFieldMeanFloatAvx2);
    CpuUpgradeKernel(table->reverse4, FilterReverse4Avx2);
  }
}

const FilterPassKernelTable* FilterPassKernels() {
  // Initialisation of a local static is thread-safe, so concurrent first callers get one finished
  // table. Later changes to the feature word do not reach it.
  static const FilterPassKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    FilterPassKernelTable t;
    FilterPassKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}
