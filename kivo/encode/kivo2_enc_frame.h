// Frame driver of the second-generation video encoder (format versions 200 and above). Per frame it
// codes every macroblock at qualities the rate model proposes until the size lands near the byte
// target, turns a delta frame that is mostly intra into a key frame (and back when the key frame is
// clearly worse), packs the macroblocks behind the frame word and the slice offsets, adds the
// deblocking edge flags, and reconstructs the frame through the player's own decoder so that the next
// frame predicts from exactly what a player shows.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo2_enc_context.h"
#include "kivo/encode/kivo_compressor.h"

// Codes the frame of window slot `slot` (0 or 1) of the compressor to about `target` bytes into its
// coded-output buffer; *outSize receives the block's size in bytes. `record` is not read. A
// fixedQuality above 0.000001 codes once at that quality instead of searching. Returns 0 when the
// context cannot be made or the reconstruction fails, 1 for a delta frame and 5 for a key frame. The
// caller's SSE control word is the same afterwards.
int32_t Kivo2EncFrame(KivoCompressor* compressor, uint32_t slot, uint32_t target, uint32_t* outSize, void* record,
                      float fixedQuality);
// Frees the encoder's context of the compressor; nothing when there is none.
void Kivo2EncFree(KivoCompressor* compressor);

// The encoder as the compressor library calls it.
extern const KivoCompVideoEncoder kKivo2Encoder;

// Packs the macroblocks of the last try into `out` (capacity bytes): frame word, slice offsets, then
// each slice's macroblock bits from a 32-bit boundary. Fills the per-slice statistics (plane x 13 +
// slice; null: none) and context->frameWord and context->slice0Bits. Returns the block's size in bytes,
// or 0 when it does not fit.
uint32_t Kivo2EncPackFrame(Kivo2EncContext* context, uint8_t* out, uint64_t capacity, uint32_t* sliceStats);

// Reconstructs a frame block through the decoder into the decoder pair's frame entry, predicting from
// its reference entry, on the job pool. False when the decoder refuses the block.
bool Kivo2EncReconstruct(Kivo2EncContext* context, const uint8_t* block, uint32_t size);
