/*
 * Writes pattern bytes that depend only on frame number and position, so a test can check them
 * without decoding. encodeFrame makes its state on the first call and hangs it on the compressor
 * until freeState releases it. A compressor with codedOutput gets one block and made-up slice
 * sizes; otherwise each plane gets its own bitstream. The failure threshold is shared by all
 * compressors in the process.
 */
#include "kivo/encode/testing/kivo_comp_test_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/mem_alloc.h"

namespace {

std::atomic<uint32_t> failFrom{UINT32_MAX};

struct State {
  uint32_t framesCoded;
};

void putWord(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void fillPayload(uint8_t* out, uint32_t bytes, uint32_t frame, uint32_t first) {
  for (uint32_t i = first; i < bytes; ++i) out[i] = KivoCompTestPayloadByte(frame, i);
}

// 0x80000 with the value in the top byte when every visible alpha byte of the slot is the same.
uint32_t constantAlphaBits(const KivoCompressor* c, uint32_t slot) {
  const uint8_t* alpha = c->windowPlanes[slot][KIVO_COMP_ALPHA];
  if (!(c->flags & KivoCompFlagAlpha) || !alpha) return 0;
  // Rows are lumaWidth apart but only width pixels are compared, so differing padding does not
  // hide a constant plane.
  for (uint32_t y = 0; y < c->height; ++y)
    for (uint32_t x = 0; x < c->width; ++x)
      if (alpha[size_t{y} * c->lumaWidth + x] != alpha[0]) return 0;
  // Non-zero even for alpha 0, so the caller can also use the result as a yes or no.
  return 0x80000 | uint32_t{alpha[0]} << 24;
}

int32_t encodeFrame(KivoCompressor* c, uint32_t slot, uint32_t target, uint32_t sizes[4], uint32_t errors[4], float) {
  auto* state = static_cast<State*>(c->encoderState);
  if (!state) {
    state = static_cast<State*>(MemAlloc(sizeof(State)));
    if (!state) return KIVO_COMP_ENCODE_FAILED;
    *state = {};
    c->encoderState = state;
  }
  uint32_t frame = c->framesWritten;
  // Tested after the state exists, so a forced failure still leaves it for freeState.
  if (frame >= failFrom.load()) return KIVO_COMP_ENCODE_FAILED;
  if (c->codedOutput) {
    uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(KivoCompTestPayloadBytes(target), c->codedCapacity & ~3ull));
    uint32_t constantAlpha = constantAlphaBits(c, slot);
    putWord(c->codedOutput, 0x62000 | constantAlpha);
    putWord(c->codedOutput + 4, frame);
    fillPayload(c->codedOutput, bytes, frame, 8);
    sizes[0] = bytes;
    static constexpr uint32_t sliceCounts[4] = {2, 3, 4, 8};
    uint32_t slices = sliceCounts[c->sliceCode & 3];
    std::fill(std::begin(c->sliceBytes), std::end(c->sliceBytes), 0);
    for (uint32_t s = 0; s < slices; ++s) {
      // With 4096 bytes and 4 slices, luma slices count 1024, chroma 256 and alpha 512; alpha
      // stays zero when it is constant.
      c->sliceBytes[KIVO_COMP_Y * KivoCompSliceSlots + s] = bytes / slices;
      c->sliceBytes[KIVO_COMP_CHROMA1 * KivoCompSliceSlots + s] = bytes / (4 * slices);
      c->sliceBytes[KIVO_COMP_CHROMA2 * KivoCompSliceSlots + s] = bytes / (4 * slices);
      if ((c->flags & KivoCompFlagAlpha) && !constantAlpha)
        c->sliceBytes[KIVO_COMP_ALPHA * KivoCompSliceSlots + s] = bytes / (2 * slices);
    }
  } else {
    bool gray = c->flags & KivoCompFlagGray, alpha = c->flags & KivoCompFlagAlpha;
    // For target 100 with colour and alpha, others is 16 and Y gets 84; a target at or below
    // others still gives Y 8 bytes.
    uint32_t others = (gray ? 0 : 8) + (alpha ? 8 : 4);  // the small planes and the length words
    uint32_t y = std::min(KivoCompTestPayloadBytes(target > others ? target - others : 0), c->codedPlaneCapacity[0] & ~3u);
    putWord(c->codedPlanes[0], frame);
    fillPayload(c->codedPlanes[0], y, frame, 4);
    sizes[0] = y;
    for (int p = 1; p < 4; ++p) {
      if (!c->codedPlanes[p] || (p < 3 && gray)) continue;
      putWord(c->codedPlanes[p], frame + p);
      sizes[p] = 4;
    }
  }
  std::fill(errors, errors + 4, 0);
  c->workSelector ^= 1;
  state->framesCoded++;
  return c->windowKey[slot] ? KIVO_COMP_ENCODE_KEY : KIVO_COMP_ENCODE_DELTA;
}

void freeState(KivoCompressor* c) {
  MemFree(c->encoderState);
  c->encoderState = nullptr;
}

}  // namespace

const KivoCompVideoEncoder kKivoCompTestEncoder = {encodeFrame, freeState};

void KivoCompTestEncoderFailFrom(uint32_t frame) { failFrom.store(frame); }
