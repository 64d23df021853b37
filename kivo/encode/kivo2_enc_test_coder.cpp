/*
 * Replaces the macroblock choice with a cheap deterministic one whose output depends on the
 * neighbours' results. A reset installs the rule and sizes the counters; the pass's workers then
 * call the coder concurrently, sharing the rule read-only and the counters as atomics. The query
 * functions read those counters afterwards.
 */
#include "kivo/encode/kivo2_enc_test_coder.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "kivo/encode/kivo2_bit_writer.h"

namespace {

Kivo2TestCoderRule rule;
std::unique_ptr<std::atomic<uint32_t>[]> counts;
uint32_t countSize = 0;
std::atomic<uint32_t> orderFaults{0};
std::atomic<uint64_t> calls{0};

// One byte is enough, since the coder fills a macroblock's whole luma square with a single value.
uint8_t ValueOf(const Kivo2EncMacroblock* mb) { return mb ? mb->recon[0][0] : 0; }

}  // namespace

void Kivo2TestCoderReset(uint32_t count, Kivo2TestCoderRule r) {
  rule = std::move(r);
  // The new counters start at zero. No coder call may be running here, as the array and the rule
  // are swapped without a lock.
  counts = std::make_unique<std::atomic<uint32_t>[]>(count);
  countSize = count;
  orderFaults = 0;
  calls = 0;
}

uint32_t Kivo2TestCoderOrderFaults() { return orderFaults.load(); }
uint64_t Kivo2TestCoderCalls() { return calls.load(); }
uint32_t Kivo2TestCoderCount(uint32_t index) { return index < countSize ? counts[index].load() : 0; }

uint8_t Kivo2TestCoderSeed(uint32_t index, double quality) {
  uint64_t q;
  std::memcpy(&q, &quality, sizeof q);
  // Index 0 at quality 0.1 gives 0 ^ 0x99 ^ 0xFB = 98.
  return static_cast<uint8_t>((index * 2654435761u) >> 24 ^ (q >> 40) ^ (q >> 52));
}

uint32_t Kivo2TestCoderDefaultBits(uint32_t index) { return 1 + index % 61; }

void Kivo2EncCodeMacroblock(Kivo2EncContext* c, Kivo2EncMacroblock* mb, Kivo2EncWorkerScratch* scratch) {
  calls++;
  // These calls also count as order faults and leave the macroblock without a result.
  if (!scratch || mb->index >= countSize) {
    orderFaults++;
    return;
  }
  const uint32_t own = counts[mb->index].load();
  // In a second try own is 1, so both neighbours must already stand at 2.
  for (const Kivo2EncMacroblock* n : {mb->left, mb->above})
    if (n && counts[n->index].load() != own + 1) orderFaults++;

  mb->kind = kKivo2EncKindChoosing;
  const uint8_t v = static_cast<uint8_t>(Kivo2TestCoderSeed(mb->index, c->quality) + ValueOf(mb->left) + ValueOf(mb->above));
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!mb->recon[p] || p == kKivo2PlaneAlpha) continue;
    const bool chroma = Kivo2PlaneIsChroma(p);
    const uint32_t size = chroma ? 16 : 32, pitch = chroma ? c->chromaPitch : c->lumaPitch;
    for (uint32_t y = 0; y < size; ++y) std::memset(mb->recon[p] + size_t{y} * pitch, chroma ? v / 2 : v, size);
  }
  const uint32_t bits = rule.bits ? rule.bits(*c, *mb) : Kivo2TestCoderDefaultBits(mb->index);
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, mb->bits, kKivo2EncMbBitUnits * sizeof(uint16_t));
  for (uint32_t i = 0; i < bits; ++i) Kivo2EncPutBits(&w, Kivo2TestCoderBit(v, i), 1);
  Kivo2EncFlush(&w);
  mb->bestBits = bits;
  mb->bestDistortion = rule.distortion ? rule.distortion(*c, *mb) : 5000.0f + float(mb->index);
  mb->bestCost = mb->bestDistortion * c->quality + bits;
  for (int p = 0; p < kKivo2Planes; ++p) mb->planeBytes[p] = 4 * (1 + (mb->index + p) % 5);
  mb->kind = rule.kind ? rule.kind(*c, *mb) : static_cast<uint8_t>(mb->index % 4);
  // Raised last, so a neighbour that sees the new count also sees the finished reconstruction.
  counts[mb->index].fetch_add(1);
}
