// Tables that the audio decoder and the audio encoder of the main format share.
#pragma once

#include <cstdint>

// Lower edges of the up to 25 frequency bands, in Hz.
extern const uint32_t kKivoAudioBandHz[25];
// Groups of 8 coefficients that run codes 0 to 15 cover.
extern const uint8_t kKivoAudioRunGroups[16];
// Band scales (quantiser steps) S[i] = 10^(0.0664 i), i = 0..95, rounded to float.
const float* KivoAudioScales();
constexpr uint32_t KIVO_AUDIO_SCALE_COUNT = 96;

// Samples per channel of one transform: 2048 from 44100 Hz, 1024 from 22050 Hz, else 512.
inline uint32_t KivoAudioBlockLength(uint32_t sampleRate) {
  return sampleRate >= 44100 ? 2048 : sampleRate >= 22050 ? 1024 : 512;
}

// Number of bands whose lower edge lies below the Nyquist frequency (the count stops at the first
// edge that does not).
uint32_t KivoAudioBandCount(uint32_t nyquist);
