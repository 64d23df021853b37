// Second-generation frame syntax from decided macroblock fields: a plain record of what every
// macroblock carries (kind, quantiser, vectors, DC residuals, kept coefficients) becomes the frame
// block a player decodes: frame word, slice offsets, edge-flag bitmaps and every macroblock's bits.
// It makes no coding decision; the encoder's packer and the decoder's tests both build on it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo/decode/kivo2_format.h"
#include "kivo/encode/kivo2_bit_writer.h"
#include "kivo/encode/kivo2_block_bits.h"
#include "kivo/encode/kivo2_mb_codes.h"

// Frame word bits every frame of the current encoder carries: the marker, revised clamping and the
// extended mode.
inline constexpr uint32_t kKivo2FrameFixedBits = kKivo2FrameMarker | kKivo2FrameRevisedClamp | kKivo2FrameExtended;

// What one plane of a macroblock carries. Blocks are numbered 4 * area + block within the area
// (top-left, top-right, bottom-left, bottom-right); a chroma plane uses blocks 0..3.
struct Kivo2EncPlaneFields {
  uint8_t tableSet;    // run code set (0 or 1) of the coded blocks; 0 when a four-area plane codes none
  uint8_t dcCoded;     // 1: DC residuals follow; 0: every DC is its prediction (dc all 0)
  int16_t dc[16];      // DC residuals in coding order, |r| <= 511
  int16_t ac[16][64];  // quantised AC values by block and scan index 1..63; 0 = not kept; |v| <= 1025
};

// What one macroblock carries. Fields that its kind does not code must be 0.
struct Kivo2EncMbFields {
  uint8_t kind;                   // kKivo2MbIntra .. kKivo2MbMotionResidual
  uint8_t quantiser;              // 0..36, intra and motion with residual
  uint8_t chromaCoded;            // 1 when the chroma planes are coded: always for intra, by choice for
                                  // motion with residual
  Kivo2EncVector vectors[4];      // motion kinds: the quarters' vectors in half-pel units
  Kivo2EncPlaneFields planes[kKivo2Planes];
};

// A whole frame.
struct Kivo2EncFrameFields {
  int width = 0, height = 0;      // visible size in pixels
  bool alphaPresent = false;      // the file has an alpha plane
  bool hdrPresent = false;        // the file has the fifth (HDR) plane
  bool key = false;               // key frame: every macroblock intra, no kind codes
  std::vector<int> sliceStartRows;  // macroblock rows where slices 1, 2, ... begin, increasing
  uint8_t strength = 0xFF;        // deblocking strength (frame word bits 0-7)
  bool horizontalOff = false;     // horizontal edges are not filtered
  bool verticalOff = false;       // vertical edges are not filtered
  bool edgeBitmaps = false;       // edge-flag bitmaps lead slice 0 (for the directions not off)
  std::vector<uint8_t> horizontalEdges;  // one flag (0/1) per horizontal edge, when edgeBitmaps
  std::vector<uint8_t> verticalEdges;    // one flag (0/1) per vertical edge, when edgeBitmaps
  bool constantAlpha = false;     // the alpha plane is not coded; every alpha pixel is alphaValue
  uint8_t alphaValue = 0;
  std::vector<Kivo2EncMbFields> macroblocks;  // raster order
};

// Geometry of a frame of a visible size: 32x32 macroblocks over the luma plane (width rounded up to
// 32), the decoded height (rounded up to 16) and the number of 8-pixel block edges in each direction.
struct Kivo2EncFrameGrid {
  int columns, rows;
  int lumaWidth, decodedHeight;
  int horizontalEdges, verticalEdges;
};
Kivo2EncFrameGrid Kivo2EncFrameGridOf(int width, int height);

// The frame word a frame record describes.
uint32_t Kivo2EncFrameWord(const Kivo2EncFrameFields& frame);

// What a coded macroblock leaves for its right and lower neighbours.
struct Kivo2EncNeighbourRecord {
  Kivo2EncVector kept[4];   // vectors: as coded (motion kinds), zero (copy), predicted (intra)
  int32_t diffs[8];         // vector differences x0..x3, y0..y3 (motion kinds), else 0
  uint8_t kindList[4];      // most-recently-used kind order after this macroblock
  uint8_t quant[2];         // quantiser per class (0 intra, 1 motion with residual): coded or passed on
  uint32_t pattern[2][kKivo2Planes];  // block pattern per class and plane: coded or passed on
};

// Neighbour records of a frame under way and its slice layout.
struct Kivo2EncSyntaxContext {
  int columns = 0, rows = 0;
  std::vector<uint8_t> sliceOfRow;  // slice index of every macroblock row
  std::vector<Kivo2EncNeighbourRecord> records;
};

// A macroblock and the neighbours it predicts from (indexes, -1 when absent). The left neighbour
// exists outside the first column, the above one outside the first row of the macroblock's slice.
struct Kivo2EncMbPosition {
  int index, column, row;
  int left, above, aboveLeft;
};

void Kivo2EncSyntaxContextInit(Kivo2EncSyntaxContext* ctx, int columns, int rows, const std::vector<int>& sliceStartRows);
Kivo2EncMbPosition Kivo2EncMbPositionOf(const Kivo2EncSyntaxContext& ctx, int index);
Kivo2EncVectorNeighbours Kivo2EncVectorNeighboursAt(const Kivo2EncSyntaxContext& ctx, const Kivo2EncMbPosition& pos);
int Kivo2EncPredictQuantAt(const Kivo2EncSyntaxContext& ctx, const Kivo2EncMbPosition& pos, int cls);

// Where a macroblock's pieces went, in bits from the start of the writer's stream.
struct Kivo2EncMbLayout {
  size_t start;                    // first bit of the macroblock
  size_t plane[kKivo2Planes];      // first bit of each coded plane's pattern code, 0 when not coded
  size_t end;                      // one past the last bit
  uint32_t storage[kKivo2Planes];  // storage size of each coded plane, 0 when not coded
};

// Writes one macroblock and stores its neighbour record. alphaCoded: the frame codes the alpha plane.
// Returns false (the bits written so far stay) when a vector difference cannot be coded.
bool Kivo2EncWriteMacroblock(Kivo2EncBitWriter* w, Kivo2EncSyntaxContext* ctx, int index, const Kivo2EncMbFields& mb,
                             bool key, bool alphaCoded, bool hdrPresent, Kivo2EncMbLayout* layout);

// The frame block and where everything landed.
struct Kivo2EncFrameOutput {
  std::vector<uint8_t> block;
  uint32_t frameWord = 0;
  std::vector<uint32_t> sliceOffsets;      // byte offset of every slice's data, slice 0 included
  std::vector<Kivo2EncMbLayout> layout;    // per macroblock, bit positions from the block start
  std::vector<Kivo2EncNeighbourRecord> records;  // per macroblock
  // Per plane (luma, first chroma, second chroma, alpha, fifth plane) and slice: the largest total
  // over the slice's macroblock rows of the storage sizes of the row's intra and motion-with-residual
  // macroblocks.
  uint32_t sliceStats[kKivo2Planes][kKivo2MaxSlices] = {};
};

// Checks a frame record: sizes, slice rows, every field within the syntax, fields a kind does not
// code left at 0. Returns an empty string or what is wrong.
std::string Kivo2EncCheckFrameFields(const Kivo2EncFrameFields& frame);

// Writes the frame block of a frame record. Returns an empty string, or what is wrong (out untouched).
std::string Kivo2EncAssembleFrame(const Kivo2EncFrameFields& frame, Kivo2EncFrameOutput* out);
