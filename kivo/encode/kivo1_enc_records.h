// Records the first-generation encoder's stages share: the option list of an 8x8 block or a 16x16
// unit (filled by the analysis, chosen from by the allocator, read by the plane writer) and the
// per-plane bit-cost model that every cost estimate draws on. Costs are integers in 1/256 bit,
// distortions sums of squared pixel differences.
#pragma once

#include <cstdint>

inline constexpr int kKivo1EncMaxOptions = 32;

// Block kinds as the plane writer codes them; kind 15 only lives inside the resolution merge (the
// unit keeps its four 8x8 choices).
enum Kivo1EncKind : uint8_t {
  kKivo1EncSkip = 0,
  kKivo1EncScaled = 1,
  kKivo1EncMotion = 2,
  kKivo1EncIntra = 5,
  kKivo1EncFill = 6,
  kKivo1EncInter = 7,
  kKivo1EncPattern = 8,
  kKivo1EncRaw = 9,
  kKivo1EncKeepBlocks = 15,
};

struct Kivo1EncBlockRecord {
  int32_t marginal;  // cost of the next upgrade during allocation
  int8_t chosen;     // option index
  int8_t count;      // options, 0 .. 32
  int8_t mvx, mvy;   // motion vector, -15 .. 15
  uint8_t kinds[kKivo1EncMaxOptions];
  uint16_t params[kKivo1EncMaxOptions];
  int32_t costs[kKivo1EncMaxOptions];        // rising
  int32_t distortions[kKivo1EncMaxOptions];  // falling
  int32_t chosenParam, chosenCost, chosenDistortion, chosenKind;
};

// The estimates of a cost model, each the cost of one coded item in 1/256 bit.
enum Kivo1EncEstimate : uint32_t {
  kKivo1EstType,     // one block-type symbol
  kKivo1EstSubKind,  // one sub-kind symbol
  kKivo1EstColour,   // one colour value (measured per frame)
  kKivo1EstPattern,  // one pattern block (8 pattern bytes)
  kKivo1EstMotion,   // one motion vector (x and y)
  kKivo1EstIntraDc,
  kKivo1EstInterDc,
  kKivo1EstRun,
  kKivo1EstCount,
};

// The bit-cost model of one plane. Every estimate but the colour one follows a window of the last four
// (bits, items) figures the plane writer measured; slot 0 is the newest.
struct Kivo1EncCostModel {
  int32_t estimates[kKivo1EstCount];
  int32_t bits[kKivo1EstCount][4];
  int32_t items[kKivo1EstCount][4];
  // The colour estimate: a carry between frames (the colour bits the writer measured, until the frame
  // ends and turns it into the carry), the adjustment of the last measurement, and the item count.
  int64_t colourCarry;
  int32_t colourAdjust;
  int32_t colourItems;
};

// Plane numbers of the cost models and of the initial table: Y, Cr, Cb, alpha.
void Kivo1EncInitCostModel(Kivo1EncCostModel* model, uint32_t plane);
// Recomputes the windowed estimates from their slots and shifts the slots by one.
void Kivo1EncUpdateCostModel(Kivo1EncCostModel* model);
