// Getting each frame's chunk into memory and stepping through the frames. A streamed file is read
// through the read-ahead ring in 4096-byte blocks at 4096-byte aligned file positions: requests above
// 4096 bytes go straight into the destination in pieces of at most 16384, the rest through the ring.
// A preloaded file (or one in the caller's memory) keeps every chunk where it lies.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "kivo/runtime/kivo_audio_decoder.h"
#include "kivo/runtime/kivo_io.h"
#include "korvane/korva_internal.h"
#include "korvane/korva_palette.h"
#include "korvane/korva_sound.h"

namespace {

// Reads at the handle's file position from the caller's memory or the descriptor.
uint64_t SourceRead(KorvaHandle* h, uint8_t* destination, uint64_t bytes) {
  uint64_t got = 0;
  if (h->memory) {
    got = h->filePos < h->memoryBytes ? std::min(bytes, h->memoryBytes - h->filePos) : 0;
    std::memcpy(destination, h->memory + h->filePos, got);
  } else if (h->file >= 0) {
    got = KivoFileOps().read(h->file, destination, bytes);
  }
  h->filePos += got;
  return got;
}

// Accounts a file read that started at `start` ms, keeping to the simulated speed.
void AccountRead(KorvaHandle* h, uint32_t start, uint64_t bytes, bool background) {
  if (h->simulatedSpeed) {
    const uint64_t due = uint64_t(start) + bytes * 1000 / h->simulatedSpeed;
    const uint32_t now = KorvaNowMs();
    const int64_t wait = int64_t(due) - int64_t(now);
    if (wait > 0) KivoIoClockNow().sleepMs(uint32_t(std::min<int64_t>(wait, UINT32_MAX)));
  }
  const uint32_t elapsed = KorvaNowMs() - start;
  if (background) {
    h->backgroundBytes += uint32_t(bytes);
    h->backgroundMs += elapsed;
  } else {
    h->readBytes += uint32_t(bytes);
    h->readMs += elapsed;
  }
}

void EmptyRing(KorvaHandle* h) {
  h->ringRead = h->ringWrite = h->ringBase;
  h->ringEnd = h->ringBase + h->ringSize;
  h->ringCount = 0;
  h->ringFilePos = h->filePos;
}

// Takes up to `bytes` from the ring (into destination unless null); the bytes taken.
uint64_t TakeFromRing(KorvaHandle* h, uint8_t* destination, uint64_t bytes) {
  uint64_t taken = 0;
  while (taken < bytes && h->ringCount > 0) {
    const uint64_t n = std::min<uint64_t>({bytes - taken, h->ringCount, uint64_t(h->ringEnd - h->ringRead)});
    if (destination) std::memcpy(destination + taken, h->ringRead, n);
    taken += n;
    h->ringRead += n;
    h->ringCount -= uint32_t(n);
    h->ringFilePos += n;
    if (h->ringRead == h->ringEnd) {
      h->ringRead = h->ringBase;
      h->ringEnd = h->ringBase + h->ringSize;
      if (h->ringCount == 0) h->ringWrite = h->ringBase;
    }
  }
  return taken;
}

uint32_t EntrySize(const KorvaHandle* h, uint32_t entry) { return h->frameSizes[entry] & KORVA_SIZE_MASK; }

}  // namespace

uint64_t KorvaRead(KorvaHandle* h, uint8_t* destination, uint64_t bytes) {
  const uint32_t start = KorvaNowMs();
  if (!h->ringBase) {
    const uint64_t got = SourceRead(h, destination, bytes);
    if (got < bytes) h->readError = 1;
    AccountRead(h, start, got, false);
    return got;
  }
  uint64_t done = TakeFromRing(h, destination, bytes), fromFile = 0;
  if (done == bytes) return done;
  EmptyRing(h);
  if (bytes - done > KorvaRingBlock) KorvaSoundServiceIfPlaying(h);
  while (bytes - done > KorvaRingBlock) {
    const uint64_t want = bytes - done;
    const uint64_t piece = want > 16384 ? 16384 : want / KorvaRingBlock * KorvaRingBlock;
    const uint64_t got = SourceRead(h, destination + done, piece);
    done += got;
    fromFile += got;
    if (got < piece) {
      h->readError = 1;
      break;
    }
  }
  if (!h->readError && done < bytes) {
    // The rest through the ring: whole blocks, what is left over stays for later reads.
    const uint64_t rest = bytes - done;
    const uint64_t got = SourceRead(h, h->ringBase, (rest + KorvaRingBlock - 1) / KorvaRingBlock * KorvaRingBlock);
    fromFile += got;
    h->ringWrite = h->ringBase + got;
    h->ringCount = uint32_t(got);
    h->ringPeak = std::max(h->ringPeak, h->ringCount);
    done += TakeFromRing(h, destination + done, rest);
    if (got < rest) h->readError = 1;
  }
  h->ringFilePos = h->filePos - h->ringCount;
  AccountRead(h, start, fromFile, false);
  return done;
}

uint32_t KorvaReadAhead(KorvaHandle* h) {
  if (!h->ringBase || h->readError || h->currentFrame >= h->header.frameCount) return 0;
  if (uint32_t(h->ringSize) - h->ringCount < KorvaRingBlock) return 0;
  const uint32_t start = KorvaNowMs();
  const uint32_t got = uint32_t(SourceRead(h, h->ringWrite, KorvaRingBlock));
  h->ringWrite += got;
  h->ringCount += got;
  h->ringPeak = std::max(h->ringPeak, h->ringCount);
  if (h->ringWrite >= h->ringEnd) {
    h->ringEnd = h->ringWrite;  // the spare block after the ring took the overrun
    h->ringWrite = h->ringBase;
  }
  AccountRead(h, start, got, true);
  return got;
}

void KorvaSeekFile(KorvaHandle* h, uint64_t target) {
  h->filePos = target;
  if (!h->memory && h->file >= 0) KivoFileOps().seek(h->file, h->fileStart + target);
  EmptyRing(h);
  const uint64_t toBoundary = (KorvaRingBlock - target % KorvaRingBlock) % KorvaRingBlock;
  if (toBoundary == 0) return;
  const uint32_t start = KorvaNowMs();
  const uint64_t got = SourceRead(h, h->ringBase, toBoundary);
  h->ringWrite = h->ringBase + got;
  h->ringCount = uint32_t(got);
  h->ringPeak = std::max(h->ringPeak, h->ringCount);
  AccountRead(h, start, got, false);
}

void KorvaSeekFrame(KorvaHandle* h, bool wrap) {
  if (h->currentFrame == 0) {
    std::memset(h->palette, 0, sizeof h->palette);
    if (!wrap || h->paused) KorvaSoundRestart(h);
  }
  for (void* decoder : h->trackDecoder) KivoAudioMarkReset(static_cast<KivoAudioDecoder*>(decoder));
  // Tracks whose next pass began early (KorvaSoundQueueAhead) go on from their first chunk.
  if (!(wrap && h->leadFed))
    for (KorvaSoundTrack* track : h->track)
      if (track) KivoAudioMarkReset(track->decoder);
  const uint64_t offset = h->frameOffsets[h->currentFrame];
  h->currentFrameSize = EntrySize(h, h->currentFrame);
  if (!h->ringBase) {
    // Preloaded or in memory: the chunk lies in the data; one that does not is a short read.
    h->chunkPointer = h->chunkBuffer + offset;
    if (offset + h->currentFrameSize > h->chunkBufferSize) h->readError = 1;
    return;
  }
  const uint64_t target = h->firstFrameOffset + offset;
  if (target >= h->ringFilePos && target < h->ringFilePos + h->ringCount)
    TakeFromRing(h, nullptr, target - h->ringFilePos);
  else
    KorvaSeekFile(h, target);
  h->chunkPointer = h->chunkBuffer;
  if (h->currentFrameSize > h->chunkBufferSize) {
    h->readError = 1;
    return;
  }
  KorvaRead(h, h->chunkBuffer, h->currentFrameSize);
}

void KorvaLoadChunk(KorvaHandle* h) {
  h->currentFrameSize = EntrySize(h, h->currentFrame);
  if (!h->ringBase) {
    const uint64_t offset = uint64_t(h->chunkPointer - h->chunkBuffer);
    if (offset + h->currentFrameSize > h->chunkBufferSize) h->readError = 1;
    return;
  }
  h->chunkPointer = h->chunkBuffer;
  if (h->currentFrameSize > h->chunkBufferSize) {
    h->readError = 1;
    return;
  }
  KorvaRead(h, h->chunkBuffer, h->currentFrameSize);
}

void KorvaParseChunk(KorvaHandle* h) {
  const uint32_t frames = h->header.frameCount;
  bool wrapped = false;
  if (h->currentFrame >= frames) {
    if (!(h->header.flags & KORVA_FLAG_RING_FRAME)) {
      h->currentFrame = 0;
      KorvaSeekFrame(h, true);
      wrapped = true;
    } else if (h->currentFrame == frames) {
      KorvaLoadChunk(h);
    } else {
      h->currentFrame = 1 % frames;
      KorvaSeekFrame(h);
    }
  }
  h->frameDue = 0;
  h->paletteChanged = 0;
  h->chunkStart = h->chunkPointer;
  std::fill(std::begin(h->trackChunk), std::end(h->trackChunk), nullptr);
  h->videoData = nullptr;
  h->videoOffset = 0;
  if (h->readError) return;
  const uint8_t* chunk = h->chunkPointer;
  const uint64_t size = h->currentFrameSize;
  const uint8_t type = h->frameTypes[h->currentFrame];
  uint64_t at = 0;
  bool paletteApplied = false;
  if (type & KORVA_TYPE_PALETTE) {
    at = KorvaApplyPaletteChunk(h->palette, chunk, size);
    if (at == 0) {
      h->readError = 1;
      return;
    }
    paletteApplied = true;
  }
  for (uint32_t t = 0; t < KorvaTrackCount; ++t) {
    if (!(type & KorvaTypeTrackBit(t))) continue;
    uint32_t length = 0;
    if (size - at >= 4) std::memcpy(&length, chunk + at, 4);
    if (length < 4 || length > size - at) {
      std::fill(std::begin(h->trackChunk), std::end(h->trackChunk), nullptr);
      h->readError = 1;
      return;
    }
    h->trackChunk[t] = chunk + at;
    at += length;
  }
  h->videoOffset = uint32_t(at);
  h->videoData = chunk + at;
  h->paletteChanged = paletteApplied && h->lastPaletteFrame != int32_t(h->currentFrame);
  if (wrapped) KorvaSoundSeam(h);
}

void KorvaNextFrame(KorvaHandle* h) {
  if (!h) return;
  if (h->readError) {
    // Counts on, wrapping as stepping does, so a caller waiting for the last frame gets there.
    const uint32_t frames = h->header.frameCount;
    const bool ring = h->header.flags & KORVA_FLAG_RING_FRAME;
    ++h->currentFrame;
    if (h->currentFrame > frames || (h->currentFrame == frames && !ring)) h->currentFrame = ring ? 1 % frames : 0;
    return;
  }
  KorvaSoundServiceIfPlaying(h);
  KorvaCloseFrameTiming(h);
  const uint32_t oldSize = h->currentFrameSize;
  ++h->currentFrame;
  if (!h->ringBase) h->chunkPointer += oldSize;
  if (h->currentFrame < h->header.frameCount) KorvaLoadChunk(h);
  KorvaParseChunk(h);
}

void KorvaGoto(KorvaHandle* h, uint32_t frame) {
  if (!h || h->readError) return;
  const uint32_t index = std::min(frame ? frame - 1 : 0, h->header.frameCount - 1);
  if (index == h->currentFrame) return;
  h->currentFrame = index;
  h->lastPaletteFrame = -1;
  if (index) KorvaSoundJump(h);
  KorvaSeekFrame(h);
  KorvaParseChunk(h);
}
