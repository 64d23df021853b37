// Making, preparing and freeing the second-generation encoder's context apart from the compressor
// record: the frame driver calls these with the compressor's geometry and planes, and tests call them
// with planes of their own.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo2_enc_context.h"

// What the context is made for.
struct Kivo2EncGeometry {
  uint32_t width, height;  // visible size, 1 .. 16384
  bool alpha, hdr;         // the file has an alpha plane, an HDR plane
  uint32_t sliceCode;      // 0 .. 3: 2, 3, 4 or 8 slices (one slice below 97 rows)
};

// The context in one block with its planes, macroblock records, bit buffers, ready heap and worker
// scratch, plus its decoder state and rate model; planes are laid out at the aligned widths (luma a
// multiple of 32, chroma half of it). Lets the job pool widen itself for the macroblock pass first, and
// clears the records and makes the decoder states on it.
// Null when memory runs out or the geometry is not usable (nothing stays allocated).
Kivo2EncContext* Kivo2EncAllocContext(const Kivo2EncGeometry& geometry);
// Frees the context with everything it owns; null does nothing.
void Kivo2EncFreeContext(Kivo2EncContext* context);

// One frame's inputs.
struct Kivo2EncFrameInput {
  const uint8_t* source[kKivo2Planes];  // the frame's planes (alpha, HDR null when absent)
  uint8_t* reference[kKivo2Planes];     // the previous frame's reconstruction as a player decodes it
  bool key;                             // a key frame is asked for
  uint32_t vaqMode;                     // 0 .. 3
  uint32_t deblockBits;                 // 0, 0x4000, 0x8000 or 0xC000
  bool maskedAlpha;                     // colours under fully transparent alpha need not be kept
};

// Prepares the context for a frame: counts it, sets quality 0.1, the key flag, the plane pointers and
// the search record, looks at alpha (constant value, masks of masked-alpha mode) and sets up the
// macroblock records.
void Kivo2EncPrepareFrame(Kivo2EncContext* context, const Kivo2EncFrameInput& input);

// Builds the half-pel planes of the reference (luma, and alpha and HDR when coded) on the job pool,
// unless they were built from it already.
void Kivo2EncBuildHalfPel(Kivo2EncContext* context);
// Starts building the half-pel planes of `planes` (the next frame's reference, every present plane)
// in the background when the pool has workers; Kivo2EncFinishHalfPel builds what is left on the caller
// and waits for the build. The planes must stay as they are until the next frame has used them.
void Kivo2EncStartHalfPel(Kivo2EncContext* context, uint8_t* const planes[kKivo2Planes]);
void Kivo2EncFinishHalfPel(Kivo2EncContext* context);
