/*
 * Times playback from one anchor, clockStart and clockFrame: the next frame is due at clockStart
 * plus the duration of the frames finished since clockFrame. Each frame end advances framesDone,
 * stores running totals in the rings and starts a stopped clock; the caller then asks whether to
 * wait, and the late check decides whether to skip. Pause, reset and re-anchoring change the
 * anchor or the pause offset, not framesDone. The statistics functions only subtract or scale the
 * totals gathered on the way.
 */
#include "kivo/runtime/kivo_frame_clock.h"

#include <algorithm>

#include "kivo/runtime/kivo_readahead.h"
#include "kivo/runtime/kivo_service_threads.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/sound_mixer.h"
#include "platform/atomics.h"

namespace {

// What the mixer answers while it cannot tell yet when a track will be heard.
constexpr int32_t kStartDelayUnknown = 0x7FFFFFFF;

// The statistics rings, one running total per frame-end step.
enum StatisticsRing : uint32_t {
  kRingEndTime,
  kRingDecode,
  kRingSoundDecode,
  kRingShow,
  kRingIoWait,
  kRingIdleRead,  // since the first frame end
  kRingBusyRead,  // likewise
  kRingCount,
};

// The milliseconds of `frames` frames at numerator/denominator frames per second, modulo 2^32 like
// every time of the clock. 0 without a rate.
uint32_t framesToMs(uint64_t frames, uint32_t numerator, uint32_t denominator) {
  if (!numerator) return 0;
  // The total is truncated, not each frame, so rounding does not build up: 3 frames at 30/1 give
  // 100 ms, not 3 times 33.
  return uint32_t(static_cast<unsigned __int128>(frames) * denominator * 1000 / numerator);
}

// Frames the handle finished since the clock's reference frame (never negative).
uint64_t framesSince(const KivoHandle* h, uint32_t reference) {
  // The signed difference survives a wrap of the counter: with framesDone 0 and reference
  // 0xFFFFFFFF it is 1.
  const int32_t frames = int32_t(h->framesDone - reference);
  return frames > 0 ? uint64_t(frames) : 0;
}

// Needs at least one opened track, since it reads the first track state; its callers test
// openedTrackCount beforehand.
int32_t firstTrackStartDelay(const KivoHandle* h) {
  // The mixer's state changes under the sound lock (driver changes, the mix passes).
  KivoSoundLock();
  const int32_t delay = SoundTrackStartDelay(h->trackStates[0].track);
  KivoSoundUnlock();
  return delay;
}

uint32_t saturate32(unsigned __int128 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

uint64_t bytesBuffered(const KivoIoState& io) {
  // The two positions are loaded one after the other, not as a pair, so a consumer that appears
  // ahead counts as 0 instead of wrapping to a huge number.
  const uint64_t consumer = qxAtomicLoad64(&io.consumer), producer = qxAtomicLoad64(&io.producer);
  return producer > consumer ? producer - consumer : 0;
}

// Milliseconds until the sound is heard; -1 while the mixer cannot tell.
int32_t soundDelay(const KivoHandle* h, uint32_t now) {
  if (!h->openedTrackCount || !h->soundOn) return 0;
  if (KivoClockRunning(h)) return std::max(int32_t(h->clockStart - now), 0);
  int64_t delay = firstTrackStartDelay(h);
  if (delay == kStartDelayUnknown) return -1;
  // Applies the corrections KivoClockStart would make, but without using them up: a delay of 300
  // with a start delay of 200 and a pause offset of 20 leaves 80.
  if (h->trackStates[0].startDelay > 0) delay -= h->trackStates[0].startDelay;
  delay -= h->pauseOffset;
  return int32_t(std::clamp<int64_t>(delay, 0, INT32_MAX));
}

void storeRingSlot(HKIVO h, uint32_t slot, uint32_t now) {
  uint32_t* const* rings = h->statisticsRings;
  rings[kRingEndTime][slot] = now;
  rings[kRingDecode][slot] = qxAtomicLoad32(&h->decodeTime);
  rings[kRingSoundDecode][slot] = qxAtomicLoad32(&h->soundDecodeTime);
  rings[kRingShow][slot] = h->showTime;
  rings[kRingIoWait][slot] = uint32_t(h->io.waitTime);
  rings[kRingIdleRead][slot] = qxAtomicLoad32(&h->io.idleReadTime) - h->idleReadMark;
  rings[kRingBusyRead][slot] = qxAtomicLoad32(&h->io.busyReadTime) - h->busyReadMark;
}

}  // namespace

uint32_t KivoClockNow() { return KivoIoClockNow().nowMs(); }

void KivoClockStart(HKIVO h) {
  if (KivoClockRunning(h)) return;
  int64_t delay = 0;
  if (h->openedTrackCount && h->soundOn) {
    delay = firstTrackStartDelay(h);
    // The clock stays stopped and nothing has been changed, so a later call simply tries again.
    if (delay == kStartDelayUnknown) return;
    KivoTrackState& first = h->trackStates[0];
    // The track's own start delay counts once, and -1 marks it as used. Only this first start may
    // move the clock into the past; on later starts a negative delay becomes 0.
    if (first.startDelay >= 0) {
      delay -= first.startDelay;
      first.startDelay = -1;
    } else if (delay < 0) {
      delay = 0;
    }
  }
  // A negative delay wraps to the right result in 32 bits: at 5000 with a delay of -200 the start
  // is 4800. The pause offset moves it back further, so a partly elapsed frame goes on where it
  // stopped.
  const uint32_t start = KivoClockNow() + uint32_t(delay) - h->pauseOffset;
  h->clockStart = start ? start : 1;  // 0 marks a stopped clock
  h->pauseOffset = 0;
  // Anchors the last finished frame at the start time, so the next one is due one frame later, 33
  // ms at 30/1.
  h->clockFrame = h->framesDone - 1;
}

void KivoClockReset(HKIVO h) {
  h->clockStart = 0;
  h->pauseOffset = 0;
  h->clockFrame = h->framesDone;
}

void KivoClockReAnchor(HKIVO h, uint32_t t) {
  uint32_t offset = 0;
  if (h->rateNumerator && KivoClockRunning(h)) {
    // How long ago the last finished frame was due, at most one frame.
    const uint32_t lastDue =
        h->clockStart + framesToMs(framesSince(h, h->clockFrame + 1), h->rateNumerator, h->rateDenominator);
    // With clockStart 1000, clockFrame 0 and 4 frames done at 30/1, the last frame was due at
    // 1100: t = 1120 keeps 20 ms, t = 1200 is cut to 33.
    const int32_t passed = int32_t(t - lastDue);
    const uint32_t frame = framesToMs(1, h->rateNumerator, h->rateDenominator);
    offset = passed > 0 ? std::min(frame, uint32_t(passed)) : 0;
  }
  h->pauseOffset = offset;
  h->clockFrame = h->framesDone;
  h->clockStart = 0;
}

int32_t KivoFrameLateness(const KivoHandle* h, uint32_t now) {
  const uint32_t due = h->clockStart + framesToMs(framesSince(h, h->clockFrame), h->rateNumerator, h->rateDenominator);
  return int32_t(now - due);
}

int KivoFrameTimeCheck(HKIVO h, int countSkips) {
  KivoClockStart(h);
  if (h->rateNumerator && KivoClockRunning(h)) {
    const int32_t lateness = KivoFrameLateness(h, KivoClockNow());
    if (lateness >= 0 && lateness > h->lateLimit) {
      if (h->openedTrackCount) {
        // Raised whether this frame is then skipped or shown.
        if (lateness > KivoSoundResyncLateMs) h->lateFlag = 1;
        // Four late frames answer 1; the fifth clears the count and is shown.
        if (h->skipsInRow < KivoMostSkipsInRow) {
          h->skipsInRow++;
          // Without countSkips the answer is still 1 and the row still grows, but the total and
          // the skip state stay as they were.
          if (countSkips) {
            h->skippedFrames++;
            h->skipState = 2;
          }
          return 1;
        }
        h->skipsInRow = 0;  // the frame is shown after all
      } else {
        // The reset must come first, because KivoClockStart does nothing on a running clock.
        KivoClockReset(h);
        KivoClockStart(h);
      }
    }
  }
  h->skipState = 1;
  return 0;
}

void KivoAccountTimeMark(HKIVO h) {
  // 0 means already accounted and -1 that the frame has ended but has no mark yet; neither adds
  // show time.
  if (h->timeMark == 0 || h->timeMark == -1) return;
  h->showTime += KivoClockNow() - uint32_t(h->timeMark);
  h->timeMark = 0;
}

int KivoCheckFrameTime(HKIVO h) {
  if (!h || qxAtomicLoad32(&h->errorFlag) || (h->framesDone == 0 && !h->paused)) return 0;
  KivoSoundServiceFromCaller(h);
  // Returns before the time mark is accounted, so the current frame's show time keeps running
  // during a pending read.
  if (qxAtomicLoad32(&h->readPending)) return 1;
  KivoAccountTimeMark(h);
  // A paused handle, or one with open tracks but sound off, skips the timing and is told to wait.
  if (!h->paused && (!h->openedTrackCount || h->soundOn)) {
    KivoClockStart(h);
    if (KivoClockRunning(h)) {
      if (!h->rateNumerator) return 0;
      const int32_t lateness = KivoFrameLateness(h, KivoClockNow());
      if (lateness >= 0) {
        // Far behind without sound to keep step with: start over from this frame.
        if (!h->openedTrackCount && lateness > 2 * int64_t{h->lateLimit}) KivoClockReset(h);
        // The frame is due even if the clock was just reset; the next call restarts it, with the
        // following frame one frame time away.
        return 0;
      }
    } else if (int32_t(h->framesDone - h->clockFrame) < 0) {
      return 0;
    }
  }
  // The caller waits; a handle that reads on the caller's thread uses the time to read ahead.
  if (!h->io.threadReads && !h->fileImage) KivoIoReadAheadOnce(h);
  return 1;
}

uint32_t KivoSetPaused(HKIVO h, uint32_t paused) {
  if (!h) return 0;
  const uint32_t p = paused ? 1 : 0;
  if (p == h->paused) return p;
  // Ending the sound pause before the flag is cleared, and starting it after the flag is set,
  // keeps both sound calls within the paused state.
  if (!p) KivoSoundPauseEnd(h);
  KivoAccountTimeMark(h);
  h->lastFrameEndTime = 0;  // the pause is no gap between frames
  qxAtomicStore32(&h->paused, p);  // the sound thread skips paused handles
  const uint32_t now = KivoClockNow();
  if (!p) {
    if (KivoClockRunning(h)) {
      // Shifts the start by the length of the pause: a clock started at 1000 and paused at 1500
      // keeps 500, and resuming at 9000 gives 8500.
      const uint32_t start = now - h->pauseOffset;
      h->clockStart = start ? start : 1;
    }
    return 0;
  }
  KivoSoundPauseStart(h);
  // Without tracks the clock is stopped here, so no offset is kept and playback is timed afresh
  // after the pause.
  if (!h->openedTrackCount) KivoClockReset(h);
  if (KivoClockRunning(h)) h->pauseOffset = now - h->clockStart;
  return 1;
}

void KivoClockFrameEnd(HKIVO h) {
  const uint32_t now = KivoClockNow();
  if (h->lastFrameEndTime) {
    const uint32_t gap = now - h->lastFrameEndTime;
    const uint32_t frame = uint32_t(h->lastDecodedFrame);
    // Keeps the two longest gaps: a new longest moves the old one to second place, and one equal
    // to the longest can still take second.
    if (gap > h->longestGaps[0]) {
      h->longestGaps[1] = h->longestGaps[0];
      h->longestGapFrames[1] = h->longestGapFrames[0];
      h->longestGaps[0] = gap;
      h->longestGapFrames[0] = frame;
    } else if (gap > h->longestGaps[1]) {
      h->longestGaps[1] = gap;
      h->longestGapFrames[1] = frame;
    }
  }
  h->lastFrameEndTime = now;

  const uint32_t before = h->ringPosition;
  if (h->framesDone % h->ringStep == 0) {
    // The ring fills downwards, from 0 back to the last slot, so older entries lie at higher
    // indexes, as KivoGetRates expects.
    h->ringPosition = before ? before - 1 : h->ringLength - 1;
    storeRingSlot(h, h->ringPosition, now);
  }
  if (h->framesDone == 0) {
    // The slot before the first frame ends one ring step earlier with nothing spent, so that a
    // window exists from the first frame on; the read times count from here.
    if (before != h->ringPosition)
      for (uint32_t r = kRingDecode; r < kRingCount; ++r) h->statisticsRings[r][before] = 0;
    h->statisticsRings[kRingEndTime][before] =
        now - framesToMs(h->ringStep, h->headerRateNumerator, h->headerRateDenominator);
    h->firstFrameTime = now;
    h->idleReadMark = qxAtomicLoad32(&h->io.idleReadTime);
    h->busyReadMark = qxAtomicLoad32(&h->io.busyReadTime);
    // This slot was stored before the read marks were taken, so its read times are set to 0 to
    // match them.
    h->statisticsRings[kRingIdleRead][h->ringPosition] = 0;
    h->statisticsRings[kRingBusyRead][h->ringPosition] = 0;
  }
  // Counted before the clock starts, because the start anchors at framesDone - 1, the frame that
  // just ended.
  h->framesDone++;
  KivoClockStart(h);
  h->timeMark = -1;
}

void KivoGetRates(HKIVO h, KivoRealtimeStats* s, uint32_t windowFrames) {
  if (!h || !s) return;
  *s = KivoRealtimeStats{};
  const uint32_t rounded = std::max(h->roundedRate, 1u);
  if (windowFrames == 0 || windowFrames >= rounded) windowFrames = rounded - 1;
  const uint32_t current = h->currentFrame > 0 ? uint32_t(h->currentFrame) : 1;
  // Stays within the frames up to the current one, and at least 1 so that the division below is
  // defined.
  const uint32_t e = std::max(std::min(current - 1, windowFrames), 1u);

  s->readAheadSize = KivoIoBufferSize(h);
  s->bytesBuffered = bytesBuffered(h->io);
  if (h->frameIndex) {
    // The low two bits of an index entry are not part of the offset.
    const uint64_t end = h->frameIndex[current] & ~uint64_t{3};
    const uint64_t start = h->frameIndex[current - e] & ~uint64_t{3};
    const unsigned __int128 bytes = end > start ? end - start : 0;
    s->dataRate = uint64_t(bytes * h->headerRateNumerator / (uint64_t{e} * h->headerRateDenominator));
  }
  s->frameShown = h->lastFrame > 0 ? uint32_t(h->lastFrame) : 0;
  s->rateNumerator = h->rateNumerator;
  s->rateDenominator = h->rateDenominator;

  const uint32_t length = std::max(h->ringLength, 1u), step = std::max(h->ringStep, 1u);
  // Whole ring steps only: 9 frames at a step of 2 give 4 steps, reported as 8 frames. One slot
  // fewer than the length is the furthest reach.
  const uint32_t steps = std::min(e / step, length - 1);
  s->windowFrames = step * std::max(steps, 1u);
  const uint32_t newer = h->ringPosition, older = (h->ringPosition + std::max(steps, 1u)) % length;
  uint32_t* const* rings = h->statisticsRings;
  // Unsigned subtraction stays right when a total has wrapped; a ring that does not exist counts
  // as 0.
  auto across = [&](uint32_t ring) { return rings[ring] ? rings[ring][newer] - rings[ring][older] : 0u; };
  s->windowMs = std::max(across(kRingEndTime), 1u);
  s->decodeMs = across(kRingDecode);
  s->soundDecodeMs = across(kRingSoundDecode);
  s->ioWaitMs = across(kRingIoWait);
  s->idleReadMs = across(kRingIdleRead);
  s->busyReadMs = across(kRingBusyRead);
  s->showMs = across(kRingShow);
  s->soundDelay = soundDelay(h, KivoClockNow());
}

void KivoGetStats(HKIVO h, KivoSummary* s) {
  if (!h || !s) return;
  *s = KivoSummary{};
  const KivoIoState& io = h->io;
  const uint32_t readMs = qxAtomicLoad32(&io.readTime);
  s->averageReadSpeed = qxAtomicLoad64(&io.bytesRead) * 1000 / std::max(readMs, 1u);
  s->memory = h->bytesAllocated;
  s->readAheadRingSize = io.readAheadSize;
  s->mostBuffered = qxAtomicLoad64(&io.mostBuffered);
  s->peakBytesPerSecond = h->peakBytesPerSecond;
  s->width = h->width;
  s->height = h->height;
  // Plain clock time since the first frame end, so pauses are included.
  s->playingTime = h->framesDone ? KivoClockNow() - h->firstFrameTime : 0;
  s->headerRateNumerator = h->headerRateNumerator;
  s->headerRateDenominator = h->headerRateDenominator;
  s->rateNumerator = h->rateNumerator;
  s->rateDenominator = h->rateDenominator;
  s->openTime = h->openTime;
  s->frameCount = h->frameCount;
  s->framesDone = h->framesDone;
  s->skippedFrames = h->skippedFrames;
  s->soundForcedFrames = h->soundForcedFrames;
  s->showTime = h->showTime;
  s->ioWaitTime = uint32_t(io.waitTime);
  s->decodeTime = qxAtomicLoad32(&h->decodeTime);
  s->soundDecodeTime = qxAtomicLoad32(&h->soundDecodeTime);
  // The read marks are taken at the first frame end; until then both times stay 0.
  if (h->framesDone) {
    s->idleReadTime = qxAtomicLoad32(&io.idleReadTime) - h->idleReadMark;
    s->busyReadTime = qxAtomicLoad32(&io.busyReadTime) - h->busyReadMark;
  }
  s->longestGap = h->longestGaps[0];
  s->secondGap = h->longestGaps[1];
  s->frameBeforeLongest = h->longestGapFrames[0];
  s->frameBeforeSecond = h->longestGapFrames[1];
  if (h->frameIndex && h->frameCount) {
    // The bytes from the first frame to the end of the file.
    const uint64_t first = h->frameIndex[0] & ~uint64_t{3};
    const uint64_t dataEnd = h->dataSize + 8;
    const unsigned __int128 bytes = dataEnd > first ? dataEnd - first : 0;
    // Multiplied before dividing to keep precision: 180000 bytes in 60 frames at 30/1 give 90000
    // per second. Results too large for the field are capped.
    s->averageDataRate =
        saturate32(bytes * h->headerRateNumerator / (uint64_t{h->headerRateDenominator} * h->frameCount));
    s->averageFrameBytes = saturate32(bytes / h->frameCount);
  }
  s->peakSecondStart = h->peakWindowStart + 1;
}
