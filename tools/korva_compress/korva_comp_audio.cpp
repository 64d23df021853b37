/*
 * Reads the sound switches into options, opens the input they describe and wraps it as a source
 * the encoder pulls from through the read and rewind callbacks. A finished encoder carries its
 * input as the source context, and KorvaAudioEncClose ends both.
 */
#include "tools/korva_compress/korva_comp_audio.h"

#include "shell/switches.h"

namespace {

// Bits 0-22 of a forced input type: the rate in bits 3-22, raw samples (type 5) in bit 2.
constexpr uint32_t kForceBits = 0x7FFFFF;
constexpr uint32_t kForceRaw = 0x4;

uint32_t Read(void* context, uint8_t* out, uint32_t bytes) {
  return AudioInRead(static_cast<AudioInRecord*>(context), out, bytes);
}

void Rewind(void* context) { AudioInRewind(static_cast<AudioInRecord*>(context)); }

}  // namespace

// With wantLoop or wantForce false the matching fields keep the caller's values. KorvaneAudio
// counts only with a level from 0 to 99.
void KorvaAudioEncSwitches(char* text, KorvaAudioEncOptions* o, bool wantLoop, bool wantForce) {
  const int32_t n = SwitchGetInt(text, "SoundCompress;L", 4);
  const bool inRange = n >= 0 && n <= 99;
  const bool korvane = inRange && SwitchPresent(text, "KorvaneAudio");
  o->level = KorvaAudioLevel(n, korvane, SwitchPresent(text, "NoSound"));
  if (wantLoop) o->loop = SwitchPresent(text, "Loop");
  AudioInParseSwitches(text, &o->outputRate, &o->inputTrack, wantForce ? &o->forceWord : nullptr,
                       wantForce ? &o->skip : nullptr, &o->startOffsetMs, &o->normalizeMode, &o->normalizeTarget);
}

KorvaAudioEnc* KorvaAudioEncOpenInput(const KorvaAudioEncOptions& o, const KorvaAudioEncOpen& open) {
  uint32_t rate = o.outputRate;
  bool raw = false;
  // A forced type overrides the output rate: 352804 is 44100 * 8 + 4, which gives 44100 and raw
  // samples.
  if (o.forceWord & kForceBits) {
    rate = (o.forceWord & kForceBits) >> 3;
    raw = o.forceWord & kForceRaw;
  }
  AudioInRecord* input = AudioInOpen(open.path, rate, o.inputTrack, o.forceWord | o.normalizeMode, o.skip,
                                     o.startOffsetMs, open.message);
  if (!input) return nullptr;
  AudioInSetNormalizeTarget(input, o.normalizeTarget);
  if (open.include && !AudioInSetRanges(input, open.include, open.frameCount, open.rateNumerator,
                                        open.rateDenominator, open.overrideNumerator, open.overrideDenominator)) {
    // No encoder holds the input yet, so each failure from here on has to close it before
    // returning null.
    AudioInClose(input);
    return nullptr;
  }
  KorvaAudioEncSettings s;
  s.level = o.level;
  s.loop = o.loop;
  s.ring = open.ring;
  s.raw = raw;
  s.leadInMs = open.leadInMs;
  s.durationMs = open.durationMs;
  const KorvaAudioSource source{input, Read, Rewind, input->outputRate, input->outputBits, input->outputChannels,
                                AudioInOutputBytes(input)};
  KorvaAudioEnc* encoder = KorvaAudioEncCreate(source, s);
  if (!encoder) AudioInClose(input);
  return encoder;
}

void KorvaAudioEncClose(KorvaAudioEnc* encoder) {
  if (!encoder) return;
  // The input is reached through the encoder, so it must be closed before the encoder is freed.
  AudioInClose(static_cast<AudioInRecord*>(encoder->source.context));
  KorvaAudioEncFree(encoder);
}
