// The frame clock's question whether the current frame is late. The clock itself (its time base,
// pause and statistics) is not part of the library yet; until it is, every frame is on time.
#pragma once

#include "kivo/runtime/kivo_open.h"

// 1 when the current frame is late; with countSkips a late frame is counted as skipped.
int KivoFrameTimeCheck(HKIVO handle, int countSkips);

// The clock's time now.
uint32_t KivoClockNow();

// Whether the frame clock runs (it is stopped while its start time is 0).
inline bool KivoClockRunning(const KivoHandle* h) { return h->clockStart != 0; }
// Whether late frames may be skipped: sound tracks open, a playback rate, not paused and sound on.
inline bool KivoFrameClockRuns(const KivoHandle* h) {
  return h->openedTrackCount && h->rateNumerator && !h->paused && h->soundOn;
}

// Stops the clock; it starts again from the next frame.
void KivoClockReset(HKIVO handle);
// Stops the clock, keeping as pause offset how much of the current frame had passed at time t (at
// most one frame).
void KivoClockReAnchor(HKIVO handle, uint32_t t);
