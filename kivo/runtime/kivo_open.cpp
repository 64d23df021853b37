#include "kivo/runtime/kivo_open.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_header.h"
#include "kivo/runtime/kivo_readahead.h"
#include "kivo/runtime/kivo_registry.h"
#include "kivo/runtime/kivo_revision.h"
#include "kivo/runtime/kivo_service_threads.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/kivo_video_decoder.h"
#include "platform/atomics.h"
#include "platform/cpu_features.h"
#include "platform/timer.h"

namespace {

// Presets of the next open: unlocked process-wide values, as callers set them on the opening thread.
struct Presets {
  uint64_t fileOffset = 0;
  int32_t rateNumerator = -1, rateDenominator = 1;
  uint64_t ioBufferSize = ~uint64_t{0};
  int32_t simulatedRate = -1;
  uint32_t trackCount = 1;
  uint32_t trackIds[KivoMaxPresetTracks] = {};
};
Presets presets;

// The last-error text: one buffer for every handle and thread, written and read under a lock, since
// decode threads report into it too.
std::mutex errorLock;
char errorText[256];

uint32_t openSerialCounter;

constexpr uint32_t kMaxErrorChars = 254;
constexpr uint64_t kArenaBase = 132080;
constexpr uint64_t kArenaChunk = 65536;
constexpr uint64_t kHeaderOnlyArenaExtra = 24552;
constexpr uint64_t kHeaderOnlyImageSlack = 5120;
constexpr uint64_t kFrameReadSlack = 5376;

void setErrorLocked(const char* message) {
  size_t n = std::min(std::strlen(message), size_t{kMaxErrorChars});
  std::memcpy(errorText, message, n);
  errorText[n] = 0;
}

// The decoder a handle of this open gets: the registered one of the revision's family, none in GPU
// mode for the integer second generation.
const KivoVideoDecoder* openDecoder(const KivoOpenParams& p) {
  if (p.gpuMode && KivoMagicIsVK2gToN(p.values.magic)) return nullptr;
  return KivoVideoDecoderFor(p.values.magic);
}

KivoDecoderParams decoderParams(const KivoHeaderValues& v, const KivoSliceLayout* slices, const uint32_t* limits) {
  return {v.magic, v.width, v.height, v.flags, slices, limits};
}

// Bytes of decoder state the revision needs: 0 without a decoder, which leaves the handle without
// state (it opens, and its decodes fail with the dispatch's "no decoder" message).
uint64_t decoderStateSize(const KivoOpenParams& p) {
  const KivoVideoDecoder* decoder = openDecoder(p);
  if (!decoder) return 0;
  const KivoDecoderParams params = decoderParams(p.values, &p.slices, p.sliceLimits);
  return decoder->stateSize(&params);
}

void takePresets(KivoOpenParams* p) {
  p->presetOffset = presets.fileOffset;
  p->presetIoBufferSize = presets.ioBufferSize;
  p->presetRateNumerator = presets.rateNumerator;
  p->presetRateDenominator = presets.rateDenominator;
  p->presetSimulatedRate = presets.simulatedRate;
  p->presetTrackCount = presets.trackCount;
  std::copy_n(presets.trackIds, KivoMaxPresetTracks, p->presetTrackIds);
  presets.fileOffset = 0;
  presets.rateNumerator = -1;
  presets.ioBufferSize = ~uint64_t{0};
  presets.simulatedRate = -1;
  presets.trackCount = 1;
  presets.trackIds[0] = 0;
}

uint32_t mergeFlags(uint32_t openFlags, uint32_t headerFlags, uint32_t magic) {
  uint32_t flags = openFlags | (headerFlags & (KIVO_FLAG_SLICE_CODE | KIVO_FLAG_FULL_RANGE | KIVO_FLAG_GRAYSCALE |
                                               KIVO_FLAG_NEW_AUDIO));
  if (!(headerFlags & KIVO_FLAG_ALPHA)) flags &= ~KIVO_OPEN_ALPHA;
  flags = (flags & ~KIVO_FLAG_FIFTH_PLANE) | (headerFlags & KIVO_FLAG_FIFTH_PLANE);
  if (KivoMagicIsKVOfgh(magic)) flags |= KIVO_FLAG_OLD_FIRST_GEN;
  return flags;
}

// Copies the checked header values and the derived geometry into a zeroed handle.
void fillHandle(HKIVO h, const KivoOpenParams& p) {
  const KivoHeaderValues& v = p.values;
  h->width = v.width;
  h->height = v.height;
  h->frameCount = v.frameCount;
  h->indexEntries = v.indexEntries;
  h->headerRateNumerator = v.rateNumerator;
  h->headerRateDenominator = v.rateDenominator;
  h->rateNumerator = v.rateNumerator;
  h->rateDenominator = v.rateDenominator;
  if ((p.openFlags & KIVO_OPEN_FRAME_RATE) && p.presetRateNumerator != -1) {
    h->rateNumerator = static_cast<uint32_t>(p.presetRateNumerator);
    h->rateDenominator = static_cast<uint32_t>(p.presetRateDenominator);
  }
  h->flags = p.mergedFlags;
  h->headerFlags = v.flags;
  h->largestFrame = v.largestFrame;
  h->fileTrackCount = static_cast<int32_t>(v.trackCount);
  h->magic = v.magic;
  h->dataSize = v.dataSize;
  h->startOffset = p.videoStart;
  h->extensionLength = p.extensionLength;
  h->roundedRate = p.roundedRate;
  h->ringStep = (p.roundedRate + 249) / 250;
  h->ringLength = (h->ringStep + p.roundedRate - 1) / h->ringStep;
  h->currentFrame = -1;
  h->videoOn = 1;
  h->timeMark = -1;
  h->gpuMode = p.gpuMode;
  h->io = p.io;
}

// The steps after the tables are in memory: frame index, track formats, colour block, slice layout and
// the handle's own buffers.
KivoOpenError setUpHandle(HKIVO h, KivoOpenParams* p) {
  const KivoHeaderValues& v = p->values;
  KivoArena* arena = h->arena;
  bool inMemory = p->openFlags & KIVO_OPEN_MEMORY_IMAGE;
  uint32_t* limits = nullptr;
  if (KivoMagicIsSecondGen(v.magic)) limits = static_cast<uint32_t*>(KivoArenaAlloc16(arena, 4 * KivoSliceLimitEntries));
  for (uint32_t*& ring : h->statisticsRings) ring = static_cast<uint32_t*>(KivoArenaAlloc16(arena, 4 * uint64_t{h->ringLength}));
  if (p->decoderStateSize) {
    void* state = KivoArenaAlloc(arena, p->decoderStateSize, 64);
    // "VK2f" has a slot of its own; the other revisions, the first generation too, share one.
    (v.magic == KivoMagic("VK2f") ? h->revisionFDecoder : h->secondGenDecoder) = state;
  }
  auto* extension = static_cast<uint8_t*>(KivoArenaAlloc16(arena, p->extensionLength));
  if (KivoArenaTakeFailure(arena)) return KIVO_ERROR_OUT_OF_MEMORY;
  if (limits) std::copy_n(p->sliceLimits, KivoSliceLimitEntries, limits);
  h->sliceLimits = limits;
  for (uint32_t* ring : h->statisticsRings) std::fill_n(ring, h->ringLength, 0u);

  std::memcpy(extension, p->extension, p->extensionLength);
  const uint8_t* tables = p->tables;
  h->trackMaxSizes = reinterpret_cast<const uint32_t*>(tables);
  h->trackFormats = h->trackMaxSizes + v.trackCount;
  h->trackIds = h->trackFormats + v.trackCount;
  const uint8_t* words = tables + 12 * uint64_t{v.trackCount};
  uint64_t* index;
  if (inMemory) {
    index = static_cast<uint64_t*>(KivoArenaAlloc16(arena, uint64_t{v.indexEntries} * 8 + 16));
    if (!index || KivoArenaTakeFailure(arena)) return KIVO_ERROR_OUT_OF_MEMORY;
  } else {
    index = reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(words) + 7) & ~uintptr_t{7});
  }
  uint64_t dataLimit = p->imageLength ? p->imageLength : ~uint64_t{0};
  uint32_t largestSize = 0;
  if (KivoOpenError e =
          KivoWidenFrameIndex(words, v.frameCount, v.largestFrame, &h->dataSize, dataLimit, index, &largestSize);
      e != KIVO_ERROR_NONE)
    return e;
  h->frameIndex = index;
  KivoPeakSecond(index, v.frameCount, p->roundedRate, &h->peakBytesPerSecond, &h->peakWindowStart);
  if ((index[0] & ~uint64_t{3}) < KivoFixedPartBytes(p->extensionLength, v.indexEntries, v.trackCount))
    return KIVO_ERROR_BAD_FRAME_SIZE;
  // The frame read buffer holds the largest frame of the index: the header's largest-frame field only
  // bounds the frames, and a damaged one could ask for 256 MB that no frame uses.
  if (!inMemory && !(p->openFlags & KIVO_OPEN_PRELOAD)) {
    h->frameReadBuffer = static_cast<uint8_t*>(KivoArenaAlloc(arena, uint64_t{largestSize} + kFrameReadSlack, 64));
    if (KivoArenaTakeFailure(arena)) return KIVO_ERROR_OUT_OF_MEMORY;
  }

  for (uint32_t t = 0; t < v.trackCount; ++t) {
    uint32_t format;
    std::memcpy(&format, h->trackFormats + t, 4);
    if ((format & 0x90000000) && (format & 0xFFFF) == 0) return KIVO_ERROR_CORRUPT_HEADER;
  }

  uint32_t block = KivoReadColourBlock(v.magic, h->flags, v.flags, extension, &h->colourMatrix);
  h->extension = extension + block;
  h->extensionLength = p->extensionLength - block - p->sliceLimitBytes;
  Kivo2SliceLayout(v.magic, v.flags, v.width, v.height, &h->slices);
  h->decoder = openDecoder(*p);
  void*& state = v.magic == KivoMagic("VK2f") ? h->revisionFDecoder : h->secondGenDecoder;
  const KivoDecoderParams params = decoderParams(v, &h->slices, h->sliceLimits);
  if (state && !h->decoder->init(state, &params)) state = nullptr;
  if (inMemory) {
    h->fileImage = static_cast<const uint8_t*>(p->name) + (index[0] & ~uint64_t{3});
    h->imageEnd = static_cast<const uint8_t*>(p->name) + (p->imageLength ? p->imageLength : h->dataSize + 8);
  }
  return KIVO_ERROR_NONE;
}

// Positions the handle on frame 1 without decoding: offset, size and key flag from the index, and the
// bytes themselves from memory or through the read-ahead ring.
void positionOnFirstFrame(HKIVO h) {
  h->lastFrame = h->currentFrame;
  h->slices.claimCounter = 0;
  h->frameOffset = h->frameIndex[0] & ~uint64_t{3};
  h->keyFrame = h->frameIndex[0] & 1;
  h->frameSize = (static_cast<uint32_t>(h->frameIndex[1]) & ~3u) - (static_cast<uint32_t>(h->frameIndex[0]) & ~3u);
  if (h->fileImage)
    h->frameData = h->fileImage;
  else
    KivoIoReadFrame(h);
  h->currentFrame = 1;
}

KivoOpenError openHeaderOnly(HKIVO h, KivoOpenParams* p) {
  uint64_t fileSize = p->values.dataSize + 8;
  h->flags |= KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_PRELOAD;
  if (p->openFlags & KIVO_OPEN_MEMORY_IMAGE) {
    if (p->imageLength != 0 && p->imageLength < fileSize) return KIVO_ERROR_READ_FILE;
    h->fileImage = static_cast<const uint8_t*>(p->name);
  } else {
    auto* image = static_cast<uint8_t*>(KivoArenaAlloc(h->arena, fileSize + kHeaderOnlyImageSlack, 64));
    if (!image || KivoArenaTakeFailure(h->arena)) return KIVO_ERROR_OUT_OF_MEMORY;
    if (KivoIoReadAt(&h->io, 0, image, fileSize) < fileSize) return KIVO_ERROR_READ_FILE;
    h->fileImage = image;
  }
  h->bytesAllocated = KivoArenaTotal(h->arena);
  if (KivoOpenError e = KivoCheckHeaderOnlyImage(h->fileImage, p->values, p->extensionLength); e != KIVO_ERROR_NONE)
    return e;
  // The extension and the track tables as they lie in the image, so the header fields that count
  // them point at their bytes.
  h->extension = h->fileImage + KivoHeaderBytes;
  h->trackMaxSizes = reinterpret_cast<const uint32_t*>(h->extension + p->extensionLength);
  h->trackFormats = h->trackMaxSizes + p->values.trackCount;
  h->trackIds = h->trackFormats + p->values.trackCount;
  return KIVO_ERROR_NONE;
}

int fileClosed(void* handle, void*) { return qxAtomicLoad32(&static_cast<HKIVO>(handle)->io.fileOpen) == 0; }

// Frees what a failed open made; the caller's descriptor and memory image stay.
HKIVO failOpen(KivoIoState* io, KivoArena* arena, KivoOpenError code) {
  KivoIoClose(io);
  KivoArenaFree(arena);
  KivoSetErrorCode(code);
  return nullptr;
}

// The close from the step it has reached: 0 when a wait ran out (limit in microseconds, negative for
// none), 1 when the handle is freed. Decode threads, read-ahead and the sound thread each hold a
// reference or a lock of the slot while they use the handle, so once the slot is closing and free of
// them nothing can reach the handle any more.
int closeSequence(HKIVO h, int64_t limitMicroseconds) {
  int32_t limitMs = limitMicroseconds < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>((limitMicroseconds + 999) / 1000, INT32_MAX));
  for (;;) {
    uint32_t step = qxAtomicLoad32(&h->closeStep);
    switch (step) {
      case 2:  // an asynchronous decode in progress: its threads see the close and stop decoding
        if (!KivoDecodeFrameAsyncWait(h, static_cast<int32_t>(std::min<int64_t>(limitMicroseconds, INT32_MAX))))
          return 0;
        break;
      case 3:  // a file still open: the read-ahead thread closes the files of closing handles
        if (qxAtomicLoad32(&h->io.fileOpen)) {
          if (!h->io.threadReads) {
            KivoIoClose(&h->io);
          } else {
            KivoServiceThreadWake(KIVO_SERVICE_IO);
            if (!KivoRegistryWaitFor(h->registrySlot, 0, fileClosed, nullptr, limitMs)) return 0;
          }
        }
        break;
      case 4:
        KivoRegistryMarkClosing(h->registrySlot);
        break;
      case 5:
        if (h->registrySlot && !KivoRegistryWaitFor(h->registrySlot, KIVO_SLOT_BUSY, nullptr, nullptr, limitMs))
          return 0;
        break;
      case 6:
        KivoEndSoundTracks(h);
        KivoRegistryClear(h->registrySlot);
        break;
      default:  // step 7: the service threads, waiting for those this handle was the last user of
        if (!KivoServiceThreadsRelease(h, limitMs)) return 0;
        KivoArenaFree(h->arena);
        return 1;
    }
    qxAtomicStore32(&h->closeStep, step + 1);
  }
}

}  // namespace

const char* KivoOpenErrorText(KivoOpenError code) {
  static const char* const texts[] = {
      "Kivo Error",
      "Error opening file.",
      "Not a Kivo file.",
      "The file doesn't contain any compressed frames yet.",
      "The file has a corrupt header.",
      "Kivo 2.0/2.1 files are not supported.",
      "No Kivo 1 support.",
      "Error reading Kivo header.",
      "Error reading Kivo file.",
      "This file has bad frame size data.",
      "Out of memory.",
      "Too many open Kivos.",
  };
  return (code >= 0 && code <= KIVO_ERROR_TOO_MANY) ? texts[code] : texts[0];
}

void KivoSetError(const char* message) {
  std::lock_guard lock(errorLock);
  setErrorLocked(message ? message : KivoOpenErrorText(KIVO_ERROR));
}

void KivoSetErrorCode(KivoOpenError code) {
  std::lock_guard lock(errorLock);
  if (code == KIVO_ERROR_OPEN_FILE && errorText[0]) return;
  setErrorLocked(KivoOpenErrorText(code));
}

const char* KivoLastError() {
  thread_local char copy[sizeof errorText];
  std::lock_guard lock(errorLock);
  std::memcpy(copy, errorText, sizeof copy);
  return copy;
}

void KivoPresetFileOffset(uint64_t offset) { presets.fileOffset = offset; }

void KivoPresetFrameRate(int32_t numerator, int32_t denominator) {
  if (numerator == 0 || denominator == 0) return;  // a zero term would divide by zero later
  presets.rateNumerator = numerator;
  presets.rateDenominator = denominator;
}

void KivoPresetIOBufferSize(uint64_t bytes) { presets.ioBufferSize = bytes; }

void KivoPresetSimulatedRate(int32_t bytesPerSecond) { presets.simulatedRate = bytesPerSecond; }

uint32_t KivoPresetSoundTracks(uint32_t count, const uint32_t* ids) {
  count = ids ? std::min(count, KivoMaxPresetTracks) : 0;
  std::copy_n(ids, count, presets.trackIds);
  presets.trackCount = count;
  return count;
}

HKIVO KivoOpen(const void* name, uint32_t openFlags, uint64_t imageLength) {
  KivoOpenParams params{};
  KivoOpenParams* p = &params;
  takePresets(p);
  p->name = name;
  p->openFlags = openFlags;
  p->imageLength = (openFlags & KIVO_OPEN_MEMORY_IMAGE) ? imageLength : 0;
  p->io.fd = -1;

  CpuDetectFeatures(0, 0);
  uint32_t openStart = TimerReadMs();
  KivoSetError("");
  if (!KivoLibraryInit()) return failOpen(&p->io, nullptr, KIVO_ERROR);

  if (KivoOpenError e = KivoReadHeader(p); e != KIVO_ERROR_NONE) return failOpen(&p->io, nullptr, e);
  const KivoHeaderValues& v = p->values;
  bool headerOnly = openFlags & KIVO_OPEN_HEADER_ONLY;
  if (p->openFlags & KIVO_OPEN_GPU) {
    p->gpuMode = 1;
    p->openFlags = (p->openFlags & ~KIVO_OPEN_GPU) | KIVO_OPEN_NO_FRAME_BUFFERS;
  }
  p->mergedFlags = mergeFlags(p->openFlags, v.flags, v.magic);
  p->roundedRate = std::max<uint32_t>(
      static_cast<uint32_t>((uint64_t{v.rateDenominator} / 2 + v.rateNumerator) / v.rateDenominator), 1);
  std::fill(std::begin(p->sliceLimits), std::end(p->sliceLimits), 0xFFFFFFFFu);
  if (!headerOnly) {
    if (KivoMagicIsSecondGen(v.magic)) {
      Kivo2SliceLayout(v.magic, v.flags, v.width, v.height, &p->slices);
      uint32_t block = (v.flags & KIVO_FLAG_FIFTH_PLANE) ? 12 : (v.flags & KIVO_FLAG_COLOUR_BLOCK) ? 24 : 0;
      if (p->extensionLength > block + 4)
        p->sliceLimitBytes = Kivo2ReadSliceLimits(p->sliceLimits, p->extension + block + 4,
                                                  p->extensionLength - block - 4, v.flags & KIVO_FLAG_ALPHA,
                                                  v.flags & KIVO_FLAG_FIFTH_PLANE, &p->slices);
    }
    p->decoderStateSize = decoderStateSize(*p);
  }

  // A header-only open holds the whole file: one that is shorter than its header says is refused
  // before its size is allocated.
  bool inMemory = openFlags & KIVO_OPEN_MEMORY_IMAGE;
  if (headerOnly && !inMemory && KivoIoSize(&p->io) < v.dataSize + 8) return failOpen(&p->io, nullptr, KIVO_ERROR_READ_FILE);
  // The track tables and the index are read into the arena: a file too short to hold them gets the
  // error of their read before their size is allocated (a size that cannot be had refuses nothing).
  if (!headerOnly && !inMemory) {
    const uint64_t fileBytes = KivoIoSize(&p->io);
    const uint64_t tablesEnd =
        KivoHeaderBytes + p->extensionLength + 12 * uint64_t{v.trackCount} + 4 * (uint64_t{v.indexEntries} + 1);
    if (fileBytes != 0 && fileBytes < tablesEnd) return failOpen(&p->io, nullptr, KIVO_ERROR_READ_HEADER);
  }
  uint64_t arenaSize = headerOnly ? (inMemory ? 0 : v.dataSize) + kHeaderOnlyArenaExtra
                                  : p->decoderStateSize + 8 * uint64_t{v.indexEntries} + kArenaBase;
  KivoArena* arena = KivoArenaCreate(arenaSize, kArenaChunk);
  if (!arena) return failOpen(&p->io, nullptr, KIVO_ERROR_OUT_OF_MEMORY);
  auto* h = static_cast<HKIVO>(KivoArenaAlloc(arena, sizeof(KivoHandle), KIVO_SLOT_HANDLE_ALIGNMENT));
  if (!h || KivoArenaTakeFailure(arena)) return failOpen(&p->io, arena, KIVO_ERROR_OUT_OF_MEMORY);
  std::memset(h, 0, sizeof *h);
  h->arena = arena;
  fillHandle(h, *p);

  if (headerOnly) {
    KivoOpenError e = openHeaderOnly(h, p);
    KivoIoClose(&h->io);
    if (e != KIVO_ERROR_NONE) return failOpen(&h->io, arena, e);
    h->openTime = TimerReadMs() - openStart;
    return h;
  }

  if (!inMemory) {
    if (KivoOpenError e = KivoReadTables(p, arena); e != KIVO_ERROR_NONE) return failOpen(&h->io, arena, e);
  } else {
    p->tables = static_cast<const uint8_t*>(name) + KivoHeaderBytes + p->extensionLength;
  }
  if (KivoOpenError e = setUpHandle(h, p); e != KIVO_ERROR_NONE) return failOpen(&h->io, arena, e);
  if (!(h->flags & KIVO_OPEN_NO_FRAME_BUFFERS)) {
    KivoFrameBufferDesc desc;
    KivoDescribeFrameBuffers(h, &desc);
    if (!KivoAllocFrameBuffers(h, &desc, 0) || !h->ownFrameBuffers) return failOpen(&h->io, arena, KIVO_ERROR_OUT_OF_MEMORY);
    *h->ownFrameBuffers = desc;
    h->frameBuffers = h->ownFrameBuffers;
  }
  if (KivoOpenError e = KivoIoSetUp(h, *p); e != KIVO_ERROR_NONE) return failOpen(&h->io, arena, e);
  h->lateLimit = h->rateNumerator ? static_cast<int32_t>(uint64_t{h->rateDenominator} * 2000 / h->rateNumerator) : 2000;
  const uint32_t trackZero = 0;
  if (p->openFlags & KIVO_OPEN_TRACK_LIST)
    KivoOpenSoundTracks(h, p->presetTrackIds, p->presetTrackCount);
  else
    KivoOpenSoundTracks(h, &trackZero, 1);
  h->bytesAllocated = KivoArenaTotal(arena);
  // Read-ahead on the "Kivo IO" thread unless asked not to (data in memory always is); without the
  // thread the handle reads on the thread that asks for a frame, and the ring is filled here.
  if (!(h->flags & KIVO_OPEN_NO_IO_THREAD)) {
    h->io.threadReads = 1;
    if (!KivoServiceThreadStart(KIVO_SERVICE_IO, h)) {
      h->io.threadReads = 0;
      h->flags |= KIVO_OPEN_NO_IO_THREAD;
    }
  }
  if (!h->io.threadReads && !h->fileImage && !(h->flags & KIVO_OPEN_NO_FILL)) KivoIoFill(h);
  h->openTime = TimerReadMs() - openStart;
  // Everything the service threads read is set before the handle is registered.
  h->openSerial = qxAtomicAdd32(&openSerialCounter, 1u);

  h->registrySlot = KivoRegistryAdd(h);
  if (h->registrySlot == 0) {
    KivoEndSoundTracks(h);
    KivoIoClose(&h->io);
    KivoServiceThreadsRelease(h, -1);
    KivoArenaFree(arena);
    KivoSetError(KivoOpenErrorText(KIVO_ERROR_TOO_MANY));
    return nullptr;
  }
  KivoServiceThreadWake(KIVO_SERVICE_IO);
  positionOnFirstFrame(h);
  return h;
}

void KivoClose(HKIVO h) {
  if (!h) return;
  if (qxAtomicCompareExchange32(&h->closeStep, 1u, 0u) != 0) return;
  KivoIoReleaseFile(h);
  qxAtomicStore32(&h->closeStep, 2u);
  closeSequence(h, -1);
}
