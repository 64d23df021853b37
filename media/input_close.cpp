// The end of an input's life and its second pass: rewind, close, and the frame-size block that the
// data-rate analyzer reads from a compressed file.
#include <cstring>
#include <memory>

#include "kivo/runtime/kivo_frame_step.h"
#include "media/frame_size_kernels.h"
#include "media/input_budget.h"
#include "media/input_filters.h"
#include "media/input_internal.h"
#include "media/input_list.h"
#include "media/input_read.h"
#include "media/korva_services.h"
#include "media/mf_video_reader.h"
#include "media/mov_video.h"
#include "platform/mem_alloc.h"
#include "shell/file_names.h"

namespace {

// A scratch record, zeroed, freed with everything it holds.
struct ScratchRecord {
  // The allocation may fail; InputClose then gets null and does nothing. Zeroing matters because
  // InputClose takes a non-null field as something to release.
  InputRecord* record = static_cast<InputRecord*>(MemAlloc(sizeof(InputRecord)));
  ScratchRecord() {
    if (record) std::memset(record, 0, sizeof *record);
  }
  ~ScratchRecord() { InputClose(record); }
};

// The block with its header filled; the caller writes every frame word.
uint32_t* SizeBlock(uint32_t width, uint32_t height, uint32_t frames, uint32_t numerator, uint32_t denominator) {
  // Added in 64 bits, so a frame count near 2^32 does not wrap into a small block.
  const uint64_t words = uint64_t(INPUT_FRAME_SIZES_HEADER_WORDS) + frames;
  uint32_t* block = static_cast<uint32_t*>(MemAlloc(words * 4));
  if (!block) return nullptr;
  std::memset(block, 0, INPUT_FRAME_SIZES_HEADER_WORDS * 4);
  block[0] = width, block[1] = height, block[2] = frames, block[3] = numerator, block[4] = denominator;
  return block;
}

uint32_t* KivoSizes(const KivoHandle* h) {
  if (!h->frameIndex) return nullptr;
  const uint32_t frames = h->frameCount;
  uint32_t* block = SizeBlock(h->width, h->height, frames, h->headerRateNumerator, h->headerRateDenominator);
  if (!block) return nullptr;
  // The kernel reads frames + 1 entries, since a size is the distance to the next entry. Entries
  // 0x101 and 0x200 give 0x200 - 0x100 + 1 = 0x101: a key frame of 256 bytes.
  FrameSizeKernels().fromIndex(h->frameIndex, frames, block + INPUT_FRAME_SIZES_HEADER_WORDS);
  return block;
}

uint32_t* KorvaSizes(const InputRecord* r) {
  const KorvaServices* s = InputKorvaServices();
  const uint32_t* table = s && s->frameSizes ? s->frameSizes(r->korva) : nullptr;
  if (!table) return nullptr;
  KorvaInfo info{};
  s->describe(r->korva, &info);
  // A positive rate word is milliseconds per frame (40 gives 1000/40, 25 a second); a negative one
  // is in units of 1/100000 second (-4000 gives 100000/4000, also 25). The negation is done in 64
  // bits because -INT32_MIN does not fit in 32.
  uint32_t numerator = 1000, denominator = uint32_t(info.rateWord);
  if (info.rateWord < 0) numerator = 100000, denominator = uint32_t(-int64_t(info.rateWord));
  uint32_t* block = SizeBlock(info.width, info.height, info.frameCount, numerator, denominator);
  if (!block) return nullptr;
  std::memcpy(block + INPUT_FRAME_SIZES_HEADER_WORDS, table, size_t(info.frameCount) * 4);
  // Bit 0 of a size is the key bit, and the first frame has nothing before it to build on. With no
  // frames there is no such word to write.
  if (info.frameCount) block[INPUT_FRAME_SIZES_HEADER_WORDS] |= 1;
  return block;
}

}  // namespace

// Puts an open record back to the state before its first read. Handles, buffers and the list of
// included frames stay, so a second pass needs no new open.
int32_t InputRewind(InputRecord* r) {
  r->nextIncludedIndex = r->nextOutputIndex = 0;
  r->end = r->started = 0;
  r->decoderPosition = 0;
  r->currentSourceFrame = r->firstIncludedFrame;
  // Otherwise the temporal filters would blend the end of the first pass into the start of the
  // second. The history memory is kept for reuse.
  for (uint32_t i = 0; i < r->filterCount; ++i) r->filterStates[i].historyValid = 0;
  InputFreeScalers(r);
  std::memset(r->palette, 0, sizeof r->palette);
  r->paletteChanged = 0;
  // Before the buffer exists outputPitch counts pixels, not bytes, so the size is meaningful only
  // inside this test. The height is rounded up to a multiple of 4: 1078 lines clear 1080.
  if (r->outputBuffer)
    std::memset(r->outputBuffer, 0, size_t(uint32_t(r->outputPitch)) * ((r->outputHeight + 3) / 4 * 4));
  if (r->formatCode == INPUT_FORMAT_KIVO) {
    KivoSeekFrame(r->kivo, 1, KIVO_SEEK_NO_KEY);
    // The handle may still hold frame 1 as its last decode; it must decode it again.
    r->kivo->lastDecodedFrame = 0;
  } else if (r->formatCode == INPUT_FORMAT_KORVA) {
    const KorvaServices* s = InputKorvaServices();
    if (s && s->gotoFrame) s->gotoFrame(r->korva, 1);
  } else if (r->formatCode == INPUT_FORMAT_LIST) {
    InputListRewind(r);
  } else if (r->formatCode == INPUT_FORMAT_MF) {
    MfVideoReaderRewind(r->mfVideo);
  } else if (r->formatCode == INPUT_FORMAT_MOV) {
    // This reader is sent to frame 0, where the two handle formats above are sent to frame 1.
    MovSetVideoFrame(r->movVideo, 0);
  }
  return 0;
}

// Also takes a half-filled record, such as one from a failed probe, as long as its unused fields
// are zero.
void InputClose(InputRecord* record) {
  if (!record) return;
  // Gives the reader's side its bytes back; left charged, they would shrink the read-ahead of
  // later inputs.
  if (record->budgetCharge) InputBudgetCharge(INPUT_SIDE_READER, -record->budgetCharge);
  InputListClose(record);
  if (record->kivo) KivoClose(record->kivo);
  MfVideoReaderClose(record->mfVideo);
  MovCloseVideo(record->movVideo);
  const KorvaServices* korva = InputKorvaServices();
  if (record->korva && korva) korva->close(record->korva);
  // Histories and scalers hang off filterStates, so they go before the loop below frees that
  // array.
  for (uint32_t i = 0; record->filterStates && i < record->filterCount; ++i) MemFree(record->filterStates[i].history);
  InputFreeScalers(record);
  InputFreeKeyFrameRanges(record);
  // This buffer is handed on with its size instead of being freed below, so it must go before the
  // record is cleared.
  InputCacheExrBuffer(record->exrPixels, record->sourceWidth, record->sourceHeight);
  for (void* block : {static_cast<void*>(record->includedFrames), static_cast<void*>(record->filterStates),
                      record->outputBuffer, record->stillPixels, record->kivoPixels,
                      static_cast<void*>(record->korvaPixels), static_cast<void*>(record->korvaIndexes),
                      record->soundOnlyPixels, record->workBuffers[0], record->workBuffers[1]})
    MemFree(block);
  std::memset(record, 0, sizeof *record);
  MemFree(record);
}

// Returns a block of its own that outlives the scratch record, or null when no probe takes the
// file or it has no size table.
uint32_t* InputReadFrameSizes(const char* path) {
  if (!path || std::strlen(path) >= INPUT_NAME_SIZE) return nullptr;
  ScratchRecord scratch;
  InputRecord* r = scratch.record;
  if (!r) return nullptr;
  size_t nameLength = 0;
  uint64_t offset = 0;
  bool valid = false;
  // The name is copied without a terminator; the zeroed record supplies it, as nameLength is below
  // INPUT_NAME_SIZE.
  if (InputSplitOffset(path, &nameLength, &offset, &valid)) {
    // "file|offset": the video that starts there.
    std::memcpy(r->name, path, nameLength);
    if (!valid || !InputProbeAtOffset(r, offset)) return nullptr;
  } else if (!InputProbeKivo(r, path) && !InputProbeKorva(r, path) && !InputProbeExecutable(r, path)) {
    return nullptr;
  }
  return r->kivo ? KivoSizes(r->kivo) : KorvaSizes(r);
}
