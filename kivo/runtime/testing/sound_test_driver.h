// Test support for code that feeds the sound mixer: in-memory output drivers that record what the
// mixer writes, want a scripted number of blocks and answer a scripted queued count; a stepped
// millisecond clock; and a source that offers a fixed list of tracks. Header-only, so that every test
// binary that drives the mixer can use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kivo/runtime/sound_mixer.h"

// The state of one in-memory driver. Tests set the inputs and read the records.
struct SoundTestDriver {
  // Inputs.
  int openResult = 1;
  uint32_t blockBytes = 960;         // stored through open's pointer
  uint32_t blocksWanted = 0;         // service answers nonzero while above 0; every write takes one
  uint32_t queuedFrames = 0xFFFFFFFF;
  // Records.
  int opens = 0;
  int closes = 0;
  int services = 0;
  int drops = 0;
  uint32_t openedRate = 0;
  uint32_t openedChannels = 0;
  std::vector<std::vector<int16_t>> blocks;  // every write
};

inline SoundTestDriver soundTestDrivers[2];

// The driver tables: SoundTestDriverOps<n>() drives soundTestDrivers[n]; the second form has no
// queued op.
template <int n>
const SoundDriverOps* SoundTestDriverOps(bool withQueued = true) {
  static const SoundDriverOps ops = {
      [](uint32_t rate, uint32_t channels, uint32_t* blockBytes) {
         SoundTestDriver& d = soundTestDrivers[n];
         ++d.opens;
         d.openedRate = rate;
         d.openedChannels = channels;
         *blockBytes = d.blockBytes;
         return d.openResult;
       },
       [] { ++soundTestDrivers[n].closes; },
       []() -> uint32_t {
         SoundTestDriver& d = soundTestDrivers[n];
         ++d.services;
         return d.blocksWanted > 0 ? d.blockBytes : 0;
       },
       [](const int16_t* samples, uint32_t bytes) {
         SoundTestDriver& d = soundTestDrivers[n];
         std::vector<int16_t> block(bytes / 2);
         std::memcpy(block.data(), samples, bytes);
         d.blocks.push_back(std::move(block));
         if (d.blocksWanted > 0) --d.blocksWanted;
         return 1;
       },
       [] { return soundTestDrivers[n].queuedFrames; },
       [] { ++soundTestDrivers[n].drops; },
  };
  static const SoundDriverOps withoutQueued = {ops.open, ops.close, ops.service, ops.write, nullptr, ops.drop};
  return withQueued ? &ops : &withoutQueued;
}

// A clock the tests step by hand (SoundSetClock(SoundTestClock)).
inline uint32_t soundTestNow = 0;
inline uint32_t SoundTestClock() { return soundTestNow; }

// A source of one fixed track list: every pass offers every track of the list, in order, unless
// `offer` is cleared or, with `onlyWhenFilled`, some track holds no more than a pass's worth
// (SoundTrackBytesPerPass), as a playing source does. Counts the passes it saw.
struct SoundTestSource {
  std::vector<SoundTrack*> tracks;
  bool offer = true;
  bool onlyWhenFilled = false;
  int passes = 0;
  int lastLate = -1;
};

// Bytes between a track's read and write positions.
inline uint64_t SoundTestBuffered(const SoundTrack* t) {
  const uint8_t* write = __atomic_load_n(&t->ringWrite, __ATOMIC_ACQUIRE);
  const uint8_t* read = __atomic_load_n(&t->ringRead, __ATOMIC_ACQUIRE);
  return uint64_t((write - read) + (write < read ? t->ringSize : 0));
}

inline SoundTestSource soundTestSource;

inline const SoundSourceOps* SoundTestSourceOps() {
  static const SoundSourceOps ops = {
      [] { ++soundTestSource.passes; },
      [](void* previous) -> void* {
        return previous || !soundTestSource.offer || soundTestSource.tracks.empty() ? nullptr : &soundTestSource;
      },
      [](void*, SoundTrack* previous, int late) -> SoundTrack* {
        soundTestSource.lastLate = late;
        const std::vector<SoundTrack*>& list = soundTestSource.tracks;
        if (!previous) {
          if (soundTestSource.onlyWhenFilled)
            for (SoundTrack* t : list)
              if (SoundTestBuffered(t) <= SoundTrackBytesPerPass(t)) return nullptr;
          return list.front();
        }
        for (size_t i = 0; i + 1 < list.size(); ++i)
          if (list[i] == previous) return list[i + 1];
        return nullptr;
      },
  };
  return &ops;
}

// A track record over a ring of samples held by the caller: volume 1, centre pan, mono gains 1 on
// the front speakers, stereo left to FL and right to FR.
inline SoundTrack SoundTestTrack(std::vector<int16_t>& ring, int32_t channels, uint32_t rate) {
  SoundTrack t{};
  uint8_t* start = reinterpret_cast<uint8_t*>(ring.data());
  t.ringStart = t.ringRead = t.ringWrite = start;
  t.ringSize = uint32_t(ring.size() * 2);
  t.ringEnd = start + t.ringSize;
  t.channels = channels;
  t.sampleRate = rate;
  t.volume = 1.0f;
  t.pan = 0.5f;
  if (channels == 1) {
    t.speakerGains[0] = t.speakerGains[1] = 1.0f;
  } else {
    t.speakerGains[0] = t.speakerGains[3] = 1.0f;
  }
  return t;
}
