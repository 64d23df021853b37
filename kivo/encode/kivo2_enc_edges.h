// Deblocking edge flags of the second-generation encoder. After a frame is packed, every horizontal and
// vertical 8-pixel block edge of the luma plane is measured on three versions of the frame: the source,
// the decoder's reconstruction with the deblocking strength 0 and the encoder's own reconstruction.
// The flags tell the player's filter which edges to treat apart; they go into the frame word and two
// bitmaps at the start of slice 0.
//
// Horizontal edge i lies between rows 8i + 7 and 8i + 8 (i = 0 .. H / 8 - 2, H the luma height rounded up
// to 16); vertical edge i between columns 8i + 7 and 8i + 8 (i = 0 .. W / 8 - 2).
#pragma once

#include <cstdint>

#include "kivo/encode/kivo2_enc_context.h"

// The luma planes one measurement compares, with a shared pitch; alpha weights or null.
struct Kivo2EncEdgePlanes {
  const uint8_t* source;
  const uint8_t* decoded;  // the decoder's reconstruction without deblocking
  const uint8_t* encoded;  // the encoder's reconstruction
  const uint8_t* alpha;    // the frame's alpha in masked-alpha mode, else null
  uint32_t pitch, width, height;  // width a multiple of 32, height of 16
};

// Most edges of one direction (16384 / 8).
inline constexpr uint32_t kKivo2EncMaxEdges = 2048;

// Number of edges of one direction.
inline uint32_t Kivo2EncEdgeCount(const Kivo2EncEdgePlanes& planes, bool horizontal) {
  return (horizontal ? planes.height : planes.width) / 8 - 1;
}

// The measure of one edge: the largest sum, over runs of 8 pixels along the four pixel lines nearest
// the edge, of t = |S - D| - |S - E| (weighted by alpha when given; |t| for vertical edges), and 0.
int32_t Kivo2EncEdgeMeasure(const Kivo2EncEdgePlanes& planes, bool horizontal, uint32_t edge);

// Per direction: 0 when no edge is flagged, the direction's off bit in the frame word when
// (flagged x 35) / 32 >= edges, else 1.
struct Kivo2EncEdgeResults {
  uint32_t horizontal, vertical;
};

// Measures every edge of both directions on the job pool in one pass, leaving out a direction whose
// off bit is set in `skip` (its result 0, its bitmap untouched), and writes each measured direction's
// bitmap (bit i of the words = edge i is flagged: its measure is below 16 or above 64).
Kivo2EncEdgeResults Kivo2EncEdgeFlags(uint32_t* horizontalBitmap, uint32_t* verticalBitmap,
                                      const Kivo2EncEdgePlanes& planes, uint32_t skip);

// Sets the frame word's edge bits from the two results (0, 1 or the direction's off bit; a direction
// already off in the frame word must be given as 0) and, when bitmaps are due, puts them at the start of
// slice 0 in front of its slice0Bits bits of macroblock data, moving the later slices and their offsets.
// width and height are the luma plane's (edge counts as above), slices the block's slice count. The
// block must have room for 32 + H / 64 + W / 64 + 2 more bytes. Returns the new block size.
uint32_t Kivo2EncInsertEdgeFlags(uint8_t* block, uint32_t blockSize, uint32_t slice0Bits, uint32_t slices,
                                 uint32_t width, uint32_t height, const uint32_t* horizontalBitmap,
                                 const uint32_t* verticalBitmap, uint32_t horizontal, uint32_t vertical);
