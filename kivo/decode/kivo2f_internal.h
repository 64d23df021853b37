// What the parts of the revision-f decoder share during one slice decode call: the macroblock flag
// word, the block words, the rows the driver keeps on the stack of the call, and the macroblock and
// filter steps. Only the decoder's own files include this header.
#pragma once

#include <cstdint>

// Macroblock flag word (Kivo2FBlockFlags).
inline constexpr uint32_t kKivo2FBelowBuffer = 0x1;     // the bottom 16 rows lie below the buffer
inline constexpr uint32_t kKivo2FExtraRow = 0x2;        // extra row of the upper slice: top half stored
inline constexpr uint32_t kKivo2FLowerFirstRow = 0x4;   // first row of the lower slice: bottom half stored
inline constexpr uint32_t kKivo2FSliceTop = 0x8;        // first row of a slice below frame row 0
inline constexpr uint32_t kKivo2FAboveLowerFirst = 0x10;
inline constexpr uint32_t kKivo2FColumn0 = 0x20;
inline constexpr uint32_t kKivo2FLastColumn = 0x40;
inline constexpr uint32_t kKivo2FFrameRow0 = 0x80;
inline constexpr uint32_t kKivo2FLastRow = 0x100;
inline constexpr uint32_t kKivo2FColumn1 = 0x200;
inline constexpr uint32_t kKivo2FVerticalOff = 0x4000;
inline constexpr uint32_t kKivo2FHorizontalOff = 0x8000;
inline constexpr uint32_t kKivo2FKeyFrame = 0x10000;

// Planes in the order of the frame-buffer record: Y, Cr, Cb, alpha.
inline constexpr int kKivo2FPlanes = 4;
inline constexpr int kKivo2FPlaneY = 0;
inline constexpr int kKivo2FPlaneAlpha = 3;
inline constexpr bool Kivo2FIsChroma(int plane) { return plane == 1 || plane == 2; }
// Blocks per row and column of a macroblock's plane.
inline constexpr int Kivo2FSide(int plane) { return Kivo2FIsChroma(plane) ? 2 : 4; }

// Block words (Kivo2FBlockWord) of one macroblock of the current row by plane, in raster order of its
// block grid (row x side + column). Bit 15 marks intra blocks, bits 13..15 the class (7 for DC only),
// bits 0..11 the DC; non-intra blocks have word 0.
struct Kivo2FMbWords {
  uint16_t words[kKivo2FPlanes][16];
};

// What a macroblock of the row above leaves for the row below: the words of its two bottom block rows
// (luma-sized planes: block rows 2 and 3, chroma: 0 and 1), the planes one after the other (Y, Cr, Cb,
// alpha). Its intra DCs are the DC fields of the bottom ones.
struct Kivo2FAboveRow {
  uint16_t words[24];
};
inline constexpr int kKivo2FAboveWordsAt[kKivo2FPlanes] = {0, 8, 12, 16};

// A horizontal segment waiting for the vertical edge right of it.
struct Kivo2FPendingEdge {
  uint8_t* px;  // two rows above the edge
  int32_t pitch;
  uint8_t strength;
};

// Scratch of a macroblock: the halves a call does not store, 32x16 (pitch 32) or 16x8 (pitch 16) per
// plane and half; a 16x16 prediction; a coefficient group and the transform's samples.
struct Kivo2FScratch {
  alignas(16) uint8_t half[kKivo2FPlanes][2][512];
  alignas(16) uint8_t pred[256];
  alignas(16) int32_t group[256];
  alignas(16) int16_t samples[256];
};

// The state of one slice decode call: frame, planes, the rows kept per macroblock column, and the
// state of the current macroblock row.
struct Kivo2FCall {
  uint32_t columns, width, height;  // buffer geometry from the header: width / 32, width, height
  uint32_t frameWord;
  bool key;
  bool parseAlpha;  // the file carries alpha syntax
  uint8_t* dst[kKivo2FPlanes];  // target planes (alpha null when not decoded)
  int32_t dstPitch[kKivo2FPlanes];
  const uint8_t* ref[kKivo2FPlanes];
  int32_t refPitch[kKivo2FPlanes];
  int16_t threshold[8];
  uint8_t* seam;  // strength bytes of the seam record this call fills, or null

  // Per macroblock column: the vectors of the current and the above row (8 each), and what the row
  // above left.
  int32_t* vectors;
  int32_t* aboveVectors;
  Kivo2FAboveRow* above;

  // The current row.
  uint32_t y, rowFlags;
  int storedLo, storedHi;  // luma-sized block rows [lo, hi) this call stores
  bool aboveInCall;        // the row above was decoded by this call
  int aboveStoredLo;       // its first stored block row
  bool finishing;          // the last row of the call: its bottom block row is finished in this row
  uint8_t quantiser[8];    // intra Y, Cr, Cb, A, then inter
  uint32_t maskPredictor[8];
  int32_t leftDc[kKivo2FPlanes][4];  // DCs of the right column of the previous macroblock when intra
  Kivo2FMbWords window[3];  // the current row's macroblocks by column % 3, until the row below takes them
  Kivo2FPendingEdge pending[16];
  int pendingCount;
  Kivo2FScratch scratch;
};

// The macroblock at column x of the current row: parse, reconstruct, words into the window, vectors.
struct Kivo2BitReader;
void Kivo2FDecodeMacroblock(Kivo2FCall* c, Kivo2BitReader* r, uint32_t x);

// The filter step after macroblock x: fills, vertical and horizontal edges of column x - 1 and the
// bottom block row above it, the waiting segments of column x - 2, the seam bytes; x = columns is
// the step that finishes the row.
void Kivo2FFilterMacroblock(Kivo2FCall* c, uint32_t x);

// Strength nibble of the edge between blocks P (above or left) and Q: from their classes when either
// is intra, else 10 when their quadrants' vectors differ by more than 1 in x or y.
int Kivo2FEdgeNibble(uint16_t wordP, uint16_t wordQ, const int32_t* vectorP, const int32_t* vectorQ);

// The clamped absolute half-sample positions (x, y per quadrant) of a macroblock at pixel (mbX, mbY)
// with its four vectors, in a buffer of doubled width and height (2W, 2H): an even coordinate stays in
// [0, L - 32], an odd one in [4, L - 38]; others become the low end when below it and L - 32 or L - 42
// otherwise, all compared as unsigned numbers (a negative position goes to the far end).
void Kivo2FClampVectors(int32_t* positions, uint32_t mbX, uint32_t mbY, const int32_t* vectors, uint32_t width2,
                        uint32_t height2);
