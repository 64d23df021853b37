#include "kivo/decode/kivo2_pipeline.h"

#include <algorithm>
#include <cstring>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2_recon.h"
#include "kivo/decode/kivo2_residual.h"
#include "kivo/decode/kivo2_slice_parser.h"

namespace {

inline int BlockAt(int gx, int gy) { return (gy >> 1) * 8 + (gx >> 1) * 4 + (gy & 1) * 2 + (gx & 1); }

uint32_t FirstRow(const Kivo2DecoderState* s, uint32_t slice) { return slice ? s->layout->sliceEnds[slice - 1] / 32 : 0; }
uint32_t EndRow(const Kivo2DecoderState* s, uint32_t slice) { return std::min(s->layout->sliceEnds[slice] / 32, s->mbRows); }

// Index of a band's row in the deblocking arrays: a slice's first macroblock row has rows of its own,
// its later rows share a ring of three.
uint32_t DeblockIndex(const Kivo2DecoderState* s, bool chroma, uint32_t band) {
  const uint32_t perRow = chroma ? 2 : 4, perSlice = chroma ? 8 : 16;
  const uint32_t row = band / perRow, slice = Kivo2SliceOfRow(s, row), first = FirstRow(s, slice);
  const uint32_t base = slice * perSlice + band % perRow;
  return row == first ? base : base + perRow + (row - first - 1) % 3 * perRow;
}

uint16_t* WordsOf(const Kivo2PlaneJob* job, uint32_t band) {
  return job->s->deblockRows[job->plane][DeblockIndex(job->s, job->chroma, band)];
}
int16_t* VectorsOf(const Kivo2PlaneJob* job, uint32_t band) {
  return job->s->blockVectorRows[job->chroma][DeblockIndex(job->s, job->chroma, band)];
}

uint16_t* RowWords(const Kivo2PlaneJob* job, uint32_t row) {
  const size_t blocks = job->chroma ? 4 : 16;
  return job->s->blockWords[job->plane] + size_t(row) * job->s->mbColumns * blocks;
}

// Own bands [B0, B1) of a slice: those whose passes need no row of another slice.
void OwnBands(const Kivo2PlaneJob* job, uint32_t slice, uint32_t* b0, uint32_t* b1) {
  const Kivo2DecoderState* s = job->s;
  const int64_t per = job->bandsPerRow, bands = job->bands;
  int64_t first = slice == 0 ? 0 : per * FirstRow(s, slice) + 1;
  int64_t end = slice + 1 == s->layout->sliceCount ? bands : per * (int64_t(EndRow(s, slice)) - 1) - 1;
  first = std::min(first, bands);
  end = std::max(std::min(end, bands), first);
  *b0 = uint32_t(first), *b1 = uint32_t(end);
}

// First part of a row's word finalisation: inter macroblocks whose lower or lower-right neighbour is
// intra (and whose right neighbour is not, which reconstruction handled) take pixel DCs.
void FinaliseDcs(const Kivo2PlaneJob* job, uint32_t row) {
  const Kivo2DecoderState* s = job->s;
  if (row + 1 >= s->mbRows) return;
  const int n = job->chroma ? 4 : 16, size = job->chroma ? 16 : 32;
  uint16_t* words = RowWords(job, row);
  const uint16_t* below = RowWords(job, row + 1);
  const uint32_t columns = s->mbColumns;
  for (uint32_t i = 0; i < columns; ++i) {
    uint16_t* w = words + size_t(i) * n;
    if (w[0] & kKivo2WordIntra) continue;
    const bool right = i + 1 < columns && (w[n] & kKivo2WordIntra);
    const bool lower = below[size_t(i) * n] & kKivo2WordIntra;
    const bool lowerRight = i + 1 < columns && (below[size_t(i + 1) * n] & kKivo2WordIntra);
    if (right || !(lower || lowerRight)) continue;
    Kivo2SetPixelDcs(w, job->chroma, job->dst + ptrdiff_t(job->dstPitch) * size * row + size * i, job->dstPitch);
  }
}

// Bit 14 cleared in the inter words (bit 15 clear) among the four 16-bit words of v.
inline uint64_t ClearInterBit14(uint64_t v) { return v & ~(~v >> 1 & 0x4000400040004000u); }

// Second part: the row's words go into the deblocking arrays, bit 14 cleared in inter words. A band
// takes from each macroblock the words of one block row: blocks 0, 1, 4, 5 of a luma macroblock's
// nested order (offset by the band) or blocks 0, 1 of a chroma one.
template <int Grid>
void CopyWords(const Kivo2PlaneJob* job, uint32_t row) {
  constexpr int kBlocks = Grid * Grid;
  const uint16_t* words = RowWords(job, row);
  const uint32_t columns = job->s->mbColumns;
  for (int gy = 0; gy < Grid; ++gy) {
    uint16_t* out = WordsOf(job, job->bandsPerRow * row + gy);
    const uint16_t* first = words + BlockAt(0, gy);
    for (uint32_t i = 0; i < columns; ++i) {
      const uint16_t* mb = first + size_t(i) * kBlocks;
      uint64_t v = 0;
      std::memcpy(&v, mb, 4);
      if (Grid == 4) {
        uint32_t right;
        std::memcpy(&right, mb + 4, 4);
        v |= uint64_t(right) << 32;
      }
      v = ClearInterBit14(v);
      std::memcpy(out + size_t(i) * Grid, &v, Grid * 2);
    }
  }
}

void CopyWords(const Kivo2PlaneJob* job, uint32_t row) { job->chroma ? CopyWords<2>(job, row) : CopyWords<4>(job, row); }

// The row's vectors per 8x8 block: luma blocks take their quadrant's vector, chroma block k vector k.
// A vector is its (x, y) pair moved as one 32-bit value.
void CopyVectors(Kivo2DecoderState* s, uint32_t slice, uint32_t row) {
  const int16_t* v = s->vectors + size_t(slice) * s->mbColumns * 8;
  const uint32_t columns = s->mbColumns;
  for (int gy = 0; gy < 4; ++gy) {
    int16_t* out = s->blockVectorRows[0][DeblockIndex(s, false, 4 * row + gy)];
    const int16_t* quadrants = v + 2 * ((gy >> 1) * 2);
    for (uint32_t i = 0; i < columns; ++i) {
      uint32_t left, right;
      std::memcpy(&left, quadrants + 8 * i, 4);
      std::memcpy(&right, quadrants + 8 * i + 2, 4);
      const uint32_t four[4] = {left, left, right, right};
      std::memcpy(out + 8 * i, four, 16);
    }
  }
  for (int gy = 0; gy < 2; ++gy) {
    int16_t* out = s->blockVectorRows[1][DeblockIndex(s, true, 2 * row + gy)];
    for (uint32_t i = 0; i < columns; ++i) std::memcpy(out + 4 * i, v + 8 * i + 4 * gy, 8);
  }
}

void ReconstructRow(const Kivo2PlaneJob* job, uint32_t row) {
  (job->chroma ? Kivo2ReconstructChromaRow : Kivo2ReconstructLumaRow)(job->s, job->dst, job->dstPitch, job->ref,
                                                                      job->refPitch, job->plane, row);
}

void SetUpSlice(Kivo2RowContext* ctx, uint32_t slice) {
  Kivo2DecoderState* s = ctx->s;
  ctx->slice = slice;
  ctx->firstRow = FirstRow(s, slice);
  ctx->endRow = EndRow(s, slice);
  ctx->nextRow = ctx->firstRow;
  ctx->seamCounted = 0;
  const bool last = slice + 1 == s->layout->sliceCount;
  const int32_t lastOwn = last ? int32_t(ctx->endRow) - 1 : int32_t(ctx->endRow) - 2;
  for (int j = 0; j < ctx->jobCount; ++j) {
    Kivo2PlaneJob& job = ctx->jobs[j];
    job.lastOwnRow = lastOwn;
    OwnBands(&job, slice, &job.firstBand, &job.endBand);
  }
}

// Step b of the pipeline: reconstruct row b and finish the bands of row b - 1 that the slice owns.
void Step(Kivo2RowContext* ctx, uint32_t b) {
  Kivo2DecoderState* s = ctx->s;
  const uint32_t f = ctx->firstRow, e = ctx->endRow;
  if (b < e) {
    Kivo2MotionPositions(s, ctx->slice, b);
    CopyVectors(s, ctx->slice, b);
    uint8_t* alpha = ctx->dst[kKivo2PlaneAlpha];
    if ((s->frameFlags & kKivo2FlagConstantAlpha) && alpha) {
      for (uint32_t y = 32 * b; y < std::min(32 * b + 32, s->alignedHeight); ++y) {
        std::memset(alpha + ptrdiff_t(ctx->dstPitch[kKivo2PlaneAlpha]) * y, int(s->constantAlpha), s->alignedWidth);
      }
    }
  }
  for (int j = 0; j < ctx->jobCount; ++j) {
    const Kivo2PlaneJob* job = &ctx->jobs[j];
    if (b > f && b < e) FinaliseDcs(job, b - 1);
    if (b < e) {
      ReconstructRow(job, b);
      if (int32_t(b) <= job->lastOwnRow) CopyWords(job, b);
    }
    if (b == f) continue;
    const uint32_t h = std::max(job->firstBand, job->bandsPerRow * (b - 1));
    const uint32_t l = std::min(job->bandsPerRow * b, job->endBand);
    if (h >= l) continue;
    Kivo2FillPass(job, h, l);
    if (job->flags & kKivo2FlagVerticalEdges) Kivo2FilterBandsV(job, h, l);
    // The edge above band h too, unless h is the slice's first own band (h - 1 would wrap at band 0).
    if (job->flags & kKivo2FlagHorizontalEdges) Kivo2FilterBandsH(job, h > job->firstBand ? h - 1 : h, l - 1);
  }
}

void CountDown(Kivo2RowContext* ctx, uint32_t group) {
  if (Kivo2SeamHandOverHook) Kivo2SeamHandOverHook(group);
  if (__atomic_sub_fetch(&ctx->s->seamCounters[group], 1, __ATOMIC_ACQ_REL) == 0) Kivo2SeamWork(ctx, group);
}

// Whether any of eight block words is a fill word (top three bits set), four words at a time: bit 15
// of each word ANDed with its bits 14 and 13 moved up.
inline bool AnyFillWord(const uint16_t* words) {
  uint64_t v[2];
  std::memcpy(v, words, 16);
  auto fill = [](uint64_t x) { return x & x << 1 & x << 2 & 0x8000800080008000u; };
  return (fill(v[0]) | fill(v[1])) != 0;
}

}  // namespace

void (*Kivo2SeamHandOverHook)(uint32_t group);

void Kivo2FillPass(const Kivo2PlaneJob* job, uint32_t first, uint32_t end) {
  const Kivo2DecoderState* s = job->s;
  const Kivo2KernelEntry* slot = Kivo2KernelSlots();
  const bool pairsOn = __atomic_load_n(&Kivo2PairKernelsOn, __ATOMIC_RELAXED);
  int16_t threshold[8];
  std::fill(threshold, threshold + 8, int16_t(s->smoothThreshold));
  const uint32_t wordBands = job->bandsPerRow * s->mbRows;
  for (uint32_t a = first; a < end; ++a) {
    const uint16_t* row = WordsOf(job, a);
    const uint16_t* above = a == 0 ? row : WordsOf(job, a - 1);
    const uint16_t* below = a + 1 < wordBands ? WordsOf(job, a + 1) : row;
    uint8_t* px = job->dst + ptrdiff_t(job->dstPitch) * 8 * a;
    const int32_t pitch = job->dstPitch;
    auto single = [&](uint32_t k, int pattern) {
      slot[pattern].fill(above + 2 * k - 1, row + 2 * k - 1, below + 2 * k - 1, threshold, px + 16 * k, pitch);
    };
    // With pair kernels, two pairs of one pattern among the same eight block columns share a call.
    const uint32_t pairCount = job->blocksPerBand / 2;
    for (uint32_t group = 0; group < pairCount; group += 4) {
      if (group + 4 <= pairCount && !AnyFillWord(row + 2 * group)) continue;
      int waiting[4] = {-1, -1, -1, -1};  // by pattern: a pair waiting for a partner
      for (uint32_t k = group; k < std::min(group + 4, pairCount); ++k) {
        const int pattern = (row[2 * k] >= 0xE000) | (row[2 * k + 1] >= 0xE000) << 1;
        if (!pattern) continue;
        if (!pairsOn) {
          single(k, pattern);
        } else if (waiting[pattern] < 0) {
          waiting[pattern] = int(k);
        } else {
          const uint32_t j = uint32_t(waiting[pattern]);
          waiting[pattern] = -1;
          slot[-4 + pattern].pair_fill(above + 2 * j - 1, row + 2 * j - 1, below + 2 * j - 1, threshold,
                                       px + 16 * j, pitch, above + 2 * k - 1, row + 2 * k - 1, below + 2 * k - 1,
                                       threshold, px + 16 * k);
        }
      }
      for (int pattern = 1; pattern < 4; ++pattern) {
        if (waiting[pattern] >= 0) single(uint32_t(waiting[pattern]), pattern);
      }
    }
  }
}

namespace {

// Codes of the edges j = first .. first + 15 (fewer at the end of a row: count) between P[j] and Q[j],
// sixteen or eight at a time through the kernels. Returns whether any is non-zero.
bool EdgeCodes(const Kivo2EdgeKernels& k, uint8_t (&codes)[16], uint32_t count, const uint16_t* wordsP,
               const uint16_t* wordsQ, const int16_t* vectorsP, const int16_t* vectorsQ) {
  if (count >= 16) {
    k.codes16(codes, wordsP, wordsQ, vectorsP, vectorsQ);
  } else {
    const uint32_t whole = count >= 8 ? 8 : 0;
    if (whole) k.codes8(codes, wordsP, wordsQ, vectorsP, vectorsQ);
    for (uint32_t j = whole; j < 16; ++j)
      codes[j] = j < count ? uint8_t(Kivo2EdgeCode(wordsP[j], wordsQ[j], vectorsP + 2 * j, vectorsQ + 2 * j)) : 0;
  }
  uint64_t any[2];
  std::memcpy(any, codes, 16);
  return (any[0] | any[1]) != 0;
}

// Edge filter calls of one band or edge row: single calls, or with pair kernels two edges per call
// (the last one of the row alone when it has no partner).
struct EdgeCalls {
  const Kivo2EdgeKernels& k;
  bool pairs;
  int32_t pitch;
  uint8_t* waiting = nullptr;  // an edge waiting for a partner and its masks
  const uint16_t* waitingMasks[2] = {};

  void V(const uint16_t* mask, uint8_t* px) {
    if (!pairs) {
      k.edge_v(mask, px, pitch);
    } else if (!waiting) {
      waiting = px;
      waitingMasks[0] = mask;
    } else {
      k.edge_v_pair(waitingMasks[0], waiting, mask, px, pitch);
      waiting = nullptr;
    }
  }
  void H(uint8_t* px, const uint16_t* left, const uint16_t* right) {
    if (!pairs) {
      k.edge_h(px, pitch, left, right);
    } else if (!waiting) {
      waiting = px;
      waitingMasks[0] = left;
      waitingMasks[1] = right;
    } else {
      k.edge_h_pair(waiting, px, pitch, waitingMasks[0], waitingMasks[1], left, right);
      waiting = nullptr;
    }
  }
  void FlushV() {
    if (waiting) k.edge_v(waitingMasks[0], waiting, pitch);
    waiting = nullptr;
  }
  void FlushH() {
    if (waiting) k.edge_h(waiting, pitch, waitingMasks[0], waitingMasks[1]);
    waiting = nullptr;
  }
};

}  // namespace

void Kivo2FilterBandsV(const Kivo2PlaneJob* job, uint32_t first, uint32_t end) {
  EdgeCalls calls{Kivo2EdgeKernelsSelected(), __atomic_load_n(&Kivo2PairKernelsOn, __ATOMIC_RELAXED) != 0,
                  job->dstPitch};
  const uint16_t* masks = job->s->columnMasks[job->chroma] + 8;
  const uint32_t edges = job->blocksPerBand > 0 ? job->blocksPerBand - 1 : 0;
  for (uint32_t a = first; a < end; ++a) {
    const uint16_t* words = WordsOf(job, a);
    const int16_t* vectors = VectorsOf(job, a);
    uint8_t* px = job->dst + ptrdiff_t(job->dstPitch) * 8 * a;
    for (uint32_t j0 = 0; j0 < edges; j0 += 16) {
      uint8_t codes[16];
      if (!EdgeCodes(calls.k, codes, edges - j0, words + j0, words + j0 + 1, vectors + 2 * j0, vectors + 2 * j0 + 2))
        continue;
      for (uint32_t j = j0; j < j0 + 16 && j < edges; ++j) {
        const int code = codes[j - j0] & masks[j];
        if (code) calls.V(kKivo2EdgeMasks[code], px + 8 * (j + 1));
      }
    }
    calls.FlushV();
  }
}

void Kivo2FilterBandsH(const Kivo2PlaneJob* job, uint32_t first, uint32_t end) {
  EdgeCalls calls{Kivo2EdgeKernelsSelected(), __atomic_load_n(&Kivo2PairKernelsOn, __ATOMIC_RELAXED) != 0,
                  job->dstPitch};
  const uint8_t* rowFlags = job->s->rowEdges;
  // Columns in pairs: an odd last column is paired with the spare entry beside it.
  const uint32_t columns = (job->blocksPerBand + 1) & ~1u;
  for (uint32_t a = first; a < end && a + 1 < job->bands; ++a) {
    const uint32_t flag = job->chroma ? 2 * a + 1 : a;
    if (rowFlags[flag >> 3] >> (flag & 7) & 1) continue;
    const uint16_t* up = WordsOf(job, a);
    const uint16_t* down = WordsOf(job, a + 1);
    const int16_t* upVectors = VectorsOf(job, a);
    const int16_t* downVectors = VectorsOf(job, a + 1);
    uint8_t* px = job->dst + ptrdiff_t(job->dstPitch) * (8 * a + 6);
    for (uint32_t c0 = 0; c0 < columns; c0 += 16) {
      uint8_t codes[16];
      if (!EdgeCodes(calls.k, codes, columns - c0, up + c0, down + c0, upVectors + 2 * c0, downVectors + 2 * c0)) continue;
      for (uint32_t c = c0; c < c0 + 16 && c < columns; c += 2) {
        const int left = codes[c - c0], right = codes[c - c0 + 1];
        if (left | right) calls.H(px + 8 * c, kKivo2EdgeMasks[left], kKivo2EdgeMasks[right]);
      }
    }
    calls.FlushH();
  }
}

void Kivo2SeamWork(Kivo2RowContext* ctx, uint32_t group) {
  const Kivo2DecoderState* s = ctx->s;
  uint32_t last = group;
  while (last + 2 < s->layout->sliceCount && s->seamGroups[last + 1] == group) ++last;
  for (int j = 0; j < ctx->jobCount; ++j) {
    const Kivo2PlaneJob* job = &ctx->jobs[j];
    for (uint32_t i = group; i <= last; ++i) {
      FinaliseDcs(job, EndRow(s, i) - 1);
      CopyWords(job, EndRow(s, i) - 1);
    }
    // Own bands of the slices inside the group, which their slices have finished.
    auto owner = [&](uint32_t band) -> int {
      for (uint32_t i = group; i <= last + 1; ++i) {
        uint32_t b0, b1;
        OwnBands(job, i, &b0, &b1);
        if (band >= b0 && band < b1) return int(i);
      }
      return -1;
    };
    uint32_t unused, d, n;
    OwnBands(job, group, &unused, &d);
    OwnBands(job, last + 1, &n, &unused);
    for (uint32_t a = d; a < n;) {
      if (owner(a) >= 0) {
        ++a;
        continue;
      }
      uint32_t runEnd = a + 1;
      while (runEnd < n && owner(runEnd) < 0) ++runEnd;
      Kivo2FillPass(job, a, runEnd);
      if (job->flags & kKivo2FlagVerticalEdges) Kivo2FilterBandsV(job, a, runEnd);
      a = runEnd;
    }
    if (!(job->flags & kKivo2FlagHorizontalEdges)) continue;
    for (uint32_t a = d > 0 ? d - 1 : 0; a < n; ++a) {
      const int upper = owner(a);
      if (upper >= 0 && upper == owner(a + 1)) continue;
      Kivo2FilterBandsH(job, a, a + 1);
    }
  }
}

void Kivo2PipelineRow(void* context, uint32_t slice, uint32_t rowsDone, uint32_t) {
  auto* ctx = static_cast<Kivo2RowContext*>(context);
  if (slice != ctx->slice) SetUpSlice(ctx, slice);
  while (ctx->nextRow <= ctx->endRow && rowsDone >= std::min(ctx->nextRow + 1, ctx->endRow)) {
    Step(ctx, ctx->nextRow);
    ++ctx->nextRow;
  }
  if (ctx->nextRow <= ctx->endRow || ctx->seamCounted) return;
  ctx->seamCounted = 1;
  const Kivo2DecoderState* s = ctx->s;
  if (slice > 0) CountDown(ctx, s->seamGroups[slice - 1]);
  if (slice + 1 < s->layout->sliceCount && (slice == 0 || s->seamGroups[slice] != s->seamGroups[slice - 1])) {
    CountDown(ctx, s->seamGroups[slice]);
  }
}

int Kivo2DecodeFrame(Kivo2DecoderState* s, const KivoFrameBufferDesc* desc, const uint8_t* data, const uint8_t* end,
                     bool keyFrame, uint32_t decodeFlags) {
  if (!s->frameOk || desc->bufferCount == 0) return kKivo2ResultBad;
  Kivo2SelectKernelsOnce();
  const uint32_t current = uint32_t(desc->currentBuffer) % desc->bufferCount;
  const KivoPlane* ref = desc->buffers[current];
  const KivoPlane* dst = desc->buffers[(current + 1) % desc->bufferCount];

  Kivo2RowContext ctx{};
  ctx.s = s;
  ctx.edgeFlags = s->frameFlags & 3;
  ctx.slice = kKivo2NoSlice;
  for (int p = 0; p < kKivo2Planes; ++p) {
    const bool present = dst[p].present && dst[p].data;
    ctx.dst[p] = present ? dst[p].data : nullptr;
    ctx.dstPitch[p] = int32_t(dst[p].pitch);
    ctx.ref[p] = ref[p].data;
    ctx.refPitch[p] = int32_t(ref[p].pitch);
    bool job = present && s->blockWords[p];
    if (p == kKivo2PlaneAlpha) job = job && !(s->frameFlags & kKivo2FlagConstantAlpha);
    if (!job) continue;
    const bool chroma = Kivo2PlaneIsChroma(p);
    Kivo2PlaneJob& j = ctx.jobs[ctx.jobCount++];
    j.s = s;
    j.plane = p;
    j.chroma = chroma;
    j.dst = ctx.dst[p];
    j.dstPitch = ctx.dstPitch[p];
    j.ref = ctx.ref[p];
    j.refPitch = ctx.refPitch[p];
    j.flags = p < kKivo2PlaneAlpha ? ctx.edgeFlags : 0;
    j.blocksPerBand = s->alignedWidth / (chroma ? 16 : 8);
    j.bands = s->alignedHeight / (chroma ? 16 : 8);
    j.bandsPerRow = chroma ? 2 : 4;
  }
  return Kivo2DecodeSlices(s, data, end, keyFrame, decodeFlags, Kivo2PipelineRow, &ctx);
}
