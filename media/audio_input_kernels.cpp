// Scalar audio input kernels, the reference the SSE2 ones are held equal to, and the table filler.
#include "media/audio_input_kernels.h"

#include <cmath>
#include <cstring>

#include "media/audio_input_kernel_sets.h"
#include "platform/cpu_features.h"

namespace {

template <int kFormat>
float Sample(const uint8_t* p) {
  if constexpr (kFormat == AUDIO_FORMAT_U8) {
    // Unsigned 8-bit silence is 128: it maps to 0, byte 0 to -32768 and byte 255 to 32512.
    return float((int32_t(p[0]) - 128) * 256);
  } else if constexpr (kFormat == AUDIO_FORMAT_S16) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return float(v);
  } else if constexpr (kFormat == AUDIO_FORMAT_S24) {
    // The three bytes sit at the top of the word so that the shift back down carries the sign: FF
    // FF FF becomes -1, which scales to -1/256.
    const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    return float(v) * (1.0f / 256.0f);
  } else if constexpr (kFormat == AUDIO_FORMAT_S32) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return float(v) * (1.0f / 65536.0f);
  } else if constexpr (kFormat == AUDIO_FORMAT_F32) {
    float v;
    std::memcpy(&v, p, 4);
    // Full scale 1.0 becomes 32767; louder input passes unclamped here, since Pack does the
    // clamping.
    return v * 32767.0f;
  } else {
    double v;
    std::memcpy(&v, p, 8);
    return float(v * 32767.0);
  }
}

constexpr uint32_t SampleBytes(int format) {
  constexpr uint32_t bytes[] = {1, 2, 3, 4, 4, 8};
  return bytes[format];
}

template <int kFormat, int kMap>
void Convert(const uint8_t* source, uint32_t stride, float* out, uint64_t frames) {
  constexpr uint32_t next = SampleBytes(kFormat);
  for (uint64_t i = 0; i < frames; ++i, source += stride) {
    const float a = Sample<kFormat>(source);
    if constexpr (kMap == AUDIO_MAP_ONE) {
      *out++ = a;
    } else if constexpr (kMap == AUDIO_MAP_PAIR) {
      *out++ = a;
      *out++ = Sample<kFormat>(source + next);
    } else if constexpr (kMap == AUDIO_MAP_MEAN) {
      *out++ = (a + Sample<kFormat>(source + next)) * 0.5f;
    } else {
      *out++ = a;
      *out++ = a;
    }
  }
}

float Cubic(const AudioCubicWeights& c, float s0, float s1, float s2, float s3) {
  // The brackets fix the order of the additions; another order could round differently from the
  // SSE2 kernels, which are held equal to these.
  return ((s0 * c.c0 + s1 * c.c1) + s2 * c.c2) + s3 * c.c3;
}

template <int kChannels>
void Interpolate(const float* history, float* out, uint64_t groups, uint32_t step, uint64_t phase) {
  for (uint64_t k = 0; k < 4 * groups; ++k) {
    // The position has 23 fraction bits and is worked out afresh from k, in 64 bits. With step
    // 0xC00000 (1.5) and phase 0, k = 3 gives 4.5: frames 4 to 7 are read with the weights for one
    // half. The history must therefore reach three frames past the last position.
    const uint64_t p = phase + k * step;
    const float* s = history + (p >> 23) * kChannels;
    const AudioCubicWeights c = AudioCubicAt(uint32_t(p & 0x7FFFFF));
    for (int ch = 0; ch < kChannels; ++ch)
      *out++ = Cubic(c, s[ch], s[kChannels + ch], s[2 * kChannels + ch], s[3 * kChannels + ch]);
  }
}

void DecimateMono(const float* input, const float* coefficients, uint32_t taps, uint32_t m, float* out,
                  uint64_t frames) {
  for (uint64_t o = 0; o < frames; ++o) {
    const float* x = input + o * m;
    float s[4] = {0, 0, 0, 0};
    // Steps of four need taps to be a multiple of 4, or the last step reads past the coefficients.
    for (uint32_t i = 0; i < taps; i += 4)
      for (int l = 0; l < 4; ++l) s[l] = s[l] + coefficients[i + l] * x[i + l];
    out[o] = (s[0] + s[1]) + (s[2] + s[3]);
  }
}

void DecimateStereo(const float* input, const float* coefficients, uint32_t taps, uint32_t m, float* out,
                    uint64_t frames) {
  for (uint64_t o = 0; o < frames; ++o) {
    const float* x = input + 2 * o * m;
    float s[4] = {0, 0, 0, 0};
    // Lanes 0 and 2 gather left, 1 and 3 right; the coefficients come already repeated for each
    // channel, and taps must be even.
    for (uint32_t i = 0; i < 2 * taps; i += 4)
      for (int l = 0; l < 4; ++l) s[l] = s[l] + coefficients[i + l] * x[i + l];
    out[2 * o] = s[0] + s[2];
    out[2 * o + 1] = s[1] + s[3];
  }
}

void Pack(const float* in, int16_t* out, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    float x = in[i];
    // Clamping comes before the cast, which is undefined out of range. A NaN fails this comparison
    // and becomes -32768.
    x = x > -32768.0f ? x : -32768.0f;
    x = x < 32767.0f ? x : 32767.0f;
    out[i] = int16_t(std::nearbyint(x));
  }
}

void Apply(AudioInKernelTable* table, const AudioInKernelTable& variant) {
  for (int f = 0; f < AUDIO_FORMAT_COUNT; ++f)
    for (int m = 0; m < AUDIO_MAP_COUNT; ++m) CpuUpgradeKernel(table->convert[f][m], variant.convert[f][m]);
  for (int c = 0; c < 2; ++c) {
    CpuUpgradeKernel(table->interpolate[c], variant.interpolate[c]);
    CpuUpgradeKernel(table->decimate[c], variant.decimate[c]);
  }
  CpuUpgradeKernel(table->pack, variant.pack);
}

}  // namespace

constinit const AudioInKernelTable kAudioInKernelsC = {
    AUDIO_CONVERT_TABLE(Convert),
    {Interpolate<1>, Interpolate<2>},
    {DecimateMono, DecimateStereo},
    Pack,
};

void AudioInKernelTableFill(AudioInKernelTable* table, uint32_t featureWord) {
  *table = kAudioInKernelsC;
  // The scalar table goes in first, so a null entry in the variant still leaves a working kernel.
  if (CpuHasAll(featureWord, CPU_SSE2)) Apply(table, kAudioInKernelsSse2);
}

const AudioInKernelTable& AudioInKernels() {
  // Built once, on the first call; later changes to the feature word have no effect on it.
  static const AudioInKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    AudioInKernelTable t;
    AudioInKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return table;
}
