#include "kivo/encode/kivo2_enc_wavefront.h"

#include <xmmintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/atomics.h"
#include "platform/futex.h"
#include "platform/job_pool.h"

namespace {

constexpr int32_t kTakenBit = INT32_MIN;
constexpr int kSpins = 2000;
// Counter steps: the left neighbour adds 1, the upper one 4; whichever comes second sees the other's.
constexpr uint32_t kLeftDone = 1;
constexpr uint32_t kAboveDone = 4;

// What the participants of one try share.
struct Pass {
  Kivo2EncContext* context;
  Kivo2EncReadySlot* queue;
  uint32_t count;
  uint32_t lastColumnX;
  uint32_t columns;
  uint32_t nextTake;     // atomic
  uint32_t nextFill;     // atomic
  uint32_t sleepers;     // atomic
  uint32_t nextScratch;  // atomic: hands each participant its scratch record
};

// Fills the next k positions with the macroblocks and wakes their sleepers.
void Post(Pass* pass, const uint32_t* indexes, uint32_t k) {
  uint32_t q = qxAtomicAdd32(&pass->nextFill, k);
  for (uint32_t i = 0; i < k; ++i) {
    int32_t* slot = &pass->queue[q + i].value;
    qxAtomicExchange32(slot, static_cast<int32_t>(indexes[i]));
    if (qxAtomicLoad32(&pass->sleepers) != 0) qxFutexWake(reinterpret_cast<uint32_t*>(slot), INT_MAX);
  }
}

// Waits until position p is filled and returns the macroblock index there.
int32_t WaitForSlot(Pass* pass, uint32_t p, bool postedLast) {
  int32_t* slot = &pass->queue[p].value;
  int32_t v = qxAtomicLoad32(slot);
  if (v >= 0) return v;
  if (!postedLast)
    for (int i = 0; i < kSpins && v < 0; ++i) {
      qxCpuPause();
      v = qxAtomicLoad32(slot);
    }
  while (v < 0) {
    qxAtomicAdd32(&pass->sleepers, 1u);
    qxFutexWait(reinterpret_cast<uint32_t*>(slot), static_cast<uint32_t>(v), nullptr);
    qxAtomicAdd32(&pass->sleepers, ~0u);
    v = qxAtomicLoad32(slot);
  }
  return v;
}

void Worker(void* argument, uint32_t) {
  auto* pass = static_cast<Pass*>(argument);
  Kivo2EncContext* c = pass->context;
  const uint32_t savedControl = _mm_getcsr();
  _mm_setcsr(Kivo2EncFloatControl(savedControl, true));
  // The pass has at most scratchCount participants.
  Kivo2EncWorkerScratch* scratch = &c->scratch[qxAtomicAdd32(&pass->nextScratch, 1u)];
  std::memset(static_cast<void*>(scratch), 0, sizeof *scratch);

  bool postedLast = false;
  for (;;) {
    if (qxAtomicLoad32(&pass->nextTake) >= pass->count) break;
    uint32_t p = qxAtomicAdd32(&pass->nextTake, 1u);
    if (p >= pass->count) break;
    int32_t m = WaitForSlot(pass, p, postedLast);
    qxAtomicStore32(&pass->queue[p].value, m | kTakenBit);
    Kivo2EncMacroblock* mb = &c->macroblocks[m];
    Kivo2EncCodeMacroblock(c, mb, scratch);

    uint32_t ready[2];
    uint32_t k = 0;
    if (mb->x < pass->lastColumnX) {
      Kivo2EncMacroblock* right = mb + 1;
      if (!mb->above || qxAtomicAdd32(&right->dependencies, kLeftDone) == kAboveDone) {
        qxAtomicStore32(&right->dependencies, 0u);
        ready[k++] = right->index;
      }
    }
    if (Kivo2EncMacroblock* below = mb->below) {
      if (mb->x == 0) {
        ready[k++] = below->index;
      } else if (qxAtomicAdd32(&below->dependencies, kAboveDone) == kLeftDone) {
        qxAtomicStore32(&below->dependencies, 0u);
        ready[k++] = below->index;
      }
    }
    if (k) Post(pass, ready, k);
    postedLast = k != 0;
  }
  _mm_setcsr(savedControl);
}

}  // namespace

void Kivo2EncSetupMacroblocks(Kivo2EncContext* c) {
  const KivoPlane* frame = c->decoderPair.buffers[0];
  const uint32_t current = static_cast<uint32_t>(c->encoderPair.currentBuffer) & 1;
  const KivoPlane* recon = c->encoderPair.buffers[current];
  const KivoPlane* previous = c->encoderPair.buffers[current ^ 1];
  const bool allMasked = c->maskedAlpha && c->constantAlpha && c->constantAlphaValue == 0;
  uint32_t slice = 0;
  for (uint32_t row = 0, i = 0; row < c->rows; ++row) {
    const uint32_t y = row * kKivo2EncMbSize;
    while (slice + 1 < c->sliceCount && y >= c->sliceStartRows[slice]) ++slice;
    const uint32_t sliceStart = slice ? c->sliceStartRows[slice - 1] : 0;
    const uint32_t sliceEnd = c->sliceStartRows[slice];
    for (uint32_t column = 0; column < c->columns; ++column, ++i) {
      Kivo2EncMacroblock* mb = &c->macroblocks[i];
      const uint32_t x = column * kKivo2EncMbSize;
      mb->x = x;
      mb->y = y;
      mb->index = i;
      mb->slice = static_cast<uint8_t>(slice);
      mb->firstInSlice = y == sliceStart && column == 0;
      mb->left = column ? mb - 1 : nullptr;
      mb->above = y != sliceStart ? mb - c->columns : nullptr;
      mb->below = y + kKivo2EncMbSize < sliceEnd ? mb + c->columns : nullptr;
      mb->dependencies = 0;
      mb->kind = kKivo2EncKindUnset;
      mb->prepared = 0;
      uint8_t quarters = 0;
      if (x + 16 >= c->visibleWidth) quarters |= kKivo2EncQuarterTopRight | kKivo2EncQuarterBottomRight;
      if (y + 16 >= c->visibleHeight) quarters |= kKivo2EncQuarterBottomLeft | kKivo2EncQuarterBottomRight;
      if (allMasked) quarters = 15;
      mb->quarterMask = quarters;

      Kivo2EncDistortionSource& source = mb->source;
      source = {};
      source.edgeFlags = quarters;
      for (int p = 0; p < kKivo2Planes; ++p) {
        const bool chroma = Kivo2PlaneIsChroma(p);
        const size_t offset = chroma ? size_t{y / 2} * c->chromaPitch + x / 2 : size_t{y} * c->lumaPitch + x;
        source.src[p] = frame[p].data ? frame[p].data + offset : nullptr;
        mb->recon[p] = recon[p].data ? recon[p].data + offset : nullptr;
        mb->previousRecon[p] = previous[p].data ? previous[p].data + offset : nullptr;
      }
      mb->lumaMask = mb->chromaMask = nullptr;
      if (c->lumaMask) {
        mb->lumaMask = c->lumaMask + size_t{y} * c->lumaPitch + x;
        mb->chromaMask = c->chromaMask + size_t{y / 2} * c->chromaPitch + x / 2;
        source.vis[kKivo2PlaneLuma] = source.vis[kKivo2PlaneHdr] = mb->lumaMask;
        source.vis[kKivo2PlaneU] = source.vis[kKivo2PlaneV] = mb->chromaMask;
      }
      mb->distortion = c->distortion;
      mb->bits = c->bitStore + size_t{i} * kKivo2EncMbBitUnits;
    }
  }
  if (c->constantAlpha && recon[kKivo2PlaneAlpha].data)
    std::memset(recon[kKivo2PlaneAlpha].data, c->constantAlphaValue, size_t{c->lumaPitch} * c->lumaHeight);
}

uint32_t Kivo2EncParallelWidth(const Kivo2EncContext* c) {
  uint32_t width = 0, start = 0;
  for (uint32_t s = 0; s < c->sliceCount; ++s) {
    const uint32_t end = std::min(c->sliceStartRows[s], c->rows * kKivo2EncMbSize);
    const uint32_t rows = end > start ? (end - start) / kKivo2EncMbSize : 0;
    width += std::min(rows, c->columns);
    start = end;
  }
  return std::max(width, 1u);
}

uint64_t Kivo2EncMacroblockPass(Kivo2EncContext* c, uint32_t* intraCount, double* distortion) {
  Pass pass{};
  pass.context = c;
  pass.queue = c->readyQueue;
  pass.count = c->mbCount;
  pass.columns = c->columns;
  pass.lastColumnX = (c->columns - 1) * kKivo2EncMbSize;
  pass.queue[0].value = 0;
  for (uint32_t s = 1; s < c->sliceCount; ++s)
    pass.queue[s].value = static_cast<int32_t>(c->sliceStartRows[s - 1] / kKivo2EncMbSize * c->columns);
  pass.nextFill = c->sliceCount;
  const uint32_t participants = std::min(Kivo2EncParallelWidth(c), c->scratchCount);
  JobsRunAllLimited(Worker, &pass, participants);

  uint64_t bits = c->sliceCount > 2 ? 32ull * c->sliceCount : 64;
  uint32_t intra = 0;
  double sum = 0;
  for (uint32_t i = 0; i < c->mbCount; ++i) {
    const Kivo2EncMacroblock& mb = c->macroblocks[i];
    bits += mb.bestBits;
    sum += mb.bestDistortion;
    intra += mb.kind == kKivo2MbIntra;
  }
  *intraCount = intra;
  *distortion = sum;
  return bits;
}
