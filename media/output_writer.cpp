/*
 * Turns frames into one video file, through the MfWriter functions, or into numbered still files.
 * WriterOpen settles the kind from the extension and makes the conversion buffer and, for stills,
 * a ring of frame slots. WriterWriteFrame converts a frame if needed, then hands it to the video
 * writer, saves it directly, or copies it into a slot for job-pool workers. Workers claim queued
 * slots; the caller's thread retires finished ones in frame order, which keeps sizes and names in
 * order. Failed writes gather in writeError, which WriterClose hands out after it has drained the
 * ring.
 */
#include "media/output_writer.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filters/filter_convert.h"
#include "host/registry/registry.h"
#include "media/input_budget.h"
#include "media/output_backends.h"
#include "media/output_writer_internal.h"
#include "media/still_front.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"
#include "platform/threads.h"
#include "stillimage/png.h"
#include "stillimage/tga.h"
#include "stillimage/tiff.h"

// Used for the ring's slot buffers alone. FreeRecord releases them with MemFree, so a replacement
// must return memory MemFree accepts; a null result makes WriteStill save that frame directly.
void* (*gWriterSlotAllocate)(uint64_t bytes) = MemAlloc;

namespace {

constexpr const char* kUnsupported = "Unsupported output file type or color depth.";
constexpr const char* kNotAvailable = "This output type is not available in this build.";
constexpr const char* kOutOfMemory = "Out of memory.";
constexpr const char* kCannotCreateVideo = "Windows couldn't create the output video file.";

// Written by the tool's thread before any writer opens, read afterwards without locks.
struct WriterHooks {
  // A return of 0 means the job did not start and never will: WriterStartWorkers then takes back
  // its count of the worker.
  int (*startAsync)(JobFunction, void*, JobsDoneHandle*) = nullptr;
  void (*wait)(JobsDoneHandle*) = nullptr;
};
WriterHooks gHooks;

// The auto-reset event of the ring: a semaphore whose extra units only cause extra wake-ups.
qxSemaphoreRecord* Event(WriterRecord* r) { return static_cast<qxSemaphoreRecord*>(r->event); }
void Signal(WriterRecord* r) { qxSemaphoreIncrement(Event(r), 1); }
void WaitEvent(WriterRecord* r) { qxSemaphoreDecrementOrWait(Event(r), 1); }

bool IsStill(int32_t kind) { return kind >= 32 && kind < 64; }

// Bytes in a packed output row: four floats a pixel for OpenEXR, else four bytes. At width 1920
// that is 30720 or 7680.
int32_t StillPitchBytes(const WriterRecord* r) { return int32_t(r->width) * (r->exr ? 16 : 4); }

// The name of still `number`; false when it does not fit (the save then fails).
bool StillName(const WriterRecord* r, uint32_t number, char* out) {
  // A failed call leaves an empty name, which WriterSaveStill refuses, so callers may ignore the
  // return value.
  out[0] = 0;
  if (!r->extension[0]) return false;  // the path was too long to hold
  // The path goes in as an argument, so a percent sign in it stays plain text. With 3 digits, stem
  // "clip" and ".png", number 7 gives "clip007.png".
  int n = r->numberDigits ? std::snprintf(out, WRITER_NAME_SIZE, "%s%0*u%s", r->namePattern, r->numberDigits, number,
                                          r->extension)
                          : std::snprintf(out, WRITER_NAME_SIZE, "%s%s", r->namePattern, r->extension);
  // snprintf returns the length it needed, so a value at or above the size means the name was cut;
  // a cut name could be another file's.
  if (n >= 0 && size_t(n) < WRITER_NAME_SIZE) return true;
  out[0] = 0;
  return false;
}

// Counts a saved file's size and names it in the output text.
void WriterNoteFile(WriterRecord* r, const char* name) {
  // Runs on the caller's thread only, from SaveAndNote and WriterRetireSlots, so the size and the
  // texts need no atomics.
  r->bytesWritten += PathGetFileSize(name);
  const char* slash = std::strrchr(name, '/');
  const char* base = slash ? slash + 1 : name;
  // An empty firstName marks that nothing was noted yet. Failed saves never get here, so the first
  // name is that of the first still that was really saved.
  if (!r->firstName[0]) {
    std::snprintf(r->firstName, sizeof r->firstName, "%s", base);
    std::snprintf(r->outputText, sizeof r->outputText, "%s", base);
  } else {
    std::snprintf(r->outputText, sizeof r->outputText, "%s to %s", r->firstName, base);
  }
}

// Saves the frame of claimed number c from its slot and marks the slot done.
void SaveSlot(WriterRecord* r, uint32_t c) {
  // With 8 slots, frame 19 lands in slot 3. Two pending frames never share a slot, because at most
  // slotCount frames are queued and not retired.
  const uint32_t slot = c % r->slotCount;
  const int32_t result = WriterSaveStill(r, r->slotNames[slot], r->slotBuffers[slot], StillPitchBytes(r));
  // Must follow the save: once this is nonzero the caller may retire the slot and overwrite its
  // name and pixels.
  qxAtomicStore32(&r->slotDone[slot], result == 0 ? 1 : 2);
  Signal(r);
}

// Claims the next queued frame; false when every queued frame is claimed.
bool ClaimFrame(WriterRecord* r, uint32_t* claimed) {
  for (;;) {
    // Several threads may race here. The exchange succeeds for one of them; the others see a
    // changed counter and try again with the next number.
    const uint32_t c = qxAtomicLoad32(&r->claimed);
    if (c == qxAtomicLoad32(&r->queued)) return false;
    if (qxAtomicCompareExchange32(&r->claimed, c + 1, c) == c) {
      *claimed = c;
      return true;
    }
  }
}

// Saves frames until none is unclaimed, then leaves instead of waiting for more;
// WriterStartWorkers starts a new job when frames come in later.
void WriterWorker(void* argument, uint32_t) {
  WriterWorkerSlot* worker = static_cast<WriterWorkerSlot*>(argument);
  WriterRecord* r = worker->record;
  for (uint32_t c; ClaimFrame(r, &c);) SaveSlot(r, c);
  qxAtomicAdd32(&r->activeWorkers, -1);
  qxAtomicStore32(&worker->finished, 1);
  // Wakes a caller that queued a frame just after the last claim failed but still counted this
  // worker as active. The signal uses the record, so the record must outlive the job, not just the
  // finished flag.
  Signal(r);
}

void WriterSaveOne(WriterRecord* r) {
  if (uint32_t c; ClaimFrame(r, &c)) SaveSlot(r, c);
}

void WriterStartWorkers(WriterRecord* r) {
  // Plain reads are enough, as only the caller's thread changes these two counters.
  const uint32_t pending = r->queued - r->retired;
  // The worker request grows with the ring's fill: 16 pending frames of 32 slots ask for half of
  // INPUT_SPLIT_MAX_FILL. The product is taken in 64 bits so that it cannot overflow.
  const uint32_t allowed =
      InputSplitWorkers(INPUT_SIDE_WRITER, qxAtomicLoad32(&r->activeWorkers) != 0,
                        uint32_t(uint64_t{pending} * INPUT_SPLIT_MAX_FILL / r->slotCount));
  for (WriterWorkerSlot& worker : r->workers) {
    if (qxAtomicLoad32(&r->claimed) == r->queued || uint32_t(qxAtomicLoad32(&r->activeWorkers)) >= allowed) break;
    if (worker.running) {
      // A slot whose job is still busy is passed over. A finished one is waited for before its
      // handle is used again, which is short because the job is at its end.
      if (!qxAtomicLoad32(&worker.finished)) continue;
      gHooks.wait(&worker.done);
      worker.running = 0;
    }
    worker.record = r;
    // Both values are set before the start, since a quick job may finish before startAsync
    // returns; set afterwards, they would overwrite its finished flag and let the count drop below
    // zero.
    qxAtomicStore32(&worker.finished, 0);
    qxAtomicAdd32(&r->activeWorkers, 1);
    if (!gHooks.startAsync(WriterWorker, &worker, &worker.done)) {
      qxAtomicAdd32(&r->activeWorkers, -1);
      break;
    }
    worker.running = 1;
  }
  // Guarantees progress when no worker is allowed or none could be started: the caller saves one
  // frame itself.
  if (qxAtomicLoad32(&r->activeWorkers) == 0) WriterSaveOne(r);
}

// Notes the done slots in order from the oldest; with `wait` the oldest is waited for.
void WriterRetireSlots(WriterRecord* r, bool wait) {
  for (bool first = true; r->retired != r->queued; first = false) {
    const uint32_t slot = r->retired % r->slotCount;
    int32_t done;
    while ((done = qxAtomicLoad32(&r->slotDone[slot])) == 0) {
      // Only the oldest slot is ever waited for; after it, the loop takes what is already done and
      // stops at the first pending slot.
      if (!wait || !first) return;
      // Frames may be left unclaimed after the workers have gone, so workers are started before
      // sleeping; otherwise nobody might signal.
      if (qxAtomicLoad32(&r->claimed) != r->queued) WriterStartWorkers(r);
      WaitEvent(r);
    }
    // Cleared before the slot is retired, so its next frame starts as pending. A failed save is
    // retired too, but neither counted nor named.
    qxAtomicStore32(&r->slotDone[slot], 0);
    if (done == 1) WriterNoteFile(r, r->slotNames[slot]);
    ++r->retired;
  }
}

// Saves and notes every queued frame and waits for every worker.
void WriterDrain(WriterRecord* r) {
  while (qxAtomicLoad32(&r->claimed) != r->queued) {
    WriterStartWorkers(r);
    // Does not hang when the caller saved the frame itself: SaveSlot signals in that case too.
    WaitEvent(r);
  }
  for (WriterWorkerSlot& worker : r->workers)
    if (worker.running) {
      // Needed even when all frames are saved, since a leaving worker still touches the record,
      // which WriterClose frees next.
      gHooks.wait(&worker.done);
      worker.running = 0;
    }
  while (r->retired != r->queued) WriterRetireSlots(r, true);
  InputSplitWorkers(INPUT_SIDE_WRITER, false, 0);  // gives the workers back to the reader
}

// Saves directly and notes the file.
void SaveAndNote(WriterRecord* r, const char* name, const void* pixels, int32_t pitch) {
  if (WriterSaveStill(r, name, pixels, pitch) == 0) WriterNoteFile(r, name);
}

void WriteStill(WriterRecord* r, const void* pixels) {
  char name[WRITER_NAME_SIZE];
  // The number is used up even if the name does not fit or the save fails, so later stills keep
  // their own numbers.
  StillName(r, r->frameCounter++, name);
  const void* frame = pixels;
  // The source pitch is in pixels; this makes it bytes.
  int32_t pitch = int32_t(r->sourcePitch) * (r->floatInput ? 16 : 4);
  // The buffer exists only when the input format differs from what the kind takes. The result is
  // packed, so the pitch changes with it.
  if (r->conversion) {
    const int32_t bytes = StillPitchBytes(r);
    if (r->exr)
      FilterConvertFrame(r->conversion, bytes, FRAME_PIXEL_BGRA_F32, static_cast<const uint8_t*>(pixels), pitch,
                         FRAME_PIXEL_BGRA8, r->width, r->height);
    else
      FilterConvertFrame(r->conversion, bytes, FRAME_PIXEL_BGRA8, static_cast<const uint8_t*>(pixels), pitch,
                         FRAME_PIXEL_BGRA_F32, r->width, r->height);
    frame = r->conversion;
    pitch = bytes;
  }
  if (!r->slotCount) {
    SaveAndNote(r, name, frame, pitch);
    return;
  }
  // First collects what is done without waiting, then blocks only while the ring is full.
  WriterRetireSlots(r, false);
  while (r->queued - r->retired >= r->slotCount) WriterRetireSlots(r, true);
  const uint32_t slot = r->queued % r->slotCount;
  // Buffers are made on a slot's first use and kept until the record is freed.
  if (!r->slotBuffers[slot]) r->slotBuffers[slot] = static_cast<uint8_t*>(gWriterSlotAllocate(r->slotBytes));
  if (!r->slotBuffers[slot]) {
    // Earlier frames are finished first, so files are noted in order. The queued counter stays
    // put, so the next frame tries the same slot again.
    WriterDrain(r);
    SaveAndNote(r, name, frame, pitch);
    return;
  }
  // The name and pixels are copied because the caller's frame and the conversion buffer may be
  // overwritten by the next frame. Both must be complete before queued is raised, as a worker may
  // claim the slot at once.
  std::memcpy(r->slotNames[slot], name, sizeof name);
  const size_t rowBytes = size_t(StillPitchBytes(r));
  for (uint32_t y = 0; y < r->height; ++y)
    std::memcpy(r->slotBuffers[slot] + rowBytes * y, static_cast<const uint8_t*>(frame) + ptrdiff_t{pitch} * y,
                rowBytes);
  qxAtomicStore32(&r->queued, r->queued + 1);
  WriterStartWorkers(r);
}

// No worker may be running here, and the video writer must already be closed, since this does not
// close it.
void FreeRecord(WriterRecord* r) {
  MemFree(r->conversion);
  for (uint8_t*& buffer : r->slotBuffers) MemFree(buffer);
  if (r->event) {
    qxSemaphoreDestroy(Event(r));
    MemFree(r->event);
  }
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  MemFree(r);
}

// Fails the open: tells the callback unless the text is null, and frees the record.
WriterRecord* FailOpen(WriterRecord* r, const char* text, int32_t kind) {
  if (text) r->message(text, kind);
  if (r->video) MfWriterClose(r->video);
  FreeRecord(r);
  return nullptr;
}

// Goes by the count, not the highest number: 10 frames are numbered 00 to 09 and 100 frames 000 to
// 099.
int32_t DigitsFor(uint32_t frameCount) {
  return frameCount >= 10000 ? 5 : frameCount >= 1000 ? 4 : frameCount >= 100 ? 3 : frameCount >= 10 ? 2
                                 : frameCount >= 2    ? 1
                                                      : 0;
}

// Rec. 709 and Rec. 2020 primaries with the D65 white: red, green, blue and white x, y.
constexpr ExrChromaticities kRec709 = {{0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}};
constexpr ExrChromaticities kRec2020 = {{0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f}};

}  // namespace

void WriterSetThreadPool(int (*startAsync)(JobFunction, void*, JobsDoneHandle*), void (*wait)(JobsDoneHandle*)) {
  gHooks = {startAsync, wait};
}

void WriterSetParallelFor(FrameJobDispatcher, uint32_t) {}

WriterRecord* WriterOpen(void*, const char* path, uint32_t frameCount, uint32_t rateNumerator,
                         uint32_t rateDenominator, uint32_t width, uint32_t height, uint32_t sourcePitch,
                         InputMessageCallback message, uint32_t flags) {
  // Without a callback there is no way to tell a failure, so the open just returns null.
  if (!path || !message) return nullptr;
  WriterRecord* r = static_cast<WriterRecord*>(MemAlloc(sizeof(WriterRecord)));
  if (!r) return nullptr;
  // The rest relies on the zeros: slotCount 0 means no ring, an empty firstName no file yet, and
  // null pointers let a failed open be freed at any stage.
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->alpha = (flags & WRITER_ALPHA) != 0;
  r->width = width;
  r->height = height;
  r->frameCount = frameCount;
  r->rateNumerator = rateNumerator;
  r->rateDenominator = rateDenominator;
  r->sourcePitch = sourcePitch;
  r->floatInput = (flags & WRITER_FLOAT_INPUT) != 0;
  r->hdr = (flags & WRITER_HDR) != 0;
  r->message = message;
  const bool quiet = flags & WRITER_QUIET, askOverwrite = !(flags & WRITER_NO_OVERWRITE_QUESTION);

  const char* extension = PathFindExtension(path);
  if (!extension) extension = "";
  // Case is ignored, so ".PNG" is taken, but spellings such as ".jpeg" and ".tiff" match nothing
  // and are refused.
  auto is = [&](const char* text) { return strcasecmp(extension, text) == 0; };
  if (is(".avi") || is(".mp4")) {
    if (!MfWriterAvailable()) return FailOpen(r, quiet ? nullptr : kNotAvailable, INPUT_MESSAGE_ERROR);
    if (askOverwrite && !PathConfirmOverwrite(path, quiet)) return FailOpen(r, "", WRITER_MESSAGE_DECLINED);
    // Float frames reach the video writer through the packed conversion buffer, so their pitch is
    // the width; 8-bit frames are passed on with the source's own pitch.
    const uint32_t pitchPixels = r->floatInput ? width : sourcePitch;
    r->video = MfWriterOpen(path, is(".mp4") ? 1 : 0, frameCount, rateNumerator, rateDenominator, width, height,
                            int32_t(4 * pitchPixels), r->alpha, message);
    if (!r->video) return FailOpen(r, kCannotCreateVideo, INPUT_MESSAGE_ERROR);
    r->kind = WRITER_KIND_VIDEO;
    r->hasSound = 1;
    r->keepsAlpha = 1;
    r->audioRateLimit = MfWriterSoundRate(r->video);
    std::snprintf(r->namePattern, sizeof r->namePattern, "%s", path);
    std::snprintf(r->outputText, sizeof r->outputText, "%s", path);
  } else {
    if (is(".jpg")) {
      r->kind = WRITER_KIND_JPG;
      r->jpegQuality = ProfileGetInt("ZEL Video Tools", "JPEGLevel", 100);
    } else if (is(".exr")) {
      if (!ExrWriterAvailable()) return FailOpen(r, quiet ? nullptr : kNotAvailable, INPUT_MESSAGE_ERROR);
      r->kind = WRITER_KIND_EXR;
      r->exr = 1;
      r->keepsAlpha = 1;
    } else if (is(".png") || is(".tga") || is(".tif")) {
      r->kind = is(".png") ? WRITER_KIND_PNG : is(".tga") ? WRITER_KIND_TGA : WRITER_KIND_TIF;
      r->keepsAlpha = 1;
    } else if (is(".bmp")) {
      r->kind = WRITER_KIND_BMP;
    } else {
      return FailOpen(r, quiet ? nullptr : kUnsupported, INPUT_MESSAGE_ERROR);
    }
    // The stem and the extension are kept apart, so the path is never read as a format.
    const size_t stem = size_t(extension - path);
    r->numberDigits = DigitsFor(frameCount);
    std::snprintf(r->namePattern, sizeof r->namePattern, "%.*s", int(std::min(stem, WRITER_NAME_SIZE - 1)), path);
    std::snprintf(r->extension, sizeof r->extension, "%s", extension);
    if (stem >= WRITER_NAME_SIZE) r->namePattern[0] = r->extension[0] = 0;  // every save will fail
    char first[WRITER_NAME_SIZE];
    // Only the name of still 0 is asked about; later numbers are not checked. A name that does not
    // fit skips the question.
    if (askOverwrite && StillName(r, 0, first) && !PathConfirmOverwrite(first, quiet))
      return FailOpen(r, "", WRITER_MESSAGE_DECLINED);
  }
  // JPEG and BMP do not keep alpha, so the flag is dropped for them.
  if (!r->keepsAlpha) r->alpha = 0;

  // Rows are addressed with 32-bit pitches of up to 16 bytes a pixel.
  if (uint64_t{std::max(width, sourcePitch)} * 16 > uint64_t{INT32_MAX} || height > uint32_t{INT32_MAX})
    return FailOpen(r, kOutOfMemory, INPUT_MESSAGE_ERROR);
  const uint64_t pixels = uint64_t{width} * height;
  // Float input to an 8-bit kind needs 4 bytes a pixel, 8-bit input to OpenEXR 16, matching
  // formats none. For 1920 by 1080 that is 8,294,400 or 33,177,600 bytes.
  const uint64_t conversionBytes =
      r->floatInput && !r->exr ? pixels * 4 : !r->floatInput && r->exr ? pixels * 16 : 0;
  if (conversionBytes) {
    r->conversion = static_cast<uint8_t*>(MemAlloc(conversionBytes));
    if (!r->conversion) return FailOpen(r, kOutOfMemory, INPUT_MESSAGE_ERROR);
  }

  if (gHooks.startAsync && gHooks.wait && IsStill(r->kind) && frameCount >= 2) {
    r->slotBytes = pixels * (r->exr ? 16 : 4);
    uint32_t slots = InputBudgetFit(INPUT_SIDE_WRITER, r->slotBytes, std::min(frameCount, WRITER_RING_SLOTS));
    // With fewer than two slots, or without memory for the event, slotCount stays 0 and stills are
    // saved directly; the open does not fail.
    if (slots >= 2) {
      auto* event = static_cast<qxSemaphoreRecord*>(MemAlloc(sizeof(qxSemaphoreRecord)));
      if (event) {
        std::memset(static_cast<void*>(event), 0, sizeof *event);
        qxSemaphoreCreate(event, 0, 1);
        r->event = event;
        r->slotCount = slots;
        // Charges the whole ring although its buffers come later. WriterClose returns the same
        // product, so slotCount and slotBytes must not change in between.
        InputBudgetCharge(INPUT_SIDE_WRITER, int64_t(slots * r->slotBytes));
      }
    }
  }
  return r;
}

void WriterWriteFrame(WriterRecord* r, const void* pixels) {
  if (!r || !pixels) return;
  if (r->kind != WRITER_KIND_VIDEO) {
    WriteStill(r, pixels);
    return;
  }
  const void* frame = pixels;
  if (r->floatInput) {
    FilterConvertFrame(r->conversion, int32_t(r->width * 4), FRAME_PIXEL_BGRA8, static_cast<const uint8_t*>(pixels),
                       int32_t(r->sourcePitch * 16), FRAME_PIXEL_BGRA_F32, r->width, r->height);
    frame = r->conversion;
  }
  MfWriterWriteVideo(r->video, frame);
  r->bytesWritten = MfWriterBytes(r->video);
  if (MfWriterFailed(r->video)) qxAtomicStore32(&r->writeError, 1);
}

uint32_t WriterSetAudioFormat(WriterRecord* r, uint32_t rate, uint32_t bits, uint32_t channels) {
  return r && r->kind == WRITER_KIND_VIDEO ? MfWriterSetAudioFormat(r->video, rate, bits, channels) : 0;
}

void WriterWriteAudio(WriterRecord* r, const void* data, uint32_t length) {
  if (r && r->kind == WRITER_KIND_VIDEO) MfWriterWriteAudio(r->video, data, length);
}

uint64_t WriterClose(WriterRecord* r, int32_t* writeError) {
  if (!r) return 0;
  uint64_t bytes;
  if (r->kind == WRITER_KIND_VIDEO) {
    // A plain store will do: the ring is made for stills only, so no worker shares a video record.
    if (!MfWriterClose(r->video)) r->writeError = 1;
    r->video = nullptr;
    bytes = PathGetFileSize(r->namePattern);
  } else {
    if (r->slotCount) {
      // Must come before bytesWritten is read, as retiring the last slots adds their sizes.
      WriterDrain(r);
      InputBudgetCharge(INPUT_SIDE_WRITER, -int64_t(r->slotCount * r->slotBytes));
    }
    bytes = r->bytesWritten;
  }
  // Read before FreeRecord clears the record.
  if (writeError) *writeError = r->writeError;
  FreeRecord(r);
  return bytes;
}

void WriterDiscard(WriterRecord* r) {
  // Only a video is spoiled. For stills the normal close follows, so frames already queued are
  // still saved.
  if (r && r->kind == WRITER_KIND_VIDEO && r->video) MfWriterSpoil(r->video);
  WriterClose(r, nullptr);
}

// May run on several threads at once: it only reads record fields that are fixed after the open,
// and sets the error flag atomically.
int32_t WriterSaveStill(WriterRecord* r, const char* name, const void* pixels, int32_t pitch) {
  const int32_t w = int32_t(r->width), h = int32_t(r->height);
  // Stays -1, a failure, for an empty name or a kind without a still saver.
  int32_t result = -1;
  if (name && name[0]) switch (r->kind) {
      case WRITER_KIND_PNG: result = ImgPngSaveBuffer(name, pixels, pitch, w, h, IMG_PNG_DEFAULT_FLAGS, r->alpha); break;
      case WRITER_KIND_TGA: result = ImgTgaSaveBuffer(name, pixels, pitch, w, h, 1, r->alpha); break;
      case WRITER_KIND_BMP: result = StillSaveBmp(name, pixels, pitch, w, h); break;
      case WRITER_KIND_TIF: result = ImgTiffSaveBuffer(name, pixels, pitch, w, h, r->alpha); break;
      case WRITER_KIND_JPG: result = StillSaveJpeg(name, pixels, pitch, w, h, r->jpegQuality); break;
      case WRITER_KIND_EXR:
        result = ExrWriteImage(pixels, pitch, r->width, r->height, r->alpha, r->hdr ? &kRec2020 : &kRec709, name);
        break;
      default: break;
    }
  // The flag is only ever raised here, so a later good save cannot hide an earlier failure.
  if (result != 0) qxAtomicStore32(&r->writeError, 1);
  return result;
}
