// The frame complexity: per plane a 256-bin histogram of every byte (key frames) or of the bytes that
// changed by more than 2 (other frames), built on the job pool in 4096-byte chunks of all measured
// planes in one pass, with one histogram per plane and participant, and costed by the first-generation
// entropy estimate.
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
  uint32_t nextChunk;  // atomic
  uint32_t nextSlot;   // atomic: each participant takes the next set of histograms
  uint32_t planeCount;
  const uint8_t* planes[KIVO_COMP_PLANES];
  const uint8_t* previous[KIVO_COMP_PLANES];  // null: every byte counts
  uint32_t bytes[KIVO_COMP_PLANES];
  uint32_t firstChunk[KIVO_COMP_PLANES + 1];  // of each plane in the pass's numbering; then the total
  Histogram* slots;  // slotCount sets of planeCount histograms
  uint32_t slotCount;
};

// Counts one chunk of one plane.
void CountChunk(const HistogramPass& p, uint32_t plane, uint32_t start, Histogram& h) {
  const uint32_t end = std::min(start + kChunk, p.bytes[plane]);
  const uint8_t* v = p.planes[plane];
  if (!p.previous[plane]) {
    for (uint32_t i = start; i < end; ++i) h.bins[v[i]]++;
    h.bins[256] += end - start;
    return;
  }
  // Without a branch on the change, which follows the picture and is mispredicted about as often as not:
  // an unchanged byte counts in a spare bin 256. Two tables take alternate bytes, so that equal
  // neighbours do not wait for each other's increments.
  const uint8_t* before = p.previous[plane];
  uint32_t tables[2][257] = {};
  auto count = [&](uint32_t* table, uint32_t i) {
    const int d = v[i] - before[i];
    table[static_cast<unsigned>(d + 2) > 4u ? v[i] : 256]++;  // |d| > 2
  };
  uint32_t i = start;
  for (; i + 1 < end; i += 2) {
    count(tables[0], i);
    count(tables[1], i + 1);
  }
  if (i < end) count(tables[0], i);
  for (int k = 0; k < 256; ++k) {
    const uint32_t n = tables[0][k] + tables[1][k];
    h.bins[k] += n;
    h.bins[256] += n;
  }
}

void HistogramJob(void* argument, uint32_t) {
  auto* p = static_cast<HistogramPass*>(argument);
  // The pass has no more participants than sets of histograms; one beyond them would leave its chunks
  // to the others.
  const uint32_t slot = qxAtomicAdd32(&p->nextSlot, 1u);
  if (slot >= p->slotCount) return;
  Histogram* own = p->slots + size_t{slot} * p->planeCount;
  std::memset(static_cast<void*>(own), 0, sizeof(Histogram) * p->planeCount);
  for (;;) {
    const uint32_t chunk = qxAtomicAdd32(&p->nextChunk, 1u);
    if (chunk >= p->firstChunk[p->planeCount]) return;
    uint32_t plane = 0;
    while (chunk >= p->firstChunk[plane + 1]) ++plane;
    CountChunk(*p, plane, (chunk - p->firstChunk[plane]) * kChunk, own[plane]);
  }
}

}  // namespace

uint32_t KivoCompFrameComplexity(uint8_t* const planes[KIVO_COMP_PLANES], uint8_t* const previous[KIVO_COMP_PLANES],
                                 bool key, bool alpha, bool hdr, bool colour, uint32_t lumaArea,
                                 uint32_t chromaArea) {
  const bool delta = !key && previous;
  HistogramPass p{};
  auto measure = [&](uint32_t plane, uint32_t bytes) {
    const uint32_t k = p.planeCount++;
    p.planes[k] = planes[plane];
    p.previous[k] = delta ? previous[plane] : nullptr;
    p.bytes[k] = bytes;
    p.firstChunk[k + 1] = p.firstChunk[k] + (bytes + kChunk - 1) / kChunk;
  };
  measure(KIVO_COMP_Y, lumaArea);
  if (alpha) measure(KIVO_COMP_ALPHA, lumaArea);
  if (hdr) measure(KIVO_COMP_HIGH, lumaArea);
  if (colour) {
    measure(KIVO_COMP_CHROMA1, chromaArea);
    measure(KIVO_COMP_CHROMA2, chromaArea);
  }

  // No more sets of histograms than the pool has participants or the planes have chunks: a small
  // picture is counted on the caller alone, without a pass or a block of histograms.
  Histogram own[KIVO_COMP_PLANES];
  p.slotCount = std::min(JobsWorkerCount(), p.firstChunk[p.planeCount]);
  p.slots = p.slotCount > 1
                ? static_cast<Histogram*>(MemAlloc(sizeof(Histogram) * p.planeCount * p.slotCount))
                : nullptr;
  // Without memory for histograms per participant, the caller builds the one set alone.
  if (!p.slots) {
    p.slots = own;
    p.slotCount = 1;
    HistogramJob(&p, 0);
  } else {
    JobsRunAllLimited(HistogramJob, &p, p.slotCount);
  }
  const uint32_t used = std::min(p.nextSlot, p.slotCount);
  uint32_t complexity = 0;
  for (uint32_t k = 0; k < p.planeCount; ++k) {
    Histogram& total = p.slots[k];
    for (uint32_t s = 1; s < used; ++s) {
      const Histogram& h = p.slots[size_t{s} * p.planeCount + k];
      if (h.bins[256])
        for (int i = 0; i < 257; ++i) total.bins[i] += h.bins[i];
    }
    complexity += uint32_t(uint64_t{Kivo1EncEntropyBytes(total.bins)} * 9 / 2);
  }
  if (p.slots != own) MemFree(p.slots);
  return complexity;
}
