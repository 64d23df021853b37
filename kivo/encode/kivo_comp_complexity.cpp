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
constexpr uint32_t kSlots = 128;  // participants of a pass have slot numbers below the pool size, at most 128

struct Histogram {
  uint32_t bins[257];  // bin 256: the values counted
  uint32_t used;       // the slot's participant ran in this pass
};

struct HistogramPass {
  uint32_t nextByte;  // atomic
  uint32_t bytes;
  const uint8_t* plane;
  const uint8_t* previous;  // null: every byte counts
  Histogram* slots;
};

void HistogramJob(void* argument, uint32_t slot) {
  auto* p = static_cast<HistogramPass*>(argument);
  Histogram& h = p->slots[slot];
  std::memset(&h, 0, sizeof h);
  h.used = 1;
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

// Without memory for a histogram per participant, the caller builds the one histogram alone.
uint32_t PlaneCost(Histogram* slots, uint32_t slotCount, const uint8_t* plane, const uint8_t* previous,
                   uint32_t bytes) {
  for (uint32_t s = 0; s < slotCount; ++s) slots[s].used = 0;
  HistogramPass p{0, bytes, plane, previous, slots};
  if (slotCount == kSlots)
    JobsRunAll(HistogramJob, &p);
  else
    HistogramJob(&p, 0);
  Histogram& total = slots[0];
  if (!total.used) std::memset(&total, 0, sizeof total);
  for (uint32_t s = 1; s < slotCount; ++s)
    if (slots[s].used && slots[s].bins[256])
      for (int i = 0; i < 257; ++i) total.bins[i] += slots[s].bins[i];
  return uint32_t(uint64_t{Kivo1EncEntropyBytes(total.bins)} * 9 / 2);
}

}  // namespace

uint32_t KivoCompFrameComplexity(uint8_t* const planes[KIVO_COMP_PLANES], uint8_t* const previous[KIVO_COMP_PLANES],
                                 bool key, bool alpha, bool hdr, bool colour, uint32_t lumaArea,
                                 uint32_t chromaArea) {
  Histogram own;
  auto* pool = static_cast<Histogram*>(MemAlloc(sizeof(Histogram) * kSlots));
  Histogram* slots = pool ? pool : &own;
  const uint32_t slotCount = pool ? kSlots : 1;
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
