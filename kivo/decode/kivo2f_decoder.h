// Decoder of revision-f video ("VK2f"): 32x32 macroblocks, a float transform and an in-loop filter,
// every frame in two horizontal slices that two threads decode at once. The macroblock row at the
// slice boundary is decoded by both: the upper call keeps its top half, the lower call its bottom half
// and records the strengths of the edge between the halves, which the seam filter applies once both
// calls have finished.
//
// The run-time library sizes the state with Kivo2FDecoderSize, and per frame calls
// Kivo2FPrepareFrame, Kivo2FDecodeFrame once per claim (on any threads), then Kivo2FFilterSliceSeams.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_frame_buffer.h"
#include "kivo/runtime/kivo_slice_layout.h"

// One seam record per slice boundary, the layout's row-size word apart: a u32 count of the strength
// bytes recorded for this frame (0: nothing to filter), then for n macroblock columns 2n luma bytes
// (columns 0..15 and 16..31 of each macroblock) and 2n chroma bytes (cR, then cB of each macroblock).
struct Kivo2FDecoderState;

// Macroblock columns of the layout's frame (from its row-size word).
inline uint32_t Kivo2FColumns(const KivoSliceLayout* layout) { return (layout->rowSizeWord - 4) / 4; }

// Bytes of state: (slice count - 1) x the row-size word.
uint32_t Kivo2FDecoderSize(const KivoSliceLayout* layout);
// Lays out a fresh state (all seam records empty) and selects the prediction kernels.
void Kivo2FInitDecoder(Kivo2FDecoderState* state, const KivoSliceLayout* layout);
// Before a frame's claims: probes the CPU feature word and empties every seam record.
void Kivo2FPrepareFrame(Kivo2FDecoderState* state, const KivoSliceLayout* layout);

// Decodes the slices of one claim (first slice in bits 0..3, count in bits 4..7) into the buffer after
// the description's current one, predicting from the current one. alpha is the header's alpha bit (the
// alpha plane is decoded when the target buffers have one), key the frame's key bit. The geometry comes
// from the layout (the header), the pitches from the buffers. Returns 1 when done; 0 refuses the frame
// without touching anything: a frame word with any bit of 0xF2000, video data shorter than its 8 header
// bytes, or a slice offset outside the video data or inside its header bytes. The processor's float
// control word is set for the decode (round to nearest, flush to zero, denormals are zero with SSE3,
// exceptions masked) and restored after it.
int Kivo2FDecodeFrame(Kivo2FDecoderState* state, const KivoFrameBufferDesc* frameBuffers, const uint8_t* video,
                      const uint8_t* end, bool alpha, bool key, const KivoSliceLayout* layout, uint32_t claim);

// At frame end, after every claim: filters the recorded seams in the buffer the frame was decoded into
// (the one after the current) and empties the records.
void Kivo2FFilterSliceSeams(Kivo2FDecoderState* state, const KivoFrameBufferDesc* frameBuffers,
                            const KivoSliceLayout* layout);

// The byte count of boundary i's seam record.
uint32_t Kivo2FSeamCount(const Kivo2FDecoderState* state, const KivoSliceLayout* layout, uint32_t boundary);

// Edge mask rows by strength nibble: 16-bit masks of p1, p0, q0, q1 (all ones where the nibble's codes
// enable the pixel; bits 0..1 the side above or left, bits 2..3 the other side), then four unused.
extern const uint16_t Kivo2FEdgeMasks[16][8];
