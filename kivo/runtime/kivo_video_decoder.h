// The video decoders as the run-time library sees them: one table of entry points per decoder family,
// registered by the decoder module (which comes after the run-time library). A family without a
// registered decoder opens without decoder state and answers every decode with the dispatch's
// "no decoder" failure.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_frame_buffer.h"
#include "kivo/runtime/kivo_slice_layout.h"

enum KivoDecoderFamily : int {
  KIVO_DECODER_FIRST_GEN = 0,   // "KVOf" .. "KVOk"
  KIVO_DECODER_SECOND_GEN = 1,  // the integer second generation, "VK2g" .. "VK2n"
  KIVO_DECODER_REVISION_F = 2,  // "VK2f"
  KIVO_DECODER_FAMILIES = 3,
};

// What a decoder needs to size and lay out its state for a file.
struct KivoDecoderParams {
  uint32_t magic;
  uint32_t width, height;
  uint32_t headerFlags;
  const KivoSliceLayout* slices;  // outlives the state
  const uint32_t* sliceLimits;    // KivoSliceLimitEntries (second generation), outlives the state
};

// One claim of one frame.
struct KivoDecodeCall {
  void* state;
  const KivoFrameBufferDesc* frameBuffers;
  const uint8_t* video;  // the frame's video data
  const uint8_t* end;
  uint32_t keyFrame;
  uint32_t claim;        // first slice | slice count << 4; first generation: the decode flags besides
  uint32_t headerFlags;
  uint32_t magic;
  const KivoSliceLayout* slices;
};

// Decoder results of the second generation; the first generation reports nothing (its result is not
// used) and revision f gives 1 done, 0 refused.
constexpr int KIVO_DECODE_BAD = 0;
constexpr int KIVO_DECODE_OK = 1;
constexpr int KIVO_DECODE_OVER_LIMIT = 2;

struct KivoVideoDecoder {
  // Bytes of state for the file, 0 when this decoder cannot decode it.
  uint64_t (*stateSize)(const KivoDecoderParams* params);
  // Lays out the state in memory of stateSize bytes (64-byte aligned); false when it cannot.
  bool (*init)(void* state, const KivoDecoderParams* params);
  // Once per frame before its claims (may be null).
  void (*prepareFrame)(void* state, const uint8_t* video, const uint8_t* end, const KivoSliceLayout* slices);
  int (*decode)(const KivoDecodeCall* call);
  // At frame end with video on (may be null): the revision-f seam filter.
  void (*finishFrame)(void* state, const KivoFrameBufferDesc* frameBuffers, const KivoSliceLayout* slices);
};

// Registers (or, with null, removes) the decoder of a family. Handles opened earlier keep theirs.
void KivoRegisterVideoDecoder(KivoDecoderFamily family, const KivoVideoDecoder* decoder);
KivoDecoderFamily KivoDecoderFamilyOf(uint32_t magic);
// The registered decoder of the magic's family, or null.
const KivoVideoDecoder* KivoVideoDecoderFor(uint32_t magic);
