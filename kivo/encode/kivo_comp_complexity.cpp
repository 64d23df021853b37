// The frame complexity: per plane a 256-bin histogram of every byte (key frames) or of the bytes that
// changed by more than 2 (other frames), built on the job pool in 4096-byte chunks with one histogram
// per participant, and costed by the first-generation entropy estimate.
#include <algorithm>
#include <cstring>

#include "kivo/encode/kivo1_entropy.h"
#include "kivo/encode/kivo_comp_convert.h"
#include "platform/atomics.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"

namespace {

constexpr uint32_t kChunk = 4096;

struct Histogram {
  uint32_t bins[257];  // bin 256: the values counted
};

struct HistogramPass {
  uint32_t nextByte;  // atomic
  uint32_t nextSlot;  // atomic: each participant takes the next histogram
  uint32_t bytes;
  const uint8_t* plane;
  const uint8_t* previous;  // null: every byte counts
  Histogram* slots;
  uint32_t slotCount;
};

void HistogramJob(void* argument, uint32_t) {
  auto* p = static_cast<HistogramPass*>(argument);
  // The pass has no more participants than histograms; one beyond them would leave its chunks to the others.
  const uint32_t slot = qxAtomicAdd32(&p->nextSlot, 1u);
  if (slot >= p->slotCount) return;
  Histogram& h = p->slots[slot];
  std::memset(&h, 0, sizeof h);
  for (;;) {
    const uint32_t start = qxAtomicAdd32(&p->nextByte, kChunk);
    if (start >= p->bytes) return;
    const uint32_t end = std::min(start + kChunk, p->bytes);
    const uint8_t* v = p->plane;
    if (!p->previous) {
      for (uint32_t i = start; i < end; ++i) h.bins[v[i]]++;
      h.bins[256] += end - start;
      continue;
    }
    const uint8_t* before = p->previous;
    uint32_t counted = 0;
    for (uint32_t i = start; i < end; ++i) {
      const int d = v[i] - before[i];
      if (d > 2 || d < -2) h.bins[v[i]]++, counted++;
    }
    h.bins[256] += counted;
  }
}

// One histogram per participant: a pass over the pool when there are several, else on the caller.
uint32_t PlaneCost(Histogram* slots, uint32_t slotCount, const uint8_t* plane, const uint8_t* previous,
                   uint32_t bytes) {
  HistogramPass p{0, 0, bytes, plane, previous, slots, slotCount};
  if (slotCount > 1)
    JobsRunAllLimited(HistogramJob, &p, slotCount);
  else
    HistogramJob(&p, 0);
  Histogram& total = slots[0];
  const uint32_t used = std::min(p.nextSlot, slotCount);
  for (uint32_t s = 1; s < used; ++s)
    if (slots[s].bins[256])
      for (int i = 0; i < 257; ++i) total.bins[i] += slots[s].bins[i];
  return uint32_t(uint64_t{Kivo1EncEntropyBytes(total.bins)} * 9 / 2);
}

}  // namespace

uint32_t KivoCompFrameComplexity(uint8_t* const planes[KIVO_COMP_PLANES], uint8_t* const previous[KIVO_COMP_PLANES],
                                 bool key, bool alpha, bool hdr, bool colour, uint32_t lumaArea,
                                 uint32_t chromaArea) {
  // No more histograms than the pool has participants or the luma plane (the largest) has chunks: a
  // small picture is counted on the caller alone, without a pass or a block of histograms.
  uint32_t slotCount = std::min(JobsWorkerCount(), (lumaArea + kChunk - 1) / kChunk);
  Histogram own;
  auto* pool = slotCount > 1 ? static_cast<Histogram*>(MemAlloc(sizeof(Histogram) * slotCount)) : nullptr;
  // Without memory for a histogram per participant, the caller builds the one histogram alone.
  Histogram* slots = pool ? pool : &own;
  if (!pool) slotCount = 1;
  const bool delta = !key && previous;
  uint32_t complexity = 0;
  auto measure = [&](uint32_t p, uint32_t bytes) {
    complexity += PlaneCost(slots, slotCount, planes[p], delta ? previous[p] : nullptr, bytes);
  };
  measure(KIVO_COMP_Y, lumaArea);
  if (alpha) measure(KIVO_COMP_ALPHA, lumaArea);
  if (hdr) measure(KIVO_COMP_HIGH, lumaArea);
  if (colour) {
    measure(KIVO_COMP_CHROMA1, chromaArea);
    measure(KIVO_COMP_CHROMA2, chromaArea);
  }
  MemFree(pool);
  return complexity;
}
