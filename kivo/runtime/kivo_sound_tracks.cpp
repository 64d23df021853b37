#include "kivo/runtime/kivo_sound_tracks.h"

#include <algorithm>
#include <cstring>

#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_audio_decoder.h"
#include "kivo/runtime/kivo_frame_clock.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_readahead.h"
#include "kivo/runtime/kivo_registry.h"
#include "kivo/runtime/kivo_service_threads.h"
#include "kivo/runtime/sound_mixer.h"
#include "kivo/runtime/sound_output.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

constexpr uint32_t kMaxSampleRate = 256000;
constexpr uint64_t kRingGranule = 256;
constexpr uint64_t kRingGuard = 16;  // a ring is never filled to its last 16 bytes
constexpr uint64_t kReaderBytes = 64;
static_assert(sizeof(KivoTrackReader) <= kReaderBytes);

uint32_t le32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Entry n of one of the file's track tables (a memory image may hold them unaligned).
uint32_t tableEntry(const uint32_t* table, uint32_t n) { return le32(table + n); }

uint32_t formatRate(uint32_t format) { return format & 0xFFFF; }
uint32_t formatChannels(uint32_t format) { return (format & KIVO_TRACK_STEREO) ? 2 : 1; }
bool carriesAudio(uint32_t format) { return format & (KIVO_TRACK_CODING_10 | KIVO_TRACK_CODING_11); }

// The decoder's coding of a track: grouped signs for files with the newer sound coding, the DCT for
// sound coding 1.1, else the interleaved FFT.
uint32_t codingFlags(const KivoHandle* h, uint32_t format) {
  if (h->flags & KIVO_FLAG_NEW_AUDIO) return KIVO_AUDIO_GROUPED_SIGNS;
  if ((format & KIVO_TRACK_CODING_11) && !(format & KIVO_TRACK_CODING_10)) return KIVO_AUDIO_DCT;
  return 0;
}

// A quarter more than the largest packet decodes to, in whole 256-byte units; at least one unit, so
// that a track whose packets are all empty still has a ring to count in.
uint64_t ringSizeFor(uint32_t largestDecoded) {
  const uint64_t bytes = uint64_t{largestDecoded} * 5 / 4;
  return std::max((bytes + kRingGranule - 1) / kRingGranule * kRingGranule, kRingGranule);
}

uint64_t ringOffset(const SoundTrack* t, const uint8_t* p) { return uint64_t(p - t->ringStart) % t->ringSize; }

uint64_t bufferedBytes(const SoundTrack* t) {
  const uint64_t write = ringOffset(t, qxAtomicLoad64(&t->ringWrite));
  const uint64_t read = ringOffset(t, qxAtomicLoad64(&t->ringRead));
  return (write + t->ringSize - read) % t->ringSize;
}

void emptyRing(SoundTrack* t) {
  qxAtomicStore64(&t->ringWrite, t->ringStart);
  qxAtomicStore64(&t->ringRead, t->ringStart);
  t->fraction = 0;
}

// Brings the sound buffered ahead of the mixer to `target` bytes (at most the ring less 16): silence
// goes in front of the read position, or the oldest sound is passed over.
void fillRing(SoundTrack* t, int64_t target) {
  target = std::clamp<int64_t>(target, 0, int64_t(t->ringSize - kRingGuard));
  const int64_t buffered = int64_t(bufferedBytes(t));
  const int64_t whole = buffered & ~int64_t{63};
  uint64_t read = ringOffset(t, t->ringRead);
  if (whole < target) {
    const int64_t silence = std::min(int64_t(t->ringSize - kRingGuard) - buffered, target - whole);
    if (silence <= 0) return;
    read = (read + t->ringSize - uint64_t(silence)) % t->ringSize;
    const uint64_t first = std::min<uint64_t>(uint64_t(silence), t->ringSize - read);
    std::memset(t->ringStart + read, 0, first);
    std::memset(t->ringStart, 0, uint64_t(silence) - first);
  } else if (whole > target) {
    read = (read + uint64_t(whole - target)) % t->ringSize;
  }
  qxAtomicStore64(&t->ringRead, t->ringStart + read);
}

// What the output still has queued in milliseconds; unknown counts as nothing.
int64_t queuedMs() {
  const int32_t ms = int32_t(SoundQueuedMilliseconds());
  return std::max(ms, 0);
}

// Milliseconds of a track's sound in bytes, in whole units of 64 bytes.
int64_t msToBytes(const KivoTrackState& s, int64_t ms) {
  return ms * s.channels * s.track->sampleRate * 2 / 64000 * 64;
}

// A frame's share of a track's sound at the playback rate, in whole units of 64 bytes; 0 without a rate.
int64_t frameBytes(const KivoHandle* h, const KivoTrackState& s) {
  if (!h->rateNumerator) return 0;
  return int64_t(uint64_t{s.channels} * s.track->sampleRate * 2 * h->rateDenominator / h->rateNumerator / 64 * 64);
}

// The caller's side of the tracks holds the handle's slot sound lock, which keeps the mixer off its
// tracks, and the library's sound lock for the mixer's own state. False when the handle is closing.
bool lockTracks(const KivoHandle* h) {
  if (h->registrySlot && !KivoRegistryLock(h->registrySlot, KIVO_SLOT_SOUND_LOCK, 1)) return false;
  KivoSoundLock();
  return true;
}

void unlockTracks(const KivoHandle* h) {
  KivoSoundUnlock();
  if (h->registrySlot) KivoRegistryRelease(h->registrySlot, KIVO_SLOT_SOUND_LOCK);
}

// The packet of file track t in the current frame (its length word), or null when a length on the way
// does not fit in the frame.
const uint8_t* findPacket(const KivoHandle* h, uint32_t track) {
  const uint8_t* p = h->frameData;
  const uint8_t* end = p + h->frameSize;
  for (uint32_t t = 0;; ++t) {
    if (end - p < 4 || le32(p) > uint64_t(end - p - 4)) return nullptr;
    if (t == track) return p;
    p += 4 + uint64_t{le32(p)};
  }
}

// The packet's length and decoded byte count (D); false for an empty or unreadable packet.
bool packetHeader(const uint8_t* packet, uint32_t* length, uint32_t* decoded) {
  if (!packet) return false;
  *length = le32(packet);
  if (*length < 4) return false;
  *decoded = le32(packet + 4);
  return true;
}

// With the sound off the mixer leaves the ring alone: a ring without room for `bytes` more passes over
// its oldest sound instead, so that it holds the sound leading up to the frame decoded last.
void makeRoom(SoundTrack* t, uint64_t bytes) {
  const uint64_t buffered = bufferedBytes(t), wanted = bytes + kRingGuard + 64;
  if (t->ringSize - buffered >= wanted) return;
  const uint64_t pass = std::min((wanted - (t->ringSize - buffered) + 63) & ~uint64_t{63}, buffered);
  qxAtomicStore64(&t->ringRead, t->ringStart + (ringOffset(t, t->ringRead) + pass) % t->ringSize);
}

// Decodes a packet of track s into its ring; returns the bytes the write position moved by. It never
// reaches the read position: while the sound plays, the rest of a packet that does not fit is dropped.
uint64_t decodeIntoRing(const KivoHandle* h, KivoTrackState& s, const uint8_t* packet, const uint8_t* readableEnd) {
  uint32_t length, wanted;
  if (!packetHeader(packet, &length, &wanted) || wanted < 16) return 0;
  wanted &= ~15u;
  KivoAudioBlocks blocks(packet + 8, packet + 4 + uint64_t{length}, readableEnd);
  SoundTrack* t = s.track;
  KivoAudioBlockCursor& cursor = blocks.cursor;
  const bool soundOff = !h->soundOn;
  uint64_t moved = 0;
  while (cursor.next < cursor.end) {
    if (soundOff) makeRoom(t, KivoAudioBlockBytes(s.decoder));
    const uint64_t write = ringOffset(t, qxAtomicLoad64(&t->ringWrite));
    const uint64_t room = std::max<uint64_t>((t->ringSize - bufferedBytes(t)) & ~uint64_t{63}, kRingGuard) - kRingGuard;
    KivoAudioOutRing ring{t->ringStart + write, t->ringStart, t->ringEnd, uint32_t(room), 0, 0};
    const uint32_t produced = KivoAudioDecodePacket(s.decoder, &ring, &cursor);
    if (produced == 0) break;
    const uint32_t written = ring.room;
    qxAtomicStore64(&t->ringWrite, t->ringStart + (write + std::min(written, wanted)) % t->ringSize);
    moved += std::min(written, wanted);
    if (produced >= wanted || written < produced) break;
    wanted -= produced;
  }
  return moved;
}

// Keeps a copy of frame 1's packet for the next pass; without memory there is none, and the next pass's
// sound comes with frame 1.
void keepFirstPacket(KivoTrackState& s, const uint8_t* packet) {
  uint32_t length, decoded;
  if (!packetHeader(packet, &length, &decoded)) return;
  const uint64_t bytes = 4 + uint64_t{length};
  if (bytes > s.firstPacketSpace) {
    MemFree(s.firstPacket);
    s.firstPacket = static_cast<uint8_t*>(MemAlloc(bytes));
    s.firstPacketSpace = s.firstPacket ? uint32_t(bytes) : 0;
  }
  if (s.firstPacket) std::memcpy(s.firstPacket, packet, bytes);
}

// Once the sound decoded since frame 1 reaches the end of the pass's last frame (within a frame),
// while another pass follows: frame 1's packet goes into the ring behind it, and what the pass's
// remaining frames bring, sound beyond its pictures, is dropped. A track whose sound ends earlier keeps
// its silence, and so does a pass not decoded from frame 1 on: frame 1 brings the next pass's sound.
// Nothing while the ring has no room for the packet; a later frame tries again, and frame 1 brings its
// own sound when none did.
void queueNextPass(const KivoHandle* h, KivoTrackState& s) {
  uint32_t length, wanted;
  if (!h->passFollows || !h->soundOn || s.passBytes < 0 || !h->rateNumerator || !s.firstPacket ||
      !packetHeader(s.firstPacket, &length, &wanted) || wanted < 16)
    return;
  SoundTrack* t = s.track;
  const uint64_t bytesPerSecond = uint64_t{s.channels} * t->sampleRate * 2;
  const int64_t pass = int64_t(uint64_t{h->frameCount} * bytesPerSecond * h->rateDenominator / h->rateNumerator);
  if (s.passBytes + frameBytes(h, s) < pass) return;
  const uint64_t room = (t->ringSize - bufferedBytes(t)) & ~uint64_t{63};
  if (room < ((uint64_t{wanted} + 63) & ~uint64_t{63}) + kRingGuard + 64) return;
  s.passBytes = int64_t(decodeIntoRing(h, s, s.firstPacket, s.firstPacket + 4 + uint64_t{length}));
  s.nextPassFrom = h->currentFrame;
}

// Decodes opened track i's packet of the current frame into its ring. With the sound off, the first
// frame's packet starts a ring of its own: what the ring held came from elsewhere in the file. Once the
// next pass's first sound is in, the frames after the one that queued it and frame 1 bring nothing
// more; any other frame (a move) drops that. The sound decoded since frame 1 is counted until a move or
// restart.
void decodeTrackPacket(HKIVO h, uint32_t i) {
  KivoTrackState& s = h->trackStates[i];
  const int32_t frame = h->currentFrame;
  if (s.nextPassFrom) {
    if (h->soundOn && (frame == 1 || frame > s.nextPassFrom)) {
      if (frame == 1) {
        s.nextPassFrom = 0;
        s.lastSoundFrame = 1;
      }
      return;
    }
    s.nextPassFrom = 0;
    s.passBytes = -1;
  }
  if (frame == 1) s.passBytes = 0;
  const uint8_t* packet = findPacket(h, h->openedTracks[i]);
  uint32_t length, wanted;
  if (packetHeader(packet, &length, &wanted) && wanted >= 16) {
    s.lastSoundFrame = frame;
    if (frame == 1) {
      if (!h->soundOn) emptyRing(s.track);
      keepFirstPacket(s, packet);
    }
    const uint64_t moved = decodeIntoRing(h, s, packet, h->imageEnd);
    if (s.passBytes >= 0) s.passBytes += int64_t(moved);
  }
  queueNextPass(h, s);
}

// The source ops' walk over the registry: round 1 offers every handle whose slot lock is free and
// whose tracks all hold a pass's worth; busy or short handles are deferred to round 2 of the same
// pass. Only the mixer touches it, under the sound lock.
struct SourceWalk {
  uint32_t round;
  uint32_t cursor;  // the last slot looked at, the slot of the source offered last
  bool deferred;
  uint64_t deferredSlots[KivoRegistrySlots / 64];
};
SourceWalk walk;

void deferSlot(uint32_t slot) {
  walk.deferredSlots[(slot - 1) / 64] |= uint64_t{1} << ((slot - 1) % 64);
  walk.deferred = true;
}

bool slotDeferred(uint32_t slot) { return walk.deferredSlots[(slot - 1) / 64] >> ((slot - 1) % 64) & 1; }

void sourceBegin() {
  walk.round = 1;
  walk.cursor = 0;
  if (walk.deferred) {
    walk.deferred = false;
    std::fill(std::begin(walk.deferredSlots), std::end(walk.deferredSlots), 0);
  }
}

// The next handle that plays, holding its slot sound lock; the previous one's lock is released. The
// walk goes by its own slot numbers: a handle is in the registry a moment before it knows its slot.
void* sourceNext(void* previous) {
  if (previous) KivoRegistryRelease(walk.cursor, KIVO_SLOT_SOUND_LOCK);
  for (;;) {
    if (walk.cursor >= KivoRegistrySlots) {
      if (walk.round != 1 || !walk.deferred) return nullptr;
      walk.round = 2;
      walk.cursor = 0;
    }
    const uint32_t slot = ++walk.cursor;
    if (walk.round == 2 && !slotDeferred(slot)) continue;
    int busy;
    auto* h = static_cast<HKIVO>(KivoRegistryTryLock(slot, KIVO_SLOT_SOUND_LOCK, &busy));
    if (!h) {
      if (busy && walk.round == 1) deferSlot(slot);
      continue;
    }
    if (qxAtomicLoad32(&h->closeStep) || !h->tracksStarted || !h->openedTrackCount || !h->soundOn ||
        qxAtomicLoad32(&h->paused)) {
      KivoRegistryRelease(slot, KIVO_SLOT_SOUND_LOCK);
      continue;
    }
    return h;
  }
}

// A handle's tracks are mixed together or not at all: each must hold more than a pass's worth. In
// round 2 (the handle was deferred) a short track that is late is flagged to restart.
SoundTrack* sourceNextTrack(void* source, SoundTrack* previous, int late) {
  auto* h = static_cast<HKIVO>(source);
  SoundTrack* first = h->trackStates[0].track;
  const uint32_t count = h->openedTrackCount;
  if (previous) {
    const uint64_t next = uint64_t(previous - first) + 1;
    return next < count ? first + next : nullptr;
  }
  bool shortTrack = false;
  for (uint32_t i = 0; i < count; ++i) {
    SoundTrack* t = first + i;
    if (bufferedBytes(t) > SoundTrackBytesPerPass(t)) continue;
    if (walk.round == 1) {
      deferSlot(walk.cursor);
      return nullptr;
    }
    if (late) qxAtomicStore32(&t->restartFlag, 1);
    shortTrack = true;
  }
  return shortTrack ? nullptr : first;
}

const SoundSourceOps kSourceOps = {sourceBegin, sourceNext, sourceNextTrack};

// Sets up the records, ring and decoder of file track t in `memory` (its ring followed by its
// decoder). False when the decoder cannot be made.
bool setUpTrack(const KivoHandle* h, uint32_t t, uint64_t ringSize, uint8_t* memory, KivoTrackState* s,
                SoundTrack* track) {
  const uint32_t format = tableEntry(h->trackFormats, t);
  const uint32_t rate = formatRate(format), channels = formatChannels(format);
  *s = {};
  *track = {};
  s->track = track;
  uint32_t playRate = rate;
  if (h->rateNumerator != h->headerRateNumerator || h->rateDenominator != h->headerRateDenominator) {
    const double scaled = double(rate) * h->rateNumerator * h->headerRateDenominator /
                          (double(h->headerRateNumerator) * h->rateDenominator);
    playRate = uint32_t(std::min(scaled, double(kMaxSampleRate)));
  }
  track->ringStart = track->ringRead = track->ringWrite = memory;
  track->ringSize = uint32_t(ringSize);
  track->ringEnd = memory + ringSize;
  track->channels = int32_t(channels);
  track->sampleRate = playRate;
  track->volume = 1.0f;
  track->pan = 0.5f;
  if (channels == 1) track->speakerGains[0] = track->speakerGains[1] = 1.0f;
  else track->speakerGains[0] = track->speakerGains[3] = 1.0f;
  s->channels = channels;
  s->preroll = int32_t(uint64_t{playRate} * channels * 1500 / 64000 * 64);
  s->lead = s->preroll;
  s->syncTarget = -1;
  s->endFrame = int32_t(int64_t{h->frameCount} -
                        int64_t(3 * uint64_t{h->headerRateNumerator} / (4 * uint64_t{h->headerRateDenominator})));
  s->decoder = KivoAudioInitDecoder(memory + ringSize, rate, channels, codingFlags(h, format));
  return s->decoder != nullptr;
}

uint64_t trackBlockBytes(uint64_t ringSize, uint32_t format) {
  return (ringSize + KivoAudioDecoderSize(formatRate(format), formatChannels(format)) + 63) & ~uint64_t{63};
}

}  // namespace

void KivoOpenSoundTracks(HKIVO h, const uint32_t* ids, uint32_t count) {
  h->openedTrackCount = 0;
  if (h->fileTrackCount <= 0 || count == 0 || !ids) return;
  const uint32_t fileTracks = uint32_t(h->fileTrackCount);
  KivoArena* arena = h->arena;
  auto* opened = static_cast<uint32_t*>(KivoArenaAlloc16(arena, 4 * uint64_t{count}));
  auto* records = static_cast<uint8_t*>(KivoArenaAlloc16(arena, count * uint64_t{sizeof(KivoTrackState) + sizeof(SoundTrack)}));
  if (KivoArenaTakeFailure(arena)) return;
  auto* states = reinterpret_cast<KivoTrackState*>(records);
  auto* tracks = reinterpret_cast<SoundTrack*>(records + count * sizeof(KivoTrackState));

  // The first file track with audio of each id, unless its ring would hold more than two seconds.
  uint32_t chosen = 0;
  uint64_t total = 0;
  for (uint32_t k = 0; k < count; ++k) {
    if (std::find(ids, ids + k, ids[k]) != ids + k) continue;
    for (uint32_t t = 0; t < fileTracks; ++t) {
      const uint32_t format = tableEntry(h->trackFormats, t);
      if (tableEntry(h->trackIds, t) != ids[k] || !carriesAudio(format)) continue;
      const uint64_t ring = ringSizeFor(tableEntry(h->trackMaxSizes, t));
      if (ring <= uint64_t{formatRate(format)} * formatChannels(format) * 4) {
        opened[chosen++] = t;
        total += trackBlockBytes(ring, format);
      }
      break;
    }
  }
  if (chosen == 0) return;
  auto* memory = static_cast<uint8_t*>(KivoArenaAlloc(arena, total, 64));
  if (KivoArenaTakeFailure(arena)) return;
  uint32_t n = 0;
  for (uint32_t c = 0; c < chosen; ++c) {
    const uint32_t t = opened[c];
    const uint32_t format = tableEntry(h->trackFormats, t);
    const uint64_t ring = ringSizeFor(tableEntry(h->trackMaxSizes, t));
    if (setUpTrack(h, t, ring, memory, &states[n], &tracks[n])) opened[n++] = t;
    memory += trackBlockBytes(ring, format);
  }
  h->openedTracks = opened;
  h->trackStates = states;
  if (n == 0) return;

  KivoSoundLock();
  SoundSetSource(&kSourceOps);
  SoundSetLockHooks(KivoSoundLock, KivoSoundUnlock);
  h->tracksStarted = SoundStartTracks(tracks, n) ? 1 : 0;
  KivoSoundUnlock();
  if (!h->tracksStarted) return;
  if (KivoServiceThreadStart(KIVO_SERVICE_SOUND, h)) {
    h->openedTrackCount = n;
    h->soundOn = 1;
    KivoServiceThreadWake(KIVO_SERVICE_SOUND);
    return;
  }
  KivoSoundLock();
  KivoEndSoundTracks(h);
  SoundOutputClose();
  KivoSoundUnlock();
}

void KivoEndSoundTracks(HKIVO h) {
  for (uint32_t i = 0; i < h->openedTrackCount; ++i) {
    MemFree(h->trackStates[i].firstPacket);
    h->trackStates[i].firstPacket = nullptr;
    h->trackStates[i].firstPacketSpace = 0;
  }
  if (!h->tracksStarted) return;
  KivoSoundLock();
  h->tracksStarted = 0;
  SoundEndTracks();
  KivoSoundUnlock();
}

void KivoSetPassFollows(HKIVO h, int follows) {
  if (h) h->passFollows = follows != 0;
}

bool KivoSoundTracksOpen(const KivoHandle* h) { return h->openedTrackCount != 0; }

void KivoFrameSoundDecode(HKIVO h) {
  const uint32_t count = h->openedTrackCount;
  for (uint32_t i; count && (i = qxAtomicAdd32(&h->soundClaimCounter, 1u)) < count;) decodeTrackPacket(h, i);
}

void KivoSoundSwitch(HKIVO h, int32_t on, bool keep) {
  KivoDecodeFrameAsyncWait(h, -1);
  if (!lockTracks(h)) return;
  const uint32_t count = h->openedTrackCount;
  if (on && !h->soundOn) {
    if (h->currentFrame != 1 || h->lastDecodedFrame == 1) {
      // Past the start: as much buffered as the start wants, less what the output still holds. After
      // a move the output holds sound of the old place, which goes, and the tracks take up at the
      // frame before the current one, the frame on show: the lead, and the current frame's share
      // when its packet is in.
      const bool moved = h->soundOffFrame != h->lastDecodedFrame;
      if (moved) SoundDropQueued();
      const int64_t currentIn = h->lastDecodedFrame == h->currentFrame ? 1 : 0;
      const int64_t queued = queuedMs();
      for (uint32_t i = 0; i < count; ++i) {
        KivoTrackState& s = h->trackStates[i];
        s.passBytes = -1;
        if (moved && s.syncTarget >= 0) s.syncTarget = 0;
        const int64_t sync = s.syncTarget >= 0 ? s.syncTarget : msToBytes(s, queued);
        fillRing(s.track, (moved ? s.lead + currentIn * frameBytes(h, s) : s.preroll) - sync);
        if (!h->paused) {
          s.startDelay = int32_t(queued);
          SoundTrackRestartClock(s.track);
        }
      }
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        KivoTrackState& s = h->trackStates[i];
        s.startDelay = 0;
        if (s.syncTarget >= 0) s.syncTarget = 0;
      }
      KivoClockReset(h);
      h->clockFrame = h->framesDone + 1;
    }
    for (uint32_t i = 0; i < count; ++i) qxAtomicStore32(&h->trackStates[i].track->restartFlag, 0);
  } else if (!on && h->soundOn) {
    h->soundOffFrame = h->lastDecodedFrame;
    const int64_t queued = queuedMs();
    for (uint32_t i = 0; i < count; ++i) {
      KivoTrackState& s = h->trackStates[i];
      s.passBytes = -1;
      const uint64_t buffered = bufferedBytes(s.track);
      if (keep && buffered >= uint64_t{s.channels} * s.track->sampleRate * 200 / 1000) {
        const int64_t sync = s.syncTarget >= 0 ? s.syncTarget : msToBytes(s, queued);
        s.preroll = int32_t(std::min<int64_t>(int64_t(buffered) + sync, INT32_MAX) & ~int64_t{63});
      }
      // The ring keeps its sound: switched on in place it goes on with it, after a move it holds the
      // sound before the frames decoded since.
    }
  }
  h->soundOn = on != 0;
  unlockTracks(h);
  if (KivoClockRunning(h) && !h->paused) KivoClockReAnchor(h, KivoClockNow());
}

int32_t KivoSetSoundOn(HKIVO h, int32_t on) {
  if (h) KivoSoundSwitch(h, on, true);
  return on;
}

void KivoSoundPauseStart(HKIVO h) {
  if (!h->openedTrackCount || !lockTracks(h)) return;
  const int64_t queued = queuedMs();
  for (uint32_t i = 0; i < h->openedTrackCount; ++i) {
    KivoTrackState& s = h->trackStates[i];
    s.syncTarget = int32_t(msToBytes(s, queued));
  }
  unlockTracks(h);
}

void KivoSoundPauseEnd(HKIVO h) {
  const uint32_t count = h->openedTrackCount;
  if (count && h->soundOn) {
    KivoDecodeFrameAsyncWait(h, -1);
    if (lockTracks(h)) {
      // The sound queued when the pause began has been heard during it: what remains of it comes
      // again from the ring, the first track's shortfall shortening the wait.
      const int64_t queued = queuedMs();
      int64_t delay = queued;
      for (uint32_t i = 0; i < count; ++i) {
        KivoTrackState& s = h->trackStates[i];
        if (s.syncTarget < 0) continue;
        int64_t target = s.syncTarget + int64_t(bufferedBytes(s.track) & ~uint64_t{63}) - msToBytes(s, queued);
        const uint64_t bytesPerSecond = uint64_t{s.channels} * s.track->sampleRate * 2;
        if (target < 0) {
          if (i == 0 && bytesPerSecond) delay -= -target * 1000 / int64_t(bytesPerSecond);
          target = 0;
        }
        fillRing(s.track, target);
        s.passBytes = -1;
      }
      for (uint32_t i = 0; i < count; ++i) {
        h->trackStates[i].startDelay = int32_t(std::max<int64_t>(delay, 0));
        SoundTrackRestartClock(h->trackStates[i].track);
      }
      unlockTracks(h);
    }
  }
  for (uint32_t i = 0; i < count; ++i) h->trackStates[i].syncTarget = -1;
  if (KivoClockRunning(h)) KivoClockReAnchor(h, h->clockStart + h->pauseOffset);
}

void KivoRestartSound(HKIVO h) {
  if (!h->openedTrackCount || !h->soundOn) return;
  KivoDecodeFrameAsyncWait(h, -1);
  if (!lockTracks(h)) return;
  for (uint32_t i = 0; i < h->openedTrackCount; ++i) {
    emptyRing(h->trackStates[i].track);
    h->trackStates[i].nextPassFrom = 0;
    h->trackStates[i].passBytes = -1;
  }
  h->soundOn = 0;
  h->soundOffFrame = h->lastDecodedFrame;
  unlockTracks(h);
  KivoClockReset(h);
  KivoSoundSwitch(h, 1, false);
}

void KivoResyncSound(HKIVO h) {
  if (!h->openedTrackCount || !h->soundOn) return;
  KivoDecodeFrameAsyncWait(h, -1);
  if (!lockTracks(h)) return;
  const int64_t queued = queuedMs();
  for (uint32_t i = 0; i < h->openedTrackCount; ++i) {
    KivoTrackState& s = h->trackStates[i];
    fillRing(s.track, s.lead - msToBytes(s, queued));
    s.passBytes = -1;
    s.startDelay = int32_t(queued);
    s.syncTarget = -1;
    qxAtomicStore32(&s.track->restartFlag, 0);
    SoundTrackRestartClock(s.track);
  }
  unlockTracks(h);
  KivoClockReset(h);
}

int KivoSoundStarved(HKIVO h) {
  int starved = 0;
  for (uint32_t i = 0; i < h->openedTrackCount; ++i) {
    const KivoTrackState& s = h->trackStates[i];
    if (!qxAtomicExchange32(&s.track->restartFlag, 0) || h->currentFrame <= 1) continue;
    if (h->currentFrame > s.endFrame) {
      // The file's last sound plays from the ring: a restart while the ring still holds more than a
      // pass is a gap the listener heard, where a track that ran dry has played all it had.
      if (bufferedBytes(s.track) > SoundTrackBytesPerPass(s.track)) starved |= KIVO_SOUND_GAP_AT_END;
      continue;
    }
    // A track whose file gave it no sound for a quarter of a second has played all it was given.
    const int64_t silentFrames = int64_t{h->currentFrame} - s.lastSoundFrame;
    const bool ended = silentFrames * 4 * h->headerRateDenominator >= int64_t{h->headerRateNumerator};
    starved |= ended ? KIVO_SOUND_ENDED : KIVO_SOUND_STARVED;
  }
  return starved & KIVO_SOUND_STARVED ? KIVO_SOUND_STARVED : starved & KIVO_SOUND_GAP_AT_END ? KIVO_SOUND_GAP_AT_END : starved;
}

void KivoSoundServiceFromCaller(HKIVO h) {
  if (!h->openedTrackCount || !h->soundOn || qxAtomicLoad32(&h->paused) || !KivoSoundTryLock()) return;
  if (SoundOutputIsOpen()) SoundMixService();
  KivoSoundUnlock();
}

uint32_t KivoGetTrackId(const KivoHandle* h, uint32_t n) {
  return h && h->trackIds && int64_t{n} < h->fileTrackCount ? tableEntry(h->trackIds, n) : 0;
}

uint32_t KivoGetTrackFormat(const KivoHandle* h, uint32_t n) {
  return h && h->trackFormats && int64_t{n} < h->fileTrackCount ? tableEntry(h->trackFormats, n) : 0;
}

KivoTrackReader* KivoOpenTrack(HKIVO h, uint32_t n) {
  if (!h || !h->frameIndex || int64_t{n} >= h->fileTrackCount) return nullptr;
  const uint32_t format = tableEntry(h->trackFormats, n);
  if (!carriesAudio(format)) return nullptr;
  const uint32_t rate = formatRate(format), channels = formatChannels(format);
  const uint64_t size = KivoAudioDecoderSize(rate, channels) + kReaderBytes;
  auto* block = static_cast<uint8_t*>(MemAlloc(size));
  if (!block) return nullptr;
  auto* reader = reinterpret_cast<KivoTrackReader*>(block);
  *reader = {};
  reader->decoder = KivoAudioInitDecoder(block + kReaderBytes, rate, channels, codingFlags(h, format));
  if (!reader->decoder) {
    MemFree(block);
    return nullptr;
  }
  reader->sampleRate = rate;
  reader->channels = channels;
  const uint64_t largest = (uint64_t{tableEntry(h->trackMaxSizes, n)} + 3) & ~uint64_t{3};
  reader->bufferBytes = uint32_t(std::min<uint64_t>(largest + 8192 + KivoAudioBlockBytes(reader->decoder) / 16, UINT32_MAX));
  reader->handle = h;
  reader->track = n;
  h->bytesAllocated += size;
  return reader;
}

uint32_t KivoReadTrackAudio(KivoTrackReader* reader, void* buffer, uint32_t bytes) {
  if (!reader || !buffer) return 0;
  HKIVO h = reader->handle;
  KivoIoFinishFrameRead(h);
  if (qxAtomicLoad32(&h->errorFlag)) return 0;
  const uint8_t* packet = findPacket(h, reader->track);
  uint32_t length, wanted;
  if (!packetHeader(packet, &length, &wanted) || wanted == 0) return 0;
  KivoAudioBlocks blocks(packet + 8, packet + 4 + uint64_t{length}, h->imageEnd);
  auto* out = static_cast<uint8_t*>(buffer);
  KivoAudioOutRing ring{out, out, out + bytes, bytes, 0, 0};
  return KivoAudioDecodeBlocks(reader->decoder, &blocks.cursor, &ring, wanted);
}

void KivoFreeTrack(KivoTrackReader* reader) { MemFree(reader); }

int KivoUseWasapi(const char* deviceName, uint32_t rate, uint32_t channels) {
  KivoLibraryInit();  // the mixer's lock hooks are in place before a driver is registered
  return SoundOutputOpenWasapi(deviceName, rate, channels);
}

int KivoUseDirectSound(const char* deviceName, uint32_t rate, uint32_t channels) {
  KivoLibraryInit();
  return SoundOutputOpenDirectSound(deviceName, rate, channels);
}

void KivoSoundThreadBody() {
  const uint32_t* stop = KivoServiceThreadStopFlag(KIVO_SERVICE_SOUND);
  int32_t wait = -1;
  uint32_t lastBusy = 0;  // when tracks last played
  for (;;) {
    KivoServiceThreadSleep(KIVO_SERVICE_SOUND, wait);
    KivoSoundLock();
    SoundOutputClose();  // only while no tracks play
    if (qxAtomicLoad32(stop)) break;
    SoundMixService();
    // Every service wait while tracks play, and for a while after they went idle; else until woken.
    const uint32_t now = SoundNow(), serviceWait = SoundGetServiceWait();
    if (!SoundOutputIsOpen()) {
      wait = -1;
    } else if (SoundBusyCount() > 0) {
      wait = int32_t(serviceWait);
      lastBusy = now;
    } else {
      wait = now - lastBusy < 2 * (SoundGetUnderrunGrace() + serviceWait) ? int32_t(serviceWait) : -1;
    }
    KivoSoundUnlock();
  }
  if (SoundOutputIsOpen()) SoundMixService();
  KivoSoundUnlock();
  SoundOutputThreadEnd();
}
