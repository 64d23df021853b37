// The frame clock's question whether the current frame is late. The clock itself (its time base,
// pause and statistics) is not part of the library yet; until it is, every frame is on time.
#pragma once

#include "kivo/runtime/kivo_open.h"

// 1 when the current frame is late; with countSkips a late frame is counted as skipped.
int KivoFrameTimeCheck(HKIVO handle, int countSkips);

// Whether the frame clock runs: sound tracks open, a playback rate, not paused and sound on.
inline bool KivoFrameClockRuns(const KivoHandle* h) {
  return h->openedTrackCount && h->rateNumerator && !h->paused && h->soundOn;
}
