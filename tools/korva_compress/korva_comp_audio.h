// The Korvane sound track's encoder over the audio input: its switches and its creation on a sound
// file (forced input types, rate, track, start offset, normalising and the video's frame ranges).
#pragma once

#include <cstdint>

#include "korvane/encode/korva_audio_enc.h"
#include "media/audio_input.h"
#include "shell/frame_ranges.h"

struct KorvaAudioEncOptions {
  int32_t level = 104;  // KorvaAudioLevel: -1 no sound, -2 a bad "SoundCompress" value
  int32_t loop = 0;
  uint32_t outputRate = 0, inputTrack = 0, forceWord = 0;
  uint64_t skip = 0;
  float startOffsetMs = 0;
  uint32_t normalizeMode = 0;
  float normalizeTarget = 0;
};

// Reads and removes "SoundCompress;L", "KorvaneAudio" (only with a level in range), "NoSound",
// "Loop" (only when loop is wanted) and the audio input's switches (only those whose outputs are
// wanted: a null pointer leaves them in the text).
void KorvaAudioEncSwitches(char* commandText, KorvaAudioEncOptions* options, bool wantLoop, bool wantForce);

struct KorvaAudioEncOpen {
  const char* path;
  bool ring;
  uint32_t leadInMs, durationMs;
  const FrameRangeList* include;  // the video's ranges, or null
  uint32_t frameCount, rateNumerator, rateDenominator, overrideNumerator, overrideDenominator;
  AudioInMessageCallback message;
};

// The encoder with its audio input (closed by KorvaAudioEncClose). Null when the input does not
// open (after its message) or memory runs out.
KorvaAudioEnc* KorvaAudioEncOpenInput(const KorvaAudioEncOptions& options, const KorvaAudioEncOpen& open);
void KorvaAudioEncClose(KorvaAudioEnc* encoder);
