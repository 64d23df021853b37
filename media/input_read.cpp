/*
 * Produces an input's output frames one by one: source decode, filters, then conversion into the
 * output buffer. InputReadFrame is the entry for each output frame; InputReadForOutputFrame works
 * out how many source frames are due, and InputApplyFilters skips to, decodes and filters each of
 * them. The reader of a format leaves its picture's pointer, pitch and bit depth on the
 * InputRecord, which carries the state from step to step. Failures travel as flags there:
 * outOfMemory and readFailed end the read, while readErrorSeen lets it go on with a substitute
 * picture.
 */
#include "media/input_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filters/colour_primaries.h"
#include "filters/filter_convert.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "media/exr_image.h"
#include "media/input_filters.h"
#include "media/input_internal.h"
#include "media/input_list.h"
#include "media/input_passes.h"
#include "media/korva_services.h"
#include "media/mf_video_reader.h"
#include "media/mov_video.h"
#include "media/still_front.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

// Each notice appears at most once per process.
int32_t gStillNoticeShown = 0;
int32_t gKivoNoticeShown = 0;
int32_t gSkipNoticeShown = 0;
int32_t gExrNoticeShown = 0;

// When set and returning true, it makes Allocate fail for that size, so the out-of-memory paths
// can be exercised.
bool (*gAllocationFailure)(uint64_t bytes) = nullptr;

constexpr uint32_t kMaxDecodeThreads = 8;
uint32_t gDecodeThreadCount = 0;
// Only the first gDecodeThreadCount entries are valid; they are the numbers of the threads that
// did start.
uint32_t gDecodeThreads[kMaxDecodeThreads];

// BT.709 to BT.2020 primaries, for 8-bit frames delivered as float by a float-processing record.
constexpr float kBt709ToBt2020[9] = {0.627404f, 0.329283f, 0.043313f, 0.069097f, 0.919540f,
                                     0.011362f, 0.016391f, 0.088013f, 0.895595f};

constexpr uint32_t kSoundOnlyBytes = 64;  // a black 4 x 4 frame

void* Allocate(uint64_t bytes) {
  if (gAllocationFailure && gAllocationFailure(bytes)) return nullptr;
  return MemAlloc(bytes);
}

// A zeroed buffer in *slot on first use; false when it cannot be allocated (marked on the record).
bool EnsureBuffer(InputRecord* r, void** slot, uint64_t bytes) {
  // An existing buffer is taken as it is and `bytes` is not compared, so a slot must be asked for
  // with the same size throughout the record's life.
  if (*slot) return true;
  *slot = Allocate(bytes);
  if (!*slot) {
    r->outOfMemory = 1;
    return false;
  }
  InputClearBuffer(*slot, bytes);
  return true;
}

void Status(const InputRecord* r, const char* text) {
  if (r->message) r->message(text, INPUT_MESSAGE_STATUS);
}

void NoticeOnce(const InputRecord* r, int32_t* shown, const char* text) {
  // Without a callback the flag stays clear, so a later record that has one can still show the
  // notice.
  if (!r->message || *shown) return;
  *shown = 1;
  r->message(text, INPUT_MESSAGE_NOTICE);
}

// Called when the source frames are not consecutive or the pixel depth changes, so that filters do
// not mix the new frame with an unrelated earlier one.
void ClearHistory(InputRecord* r) {
  for (uint32_t i = 0; i < r->filterCount; ++i) r->filterStates[i].historyValid = 0;
}

// A failed main-format decode: the handle may decode the following frames again.
bool KivoDecodeFailed(KivoHandle* h) {
  if (!qxAtomicLoad32(&h->errorFlag)) return false;
  qxAtomicStore64(&h->decodeErrorText, nullptr);
  // Resetting the flag makes each failure count once; left set, it would mark the next good frame
  // as failed too.
  qxAtomicStore32(&h->errorFlag, 0);
  return true;
}

uint8_t ReadStill(InputRecord* r) {
  r->currentPitch = int32_t(r->sourceWidth * 4);
  const uint64_t bytes = uint64_t(r->sourceWidth) * r->sourceHeight * 4;
  if (!EnsureBuffer(r, &r->stillPixels, bytes)) return 0;
  r->currentFrame = r->stillPixels;
  r->currentBits = 32;
  // An average, file bytes over frame count, as a still has no per-frame size here; the max keeps
  // a count of 0 from dividing by zero.
  r->currentFrameBytes = uint32_t(r->totalInputBytes / std::max(r->sourceFrameCountBeforeIncludes, 1u));
  ImageInfo info{};
  info.type = r->stillType;
  // The still is loaded into its buffer's size whatever the file holds now.
  if (StillLoad(r->name, r->stillPixels, r->currentPitch, int32_t(r->sourceWidth), int32_t(r->sourceHeight), &info)) {
    // StillLoad returns non-zero on failure. The buffer is reused for every still, so it is
    // blacked out rather than left showing an earlier or half-loaded picture.
    std::memset(r->stillPixels, 0, size_t(bytes));
    r->readErrorSeen = 1;
    NoticeOnce(r, &gStillNoticeShown, kInputStillNotice);
    Status(r, kInputErrorStatus);
  }
  return uint8_t(r->palettePresent);
}

uint8_t ReadKivo(InputRecord* r) {
  KivoHandle* h = r->kivo;
  const bool hdr = r->hdr != 0;
  // HDR frames are delivered as four floats per pixel, others as four bytes: a width of 1920 gives
  // a pitch of 30720 or 7680.
  r->currentPitch = int32_t(r->sourceWidth * (hdr ? 16 : 4));
  if (!EnsureBuffer(r, &r->kivoPixels, uint64_t(r->sourceHeight) * uint32_t(r->currentPitch))) return 0;
  r->currentFrame = r->kivoPixels;
  uint8_t palette = 0;
  if (!r->started) {
    r->started = 1;
    palette = 1;
  }
  InputKivoDecode(h);
  // After a failed decode neither conversion runs, so kivoPixels keeps the previous picture, or
  // black on the first frame.
  if (KivoDecodeFailed(h)) {
    r->readErrorSeen = 1;
    NoticeOnce(r, &gKivoNoticeShown, kInputKivoNotice);
    Status(r, kInputCrashStatus);
  } else if (hdr && h->frameBuffers) {
    const KivoFrameBufferDesc* d = h->frameBuffers;
    const KivoPlane* planes = d->buffers[d->currentBuffer];
    // Alpha needs both the handle's flag and a plane with data; otherwise the filter gets a null
    // alpha pointer.
    const bool alpha = (h->flags & KIVO_FLAG_ALPHA) && planes[KIVO_PLANE_ALPHA].data;
    FilterHdrKivoToFloat(static_cast<uint8_t*>(r->kivoPixels), r->currentPitch, r->sourceWidth, r->sourceHeight,
                         planes[KIVO_PLANE_Y].data, planes[KIVO_PLANE_FIFTH].data, int32_t(planes[KIVO_PLANE_Y].pitch),
                         planes[KIVO_PLANE_CR].data, planes[KIVO_PLANE_CB].data, int32_t(planes[KIVO_PLANE_CR].pitch),
                         alpha ? planes[KIVO_PLANE_ALPHA].data : nullptr, int32_t(planes[KIVO_PLANE_ALPHA].pitch),
                         h->colourMatrix.m);
  } else {
    InputKivoToBgra(h, r->kivoPixels, r->currentPitch, r->sourceHeight);
  }
  r->currentFrameBytes = h->frameSize;
  r->currentBits = r->sourceBits;
  // Advances after a failure as well, so one bad frame does not hold up those that follow.
  // frameSize is read before this step because it belongs to the frame just decoded.
  KivoAdvanceFrame(h);
  return palette;
}

// The older-format buffers: 8-bit pixels handed to the handle and their 32-bit expansion.
bool KorvaBuffers(InputRecord* r, const KorvaServices* s) {
  const uint64_t pixels = uint64_t(r->sourceWidth) * r->sourceHeight;
  void* wide = r->korvaPixels;
  void* indexes = r->korvaIndexes;
  const bool had = indexes != nullptr;
  if (!EnsureBuffer(r, &indexes, pixels) || !EnsureBuffer(r, &wide, pixels * 4)) return false;
  r->korvaPixels = static_cast<uint32_t*>(wide);
  r->korvaIndexes = static_cast<uint8_t*>(indexes);
  // The handle is given its target only once, when the index buffer is new. That buffer must then
  // stay at the same address, since later doFrame calls are not given it again.
  if (!had) {
    if (s->toBuffer) s->toBuffer(r->korva, r->korvaIndexes, int32_t(r->sourceWidth));
    r->palettePresent = 1;
  }
  return true;
}

// A frame of an older-format file that cannot be read (cut short or damaged): the handle reads
// nothing more, so the read ends with the error rather than repeating the last good picture.
uint8_t KorvaReadFailed(InputRecord* r, uint32_t frame) {
  if (r->message) {
    // The extra 1100 characters make room for the file name and frame number; snprintf cuts off
    // anything longer.
    std::vector<char> text(std::strlen(kInputKorvaReadError) + 1100);
    std::snprintf(text.data(), text.size(), kInputKorvaReadError, r->name, frame);
    r->message(text.data(), INPUT_MESSAGE_ERROR);
  }
  r->readFailed = 1;
  r->currentFrame = nullptr;
  return 0;
}

// doFrame fills korvaIndexes, the palette is fetched, the handle steps on, and only then are the
// indexes expanded to 32 bits. Every service is optional and tested before its call. The result
// tells the caller whether the palette changed.
uint8_t ReadKorva(InputRecord* r) {
  const KorvaServices* s = InputKorvaServices();
  if (!s || !KorvaBuffers(r, s)) return 0;
  r->currentPitch = int32_t(r->sourceWidth * 4);
  r->currentFrame = r->korvaPixels;
  const bool first = !r->started;
  r->started = 1;
  // currentSourceFrame counts from 0, the message from 1.
  if (s->doFrame && !s->doFrame(r->korva)) return KorvaReadFailed(r, r->currentSourceFrame + 1);
  r->currentFrameBytes = s->chunkSize ? s->chunkSize(r->korva) : 0;
  uint8_t rgb[256 * 3];
  const bool newPalette = s->palette && s->palette(r->korva, rgb);
  uint8_t changed = 0;
  // paletteDirty is set by InputSkipTo: a skipped frame may have brought a new palette that nobody
  // fetched, so the palette is copied even if the service reports no change for this frame.
  if (first || newPalette || r->paletteDirty) {
    changed = 1;
    r->paletteDirty = 0;
    if (s->palette) std::memcpy(r->palette, rgb, sizeof rgb);
  }
  if (s->nextFrame) s->nextFrame(r->korva);
  const uint8_t* in = r->korvaIndexes;
  uint8_t* out = reinterpret_cast<uint8_t*>(r->korvaPixels);
  const uint64_t pixels = uint64_t(r->sourceWidth) * r->sourceHeight;
  for (uint64_t i = 0; i < pixels; ++i) {
    const uint8_t* c = r->palette + 3 * in[i];
    // The palette holds red, green, blue and the output blue, green, red, zero. Index 2 reads
    // bytes 6 to 8; an entry of 10, 20, 30 is written as 30, 20, 10, 0.
    out[4 * i] = c[2], out[4 * i + 1] = c[1], out[4 * i + 2] = c[0], out[4 * i + 3] = 0;
  }
  r->currentBits = 32;
  return changed;
}

// The one-slot cache of a closed OpenEXR record's float buffer, changed only by atomic exchange.
struct ExrCachedBuffer {
  void* pixels;
  uint32_t width, height;
};
ExrCachedBuffer* gExrCache = nullptr;

void FreeCached(ExrCachedBuffer* entry) {
  if (!entry) return;
  MemFree(entry->pixels);
  MemFree(entry);
}

// The cached buffer when it has this size; a buffer of another size goes back into the slot.
void* TakeCachedExrBuffer(uint32_t width, uint32_t height) {
  // Emptying the slot before looking at the entry makes this thread its only owner, so two readers
  // cannot be handed the same buffer.
  ExrCachedBuffer* entry = qxAtomicExchangePointer(&gExrCache, nullptr);
  if (!entry) return nullptr;
  if (entry->width == width && entry->height == height) {
    void* pixels = entry->pixels;
    // Only the entry is freed; the pixels now belong to the caller.
    MemFree(entry);
    return pixels;
  }
  // Another thread may have filled the slot in the meantime. The exchange returns that entry, and
  // freeing it keeps the cache to one buffer.
  FreeCached(qxAtomicExchangePointer(&gExrCache, entry));
  return nullptr;
}

// The notice and status of an OpenEXR read that left lines black; nothing without a callback (a
// read ahead of the list tells it when the list takes the record).
void TellExrDamage(const InputRecord* r) {
  if (!r->exrBadLines || !r->message) return;
  // Tested here as well as in NoticeOnce, to avoid formatting text that would not be shown.
  if (!gExrNoticeShown) {
    std::vector<char> text(std::strlen(kInputExrNotice) + 1100);
    std::snprintf(text.data(), text.size(), kInputExrNotice, r->exrBadLines, r->sourceHeight, r->name);
    NoticeOnce(r, &gExrNoticeShown, text.data());
  }
  Status(r, kInputErrorStatus);
}

uint8_t ReadExr(InputRecord* r) {
  r->currentPitch = int32_t(r->sourceWidth * 16);
  // A cached buffer is not zeroed, and EnsureBuffer below accepts it as already present. A null
  // result leaves the slot empty for a fresh allocation.
  if (!r->exrPixels) r->exrPixels = TakeCachedExrBuffer(r->sourceWidth, r->sourceHeight);
  const uint64_t bytes = uint64_t(r->sourceWidth) * r->sourceHeight * 16;
  if (!EnsureBuffer(r, &r->exrPixels, bytes)) return 0;
  r->currentFrame = r->exrPixels;
  r->currentBits = 128;
  // Clamped to 32 bits, so a file of 4 GB or more reports 4294967295 instead of a wrapped small
  // number.
  r->currentFrameBytes = uint32_t(std::min<uint64_t>(r->totalInputBytes, UINT32_MAX));
  if (ExrReadImage(static_cast<float*>(r->exrPixels), int32_t(r->sourceWidth), int32_t(r->sourceHeight), r->name,
                   nullptr, &r->exrBadLines) != EXR_OK) {
    // Nothing of the file is in the frame: it is black, not what the buffer held (another file's
    // picture when it came from the cache), and it is not converted further.
    InputClearBuffer(r->exrPixels, bytes);
    // Also keeps InputReadSourceFrame from converting the primaries of this black frame.
    r->readErrorSeen = 1;
  }
  TellExrDamage(r);
  return 0;
}

uint8_t ReadSoundOnly(InputRecord* r) {
  if (!r->soundOnlyPixels) {
    if (!EnsureBuffer(r, &r->soundOnlyPixels, kSoundOnlyBytes)) return 0;
    // The zeroed 64 bytes are the picture for every frame, so later calls only set the frame
    // fields again.
    r->palettePresent = 1;
  }
  r->currentFrame = r->soundOnlyPixels;
  r->currentPitch = 16;
  r->currentBits = 32;
  return 0;
}

constexpr const char* kMfDecodeMessage =
    "Windows Media could not decode the video in this file.\n\nIt is probably in a format that Windows can't read "
    "(lossless or 4:4:4 H.264, for example).";

// A frame that does not decode leaves the output buffer's content as the frame in hand.
uint8_t ReadMf(InputRecord* r) {
  r->started = 1;
  r->currentBits = r->mfVideo->pixelSize;
  // Passed on before every frame, so a dispatcher registered or removed between reads takes
  // effect.
  MfVideoReaderSetDispatcher(r->mfVideo, InputDispatcher());
  r->currentFrameBytes = uint32_t(r->totalInputBytes / std::max(r->sourceFrameCountBeforeIncludes, 1u));
  if (MfVideoReaderReadFrame(r->mfVideo)) {
    r->currentPitch = r->mfVideo->pitch;
    r->currentFrame = r->mfVideo->currentFrame;
    return 0;
  }
  r->readErrorSeen = 1;
  // The output buffer stands in for the missing picture, so it must exist now, earlier than
  // InputReadFrame would allocate it. Pitch and depth are then replaced with its own values.
  if (!InputAllocOutput(r)) return 0;
  r->currentFrame = r->outputBuffer;
  r->currentPitch = r->outputPitch;
  r->currentBits = r->isFloat ? 128 : 32;
  if (r->message) r->message(kMfDecodeMessage, INPUT_MESSAGE_ERROR);
  return 0;
}

constexpr const char* kMovReadMessage =
    "Couldn't read a frame of the Prores file (possibly corrupted)!!\n\nThe ZEL Video Tools will attempt to work around "
    "the problem.";

// A frame that does not read leaves whatever the reader's frame buffer held.
uint8_t ReadMov(InputRecord* r) {
  MovVideo* v = r->movVideo;
  r->started = 1;
  MovSetTaskRunner(v, InputDispatcher());
  if (!MovReadVideoFrame(v)) {
    // The reader stays on a frame it could not read; the input goes on with the next one.
    MovSetVideoFrame(v, v->nextFrame + 1);
    r->readErrorSeen = 1;
    if (r->message) r->message(kMovReadMessage, INPUT_MESSAGE_NOTICE);
  }
  r->currentFrameBytes = v->lastSampleSize;
  r->currentBits = v->pixelSize;
  r->currentPitch = int32_t(v->outputPitch);
  // This is the reader's own buffer, not a copy, so the picture in hand changes with the reader's
  // next frame.
  r->currentFrame = v->frame;
  return 0;
}

}  // namespace

void InputSetAllocationFailure(bool (*fail)(uint64_t bytes)) { gAllocationFailure = fail; }

void* InputAllocate(uint64_t bytes) { return Allocate(bytes); }

// Takes ownership of the pixels in every case: they go into the slot, or are freed when no entry
// can be allocated. They must come from MemAlloc, because MemFree releases them. An entry already
// in the slot is dropped for the new one.
void InputCacheExrBuffer(void* pixels, uint32_t width, uint32_t height) {
  if (!pixels) return;
  ExrCachedBuffer* entry = static_cast<ExrCachedBuffer*>(MemAlloc(sizeof(ExrCachedBuffer)));
  if (!entry) {
    MemFree(pixels);
    return;
  }
  *entry = {pixels, width, height};
  FreeCached(qxAtomicExchangePointer(&gExrCache, entry));
}

void InputResetNotices() {
  gStillNoticeShown = gKivoNoticeShown = gSkipNoticeShown = gExrNoticeShown = 0;
}

uint32_t InputDecodeThreadCount() { return gDecodeThreadCount; }

void InputStartDecodeThreads() {
  // Does nothing when threads are already running or when there is only one worker, in which case
  // decoding stays on the calling thread.
  if (gDecodeThreadCount || InputWorkerCount() <= 1) return;
  const uint32_t wanted = std::min(InputWorkerCount(), kMaxDecodeThreads);
  // Stops at the first thread that does not start, and decoding goes on with those before it.
  // Twelve workers ask for 8 threads; if number 3 fails, threads 0 to 2 are used.
  for (uint32_t n = 0; n < wanted && KivoStartAsyncThread(n, 0); ++n) gDecodeThreads[gDecodeThreadCount++] = n;
}

void InputStopDecodeThreads() {
  if (!gDecodeThreadCount) return;
  KivoSignalAsyncThreadsStop(gDecodeThreads, int32_t(gDecodeThreadCount));
  KivoStopAsyncThreads(gDecodeThreads, int32_t(gDecodeThreadCount));
  // With the count at 0, InputKivoDecode decodes on the calling thread and InputStartDecodeThreads
  // may start a new set.
  gDecodeThreadCount = 0;
}

void InputKivoDecode(KivoHandle* handle) {
  if (gDecodeThreadCount && KivoDecodeFrameAsync(handle, gDecodeThreads, int32_t(gDecodeThreadCount))) {
    // The wait makes the asynchronous decode look like a plain call: callers test the error flag
    // and read the planes as soon as this returns. If the asynchronous decode is not accepted, the
    // frame is decoded below instead.
    KivoDecodeFrameAsyncWait(handle, -1);
    return;
  }
  KivoDecodeFrame(handle);
}

bool InputAllocOutput(InputRecord* r) {
  // Until the buffer exists outputPitch counts pixels; afterwards it counts bytes. This early
  // return therefore also keeps it from being multiplied a second time.
  if (r->outputBuffer) return true;
  // Sized for the output pixel code as well, which a tool may set to float for an 8-bit source.
  const uint64_t pitch = uint64_t(r->outputPitch) * (r->isFloat || FramePixelIsFloat(r->outputPixelCode) ? 16 : 4);
  // Rows are rounded up to a multiple of four: 1080 stays 1080, 1082 becomes 1084. The arithmetic
  // is 64-bit so that large heights do not wrap.
  const uint64_t size = (uint64_t(r->outputHeight) + 3) / 4 * 4 * pitch;
  // Sizes from crop and pad values near 2^31: the pitch must fit its int32.
  void* buffer = pitch <= INT32_MAX ? Allocate(size) : nullptr;
  if (!buffer) {
    r->outOfMemory = 1;
    return false;
  }
  InputClearBuffer(buffer, size);
  // Changed only after the allocation has succeeded, so a failed attempt can be repeated with the
  // pixel count intact.
  r->outputPitch = int32_t(pitch);
  r->outputBuffer = buffer;
  return true;
}

void InputSkipTo(InputRecord* r, uint32_t frame) {
  // Positions only move forward; a frame at or behind the decoder's position leaves everything
  // unchanged.
  if (frame <= r->decoderPosition) return;
  if (r->formatCode == INPUT_FORMAT_MF) MfVideoReaderSkipFrames(r->mfVideo, frame - r->decoderPosition);
  if (r->formatCode == INPUT_FORMAT_MOV) MovSetVideoFrame(r->movVideo, frame);
  if (r->formatCode == INPUT_FORMAT_KIVO || r->formatCode == INPUT_FORMAT_KORVA) {
    const KorvaServices* s = InputKorvaServices();
    // These two formats are stepped through by decoding each frame in between: from position 10 to
    // frame 13, frames 10, 11 and 12 are decoded and dropped. The MF reader above takes a relative
    // count and the MOV reader an absolute frame number.
    for (uint32_t f = r->decoderPosition; f < frame; ++f) {
      if (r->message) {
        char text[64];
        std::snprintf(text, sizeof text, "Skipping frame %u...", f + 1);
        r->message(text, INPUT_MESSAGE_STATUS);
      }
      bool failed = false;
      if (r->formatCode == INPUT_FORMAT_KIVO) {
        InputKivoDecode(r->kivo);
        failed = KivoDecodeFailed(r->kivo);
        KivoAdvanceFrame(r->kivo);
      } else if (s && KorvaBuffers(r, s)) {
        if (s->doFrame && !s->doFrame(r->korva)) {
          KorvaReadFailed(r, f + 1);
          // Leaves decoderPosition where it was; InputApplyFilters sees readFailed and stops
          // before reading.
          return;
        }
        if (s->nextFrame) s->nextFrame(r->korva);
        r->paletteDirty = 1;
      }
      // A main-format frame that fails while skipping is only reported, and the skip goes on to
      // the wanted frame.
      if (failed) {
        NoticeOnce(r, &gSkipNoticeShown, kInputSkipNotice);
        Status(r, kInputCrashStatus);
      }
    }
  }
  r->decoderPosition = frame;
}

uint8_t InputReadSourceFrame(InputRecord* r) {
  uint8_t palette = 0;
  r->readErrorSeen = 0;
  switch (r->formatCode) {
    case INPUT_FORMAT_STILL:
      palette = ReadStill(r);
      break;
    case INPUT_FORMAT_KIVO:
      palette = ReadKivo(r);
      break;
    case INPUT_FORMAT_KORVA:
      palette = ReadKorva(r);
      break;
    case INPUT_FORMAT_EXR:
      palette = ReadExr(r);
      break;
    case INPUT_FORMAT_SOUND_ONLY:
      palette = ReadSoundOnly(r);
      break;
    case INPUT_FORMAT_MF:
      palette = ReadMf(r);
      break;
    case INPUT_FORMAT_MOV:
      palette = ReadMov(r);
      break;
    default:
      break;
  }
  if (r->outOfMemory) return 0;
  // Float pictures are converted in place, so each may pass here only once. After a read error the
  // buffer can still hold the previous picture, already converted, and a second pass would apply
  // the matrix twice. A picture standing in from the output buffer is left out too.
  if (r->currentBits == 128 && r->currentFrame != r->outputBuffer && !r->readErrorSeen) {
    // Decided at the first float frame and kept, so all frames of a record get the same treatment.
    if (!r->primariesDecided) {
      const InputPrimariesDecision d = InputDecidePrimaries(r->hdr, r->flags,
                                                           r->chromaticitiesPresent ? r->chromaticities : nullptr,
                                                           r->formatCode, r->movVideo ? r->movVideo->primaries : 0);
      r->primariesDecided = 1;
      r->convertPrimaries = d.convert;
      std::memcpy(r->primariesMatrix, d.matrix, sizeof d.matrix);
    }
    if (r->convertPrimaries)
      FilterConvertPrimaries(static_cast<uint8_t*>(r->currentFrame), r->currentPitch, r->sourceWidth, r->sourceHeight,
                             r->primariesMatrix);
  }
  return palette;
}

uint8_t InputApplyFilters(InputRecord* r) {
  // An index past the end repeats the last included frame. The list must hold at least one frame,
  // as the subtraction and the lookup below rely on it.
  const uint32_t i = std::min(r->nextIncludedIndex, r->includedCount - 1);
  const uint32_t frame = r->includedFrames[i];
  r->currentSourceFrame = frame;
  // With included frames 4, 5, 9 the history survives from 4 to 5 and is cleared at 9.
  if (i > 0 && frame != r->includedFrames[i - 1] + 1) ClearHistory(r);
  if (r->formatCode == INPUT_FORMAT_LIST)
    InputListSkipTo(r, frame);
  else
    InputSkipTo(r, frame);
  if (r->readFailed) return 0;
  // The decoder stands one past the frame about to be read, so reading the next consecutive frame
  // needs no skip.
  r->decoderPosition = frame + 1;
  uint8_t palette;
  if (r->formatCode == INPUT_FORMAT_LIST) {
    // The entry sets the current frame and its size.
    palette = InputListReadFrame(r);
  } else if (r->preloaded) {
    // A read-ahead decode reported nothing; its failure is told now.
    palette = uint8_t(r->preloadedResult);
    r->preloaded = 0;
    if (r->formatCode == INPUT_FORMAT_EXR) {
      TellExrDamage(r);
    } else if (r->readErrorSeen) {
      Status(r, kInputCrashStatus);
      // Cleared once told; exrBadLines, not this flag, decides whether OpenEXR damage is reported.
      r->readErrorSeen = 0;
    }
  } else {
    palette = InputReadSourceFrame(r);
  }
  // Returns before nextIncludedIndex moves, so a failed frame is not counted as read.
  if (r->outOfMemory || r->readFailed) return 0;
  if (r->formatCode != INPUT_FORMAT_LIST) {
    r->currentWidth = r->sourceWidth;
    r->currentHeight = r->sourceHeight;
  }
  r->currentPixelCode = FramePixelCodeFromBits(r->currentBits, r->alphaWanted && r->hasAlpha);
  // The filters start from a picture outside the output buffer. If this is non-zero after they
  // ran, InputReadFrame takes the picture as already in place and does not convert it.
  r->currentInOutput = 0;
  r->newFrameRead = 1;
  const int32_t was8Bit = r->currentIs8Bit;
  // Relies on the order of the pixel codes: those below FRAME_PIXEL_BGRX_F32 count as 8-bit.
  r->currentIs8Bit = r->currentPixelCode < FRAME_PIXEL_BGRX_F32;
  // Stored history would be in the other depth's form, so a change drops it when the record works
  // in float.
  if (was8Bit != r->currentIs8Bit && r->isFloat && InputDoesFloat(r)) ClearHistory(r);
  r->nextIncludedIndex += 1;
  r->end = r->nextIncludedIndex == r->includedCount;
  InputRunFilters(r);
  return palette;
}

uint8_t InputReadForOutputFrame(InputRecord* r) {
  uint8_t palette = 0;
  if (r->nextIncludedIndex == 0) {
    palette = InputApplyFilters(r);
  } else {
    // needed is the number of included frames that must have been read for this output frame. If
    // the scaled count is 2 for output index 1, needed is 3, and the loop reads indexes 1 and 2,
    // leaving the last in hand. If it is 0, needed is 1, nothing is read and the picture in hand
    // is repeated.
    const uint64_t needed = InputScaleCount(r->nextOutputIndex, r->readRateNumerator, r->outputRateDenominator,
                                            r->readRateDenominator, r->outputRateNumerator) +
                            1;
    while (!r->end && !r->outOfMemory && !r->readFailed && r->nextIncludedIndex < r->includedCount &&
           r->nextIncludedIndex < needed)
      palette = std::max(palette, InputApplyFilters(r));
  }
  r->nextOutputIndex += 1;
  // InputApplyFilters set this flag when the included frames ran out; here it is overwritten to
  // mean that the last output frame has been given, since frames may still be repeated.
  r->end = r->nextOutputIndex >= r->outputFrameCount;
  return palette;
}

bool InputReadFrame(InputRecord* r) {
  if (r->message) {
    char text[128];
    std::snprintf(text, sizeof text, "%s frame %u of %u...", r->progressVerb,
                  r->firstIncludedFrame + r->nextOutputIndex + 1, r->firstIncludedFrame + r->outputFrameCount);
    // A non-zero answer to the progress text cancels the read before the record has changed.
    if (r->message(text, INPUT_MESSAGE_STATUS)) return false;
  }
  // Stays 0 when the output frame repeats the picture in hand, which the primaries step at the end
  // depends on.
  r->newFrameRead = 0;
  r->outOfMemory = 0;
  r->paletteChanged = InputReadForOutputFrame(r);
  // A list entry that did not open, or a frame that did not read, has given its message.
  if (r->readFailed) return false;
  // A missing picture is reported as lack of memory too; this is why readFailed, which also leaves
  // currentFrame null, has to be tested first.
  if (r->outOfMemory || !r->currentFrame || !InputAllocOutput(r)) {
    if (r->message) r->message(kInputOutOfMemory, INPUT_MESSAGE_ERROR);
    return false;
  }
  const uint32_t w = std::min(r->currentWidth, r->outputWidth), h = std::min(r->currentHeight, r->outputHeight);
  uint8_t* out = static_cast<uint8_t*>(r->outputBuffer);
  const uint32_t bytesPerPixel = FramePixelIsFloat(r->outputPixelCode) ? 16 : 4;
  // Blackens what the picture does not cover. For 640 x 480 in an 800 x 600 output, rows 0 to 479
  // are cleared from pixel 640 on and rows 480 to 599 completely.
  if ((w < r->outputWidth || h < r->outputHeight) && r->outputHeight) {
    for (uint32_t y = 0; y < r->outputHeight; ++y) {
      const uint32_t from = y < h ? w : 0;
      std::memset(out + size_t(y) * uint32_t(r->outputPitch) + size_t(from) * bytesPerPixel, 0,
                  size_t(r->outputWidth - from) * bytesPerPixel);
    }
  }
  const bool converted = !r->currentInOutput;
  if (converted)
    FilterConvertFrame(out, r->outputPitch, r->outputPixelCode, static_cast<const uint8_t*>(r->currentFrame),
                       r->currentPitch, r->currentPixelCode, w, h);
  // The matrix works in place on the output buffer, so it must run once per picture. It runs after
  // a fresh conversion or a newly read frame; a repeated picture still lying in the output buffer
  // has had it already.
  if (r->currentIs8Bit && FramePixelIsFloat(r->outputPixelCode) && InputDoesFloat(r) && (r->newFrameRead || converted))
    FilterConvertPrimaries(out, r->outputPitch, w, h, kBt709ToBt2020);
  return true;
}
