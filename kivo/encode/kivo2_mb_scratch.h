// Per-worker temporaries of the second-generation macroblock coder: transformed source and residual
// areas, the motion prediction, and the coding of every plane of the candidate under way. Nothing in
// it outlives one macroblock; the wavefront gives each worker its own.
#pragma once

#include <cstdint>

#include "kivo/decode/kivo2_format.h"
#include "kivo/encode/kivo2_block_bits.h"
#include "kivo/encode/kivo2_transform.h"

// Pattern code and DC bits of one plane: at most this many bits.
inline constexpr uint32_t kKivo2EncPlaneHeadMaxBits = 1024;

// One plane of a candidate at one quantiser.
struct Kivo2EncPlaneCoding {
  Kivo2EncQuantArea quant[4];     // per 16x16 area (chroma: area 0)
  Kivo2EncCoefChoice choice[4];   // the kept coefficients of each area under the chosen run code set
  uint32_t headBits;              // bits of the pattern code and the DC data
  uint32_t acBits;
  uint32_t pattern;               // block pattern, bit 16 the run code set
  float distortion;               // chroma counted twice
  // The plane rebuilt under each run code set, pitch 32; reconSet is the chosen one.
  alignas(32) uint8_t recon[2][32 * 32];
  int reconSet;
};

// A plane of the coded candidate the macroblock keeps, as its bits are written from once the choice is
// final: a later try overwrites the plane codings, and most kept candidates give way to a cheaper one.
struct Kivo2EncKeptPlane {
  Kivo2EncQuantArea quant[4];
  Kivo2EncCoefChoice choice[4];
  uint32_t pattern;
  Kivo2EncDcCoding dc;
};

// One rebuild of an area from its DCs alone that the coder keeps while it codes one macroblock: the same
// area is rebuilt from the same DCs under both run code sets and several quantisers.
struct Kivo2EncRebuildSlot {
  uint32_t generation;  // the macroblock it was made for (Kivo2EncCoderScratch::rebuildGeneration); 0 never
  uint32_t lastUse;     // Kivo2EncCoderScratch::rebuildClock when it was last made or found
  uint8_t plane, area, intra;
  float distortion;
  int32_t dc[4];
  alignas(16) uint8_t recon[16 * 16];
};
inline constexpr int kKivo2EncRebuildSlotBits = 6;

// What the coder's time goes to: the copy candidate, the motion search (with the prediction and its
// residual), motion without residual, motion with residual, intra.
enum Kivo2EncTimed { kKivo2EncTimedCopy, kKivo2EncTimedSearch, kKivo2EncTimedMotion, kKivo2EncTimedResidual,
                     kKivo2EncTimedIntra };

struct Kivo2EncCoderScratch {
  Kivo2EncFloatArea source[kKivo2Planes][4];    // transformed source areas
  Kivo2EncFloatArea residual[kKivo2Planes][4];  // transformed residual areas
  // Both weighted by their kind in scan order (Kivo2EncWeighArea), as every quantiser tried takes them.
  Kivo2EncScanArea sourceScan[kKivo2Planes][4];
  Kivo2EncScanArea residualScan[kKivo2Planes][4];
  alignas(32) uint8_t pred[kKivo2Planes][32 * 32];    // motion prediction, pitch 32
  alignas(32) uint8_t alt[16 * 16];                   // the flat form of an intra area
  // What keeping each value of the area being coded saves (Kivo2EncQuantiseScan), for its cost pass.
  alignas(32) float gain[64][4];
  Kivo2EncPlaneCoding plane[kKivo2Planes];
  Kivo2EncKeptPlane kept[kKivo2Planes];
  // Rebuilds from DCs alone of the macroblock under way, by a hash of the area and its DCs.
  Kivo2EncRebuildSlot rebuilds[1 << kKivo2EncRebuildSlotBits];
  uint32_t rebuildGeneration;
  uint32_t rebuildClock;  // counts the rebuilds from DCs alone asked for
  uint16_t header[32];  // kind code, vectors and quantiser code of the candidate (at most 256 bits used)
  // Nanoseconds spent per candidate (kKivo2EncTimed*), only ever added to: what benchmarks read.
  uint64_t nanoseconds[5];
};
