// Block syntax of revision-f slices: block types, motion vectors, quantiser changes, coded-block masks
// and the DC and AC coefficient codes. Every bit pattern decodes to some value; the readers report
// nothing. Vectors are in luma half-samples, each macroblock has one per quadrant, stored as
// q0.x, q0.y, q1.x, q1.y, q2.x, q2.y, q3.x, q3.y.
#pragma once

#include <cstdint>

#include "kivo/decode/kivo2_bit_reader.h"

// Block types of non-key frames (key frames carry none: every macroblock is intra).
inline constexpr uint32_t kKivo2FIntra = 0;
inline constexpr uint32_t kKivo2FSkip = 1;
inline constexpr uint32_t kKivo2FMotion = 2;
inline constexpr uint32_t kKivo2FMotionResidual = 3;

// 2 bits.
inline uint32_t Kivo2FReadBlockType(Kivo2BitReader* r) { return Kivo2BrBits(r, 2); }

// Which neighbouring macroblocks the prediction of a macroblock may use.
struct Kivo2FAvailability {
  bool left, above;
};

// The macroblock's four vectors into out: residuals of both components, predicted from the left
// macroblock's vectors, the above one's and quadrant 3 of the above-left one (each read only where
// available), or from a 5-bit base without neighbours. Sums wrap at 32 bits.
void Kivo2FReadMotionVectors(Kivo2BitReader* r, Kivo2FAvailability avail, const int32_t* left, const int32_t* above,
                             const int32_t* aboveLeft, int32_t* out);
// The vectors an intra macroblock of a non-key frame leaves: the same predictions with zero
// residuals, all zero without neighbours.
void Kivo2FPredictIntraVectors(Kivo2FAvailability avail, const int32_t* left, const int32_t* above,
                               const int32_t* aboveLeft, int32_t* out);

// Changes the quantiser byte by the coded signed amount (wrapping at 8 bits) and returns the quantiser
// to index the 16-entry tables with: the byte as a signed value clamped to 0..15.
int Kivo2FReadQuantDelta(Kivo2BitReader* r, uint8_t* quantiser);

// Coded-block mask words: one coded bit per block in bits 0..15 (luma, alpha) or 0..3 (chroma), and a
// code-set bit per block at bit 16 + block. predictor is the last mask word of the same plane and
// kind in this macroblock row (0 at the row start); the caller keeps the result as the next one.
uint32_t Kivo2FReadLumaMask(Kivo2BitReader* r, uint32_t predictor);
uint32_t Kivo2FReadChromaMask(Kivo2BitReader* r, uint32_t predictor);

// What the DC prediction of a plane may use outside the macroblock: the right column of the left
// macroblock by block row and the bottom row of the above macroblock by block column (null when not
// available), and the bottom-right value of the above-left macroblock (used only with both).
struct Kivo2FDcNeighbours {
  const int32_t* left;
  const int32_t* above;
  int32_t aboveLeft;
};

// The DCs of the 16 blocks of a luma or alpha plane (block order) or of the 4 chroma blocks, each
// clamped to [low, high]. intra reads the base of block 0 when it has no neighbours; residual planes
// pass no neighbours and predict block 0 from 0.
void Kivo2FReadLumaDc(Kivo2BitReader* r, const Kivo2FDcNeighbours& n, int q, bool intra, int32_t low, int32_t high,
                      int32_t* dcs);
void Kivo2FReadChromaDc(Kivo2BitReader* r, const Kivo2FDcNeighbours& n, int q, bool intra, int32_t low,
                        int32_t high, int32_t* dcs);

// The AC levels of four blocks (a luma or alpha quadrant, or the four chroma blocks) into the
// interleaved coefficient group (coefficient k of block i at 4k + i; the DC positions stay 0). Block
// i is coded when bit i of mask is set, with the second code set when bit 16 + i is. Returns per block
// (byte i) 63 minus the number of non-zero levels; 0x3F3F3F3F means no level at all, and then the
// group is left untouched.
uint32_t Kivo2FReadAcCoefficients(Kivo2BitReader* r, uint32_t mask, const uint8_t* scan, int32_t* group);
inline constexpr uint32_t kKivo2FNoAc = 0x3F3F3F3F;
