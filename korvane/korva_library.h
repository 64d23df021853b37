// The Korvane run-time library: opens a ".krv" file, steps through its frames, decodes each frame's
// palette and video into the caller's 8-bit picture and paces playback by a clock. Chunks are read
// through a read-ahead ring of 4096-byte blocks at 4096-byte aligned file positions, or the whole
// frame data is loaded at open. Every entry point accepts a null handle and then does nothing (or
// returns 0).
#pragma once

#include <cstdint>

#include "korvane/korva_format.h"
#include "korvane/korva_trees.h"

// KorvaOpen flags (the low bits not listed are ignored).
constexpr uint32_t KORVA_OPEN_MEMORY = 0x10;         // the source is the whole file in memory (implies preload)
constexpr uint32_t KORVA_OPEN_RATE_OVERRIDE = 0x80;  // the process-wide frame rate replaces the file's
constexpr uint32_t KORVA_OPEN_PREFILL = 0x100;       // fill the read-ahead ring before KorvaOpen returns
constexpr uint32_t KORVA_OPEN_PRELOAD = 0x200;       // read all frame data at open
constexpr uint32_t KORVA_OPEN_NO_SKIP = 0x400;       // never skip the video of a late frame
constexpr uint32_t KORVA_OPEN_SIMULATE = 0x800;      // reads keep to the process-wide simulated speed
constexpr uint32_t KORVA_OPEN_FILE_HANDLE = 0x1000;  // the source is a descriptor the caller keeps open
constexpr uint32_t KORVA_OPEN_TRACK0 = 0x2000;       // play track i with KORVA_OPEN_TRACK0 << i (i = 0..6)
constexpr uint32_t KORVA_OPEN_TRACK_BITS = 0xFE000;

// What KorvaOpen reads: a file name, a descriptor used from its current position (which becomes the
// file's start) and left open, or memory holding the file (reads past `bytes` come up short).
struct KorvaSource {
  const char* name = nullptr;
  int descriptor = -1;
  const uint8_t* memory = nullptr;
  uint64_t bytes = 0;
};

struct KorvaSoundTrack;

constexpr uint32_t KorvaRingBlock = 4096;

struct KorvaHandle {
  KorvaFileHeader header;    // frameRate replaced by the override with KORVA_OPEN_RATE_OVERRIDE
  int32_t paletteChanged;    // the last chunk parse applied a palette chunk in a frame other than lastPaletteFrame
  uint8_t palette[256 * 3 + 4];  // red, green, blue per entry, then 4 bytes cleared with it
  uint32_t currentFrame;     // 0-based; frameCount while the ring frame is loaded
  uint32_t currentFrameSize;
  uint32_t videoOffset;      // of the video part within the current chunk
  uint32_t openFlags;
  uint32_t largestFrame;
  uint32_t peakOneSecondBytes;
  int32_t peakOneSecondStart;  // 1-based
  uint32_t readError;          // sticky
  int file;                    // descriptor, -1 when none (memory, or after preloading)
  uint32_t chunkBufferSize;
  KorvaTreeBlock* trees;
  KorvaBlitTarget* target;
  uint64_t firstFrameOffset;
  uint8_t* chunkBuffer;
  const uint8_t* chunkPointer;
  int32_t lastPaletteFrame;
  uint32_t* frameSizes;  // one per table entry; frameTypes follow in the same allocation
  uint8_t* frameTypes;
  uint32_t* frameOffsets;  // per entry: where its chunk starts in the frame data
  const uint8_t* chunkStart;
  const uint8_t* trackChunk[KorvaTrackCount];
  const uint8_t* videoData;
  int32_t frameDue;
  int32_t nextFrameTime;  // 10 us units, -1 not started
  uint32_t frameTime;     // 10 us units, 0 unpaced
  KorvaSoundTrack* track[KorvaTrackCount];
  void* trackDecoder[KorvaTrackCount];
  uint32_t* audioScratch;  // the own audio decoder's 12288 bytes, made on first use
  uint32_t clockTrack;     // -1 when no track plays
  int32_t waitSound;
  int32_t paused;
  uint8_t* ringBase;
  uint8_t* ringEnd;
  uint8_t* ringRead;
  uint8_t* ringWrite;
  uint32_t ringCount;
  int32_t ringSize;
  uint64_t ringFilePos;  // file position of the byte at ringRead
  uint32_t readBytes, readMs, backgroundBytes, backgroundMs, ringPeak, memoryNow;
  uint32_t frameStartTime, videoStartTime, firstFrameTime, openMs, openReadMs, framesDone, framesSkipped;
  uint32_t videoMs, audioMs, slowestMs, secondSlowestMs, slowestFrame, secondSlowestFrame, averageFrameSize;
  uint32_t memoryPeak, simulatedSpeed, pauseFrame;
  // Where reading goes on: the caller's memory and its size, or the descriptor's start and position.
  const uint8_t* memory;
  uint64_t memoryBytes;
  uint64_t fileStart;
  uint64_t filePos;  // of the next file read, from the file's start
  uint64_t fileBytes;
  uint32_t fileHandedIn;
  uint32_t frameStarted, videoTiming;
  // The sound has ended before the pictures and been heard to its end: the timer paces the frames
  // left, as in a video without sound, until a frame has sound again.
  int32_t pacedAfterSound;
  // The caller plays the video again after its last frame (KorvaSetLooping); a copy of frame 0's
  // sound chunks, from which the next pass's first sound is queued before this pass ends.
  int32_t looping;
  uint8_t* leadCopy;
  uint64_t leadCopyBytes;
  const uint8_t* leadChunk[KorvaTrackCount];
  uint32_t lastSoundFrame;  // the last frame with a chunk for an open track
  int32_t leadFed;          // the next pass's first sound is in the rings
  int32_t seamPending;      // wrapped to frame 0, its sound not yet in the rings
  int32_t pauseFed;         // frames were fed while paused (stepped)
};

struct KorvaSummary {
  uint32_t totalMs, frameTime, openMs, framesDone, framesSkipped, soundSkips, readMs, videoMs, audioMs,
      backgroundMs, readSpeed, slowestMs, secondSlowestMs, slowestFrame, secondSlowestFrame, averageFrameSize,
      memoryPeak, ringSize, ringPeak;
};

// A new handle with frame 0's chunk loaded and parsed (not decoded), or null: also for a header that
// fails its checks (a frame time above an hour among them) and for a picture size whose frames could
// not fit in the frame data the file holds. An override's frame time above an hour is held at an
// hour. extraMemory: bytes for the read-ahead ring, -1 automatic.
KorvaHandle* KorvaOpen(const KorvaSource& source, uint32_t flags, int32_t extraMemory);
void KorvaClose(KorvaHandle* handle);
// Feeds the current frame's sound and decodes its video into the target unless the frame is skipped;
// 1 when the frame is late by the sound clock; 0 with ReadError.
int32_t KorvaDoFrame(KorvaHandle* handle);
// Loads and parses the next frame's chunk, wrapping at the end.
void KorvaNextFrame(KorvaHandle* handle);
// Loads 1-based frame n (0 counts as 1, past the end as the last).
void KorvaGoto(KorvaHandle* handle, uint32_t frame);
// Sets the picture that video decodes into (pitch in bytes, rows down); null pixels frees it.
void KorvaToBuffer(KorvaHandle* handle, uint8_t* pixels, int32_t pitch);
const uint32_t* KorvaFrameSizes(KorvaHandle* handle);
// Decodes the current frame's chunk of the track of the lowest bit in `trackMask` (KORVA_OPEN_TRACK0
// << i) into `out` of `capacity` bytes in the track's own format; the bytes, or 0 when the frame has
// no usable chunk for it or the sound does not fit.
uint32_t KorvaGetTrackData(KorvaHandle* handle, uint8_t* out, uint32_t capacity, uint32_t trackMask);
// The most bytes KorvaGetTrackData gives for track i: the larger of the header's largest chunk and
// 8 seconds of the track's sound, at most KorvaMaxTrackChunkBytes (so that damaged words cannot make
// a reader fill gigabytes from a few bytes of chunk).
uint32_t KorvaTrackDataBound(const KorvaHandle* handle, uint32_t track);
void KorvaPaletteToBgra(KorvaHandle* handle, uint8_t* table);
void KorvaSetFrameRateOverride(int32_t value);
void KorvaSetSimulatedSpeed(int32_t bytesPerSecond);
// Pause (resume 0): the sound stops where it is. Resume (non-zero): it goes on from there or, after
// frames were stepped while paused, from the start of the frame shown; a negative value makes what
// was queued silence.
int32_t KorvaPauseSound(KorvaHandle* handle, int32_t resume);
// Tells whether the caller goes on to frame 0 after the last frame (a loop): the next pass's sound
// then joins this one's without a gap.
void KorvaSetLooping(KorvaHandle* handle, int32_t looping);
int32_t KorvaSoundUseDirectSound(const char* device, uint32_t rate);
int32_t KorvaSoundUseWasapi(const char* device, uint32_t rate);
uint32_t KorvaGetSummary(KorvaHandle* handle, KorvaSummary* summary);
// 1 while the next frame is not yet due (one background read meanwhile), 0 when it is.
int32_t KorvaWait(KorvaHandle* handle);
