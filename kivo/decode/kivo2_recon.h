// Macroblock reconstruction of second-generation frames: one parsed macroblock row of one plane
// becomes pixels of the destination plane. Intra DCs are predicted from the neighbouring blocks, the
// blocks are inverse transformed (or filled from their DC), inter macroblocks add their residual to a
// motion-compensated prediction from the reference plane, and inter macroblocks next to intra ones
// get pixel DCs in their block words for the intra prediction of their neighbours.
#pragma once

#include <cstdint>

#include "kivo/decode/kivo2_decoder_state.h"

// Slice that holds a macroblock row.
uint32_t Kivo2SliceOfRow(const Kivo2DecoderState* s, uint32_t row);

// True when the row is the first of its slice (no prediction reaches above it).
inline bool Kivo2FirstRowOfSlice(const Kivo2DecoderState* s, uint32_t row) {
  return s->sliceStartBits[row >> 3] >> (row & 7) & 1;
}

// Limits one motion coordinate: revised clamping is a signed clamp; the legacy rule keeps the value
// when value - low, as unsigned, is at most high, else gives low when the value as unsigned is below
// low and high otherwise (a negative value becomes high, which stored files rely on).
int32_t Kivo2ClampPosition(int32_t value, int32_t low, int32_t high, bool revised);

// Clamped motion positions of the row (x0, y0 .. x3, y3 per macroblock, half luma samples) from the
// slice's parsed vectors, into the slice's row of s->motionPositions.
void Kivo2MotionPositions(Kivo2DecoderState* s, uint32_t slice, uint32_t row);

// Reconstructs macroblock row `row` of a luma-sized plane (luma, alpha, fifth) or of a chroma plane
// into dst, predicting inter macroblocks from ref. Rewrites the DC fields of the row's block words:
// intra ones after prediction, inter ones whose right neighbour is intra with pixel DCs.
void Kivo2ReconstructLumaRow(Kivo2DecoderState* s, uint8_t* dst, int32_t dstPitch, const uint8_t* ref,
                             int32_t refPitch, int plane, uint32_t row);
void Kivo2ReconstructChromaRow(Kivo2DecoderState* s, uint8_t* dst, int32_t dstPitch, const uint8_t* ref,
                               int32_t refPitch, int plane, uint32_t row);

// Replaces the DC fields of a macroblock's block words (16 for luma-sized planes, 4 for chroma) with
// the pixel DCs of its blocks at px, keeping bits 13-15.
void Kivo2SetPixelDcs(uint16_t* words, bool chroma, const uint8_t* px, int32_t pitch);

// Signed 13-bit DC field of a block word.
inline int32_t Kivo2WordDc(uint16_t word) { return int16_t(uint16_t(word << 3)) >> 3; }
