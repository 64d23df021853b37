// State of the second-generation decoder: one block of memory per open file (or encoder) that holds
// the per-frame fields and every buffer the slice parser and the reconstruction share; the per-slice
// limit table from the file header; and the per-frame preparation that checks a frame's header (frame
// word, slice offsets, edge-flag bitmaps).
//
// Frame video data: frame word (32 bits LE), max(S, 2) - 1 slice offsets (32 bits LE, from the frame
// word, entry k for slice k; with one slice the entry is present but unused), then slice 0's bit
// stream, which starts with the edge-flag bitmaps. Every slice ends on a 32-bit boundary counted from
// its first byte and the next slice starts right there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivo/decode/kivo2_bit_reader.h"
#include "kivo/decode/kivo2_format.h"
#include "kivo/runtime/kivo_slice_layout.h"

inline constexpr uint32_t kKivo2NoLimit = 0xFFFFFFFF;
inline constexpr uint32_t kKivo2MaxDimension = 16384;

// Frame flags of the state.
inline constexpr uint32_t kKivo2FlagVerticalEdges = 1;    // vertical block edges filtered
inline constexpr uint32_t kKivo2FlagHorizontalEdges = 2;  // horizontal block edges filtered
inline constexpr uint32_t kKivo2FlagRevisedClamp = 4;
inline constexpr uint32_t kKivo2FlagExtended = 8;
inline constexpr uint32_t kKivo2FlagConstantAlpha = 16;

// Indexes of the motion clamp values (half luma samples).
enum Kivo2Clamp {
  kKivo2ClampXWholeLow, kKivo2ClampXWholeHigh, kKivo2ClampXHalfLow, kKivo2ClampXHalfHigh,
  kKivo2ClampYWholeLow, kKivo2ClampYWholeHigh, kKivo2ClampYHalfLow, kKivo2ClampYHalfHigh,
};

// Where a slice's row buffer of one plane begins in the plane's coefficient region, and how many
// bytes its last parsed row used.
struct Kivo2SliceRecord {
  uint32_t start;
  uint32_t used;
};

struct Kivo2DecoderState {
  // Per plane (null for an absent plane): block words of the whole frame (16 or 4 per macroblock),
  // the coefficient region (offset table of the whole frame, then one row buffer per slice) and the
  // per-slice records of that region.
  uint16_t* blockWords[kKivo2Planes];
  uint8_t* coefRegion[kKivo2Planes];
  Kivo2SliceRecord* sliceRecords[kKivo2Planes];
  // Per plane, per slice one macroblock row of coefficient blocks (16 or 4 per macroblock, 64 values
  // each in the order the inverse transform reads them): the parser puts the values of the blocks
  // with AC coefficients there, the reconstruction transforms them in place.
  int16_t* coefBlocks[kKivo2Planes];
  // Per slice one row: eight vector components per macroblock (x0, y0 .. x3, y3, half luma samples),
  // and the macroblock's type and its quantiser (the one it coded, else 0xFF).
  int16_t* vectors;
  uint8_t* mbTypes;
  // One bit per macroblock row (plus one): set for row 0 and the first row of every slice.
  uint8_t* sliceStartBits;
  // Edge flags, least significant bit first: 1 means the edge is not filtered.
  uint8_t* columnEdges;
  uint8_t* rowEdges;
  uint32_t coefRegionSize[kKivo2Planes];
  uint32_t alignedWidth;   // width rounded up to 32
  uint32_t alignedHeight;  // height rounded up to 16
  uint32_t smoothThreshold;
  uint32_t frameFlags;
  uint32_t constantAlpha;
  int32_t clamp[8];
  uint32_t frameComplete;  // the last requested slices parsed without error
  const KivoSliceLayout* layout;  // slice count and end rows (multiples of 32)
  const uint32_t* limits;         // per-slice limit table (entry plane x 13 + slice), or null
  uint32_t mbColumns, mbRows;
  uint32_t alphaFlag, fifthFlag;
  uint32_t largeFrame;
  uint32_t frameOk;
  // Per slice boundary: slices that still have to finish before the seam work of its group may run,
  // and the group (named by its first boundary).
  uint32_t seamCounters[KivoMaxSlices - 1];
  uint32_t seamGroups[KivoMaxSlices - 1];
  // Deblocking: per plane one block word per 8x8 block with 8 spare entries at each end of a row,
  // per slice its first block rows and a ring of three macroblock rows, with a row table; likewise
  // one vector pair per block (luma and chroma); per slice the clamped motion positions of one
  // macroblock row (slices reconstruct at the same time); and one mask per vertical edge (luma and
  // chroma) after 8 spare entries.
  uint16_t* deblockWords[kKivo2Planes];
  uint16_t** deblockRows[kKivo2Planes];
  uint32_t lumaDeblockStride, chromaDeblockStride;  // entries per row
  int32_t* motionPositions;
  int16_t* blockVectors[2];
  int16_t** blockVectorRows[2];
  uint16_t* columnMasks[2];
};

// Bytes the state needs, or 0 when the parameters are not usable: width and height 1..16384, slice
// count 1..8, slice ends increasing multiples of 32 ending at the height rounded up to 32.
size_t Kivo2DecoderSize(uint32_t width, uint32_t height, bool alpha, bool fifth, const KivoSliceLayout* layout,
                        const uint32_t* limits);

// Lays out and clears a state in memory of Kivo2DecoderSize bytes (64-byte aligned). The plane flags
// must be the file's own. The layout and the limits (KivoSliceLimitEntries, from Kivo2ReadSliceLimits)
// must outlive the state. Returns false when the parameters are not usable.
bool Kivo2InitDecoder(void* memory, uint32_t width, uint32_t height, bool alpha, bool fifth,
                      const KivoSliceLayout* layout, const uint32_t* limits);

// Bytes of one plane's coefficient region.
uint32_t Kivo2PlaneBufferSize(const KivoSliceLayout* layout, const uint32_t* limits, int plane, uint32_t alignedWidth,
                              uint32_t alignedHeight, uint32_t rowsPerBuffer);

// Motion clamp values (Kivo2Clamp order, half luma samples) of a frame of the aligned size: whole-sample
// positions keep a 16-sample block inside the plane, half-sample ones the filter taps too.
void Kivo2MotionClamps(int32_t clamp[8], uint32_t alignedWidth, uint32_t alignedHeight, bool revised);

// Runs once per frame before its slices are parsed: sets frameOk when the frame is well formed up to
// its first macroblock, and fills the per-frame fields.
void Kivo2PrepareFrame(Kivo2DecoderState* s, const uint8_t* data, const uint8_t* end);

// 1 when the frame is well formed up to its first macroblock.
int Kivo2CheckFrame(Kivo2DecoderState* s, const uint8_t* data, const uint8_t* end);

// Sets the per-frame fields from the frame word, reading the edge-flag bitmaps at the reader, which it
// leaves at slice 0's first macroblock. Without a state the bitmaps are read and dropped.
void Kivo2ParseFrameHeader(Kivo2DecoderState* s, uint32_t frameWord, uint32_t alignedWidth, uint32_t alignedHeight,
                           Kivo2BitReader* r);

// Reads n edge flags (raw or run-coded) into destination, least significant bit first; with a null
// destination the flags are dropped.
void Kivo2ReadEdgeBitmap(uint8_t* destination, Kivo2BitReader* r, uint32_t n);

// Bytes of the frame word and the slice offset table.
inline uint32_t Kivo2FrameHeaderBytes(uint32_t sliceCount) { return 4 * (sliceCount < 2 ? 2 : sliceCount); }

inline uint32_t Kivo2ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
