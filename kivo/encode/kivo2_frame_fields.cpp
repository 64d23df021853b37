/*
 * Checks the fields of a frame and turns them into its coded frame block. Kivo2EncAssembleFrame
 * runs the whole path: it checks the fields, writes the frame once without memory to learn the
 * slice offsets and the size, then writes it again into a block of that size. Macroblocks are
 * coded against the records of their neighbours in a Kivo2EncSyntaxContext, which hold kinds,
 * vectors, quantisers and plane patterns. The context must therefore be initialised for the
 * frame's slices first, and macroblocks must be written in raster order, as each write reads
 * earlier records and stores its own.
 */
#include "kivo/encode/kivo2_frame_fields.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

// Largest visible width or height a frame record may have.
constexpr int kMaxDimension = 16384;

// The two groups overlap in kKivo2MbMotionResidual, which has both vectors and coefficients; plain
// motion has vectors only, intra coefficients only.
inline bool IsMotion(uint8_t kind) { return kind == kKivo2MbMotion || kind == kKivo2MbMotionResidual; }
inline bool CodesPlanes(uint8_t kind) { return kind == kKivo2MbIntra || kind == kKivo2MbMotionResidual; }
inline bool IsChroma(int plane) { return plane == kKivo2PlaneU || plane == kKivo2PlaneV; }

// Whether a macroblock writes the given plane.
bool PlaneCoded(const Kivo2EncMbFields& mb, int plane, bool alphaCoded, bool hdrPresent) {
  if (!CodesPlanes(mb.kind)) return false;
  switch (plane) {
    case kKivo2PlaneLuma:
      return true;
    case kKivo2PlaneU:
    case kKivo2PlaneV:
      // The checks demand 1 here of intra macroblocks, so only motion with residual can leave its
      // chroma out.
      return mb.chromaCoded != 0;
    case kKivo2PlaneAlpha:
      return alphaCoded;
    default:
      return hdrPresent;
  }
}

// Bit b is set when block b has a nonzero value at scan index 1 or later. A block with nothing but
// a DC residual counts as empty, since DC is coded apart. Values in blocks 0 and 5 give 1 + 32 =
// 33.
uint32_t BlockPattern(const Kivo2EncPlaneFields& plane, int blocks) {
  uint32_t pattern = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int i = 1; i < 64; ++i) {
      if (plane.ac[b][i] != 0) {
        pattern |= 1u << b;
        break;
      }
    }
  }
  return pattern;
}

// One plane: pattern code, DC data, then the AC data of each area. Returns the pattern it coded.
uint32_t WritePlane(Kivo2EncBitWriter* w, const Kivo2EncPlaneFields& plane, bool chroma, uint32_t predicted,
                    uint32_t* storage) {
  const int blocks = chroma ? 4 : 16;
  uint32_t pattern = BlockPattern(plane, blocks);
  // With no AC block in a plane other than chroma there is nothing for the run code set to act on,
  // so its bit is left out; chroma carries the bit even then. The bit is part of the returned
  // pattern and so enters the prediction of later macroblocks.
  if (pattern != 0 || chroma) pattern |= plane.tableSet ? kKivo2PatternSetBit : 0;
  if (chroma) {
    Kivo2EncWriteChoice4(w, pattern, predicted);
  } else {
    Kivo2EncWriteChoice16(w, pattern, predicted);
  }
  Kivo2EncWriteDcResiduals(w, plane.dcCoded != 0, plane.dc, blocks);
  // The storage figure starts at 4, grows by 8 for each block with AC values and by 2 for each
  // value, and is rounded up to a multiple of 4. One block with three values gives 4 + 8 + 6 = 18,
  // stored as 20.
  uint32_t size = 4;
  // An area is four consecutive blocks: chroma has one area, the other planes four. Both
  // structures start empty for each area because their bits are gathered with OR.
  for (int a = 0; a < blocks / 4; ++a) {
    Kivo2EncQuantArea area = {};
    Kivo2EncCoefChoice choice = {};
    for (int b = 0; b < 4; ++b) {
      for (int i = 1; i < 64; ++i) {
        int v = plane.ac[4 * a + b][i];
        if (v == 0) continue;
        area.value[i][b] = int16_t(v);
        area.cls[i][b] = uint8_t(Kivo2EncMagnitudeClass(uint32_t(std::abs(v))));
        area.nonzero[b] |= uint64_t(1) << i;
      }
      if (area.nonzero[b] == 0) continue;
      choice.kept[b] = area.nonzero[b];
      choice.count[b] = uint32_t(std::popcount(area.nonzero[b]));
      choice.bits[b] = Kivo2EncBlockBits(area, b, choice.kept[b], plane.tableSet);
      // Bit b says that the block has values, bit 16 + b that it uses the second code set: block 2
      // with the set on gives 0x40004.
      choice.flags |= (1u << b) | (plane.tableSet ? 1u << (16 + b) : 0);
      size += 8 + 2 * choice.count[b];
    }
    Kivo2EncWriteCoefs(area, w, choice);
  }
  *storage = (size + 3) & ~3u;
  return pattern;
}

std::string At(int index, const std::string& what) { return "macroblock " + std::to_string(index) + ": " + what; }

// Returns the first rule the plane breaks, or an empty string. Values in parts that are not
// written count as errors, because the writer would drop them without a word and the block would
// not hold what the caller gave.
std::string CheckPlane(const Kivo2EncPlaneFields& plane, int p, bool coded, bool corner) {
  const std::string name = "plane " + std::to_string(p) + " ";
  const int blocks = IsChroma(p) ? 4 : 16;
  for (int i = 0; i < 16; ++i) {
    // Chroma has only blocks 0 to 3, so entries 4 to 15 must be zero, as must every entry of a
    // plane that is not coded.
    bool used = coded && i < blocks;
    if (!used && plane.dc[i] != 0) return name + "carries a DC residual it does not code";
    if (std::abs(plane.dc[i]) > kKivo2MaxDcResidual) return name + "DC residual beyond 511";
    if (used && !plane.dcCoded && plane.dc[i] != 0) return name + "has DC residuals but dcCoded is 0";
    // DC travels in plane.dc and WritePlane starts at index 1, so a value here would be lost.
    if (plane.ac[i][0] != 0) return name + "has a value at scan index 0";
    for (int j = 1; j < 64; ++j) {
      if (!used && plane.ac[i][j] != 0) return name + "carries a coefficient it does not code";
      if (std::abs(plane.ac[i][j]) > kKivo2MaxAcMagnitude) return name + "coefficient beyond 1025";
    }
  }
  if (!coded) {
    if (plane.tableSet || plane.dcCoded) return name + "is not coded but has flags set";
    return {};
  }
  if (plane.tableSet > 1 || plane.dcCoded > 1) return name + "flag other than 0 or 1";
  if (!IsChroma(p) && plane.tableSet && BlockPattern(plane, 16) == 0)
    return name + "codes no block, so its run code set must be 0";
  if (corner && !plane.dcCoded) return name + "of a corner intra macroblock must code its DC residuals";
  return {};
}

std::string CheckMacroblock(const Kivo2EncFrameFields& frame, const Kivo2EncMbFields& mb, bool corner) {
  if (mb.kind > kKivo2MbMotionResidual) return "kind " + std::to_string(mb.kind) + " unknown";
  if (frame.key && mb.kind != kKivo2MbIntra) return "a key frame holds only intra macroblocks";
  // The quantiser is written only for kinds with coefficients; for the others it must be 0, so
  // that no setting is silently ignored.
  if (CodesPlanes(mb.kind) ? mb.quantiser > 36 : mb.quantiser != 0) return "quantiser outside 0..36 or not coded";
  if (!IsMotion(mb.kind)) {
    for (const Kivo2EncVector& v : mb.vectors) {
      if (v.x != 0 || v.y != 0) return "vectors on a macroblock without motion";
    }
  }
  // Intra has no chroma bit in the stream, so its chroma is implied and must be 1. Motion with
  // residual writes the bit and may choose; the remaining kinds have no chroma to code.
  bool chromaOk = mb.kind == kKivo2MbIntra ? mb.chromaCoded == 1
                  : mb.kind == kKivo2MbMotionResidual ? mb.chromaCoded <= 1
                                                      : mb.chromaCoded == 0;
  if (!chromaOk) return "chromaCoded does not fit the kind";
  bool alphaCoded = frame.alphaPresent && !frame.constantAlpha;
  for (int p = 0; p < kKivo2Planes; ++p) {
    std::string error = CheckPlane(mb.planes[p], p, PlaneCoded(mb, p, alphaCoded, frame.hdrPresent), corner);
    if (!error.empty()) return error;
  }
  return {};
}

std::string CheckEdges(const std::vector<uint8_t>& edges, bool wanted, int count, const char* name) {
  if (!wanted) return edges.empty() ? std::string() : std::string(name) + " edge flags given but not written";
  if (int(edges.size()) != count) return std::string(name) + " edge flags: need " + std::to_string(count);
  for (uint8_t e : edges) {
    // PackFlags shifts the value in as it is, so a 2 would set the bit of the next flag.
    if (e > 1) return std::string(name) + " edge flag other than 0 or 1";
  }
  return {};
}

// Flag i becomes bit i % 32 of word i / 32, so flag 35 is bit 3 of word 1. Spare bits of the last
// word stay 0.
std::vector<uint32_t> PackFlags(const std::vector<uint8_t>& flags) {
  std::vector<uint32_t> words((flags.size() + 31) / 32);
  for (size_t i = 0; i < flags.size(); ++i) words[i / 32] |= uint32_t(flags[i]) << (i % 32);
  return words;
}

// Writes the whole frame block. The header takes the slice offsets already in out (found by an
// earlier measuring pass; zeros on the measuring pass itself); out receives the real ones, the
// macroblock layout, the neighbour records and the per-slice statistics.
std::string WriteFrameBlock(const Kivo2EncFrameFields& frame, const Kivo2EncFrameGrid& grid, Kivo2EncBitWriter* w,
                            Kivo2EncFrameOutput* out) {
  const int slices = int(frame.sliceStartRows.size()) + 1;
  // The header has one word for the frame and one for the offset of each slice after the first,
  // but at least two words: a single slice still writes a second word, which is 0.
  const int headerWords = std::max(slices, 2);
  Kivo2EncPutBits(w, Kivo2EncFrameWord(frame), 32);
  for (int k = 1; k < headerWords; ++k) Kivo2EncPutBits(w, k < slices ? out->sliceOffsets[k] : 0, 32);
  // The first slice's offset is not written, as it follows from the slice count: 8 for one or two
  // slices, 20 for five. It points just behind the header words, where the edge bitmaps come first
  // if there are any.
  out->sliceOffsets[0] = uint32_t(4 * headerWords);
  if (frame.edgeBitmaps) {
    if (!frame.horizontalOff) {
      Kivo2EncWriteEdgeBitmap(w, PackFlags(frame.horizontalEdges).data(), grid.horizontalEdges);
    }
    if (!frame.verticalOff) Kivo2EncWriteEdgeBitmap(w, PackFlags(frame.verticalEdges).data(), grid.verticalEdges);
  }
  Kivo2EncSyntaxContext ctx;
  Kivo2EncSyntaxContextInit(&ctx, grid.columns, grid.rows, frame.sliceStartRows);
  const bool alphaCoded = frame.alphaPresent && !frame.constantAlpha;
  // The loop below only raises these maxima, so they must start from zero on each pass.
  std::fill(&out->sliceStats[0][0], &out->sliceStats[0][0] + kKivo2Planes * kKivo2MaxSlices, 0u);
  for (int row = 0; row < grid.rows; ++row) {
    const int slice = ctx.sliceOfRow[row];
    // The flush ends the previous slice, and its result is where the new one starts. The measuring
    // pass stores these offsets and the writing pass puts them in the header, so both passes must
    // produce the same lengths.
    if (row > 0 && slice != ctx.sliceOfRow[row - 1]) out->sliceOffsets[slice] = uint32_t(Kivo2EncFlush(w));
    uint32_t rowSums[kKivo2Planes] = {};
    for (int column = 0; column < grid.columns; ++column) {
      const int index = row * grid.columns + column;
      const Kivo2EncMbFields& mb = frame.macroblocks[index];
      Kivo2EncMbLayout& layout = out->layout[index];
      // The field checks cannot find this error, because a vector's prediction is only known once
      // the macroblocks before it are written.
      if (!Kivo2EncWriteMacroblock(w, &ctx, index, mb, frame.key, alphaCoded, frame.hdrPresent, &layout)) {
        return At(index, "a vector differs from its prediction by more than 65535");
      }
      if (!CodesPlanes(mb.kind)) continue;
      for (int p = 0; p < kKivo2Planes; ++p) {
        rowSums[p] += layout.storage[p];
        // The statistic is the largest storage sum of one macroblock row, by plane and slice: rows
        // of 100, 140 and 120 give 140. Sums never shrink along a row, so updating after each
        // macroblock ends at the same maximum.
        out->sliceStats[p][slice] = std::max(out->sliceStats[p][slice], rowSums[p]);
      }
    }
  }
  // Finishes the last slice, so that the caller can turn the bit count into a size in bytes.
  Kivo2EncFlush(w);
  out->records = std::move(ctx.records);
  return {};
}

}  // namespace

// The width is rounded up to whole macroblocks but the decoded height only to 16, so the last
// macroblock row may be decoded by half. Edges are the inner lines between 8-pixel blocks, one
// fewer than the blocks. 256 x 144 gives 8 columns, 5 rows, a decoded height of 144, 17 horizontal
// and 31 vertical edges.
Kivo2EncFrameGrid Kivo2EncFrameGridOf(int width, int height) {
  Kivo2EncFrameGrid g;
  g.columns = (width + 31) / 32;
  g.rows = (height + 31) / 32;
  g.lumaWidth = g.columns * 32;
  g.decodedHeight = (height + 15) & ~15;
  g.horizontalEdges = g.decodedHeight / 8 - 1;
  g.verticalEdges = g.lumaWidth / 8 - 1;
  return g;
}

// The strength goes in unshifted. The alpha value takes the top byte and is added only with
// constant alpha, so a value of 255 contributes 0xFF000000.
uint32_t Kivo2EncFrameWord(const Kivo2EncFrameFields& frame) {
  uint32_t word = frame.strength | kKivo2FrameFixedBits;
  if (frame.verticalOff) word |= kKivo2FrameVerticalOff;
  if (frame.horizontalOff) word |= kKivo2FrameHorizontalOff;
  if (frame.edgeBitmaps) word |= kKivo2FrameEdgeBitmaps;
  if (frame.constantAlpha) word |= kKivo2FrameConstantAlpha | uint32_t(frame.alphaValue) << 24;
  return word;
}

void Kivo2EncSyntaxContextInit(Kivo2EncSyntaxContext* ctx, int columns, int rows, const std::vector<int>& sliceStartRows) {
  ctx->columns = columns;
  ctx->rows = rows;
  ctx->sliceOfRow.assign(size_t(rows), 0);
  // A row's slice number is the count of start rows at or before it: starts 3 and 5 over seven
  // rows give 0 0 0 1 1 2 2. The index only moves forward, so the starts must ascend.
  for (int row = 0, slice = 0; row < rows; ++row) {
    while (slice < int(sliceStartRows.size()) && sliceStartRows[slice] <= row) ++slice;
    ctx->sliceOfRow[row] = uint8_t(slice);
  }
  ctx->records.assign(size_t(columns) * size_t(rows), Kivo2EncNeighbourRecord{});
}

// A neighbour that may not be used is -1. Slices consist of whole rows, so the left neighbour is
// in the same slice, but in a slice's first row both upper ones are dropped and no prediction
// crosses the boundary. With 3 columns and a slice starting at row 3, macroblock 10 has left 9 and
// no upper neighbours, while 13 has 12, 10 and 9.
Kivo2EncMbPosition Kivo2EncMbPositionOf(const Kivo2EncSyntaxContext& ctx, int index) {
  Kivo2EncMbPosition pos;
  pos.index = index;
  pos.column = index % ctx.columns;
  pos.row = index / ctx.columns;
  pos.left = pos.column > 0 ? index - 1 : -1;
  bool above = pos.row > 0 && ctx.sliceOfRow[pos.row] == ctx.sliceOfRow[pos.row - 1];
  pos.above = above ? index - ctx.columns : -1;
  pos.aboveLeft = pos.left >= 0 && above ? index - ctx.columns - 1 : -1;
  return pos;
}

// Missing neighbours are null. The pointers reach into ctx.records and hold only until that vector
// is assigned anew.
Kivo2EncVectorNeighbours Kivo2EncVectorNeighboursAt(const Kivo2EncSyntaxContext& ctx, const Kivo2EncMbPosition& pos) {
  auto kept = [&ctx](int i) { return i >= 0 ? ctx.records[i].kept : nullptr; };
  return {kept(pos.left), kept(pos.above), kept(pos.aboveLeft)};
}

// Class 0 is intra, class 1 motion with residual. The upper-left value needs no flag of its own,
// because that neighbour exists exactly when the other two do.
int Kivo2EncPredictQuantAt(const Kivo2EncSyntaxContext& ctx, const Kivo2EncMbPosition& pos, int cls) {
  auto quant = [&ctx, cls](int i) { return i >= 0 ? int(ctx.records[i].quant[cls]) : 0; };
  return Kivo2EncPredictQuant(pos.left >= 0, pos.above >= 0, quant(pos.left), quant(pos.above), quant(pos.aboveLeft));
}

// Writes the kind, vectors, quantiser delta and planes, each only where the kind has them; the
// neighbours' records must be filled in already. On false the record in the context is untouched,
// but the writer already holds part of the macroblock, so the caller has to give up the frame.
bool Kivo2EncWriteMacroblock(Kivo2EncBitWriter* w, Kivo2EncSyntaxContext* ctx, int index, const Kivo2EncMbFields& mb,
                             bool key, bool alphaCoded, bool hdrPresent, Kivo2EncMbLayout* layout) {
  const Kivo2EncMbPosition pos = Kivo2EncMbPositionOf(*ctx, index);
  const Kivo2EncNeighbourRecord* left = pos.left >= 0 ? &ctx->records[pos.left] : nullptr;
  Kivo2EncNeighbourRecord rec = {};
  *layout = {};
  layout->start = Kivo2EncBitCount(w);

  // The kind list is handed on along the row and starts from a fixed one in column 0. The kind is
  // coded against the list as it was before this macroblock, so the update comes after the write.
  // Key frames write no kind but still update the list.
  std::copy_n(left ? left->kindList : kKivo2FirstKindList, 4, rec.kindList);
  if (!key) Kivo2EncWriteKind(w, rec.kindList, mb.kind);
  Kivo2EncUpdateKindList(rec.kindList, mb.kind);

  const Kivo2EncVectorNeighbours vnb = Kivo2EncVectorNeighboursAt(*ctx, pos);
  // The record keeps the vectors later macroblocks predict from: its own for motion, the predicted
  // ones for intra, and zeros for any other kind.
  if (IsMotion(mb.kind)) {
    if (!Kivo2EncWriteVectors(w, mb.vectors, vnb, rec.diffs)) return false;
    std::copy_n(mb.vectors, 4, rec.kept);
  } else if (mb.kind == kKivo2MbIntra) {
    Kivo2EncPredictVectorsInPlace(rec.kept, vnb);
  }

  // Quantisers and patterns of a class that this macroblock does not code are passed on.
  for (int cls = 0; cls < 2; ++cls) {
    rec.quant[cls] = uint8_t(Kivo2EncPredictQuantAt(*ctx, pos, cls));
    for (int p = 0; p < kKivo2Planes; ++p) rec.pattern[cls][p] = left ? left->pattern[cls][p] : 0;
  }
  if (CodesPlanes(mb.kind)) {
    const int cls = mb.kind == kKivo2MbIntra ? 0 : 1;
    // The record still holds the prediction at this point. Storing the real quantiser first would
    // make the delta zero.
    Kivo2EncWriteQuantDelta(w, mb.quantiser, rec.quant[cls]);
    rec.quant[cls] = mb.quantiser;
    for (int p = 0; p < kKivo2Planes; ++p) {
      // The chroma bit stands directly before the U plane, after the planes with lower numbers.
      if (p == kKivo2PlaneU && mb.kind == kKivo2MbMotionResidual) {
        Kivo2EncPutBits(w, mb.chromaCoded, 1);
        // Without chroma residual the chroma patterns of motion macroblocks start over.
        if (!mb.chromaCoded) rec.pattern[cls][kKivo2PlaneU] = rec.pattern[cls][kKivo2PlaneV] = 0;
      }
      // A plane that is skipped leaves the pattern taken from the left in the record, so the
      // prediction passes through this macroblock.
      if (!PlaneCoded(mb, p, alphaCoded, hdrPresent)) continue;
      layout->plane[p] = Kivo2EncBitCount(w);
      rec.pattern[cls][p] = WritePlane(w, mb.planes[p], IsChroma(p), rec.pattern[cls][p], &layout->storage[p]);
    }
  }
  layout->end = Kivo2EncBitCount(w);
  ctx->records[index] = rec;
  return true;
}

// The order of the checks matters: the grid rests on a valid size, the context on valid slice
// rows, and the loop over the macroblocks on their number matching the grid. Returns the first
// error, or an empty string.
std::string Kivo2EncCheckFrameFields(const Kivo2EncFrameFields& frame) {
  if (frame.width < 1 || frame.height < 1 || frame.width > kMaxDimension || frame.height > kMaxDimension) {
    return "frame size outside 1.." + std::to_string(kMaxDimension);
  }
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(frame.width, frame.height);
  if (int(frame.sliceStartRows.size()) + 1 > kKivo2MaxSlices) return "more than 13 slices";
  // Starting from 0 forces the first entry to be at least 1, as the first slice begins at row 0
  // and has no entry.
  int previous = 0;
  for (int start : frame.sliceStartRows) {
    if (start <= previous || start >= grid.rows) return "slice start rows must increase within 1..rows-1";
    previous = start;
  }
  if (frame.macroblocks.size() != size_t(grid.columns) * size_t(grid.rows)) {
    return "need " + std::to_string(grid.columns * grid.rows) + " macroblocks";
  }
  if (frame.constantAlpha && !frame.alphaPresent) return "constant alpha without an alpha plane";
  if (!frame.constantAlpha && frame.alphaValue != 0) return "alpha value without constant alpha";
  if (frame.edgeBitmaps && frame.horizontalOff && frame.verticalOff) return "edge bitmaps with both directions off";
  std::string error = CheckEdges(frame.horizontalEdges, frame.edgeBitmaps && !frame.horizontalOff,
                                 grid.horizontalEdges, "horizontal");
  if (error.empty()) {
    error = CheckEdges(frame.verticalEdges, frame.edgeBitmaps && !frame.verticalOff, grid.verticalEdges, "vertical");
  }
  if (!error.empty()) return error;
  // This context only serves to find positions; its records stay in their initial state.
  Kivo2EncSyntaxContext ctx;
  Kivo2EncSyntaxContextInit(&ctx, grid.columns, grid.rows, frame.sliceStartRows);
  for (int i = 0; i < int(frame.macroblocks.size()); ++i) {
    const Kivo2EncMbPosition pos = Kivo2EncMbPositionOf(ctx, i);
    const Kivo2EncMbFields& mb = frame.macroblocks[i];
    // True for an intra macroblock in column 0 of a slice's first row, where neither a left nor an
    // upper neighbour exists.
    bool corner = mb.kind == kKivo2MbIntra && pos.left < 0 && pos.above < 0;
    error = CheckMacroblock(frame, mb, corner);
    if (!error.empty()) return At(i, error);
  }
  return {};
}

// The result is built locally and moved out at the end, so on an error *out keeps its old
// contents.
std::string Kivo2EncAssembleFrame(const Kivo2EncFrameFields& frame, Kivo2EncFrameOutput* out) {
  std::string error = Kivo2EncCheckFrameFields(frame);
  if (!error.empty()) return error;
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(frame.width, frame.height);
  Kivo2EncFrameOutput result;
  result.sliceOffsets.assign(frame.sliceStartRows.size() + 1, 0);
  result.layout.resize(frame.macroblocks.size());

  // Measure first (slice offsets and size), then write into a block of exactly that size.
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, nullptr, 0);
  error = WriteFrameBlock(frame, grid, &w, &result);
  if (!error.empty()) return error;
  result.block.assign(Kivo2EncBitCount(&w) / 8, 0);
  Kivo2EncBitWriterInit(&w, result.block.data(), result.block.size());
  // The same fields passed the measuring pass, so the returned error is not looked at again.
  // Header words take 32 bits whatever the offset, so filling in the real ones moves nothing.
  WriteFrameBlock(frame, grid, &w, &result);
  result.frameWord = Kivo2EncFrameWord(frame);
  *out = std::move(result);
  return {};
}
