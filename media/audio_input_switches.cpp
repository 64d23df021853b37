// The audio switches of the tools that read sound.
#include "media/audio_input.h"
#include "shell/switches.h"

namespace {

// A switch with an optional number: true when present, the number (0 without one) in *value.
bool OptionalNumber(char* text, const char* group, float* value) {
  int32_t numerator;
  uint32_t denominator;
  SwitchGetRational(text, group, &numerator, &denominator, 0, 0);
  if (denominator) {
    *value = float(double(numerator) / denominator);
    return true;
  }
  *value = 0;
  return SwitchPresent(text, group);
}

}  // namespace

void AudioInParseSwitches(char* text, uint32_t* outputRate, uint32_t* track, uint32_t* forceWord, uint64_t* skip,
                          float* startOffsetMs, uint32_t* normalizeMode, float* normalizeTarget) {
  if (normalizeMode && normalizeTarget) {
    *normalizeMode = 0;
    *normalizeTarget = 0;
    float value;
    if (OptionalNumber(text, "NormalizePeak", &value)) *normalizeMode = AUDIOIN_NORMALIZE_PEAK, *normalizeTarget = value;
    if (OptionalNumber(text, "NormalizeLoudness", &value))
      *normalizeMode = AUDIOIN_NORMALIZE_LOUDNESS, *normalizeTarget = value;
  }
  if (startOffsetMs) {
    int32_t numerator;
    uint32_t denominator;
    SwitchGetRational(text, "AudioStartOffset", &numerator, &denominator, 0, 1);
    *startOffsetMs = denominator ? float(double(numerator) / denominator) : 0.0f;
  }
  if (outputRate) *outputRate = uint32_t(SwitchGetInt(text, "OutputSndRate", 0));
  if (track) *track = uint32_t(SwitchGetInt(text, "InputTrack", 0));
  if (forceWord) {
    const int32_t type = SwitchGetInt(text, "InputForceType", 0);
    const int32_t rate = SwitchGetInt(text, "InputForceRate", 0);
    // A rate beyond 1,000,000 Hz would spill out of the rate bits into the flags above them.
    const bool valid = type >= 1 && type <= 5 && rate >= 1 && rate <= 1000000;
    *forceWord = valid ? uint32_t(rate) * 8 - 1 + uint32_t(type) : 0;
    const int64_t bytes = SwitchGetInt64(text, "InputSkip", 0);
    if (skip) *skip = valid && bytes > 0 ? uint64_t(bytes) : 0;
  }
}
