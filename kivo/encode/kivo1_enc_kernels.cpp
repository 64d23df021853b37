// Scalar measures of the first-generation encoder (the reference every variant matches) and the filler.
#include "kivo/encode/kivo1_enc_kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "kivo/encode/kivo1_enc_kernel_sets.h"
#include "platform/cpu_features.h"

namespace {

// Measures pixel blocks in plain scalar code and chooses the entry points the process works with.
// A fill starts from the complete scalar table and then lets the SSE2 set replace entries when the
// feature word carries that bit. The shared table is built once, on the first request, so a
// feature word that changes later has no effect on it.
const uint8_t* Row(const uint8_t* p, int32_t pitch, int r) { return p + ptrdiff_t{pitch} * r; }

uint32_t Sad8x8C(const uint8_t* a, const uint8_t* b, int32_t pitch, uint32_t best) {
  uint32_t sum = 0;
  for (int r = 0; r < 8; ++r) {
    // The one test sits after four whole rows, so a variant has to test at the same point to
    // return the same partial sum. Equality already loses: with best 100, a four-row sum of 100 is
    // returned as it is.
    if (r == 4 && sum >= best) return sum;
    for (int c = 0; c < 8; ++c) sum += uint32_t(std::abs(Row(a, pitch, r)[c] - Row(b, pitch, r)[c]));
  }
  return sum;
}

template <int kSize>
uint32_t SseC(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB) {
  uint32_t sum = 0;
  for (int r = 0; r < kSize; ++r)
    for (int c = 0; c < kSize; ++c) {
      const int d = Row(a, pitchA, r)[c] - Row(b, pitchB, r)[c];
      sum += uint32_t(d * d);
    }
  return sum;
}

void DownscaleC(uint8_t* out, const uint8_t* src, int32_t pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const uint8_t* top = Row(src, pitch, 2 * r) + 2 * c;
      const uint8_t* bottom = Row(src, pitch, 2 * r + 1) + 2 * c;
      const int v[4] = {top[0], top[1], bottom[0], bottom[1]};
      // Taking one minimum and one maximum off the sum leaves the two middle values, without a
      // sort. For 10, 20, 30, 200 that is 260 - 10 - 200 = 50, halved to 25, so the outlier 200
      // has no say.
      const int lo = std::min({v[0], v[1], v[2], v[3]}), hi = std::max({v[0], v[1], v[2], v[3]});
      out[8 * r + c] = uint8_t((v[0] + v[1] + v[2] + v[3] - lo - hi) >> 1);
    }
}

uint32_t UpscaledSseC(const uint8_t* half, const uint8_t* src, int32_t pitch) {
  uint32_t sum = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      const int d = half[8 * (r / 2) + c / 2] - Row(src, pitch, r)[c];
      sum += uint32_t(d * d);
    }
  return sum;
}

}  // namespace

constinit const Kivo1EncKernelTable kKivo1EncKernelsC = {Sad8x8C, SseC<8>, SseC<16>, DownscaleC, UpscaledSseC};

void Kivo1EncKernelTableFill(Kivo1EncKernelTable* t, uint32_t feature_word) {
  *t = kKivo1EncKernelsC;
  if (CpuHasAll(feature_word, CPU_SSE2)) {
    const Kivo1EncKernelTable& v = kKivo1EncKernelsSse2;
    CpuUpgradeKernel(t->sad8x8, v.sad8x8);
    CpuUpgradeKernel(t->sse8x8, v.sse8x8);
    CpuUpgradeKernel(t->sse16x16, v.sse16x16);
    CpuUpgradeKernel(t->downscale, v.downscale);
    CpuUpgradeKernel(t->upscaledSse, v.upscaledSse);
  }
}

const Kivo1EncKernelTable& Kivo1EncKernels() {
  static const Kivo1EncKernelTable table = [] {
    Kivo1EncKernelTable t;
    Kivo1EncKernelTableFill(&t, CpuFeatureWord);
    return t;
  }();
  return table;
}
