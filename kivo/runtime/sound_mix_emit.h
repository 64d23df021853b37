// How one frame of a track is weighted into the mix, shared by the scalar kernels and the mixer's
// unit-step loops; the SSE2 kernels do the same arithmetic in the same order.
#pragma once

#include <cstdint>

#include "kivo/runtime/sound_mix_kernels.h"

// A mono value into kOut channels: speaker s gets value x left[s].
template <int kOut>
inline void SoundEmitMono(float* out, float value, const SoundMixWeights& w) {
  for (int s = 0; s < kOut; ++s) out[s] += value * w.left[s];
}

// A stereo pair into kOut channels: two channels take left[0] x L and right[1] x R, more channels
// left[s] x L + right[s] x R.
template <int kOut>
inline void SoundEmitStereo(float* out, float l, float r, const SoundMixWeights& w) {
  if constexpr (kOut == 2) {
    out[0] += l * w.left[0];
    out[1] += r * w.right[1];
  } else {
    for (int s = 0; s < kOut; ++s) out[s] += l * w.left[s] + r * w.right[s];
  }
}

// Frames of a track taken one to one (step 1.0): a stereo track on a mono output adds (L + R) x left[0].
template <int kChannels, int kOut>
inline void SoundSpreadFrames(const int16_t* src, float* mix, uint32_t frames, const SoundMixWeights& w) {
  for (uint32_t i = 0; i < frames; ++i, src += kChannels, mix += kOut) {
    if constexpr (kChannels == 1)
      SoundEmitMono<kOut>(mix, float(src[0]), w);
    else if constexpr (kOut == 1)
      SoundEmitMono<1>(mix, float(src[0]) + float(src[1]), w);
    else
      SoundEmitStereo<kOut>(mix, float(src[0]), float(src[1]), w);
  }
}
