// The first-generation video encoder (format versions below 200, revisions "KVOi" and "KVOk"): turns
// one frame of the compressor's plane window into the plane bitstreams of a first-generation frame.
//
// A frame passes five stages: every plane is analysed in 8x8 blocks and again in 16x16 units at half
// resolution; the byte target is shared over the 8x8 blocks; the half-resolution level is merged in
// unit by unit; every plane is written, its reconstruction becoming the next frame's reference. The
// cost models that every estimate draws on live from frame to frame in the encoder's state.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo1_enc_records.h"
#include "kivo/encode/kivo_compressor.h"

// The encoder's state, one per compressor: made on the first frame, freed by Kivo1EncFree.
struct Kivo1EncState {
  Kivo1EncCostModel models[4];  // Y, Cr, Cb, alpha
  Kivo1EncBlockRecord* blocks;  // 8x8 records of Y, Cr, Cb, alpha (alpha right after Y without chroma)
  Kivo1EncBlockRecord* units;   // 16x16 records, arranged alike; afterwards the plane writer's scratch
  uint64_t scratchBytes;        // bytes at `units`
  uint32_t framesCoded;
};

// The encoder as the compressor library calls it.
extern const KivoCompVideoEncoder kKivo1Encoder;

// Codes the frame in window slot `slot` to about `target` bytes, or at `quality` when that is above
// 0.000001. Writes the byte lengths of the Y, Cr, Cb and alpha bitstreams (0 for a plane not written)
// and their squared errors against the source; returns KIVO_COMP_ENCODE_KEY for a key frame (the first
// frame always is one), KIVO_COMP_ENCODE_DELTA for another, KIVO_COMP_ENCODE_FAILED without memory or
// when a plane would not fit its buffer.
int32_t Kivo1EncFrame(KivoCompressor* compressor, uint32_t slot, uint32_t target, uint32_t sizes[4],
                      uint32_t errors[4], float quality);
void Kivo1EncFree(KivoCompressor* compressor);

// Sum of squared differences of two planes, accumulated in 32 bits (larger sums wrap).
uint32_t Kivo1EncPlaneSse(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height);
// Sets the colour estimate of a model from the entropy of the pixels that change (against the pixel
// before them and, with a reference, against the reference), measured in four bands of rows in
// parallel.
void Kivo1EncColourCost(Kivo1EncCostModel* model, const uint8_t* source, const uint8_t* reference, uint32_t width,
                        uint32_t height);
