// Frame filters and the row pipeline of second-generation frames. After reconstruction three passes
// finish a picture: a smooth fill of level-only intra blocks, a filter across vertical block edges and
// one across horizontal block edges. The pipeline runs them one macroblock row behind the parser
// inside each slice; the bands around a slice boundary are finished by whichever of the slices that
// meet there completes last, so slices decode in any thread order with the same picture.
//
// A band is the eight pixel rows of one row of 8x8 blocks of a plane (4 per luma-sized macroblock
// row, 2 per chroma one).
#pragma once

#include <cstdint>

#include "kivo/decode/kivo2_decoder_state.h"
#include "kivo/runtime/kivo_frame_buffer.h"

// One plane to reconstruct and filter.
struct Kivo2PlaneJob {
  Kivo2DecoderState* s;
  int plane;
  bool chroma;
  uint8_t* dst;
  int32_t dstPitch;
  const uint8_t* ref;
  int32_t refPitch;
  uint32_t flags;          // edge filters: kKivo2FlagVerticalEdges, kKivo2FlagHorizontalEdges
  uint32_t blocksPerBand;  // W/8, chroma W/16
  uint32_t bands;          // bands inside the picture: H/8, chroma H/16
  uint32_t bandsPerRow;    // 4, chroma 2
  // The current slice's last row whose words it finalises itself (-1: none) and its own bands
  // [firstBand, endBand), which need no row of another slice.
  int32_t lastOwnRow;
  uint32_t firstBand, endBand;
};

// What the row callback works with during one Kivo2DecodeFrame call.
struct Kivo2RowContext {
  Kivo2DecoderState* s;
  uint8_t* dst[kKivo2Planes];
  int32_t dstPitch[kKivo2Planes];
  const uint8_t* ref[kKivo2Planes];
  int32_t refPitch[kKivo2Planes];
  uint32_t edgeFlags;  // frame flags & 3
  uint32_t slice;      // the slice set up, or kKivo2NoSlice
  uint32_t firstRow, endRow, nextRow;
  uint32_t seamCounted;  // the slice has counted down its boundaries
  Kivo2PlaneJob jobs[kKivo2Planes];
  int jobCount;
};
inline constexpr uint32_t kKivo2NoSlice = 0xFFFFFFFF;

// Smooth fill of the level-only intra blocks of bands [first, end).
void Kivo2FillPass(const Kivo2PlaneJob* job, uint32_t first, uint32_t end);
// Vertical edges of bands [first, end).
void Kivo2FilterBandsV(const Kivo2PlaneJob* job, uint32_t first, uint32_t end);
// Horizontal edges below bands [first, end).
void Kivo2FilterBandsH(const Kivo2PlaneJob* job, uint32_t first, uint32_t end);

// The row callback handed to the slice parser (context: a Kivo2RowContext).
void Kivo2PipelineRow(void* context, uint32_t slice, uint32_t rowsDone, uint32_t lastMacroblock);

// The deferred work of the group of slice boundaries whose first boundary is `group`.
void Kivo2SeamWork(Kivo2RowContext* ctx, uint32_t group);

// When set, called by a slice that has finished its rows just before each count-down of a seam group.
// Tests set it (while nothing decodes) to yield there, so that the slices around a boundary finish
// in every order.
extern void (*Kivo2SeamHandOverHook)(uint32_t group);

// Decodes the slices named by decodeFlags (Kivo2DecodeFlags) of a prepared frame into the buffer after
// the description's current one, predicting from the current one. Returns kKivo2ResultBad when the
// frame is not well formed or its data is bad, kKivo2ResultOk, or kKivo2ResultOverLimit. Calls for
// disjoint slices of one frame may run at the same time.
int Kivo2DecodeFrame(Kivo2DecoderState* s, const KivoFrameBufferDesc* desc, const uint8_t* data, const uint8_t* end,
                     bool keyFrame, uint32_t decodeFlags);
