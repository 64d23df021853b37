#include "korvane/korva_sound.h"

#include <algorithm>
#include <cstring>

#include "kivo/runtime/kivo_audio_decoder.h"
#include "kivo/runtime/sound_output.h"
#include "korvane/korva_audio.h"
#include "korvane/korva_internal.h"
#include "platform/atomics.h"
#include "platform/threads.h"

namespace {

constexpr uint32_t kRingGuard = 16;  // bytes always left free between writer and reader
constexpr uint64_t kPosStep1024 = 0xFA00000;  // 256000 bytes, in 1/1024 units
constexpr uint32_t kThreadStack = 64 * 1024;
// Tracks beyond these do not play: no sound card takes the rate, and a ring that size (one second
// and two frames) only comes from a damaged header.
constexpr uint32_t kMaxSampleRate = 256000;
constexpr uint64_t kMaxRingBytes = 64 << 20;

struct SoundService {
  KorvaSoundTrack* tracks[KorvaMaxSoundTracks];
  uint32_t count;
  uint32_t lock;     // 0 free; taken by the add that finds it 0
  uint32_t running;  // the thread runs
  qxSemaphoreRecord semaphore;
  qxThreadRecord thread;
  uint32_t passTime;
  uint32_t openTracks;
};
SoundService service;

bool TryLock() {
  if (qxAtomicAdd32(&service.lock, 1u) == 0) return true;
  qxAtomicAdd32(&service.lock, uint32_t(-1));
  return false;
}

// One mixer pass, skipped when the lock is taken, so that decoding never waits for the mixer.
void ServicePass() {
  if (!TryLock()) return;
  SoundMixService();
  KorvaSoundUnlock();
}

uint64_t RingOffset(const KorvaSoundTrack* t, const uint8_t* p) { return uint64_t(p - t->mix.ringStart) % t->mix.ringSize; }

uint64_t Queued(const KorvaSoundTrack* t) {
  const uint64_t write = RingOffset(t, qxAtomicLoad64(&t->mix.ringWrite));
  const uint64_t read = RingOffset(t, qxAtomicLoad64(&t->mix.ringRead));
  return (write + t->mix.ringSize - read) % t->mix.ringSize;
}

uint64_t FramePosition(const KorvaSoundTrack* t) { return t->framePos1024 / 1024 + t->framePosBase; }

// The clock counts `played` bytes as heard now and advances from them at most at the playback rate.
void RestartPace(KorvaSoundTrack* t, uint64_t played) {
  t->paceBytes = t->played = played;
  t->paceTime = SoundNow();
}

// Writes `bytes` at ring offset `at`, wrapping at the end: from `from`, or silence when it is null.
void RingPut(KorvaSoundTrack* t, uint64_t at, const uint8_t* from, uint64_t bytes) {
  while (bytes) {
    const uint64_t n = std::min(bytes, t->mix.ringSize - at);
    if (from) {
      std::memcpy(t->mix.ringStart + at, from, n);
      from += n;
    } else {
      std::memset(t->mix.ringStart + at, 0, n);
    }
    bytes -= n;
    at = (at + n) % t->mix.ringSize;
  }
}

// 8-bit unsigned samples widened to 16 bits at ring offset `at`: (v - 128) x 256.
void RingPutWidened(KorvaSoundTrack* t, uint64_t at, const uint8_t* from, uint64_t samples) {
  for (uint64_t i = 0; i < samples; ++i) {
    const uint16_t v = uint16_t((from[i] << 8) ^ 0x8000);
    t->mix.ringStart[at] = uint8_t(v);
    t->mix.ringStart[(at + 1) % t->mix.ringSize] = uint8_t(v >> 8);
    at = (at + 2) % t->mix.ringSize;
  }
}

// A track's sound in the current frame: its coded bytes and the 16-bit ring bytes they give.
struct FrameSound {
  const uint8_t* data = nullptr;
  const uint8_t* readableEnd = nullptr;  // how far the main-format reader may look past the data
  uint64_t bytes = 0;
  uint32_t decoded = 0;  // the chunk's own byte count (compressed) or its sample bytes (raw)
  uint64_t out = 0;      // ring bytes
};

uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The track's sound in a frame whose track chunks `chunks` points at (a parsed frame's, or the kept
// copy of frame 0's, readable up to `readableEnd`). False when the frame has no chunk for the track
// or the chunk is shorter than its header.
bool TrackSound(const KorvaHandle* h, const KorvaSoundTrack* t, const uint8_t* const* chunks,
                const uint8_t* readableEnd, FrameSound* s) {
  const uint8_t* chunk = chunks[t->index];
  if (!chunk) return false;
  s->readableEnd = readableEnd;
  const uint32_t length = Le32(chunk);
  if (h->header.audioRate[t->index] & KORVA_RATE_COMPRESSED) {
    if (length < 8) return false;
    s->data = chunk + 8;
    s->bytes = length - 8;
    s->decoded = Le32(chunk + 4);
  } else {
    // Whole sample frames only, so that the ring keeps its channels and 16-bit samples aligned.
    const uint32_t frameBytes = (t->isStereo ? 2 : 1) * (t->is16Bit ? 2 : 1);
    s->data = chunk + 4;
    s->decoded = (length - 4) / frameBytes * frameBytes;
    s->bytes = s->decoded;
  }
  s->out = t->is16Bit ? uint64_t(s->decoded) : 2 * uint64_t(s->decoded);
  return true;
}

// Steps 1-4 of a feed for one track: silence after an underrun, then up to `wanted` ring bytes of
// the frame's sound (none when `s` is null).
void FeedTrack(KorvaHandle* h, KorvaSoundTrack* t, const FrameSound* s, uint64_t wanted) {
  const uint64_t queued = Queued(t);
  const uint64_t free = t->mix.ringSize - std::min<uint64_t>(queued + kRingGuard, t->mix.ringSize);
  const uint32_t outFrame = t->isStereo ? 4 : 2;
  uint64_t count = std::min(wanted, free) / outFrame * outFrame;
  uint64_t at = RingOffset(t, t->mix.ringWrite), silence = 0;
  if (qxAtomicLoad32(&t->underrunSeen)) {
    qxAtomicStore32(&t->underrun, 0u);
    qxAtomicStore32(&t->underrunSeen, 0u);
  }
  // The output ran dry and started again while the track had sound for it (the process was held
  // up, or the machine too busy to feed it): a gap the listener heard. Its sound was delayed, not
  // lost, and the gap counts as one skip.
  if (qxAtomicExchange32(&t->mix.restartFlag, 0)) ++t->soundSkips;
  if (qxAtomicLoad32(&t->underrun)) {
    qxAtomicStore32(&t->underrunSeen, 1u);
    if (count < t->prefill && t->bytesFed != 0) {
      // The ring again holds Prefill bytes; the clock accounts for the gap. The output's restart
      // that comes with it is the same gap.
      silence = (std::min<uint64_t>(free, t->prefill) - count) / outFrame * outFrame;
      RingPut(t, at, nullptr, silence);
      at = (at + silence) % t->mix.ringSize;
      ++t->soundSkips;
      t->framePosBase += silence;
      SoundTrackRestartClock(&t->mix);
    }
  }
  if (s && count) {
    const uint32_t rate = h->header.audioRate[t->index];
    if (t->decoder) {
      KivoAudioBlocks blocks(s->data, s->data + s->bytes, s->readableEnd);
      KivoAudioOutRing ring{t->mix.ringStart + at, t->mix.ringStart, t->mix.ringEnd, uint32_t(count & ~uint64_t{15}), 0, 0};
      count = KivoAudioDecodeBlocks(t->decoder, &blocks.cursor, &ring, uint32_t(std::min<uint64_t>(wanted, UINT32_MAX)));
    } else if (rate & KORVA_RATE_COMPRESSED) {
      count = KorvaAudioDecodeToRing(s->data, s->bytes, s->decoded, t->mix.ringStart, t->mix.ringSize, uint32_t(at),
                                     uint32_t(count), h->audioScratch);
    } else if (t->is16Bit) {
      RingPut(t, at, s->data, count);
    } else {
      RingPutWidened(t, at, s->data, count / 2);
    }
  } else {
    count = 0;
  }
  // The clock starts with the sound: the time before it (opening, a pass's return to frame 0) is
  // no time in which anything was heard.
  if (t->bytesFed == 0 && silence + count) RestartPace(t, 0);
  t->bytesFed += silence + count;
  qxAtomicStore64(&t->mix.ringWrite, t->mix.ringStart + (at + count) % t->mix.ringSize);
}

void* NextSource(void* previous) {
  uint32_t i = 0;
  if (!previous) {
    service.passTime = SoundNow();
  } else {
    while (i < service.count && service.tracks[i] != previous) ++i;
    ++i;
  }
  for (; i < service.count; ++i) {
    KorvaSoundTrack* t = service.tracks[i];
    if (qxAtomicLoad32(&t->active) && !qxAtomicLoad32(&t->held)) return t;
  }
  return nullptr;
}

// Each source is one track, mixed when it holds more than a pass takes; a track left out for longer
// than its starve timeout is marked as having run dry.
SoundTrack* NextTrack(void* source, SoundTrack* previous, int) {
  if (previous) return nullptr;
  auto* t = static_cast<KorvaSoundTrack*>(source);
  if (Queued(t) > SoundTrackBytesPerPass(&t->mix)) {
    t->lastFedTime = service.passTime;
    qxAtomicStore32(&t->starved, 0u);
    return &t->mix;
  }
  // The ring ran dry (the sound ended, or came late): a restart of the output meanwhile is no gap in
  // sound the track had to give, and the next mix starts the track afresh.
  SoundTrackRestartClock(&t->mix);
  if (!qxAtomicLoad32(&t->starved) && service.passTime - t->lastFedTime > t->starveTimeout) {
    qxAtomicStore32(&t->underrun, 1u);
    qxAtomicStore32(&t->starved, 1u);
  }
  return nullptr;
}

const SoundSourceOps kSourceOps = {[] {}, NextSource, NextTrack};

int32_t SoundThread(void*) {
  while (qxAtomicLoad32(&service.running)) {
    ServicePass();
    qxSemaphoreDecrementOrWait(&service.semaphore, std::max<uint32_t>(SoundGetServiceWait(), 1));
  }
  SoundOutputThreadEnd();
  return 0;
}

void FreeTrack(KorvaHandle* h, KorvaSoundTrack* t) {
  if (t->decoder) KorvaRelease(h, t->decoder, t->decoder->recordSize);
  KorvaRelease(h, t->mix.ringStart, t->mix.ringSize);
  KorvaRelease(h, t, sizeof *t);
}

}  // namespace

void KorvaSoundLock() {
  for (int i = 0; i < 64; ++i) {
    if (TryLock()) return;
    qxCpuPause();
  }
  while (!TryLock()) qxThreadSleep(1);
}

void KorvaSoundUnlock() { qxAtomicAdd32(&service.lock, uint32_t(-1)); }

uint32_t KorvaSoundOpenTracks() { return qxAtomicLoad32(&service.openTracks); }

bool KorvaOpenTrack(KorvaHandle* h, uint32_t index, uint32_t fileFrameTime, uint32_t frameTime) {
  if (!SoundRegisteredDriver()) SoundOutputOpenWasapi(nullptr, 48000, 2);
  const uint32_t word = h->header.audioRate[index];
  const uint32_t rate = word & (KORVA_RATE_OWN_CODEC | KORVA_RATE_KIVO) ? word & KORVA_RATE_HZ_MASK : 0;
  if (rate == 0 || rate > kMaxSampleRate || h->track[index]) return false;
  const uint32_t channels = word & KORVA_RATE_STEREO ? 2 : 1;
  const uint64_t bytesPerSecond = uint64_t(rate) * channels * 2;
  const uint64_t frameBytes = uint64_t(fileFrameTime) * bytesPerSecond / 100000;
  const uint64_t ringSize = std::max<uint64_t>((2 * frameBytes + bytesPerSecond + 4095) / 4096 * 4096, 8192);
  if (ringSize > kMaxRingBytes) return false;

  auto* t = static_cast<KorvaSoundTrack*>(KorvaAllocate(h, sizeof(KorvaSoundTrack)));
  if (!t) return false;
  std::memset(t, 0, sizeof *t);
  t->index = index;
  if (word & (KORVA_RATE_KIVO | KORVA_RATE_KIVO_OTHER)) {
    const uint32_t size = KivoAudioDecoderSize(rate, channels);
    void* memory = KorvaAllocate(h, size);
    t->decoder = memory ? KivoAudioInitDecoder(memory, rate, channels, word & KORVA_RATE_KIVO ? uint32_t{KIVO_AUDIO_DCT} : 0u)
                        : nullptr;
    if (!t->decoder) {
      KorvaRelease(h, memory, size);
      KorvaRelease(h, t, sizeof *t);
      return false;
    }
  } else if (!h->audioScratch) {
    h->audioScratch = static_cast<uint32_t*>(KorvaAllocate(h, KorvaAudioWorkBytes));
    if (!h->audioScratch) {
      KorvaRelease(h, t, sizeof *t);
      return false;
    }
  }
  t->bytesPerSecond = uint32_t(bytesPerSecond);
  t->frameBytes1024 = uint64_t(fileFrameTime) * bytesPerSecond * 1024 / 100000;
  t->latePos1024 = bytesPerSecond * 512;
  // Cleared, so that a resume that replays more than was written plays silence.
  auto* ring = static_cast<uint8_t*>(KorvaAllocate(h, ringSize));
  if (!ring) {
    FreeTrack(h, t);
    return false;
  }
  std::memset(ring, 0, ringSize);
  t->mix.ringStart = t->mix.ringRead = t->mix.ringWrite = ring;
  t->mix.ringEnd = ring + ringSize;
  t->mix.ringSize = uint32_t(ringSize);
  uint64_t playbackRate = rate;
  if (fileFrameTime && frameTime) playbackRate = uint64_t(rate) * fileFrameTime / frameTime;
  t->playbackRate = uint32_t(std::clamp<uint64_t>(playbackRate, 1, UINT32_MAX));
  t->is16Bit = (word & KORVA_RATE_16BIT) != 0;
  t->isStereo = channels == 2;
  if (!KorvaSoundAdd(t)) {
    FreeTrack(h, t);
    return false;
  }
  const uint64_t wholeSound = (frameBytes * h->header.frameCount + 3) & ~uint64_t{3};
  t->prefill = uint32_t(std::min({(frameBytes + bytesPerSecond + 3) & ~uint64_t{3}, ringSize - kRingGuard,
                                  wholeSound > ringSize ? ringSize : wholeSound}));
  if (h->clockTrack == uint32_t(-1)) h->clockTrack = index;
  h->track[index] = t;
  qxAtomicAdd32(&service.openTracks, 1u);
  return true;
}

void KorvaCloseTrack(KorvaHandle* h, uint32_t index) {
  KorvaSoundTrack* t = h->track[index];
  if (!t) return;
  KorvaSoundRemove(t);
  h->track[index] = nullptr;
  qxAtomicAdd32(&service.openTracks, uint32_t(-1));
  FreeTrack(h, t);
}

bool KorvaSoundAdd(KorvaSoundTrack* t) {
  if (service.count >= KorvaMaxSoundTracks) return false;
  SoundTrack& m = t->mix;
  m.channels = t->isStereo ? 2 : 1;
  m.sampleRate = t->playbackRate;
  m.volume = 1.0f;
  m.pan = 0.5f;
  std::fill(std::begin(m.speakerGains), std::end(m.speakerGains), 0.0f);
  m.speakerGains[0] = 1.0f;
  m.speakerGains[t->isStereo ? 3 : 1] = 1.0f;
  m.fraction = 0;
  t->active = 1;
  t->held = 0;
  t->lastFedTime = 0;
  t->starveTimeout = uint32_t(uint64_t(m.ringSize / 5) * 4000 / t->bytesPerSecond);
  t->starved = 1;
  KorvaSoundLock();
  SoundSetSource(&kSourceOps);
  SoundSetLockHooks(KorvaSoundLock, KorvaSoundUnlock);
  if (!SoundStartTracks(&m, 1)) {
    KorvaSoundUnlock();
    return false;
  }
  service.tracks[service.count++] = t;
  KorvaSoundUnlock();
  if (!qxAtomicLoad32(&service.running) && qxSemaphoreCreate(&service.semaphore, 0, 1)) {
    qxAtomicStore32(&service.running, 1u);
    if (!qxThreadCreate(&service.thread, SoundThread, nullptr, kThreadStack, 3, 0, "Korvane sound")) {
      qxAtomicStore32(&service.running, 0u);
      qxSemaphoreDestroy(&service.semaphore);
    }
  }
  return true;
}

void KorvaSoundRemove(KorvaSoundTrack* t) {
  KorvaSoundLock();
  for (uint32_t i = 0; i < service.count; ++i)
    if (service.tracks[i] == t) {
      service.tracks[i] = service.tracks[--service.count];
      break;
    }
  const bool empty = service.count == 0;
  KorvaSoundUnlock();
  if (empty && qxAtomicLoad32(&service.running)) {
    qxAtomicStore32(&service.running, 0u);
    qxSemaphoreIncrement(&service.semaphore, 1);
    qxThreadWaitDone(&service.thread);
    qxSemaphoreDestroy(&service.semaphore);
  }
  SoundEndTracks();
  KorvaSoundLock();
  SoundOutputClose();
  if (empty && SoundOutputIsOpen()) SoundMixService();
  KorvaSoundUnlock();
}

void KorvaSoundHold(KorvaSoundTrack* t) {
  KorvaSoundLock();
  qxAtomicStore32(&t->held, 1u);
  KorvaSoundUnlock();
  qxAtomicStore32(&t->starved, 1u);
}

void KorvaSoundFlush(KorvaSoundTrack* t) {
  KorvaSoundHold(t);
  t->lastFedTime = 0;
  t->mix.fraction = 0;
}

bool KorvaSoundResume(KorvaSoundTrack* t) {
  if (service.count == 0) return false;
  qxAtomicStore32(&t->active, 1u);
  qxAtomicStore32(&t->held, 0u);
  return true;
}

void KorvaSoundService(KorvaSoundTrack* const* tracks) {
  if (tracks)
    for (uint32_t i = 0; i < KorvaTrackCount; ++i)
      if (tracks[i]) qxAtomicStore32(&tracks[i]->held, 0u);
  ServicePass();
}

void KorvaSoundServiceIfPlaying(KorvaHandle* h) {
  // A paused handle's tracks stay held: their rings keep the sound the resume goes on with.
  if (KorvaSoundOpenTracks()) KorvaSoundService(h->paused ? nullptr : h->track);
}

namespace {

// Where the pass's last frame ends in the clock track's stream: the frames not yet fed at their
// share, and positions pinned back where the sound ended before the pictures as they were.
uint64_t PassEnd(const KorvaHandle* h, const KorvaSoundTrack* c) {
  const uint32_t frames = h->header.frameCount;
  const uint64_t unfed = h->currentFrame == 0 || h->currentFrame >= frames ? 0 : frames - h->currentFrame;
  return (c->framePos1024 + unfed * c->frameBytes1024) / 1024 + c->framePosBase + c->passShort;
}

// The clock stands at stream position `at`: the frame fed next comes due one frame after it.
void SetClockAt(KorvaSoundTrack* c, uint64_t at) {
  c->latePos1024 -= c->framePos1024;
  c->framePos1024 = 0;
  c->framePosBase = at;
  c->passShort = 0;
}

// Writes one frame's sound (the clock track's `first`) into every open track's ring, the clock
// track first.
void FeedTracks(KorvaHandle* h, const uint8_t* const* chunks, const uint8_t* readableEnd, const FrameSound& first) {
  KorvaSoundTrack* clock = h->track[h->clockTrack];
  KorvaSoundServiceIfPlaying(h);
  for (uint32_t i = h->clockTrack; i < KorvaTrackCount; ++i) {
    KorvaSoundTrack* t = h->track[i];
    if (!t) continue;
    FrameSound s = first;
    const bool has = t == clock || TrackSound(h, t, chunks, readableEnd, &s);
    FeedTrack(h, t, has ? &s : nullptr, has ? s.out : 0);
  }
}

// A position of the clock track's stream in another track's bytes (the same time), whole sample
// frames.
uint64_t InTrack(const KorvaSoundTrack* clock, const KorvaSoundTrack* t, uint64_t position) {
  if (t == clock) return position;
  const uint32_t outFrame = t->isStereo ? 4 : 2;
  return uint64_t(static_cast<unsigned __int128>(position) * t->bytesPerSecond / clock->bytesPerSecond) / outFrame * outFrame;
}

// Queues frame 0's sound (from `chunks`) after the pass's last: sound fed beyond the pass's
// pictures goes while it is still in the ring, and a pass whose sound ended early is made up with
// silence. The first frame of the next pass comes due where its sound starts (seamPos). Unless
// `force`, false when the rings have no room for it yet; false too, ahead of the wrap, when frame 0
// has no sound to queue.
bool QueueLead(KorvaHandle* h, const uint8_t* const* chunks, const uint8_t* readableEnd, bool ahead, bool force) {
  KorvaSoundTrack* clock = h->track[h->clockTrack];
  FrameSound first;
  const bool sound = TrackSound(h, clock, chunks, readableEnd, &first) && first.out;
  const uint64_t end = PassEnd(h, clock);
  if (!sound) {
    clock->seamPos = end;
    return !ahead;
  }
  const uint32_t outFrame = clock->isStereo ? 4 : 2;
  KorvaSoundLock();
  const uint64_t queued = Queued(clock);
  // What is left below a mixer pass when the pass's sound has been heard is never played: it goes
  // too, rather than sound a second late before the next pass.
  const uint64_t drop = h->pacedAfterSound ? queued
                        : clock->bytesFed > end ? std::min(clock->bytesFed - end, queued) / outFrame * outFrame
                                                : 0;
  const uint64_t free = clock->mix.ringSize - std::min<uint64_t>(queued - drop + kRingGuard, clock->mix.ringSize);
  uint64_t fill = end > clock->bytesFed ? end - clock->bytesFed : 0;
  if (h->pacedAfterSound) {
    // The pass's sound ran out and has been heard; its last pictures keep to the timer: the silence
    // lasts until the first frame of the next pass is due on it.
    const uint32_t frames = h->header.frameCount;
    const uint64_t unfed = h->currentFrame == 0 || h->currentFrame >= frames ? 0 : frames - h->currentFrame;
    const int64_t until = int64_t(int32_t(uint32_t(h->nextFrameTime) - KorvaNowMs() * 100u)) + int64_t(unfed * h->frameTime);
    fill = until > 0 ? uint64_t(until) * clock->bytesPerSecond / 100000 : 0;
  }
  fill = std::min(fill, free) / outFrame * outFrame;
  bool fits = free >= fill + first.out;
  for (uint32_t i = h->clockTrack + 1; i < KorvaTrackCount && fits; ++i) {
    KorvaSoundTrack* t = h->track[i];
    FrameSound s;
    if (t && TrackSound(h, t, chunks, readableEnd, &s))
      fits = t->mix.ringSize >= Queued(t) + kRingGuard + s.out;
  }
  if (!fits && !force) {
    KorvaSoundUnlock();
    return false;
  }
  if (drop) {
    const uint64_t write = RingOffset(clock, clock->mix.ringWrite);
    qxAtomicStore64(&clock->mix.ringWrite, clock->mix.ringStart + (write + clock->mix.ringSize - drop) % clock->mix.ringSize);
    clock->bytesFed -= drop;
  }
  KorvaSoundUnlock();
  if (fill) {
    const uint64_t write = RingOffset(clock, clock->mix.ringWrite);
    RingPut(clock, write, nullptr, fill);
    clock->bytesFed += fill;
    qxAtomicStore64(&clock->mix.ringWrite, clock->mix.ringStart + (write + fill) % clock->mix.ringSize);
  }
  clock->seamPos = clock->bytesFed;
  // Ahead of the wrap the decoders hold the end of this pass: the first chunk starts them afresh.
  for (KorvaSoundTrack* t : h->track)
    if (t) KivoAudioMarkReset(t->decoder);
  FeedTracks(h, chunks, readableEnd, first);
  h->leadFed = 1;
  return true;
}

// Keeps a copy of frame 0's sound chunks (the current chunk) for the passes that follow.
void KeepLead(KorvaHandle* h) {
  const uint8_t *from = nullptr, *to = nullptr;
  uint8_t bits = 0;
  for (uint32_t i = 0; i < KorvaTrackCount; ++i) {
    const uint8_t* chunk = h->trackChunk[i];
    if (!h->track[i]) continue;
    bits |= KorvaTypeTrackBit(i);
    if (!chunk) continue;
    uint32_t length;
    std::memcpy(&length, chunk, 4);
    if (!from || chunk < from) from = chunk;
    if (!to || chunk + length > to) to = chunk + length;
  }
  if (!from) return;
  const uint64_t bytes = uint64_t(to - from);
  h->leadCopy = static_cast<uint8_t*>(KorvaAllocate(h, bytes + KIVO_AUDIO_READ_SLACK));
  if (!h->leadCopy) return;
  h->leadCopyBytes = bytes;
  std::memcpy(h->leadCopy, from, bytes);
  std::memset(h->leadCopy + bytes, 0, KIVO_AUDIO_READ_SLACK);
  for (uint32_t i = 0; i < KorvaTrackCount; ++i)
    h->leadChunk[i] = h->track[i] && h->trackChunk[i] ? h->leadCopy + (h->trackChunk[i] - from) : nullptr;
  h->lastSoundFrame = 0;
  for (uint32_t f = 0; f < h->header.frameCount; ++f)
    if (h->frameTypes[f] & bits) h->lastSoundFrame = f;
}

}  // namespace

void KorvaSetLooping(KorvaHandle* h, int32_t looping) {
  if (!h) return;
  // A file with a ring frame goes on from it without returning to frame 0.
  h->looping = looping && h->clockTrack != uint32_t(-1) && !(h->header.flags & KORVA_FLAG_RING_FRAME);
  if (h->looping && !h->leadCopy && h->currentFrame == 0) KeepLead(h);
}

void KorvaSoundFreeLead(KorvaHandle* h) {
  if (h->leadCopy) KorvaRelease(h, h->leadCopy, h->leadCopyBytes + KIVO_AUDIO_READ_SLACK);
  h->leadCopy = nullptr;
  std::fill(std::begin(h->leadChunk), std::end(h->leadChunk), nullptr);
}

void KorvaSoundQueueAhead(KorvaHandle* h) {
  if (h->clockTrack == uint32_t(-1) || h->paused || h->leadFed) return;
  KorvaSoundTrack* clock = h->track[h->clockTrack];
  if (clock->bytesFed == 0) return;
  if (h->seamPending) {
    if (!QueueLead(h, h->trackChunk, KorvaReadableEnd(h), false, false)) return;
    SetClockAt(clock, clock->seamPos);
    h->seamPending = 0;
    return;
  }
  if (h->looping && h->leadCopy && h->currentFrame > h->lastSoundFrame && h->currentFrame < h->header.frameCount)
    QueueLead(h, h->leadChunk, nullptr, true, false);
}

void KorvaSoundSeam(KorvaHandle* h) {
  if (h->clockTrack == uint32_t(-1) || h->paused) return;
  KorvaSoundTrack* clock = h->track[h->clockTrack];
  if (clock->bytesFed == 0) return;  // nothing played yet: frame 0 starts the sound as at the open
  if (h->looping && !h->leadCopy) KeepLead(h);
  if (!h->leadFed) {
    SetClockAt(clock, PassEnd(h, clock));
    h->seamPending = 1;
    if (!QueueLead(h, h->trackChunk, KorvaReadableEnd(h), false, false)) return;
  }
  SetClockAt(clock, clock->seamPos);
  h->seamPending = 0;
  h->pacedAfterSound = 0;
}

void KorvaFeedSound(KorvaHandle* h) {
  if (h->clockTrack == uint32_t(-1)) return;
  KorvaSoundTrack* clock = h->track[h->clockTrack];
  if (h->seamPending && h->currentFrame == 0) {
    // The rings never had room before the first frame of the pass came due: its sound goes in now.
    QueueLead(h, h->trackChunk, KorvaReadableEnd(h), false, true);
    SetClockAt(clock, clock->seamPos);
    h->seamPending = 0;
  }
  if (h->paused) {
    // A step while paused: what the rings hold from before this frame is not to be played again.
    h->pauseFed = 1;
    const uint64_t start = FramePosition(clock);
    for (KorvaSoundTrack* t : h->track) {
      if (!t) continue;
      const uint64_t queued = Queued(t), at = InTrack(clock, t, start);
      const uint64_t skip = std::min(at > t->bytesFed - queued ? at - (t->bytesFed - queued) : 0, queued);
      const uint64_t read = RingOffset(t, t->mix.ringRead);
      qxAtomicStore64(&t->mix.ringRead, t->mix.ringStart + (read + skip) % t->mix.ringSize);
    }
  }
  if (h->frameTime) h->waitSound = 1;
  clock->framePos1024 += clock->frameBytes1024;
  clock->latePos1024 += clock->frameBytes1024;
  while (clock->framePos1024 > kPosStep1024) {
    clock->framePosBase += 256000;
    clock->framePos1024 -= kPosStep1024;
    clock->latePos1024 -= kPosStep1024;
  }
  if (h->leadFed && h->currentFrame == 0) {
    // The pass's first sound went in ahead of it.
    h->leadFed = 0;
    clock->noData = 0;
    h->pacedAfterSound = 0;
    return;
  }
  // The lowest open track decides: without sound of its own in this frame no track is fed.
  FrameSound first;
  if (!TrackSound(h, clock, h->trackChunk, KorvaReadableEnd(h), &first)) {
    clock->noData = 1;
  } else {
    clock->noData = first.out == 0;
    if (first.out) {
      h->pacedAfterSound = 0;
      FeedTracks(h, h->trackChunk, KorvaReadableEnd(h), first);
    }
  }
  // A frame never waits for sound that was never fed: once the sound ends, frames are due as soon
  // as what was fed has been heard.
  if (clock->bytesFed < FramePosition(clock)) {
    clock->passShort += FramePosition(clock) - clock->bytesFed;
    clock->latePos1024 -= clock->framePos1024;
    clock->framePos1024 = 0;
    clock->framePosBase = clock->bytesFed;
  }
}

namespace {

// Bytes of the track heard by what the ring and the output still hold (before the clock's pace).
uint64_t Heard(KorvaSoundTrack* t) {
  // The mixer takes a ring only while it holds more than a pass: what is left below that is never
  // heard, and once the track has starved neither is anything the output is thought to hold. So a
  // track whose sound ended gets heard to its end, and the frames after it come due.
  uint64_t held = Queued(t);
  const bool drained = held <= qxAtomicLoad32(&t->mix.bytesPerPass);
  if (drained) held = 0;
  if (!drained || !qxAtomicLoad32(&t->starved)) {
    // The mixer pass updates the output's queue reading under the lock, so it is read under it too.
    KorvaSoundLock();
    uint32_t driverMs = SoundQueuedMilliseconds();
    KorvaSoundUnlock();
    // No reading: the output has not started, or it ran dry and went back to its pre-roll. Once the
    // ring is drained as well, nothing of the track is left in the output to wait for.
    if (driverMs == 0xFFFFFFFF) driverMs = drained ? 0 : SoundGetUnderrunGrace();
    // The output plays the ring at the playback rate: its queue in ring bytes at that rate.
    held += uint64_t(driverMs) * t->playbackRate * (t->isStereo ? 4 : 2) / 1000;
  }
  return t->bytesFed > held ? t->bytesFed - held : 0;
}

}  // namespace

uint64_t KorvaSoundPlayedBytes(KorvaSoundTrack* t) {
  qxAtomicStore32(&t->held, 0u);
  ServicePass();
  const uint64_t heard = Heard(t);
  // What left the output's queue is not yet heard where the sink takes sound ahead of playing it
  // (a sound server takes a large buffer at once; an idle dummy driver runs fast): the clock goes
  // no faster than real time from the last reading at which the sound was at or behind it. Sound
  // slower than real time (underruns, a busy machine, an output that restarts) is followed as it is,
  // and a jump of the estimate (what a restarted output lost) is taken at real-time pace.
  const uint32_t now = SoundNow();
  const unsigned __int128 paced =
      t->paceBytes + static_cast<unsigned __int128>(uint32_t(now - t->paceTime)) * t->playbackRate * (t->isStereo ? 4 : 2) / 1000;
  if (heard <= paced) {
    t->paceBytes = heard;
    t->paceTime = now;
    t->played = heard;
  } else {
    t->played = uint64_t(paced);
  }
  return t->played;
}

bool KorvaSoundFrameDue(KorvaHandle* h) {
  KorvaSoundTrack* clock = h->track[h->clockTrack];
  if (KorvaSoundPlayedBytes(clock) + 8 < FramePosition(clock)) return false;
  h->waitSound = 0;
  // A frame without sound whose position is pinned to what was fed: the sound ended before the
  // pictures and has now been heard to its end. The frames left come at the clip's pace from this
  // one on, not all at once.
  if (clock->noData && clock->bytesFed <= FramePosition(clock)) {
    h->pacedAfterSound = 1;
    h->nextFrameTime = int32_t(KorvaNowMs() * 100u + h->frameTime);
  }
  return true;
}

bool KorvaSoundFrameLate(KorvaHandle* h) {
  if (!h->frameTime || !h->waitSound || h->clockTrack == uint32_t(-1) || h->paused) return false;
  KorvaSoundTrack* clock = h->track[h->clockTrack];
  if (clock->noData || KorvaSoundPlayedBytes(clock) < clock->latePos1024 / 1024 + clock->framePosBase) return false;
  h->waitSound = 0;
  return true;
}

void KorvaSoundRestart(KorvaHandle* h) {
  h->leadFed = h->seamPending = 0;
  if (h->clockTrack == uint32_t(-1) || h->track[h->clockTrack]->bytesFed == 0) return;
  for (KorvaSoundTrack* t : h->track) {
    if (!t) continue;
    KorvaSoundFlush(t);
    qxAtomicStore64(&t->mix.ringRead, qxAtomicLoad64(&t->mix.ringWrite));
    // The clock starts over with the fed bytes: a base left from the pass before (the steps of
    // 256000 bytes, or the pin to the fed bytes where the sound ended early) would put every frame
    // of the new pass beyond what is ever fed, and the wait for it would never end.
    SetClockAt(t, 0);
    t->bytesFed = 0;
    // A jump is no gap of the output's making.
    SoundTrackRestartClock(&t->mix);
  }
}

void KorvaSoundJump(KorvaHandle* h) {
  h->leadFed = h->seamPending = 0;
  if (h->clockTrack == uint32_t(-1)) return;
  KorvaSoundTrack* clock = h->track[h->clockTrack];
  for (KorvaSoundTrack* t : h->track) {
    if (!t) continue;
    KorvaSoundFlush(t);
    t->bytesFed -= std::min(t->bytesFed, Queued(t));
    qxAtomicStore64(&t->mix.ringRead, qxAtomicLoad64(&t->mix.ringWrite));
    if (t == clock) SetClockAt(t, t->bytesFed);
    // The sound of the frames before is not read again: the second of it that the frame's time
    // needs plays as silence, and the frame's own sound follows in step.
    const uint32_t outFrame = t->isStereo ? 4 : 2;
    const uint64_t silence = std::min<uint64_t>(t->bytesPerSecond, t->mix.ringSize - kRingGuard) / outFrame * outFrame;
    const uint64_t write = RingOffset(t, t->mix.ringWrite);
    RingPut(t, write, nullptr, silence);
    t->bytesFed += silence;
    qxAtomicStore64(&t->mix.ringWrite, t->mix.ringStart + (write + silence) % t->mix.ringSize);
    SoundTrackRestartClock(&t->mix);
  }
}

int32_t KorvaPauseSound(KorvaHandle* h, int32_t resume) {
  if (!h) return 0;
  if (h->clockTrack == uint32_t(-1)) return 1;
  if (!resume) {
    if (h->paused) return 1;
    // The tracks are held where they are: what their rings still hold is the resume's.
    h->pauseFrame = h->currentFrame;
    h->paused = 1;
    h->pauseFed = 0;
    for (KorvaSoundTrack* t : h->track)
      if (t) KorvaSoundHold(t);
    KorvaSoundServiceIfPlaying(h);
    return 1;
  }
  if (!h->paused) return 1;
  KorvaSoundTrack* clock = h->track[h->clockTrack];
  // After steps, the sound starts at the frame shown: the one fed last.
  const uint64_t shown = FramePosition(clock) - std::min<uint64_t>(FramePosition(clock), clock->frameBytes1024 / 1024);
  for (KorvaSoundTrack* t : h->track) {
    if (!t) continue;
    const uint32_t outFrame = t->isStereo ? 4 : 2;
    const uint64_t write = RingOffset(t, t->mix.ringWrite);
    if (h->pauseFed) {
      const uint64_t at = InTrack(clock, t, shown);
      const uint64_t back = std::min(at < t->bytesFed ? t->bytesFed - at : 0, uint64_t(t->mix.ringSize - kRingGuard)) / outFrame * outFrame;
      qxAtomicStore64(&t->mix.ringRead, t->mix.ringStart + (write + t->mix.ringSize - back) % t->mix.ringSize);
    }
    if (resume < 0) RingPut(t, RingOffset(t, t->mix.ringRead), nullptr, Queued(t));
    if (!KorvaSoundResume(t)) return 0;
    // An output that ran dry during the pause is no gap; and the pause is no time in which the
    // track's sound was heard.
    SoundTrackRestartClock(&t->mix);
    qxAtomicStore32(&t->mix.restartFlag, 0);
    qxAtomicStore32(&t->underrun, 0u);
    ServicePass();
    RestartPace(t, Heard(t));
  }
  h->paused = 0;
  h->pauseFed = 0;
  return 1;
}
