// Kernels of the sound mixer: the cubic resamplers (one per track layout and output layout), the
// unit-step spreads of a track into eight channels and the float to 16-bit conversion. One table type
// holds them; the filler starts from the scalar kernels and upgrades them by the CPU feature word.
// Every variant adds the same floats and writes the same samples as the scalar one, bit for bit.
#pragma once

#include <cstdint>

// The effective gains of one track for one pass. Output speaker s gets left[s] x sample of a mono
// track, and left[s] x L + right[s] x R of a stereo track (two-channel output: left[0] x L and
// right[1] x R only). A stereo track on a mono output gets (L + R) x left[0]. Unused entries are 0.
struct SoundMixWeights {
  float left[8];
  float right[8];
};

// Resamples `blocks` blocks of 4 output frames and adds them to `mix` (4 x output channels floats
// per block). Output frame j of a block lies at p = *fraction + j x step (9.23 fixed point) after the
// block's first source frame; it is the cubic through source frames (p >> 23) + 0..3 evaluated
// between the last two. After each block the source advances by (4 x step + *fraction) >> 23 frames
// and *fraction keeps the low 23 bits. `src` is the 16-bit interleaved source (1 or 2 channels); a
// block reads no frame beyond ((*fraction + 3 x step) >> 23) + 3. step must be in 1..0xC000000.
// Returns the source frames consumed.
using SoundResampleKernel = uint64_t (*)(const int16_t* src, float* mix, uint64_t blocks, uint32_t step,
                                         uint32_t* fraction, const SoundMixWeights* weights);

// Adds `frames` source frames one to one into an eight-channel mix.
using SoundSpreadKernel = void (*)(const int16_t* src, float* mix, uint32_t frames, const SoundMixWeights* weights);

// Clamps `count` floats to [-32768, 32767] and rounds them to the nearest integer, halves up, writing
// the 16-bit samples over the front of the same buffer (sample i at byte 2i). The bulk kernel takes a
// multiple of 8; SoundFloatToS16Tail converts samples first..count-1 of the same buffer.
using SoundConvertKernel = void (*)(float* samples, uint32_t count);

// Output layouts in the order of the resampler rows: 1, 2, 6 and 8 channels.
constexpr int SOUND_LAYOUTS = 4;
int SoundLayoutIndex(uint32_t outputChannels);

struct SoundMixKernelTable {
  const char* name;                                // "c" or "sse2"
  SoundResampleKernel resample[2][SOUND_LAYOUTS];  // [track channels - 1][layout index]
  SoundSpreadKernel spreadMonoTo8;
  SoundSpreadKernel spreadStereoTo8;
  SoundConvertKernel floatToS16;  // bulk, a multiple of 8 samples
};

// Fills the table with the scalar kernels, then with those of the processor features of
// feature_word (CPU_* bits).
void SoundMixKernelTableFill(SoundMixKernelTable* table, uint32_t feature_word);

// The process's table, filled on first use from CpuFeatureWord.
const SoundMixKernelTable* SoundMixKernels();

// Scalar kernels (the reference).
extern const SoundResampleKernel SoundResampleMonoTo1, SoundResampleMonoTo2, SoundResampleMonoTo6,
    SoundResampleMonoTo8, SoundResampleStereoTo1, SoundResampleStereoTo2, SoundResampleStereoTo6,
    SoundResampleStereoTo8;
extern const SoundSpreadKernel SoundSpreadMonoTo8, SoundSpreadStereoTo8;
void SoundFloatToS16(float* samples, uint32_t count);
void SoundFloatToS16Tail(float* samples, uint32_t first, uint32_t count);

// The 4-wide SSE2 kernels (x86/).
extern const SoundResampleKernel SoundResampleMonoTo1Sse2, SoundResampleMonoTo2Sse2, SoundResampleMonoTo6Sse2,
    SoundResampleMonoTo8Sse2, SoundResampleStereoTo1Sse2, SoundResampleStereoTo2Sse2, SoundResampleStereoTo6Sse2,
    SoundResampleStereoTo8Sse2;
extern const SoundSpreadKernel SoundSpreadMonoTo8Sse2, SoundSpreadStereoTo8Sse2;
void SoundFloatToS16Sse2(float* samples, uint32_t count);
