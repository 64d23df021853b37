#include "kivo/runtime/sound_mixer.h"

#include <algorithm>
#include <cstring>

#include "kivo/runtime/sound_mix_emit.h"
#include "kivo/runtime/sound_mix_kernels.h"
#include "platform/atomics.h"
#include "platform/cpu_features.h"
#include "platform/mem_alloc.h"
#include "platform/timer.h"

namespace {

constexpr uint32_t kUnitStep = 0x800000;
constexpr uint32_t kMaxStep = 0xC000000;
constexpr uint32_t kFractionMask = 0x7FFFFF;
// Source frames that let the cubic make its first block of four output frames at every step of a track
// below 800 Hz, which takes under a tenth of a frame per output frame.
constexpr uint32_t kResampleLeastFrames = 8;
// Source frames one block of 4 output frames can touch at the largest step: ((4 x step + 0x7FFFFF) >> 23) + 4.
constexpr uint32_t kMaxBlockFrames = ((4 * uint64_t(kMaxStep) + kFractionMask) >> 23) + 4;
// A mix buffer above this is refused as a failed open.
constexpr uint64_t kMaxMixBytes = 0x7FFFFFFF;

struct Mixer {
  const SoundDriverOps* registered = nullptr;
  const SoundDriverOps* open = nullptr;  // null while closed
  uint32_t rate = 48000;
  uint32_t channels = 2;
  uint32_t serviceWait = 0;
  uint32_t underrunGrace = 0;
  const SoundSourceOps* source = nullptr;
  void (*enter)() = nullptr;
  void (*leave)() = nullptr;
  int32_t busy = 0;  // atomic
  float* mix = nullptr;
  uint32_t mixBytes = 0;  // twice the driver's 16-bit block
  uint32_t framesPerPass = 0;
  int32_t bufferGeneration = 0;
  int32_t restartCount = 0;
  uint32_t outputTotal = 0;
  uint32_t lastWriteTime = 0;
  int32_t queuedReading = -1;  // frames, -1 = none
  uint32_t totalAtReading = 0;
  uint32_t readingTime = 0;
  uint32_t serviceTime = 0;       // ms when the last service ended
  int32_t queuedAfterService = -1;  // ms the output held then, -1 = not known
  bool kernelChoicePerPass = false;
  const SoundMixKernelTable* kernels = nullptr;  // of the pass under way
};

Mixer mixer;
uint32_t (*soundClock)() = TimerReadMs;

void DriverCloseNow() {
  if (!mixer.open) return;
  mixer.open->close();
  mixer.open = nullptr;
  MemFree(mixer.mix);
  mixer.mix = nullptr;
  mixer.mixBytes = 0;
  mixer.framesPerPass = 0;
}

int DriverOpen() {
  if (mixer.open) return 1;
  if (!mixer.registered) return 0;
  uint32_t blockBytes = 0;
  if (!mixer.registered->open(mixer.rate, mixer.channels, &blockBytes)) return 0;
  const uint32_t frames = blockBytes / (mixer.channels * 2);
  const uint64_t mixBytes = uint64_t(frames) * mixer.channels * 2 * 2;
  float* mix = mixBytes && mixBytes <= kMaxMixBytes ? static_cast<float*>(MemAlloc(mixBytes)) : nullptr;
  if (!mix) {
    mixer.registered->close();
    return 0;
  }
  mixer.mix = mix;
  mixer.mixBytes = uint32_t(mixBytes);
  mixer.framesPerPass = frames;
  ++mixer.bufferGeneration;
  mixer.open = mixer.registered;
  mixer.outputTotal = 0;
  mixer.lastWriteTime = SoundNow();
  mixer.queuedReading = -1;
  return 1;
}

// Offsets into the ring, reduced modulo its size so that a stray position never leads outside it.
uint64_t RingOffset(const SoundTrack* t, const uint8_t* p) { return uint64_t(p - t->ringStart) % t->ringSize; }

// Copies `bytes` bytes from the ring at `offset` on, wrapping at its end.
void CopyFromRing(const SoundTrack* t, uint64_t offset, void* to, uint64_t bytes) {
  uint8_t* dst = static_cast<uint8_t*>(to);
  while (bytes) {
    const uint64_t n = std::min<uint64_t>(bytes, t->ringSize - offset);
    std::memcpy(dst, t->ringStart + offset, n);
    dst += n;
    bytes -= n;
    offset = (offset + n) % t->ringSize;
  }
}

// Effective gains: volume x speaker gain, with the pan's left factor on FL, BL, SL and its right
// factor on FR, BR, SR; centre, low frequency and a mono output are not panned.
SoundMixWeights TrackWeights(const SoundTrack* t, uint32_t outChannels) {
  const float leftFactor = t->pan > 0.5f ? 2.0f - 2.0f * t->pan : 1.0f;
  const float rightFactor = t->pan < 0.5f ? 2.0f * t->pan : 1.0f;
  auto factor = [&](uint32_t s) {
    if (outChannels == 1) return 1.0f;
    if (s == 0 || s == 4 || s == 6) return leftFactor;
    if (s == 1 || s == 5 || s == 7) return rightFactor;
    return 1.0f;
  };
  auto gain = [&](uint32_t index, uint32_t s) { return t->volume * t->speakerGains[index] * factor(s); };
  SoundMixWeights w{};
  if (t->channels == 1 || outChannels == 1) {
    for (uint32_t s = 0; s < outChannels; ++s) w.left[s] = gain(s, s);
    return w;
  }
  // Which source channel reaches which speaker from a stereo track.
  static constexpr bool kFromLeft[8] = {true, false, true, true, true, false, true, false};
  static constexpr bool kFromRight[8] = {false, true, true, true, false, true, false, true};
  for (uint32_t s = 0; s < outChannels; ++s) {
    if (kFromLeft[s]) w.left[s] = gain(2 * s, s);
    if (kFromRight[s]) w.right[s] = gain(2 * s + 1, s);
  }
  return w;
}

// Frames taken one to one from the ring.
void SpreadFrames(const int16_t* src, float* mix, uint32_t frames, int32_t channels, const SoundMixWeights& w) {
  const SoundMixKernelTable* k = mixer.kernels;
  switch (mixer.channels * 2 + uint32_t(channels - 1)) {
    case 2: return SoundSpreadFrames<1, 1>(src, mix, frames, w);
    case 3: return SoundSpreadFrames<2, 1>(src, mix, frames, w);
    case 4: return SoundSpreadFrames<1, 2>(src, mix, frames, w);
    case 5: return SoundSpreadFrames<2, 2>(src, mix, frames, w);
    case 12: return SoundSpreadFrames<1, 6>(src, mix, frames, w);
    case 13: return SoundSpreadFrames<2, 6>(src, mix, frames, w);
    case 16: return k->spreadMonoTo8(src, mix, frames, &w);
    default: return k->spreadStereoTo8(src, mix, frames, &w);
  }
}

// Step 1.0: the whole pass straight from the read position, wrapping at the ring end, without
// looking at the write position (the source offers only tracks that hold enough).
uint64_t MixUnitStep(const SoundTrack* t, uint64_t readOffset, const SoundMixWeights& w) {
  const uint32_t frameBytes = uint32_t(t->channels) * 2;
  float* out = mixer.mix;
  uint32_t frames = mixer.framesPerPass;
  while (frames) {
    const uint64_t whole = (t->ringSize - readOffset) / frameBytes;
    uint32_t n;
    if (whole == 0) {  // a frame that straddles the ring end
      int16_t frame[2];
      CopyFromRing(t, readOffset, frame, frameBytes);
      n = 1;
      SpreadFrames(frame, out, n, t->channels, w);
    } else {
      n = uint32_t(std::min<uint64_t>(frames, whole));
      SpreadFrames(reinterpret_cast<const int16_t*>(t->ringStart + readOffset), out, n, t->channels, w);
    }
    readOffset = (readOffset + uint64_t(n) * frameBytes) % t->ringSize;
    out += uint64_t(n) * mixer.channels;
    frames -= n;
  }
  return readOffset;
}

// Output frames a cubic can make from m source frames from the fraction on, less one (64-bit:
// (m - 4) << 23 passes 32 bits beyond 512 frames).
uint64_t FramesBeyondFirst(uint64_t m, uint32_t fraction, uint32_t step) {
  return (((m - 4) << 23) - fraction + kFractionMask) / step;
}

// Any other step: blocks of 4 output frames through the track's kernel, straight on the ring while
// they fit before its end, else on a local copy of the frames across the end.
uint64_t MixResampled(SoundTrack* t, uint64_t readOffset, const SoundMixWeights& w) {
  const SoundResampleKernel kernel = mixer.kernels->resample[t->channels - 1][SoundLayoutIndex(mixer.channels)];
  const uint32_t frameBytes = uint32_t(t->channels) * 2;
  const uint32_t step = std::clamp<uint32_t>(t->step, 1, kMaxStep);
  uint32_t fraction = t->fraction & kFractionMask;
  float* out = mixer.mix;
  uint64_t left = mixer.framesPerPass;
  for (;;) {
    const uint64_t writeOffset = RingOffset(t, qxAtomicLoad64(&t->ringWrite));
    const uint64_t m = ((writeOffset + t->ringSize - readOffset) % t->ringSize) / frameBytes;
    if (left < 4 || m < 4 || FramesBeyondFirst(m, fraction, step) < 4) break;
    const uint64_t untilEnd = std::min(m, (t->ringSize - readOffset) / frameBytes);
    const uint64_t fit = untilEnd > 3 ? FramesBeyondFirst(untilEnd, fraction, step) / 4 : 0;
    const uint64_t blocks = std::min(left / 4, fit);
    if (blocks > 0) {
      const uint64_t used = kernel(reinterpret_cast<const int16_t*>(t->ringStart + readOffset), out, blocks, step,
                                   &fraction, &w);
      readOffset = (readOffset + used * frameBytes) % t->ringSize;
    } else {
      alignas(16) int16_t local[2 * kMaxBlockFrames];
      const uint64_t frames = std::min<uint64_t>(m, ((4 * uint64_t(step) + fraction) >> 23) + 4);
      CopyFromRing(t, readOffset, local, frames * frameBytes);
      const uint64_t used = kernel(local, out, 1, step, &fraction, &w);
      readOffset = (readOffset + used * frameBytes) % t->ringSize;
    }
    const uint64_t produced = std::max<uint64_t>(blocks, 1) * 4;
    out += produced * mixer.channels;
    left -= produced;
  }
  t->fraction = fraction;
  return readOffset;
}

void MixTrack(SoundTrack* t) {
  if ((t->channels != 1 && t->channels != 2) || t->ringSize == 0 || !t->ringStart ||
      uint64_t(t->ringEnd - t->ringStart) != t->ringSize)
    return;
  const SoundMixWeights w = TrackWeights(t, mixer.channels);
  const uint64_t readOffset = RingOffset(t, t->ringRead);
  const uint64_t after = t->step == kUnitStep ? MixUnitStep(t, readOffset, w) : MixResampled(t, readOffset, w);
  qxAtomicStore64(&t->ringRead, t->ringStart + after);
}

int64_t ElapsedSinceReading(uint32_t now) {
  return std::max<int64_t>(0, int32_t(now - mixer.readingTime));
}

}  // namespace

uint32_t SoundNow() { return soundClock(); }

void SoundSetClock(uint32_t (*now)()) { soundClock = now ? now : TimerReadMs; }

int SoundRegisterDriver(const SoundDriverOps* ops, uint32_t rate, uint32_t channels, uint32_t serviceWaitMs,
                        uint32_t underrunGraceMs) {
  channels = channels == 0 ? 2 : channels <= 2 ? channels : channels <= 6 ? 6 : 8;
  if (rate < 501 || rate > 48000) rate = 48000;
  if (mixer.enter) mixer.enter();
  const bool playing = qxAtomicLoad32(&mixer.busy) > 0;
  if (playing) {
    rate = mixer.rate;
    channels = mixer.channels;
  }
  if (!ops || ops != mixer.registered || rate != mixer.rate || channels != mixer.channels) {
    DriverCloseNow();
    mixer.underrunGrace = underrunGraceMs;
    mixer.registered = ops;
    mixer.rate = rate;
    mixer.channels = channels;
    mixer.serviceWait = serviceWaitMs;
    if (playing) {
      ++mixer.restartCount;
      DriverOpen();
    }
  }
  if (mixer.leave) mixer.leave();
  return 1;
}

const SoundDriverOps* SoundRegisteredDriver() { return mixer.registered; }

void SoundSetSource(const SoundSourceOps* ops) { mixer.source = ops; }

void SoundSetLockHooks(void (*enter)(), void (*leave)()) {
  mixer.enter = enter;
  mixer.leave = leave;
}

int SoundStartTracks(SoundTrack* tracks, uint32_t count) {
  if (!DriverOpen()) return 0;
  const uint32_t now = SoundNow();
  for (uint32_t i = 0; i < count; ++i) {
    SoundTrack* t = &tracks[i];
    // Rounded to nearest; at most 24.0, and at least one 2^-23 so that a rate of 0 cannot stall the
    // resampler on a zero step.
    const uint64_t step = ((uint64_t(t->sampleRate) << 23) + mixer.rate / 2) / mixer.rate;
    t->step = uint32_t(std::clamp<uint64_t>(step, 1, kMaxStep));
    t->fraction = 0;
    qxAtomicStore32(&t->restartFlag, 0);
    qxAtomicStore32(&t->started, 0);
    t->clockTime = now;
    t->bufferGenerationSeen = mixer.bufferGeneration - 1;
    SoundTrackBytesPerPass(t);
  }
  qxAtomicAdd32(&mixer.busy, 1);
  return 1;
}

int SoundEndTracks() {
  int32_t busy = qxAtomicLoad32(&mixer.busy);
  while (busy > 0) {
    const int32_t was = qxAtomicCompareExchange32(&mixer.busy, busy - 1, busy);
    if (was == busy) return busy == 1;
    busy = was;
  }
  return 0;
}

// The kernels of one pass: the process's table, or with the per-pass choice the scalar or the SSE2
// table by the feature word as it stands now.
const SoundMixKernelTable* PassKernels() {
  if (!mixer.kernelChoicePerPass) return SoundMixKernels();
  static const SoundMixKernelTable scalar = [] {
    SoundMixKernelTable t;
    SoundMixKernelTableFill(&t, 0);
    return t;
  }();
  static const SoundMixKernelTable vector = [] {
    SoundMixKernelTable t;
    SoundMixKernelTableFill(&t, CPU_SSE2);
    return t;
  }();
  uint32_t word = __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED);
  if (!(word & CPU_PROBED)) {
    CpuDetectFeatures(0, 0);
    word = __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED);
  }
  return word & CPU_SSE2 ? &vector : &scalar;
}

void SoundSetKernelChoicePerPass(bool on) { mixer.kernelChoicePerPass = on; }

void SoundMixService() {
  // Held off for longer than the output's queue lasted (the process or its sound thread stood still),
  // the output went without sound or stood still itself: either way the tracks are behind their
  // frames and restart in step, as after a restart of the output.
  if (mixer.open && mixer.queuedAfterService >= 0 && qxAtomicLoad32(&mixer.busy) > 0 &&
      int64_t(uint32_t(SoundNow() - mixer.serviceTime)) > int64_t(mixer.queuedAfterService) + mixer.underrunGrace) {
    ++mixer.restartCount;
  }
  int emptyAttempts = 0;
  while (mixer.open && mixer.source && mixer.open->service()) {
    mixer.kernels = PassKernels();
    mixer.source->begin();
    const uint32_t now = SoundNow();
    if (mixer.open->queued) {
      const uint32_t queued = mixer.open->queued();
      mixer.queuedReading = queued > 0x7FFFFFFF ? -1 : int32_t(queued);
      mixer.totalAtReading = mixer.outputTotal;
      mixer.readingTime = now;
    }
    const int late = uint32_t(now - mixer.lastWriteTime) > mixer.underrunGrace;
    bool mixed = false;
    for (void* src = mixer.source->nextSource(nullptr); src; src = mixer.source->nextSource(src)) {
      for (SoundTrack* t = mixer.source->nextTrack(src, nullptr, late); t; t = mixer.source->nextTrack(src, t, late)) {
        if (!mixed) std::memset(mixer.mix, 0, mixer.mixBytes);
        mixed = true;
        if (!qxAtomicLoad32(&t->started)) {
          t->startTotal = mixer.outputTotal;
          t->startTime = now;
          t->restartCountSeen = mixer.restartCount;
          qxAtomicStore32(&t->started, 1);
        } else if (t->restartCountSeen != mixer.restartCount) {
          t->restartCountSeen = mixer.restartCount;
          qxAtomicStore32(&t->restartFlag, 1);
        }
        MixTrack(t);
      }
    }
    if (!mixed) {
      if (++emptyAttempts == 3) break;
      continue;
    }
    const uint32_t samples = mixer.mixBytes / 4;
    mixer.kernels->floatToS16(mixer.mix, samples & ~7u);
    SoundFloatToS16Tail(mixer.mix, samples & ~7u, samples);
    mixer.open->write(reinterpret_cast<const int16_t*>(mixer.mix), mixer.mixBytes / 2);
    mixer.outputTotal += mixer.framesPerPass;
    mixer.lastWriteTime = now;
    emptyAttempts = 0;
  }
  mixer.serviceTime = SoundNow();
  const uint32_t queued = mixer.open ? SoundQueuedMilliseconds() : 0xFFFFFFFF;
  mixer.queuedAfterService = queued > 0x7FFFFFFF ? -1 : int32_t(queued);
}

int SoundOutputClose() {
  if (!mixer.open || qxAtomicLoad32(&mixer.busy) != 0) return 0;
  DriverCloseNow();
  return 1;
}

int SoundOutputIsOpen() { return mixer.open ? 1 : 0; }

uint32_t SoundQueuedMilliseconds() {
  if (!mixer.open || !mixer.open->queued || mixer.queuedReading < 0) return 0xFFFFFFFF;
  const int64_t frames = int64_t(mixer.queuedReading) + uint32_t(mixer.outputTotal - mixer.totalAtReading) -
                         int64_t(mixer.rate) * ElapsedSinceReading(SoundNow()) / 1000;
  return frames > 0 ? uint32_t(frames * 1000 / mixer.rate) : 0;
}

int SoundDropQueued() {
  mixer.queuedAfterService = -1;
  if (!mixer.open || !mixer.open->drop || qxAtomicLoad32(&mixer.busy) != 1) return 0;
  mixer.open->drop();
  mixer.queuedReading = -1;
  return 1;
}

uint32_t SoundGetServiceWait() { return mixer.serviceWait; }

uint32_t SoundGetUnderrunGrace() { return mixer.underrunGrace; }

uint32_t SoundTrackBytesPerPass(SoundTrack* track) {
  if (track->bufferGenerationSeen != mixer.bufferGeneration) {
    const unsigned __int128 bytes = static_cast<unsigned __int128>(uint32_t(track->channels)) * track->sampleRate *
                                    mixer.mixBytes / (uint64_t(mixer.rate) * mixer.channels);
    // At least the frames the cubic needs before it makes its first block: a track of a very low rate
    // (a few hundred hertz) takes fewer than that in a pass, and offered with less it would be mixed
    // without being read, pass after pass, and never count as short.
    const uint64_t least = uint64_t{kResampleLeastFrames} * std::max<uint32_t>(uint32_t(track->channels), 1) * 2;
    track->bytesPerPass = uint32_t(std::min<unsigned __int128>(std::max<unsigned __int128>(bytes, least), 0xFFFFFFFF));
    track->bufferGenerationSeen = mixer.bufferGeneration;
  }
  return track->bytesPerPass;
}

void SoundTrackRestartClock(SoundTrack* track) {
  qxAtomicStore32(&track->started, 0);
  track->clockTime = SoundNow();
}

int32_t SoundTrackStartDelay(const SoundTrack* track) {
  if (!mixer.open || !mixer.open->queued) return 0;
  const uint32_t now = SoundNow();
  if (qxAtomicLoad32(&track->started) && mixer.queuedReading >= 0) {
    const int64_t frames = int64_t(int32_t(track->startTotal - mixer.totalAtReading)) + mixer.queuedReading -
                           int64_t(mixer.rate) * ElapsedSinceReading(now) / 1000;
    const int64_t delay = frames * 1000 / mixer.rate;
    return int32_t(std::clamp<int64_t>(std::max<int64_t>(delay, int32_t(track->startTime - now)), INT32_MIN, INT32_MAX));
  }
  return uint32_t(now - track->clockTime) < 1000 ? 0x7FFFFFFF : 0;
}

int32_t SoundBusyCount() { return qxAtomicLoad32(&mixer.busy); }

void SoundNoteDriverRestart() { ++mixer.restartCount; }
