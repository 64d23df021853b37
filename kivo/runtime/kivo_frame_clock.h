// The frame clock of a handle: when the next frame is due, which late frames to skip, pause, and the
// statistics of where playback time goes. The clock follows the playback rate and, while sound plays,
// starts when the first sound is heard. Per frame the handle keeps running totals (decoding, sound
// decoding, showing, read waits) and every S-th frame end stores them in a ring of L slots that covers
// about one second; KivoGetRates reports a window of that ring, KivoGetStats the whole playback.
//
// All times are milliseconds of one 32-bit clock, the one the read-ahead uses (KivoUseIoClock; the
// process clock unless a test installs its own). Times wrap modulo 2^32: differences are taken in
// 32 bits and read as signed where they can be negative; products are formed in 64 bits or wider.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_open.h"

// What a frame costs in a window of recent frames.
struct KivoRealtimeStats {
  uint64_t readAheadSize;   // ring capacity at the read position while more can be read, else bytes buffered
  uint64_t bytesBuffered;
  uint64_t dataRate;        // bytes per second of the last frames of the window
  uint32_t frameShown;      // the last frame
  uint32_t rateNumerator, rateDenominator;  // playback rate
  uint32_t windowFrames;
  uint32_t windowMs;        // frame-end time across the window, 1 when 0
  uint32_t decodeMs, soundDecodeMs, ioWaitMs, idleReadMs, busyReadMs, showMs;  // within the window
  int32_t soundDelay;       // ms until the sound is heard; -1 unknown
};

// The whole playback so far.
struct KivoSummary {
  uint64_t averageReadSpeed;  // bytes per second of the file reads
  uint64_t memory;            // bytes the handle allocated
  uint64_t readAheadRingSize;
  uint64_t mostBuffered;
  uint64_t peakBytesPerSecond;
  uint32_t width, height;
  uint32_t playingTime;  // ms since the first frame end
  uint32_t headerRateNumerator, headerRateDenominator;
  uint32_t rateNumerator, rateDenominator;
  uint32_t openTime;
  uint32_t frameCount, framesDone;
  uint32_t skippedFrames, soundForcedFrames;
  uint32_t showTime, ioWaitTime, decodeTime, soundDecodeTime;
  uint32_t idleReadTime, busyReadTime;  // since the first frame end
  uint32_t longestGap, secondGap, frameBeforeLongest, frameBeforeSecond;
  uint32_t averageDataRate;   // bytes per second over the file
  uint32_t averageFrameBytes;
  uint32_t peakSecondStart;   // 1-based frame where the busiest second starts
};

// 1 when the caller must wait before showing the next frame, 0 when it is due (also for a null or
// failed handle, and before the first frame).
int KivoCheckFrameTime(HKIVO handle);
// Pauses (non-zero) or resumes (0) playback timing and sound; the same state again changes nothing.
// Returns the new state (0 for a null handle).
uint32_t KivoSetPaused(HKIVO handle, uint32_t paused);
// Fills the record for a window of recent frames; 0, or at least the rounded rate, means the rounded
// rate less 1. Nothing for a null handle or record.
void KivoGetRates(HKIVO handle, KivoRealtimeStats* stats, uint32_t windowFrames);
// Fills the summary of the playback so far. Nothing for a null handle or record.
void KivoGetStats(HKIVO handle, KivoSummary* summary);

// The clock's time now.
uint32_t KivoClockNow();

// Frames more than this late raise the late flag, and the sound restarts in sync at the next step.
constexpr int32_t KivoSoundResyncLateMs = 725;
// Late frames skipped in a row before one is shown regardless.
constexpr uint32_t KivoMostSkipsInRow = 4;

// Whether the frame clock runs (it is stopped while its start time is 0).
inline bool KivoClockRunning(const KivoHandle* h) { return h->clockStart != 0; }
// Whether late frames may be skipped: sound tracks open, a playback rate, not paused and sound on.
inline bool KivoFrameClockRuns(const KivoHandle* h) {
  return h->openedTrackCount && h->rateNumerator && !h->paused && h->soundOn;
}

// Starts a stopped clock from now, or from when the first track will be heard while sound plays; the
// clock stays stopped while the mixer cannot tell that yet.
void KivoClockStart(HKIVO handle);
// Stops the clock; it starts again from the next frame.
void KivoClockReset(HKIVO handle);
// Stops the clock, keeping as pause offset how much of the current frame had passed at time t (at
// most one frame).
void KivoClockReAnchor(HKIVO handle, uint32_t t);
// Milliseconds the next frame is past its due time (negative: not due yet). Needs a running clock and
// a playback rate.
int32_t KivoFrameLateness(const KivoHandle* handle, uint32_t now);
// Whether the current frame is late (1) or on time (0); a late frame with countSkips is counted as
// skipped and marked so that the conversion leaves it out. Skips at most KivoMostSkipsInRow frames in
// a row. Without sound tracks a late clock restarts instead.
int KivoFrameTimeCheck(HKIVO handle, int countSkips);
// Adds the time since the first conversion of the current frame to the show time.
void KivoAccountTimeMark(HKIVO handle);
// The clock's part of a frame end: the gap since the last one, the statistics ring, frames done, the
// clock start and the time mark.
void KivoClockFrameEnd(HKIVO handle);
