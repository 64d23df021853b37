// Block fitting of the Korvane compressor: for every 4 x 4 block of palette indices that may change,
// the best approximation and its error for each block kind of the format (solid, two colours with a
// pattern, four quarters, two rows shown twice); full blocks cost no error. Colours are compared
// through a distance table of the frame's palette, and every fitted colour comes from the palette
// window, except the two colours of a block with exactly two distinct indices.
#pragma once

#include <cstdint>

// A kind that was not fitted because a cheaper kind is already exact.
constexpr uint32_t KorvaFitNotFitted = 0xfffffff;
constexpr uint32_t KorvaFitItemBlocks = 64;

struct KorvaFitTables {
  uint32_t distance[256][256];  // 100 x the rounded R, G, B distance of two entries
  uint32_t brightness[256];     // R + G + B
  uint32_t windowFirst, windowEnd;
};

// From a palette of 256 R, G, B entries and the window [first, end).
void KorvaCompFitTablesFill(KorvaFitTables* tables, const uint8_t* palette, uint32_t windowFirst, uint32_t windowEnd);

// A block's fit results.
struct KorvaBlockFit {
  uint32_t solidError;
  uint32_t twoError;
  uint32_t twoWord;  // pattern in bits 0-15 (bit k set: pixel k has the colour of bits 24-31, else 16-23)
  uint32_t quadsError;
  uint32_t doubledError;
  uint8_t solidColour;
  uint8_t quads[4];    // top-left, top-right, bottom-left, bottom-right
  uint8_t doubled[8];  // upper row (rows 0 and 1), lower row (rows 2 and 3)
};

// Fits one block of 16 indices (row by row).
void KorvaCompFitBlock(const uint8_t* pixels, const KorvaFitTables& tables, KorvaBlockFit* fit);
// The window entry with the least sum of distances to four pixels, the first of equal ones.
uint32_t KorvaCompBestQuadColour(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const KorvaFitTables& tables,
                                 uint8_t* colour);
// Whether a block must be fitted: on key frames, when the previous decoded block has a pixel outside
// the window, and when it differs from the current block by more than nothing and either the palette
// changed or the input block changed since the previous input frame.
bool KorvaCompBlockNeedsFit(const uint8_t* previousDecoded, const uint8_t* current, const uint8_t* previousInput,
                            bool key, bool paletteChanged, const KorvaFitTables& tables);

// A frame's fitting pass; blocks are 16 bytes each, in raster order of blocks.
struct KorvaFitJob {
  const KorvaFitTables* tables;
  const uint8_t* current;
  const uint8_t* previousDecoded;
  const uint8_t* previousInput;
  bool key, paletteChanged;
  uint32_t blocks;
  KorvaBlockFit* fits;
  uint8_t* fitted;  // per block: 1 when fits holds its results for this frame
  uint32_t next;    // item counter
};
// The item function of JobsRunAll: takes items of 64 blocks until none are left.
void KorvaCompFitBlocksJob(void* job, uint32_t worker);

// The four pixels of one row of a two-colour word, the first in the lowest byte.
uint32_t KorvaCompTwoColourRow(uint32_t word, uint32_t row);
