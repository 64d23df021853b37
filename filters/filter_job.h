// The parameter block of every filter pass (tone, frame conversion, HDR planes to float, primaries,
// denoise, deinterlace, flip and rotate). A pass is a FrameJob whose params point at one of these,
// filled with the fields the pass needs and the others left 0; the block is read-only during the pass.
// Pitches are in bytes and may be negative (rows then run upwards in memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/filter_record.h"

struct FilterHdrPlaneSet;

struct FilterJobParams {
  uint8_t* destination;
  int32_t destinationPitch;
  const uint8_t* source;
  int32_t sourcePitch;
  uint32_t width;   // pixels
  uint32_t height;  // rows
  int32_t hdr;      // the frame is on the PQ scale, 125.0 = 10,000 nits
  int32_t bt2020;   // tone pass: the frame is in BT.2020 primaries
  FilterParam parameter;  // the tone operation's p, or the deinterlace mode
  int32_t alphaState;     // 0 no alpha to handle, 1 straight, 2 premultiplied
  int32_t sourceCode;     // FramePixelCode
  int32_t destinationCode;
  const FilterHdrPlaneSet* planes;
  const float* matrix;  // 3 x 3 primaries matrix, row-major
  int32_t toneOp;       // FilterToneOp
  const void* table;    // the pass's table or parameter block
};

// A block with the frame fields set and every other field 0.
inline FilterJobParams FilterJobFrame(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                                      int32_t sourcePitch, uint32_t width, uint32_t height) {
  FilterJobParams params{};
  params.destination = destination;
  params.destinationPitch = destinationPitch;
  params.source = source;
  params.sourcePitch = sourcePitch;
  params.width = width;
  params.height = height;
  return params;
}

// Row y of a frame whose pitch may be negative.
inline uint8_t* FilterRow(uint8_t* base, int32_t pitch, uint32_t y) { return base + ptrdiff_t(pitch) * y; }
inline const uint8_t* FilterRow(const uint8_t* base, int32_t pitch, uint32_t y) {
  return base + ptrdiff_t(pitch) * y;
}
