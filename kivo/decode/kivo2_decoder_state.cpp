/*
 * Sizes and lays out the decoder's single memory block, then gets it ready for each frame. LayOut
 * runs the same placement code with and without a base, so the size Kivo2DecoderSize reports and
 * the pointers Kivo2InitDecoder stores cannot drift apart. Initialisation clears the block, then
 * fills the geometry, slice tables, seam groups and row tables that hold for the whole file.
 * Kivo2PrepareFrame then runs per frame on that state: it resets the seam counters, has
 * Kivo2CheckFrame parse the header and edge bitmaps, and turns the column flags into masks. A null
 * plane pointer marks an absent plane throughout.
 */
#include "kivo/decode/kivo2_decoder_state.h"

#include <algorithm>
#include <cstring>

#include "kivo/decode/kivo2_residual.h"

namespace {

// Hands out 64-byte aligned pieces of one block; without a base it only counts.
struct Carver {
  uint8_t* base;
  size_t used;

  // Rounds up before placing, so the gap falls in front of a piece: with used at 100, three
  // uint16_t start at 128 and leave used at 134. The pieces are 64-byte aligned only if the base
  // is.
  template <typename T>
  T* Take(size_t count) {
    used = (used + 63) & ~size_t(63);
    T* piece = base ? reinterpret_cast<T*>(base + used) : nullptr;
    used += count * sizeof(T);
    return piece;
  }
};

struct Geometry {
  uint32_t width, height;   // aligned: width to 32, height to 16
  uint32_t columns, rows;   // macroblocks
};

// The slice count is bounded before sliceEnds is indexed. Because previous starts at 0 and each
// end must exceed it, no slice can be empty. The last end must match the height rounded up to 32:
// a height of 100 needs 128.
bool ValidLayout(uint32_t width, uint32_t height, const KivoSliceLayout* layout) {
  if (width == 0 || height == 0 || width > kKivo2MaxDimension || height > kKivo2MaxDimension) return false;
  if (!layout || layout->sliceCount == 0 || layout->sliceCount > KivoMaxSlices) return false;
  uint32_t previous = 0;
  for (uint32_t i = 0; i < layout->sliceCount; ++i) {
    if (layout->sliceEnds[i] <= previous || layout->sliceEnds[i] % 32 != 0) return false;
    previous = layout->sliceEnds[i];
  }
  return previous == (height + 31) / 32 * 32;
}

// Height is rounded to 16 but rows are counted in 32s, so the last macroblock row may be half
// covered: a height of 40 gives an aligned height of 48 and 2 rows.
Geometry GeometryOf(uint32_t width, uint32_t height) {
  Geometry g;
  g.width = (width + 31) & ~31u;
  g.height = (height + 15) & ~15u;
  g.columns = g.width / 32;
  g.rows = (g.height + 31) / 32;
  return g;
}

bool PlanePresent(int plane, bool alpha, bool fifth) {
  return plane < kKivo2PlaneAlpha || (plane == kKivo2PlaneAlpha && alpha) || (plane == kKivo2PlaneHdr && fifth);
}

// Block rows per slice of the deblocking arrays: the slice's first macroblock row plus a ring of three.
uint32_t DeblockRowsPerSlice(int plane) { return Kivo2PlaneIsChroma(plane) ? 8 : 16; }

// Places every buffer of the state after its fields and returns the bytes used; without a base only
// the sizes are counted and the pointers stay null.
size_t LayOut(Kivo2DecoderState* s, uint8_t* base, const Geometry& g, bool alpha, bool fifth,
              const KivoSliceLayout* layout, const uint32_t* limits) {
  Carver c{base, sizeof(Kivo2DecoderState)};
  const uint32_t sliceCount = layout->sliceCount;
  const size_t macroblocks = size_t(g.columns) * g.rows;
  // The 16 extra entries are the 8 spare ones at each end of a row: a width of 128 gives 32 luma
  // and 24 chroma entries.
  s->lumaDeblockStride = g.width / 8 + 16;
  s->chromaDeblockStride = g.width / 16 + 16;
  for (int p = 0; p < kKivo2Planes; ++p) {
    // Skipping leaves the plane's pointers untouched, so they are null only because the state was
    // zeroed beforehand.
    if (!PlanePresent(p, alpha, fifth)) continue;
    const bool chroma = Kivo2PlaneIsChroma(p);
    s->coefRegionSize[p] = Kivo2PlaneBufferSize(layout, limits, p, g.width, g.height, 1);
    s->blockWords[p] = c.Take<uint16_t>(macroblocks * (chroma ? 4 : 16));
    s->coefRegion[p] = c.Take<uint8_t>(s->coefRegionSize[p]);
    s->sliceRecords[p] = c.Take<Kivo2SliceRecord>(sliceCount);
    s->coefBlocks[p] = c.Take<int16_t>(size_t(sliceCount) * g.columns * (chroma ? 4 : 16) * 64);
    const size_t rows = size_t(sliceCount) * DeblockRowsPerSlice(p);
    s->deblockWords[p] = c.Take<uint16_t>(rows * (chroma ? s->chromaDeblockStride : s->lumaDeblockStride));
    s->deblockRows[p] = c.Take<uint16_t*>(rows);
  }
  s->vectors = c.Take<int16_t>(size_t(sliceCount) * g.columns * 8);
  s->mbTypes = c.Take<uint8_t>(size_t(sliceCount) * g.columns * 2);
  // The extra byte leaves room for bit number g.rows, which the end of the last slice sets: 8 rows
  // need bit 8, hence 2 bytes.
  s->sliceStartBits = c.Take<uint8_t>(g.rows / 8 + 1);
  s->columnEdges = c.Take<uint8_t>(g.width / 64 + 1);
  s->rowEdges = c.Take<uint8_t>(g.height / 64 + 1);
  s->motionPositions = c.Take<int32_t>(size_t(sliceCount) * g.columns * 8);
  for (int k = 0; k < 2; ++k) {
    const uint32_t stride = k ? s->chromaDeblockStride : s->lumaDeblockStride;
    const size_t rows = size_t(sliceCount) * (k ? 8 : 16);
    s->blockVectors[k] = c.Take<int16_t>(rows * stride * 2);
    s->blockVectorRows[k] = c.Take<int16_t*>(rows);
    s->columnMasks[k] = c.Take<uint16_t>(8 + stride - 16);
  }
  return (c.used + 63) & ~size_t(63);
}

bool BitSet(const uint8_t* bits, uint32_t i) { return bits[i >> 3] >> (i & 7) & 1; }

// Sets count flags from position at to value.
void PutFlags(uint8_t* destination, uint32_t at, uint32_t count, uint32_t value) {
  // Only ones are ever written, so the caller must have cleared the destination.
  if (!destination || !value) return;
  for (uint32_t i = at; i < at + count; ++i) destination[i >> 3] |= uint8_t(1 << (i & 7));
}

}  // namespace

uint32_t Kivo2PlaneBufferSize(const KivoSliceLayout* layout, const uint32_t* limits, int plane, uint32_t alignedWidth,
                              uint32_t alignedHeight, uint32_t rowsPerBuffer) {
  const uint32_t sliceCount = layout->sliceCount;
  const uint32_t columns = alignedWidth / 32, rows = (alignedHeight + 31) / 32;
  const uint32_t room = Kivo2PlaneIsChroma(plane) ? kKivo2ChromaRecordRoom : kKivo2LumaRecordRoom;
  uint32_t size = 4 * columns * rows;
  for (uint32_t i = 0; i < sliceCount; ++i) {
    uint32_t limit = limits ? limits[plane * KivoSliceLimitSlots + i] : kKivo2NoLimit;
    // The no-limit value is the largest uint32_t, so the minimum then picks room for a full row of
    // worst-case records. The additional room lets one more whole record fit after the limit is
    // reached.
    size += (std::min(limit, room * columns) + room) * rowsPerBuffer;
  }
  return size;
}

size_t Kivo2DecoderSize(uint32_t width, uint32_t height, bool alpha, bool fifth, const KivoSliceLayout* layout,
                        const uint32_t* limits) {
  if (!ValidLayout(width, height, layout)) return 0;
  Kivo2DecoderState scratch{};
  return LayOut(&scratch, nullptr, GeometryOf(width, height), alpha, fifth, layout, limits);
}

bool Kivo2InitDecoder(void* memory, uint32_t width, uint32_t height, bool alpha, bool fifth,
                      const KivoSliceLayout* layout, const uint32_t* limits) {
  if (!ValidLayout(width, height, layout)) return false;
  const uint32_t sliceCount = layout->sliceCount;
  const uint32_t* sliceEnds = layout->sliceEnds;
  const Geometry g = GeometryOf(width, height);
  auto* base = static_cast<uint8_t*>(memory);
  Kivo2DecoderState scratch{};
  // The memory may hold anything at this point, so the size is counted on a scratch state.
  // Clearing has to come before the second LayOut, which writes its pointers into this same block.
  std::memset(memory, 0, LayOut(&scratch, nullptr, g, alpha, fifth, layout, limits));
  auto* s = static_cast<Kivo2DecoderState*>(memory);
  LayOut(s, base, g, alpha, fifth, layout, limits);

  s->alignedWidth = g.width;
  s->alignedHeight = g.height;
  s->mbColumns = g.columns;
  s->mbRows = g.rows;
  s->alphaFlag = alpha;
  s->fifthFlag = fifth;
  s->limits = limits;
  s->layout = layout;
  // The area uses whole macroblock rows. A 2048x2048 frame gives exactly 4194304 and does not
  // count as large.
  s->largeFrame = uint64_t(g.rows) * g.width * 32 > 4194304;

  s->sliceStartBits[0] = 1;
  for (uint32_t i = 0; i < sliceCount; ++i) {
    uint32_t row = sliceEnds[i] / 32;
    s->sliceStartBits[row >> 3] |= uint8_t(1 << (row & 7));
  }

  // Each slice's row buffer follows the frame's offset table, so no record begins at offset 0.
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!s->coefRegion[p]) continue;
    const uint32_t room = Kivo2PlaneIsChroma(p) ? kKivo2ChromaRecordRoom : kKivo2LumaRecordRoom;
    uint32_t start = 4 * g.columns * g.rows;
    for (uint32_t i = 0; i < sliceCount; ++i) {
      s->sliceRecords[p][i].start = start;
      uint32_t limit = limits ? limits[p * KivoSliceLimitSlots + i] : kKivo2NoLimit;
      // This must advance by the same amount as the sum in Kivo2PlaneBufferSize with one row per
      // buffer; then the last slice's buffer ends exactly at coefRegionSize.
      start += std::min(limit, room * g.columns) + room;
    }
  }

  // A slice too short to own a band of rows for the seam work shares the group of the boundary above.
  // Its own bands are [4 x first + 1, 4 x end - 5) for luma and [2 x first + 1, 2 x end - 3) for
  // chroma: a slice of two rows owns two luma bands but no chroma band, so the seam work of the
  // boundaries above and below it would both filter the chroma edge between them.
  for (uint32_t i = 0; i + 1 < sliceCount; ++i) {
    s->seamGroups[i] = i;
    if (i == 0) continue;
    const int64_t first = sliceEnds[i - 1] / 32, end = sliceEnds[i] / 32;
    const bool noLumaBand = 4 * first + 1 >= 4 * end - 5;
    const bool noChromaBand = 2 * first + 1 >= 2 * end - 3;
    // Copying the group of the boundary above, already settled by the ascending loop, lets a chain
    // of short slices collapse onto its first boundary. For a slice covering rows 1 to 3 (first 1,
    // end 3), luma gives 5 >= 7, false, but chroma gives 3 >= 3, true, so it joins.
    if (noLumaBand || noChromaBand) s->seamGroups[i] = s->seamGroups[i - 1];
  }

  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!s->deblockWords[p]) continue;
    const uint32_t stride = Kivo2PlaneIsChroma(p) ? s->chromaDeblockStride : s->lumaDeblockStride;
    for (uint32_t row = 0; row < sliceCount * DeblockRowsPerSlice(p); ++row) {
      // Row pointers start past the leading spare entries, so indexes from -8 up to width / 8 + 7
      // stay inside a luma row.
      s->deblockRows[p][row] = s->deblockWords[p] + size_t(row) * stride + 8;
    }
  }
  for (int k = 0; k < 2; ++k) {
    const uint32_t stride = k ? s->chromaDeblockStride : s->lumaDeblockStride;
    for (uint32_t row = 0; row < sliceCount * (k ? 8 : 16); ++row) {
      // The factor 2 covers the two components of each vector; the 8 spare entries are whole pairs
      // too.
      s->blockVectorRows[k][row] = s->blockVectors[k] + (size_t(row) * stride + 8) * 2;
    }
  }
  return true;
}

// The first bit picks the form: 0 for raw flags, 1 for runs mixed with literals. A null
// destination still consumes the same bits, which keeps the reader in step.
void Kivo2ReadEdgeBitmap(uint8_t* destination, Kivo2BitReader* r, uint32_t n) {
  if (destination) std::memset(destination, 0, (n + 7) / 8);
  if (!Kivo2BrBit(r)) {
    for (uint32_t i = 0; i < n;) {
      const uint32_t count = std::min(n - i, 24u);
      const uint32_t bits = Kivo2BrBits(r, count);
      for (uint32_t j = 0; j < count; ++j, ++i) PutFlags(destination, i, 1, bits >> j & 1);
    }
    return;
  }
  // mode records what came before: 0 nothing, 1 a run whose length field was at its maximum, 2 a
  // literal, 3 a run that stopped short of it. Every pass yields at least one flag, so the loop
  // ends even when the reader has run out of data.
  uint32_t mode = 0, last = 0, done = 0;
  while (done < n) {
    const uint32_t remaining = n - done;
    if (Kivo2BrBit(r)) {
      const uint32_t k = remaining < 4 ? 2 : remaining < 16 ? 4 : 5;
      uint32_t base;
      // A run that stopped short must be followed by the opposite value, so no value bit is coded.
      // With n = 12, a first run has k = 4 and base 6; a field of 3 adds 3, leaving 3 flags and
      // mode 3. The next run flips the value and its base of k + 1 = 3 finishes the bitmap.
      if (mode == 3) {
        last ^= 1;
        base = k + 1;
      } else {
        last = Kivo2BrBit(r);
        base = k + 2;
      }
      const uint32_t count = std::min(base, remaining);
      PutFlags(destination, done, count, last);
      done += count;
      // A run that already reaches the end has no length field in the stream; reading one would
      // shift everything after the bitmap.
      if (done < n) {
        const uint32_t added = std::min(Kivo2BrBits(r, k), n - done);
        PutFlags(destination, done, added, last);
        done += added;
        mode = added == (1u << k) - 1 ? 1 : 3;
      }
    } else {
      // After a short run the literal's first flag is implied as well, and only the up to four
      // flags behind it are read.
      const uint32_t first = mode == 3 ? last ^ 1 : Kivo2BrBit(r);
      PutFlags(destination, done++, 1, first);
      const uint32_t count = std::min(4u, remaining - 1);
      const uint32_t bits = Kivo2BrBits(r, count);
      for (uint32_t j = 0; j < count; ++j) PutFlags(destination, done++, 1, bits >> j & 1);
      // last is not updated by a literal; that is harmless because mode 2 makes the next element
      // read its own value bit.
      mode = 2;
    }
  }
}

void Kivo2MotionClamps(int32_t clamp[8], uint32_t alignedWidth, uint32_t alignedHeight, bool revised) {
  const int32_t w2 = int32_t(2 * alignedWidth), h2 = int32_t(2 * alignedHeight);
  clamp[kKivo2ClampXWholeLow] = 0;
  clamp[kKivo2ClampXWholeHigh] = w2 - 32;
  clamp[kKivo2ClampXHalfLow] = revised ? 5 : 4;
  clamp[kKivo2ClampXHalfHigh] = revised ? w2 - 37 : w2 - 42;
  clamp[kKivo2ClampYWholeLow] = 0;
  clamp[kKivo2ClampYWholeHigh] = h2 - 32;
  // Only an aligned height of 16 gives h2 = 32. The usual formula would then put the high bound at
  // -10, below the low one, so the range becomes 0..0. Width needs no such case, since its minimum
  // of 32 gives w2 = 64.
  clamp[kKivo2ClampYHalfLow] = h2 < 42 ? 0 : revised ? 5 : 4;
  clamp[kKivo2ClampYHalfHigh] = h2 < 42 ? h2 - 32 : revised ? h2 - 37 : h2 - 42;
}

void Kivo2ParseFrameHeader(Kivo2DecoderState* s, uint32_t frameWord, uint32_t alignedWidth, uint32_t alignedHeight,
                           Kivo2BitReader* r) {
  const bool coded = frameWord & kKivo2FrameEdgeBitmaps;
  if (s) {
    const bool revised = frameWord & kKivo2FrameRevisedClamp;
    s->smoothThreshold = (frameWord & kKivo2FrameThreshold) * 8;
    Kivo2MotionClamps(s->clamp, alignedWidth, alignedHeight, revised);
    // A cleared flag means the edge is filtered, so a frame without bitmaps filters every edge of
    // an enabled direction instead of inheriting the previous frame's flags.
    std::memset(s->rowEdges, 0, alignedHeight / 64 + 1);
    std::memset(s->columnEdges, 0, alignedWidth / 64 + 1);
  }
  // A bitmap is in the stream only when bitmaps are coded and its direction is on. Row flags
  // precede column flags, one for each inner edge of the 8-sample grid.
  if (!(frameWord & kKivo2FrameHorizontalOff) && coded) {
    Kivo2ReadEdgeBitmap(s ? s->rowEdges : nullptr, r, alignedHeight / 8 - 1);
  }
  if (!(frameWord & kKivo2FrameVerticalOff) && coded) {
    Kivo2ReadEdgeBitmap(s ? s->columnEdges : nullptr, r, alignedWidth / 8 - 1);
  }
  if (s) {
    s->frameFlags = (frameWord & kKivo2FrameVerticalOff ? 0 : kKivo2FlagVerticalEdges) |
                    (frameWord & kKivo2FrameHorizontalOff ? 0 : kKivo2FlagHorizontalEdges) |
                    (frameWord & kKivo2FrameRevisedClamp ? kKivo2FlagRevisedClamp : 0) |
                    (frameWord & kKivo2FrameExtended ? kKivo2FlagExtended : 0) |
                    (frameWord & kKivo2FrameConstantAlpha ? kKivo2FlagConstantAlpha : 0);
    s->constantAlpha = frameWord & kKivo2FrameConstantAlpha ? frameWord >> 24 : 0;
  }
}

int Kivo2CheckFrame(Kivo2DecoderState* s, const uint8_t* data, const uint8_t* end) {
  const uint32_t header = Kivo2FrameHeaderBytes(s->layout->sliceCount);
  // The header is at least 8 bytes, so this check also covers reading the frame word.
  if (end - data < ptrdiff_t(header)) return 0;
  const uint32_t frameWord = Kivo2ReadLe32(data);
  if (!(frameWord & kKivo2FrameMarker)) return 0;
  Kivo2BitReader r;
  Kivo2BrInit(&r, data, end);
  Kivo2BrSeek(&r, header);
  Kivo2ParseFrameHeader(s, frameWord, s->alignedWidth, s->alignedHeight, &r);
  // Reads past the end are noticed only here, after parsing, so the state's per-frame fields may
  // already have changed when the result is 0.
  return !Kivo2BrOverrun(&r);
}

void Kivo2PrepareFrame(Kivo2DecoderState* s, const uint8_t* data, const uint8_t* end) {
  const uint32_t boundaries = s->layout->sliceCount - 1;
  for (uint32_t i = 0; i < boundaries; ++i) s->seamCounters[i] = 0;
  // A group's counter ends up as its boundaries plus one, the number of slices touching them: a
  // lone boundary waits for 2 slices, three joined ones for 4. The counters are set even for a
  // frame that is then rejected.
  for (uint32_t i = 0; i < boundaries; ++i) s->seamCounters[s->seamGroups[i]] += 1;
  for (uint32_t i = 0; i < boundaries; ++i) {
    if (s->seamGroups[i] == i) s->seamCounters[i] += 1;
  }
  s->frameOk = 0;
  if (end - data < 4) return;
  s->frameOk = Kivo2CheckFrame(s, data, end);
  // With vertical edges off, the masks keep their earlier values, so they mean something only
  // while that flag is set.
  if (!s->frameOk || !(s->frameFlags & kKivo2FlagVerticalEdges)) return;
  for (uint32_t j = 0; j + 1 < s->alignedWidth / 8; ++j) {
    s->columnMasks[0][8 + j] = BitSet(s->columnEdges, j) ? 0 : 0xFFFF;
  }
  for (uint32_t j = 0; j + 1 < s->alignedWidth / 16; ++j) {
    // Luma flag j belongs to the edge at x = 8(j + 1), and chroma edge j lies at luma x = 16(j +
    // 1), which is flag 2j + 1: chroma edge 0 is at x = 16 and uses flag 1.
    s->columnMasks[1][8 + j] = BitSet(s->columnEdges, 2 * j + 1) ? 0 : 0xFFFF;
  }
}
