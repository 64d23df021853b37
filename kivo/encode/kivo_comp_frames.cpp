// The frame writer: codes the window's frames through the generation's encoder, writes each behind
// its audio packets, moves the window on and checkpoints the file when due; and the summary that an
// analysis pass hands to the final pass.
#include <algorithm>
#include <cstring>
#include <span>

#include "kivo/encode/kivo_compressor_internal.h"
#include "platform/buf_file.h"
#include "platform/mem_alloc.h"
#include "platform/timer.h"

namespace {

constexpr uint64_t kCheckpointBytes = 2000000;
constexpr uint32_t kCheckpointMs = 60000;
constexpr uint32_t kConstantAlphaBit = 0x80000;

uint32_t roundUp4(uint32_t v) { return (v + 3) & ~3u; }

// The bytes the encoder aims at for window slot `slot`: the frame's target.
uint32_t frameShare(const KivoCompressor* c, uint32_t slot) { return c->windowTarget[slot]; }

// The video data as the file lays it out, or false when the encoder reported more bytes than its
// buffers hold. First generation: alpha and Y each behind a length word, then both chroma planes.
bool videoData(KivoCompressor* c, const uint32_t sizes[4], std::span<const uint8_t>* video) {
  if (c->codedOutput) {
    if (sizes[0] > c->codedCapacity) return false;
    *video = {c->codedOutput, sizes[0]};
    return true;
  }
  for (int p = 0; p < 4; ++p)
    if (sizes[p] > c->codedPlaneCapacity[p]) return false;
  uint8_t* out = c->videoScratch;
  auto plane = [&out, c, sizes](int p, bool lengthWord) {
    uint32_t padded = roundUp4(sizes[p]);
    if (lengthWord) {
      uint32_t length = padded + 4;
      for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(length >> (8 * i));
    }
    if (sizes[p]) std::memcpy(out, c->codedPlanes[p], sizes[p]);
    std::memset(out + sizes[p], 0, padded - sizes[p]);
    out += padded;
  };
  if (c->flags & KivoCompFlagAlpha) plane(3, true);
  plane(0, true);
  if (!(c->flags & KivoCompFlagGray)) {
    plane(1, false);
    plane(2, false);
  }
  *video = {c->videoScratch, static_cast<size_t>(out - c->videoScratch)};
  return true;
}

// Stays 0x80000 with the value in the top byte while every frame so far had one and the same
// constant alpha.
void trackConstantAlpha(KivoCompressor* c, uint32_t frameWord) {
  if (c->constantAlpha == 1)
    c->constantAlpha = frameWord & 0xFF080000;
  else if (!(frameWord & kConstantAlphaBit) ||
           ((c->constantAlpha & kConstantAlphaBit) && (c->constantAlpha >> 24) != (frameWord >> 24)))
    c->constantAlpha = 0;
}

// Writes frame n: one audio packet per track, then the video. Holds the file meanwhile.
bool writeFrame(KivoCompressor* c, uint32_t n, std::span<const uint8_t> video, bool key) {
  KivoCompAudioPacket packets[KivoCompMaxTracks];
  for (uint32_t t = 0; t < c->trackCount; ++t) {
    if (!KivoCompWriteAudioPacket(&c->tracks[t], n, c->rateNumerator, c->rateDenominator, c)) {
      if (c->callback) c->callback(KIVO_COMP_MESSAGE, c, "Out of memory!");
      return false;
    }
    packets[t] = KivoCompTrackPacket(&c->tracks[t]);
  }
  if (c->codedOutput && video.size() >= 4) {
    uint32_t frameWord = video[0] | video[1] << 8 | video[2] << 16 | uint32_t{video[3]} << 24;
    trackConstantAlpha(c, frameWord);
    for (size_t i = 0; i < c->layout.sliceMaxBytes.size(); ++i)
      c->layout.sliceMaxBytes[i] = std::max(c->layout.sliceMaxBytes[i], c->sliceBytes[i]);
  }
  KivoCompLayoutError e =
      KivoCompAppendFrame(&c->layout, KivoCompOutputSink(c), {packets, c->trackCount}, video, key);
  if (e != KivoCompLayoutOk) {
    // A failed write is reported when the compressor closes.
    if (e != KivoCompLayoutWriteFailed && c->callback) c->callback(KIVO_COMP_MESSAGE, c, KivoCompLayoutErrorText(e));
    return false;
  }
  c->frameVideoBytes[n] = roundUp4(static_cast<uint32_t>(video.size()));
  c->bytesWritten = c->layout.fileSize;
  c->framesWritten = c->layout.framesWritten;
  return !(c->file && c->file->error);
}

}  // namespace

void KivoCompWriteFrames(KivoCompressor* c, bool flush) {
  uint32_t toCode = flush ? c->windowCount : std::min(c->windowCount, 1u);
  uint32_t coded = 0;
  for (uint32_t slot = 0; slot < toCode; ++slot) {
    uint32_t n = c->framesWritten;
    c->frameTargets[n] = c->windowTarget[slot];
    c->framePeaks[n] = c->windowPeak[slot];
    KivoCompReportProgress(c, "Compressing", static_cast<int32_t>(n));

    uint32_t sizes[4] = {}, errors[4] = {};
    int32_t result = c->encoder->encodeFrame(c, slot, frameShare(c, slot), sizes, errors, c->quality);
    if (result == KIVO_COMP_ENCODE_FAILED) {
      c->errorFlag = 1;
      return;
    }
    if (result == KIVO_COMP_ENCODE_KEY) c->windowKey[slot] = 1;
    std::span<const uint8_t> video;
    bool written = videoData(c, sizes, &video);
    if (written) {
      KivoCompWriterEnter(c);
      written = writeFrame(c, n, video, c->windowKey[slot]);
      KivoCompWriterLeave(c);
    }
    if (!written) {
      c->errorFlag = 1;
      break;
    }
    coded++;
    if (c->cancelFlag) break;
  }

  // The frame left over moves to slot 0; its planes trade places with the coded frame's.
  uint32_t left = c->windowCount - std::min(coded, c->windowCount);
  if (coded && left) {
    c->windowTarget[0] = c->windowTarget[coded];
    c->windowPeak[0] = c->windowPeak[coded];
    c->windowKey[0] = c->windowKey[coded];
    c->windowComplexity[0] = c->windowComplexity[coded];
    std::swap(c->windowPlanes[0], c->windowPlanes[coded]);
  }
  c->windowCount = left;

  if (coded && c->file) {
    uint32_t now = TimerReadMs();
    if (c->bytesWritten > c->nextCheckpointBytes || static_cast<int32_t>(now - c->nextCheckpointTime) > 0) {
      c->nextCheckpointBytes = c->bytesWritten + kCheckpointBytes;
      c->nextCheckpointTime = now + kCheckpointMs;
      KivoCompressCheckpoint(c);
    }
  }
}

KivoCompPrepass* KivoCompBuildPrepass(KivoCompressor* c) {
  uint32_t n = c->totalFrames, m = std::min(c->framesWritten, n);
  auto* s = static_cast<KivoCompPrepass*>(MemAlloc(sizeof(KivoCompPrepass) + 5 * uint64_t{n}));
  if (!s) return nullptr;
  s->frameCount = n;
  s->targets = reinterpret_cast<uint32_t*>(s + 1);
  s->keyFlags = reinterpret_cast<uint8_t*>(s->targets + n);
  s->maxNits = s->measuredNits = 0;
  float peak;
  std::memcpy(&peak, &c->measuredPeak, sizeof peak);
  if ((c->flags & KivoCompFlagHdr) && peak != 0) KivoCompPeakNits(peak, &s->maxNits, &s->measuredNits);
  s->constantAlpha = (c->flags & KivoCompFlagAlpha) && (c->constantAlpha & kConstantAlphaBit)
                         ? static_cast<int32_t>(c->constantAlpha >> 24)
                         : -1;
  // The final pass is given the targets the analysis pass was given; a frame the pass did not reach
  // gets the last frame's.
  for (uint32_t i = 0; i < n; ++i) {
    s->targets[i] = i < m ? c->frameTargets[i] : m ? c->frameTargets[m - 1] : 1;
    s->keyFlags[i] = i < m && (c->frameIndex[i] & KivoCompIndexKeyBit);
  }
  return s;
}
