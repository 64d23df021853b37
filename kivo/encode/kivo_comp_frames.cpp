// The frame writer: codes the window's frames through the generation's encoder, writes each behind
// its audio packets, moves the window on and checkpoints the file when due; and the summary that an
// analysis pass hands to the final pass.
#include <algorithm>
#include <cstring>
#include <span>

#include "kivo/encode/kivo_compressor_internal.h"
#include "platform/atomics.h"
#include "platform/buf_file.h"
#include "platform/mem_alloc.h"
#include "platform/timer.h"

namespace {

constexpr uint64_t kCheckpointBytes = 2000000;
constexpr uint32_t kCheckpointMs = 60000;
constexpr uint32_t kConstantAlphaBit = 0x80000;

uint32_t roundUp4(uint32_t v) { return (v + 3) & ~3u; }

// A slot's part of the window's budget: its target, with the key bonus on a key slot when the bonus
// counts (a key rate or a summary attached).
uint64_t slotTarget(const KivoCompressor* c, uint32_t slot, bool bonusMode) {
  return uint64_t{c->windowTarget[slot]} + (bonusMode && c->windowKey[slot] ? c->keyBonus : 0);
}

// The sound still to come within the window's frames, in coded bytes: per track the PCM of
// `frames` frames (at most what is left to code) scaled by the track's compression ratio so far.
uint64_t soundEstimate(const KivoCompressor* c, uint32_t frames) {
  uint64_t total = 0;
  for (uint32_t t = 0; t < c->trackCount; ++t) {
    const KivoCompTrack& track = c->tracks[t];
    uint64_t pcm = uint64_t{frames} * track.bytesPerSecond * c->rateDenominator / c->rateNumerator;
    pcm = std::min(pcm, track.bytesToCode);
    if (track.inputCounter)
      total += static_cast<uint64_t>(static_cast<unsigned __int128>(pcm) * track.outputCounter / track.inputCounter);
  }
  return total;
}

// The byte budget of window slot `slot` from what is left of the window's budget (`budget`, after
// the sound estimate) and its weight, held between the generation's floors and the slot's peak.
uint32_t frameShare(const KivoCompressor* c, uint32_t slot, uint32_t frame, int64_t budget, uint64_t weight,
                    uint64_t totalWeight) {
  uint64_t x = 0;
  if (budget > 0)
    x = totalWeight ? static_cast<uint64_t>(static_cast<unsigned __int128>(weight) * uint64_t(budget) / totalWeight)
                    : uint64_t(budget) / c->windowCount;
  const uint64_t target = c->windowTarget[slot], peak = c->windowPeak[slot];
  const uint64_t y = uint64_t{c->lumaWidth} * c->lumaHeight, chroma = uint64_t{c->chromaWidth} * c->chromaHeight;
  const uint64_t yTerm = y / 256 + y / 64, chromaTerm = chroma / 256 + chroma / 64;
  if (c->codedOutput) {  // second generation
    if (!c->keyBonus) x = std::min(x, peak);
    if (c->windowKey[slot]) x = std::max(x, (y + chromaTerm) / 930);
    x = std::max(x, target / 20);
  } else {
    // Early versions alternate the budget so that neighbouring frames differ a little.
    if (c->version >= 101 && c->version <= 199 && x > 1024) x = frame & 1 ? x + 256 : x - 256;
    x = std::max(x, target / 10);
    const uint64_t chromaPart = c->flags & KivoCompFlagGray ? 0 : 4 * chromaTerm;
    x = std::max(x, (chromaPart + (c->flags & KivoCompFlagAlpha ? 6 : 3) * yTerm) / 8);
    if (!c->keyBonus) x = std::min(x, peak);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(x, UINT32_MAX));
}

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
  qxAtomicStore64(&c->bytesWritten, c->layout.fileSize);
  qxAtomicStore32(&c->framesWritten, c->layout.framesWritten);
  return !(c->file && c->file->error);
}

}  // namespace

void KivoCompWriteFrames(KivoCompressor* c, bool flush) {
  uint32_t toCode = flush ? c->windowCount : std::min(c->windowCount, 1u);
  if (!toCode) return;
  // The window's budget: its targets (with key bonuses when they count) plus what earlier frames saved
  // or overspent, shared by weight: the targets themselves when bonuses count (a key rate, or the
  // summary's targets), else the frames' complexities.
  const bool bonusMode = c->keyBonus != 0 || c->prepassAttached;
  int64_t windowBudget = 0;
  uint64_t weights[2] = {}, totalWeight = 0;
  for (uint32_t slot = 0; slot < c->windowCount; ++slot) {
    windowBudget += static_cast<int64_t>(slotTarget(c, slot, bonusMode));
    weights[slot] = bonusMode ? slotTarget(c, slot, true) : c->windowComplexity[slot];
    totalWeight += weights[slot];
  }
  int64_t budget = windowBudget + c->carryOver;

  uint32_t coded = 0;
  for (uint32_t slot = 0; slot < toCode; ++slot) {
    uint32_t n = c->framesWritten;
    c->frameTargets[n] = c->windowTarget[slot];
    c->framePeaks[n] = c->windowPeak[slot];
    const uint64_t start = c->bytesWritten;
    KivoCompReportProgress(c, "Compressing", static_cast<int32_t>(n));

    int64_t left = budget;
    if (!c->prepassAttached) left -= static_cast<int64_t>(soundEstimate(c, c->windowCount - slot));
    uint32_t share = frameShare(c, slot, n, left, weights[slot], totalWeight);
    uint32_t sizes[4] = {}, errors[4] = {};
    int32_t result = c->encoder->encodeFrame(c, slot, share, sizes, errors, c->quality);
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
    // The first frame's sound lead and, in a final pass, all sound lie outside the video budget.
    const uint64_t used = c->prepassAttached || n == 0 ? c->frameVideoBytes[n] : c->bytesWritten - start;
    c->carryOver += int64_t{c->windowTarget[slot]} - static_cast<int64_t>(used);
    budget -= static_cast<int64_t>(used);
    totalWeight -= weights[slot];
    if (c->cancelFlag) break;
  }
  c->carryOver = std::clamp(c->carryOver, -windowBudget, windowBudget);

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

namespace {

// The final pass's targets: the pass's budget shared in proportion to the video bytes each frame took
// at the analysis quality, no frame above its peak. The budget is the targets of the frames written,
// extrapolated from their mean to the frames the pass did not reach, less the bytes that were not
// video; frames not reached count with the mean video size. A pass of empty frames (or none) gives
// every frame 1.
void shareByPass(const KivoCompressor* c, uint32_t m, KivoCompPrepass* s) {
  using Wide = __int128;
  const uint32_t n = s->frameCount;
  uint64_t videoTotal = 0, targetTotal = 0;
  for (uint32_t i = 0; i < m; ++i) {
    videoTotal += c->frameVideoBytes[i];
    targetTotal += c->frameTargets[i];
  }
  const uint32_t d = videoTotal ? m : 0;
  if (m) targetTotal += targetTotal / m * (n - m);
  const uint64_t other = c->bytesWritten > videoTotal ? c->bytesWritten - videoTotal : 0;
  int64_t budget = targetTotal > other ? static_cast<int64_t>(targetTotal - other) : 0;
  budget = std::max<int64_t>(budget, static_cast<int64_t>(targetTotal / 20));
  const uint64_t meanSize = d ? videoTotal / d : 1;

  auto size = [&](uint32_t i) -> uint64_t { return i < d ? c->frameVideoBytes[i] : meanSize; };
  auto cap = [&](uint32_t i) -> uint64_t {
    if (!d) return 1;
    uint32_t peak = c->framePeaks[std::min(i, m - 1)];
    return peak ? peak : 1;
  };
  Wide sizeTotal = 0;
  for (uint32_t i = 0; i < n; ++i) {
    s->targets[i] = 0;
    s->keyFlags[i] = i < d && (c->frameIndex[i] & KivoCompIndexKeyBit);
    sizeTotal += size(i);
  }
  // Frames whose proportional share passes their peak get the peak; the rest share what is left.
  Wide left = budget;
  for (int round = 0; round < 32 && sizeTotal > 0 && left > 0; ++round) {
    Wide cappedSize = 0, cappedBytes = 0;
    for (uint32_t i = 0; i < n; ++i)
      if (!s->targets[i] && Wide(size(i)) * left > Wide(cap(i)) * sizeTotal) {
        s->targets[i] = static_cast<uint32_t>(cap(i));
        cappedSize += size(i);
        cappedBytes += cap(i);
      }
    if (!cappedBytes) break;
    sizeTotal -= cappedSize;
    left -= cappedBytes;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (s->targets[i]) continue;
    Wide share = sizeTotal > 0 && left > 0 ? Wide(size(i)) * left / sizeTotal : 0;
    s->targets[i] = static_cast<uint32_t>(std::max<Wide>(std::min<Wide>(cap(i), share), 1));
  }
}

}  // namespace

KivoCompPrepass* KivoCompBuildPrepass(const KivoCompressor* c) {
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
  shareByPass(c, m, s);
  return s;
}
