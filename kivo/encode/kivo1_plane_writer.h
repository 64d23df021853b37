// The plane bitstream writer of first-generation video: once every 8x8 block of a plane has its
// decision, writes the plane's stream and builds its reconstruction, which the next frame predicts
// from. The first-generation decoder reads exactly this stream.
//
// A plane is coded in block rows of 8 lines. The values blocks need (block types, colours, motion
// offsets, DC values...) go to nine streams of their own, the bundles, cut into chunks of whole block
// rows; in front of each block row stand the chunks that become due there, then the coefficient bits
// of the row's transform-coded blocks. The first pass visits the blocks, fills the bundles and counts
// the symbols; the code tables are chosen from those counts and the second pass writes the stream.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo1_code_tables.h"
#include "kivo/encode/kivo1_enc_records.h"

// Plane flags: the revision "KVOk" (format version above 100), and a solid plane (alpha only).
inline constexpr uint32_t kKivo1EncPlaneKvok = 1;
inline constexpr uint32_t kKivo1EncPlaneSolid = 2;

// The largest stream the writer can produce for a plane of that size (multiples of 8), in bytes: every
// block at the dearest coding the format allows it, every row with a chunk of every bundle, and the
// largest table headers. Output buffers of this size never overflow.
uint64_t Kivo1EncPlaneBound(uint32_t width, uint32_t height);
// Bytes of scratch the writer needs for a plane of that size (chunk storage and coefficient bits).
uint64_t Kivo1EncPlaneScratchBytes(uint32_t width, uint32_t height);

// The codes of one symbol stream: length and pattern of every symbol. A decoder looks at as many bits
// as the table's longest code before it knows a code's length, so it may load the word after a code's
// last bit; with `decoderLoad`, every code written raises it to the bit position such a look ends at.
struct Kivo1EncCodes {
  uint8_t lengths[16];
  uint8_t patterns[16];
  uint8_t longest;
  uint64_t* decoderLoad;
};

// The repeat rule for a pending count of n repeats of `value`: 15 for 32 repeats while more than 32
// are left, then 14 (12), 13 (8) and 12 (4) likewise, then n literals.
void Kivo1EncWriteRepeats(Kivo1EncBitWriter* w, uint32_t value, uint32_t n, const Kivo1EncCodes& codes);
void Kivo1EncCountRepeats(uint32_t value, uint32_t n, uint32_t counts[16]);

// Block-type or sub-kind chunk: the count (exclusive-or 187 with kvok, masked to the count width), then
// the values with repeats; a chunk of zeros is a 1 bit and four 0 bits.
void Kivo1EncWriteTypeChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth,
                            bool kvok, const Kivo1EncCodes& codes);
// Colour chunk: the count, then the all-equal bit and one value, or a 0 bit and every value; each value
// is its high nibble coded with the table of the previous colour's high nibble (*previousHigh, carried
// over chunks), then its low nibble.
void Kivo1EncWriteColourChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth,
                              const Kivo1EncCodes highCodes[16], const Kivo1EncCodes& lowCodes, uint32_t* previousHigh);
// Pattern chunk: the count, then low and high nibble of every byte.
void Kivo1EncWritePatternChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth,
                               const Kivo1EncCodes& codes);
// Offset chunk (values stored + 16 in 5 bits): the count, then a 1 bit and four 0 bits when all are 0,
// else a 0 bit and every magnitude with a sign bit after each one that is not 0.
void Kivo1EncWriteMotionChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth,
                              const Kivo1EncCodes& codes);
// DC chunk (11-bit stored values; inter DC stored + 1024): the count, the first value (intra: 11 bits;
// inter: 10 bits of magnitude and a sign), then groups of up to 8 differences, each group with its
// 4-bit width.
void Kivo1EncWriteDcChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth, bool inter);
// The run bundle is always empty: its end marker.
void Kivo1EncWriteRunChunk(Kivo1EncBitWriter* w, uint32_t countWidth);

// The count widths of the nine bundles for a plane `width` pixels wide, in stream order.
void Kivo1EncCountWidths(uint32_t width, uint32_t widths[9]);

// Codes one pattern block: every pixel nearer to the low colour (parameter's low byte) than to the high
// one becomes low, the rest high; the two colours go to `colours`, the eight row bytes to `patterns`
// (each pointer advanced); the picture is written to recon.
void Kivo1EncPatternBlock(uint8_t* recon, int32_t stride, uint16_t** colours, uint16_t** patterns,
                          const uint8_t* source, int32_t sourcePitch, uint32_t parameter);

// Writes the plane: the stream into `stream` (capacity bytes), the reconstruction into recon, using
// the chosen kind, parameter and vector of every 8x8 record; a scaled unit's sub-kind is the chosen kind
// of its top-right block. Reference and planes share the pitch `width`. Leaves the bundles' bits and
// item counts in the cost model. Returns the stream's length in bytes (a multiple of 4), or 0 when the
// stream or the chunks would not fit their buffers (nothing is written past either). The stream ends
// with the last word a decoder loads, the look at a final code's bits included: a first chroma plane
// is followed by the second without a size word, which starts where the decoder of the first stopped.
uint32_t Kivo1EncPlane(uint8_t* recon, uint8_t* stream, uint64_t capacity, uint8_t* scratch, uint64_t scratchBytes,
                       const Kivo1EncBlockRecord* records, const uint8_t* source, const uint8_t* reference,
                       uint32_t width, uint32_t height, Kivo1EncCostModel* model, uint32_t planeFlags);
