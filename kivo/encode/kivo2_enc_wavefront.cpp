#include "kivo/encode/kivo2_enc_wavefront.h"

#include <xmmintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "platform/atomics.h"
#include "platform/futex.h"
#include "platform/job_pool.h"

namespace {

constexpr int kSpins = 2000;
constexpr uint32_t kNone = UINT32_MAX;
// Counter steps: the left neighbour adds 1, the upper one 4; whichever comes second sees the other's.
constexpr uint32_t kLeftDone = 1;
constexpr uint32_t kAboveDone = 4;

// What the participants of one try share. Ready macroblocks wait in a heap ordered by ReadyKey.
struct Pass {
  Kivo2EncContext* context;
  uint64_t* heap;       // under the lock
  uint32_t size;        // under the lock; read without it as a hint
  uint32_t lock;        // atomic
  uint32_t untaken;     // under the lock: macroblocks no participant has taken yet; read without it too
  uint32_t signal;      // atomic: changes when macroblocks become ready for sleepers, or the last is taken
  uint32_t sleepers;    // atomic
  uint32_t lastColumnX;
  uint32_t sliceEndRows[KivoMaxSlices];  // macroblock row below each slice
  uint32_t nextScratch;  // atomic: hands each participant its scratch record
};

// The heap's order, smallest key first: the macroblock with the longest chain of macroblocks still to
// code after it (to its slice's last one, right and down), so that a slice that has fallen behind
// catches up while the others still have work for everyone; among equal chains the lower index, which
// is the right neighbour of a macroblock just coded.
uint64_t ReadyKey(const Pass& pass, const Kivo2EncMacroblock& mb) {
  const uint32_t chain = (pass.lastColumnX - mb.x) / kKivo2EncMbSize + pass.sliceEndRows[mb.slice] - 1 -
                         mb.y / kKivo2EncMbSize;
  return uint64_t{UINT32_MAX - chain} << 32 | mb.index;
}

void Lock(Pass* pass) {
  while (qxAtomicLoad32(&pass->lock) || qxAtomicExchange32(&pass->lock, 1u)) qxCpuPause();
}
void Unlock(Pass* pass) {
  qxAtomicStore32(&pass->lock, 0u);
}

// Under the lock.
void PushReady(Pass* pass, uint64_t key) {
  pass->heap[pass->size] = key;
  qxAtomicStore32(&pass->size, pass->size + 1);
  std::push_heap(pass->heap, pass->heap + pass->size, std::greater<>());
}
uint32_t PopReady(Pass* pass) {
  if (!pass->size) return kNone;
  std::pop_heap(pass->heap, pass->heap + pass->size, std::greater<>());
  qxAtomicStore32(&pass->size, pass->size - 1);
  qxAtomicStore32(&pass->untaken, pass->untaken - 1);
  return static_cast<uint32_t>(pass->heap[pass->size]);
}

void Signal(Pass* pass, int wake) {
  qxAtomicAdd32(&pass->signal, 1u);
  if (qxAtomicAdd32(&pass->sleepers, 0u)) qxFutexWake(&pass->signal, wake);
}

// Adds the k macroblocks that became ready and takes the first ready one for the caller (none when
// the heap is empty); the others are woken for what the caller leaves, or all of them to leave once
// the last macroblock is taken.
uint32_t PushAndTake(Pass* pass, const uint64_t* keys, uint32_t k) {
  Lock(pass);
  for (uint32_t i = 0; i < k; ++i) PushReady(pass, keys[i]);
  const uint32_t m = PopReady(pass);
  const bool last = m != kNone && !pass->untaken;
  Unlock(pass);
  if (last)
    Signal(pass, INT_MAX);
  else if (k > 1)
    Signal(pass, static_cast<int>(k - 1));
  return m;
}

// Waits (spinning, then sleeping) for a ready macroblock and takes it; none once every macroblock is
// taken, so that participants without work leave while the last ones are still being coded.
uint32_t WaitAndTake(Pass* pass) {
  for (int spin = 0;;) {
    const uint32_t seen = qxAtomicLoad32(&pass->signal);
    if (qxAtomicLoad32(&pass->size)) {
      const uint32_t m = PushAndTake(pass, nullptr, 0);
      if (m != kNone) return m;
      continue;
    }
    if (!qxAtomicLoad32(&pass->untaken)) return kNone;
    if (spin < kSpins) {
      ++spin;
      qxCpuPause();
      continue;
    }
    qxAtomicAdd32(&pass->sleepers, 1u);
    qxFutexWait(&pass->signal, seen, nullptr);
    qxAtomicAdd32(&pass->sleepers, ~0u);
  }
}

void Worker(void* argument, uint32_t) {
  auto* pass = static_cast<Pass*>(argument);
  Kivo2EncContext* c = pass->context;
  const uint32_t savedControl = _mm_getcsr();
  _mm_setcsr(Kivo2EncFloatControl(savedControl, true));
  // The pass has at most scratchCount participants.
  Kivo2EncWorkerScratch* scratch = &c->scratch[qxAtomicAdd32(&pass->nextScratch, 1u)];
  std::memset(static_cast<void*>(scratch), 0, sizeof *scratch);

  for (uint32_t m = WaitAndTake(pass); m != kNone;) {
    Kivo2EncMacroblock* mb = &c->macroblocks[m];
    Kivo2EncCodeMacroblock(c, mb, scratch);

    uint64_t ready[2];
    uint32_t k = 0;
    if (mb->x < pass->lastColumnX) {
      Kivo2EncMacroblock* right = mb + 1;
      if (!mb->above || qxAtomicAdd32(&right->dependencies, kLeftDone) == kAboveDone) {
        qxAtomicStore32(&right->dependencies, 0u);
        ready[k++] = ReadyKey(*pass, *right);
      }
    }
    if (Kivo2EncMacroblock* below = mb->below) {
      if (mb->x == 0) {
        ready[k++] = ReadyKey(*pass, *below);
      } else if (qxAtomicAdd32(&below->dependencies, kAboveDone) == kLeftDone) {
        qxAtomicStore32(&below->dependencies, 0u);
        ready[k++] = ReadyKey(*pass, *below);
      }
    }
    m = PushAndTake(pass, ready, k);
    if (m == kNone) m = WaitAndTake(pass);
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
  pass.heap = c->readyHeap;
  pass.untaken = c->mbCount;
  pass.lastColumnX = (c->columns - 1) * kKivo2EncMbSize;
  for (uint32_t s = 0; s < c->sliceCount; ++s)
    pass.sliceEndRows[s] = std::min(c->sliceStartRows[s] / kKivo2EncMbSize, c->rows);
  for (uint32_t s = 0; s < c->sliceCount; ++s) {
    const uint32_t firstRow = s ? pass.sliceEndRows[s - 1] : 0;
    if (firstRow < c->rows) PushReady(&pass, ReadyKey(pass, c->macroblocks[firstRow * c->columns]));
  }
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
