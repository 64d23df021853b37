/*
 * Decides which 8-pixel block edges of a coded frame get flagged for deblocking and writes the
 * decision into the packed frame. Kivo2EncEdgeFlags has the job pool measure the edges, then turns
 * the flags of each direction into a bitmap and a result: 0 for none, 1 for the bitmap, or the
 * direction's off bit. Kivo2EncInsertEdgeFlags takes those results afterwards and, if a bitmap is
 * needed, makes room for it in front of slice 0's bits and moves the later slices.
 */
#include "kivo/encode/kivo2_enc_edges.h"

#include <algorithm>
#include <cstring>

#include "kivo/decode/kivo1_bit_reader.h"
#include "kivo/decode/kivo2_decoder_state.h"
#include "kivo/encode/kivo1_code_tables.h"
#include "kivo/encode/kivo2_enc_kernels.h"
#include "kivo/encode/kivo2_mb_codes.h"
#include "platform/atomics.h"
#include "platform/job_pool.h"

namespace {

constexpr int32_t kFlagBelow = 16;
constexpr int32_t kFlagAbove = 64;

// Both directions' edges in one numbering: the horizontal ones first.
struct EdgePass {
  const Kivo2EncEdgePlanes* planes;
  uint32_t horizontalEdges, edges;
  uint32_t nextEdge;  // atomic
  // One byte per edge, not one bit, so that workers on neighbouring edges never write the same
  // byte.
  uint8_t flags[2 * kKivo2EncMaxEdges];
};

void EdgeWorker(void* argument, uint32_t) {
  auto* pass = static_cast<EdgePass*>(argument);
  for (;;) {
    // The counter runs past the number of edges, as each worker stops only on a claim beyond the
    // end.
    const uint32_t edge = qxAtomicAdd32(&pass->nextEdge, 1u);
    if (edge >= pass->edges) break;
    const bool horizontal = edge < pass->horizontalEdges;
    const int32_t measure =
        Kivo2EncEdgeMeasure(*pass->planes, horizontal, horizontal ? edge : edge - pass->horizontalEdges);
    // Measures from 16 to 64 inclusive leave the edge unflagged; both smaller and larger ones flag
    // it.
    pass->flags[edge] = measure < kFlagBelow || measure > kFlagAbove;
  }
}

// One direction's bitmap and result from its flags.
uint32_t DirectionResult(uint32_t* bitmap, const uint8_t* flags, uint32_t edges, uint32_t offBit) {
  uint32_t flagged = 0;
  // Whole 32-bit words are cleared, so 33 edges clear 8 bytes and the unused high bits stay 0.
  std::memset(bitmap, 0, (edges + 31) / 32 * 4);
  for (uint32_t i = 0; i < edges; ++i) {
    bitmap[i / 32] |= uint32_t{flags[i]} << (i % 32);
    flagged += flags[i];
  }
  if (!flagged) return 0;
  // The direction is switched off once about 32 of 35 edges are flagged. Of 70 edges, 64 give 70
  // and switch it off, while 63 give 68 and keep the bitmap.
  return flagged * 35 / 32 >= edges ? offBit : 1;
}

}  // namespace

int32_t Kivo2EncEdgeMeasure(const Kivo2EncEdgePlanes& p, bool horizontal, uint32_t edge) {
  // The four lines nearest the edge start at line 8 x edge + 6.
  const size_t first = horizontal ? size_t{8 * edge + 6} * p.pitch : size_t{8 * edge + 6};
  const Kivo2EncKernelTable& k = Kivo2EncKernels();
  return (horizontal ? k.edgeRows : k.edgeColumns)(p.source + first, p.decoded + first, p.encoded + first,
                                                    p.alpha ? p.alpha + first : nullptr, int32_t(p.pitch),
                                                    (horizontal ? p.width : p.height) / 8);
}

// A skipped direction, or one without edges, returns 0 and leaves its bitmap untouched.
Kivo2EncEdgeResults Kivo2EncEdgeFlags(uint32_t* horizontalBitmap, uint32_t* verticalBitmap,
                                      const Kivo2EncEdgePlanes& planes, uint32_t skip) {
  EdgePass pass;
  pass.planes = &planes;
  const uint32_t horizontal =
      skip & kKivo2FrameHorizontalOff ? 0 : std::min(Kivo2EncEdgeCount(planes, true), kKivo2EncMaxEdges);
  const uint32_t vertical =
      skip & kKivo2FrameVerticalOff ? 0 : std::min(Kivo2EncEdgeCount(planes, false), kKivo2EncMaxEdges);
  pass.horizontalEdges = horizontal;
  pass.edges = horizontal + vertical;
  pass.nextEdge = 0;
  if (pass.edges) JobsRunAll(EdgeWorker, &pass);
  Kivo2EncEdgeResults results{};
  if (horizontal)
    results.horizontal = DirectionResult(horizontalBitmap, pass.flags, horizontal, kKivo2FrameHorizontalOff);
  if (vertical)
    results.vertical = DirectionResult(verticalBitmap, pass.flags + horizontal, vertical, kKivo2FrameVerticalOff);
  return results;
}

// Returns the new block size. When bitmaps are added, the buffer needs room for the reserve beyond
// blockSize, because everything after the header is first moved up by that much.
uint32_t Kivo2EncInsertEdgeFlags(uint8_t* block, uint32_t blockSize, uint32_t slice0Bits, uint32_t slices,
                                 uint32_t width, uint32_t height, const uint32_t* horizontalBitmap,
                                 const uint32_t* verticalBitmap, uint32_t h, uint32_t v) {
  constexpr uint32_t hOff = kKivo2FrameHorizontalOff, vOff = kKivo2FrameVerticalOff;
  uint32_t word = Kivo2ReadLe32(block);
  // False only if each result is 0 or its off bit; then the flags in the frame word are enough and
  // the size stays the same.
  const bool bitmaps = !((h == hOff && v == vOff) || (h == hOff && v == 0) || (h == 0 && v == vOff) ||
                         (h == 0 && v == 0));
  if (h == hOff) word |= hOff;
  if (v == vOff) word |= vOff;
  if (bitmaps) word |= kKivo2FrameEdgeBitmaps;
  for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(word >> (8 * i));
  if (!bitmaps) return blockSize;

  const uint32_t header = Kivo2FrameHeaderBytes(slices);
  const uint32_t hEdges = height / 8 - 1, vEdges = width / 8 - 1;
  // This goes by the off bits in the word, including those set before the call. A direction with
  // result 0 therefore still writes its bitmap when the other one needs bitmaps.
  const bool hBitmap = !(word & hOff), vBitmap = !(word & vOff);
  // One bit per edge rounded up to bytes, plus 32 spare: a height of 1088 adds 17 bytes. The gap
  // keeps the writer behind the reader while both work in this block.
  const uint32_t reserve = 32 + (hBitmap ? (height / 8 + 7) / 8 : 0) + (vBitmap ? (width / 8 + 7) / 8 : 0);
  const uint32_t oldSlice0End = slices > 1 ? Kivo2ReadLe32(block + 4) : blockSize;
  std::memmove(block + header + reserve, block + header, blockSize - header);

  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, block + header, reserve + (oldSlice0End - header));
  if (hBitmap) Kivo2EncWriteEdgeBitmap(&w, horizontalBitmap, static_cast<int>(hEdges));
  if (vBitmap) Kivo2EncWriteEdgeBitmap(&w, verticalBitmap, static_cast<int>(vEdges));
  Kivo1BitReader r;
  Kivo1BrStart(&r, block + header + reserve, oldSlice0End - header, 0);
  // Slice 0 is copied bit by bit count, not by bytes, since the bitmaps may end inside a byte.
  Kivo1EncCopyBits(&w, &r, slice0Bits);
  const uint32_t newSlice0End = header + static_cast<uint32_t>(Kivo2EncFlush(&w));

  // The later slices follow the grown slice 0 at the same distances.
  const uint32_t rest = blockSize - oldSlice0End;
  std::memmove(block + newSlice0End, block + oldSlice0End + reserve, rest);
  const uint32_t growth = newSlice0End - oldSlice0End;
  for (uint32_t k = 1; k < slices; ++k) {
    // If slice 0's end moves from 100 to 108, a slice at 300 is now found at 308.
    const uint32_t offset = Kivo2ReadLe32(block + 4 * k) + growth;
    for (int i = 0; i < 4; ++i) block[4 * k + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  return blockSize + growth;
}
