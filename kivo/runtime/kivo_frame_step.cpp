#include "kivo/runtime/kivo_frame_step.h"

#include <algorithm>

#include "kivo/runtime/kivo_frame_clock.h"
#include "kivo/runtime/kivo_readahead.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/kivo_revision.h"
#include "kivo/runtime/kivo_video_decoder.h"
#include "platform/atomics.h"
#include "platform/cpu_features.h"
#include "platform/timer.h"

namespace {

constexpr uint32_t kLoopResyncMs = 300000;
constexpr uint32_t kClaimMask = 0xFF;

uint32_t readLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool isKeyFrame(const KivoHandle* h, uint32_t frame) { return h->frameIndex[frame - 1] & 1; }

// A decode failure: the handle's error flag and the message, which every later refused decode repeats.
// The shares of one frame may fail on several decode threads at once, hence the atomic stores.
void failDecode(HKIVO h, const char* message) {
  qxAtomicStore64(&h->decodeErrorText, message);
  qxAtomicStore32(&h->errorFlag, 1);
  KivoSetError(message);
}

// Copies a read error into the error flag; true when the handle has failed.
bool readFailed(HKIVO h) {
  if (h->io.ioError && !h->errorFlag) failDecode(h, "The frame could not be read.");
  return h->errorFlag;
}

// The video data of the current frame: after one sound packet (a 32-bit length and its bytes) per
// file track. Packets that run past the frame leave no video.
const uint8_t* findVideo(HKIVO h) {
  const uint8_t* p = h->frameData;
  const uint8_t* end = p + h->frameSize;
  for (int32_t t = 0; t < h->fileTrackCount; ++t) {
    if (end - p < 4 || readLe32(p) > uint64_t(end - p - 4)) {
      if (!h->soundPacketsReported) {
        h->soundPacketsReported = 1;
        KivoSetError("A frame's sound packets run past the end of the frame; its video is not decoded.");
      }
      return end;
    }
    p += 4 + readLe32(p);
  }
  return p;
}

void setBusy(HKIVO h, uint32_t busy) { qxAtomicStore32(&h->io.frameBusy, busy); }

// Frame begin: false when there is nothing new to decode or the handle failed.
bool beginFrame(HKIVO h) {
  if (h->currentFrame == h->lastDecodedFrame) return false;
  if (readFailed(h)) return false;
  KivoAccountTimeMark(h);
  if (h->loopResync) {
    h->loopResync = 0;
    KivoRestartSound(h);
    KivoClockReset(h);
  }
  if (h->paused) KivoClockReset(h);
  h->skipState = 0;
  setBusy(h, 1);
  KivoIoFinishFrameRead(h);
  if (readFailed(h)) {
    setBusy(h, 0);
    return false;
  }
  h->videoData = findVideo(h);
  const KivoVideoDecoder* decoder = h->decoder;
  void* state = h->secondGenDecoder ? h->secondGenDecoder : h->revisionFDecoder;
  if (decoder && decoder->prepareFrame && state)
    decoder->prepareFrame(state, h->videoData, h->frameData + h->frameSize, &h->slices);
  return true;
}

void endFrame(HKIVO h) {
  const KivoVideoDecoder* decoder = h->decoder;
  if (decoder && decoder->finishFrame && h->revisionFDecoder && h->videoOn && h->frameBuffers)
    decoder->finishFrame(h->revisionFDecoder, h->frameBuffers, &h->slices);
  if (h->frameBuffers) {
    KivoFrameBufferDesc* d = h->frameBuffers;
    d->currentBuffer = (d->currentBuffer + 1) % int32_t(std::max(d->bufferCount, 1u));
    h->frameInBuffers = h->currentFrame;
  }
  KivoClockFrameEnd(h);
  h->lastDecodedFrame = h->lastFrame = h->currentFrame;
  setBusy(h, 0);
}

// The video of one claim. False on a decode failure.
bool decodeVideo(HKIVO h, uint32_t decodeFlags) {
  const uint32_t first = decodeFlags & 0xF, count = (decodeFlags >> 4) & 0xF;
  const uint8_t* end = h->frameData + h->frameSize;
  if (!h->videoOn || !h->frameBuffers || count == 0 || h->videoData >= end) return true;
  KivoDecodeCall call{nullptr, h->frameBuffers, h->videoData, end, h->keyFrame, decodeFlags & kClaimMask,
                      h->headerFlags, h->magic, &h->slices};
  const KivoVideoDecoder* decoder = h->decoder;
  if (KivoMagicIsFirstGen(h->magic)) {
    // Piece 0 is luma, piece 1 chroma and alpha.
    uint32_t flags = (h->flags & ~KIVO_DECODE_ALPHA) | KIVO_DECODE_SKIP_LUMA | KIVO_DECODE_SKIP_CHROMA;
    if (first + count > 1) flags = (flags & ~KIVO_DECODE_SKIP_CHROMA) | (h->flags & KIVO_DECODE_ALPHA);
    if (first == 0) flags &= ~KIVO_DECODE_SKIP_LUMA;
    if ((flags & KIVO_DECODE_SKIP_LUMA) && (flags & KIVO_DECODE_SKIP_CHROMA)) return true;
    call.state = h->secondGenDecoder;  // the first generation's state shares the slot
    if (!decoder || !call.state) {
      failDecode(h, kKivoNoDecoderText);
      return false;
    }
    call.claim = flags;
    decoder->decode(&call);
    return true;
  }
  if (!(qxAtomicLoad32(&CpuFeatureWord) & CPU_SSE2)) return true;
  call.state = h->secondGenDecoder ? h->secondGenDecoder : h->revisionFDecoder;
  if (!decoder || !call.state) {
    failDecode(h, kKivoNoDecoderText);
    return false;
  }
  const int result = decoder->decode(&call);
  if (result == KIVO_DECODE_OVER_LIMIT) {
    failDecode(h, kKivoOverLimitText);
    return false;
  }
  if (result == KIVO_DECODE_BAD) {
    if (!qxAtomicLoad32(&h->errorFlag)) failDecode(h, kKivoBadFrameText);
    return false;
  }
  return true;
}

// The next frame number, frame 1 after the last.
uint32_t nextFrame(const KivoHandle* h) {
  return uint32_t(h->currentFrame) >= h->frameCount ? 1 : uint32_t(h->currentFrame) + 1;
}

}  // namespace

void KivoGotoFrame(HKIVO h, uint32_t frame) {
  if (!h || !h->frameIndex) return;  // opened for its header only
  frame = std::clamp(frame, 1u, h->frameCount);
  h->slices.claimCounter = 0;
  h->soundClaimCounter = 0;
  h->skipState = 0;
  h->lastFrame = h->currentFrame;
  KivoIoFinishFrameRead(h);
  if (!h->errorFlag) {
    const uint32_t i = frame - 1;
    if (i == 0) {
      const uint32_t now = TimerReadMs();
      if (h->loopTimer == 0) h->loopTimer = now;
      if (now - h->loopTimer > kLoopResyncMs) {
        h->loopTimer = now;
        h->loopResync = 1;
      }
    }
    h->frameOffset = h->frameIndex[i] & ~uint64_t{3};
    h->keyFrame = h->frameIndex[i] & 1;
    h->frameSize = (uint32_t(h->frameIndex[i + 1]) & ~3u) - (uint32_t(h->frameIndex[i]) & ~3u);
    if (h->fileImage)
      h->frameData = h->fileImage + (h->frameOffset - (h->frameIndex[0] & ~uint64_t{3}));
    else
      KivoIoReadFrame(h);
  }
  h->currentFrame = int32_t(frame);
}

const char* KivoDecodeFailure(HKIVO h) {
  if (!h || !qxAtomicLoad32(&h->errorFlag)) return nullptr;
  if (const char* reason = qxAtomicLoad64(&h->decodeErrorText)) return reason;
  // The read-ahead sets the flag of a failed read without a text.
  return h->io.ioError ? "The frame could not be read." : "The video has failed; no more frames are decoded.";
}

int KivoDecodeDispatch(HKIVO h, uint32_t decodeFlags) {
  if (!h->frameIndex) return 0;
  if (const char* reason = KivoDecodeFailure(h)) {
    // A failed handle decodes nothing more; the reason stays the last error.
    KivoSetError(reason);
    return 0;
  }
  if (qxAtomicLoad32(&h->closeStep)) return 0;
  if ((decodeFlags & KIVO_DECODE_BEGIN) && !beginFrame(h)) return 0;
  const uint32_t videoStart = KivoClockNow();
  const bool decoded = decodeVideo(h, decodeFlags);
  const uint32_t soundStart = KivoClockNow();
  qxAtomicAdd32(&h->decodeTime, soundStart - videoStart);
  if (!decoded) {
    setBusy(h, 0);
    return 0;
  }
  if ((decodeFlags >> 4) & 0xF) KivoFrameSoundDecode(h);
  qxAtomicAdd32(&h->soundDecodeTime, KivoClockNow() - soundStart);
  if (!(decodeFlags & KIVO_DECODE_FINISH)) return 1;
  endFrame(h);
  return 1;
}

int KivoDecodeFrame(HKIVO h) {
  // The shares of a frame that decode threads work on are theirs until the caller's wait.
  if (!h || qxAtomicLoad32(&h->asyncDecoding)) return 0;
  const uint32_t claim = KivoClaimWork(&h->slices, 1, 1);
  if (!claim) return 0;
  return KivoDecodeDispatch(h, claim | KIVO_DECODE_BEGIN | KIVO_DECODE_FINISH);
}

void KivoAdvanceFrame(HKIVO h) {
  if (!h || !h->frameIndex || qxAtomicLoad32(&h->asyncDecoding)) return;
  if (KivoFrameClockRuns(h)) {
    if (!h->skipState) KivoFrameTimeCheck(h, 1);
    h->skipState = 0;
    // The sound restarts in step also when a track only played to the end of what its file gave
    // it, but that is no skip of sound. Every other restart is one. A gap in the file's last sound
    // is one too, and the ring plays on.
    const int starved = KivoSoundStarved(h);
    if (starved == KIVO_SOUND_GAP_AT_END && !h->lateFlag) {
      h->soundForcedFrames++;
    } else if (starved || h->lateFlag) {
      if (starved == KIVO_SOUND_STARVED || h->lateFlag) h->soundForcedFrames++;
      h->lateFlag = 0;
      KivoResyncSound(h);
    }
  }
  setBusy(h, 1);
  KivoAccountTimeMark(h);
  KivoGotoFrame(h, nextFrame(h));
  setBusy(h, 0);
}

uint32_t KivoFindKeyFrame(HKIVO h, uint32_t frame, uint32_t mode) {
  if (!h || !h->frameIndex) return 0;
  const uint32_t count = h->frameCount;
  const uint32_t f = frame == 0 ? 1 : std::min(frame, count);
  if (!(mode & KIVO_KEY_NOT_ITSELF) && isKeyFrame(h, f)) return f;
  switch (mode & 0x7F) {
    case KIVO_KEY_PREVIOUS:
      for (uint32_t g = f - 1; g >= 1; --g)
        if (g == 1 || isKeyFrame(h, g)) return g;
      return 0;
    case KIVO_KEY_NEXT:
      for (uint32_t g = f + 1; g <= count; ++g)
        if (isKeyFrame(h, g)) return g;
      return 0;
    case KIVO_KEY_NEAREST:
      for (uint32_t d = 1; d < count; ++d) {
        const bool below = d < f, above = f + d <= count;
        if (!below && !above) break;
        if (below && isKeyFrame(h, f - d)) return f - d;
        if (above && isKeyFrame(h, f + d)) return f + d;
      }
      return 0;
    default:
      return 0;
  }
}

void KivoSeekFrame(HKIVO h, uint32_t frame, uint32_t flags) {
  if (!h || !h->frameIndex || qxAtomicLoad32(&h->asyncDecoding)) return;
  const uint32_t target = frame == 0 ? 1 : std::min(frame, h->frameCount);
  h->skipState = 0;
  setBusy(h, 1);
  uint32_t soundStart = target;
  if (!(flags & KIVO_SEEK_NO_SOUND) && h->openedTrackCount && h->headerRateDenominator) {
    // Decoding starts up to a second early so that the sound before the target is in the tracks.
    const uint32_t second = (h->headerRateNumerator + h->headerRateDenominator - 1) / h->headerRateDenominator;
    soundStart = second < target ? target - second : 1;
  }
  const uint32_t current = uint32_t(h->currentFrame);
  if (current == target) return setBusy(h, 0);
  if ((flags & KIVO_SEEK_NO_KEY) && (flags & KIVO_SEEK_NO_SOUND)) {
    KivoGotoFrame(h, target);
    return setBusy(h, 0);
  }
  const uint32_t key = (flags & KIVO_SEEK_NO_KEY) ? target : KivoFindKeyFrame(h, target, KIVO_KEY_PREVIOUS);
  const uint32_t videoWas = h->videoOn;
  uint32_t start = key;
  if (soundStart < key) {
    start = soundStart;
    h->videoOn = 0;
  }
  if (target < current || current < start) {
    KivoGotoFrame(h, start);
    if (start == target) {
      h->videoOn = videoWas;
      KivoRestartSound(h);
      return setBusy(h, 0);
    }
  }
  const int32_t soundWas = h->soundOn;
  if (soundWas) KivoSoundSwitch(h, 0, false);
  // Video is back on from the key frame on, also when decoding continues from a frame past it.
  do {
    if (uint32_t(h->currentFrame) >= key) h->videoOn = videoWas;
    KivoDecodeFrame(h);
    KivoGotoFrame(h, nextFrame(h));
  } while (uint32_t(h->currentFrame) != target && !h->errorFlag);
  KivoClockReset(h);
  h->videoOn = videoWas;
  if (soundWas) KivoSoundSwitch(h, 1, false);
  setBusy(h, 0);
}

uint32_t KivoSetVideoOn(HKIVO h, uint32_t on) {
  if (h) h->videoOn = on;
  return on;
}
