// Kernels of the audio input's float stages: sample conversion from each source format to floats on
// the 16-bit scale with the output channel choice, cubic interpolation (four outputs a step), the
// decimation filter (four products a step) and the packing to 16-bit samples. One table type holds
// them; the filler starts from the scalar kernels and upgrades them by the CPU feature word. Every
// variant computes the same floats in the same order as the scalar one and writes the same bytes.
#pragma once

#include <cstdint>

// Source sample formats.
enum AudioSampleFormat : int32_t {
  AUDIO_FORMAT_U8 = 0,   // (v - 128) x 256
  AUDIO_FORMAT_S16 = 1,  // as is
  AUDIO_FORMAT_S24 = 2,  // sign-extended x 2^-8
  AUDIO_FORMAT_S32 = 3,  // x 2^-16
  AUDIO_FORMAT_F32 = 4,  // x 32767 in single precision
  AUDIO_FORMAT_F64 = 5,  // x 32767 in double precision, then single
  AUDIO_FORMAT_COUNT = 6,
};

// How source channels become the output's 1 or 2, from the first used channel on.
enum AudioChannelMap : int32_t {
  AUDIO_MAP_ONE = 0,   // mono: that channel
  AUDIO_MAP_PAIR = 1,  // stereo: that channel and the next
  AUDIO_MAP_MEAN = 2,  // mono: (that channel + the next) x 0.5
  AUDIO_MAP_DUP = 3,   // stereo: that channel twice
  AUDIO_MAP_COUNT = 4,
};

// Converts `frames` source frames, `stride` bytes apart, starting at the first used sample of the
// first frame, into interleaved floats of the map's output channels.
using AudioConvertKernel = void (*)(const uint8_t* source, uint32_t stride, float* out, uint64_t frames);

// Makes 4 x groups output frames of 1 or 2 interleaved channels from the history. Output k lies at
// p = phase + k x step (9.23 fixed point, 64-bit): with s0..s3 the history frames (p >> 23) + 0..3
// and t the fraction of p in single precision, out = ((s0 c0 + s1 c1) + s2 c2) + s3 c3, the cubic
// Lagrange weights c0 = (t - t^3)/6, c1 = t^3/2 + t^2/2 - t, c2 = 1 + t/2 - t^2 - t^3/2,
// c3 = t^3/6 + t^2/2 + t/3 (the output lies between s2 and s3).
using AudioInterpolateKernel = void (*)(const float* history, float* out, uint64_t groups, uint32_t step,
                                        uint64_t phase);

// Output frame o of `frames` is the dot product of the taps with the input frames from o x m on:
// channel by channel, four products a step into four running sums, which are added at the end (mono:
// (s0 + s1) + (s2 + s3); stereo, whose steps hold two frames: left s0 + s2, right s1 + s3). taps is a
// multiple of 4 (mono) or 2 (stereo); the coefficients are repeated per channel (taps x channels).
using AudioDecimateKernel = void (*)(const float* input, const float* coefficients, uint32_t taps, uint32_t m,
                                     float* out, uint64_t frames);

// Clamps to -32768..32767 (NaN gives -32768) and rounds to nearest, ties to even.
using AudioPackKernel = void (*)(const float* in, int16_t* out, uint64_t count);

struct AudioInKernelTable {
  AudioConvertKernel convert[AUDIO_FORMAT_COUNT][AUDIO_MAP_COUNT];
  AudioInterpolateKernel interpolate[2];  // [output channels - 1]
  AudioDecimateKernel decimate[2];
  AudioPackKernel pack;
};

// The scalar kernels, upgraded by the variants of the feature word's levels (CPU_* bits).
void AudioInKernelTableFill(AudioInKernelTable* table, uint32_t featureWord);
// The process's table, filled on first use from CpuFeatureWord.
const AudioInKernelTable& AudioInKernels();

// The cubic weights at a 23-bit fraction, as every variant computes them.
struct AudioCubicWeights {
  float c0, c1, c2, c3;
};
inline AudioCubicWeights AudioCubicAt(uint32_t fraction) {
  const float t = float(fraction) * (1.0f / 8388608.0f);
  const float t2 = t * t;
  const float t3 = t2 * t;
  return {(t - t3) * (1.0f / 6.0f), (t2 * 0.5f - t) + t3 * 0.5f, ((1.0f + t * 0.5f) - t2) - t3 * 0.5f,
          (t * (1.0f / 3.0f) + t2 * 0.5f) + t3 * (1.0f / 6.0f)};
}
