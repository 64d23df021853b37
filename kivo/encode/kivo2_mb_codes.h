// Macroblock-level codes of the second-generation format: the kind code with its most-recently-used
// kind list, the quantiser code and its prediction, the block-pattern codes of four-area and chroma
// planes, and the coded form of the deblocking edge-flag bitmaps.
#pragma once

#include <cstdint>

#include "kivo/decode/kivo2_format.h"
#include "kivo/encode/kivo2_bit_writer.h"

// Kind list of the first macroblock of every row; others start from their left neighbour's list.
inline constexpr uint8_t kKivo2FirstKindList[4] = {2, 3, 1, 0};

// Writes the code of kind by its position in list (delta frames only).
void Kivo2EncWriteKind(Kivo2EncBitWriter* w, const uint8_t list[4], uint8_t kind);

// Bits Kivo2EncWriteKind spends on kind.
uint32_t Kivo2EncKindBits(const uint8_t list[4], uint8_t kind);

// Moves kind one place toward the front of list (swapping with the entry before it).
void Kivo2EncUpdateKindList(uint8_t list[4], uint8_t kind);

// Predicted quantiser of one class: the median of left, above and above-left when both left and above
// exist, the one that exists otherwise, 16 for the first macroblock of a slice.
int Kivo2EncPredictQuant(bool hasLeft, bool hasAbove, int left, int above, int aboveLeft);

// Writes quantiser q (0..36) against its prediction.
void Kivo2EncWriteQuantDelta(Kivo2EncBitWriter* w, int q, int predicted);

// Bits Kivo2EncWriteQuantDelta spends on q against predicted.
uint32_t Kivo2EncQuantDeltaBits(int q, int predicted);

// Block pattern of a plane: bit 4 * area + block marks an 8x8 block with AC coefficients (16 bits for
// four-area planes, 4 for chroma); bit 16 is the run code set of the plane.
inline constexpr uint32_t kKivo2PatternSetBit = 0x10000;

// Pattern code of a four-area plane (luma, alpha, fifth plane) against the predicted pattern.
void Kivo2EncWriteChoice16(Kivo2EncBitWriter* w, uint32_t pattern, uint32_t predicted);

// Pattern code of a chroma plane against the predicted pattern.
void Kivo2EncWriteChoice4(Kivo2EncBitWriter* w, uint32_t pattern, uint32_t predicted);

// Bits Kivo2EncWriteChoice16 and Kivo2EncWriteChoice4 spend on pattern against predicted.
uint32_t Kivo2EncChoice16Bits(uint32_t pattern, uint32_t predicted);
uint32_t Kivo2EncChoice4Bits(uint32_t pattern, uint32_t predicted);

// Writes n edge flags (bit i of the 32-bit words = flag of edge i) in run-length form behind a form
// bit 1 when that is shorter than n bits, else behind a form bit 0 as n raw flags.
void Kivo2EncWriteEdgeBitmap(Kivo2EncBitWriter* w, const uint32_t* bitmap, int n);
