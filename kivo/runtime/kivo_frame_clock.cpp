#include "kivo/runtime/kivo_frame_clock.h"

#include <algorithm>

#include "kivo/runtime/kivo_io.h"

int KivoFrameTimeCheck(HKIVO, int) { return 0; }

uint32_t KivoClockNow() { return KivoIoClockNow().nowMs(); }

void KivoClockReset(HKIVO h) {
  h->clockStart = 0;
  h->pauseOffset = 0;
  h->clockFrame = h->framesDone;
}

void KivoClockReAnchor(HKIVO h, uint32_t t) {
  if (!h->rateNumerator) return;
  const int64_t frame = int64_t{h->rateDenominator} * 1000 / h->rateNumerator;
  const int64_t due = int64_t{h->rateDenominator} * int64_t(h->framesDone - h->clockFrame - 1) * 1000 / h->rateNumerator;
  const int64_t passed = std::max<int64_t>(int32_t(t - h->clockStart) - due, 0);
  h->pauseOffset = uint32_t(std::min(frame, passed));
  h->clockFrame = h->framesDone;
  h->clockStart = 0;
}
