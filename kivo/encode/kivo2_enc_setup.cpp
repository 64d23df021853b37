#include "kivo/encode/kivo2_enc_setup.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/encode/kivo2_coef_choice.h"
#include "kivo/encode/kivo2_enc_wavefront.h"
#include "kivo/encode/kivo_comp_arena.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/atomics.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"

namespace {

constexpr uint32_t kArenaRequests = 32;

template <class T>
T* AlignUp64(void* p) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

// The smallest frames in bytes the rate model starts from: a delta frame of copies only, and a key
// frame of flat intra macroblocks.
double SmallestDelta(const Kivo2EncContext& c) {
  const uint32_t a = c.columns <= 1 ? c.rows * 3 : c.columns == 2 ? c.rows * 5 : (c.columns + 3) * c.rows;
  const uint32_t h = c.sliceCount > 2 ? 32 * c.sliceCount : 64;
  return double((a + h) >> 3);
}

double SmallestKey(const Kivo2EncContext& c) {
  const uint32_t p = c.alphaPresent ? (c.hdrPresent ? 12 : 9) : (c.hdrPresent ? 10 : 7);
  return double((p * c.mbCount + 100 * c.sliceCount) >> 3);
}

void SetPlane(KivoPlane* plane, uint8_t* data, uint32_t pitch) {
  plane->data = data;
  plane->present = data != nullptr;
  plane->pitch = pitch;
}

// The alpha masks of masked-alpha mode: a zero byte next to a visible one becomes 20, so that edges of
// the visible area keep some weight; the half-size mask is the rounded mean of 2 x 2 squares.
void BuildMasks(Kivo2EncContext* c, const uint8_t* alpha) {
  const uint32_t w = c->lumaWidth, h = c->lumaHeight, pitch = c->lumaPitch;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* rows[3] = {alpha + size_t{y ? y - 1 : 0} * pitch, alpha + size_t{y} * pitch,
                              alpha + size_t{std::min(y + 1, h - 1)} * pitch};
    uint8_t* out = c->lumaMask + size_t{y} * pitch;
    for (uint32_t x = 0; x < w; ++x) {
      if (rows[1][x]) {
        out[x] = rows[1][x];
        continue;
      }
      const uint32_t l = x ? x - 1 : 0, r = std::min(x + 1, w - 1);
      bool near = false;
      for (const uint8_t* row : rows) near = near || row[l] || row[x] || row[r];
      out[x] = near ? 20 : 0;
    }
  }
  for (uint32_t y = 0; y < c->chromaHeight; ++y) {
    const uint8_t* top = c->lumaMask + size_t{2 * y} * pitch;
    const uint8_t* bottom = top + pitch;
    uint8_t* out = c->chromaMask + size_t{y} * c->chromaPitch;
    for (uint32_t x = 0; x < c->chromaWidth; ++x)
      out[x] = static_cast<uint8_t>((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
  }
}

// One half-pel pass: bands of 16 rows claimed by an atomic add on *nextRow.
struct HalfPelPass {
  const Kivo2EncContext* context;
  uint32_t* nextRow;  // atomic
};

// The three half-pel planes of one 16 x 16 block at (bx, by). The six-tap kernel reads 2 pixels before
// and 3 after the block along each direction it interpolates, so the block is moved inside the plane
// along those directions only; of the moved block the pixels inside the block's own square are kept,
// so every pixel is written once and every pixel a clamped motion vector can address is filled. A block
// that stays in place is interpolated straight into its plane.
void HalfPelBlock(const Kivo2EncContext& c, const uint8_t* plane, uint8_t* const out[3], int32_t bx, int32_t by) {
  const int32_t pitch = static_cast<int32_t>(c.lumaPitch);
  const int32_t maxX = static_cast<int32_t>(c.lumaWidth) - 19, maxY = static_cast<int32_t>(c.decodedHeight) - 19;
  // A picture of one row of macroblocks (decoded height 16) leaves no room to move a block into: no
  // vector reaches a vertical half-pel there, so the two planes that have one stay unwritten.
  const int planes = maxY < 2 ? 1 : 3;
  const int32_t cx = std::clamp(bx, 2, maxX), cy = std::clamp(by, 2, std::max(maxY, 2));
  // right: moved across only; down: moved down only; both: moved both ways.
  const int32_t xs[3] = {cx, bx, cx}, ys[3] = {by, cy, cy};
  const int32_t phaseX[3] = {1, 0, 1}, phaseY[3] = {0, 1, 1};
  alignas(16) uint8_t block[16 * 16];
  for (int k = 0; k < planes; ++k) {
    const int32_t x = xs[k], y = ys[k];
    if (x == bx && y == by) {
      Kivo2MotionHalf16(out[k] + ptrdiff_t{by} * pitch + bx, plane, 2 * x + phaseX[k], 2 * y + phaseY[k], pitch, pitch);
      continue;
    }
    Kivo2MotionHalf16(block, plane, 2 * x + phaseX[k], 2 * y + phaseY[k], 16, pitch);
    const int32_t x0 = std::max(x, bx), x1 = std::min(x + 16, bx + 16);
    const int32_t y0 = std::max(y, by), y1 = std::min(y + 16, by + 16);
    for (int32_t row = y0; row < y1; ++row)
      std::memcpy(out[k] + ptrdiff_t{row} * pitch + x0, block + (row - y) * 16 + (x0 - x), size_t(x1 - x0));
  }
}

// The three bilinear half-pel planes of one 8 x 8 chroma block at (bx, by), through the decoder's
// quarter-pel kernel. An interpolated direction reads one pixel beyond the block, so as above the block
// is moved inside the decoded chroma area along it, the pixels inside its own square are kept, and a
// block that stays in place goes straight into its plane.
void ChromaHalfPelBlock(const Kivo2EncContext& c, const uint8_t* plane, const Kivo2EncHalfPlanes& out, int32_t bx,
                        int32_t by) {
  const int32_t pitch = static_cast<int32_t>(c.chromaPitch);
  const int32_t cx = std::min(bx, static_cast<int32_t>(c.chromaWidth) - 9);
  const int32_t cy = std::min(by, static_cast<int32_t>(c.decodedHeight / 2) - 9);
  uint8_t* const planes[3] = {const_cast<uint8_t*>(out.horizontal), const_cast<uint8_t*>(out.vertical),
                              const_cast<uint8_t*>(out.diagonal)};
  const int32_t xs[3] = {cx, bx, cx}, ys[3] = {by, cy, cy};
  const int32_t phaseX[3] = {2, 0, 2}, phaseY[3] = {0, 2, 2};
  alignas(16) uint8_t block[8 * 8];
  for (int k = 0; k < 3; ++k) {
    const int32_t x = xs[k], y = ys[k];
    if (x < 0 || y < 0) continue;  // a plane narrower or lower than 9 pixels: no vector reaches these
    if (x == bx && y == by) {
      Kivo2MotionQuarter8(planes[k] + ptrdiff_t{by} * pitch + bx, plane, 4 * x + phaseX[k], 4 * y + phaseY[k], pitch,
                          pitch);
      continue;
    }
    Kivo2MotionQuarter8(block, plane, 4 * x + phaseX[k], 4 * y + phaseY[k], 8, pitch);
    const int32_t x0 = std::max(x, bx), x1 = std::min(x + 8, bx + 8);
    const int32_t y0 = std::max(y, by), y1 = std::min(y + 8, by + 8);
    for (int32_t row = y0; row < y1; ++row)
      std::memcpy(planes[k] + ptrdiff_t{row} * pitch + x0, block + (row - y) * 8 + (x0 - x), size_t(x1 - x0));
  }
}

void HalfPelWorker(void* argument, uint32_t) {
  auto* pass = static_cast<HalfPelPass*>(argument);
  const Kivo2EncContext& c = *pass->context;
  const int planeIndex[3] = {kKivo2PlaneLuma, kKivo2PlaneAlpha, kKivo2PlaneHdr};
  for (;;) {
    const uint32_t by = qxAtomicAdd32(pass->nextRow, 16u);
    if (by >= c.decodedHeight) break;
    for (int k = 0; k < 3; ++k) {
      const uint8_t* plane = c.halfPelSource[planeIndex[k]];
      if (!plane || !c.halfPelPlanes[k][0] || (k == 1 && !c.halfPelAlpha)) continue;
      for (uint32_t bx = 0; bx < c.lumaWidth; bx += 16)
        HalfPelBlock(c, plane, c.halfPelPlanes[k], static_cast<int32_t>(bx), static_cast<int32_t>(by));
    }
    for (int k = 0; k < 2; ++k) {
      const uint8_t* plane = c.halfPelSource[kKivo2PlaneU + k];
      if (!plane || !c.chromaHalfPel[k].horizontal) continue;
      for (uint32_t bx = 0; bx < c.chromaWidth; bx += 8)
        ChromaHalfPelBlock(c, plane, c.chromaHalfPel[k], static_cast<int32_t>(bx), static_cast<int32_t>(by / 2));
    }
  }
}

// A decoder state for the context's frames in a block of its own (*block, null when none is made).
Kivo2DecoderState* NewDecoder(const Kivo2EncContext& c, const Kivo2EncGeometry& g, void** block) {
  const size_t bytes = Kivo2DecoderSize(c.lumaWidth, c.decodedHeight, g.alpha, g.hdr, &c.sliceLayout, nullptr);
  *block = bytes ? MemAlloc(bytes + 32) : nullptr;
  auto* state = *block ? AlignUp64<Kivo2DecoderState>(*block) : nullptr;
  if (state && !Kivo2InitDecoder(state, c.lumaWidth, c.decodedHeight, g.alpha, g.hdr, &c.sliceLayout, nullptr))
    return nullptr;
  return state;
}

// The first touch of a newly allocated block's pages is slow and, on one thread, one page after another:
// the macroblock records and measure caches are cleared and the two decoder states made on the pool.
// Items 0 and 1 are the decoders, the rest runs of kClearRun macroblocks.
constexpr uint32_t kClearRun = 64;

struct FirstTouchPass {
  Kivo2EncContext* context;
  const Kivo2EncGeometry* geometry;
  uint32_t items;
  uint32_t next;  // atomic
};

void FirstTouchWorker(void* argument, uint32_t) {
  auto* pass = static_cast<FirstTouchPass*>(argument);
  Kivo2EncContext* c = pass->context;
  for (uint32_t item; (item = qxAtomicAdd32(&pass->next, 1u)) < pass->items;) {
    if (item == 0) {
      c->decoder = NewDecoder(*c, *pass->geometry, &c->decoderBlock);
    } else if (item == 1) {
      c->chromaDecoder = NewDecoder(*c, *pass->geometry, &c->chromaDecoderBlock);
    } else {
      const uint32_t first = (item - 2) * kClearRun, end = std::min(first + kClearRun, c->mbCount);
      for (uint32_t i = first; i < end; ++i) new (&c->macroblocks[i]) Kivo2EncMacroblock{};
      std::memset(c->measureCaches + first, 0, size_t{end - first} * sizeof(Kivo2EncMeasureCache));
    }
  }
}

void HalfPelJob(void* argument, uint32_t) {
  auto* c = static_cast<Kivo2EncContext*>(argument);
  HalfPelPass pass{c, &c->halfPelNextRow};
  JobsRunAll(HalfPelWorker, &pass);
}

}  // namespace

Kivo2EncContext* Kivo2EncAllocContext(const Kivo2EncGeometry& g) {
  if (g.width == 0 || g.height == 0 || g.width > 16384 || g.height > 16384) return nullptr;
  Kivo2SelectKernelsOnce();
  Kivo2EncSelectKernels();
  Kivo2EncInitRunCosts();

  Kivo2EncContext probe{};
  probe.visibleWidth = g.width;
  probe.visibleHeight = g.height;
  probe.lumaWidth = probe.lumaPitch = (g.width + 31) & ~31u;
  probe.lumaHeight = (g.height + 31) & ~31u;
  probe.decodedHeight = (g.height + 15) & ~15u;
  probe.chromaWidth = probe.chromaPitch = probe.lumaWidth / 2;
  probe.chromaHeight = probe.lumaHeight / 2;
  probe.columns = probe.lumaWidth / kKivo2EncMbSize;
  probe.rows = probe.lumaHeight / kKivo2EncMbSize;
  probe.mbCount = probe.columns * probe.rows;
  probe.alphaPresent = g.alpha;
  probe.hdrPresent = g.hdr;
  Kivo2SliceLayout(KivoMagic("VK2j"), g.sliceCode & 3, g.width, g.height, &probe.sliceLayout);
  probe.sliceCount = probe.sliceLayout.sliceCount;
  std::copy_n(probe.sliceLayout.sliceEnds, KivoMaxSlices, probe.sliceStartRows);
  // The pool may widen itself for the pass; each participant then needs a scratch record.
  JobsAllowHyperthreads(Kivo2EncParallelWidth(&probe));
  probe.scratchCount = std::max(1u, std::min(JobsWorkerCount(), Kivo2EncParallelWidth(&probe)));

  const uint64_t luma = uint64_t{probe.lumaPitch} * probe.lumaHeight;
  const uint64_t chroma = uint64_t{probe.chromaPitch} * probe.chromaHeight;
  alignas(8) uint8_t arenaMemory[KivoCompArenaBytes(kArenaRequests)];
  KivoCompArena* arena = KivoCompArenaInit(arenaMemory, kArenaRequests);
  uint8_t* recon[2][kKivo2Planes] = {};
  uint8_t* half[3][3] = {};
  uint8_t* chromaHalf = nullptr;  // the six chroma half-pel planes in one buffer
  uint8_t *lumaMask = nullptr, *chromaMask = nullptr;
  void *mbMemory = nullptr, *heapMemory = nullptr, *scratchMemory = nullptr, *bitMemory = nullptr;
  void* measureMemory = nullptr;
  for (auto& set : recon) {
    for (int p = 0; p < kKivo2Planes; ++p) {
      const bool present = p < kKivo2PlaneAlpha || (p == kKivo2PlaneAlpha && g.alpha) || (p == kKivo2PlaneHdr && g.hdr);
      if (present) KivoCompArenaPush(arena, &set[p], Kivo2PlaneIsChroma(p) ? chroma : luma);
    }
  }
  for (int k = 0; k < 3; ++k) {
    if ((k == 1 && !g.alpha) || (k == 2 && !g.hdr)) continue;
    for (auto& plane : half[k]) KivoCompArenaPush(arena, &plane, luma);
  }
  KivoCompArenaPush(arena, &chromaHalf, 6 * chroma);
  if (g.alpha) {
    KivoCompArenaPush(arena, &lumaMask, luma);
    KivoCompArenaPush(arena, &chromaMask, chroma);
  }
  KivoCompArenaPush(arena, &mbMemory, uint64_t{probe.mbCount} * sizeof(Kivo2EncMacroblock));
  KivoCompArenaPush(arena, &heapMemory, uint64_t{probe.mbCount} * sizeof(uint64_t));
  KivoCompArenaPush(arena, &scratchMemory, uint64_t{probe.scratchCount} * sizeof(Kivo2EncWorkerScratch) + 32);
  KivoCompArenaPush(arena, &bitMemory, uint64_t{probe.mbCount} * kKivo2EncMbBitUnits * sizeof(uint16_t));
  KivoCompArenaPush(arena, &measureMemory, uint64_t{probe.mbCount} * sizeof(Kivo2EncMeasureCache));
  void* block = KivoCompArenaAlloc(arena, sizeof(Kivo2EncContext));
  if (!block) return nullptr;

  auto* c = new (block) Kivo2EncContext(probe);
  c->sliceLayout.claimCounter = 0;
  c->lambdaFactor = 1.0;
  c->bestDeltaBytes = 0x7FFFFFFF;
  c->bestDeltaDistortion = c->mbCount * double(1e36f);
  c->encoderPair.bufferCount = 2;
  c->encoderPair.lumaWidth = c->decoderPair.lumaWidth = c->lumaWidth;
  c->encoderPair.lumaHeight = c->decoderPair.lumaHeight = c->decodedHeight;
  c->encoderPair.chromaWidth = c->decoderPair.chromaWidth = c->chromaWidth;
  c->encoderPair.chromaHeight = c->decoderPair.chromaHeight = c->decodedHeight / 2;
  c->decoderPair.bufferCount = 2;
  for (int s = 0; s < 2; ++s)
    for (int p = 0; p < kKivo2Planes; ++p)
      SetPlane(&c->encoderPair.buffers[s][p], recon[s][p], Kivo2PlaneIsChroma(p) ? c->chromaPitch : c->lumaPitch);
  std::memcpy(c->halfPelPlanes, half, sizeof half);
  for (int k = 0; k < 3; ++k) c->halfPel[k] = {half[k][0], half[k][1], half[k][2]};
  for (int k = 0; k < 2; ++k) {
    const uint8_t* at = chromaHalf + 3 * k * chroma;
    c->chromaHalfPel[k] = {at, at + chroma, at + 2 * chroma};
  }
  c->lumaMask = lumaMask;
  c->chromaMask = chromaMask;
  c->macroblocks = static_cast<Kivo2EncMacroblock*>(mbMemory);
  c->readyHeap = static_cast<uint64_t*>(heapMemory);
  c->scratch = AlignUp64<Kivo2EncWorkerScratch>(scratchMemory);
  c->bitStore = static_cast<uint16_t*>(bitMemory);
  c->measureCaches = static_cast<Kivo2EncMeasureCache*>(measureMemory);
  FirstTouchPass touch{c, &g, 2 + (c->mbCount + kClearRun - 1) / kClearRun, 0};
  JobsRunAll(FirstTouchWorker, &touch);
  const bool decoders = c->decoder && c->chromaDecoder;
  c->rateModel = decoders ? Kivo2EncRateModelCreate(SmallestDelta(*c), SmallestKey(*c)) : nullptr;
  if (!c->rateModel) {
    Kivo2EncFreeContext(c);
    return nullptr;
  }
  return c;
}

void Kivo2EncFreeContext(Kivo2EncContext* c) {
  if (!c) return;
  Kivo2EncFinishHalfPel(c);
  if (c->rateModel) Kivo2EncRateModelFree(c->rateModel);
  MemFree(c->decoderBlock);
  MemFree(c->chromaDecoderBlock);
  MemFree(c);
}

void Kivo2EncPrepareFrame(Kivo2EncContext* c, const Kivo2EncFrameInput& in) {
  c->framesCoded++;
  c->quality = 0.1;
  c->key = in.key;
  c->vaqMode = in.vaqMode & 3;
  c->deblockBits = in.deblockBits & 0xC000;

  // The frame entry holds the source during the macroblock pass, the reference entry the previous
  // reconstruction.
  for (int p = 0; p < kKivo2Planes; ++p) {
    const uint32_t pitch = Kivo2PlaneIsChroma(p) ? c->chromaPitch : c->lumaPitch;
    const bool present = c->encoderPair.buffers[0][p].data != nullptr;
    SetPlane(&c->decoderPair.buffers[0][p], present ? const_cast<uint8_t*>(in.source[p]) : nullptr, pitch);
    SetPlane(&c->decoderPair.buffers[1][p], present ? in.reference[p] : nullptr, pitch);
    c->reference[p] = present ? in.reference[p] : nullptr;
  }
  c->decoderPair.currentBuffer = 0;

  // Alpha: one value over the visible area is not coded.
  c->alphaCoded = c->constantAlpha = c->maskedAlpha = false;
  c->constantAlphaValue = 0;
  if (c->alphaPresent && in.source[kKivo2PlaneAlpha]) {
    const uint8_t* alpha = in.source[kKivo2PlaneAlpha];
    const uint8_t first = alpha[0];
    bool constant = true;
    for (uint32_t y = 0; y < c->visibleHeight && constant; ++y) {
      const uint8_t* row = alpha + size_t{y} * c->lumaPitch;
      for (uint32_t x = 0; x < c->visibleWidth; ++x) constant = constant && row[x] == first;
    }
    c->constantAlpha = constant;
    c->constantAlphaValue = first;
    c->alphaCoded = !constant;
    c->maskedAlpha = in.maskedAlpha;
  }
  const bool masking = c->alphaCoded && c->maskedAlpha;
  if (masking) BuildMasks(c, in.source[kKivo2PlaneAlpha]);
  c->fillTransparent = c->blendPrediction = masking;
  c->distortion = masking ? Kivo2EncDistortionMasked : Kivo2EncDistortion;

  Kivo2EncSearchFrame& s = c->search;
  s = {};
  for (int p = 0; p < kKivo2Planes; ++p) {
    s.src[p] = c->decoderPair.buffers[0][p].data;
    s.ref[p] = c->reference[p];
  }
  if (!c->alphaCoded) s.src[kKivo2PlaneAlpha] = s.ref[kKivo2PlaneAlpha] = nullptr;
  for (int k = 0; k < 3; ++k) s.half[k] = c->halfPel[k];
  for (int k = 0; k < 2; ++k) s.chromaHalf[k] = c->chromaHalfPel[k];
  s.lumaMask = masking ? c->lumaMask : nullptr;
  s.chromaMask = masking ? c->chromaMask : nullptr;
  s.lumaPitch = static_cast<int32_t>(c->lumaPitch);
  s.chromaPitch = static_cast<int32_t>(c->chromaPitch);
  s.width = static_cast<int32_t>(c->lumaWidth);
  s.height = static_cast<int32_t>(c->decodedHeight);
  s.alpha = c->alphaCoded;
  s.fifth = c->hdrPresent;

  Kivo2EncSetupMacroblocks(c);
}

void Kivo2EncBuildHalfPel(Kivo2EncContext* c) {
  if (std::equal(c->reference, c->reference + kKivo2Planes, c->halfPelSource) && (c->halfPelAlpha || !c->alphaCoded))
    return;
  std::copy_n(c->reference, kKivo2Planes, c->halfPelSource);
  c->halfPelAlpha = c->alphaCoded;
  uint32_t nextRow = 0;
  HalfPelPass pass{c, &nextRow};
  JobsRunAll(HalfPelWorker, &pass);
}

void Kivo2EncStartHalfPel(Kivo2EncContext* c, uint8_t* const planes[kKivo2Planes]) {
  std::copy_n(planes, kKivo2Planes, c->halfPelSource);
  c->halfPelAlpha = true;
  c->halfPelNextRow = 0;
  if (JobsWorkerCount() > 1 && JobsStartAsync(HalfPelJob, c, &c->halfPelJob)) return;
  std::fill_n(c->halfPelSource, kKivo2Planes, nullptr);
}

void Kivo2EncFinishHalfPel(Kivo2EncContext* c) {
  if (!c->halfPelJob) return;
  // The caller takes the bands that nobody has taken yet (all of them when the job has not started
  // for want of an idle worker) instead of sleeping until the job's pass is through.
  HalfPelPass pass{c, &c->halfPelNextRow};
  HalfPelWorker(&pass, 0);
  JobsWait(&c->halfPelJob);
}
