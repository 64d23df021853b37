// Motion search of the second-generation encoder. For a macroblock of a delta frame it finds a vector
// for each 16x16 luma quarter and one for the whole 32x32 block, and keeps whichever costs less. Each
// search starts from the predicted vector, charges every candidate the bits of its vector difference,
// measures candidates with the metric table (SAD in the full-pel stage, SATD in the half-pel
// refinement), stops measuring a candidate once it is no better than the best, and explores with rings,
// a 5x5 square, a 16-point star, a hexagon and a small diamond.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo2_block_bits.h"
#include "kivo/encode/kivo2_enc_kernels.h"

// Planes 0 luma, 1 and 2 chroma, 3 alpha, 4 fifth plane.
inline constexpr int kKivo2SearchPlanes = 5;

// What a search reads of the frame being coded and its reference.
struct Kivo2EncSearchFrame {
  const uint8_t* src[kKivo2SearchPlanes];  // source planes at the picture origin
  const uint8_t* ref[kKivo2SearchPlanes];  // reference full-pel planes, same pitches as the source
  Kivo2EncHalfPlanes half[3];              // reference half-pel planes of luma, alpha and fifth plane
  Kivo2EncHalfPlanes chromaHalf[2];        // bilinear half-pel planes of the chroma references (null: none)
  const uint8_t* lumaMask;                 // visibility of luma-sized planes (null: none), luma pitch
  const uint8_t* chromaMask;               // visibility of the chroma planes, chroma pitch
  int32_t lumaPitch, chromaPitch;
  int32_t width, height;  // luma width and the 16-aligned decoded height, in pixels
  bool alpha, fifth;      // those planes are present
};

// What the half-pel stage of one macroblock's five searches (the four quarters, then the whole block)
// measured, kept across the tries of one frame: each try searches again at its own quality, mostly at
// the same vectors, and what a vector measures does not depend on the quality. Direct-mapped by vector
// and search; a key of 0 is empty. Used only while the frame has no alpha, fifth plane or masks. The
// five refinements measure dozens of vectors: with fewer slots, collisions evict a good share of them
// before the next try. A slot holds only for the frame whose stamp it carries, so that a new frame
// empties the cache by moving its stamp on instead of clearing every slot.
inline constexpr int kKivo2EncMeasureSlots = 512;
struct Kivo2EncMeasureCache {
  static constexpr int kStampShift = 3;
  struct Slot {
    uint64_t key;
    float luma, chroma[2];
    uint32_t measured;  // bit 0 luma, bit 1 + k chroma plane 1 + k; above kStampShift the frame's stamp
  } slot[kKivo2EncMeasureSlots];
  uint32_t stamp;  // the current frame's
};

// Empties a cache made of zero bytes, or one that held another frame's measures, for a new frame.
void Kivo2EncMeasureCacheNewFrame(Kivo2EncMeasureCache* cache);

// One search: a block, its candidates so far and the metrics in use.
struct Kivo2EncSearch {
  const Kivo2EncSearchFrame* frame;
  Kivo2EncMetric luma, chroma;
  // Rows of 16x16 quarters whose luma SADs the kernels give straight at full-pel positions (0: measure
  // through the luma metric): set while the SAD metric of an unmasked block inside the picture is in use.
  int directSadRows;
  bool directChroma;  // with it, chroma SADs come straight from the chroma half-pel planes too
  bool directAll;     // and the frame has no alpha or fifth plane: every full-pel metric is direct
  const Kivo2EncKernelTable* kernels;
  const uint8_t* lumaRef;  // the reference luma plane at the block's full-pel position
  int32_t lumaPitch;
  const uint8_t* src[kKivo2SearchPlanes];  // at the block (chroma planes at its chroma offset)
  const uint8_t* lumaMask;                 // null when the block is fully visible or masking is off
  const uint8_t* chromaMask;
  const Kivo2EncHalfPlanes* chromaHalf[2];  // the frame's, or null when it has none
  // A 16x16 block's 8x8 chroma source blocks, two rows of 8 pixels to 16 bytes, as its direct chroma
  // SADs take them (set up for shape 0 when both chroma planes are there).
  alignas(16) uint8_t chromaRows[2][64];
  bool invisible;  // every mask byte of the block is 0
  double lambda;   // cost of one vector bit
  double weight;   // weight of the metrics
  int32_t bx, by;  // block position in half-pels
  int32_t bw, bh;  // block size in half-pels
  int shape;       // metric table row: 0 16x16, 1 32x32, 2 32x16, 3 outside the picture
  double wideThreshold;  // block pixels x 3: above it the wide patterns run
  int32_t minX[2], maxX[2], minY[2], maxY[2];  // admissible vectors by parity (0 full-pel, 1 half-pel)
  Kivo2EncVector start;  // the predicted vector
  double bestCost;       // 1e300 while nothing was admitted
  int bestBits;          // -1 while nothing was admitted
  Kivo2EncVector* best;
  // Vectors already measured with the metrics in use (direct-mapped; 0 empty): the best cost only
  // falls while the metrics stay, so measuring one again could never make it the best.
  uint64_t measured[128];
  // The macroblock's cache (null: none), which search of it this is, and whether the metrics in use
  // are the ones it keeps.
  Kivo2EncMeasureCache* cache;
  int searchId;
  bool cached;
};

// Sets up s for the block at pixel position (px, py): shapeRequest 0 a 16x16 quarter, 1 the whole
// macroblock (searched as 32x16 when only its upper 16 rows lie inside the decoded height).
void Kivo2EncSearchWindow(Kivo2EncSearch* s, const Kivo2EncSearchFrame& frame, int shapeRequest, int32_t px,
                          int32_t py, Kivo2EncVector start);

// Evaluates one vector; 1 when it became the best.
int Kivo2EncTryVector(Kivo2EncSearch* s, int32_t x, int32_t y);

// Evaluates centre + step x offset for each offset in order; the index of the last offset that became
// the best, or -1.
int Kivo2EncTryPattern(Kivo2EncSearch* s, Kivo2EncVector centre, int32_t step, const Kivo2EncVector* offsets,
                       int count);

// One search of the block at (px, py) from the predicted vector start, with further candidates extra
// and three more tried in the refinement. Writes the best vector, adds its cost to *costAcc and returns
// its bit count, or -1 when no vector was admissible. weight scales the metrics. cache (null: none)
// keeps the half-pel stage's measures as search searchId (0..4) of its macroblock.
int Kivo2EncMotionSearch(const Kivo2EncSearchFrame& frame, int shapeRequest, Kivo2EncVector* best, int32_t px,
                         int32_t py, Kivo2EncVector start, const Kivo2EncVector* extra, int extraCount,
                         const Kivo2EncVector refine3[3], double* costAcc, double lambda, double weight,
                         Kivo2EncMeasureCache* cache = nullptr, int searchId = 0);

// A macroblock to search: its pixel position, the kept vectors of its neighbours, its edge flags
// (bit k: luma quarter k lies outside the picture) and its measure cache (null: none; emptied by
// Kivo2EncMeasureCacheNewFrame when the frame starts).
struct Kivo2EncSearchMb {
  int32_t px, py;
  Kivo2EncVectorNeighbours neighbours;
  uint8_t edgeFlags;
  Kivo2EncMeasureCache* cache;
};

// Searches the four quarters and the whole macroblock with vector bits costing 1 / x each, and writes
// the four vectors (all the whole block's when it is cheaper). Returns 1, or 0 when a quarter found no
// admissible vector or x is not a positive number.
int Kivo2EncMotionSearchMB(Kivo2EncVector out[4], const Kivo2EncSearchFrame& frame, const Kivo2EncSearchMb& mb,
                           double x);
