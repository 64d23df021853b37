// Scalar mixer kernels, the reference the SSE2 ones are held equal to, and the table filler.
#include "kivo/runtime/sound_mix_kernels.h"

#include <cstring>

#include "kivo/runtime/sound_mix_emit.h"
#include "platform/cpu_features.h"

namespace {

// Turns 16-bit track frames into weighted float sums added to a mix buffer, then turns the
// finished sums into 16-bit samples in place. Resampling carries its position between calls in the
// caller's fraction and in the returned frame count, so a pass may be split into several calls.
// Callers reach the kernels through a table that is filled once from the CPU feature word, or per
// pass from two fixed tables.
constexpr float kSixth = 1.0f / 6.0f;
constexpr float kThird = 1.0f / 3.0f;

// Weights of the cubic Lagrange interpolation through nodes -2, -1, 0, +1 at the fraction of p.
struct Cubic {
  float c0, c1, c2, c3;
};

// The weights sum to 1 apart from rounding. Fraction 0 gives 0, 0, 1, 0, so the third frame comes
// out unchanged; 0x400000 gives t = 0.5 and 0.0625, -0.3125, 0.9375, 0.3125. The parentheses fix
// the order of float additions, and regrouping them could change the last bit.
Cubic CubicAt(uint32_t p) {
  const float t = float(p & 0x7FFFFF) * (1.0f / 8388608.0f);
  const float t2 = t * t;
  const float t3 = t2 * t;
  return {(t - t3) * kSixth, (t2 * 0.5f - t) + t3 * 0.5f, ((1.0f + t * 0.5f) - t2) - t3 * 0.5f,
          (t * kThird + t2 * 0.5f) + t3 * kSixth};
}

float Interpolate(const Cubic& c, float x0, float x1, float x2, float x3) {
  return ((x0 * c.c0 + x1 * c.c1) + x2 * c.c2) + x3 * c.c3;
}

template <int kChannels, int kOut>
uint64_t Resample(const int16_t* src, float* mix, uint64_t blocks, uint32_t step, uint32_t* fraction,
                  const SoundMixWeights* weights) {
  const SoundMixWeights& w = *weights;
  uint64_t base = 0;
  uint32_t frac = *fraction;
  for (uint64_t b = 0; b < blocks; ++b) {
    for (uint32_t j = 0; j < 4; ++j, mix += kOut) {
      const uint32_t p = frac + j * step;
      const int16_t* x = src + (base + (p >> 23)) * kChannels;
      const Cubic c = CubicAt(p);
      if constexpr (kChannels == 1) {
        SoundEmitMono<kOut>(mix, Interpolate(c, x[0], x[1], x[2], x[3]), w);
      } else if constexpr (kOut == 1) {
        const float sum = Interpolate(c, float(x[0]) + float(x[1]), float(x[2]) + float(x[3]),
                                      float(x[4]) + float(x[5]), float(x[6]) + float(x[7]));
        SoundEmitMono<1>(mix, sum, w);
      } else {
        SoundEmitStereo<kOut>(mix, Interpolate(c, x[0], x[2], x[4], x[6]), Interpolate(c, x[1], x[3], x[5], x[7]), w);
      }
    }
    // At the largest step this stays below 2^32, so the sum cannot wrap. With step 0xA00000 (1.25)
    // and fraction 0x400000 (0.5) the frames lie at 0.5, 1.75, 3.0 and 4.25; the advance of 5.5
    // moves base by 5 and leaves 0.5.
    const uint32_t advance = 4 * step + frac;
    base += advance >> 23;
    frac = advance & 0x7FFFFF;
  }
  *fraction = frac;
  return base;
}

template <int kChannels>
void SpreadTo8(const int16_t* src, float* mix, uint32_t frames, const SoundMixWeights* weights) {
  SoundSpreadFrames<kChannels, 8>(src, mix, frames, *weights);
}

// One sample's conversion: clamp (a NaN becomes -32768, as the vector max gives), add 32768.5,
// truncate, subtract 32768.
int16_t ToS16(float x) {
  x = x > -32768.0f ? x : -32768.0f;
  x = x < 32767.0f ? x : 32767.0f;
  // After the clamp the sum is at least 0.5, so truncation rounds down for negative samples too:
  // -1.5 becomes 32767.0 and then -1.
  return int16_t(int32_t(x + 32768.5f) - 32768);
}

}  // namespace

const SoundResampleKernel SoundResampleMonoTo1 = Resample<1, 1>, SoundResampleMonoTo2 = Resample<1, 2>,
                          SoundResampleMonoTo6 = Resample<1, 6>, SoundResampleMonoTo8 = Resample<1, 8>,
                          SoundResampleStereoTo1 = Resample<2, 1>, SoundResampleStereoTo2 = Resample<2, 2>,
                          SoundResampleStereoTo6 = Resample<2, 6>, SoundResampleStereoTo8 = Resample<2, 8>;

const SoundSpreadKernel SoundSpreadMonoTo8 = SpreadTo8<1>, SoundSpreadStereoTo8 = SpreadTo8<2>;

void SoundFloatToS16(float* samples, uint32_t count) { SoundFloatToS16Tail(samples, 0, count); }

void SoundFloatToS16Tail(float* samples, uint32_t first, uint32_t count) {
  // Byte copies: the 16-bit samples overwrite floats already read, in the same buffer.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(samples);
  // Ascending order is required: sample i ends at byte 2i + 2, never past the end of float i. With
  // a nonzero first, the earlier samples must already be converted, as these writes land on their
  // floats.
  for (uint32_t i = first; i < count; ++i) {
    float x;
    std::memcpy(&x, bytes + 4 * uint64_t(i), 4);
    const int16_t s = ToS16(x);
    std::memcpy(bytes + 2 * uint64_t(i), &s, 2);
  }
}

int SoundLayoutIndex(uint32_t outputChannels) {
  return outputChannels <= 1 ? 0 : outputChannels == 2 ? 1 : outputChannels <= 6 ? 2 : 3;
}

void SoundMixKernelTableFill(SoundMixKernelTable* table, uint32_t feature_word) {
  *table = {"c",
            {{SoundResampleMonoTo1, SoundResampleMonoTo2, SoundResampleMonoTo6, SoundResampleMonoTo8},
             {SoundResampleStereoTo1, SoundResampleStereoTo2, SoundResampleStereoTo6, SoundResampleStereoTo8}},
            SoundSpreadMonoTo8,
            SoundSpreadStereoTo8,
            SoundFloatToS16};
  if (feature_word & CPU_SSE2)
    *table = {"sse2",
              {{SoundResampleMonoTo1Sse2, SoundResampleMonoTo2Sse2, SoundResampleMonoTo6Sse2, SoundResampleMonoTo8Sse2},
               {SoundResampleStereoTo1Sse2, SoundResampleStereoTo2Sse2, SoundResampleStereoTo6Sse2,
                SoundResampleStereoTo8Sse2}},
              SoundSpreadMonoTo8Sse2,
              SoundSpreadStereoTo8Sse2,
              SoundFloatToS16Sse2};
}

// The static is initialised once, even with concurrent first calls, so later changes to the
// feature word do not reach this table.
const SoundMixKernelTable* SoundMixKernels() {
  static const SoundMixKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    SoundMixKernelTable t;
    SoundMixKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}
