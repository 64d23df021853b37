/*
 * Replaces the choice of macroblock coding with a predictable one that exposes ordering mistakes.
 * Kivo2TestCoderReset must run before any coding, since it sizes the counters and prepares the
 * syntax context. Kivo2EncCodeMacroblock then checks its neighbours' counts, paints a pattern
 * derived from them, writes the fields into the macroblock's bits and raises its own count last.
 * The counters are atomic, but the rule and syntax context are plain shared state, so a reset must
 * not overlap coding.
 */
#include "kivo/encode/testing/kivo2_enc_test_coder.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "kivo/encode/kivo2_bit_writer.h"
#include "kivo/encode/kivo2_frame_fields.h"
#include "kivo/runtime/kivo_revision.h"
#include "kivo/runtime/kivo_slice_layout.h"

namespace {

Kivo2TestCoderRule rule;
std::unique_ptr<std::atomic<uint32_t>[]> counts;
uint32_t countSize = 0;
std::atomic<uint32_t> orderFaults{0};
std::atomic<uint64_t> calls{0};
Kivo2EncSyntaxContext syntax;

uint8_t ValueOf(const Kivo2EncMacroblock* mb) { return mb ? mb->recon[0][0] : 0; }

}  // namespace

namespace {

void Reset(uint32_t columns, uint32_t rows, const KivoSliceLayout& layout, Kivo2TestCoderRule r) {
  rule = std::move(r);
  countSize = columns * rows;
  counts = std::make_unique<std::atomic<uint32_t>[]>(countSize);
  orderFaults = 0;
  calls = 0;
  std::vector<int> starts;
  // The end of each slice but the last, in pixels, becomes the macroblock row where the next slice
  // starts.
  for (uint32_t s = 0; s + 1 < layout.sliceCount; ++s) starts.push_back(int(layout.sliceEnds[s] / kKivo2EncMbSize));
  Kivo2EncSyntaxContextInit(&syntax, int(columns), int(rows), starts);
}

}  // namespace

void Kivo2TestCoderReset(const Kivo2EncContext& c, Kivo2TestCoderRule r) {
  Reset(c.columns, c.rows, c.sliceLayout, std::move(r));
}

void Kivo2TestCoderReset(uint32_t width, uint32_t height, uint32_t sliceCode, Kivo2TestCoderRule r) {
  KivoSliceLayout layout;
  Kivo2SliceLayout(KivoMagic("VK2j"), sliceCode, width, height, &layout);
  Reset((width + 31) / 32, (height + 31) / 32, layout, std::move(r));
}

uint32_t Kivo2TestCoderOrderFaults() { return orderFaults.load(); }
uint64_t Kivo2TestCoderCalls() { return calls.load(); }
uint32_t Kivo2TestCoderCount(uint32_t index) { return index < countSize ? counts[index].load() : 0; }

uint8_t Kivo2TestCoderSeed(uint32_t index, double quality) {
  uint64_t q;
  std::memcpy(&q, &quality, sizeof q);
  // The product wraps at 32 bits and gives its top byte; two bit ranges of the quality are mixed
  // in, so tries at different qualities can paint different patterns.
  return static_cast<uint8_t>((index * 2654435761u) >> 24 ^ (q >> 40) ^ (q >> 52));
}

void Kivo2EncCodeMacroblock(Kivo2EncContext* c, Kivo2EncMacroblock* mb, Kivo2EncWorkerScratch* scratch) {
  calls++;
  // An index outside the counters counts as a fault, and nothing is coded.
  if (!scratch || mb->index >= countSize) {
    orderFaults++;
    return;
  }
  // On a second try the own count is 1, so both neighbours must already stand at 2.
  const uint32_t own = counts[mb->index].load();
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

  const uint8_t kind = rule.kind ? rule.kind(*c, *mb) : c->key ? kKivo2MbIntra : static_cast<uint8_t>(mb->index % 4);
  Kivo2EncMbFields fields{};
  fields.kind = kind;
  if (kind == kKivo2MbIntra || kind == kKivo2MbMotionResidual) fields.quantiser = 16;
  if (kind == kKivo2MbIntra) {
    fields.chromaCoded = 1;
    // A macroblock without neighbours in its slice codes its DC residuals (all 0 here).
    if (!mb->left && !mb->above)
      for (auto& plane : fields.planes) plane.dcCoded = 1;
  }
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, mb->bits, kKivo2EncMbBitUnits * sizeof(uint16_t));
  Kivo2EncMbLayout layout;
  Kivo2EncWriteMacroblock(&w, &syntax, int(mb->index), fields, c->key, c->alphaCoded, c->hdrPresent, &layout);
  mb->bestBits = static_cast<uint32_t>(Kivo2EncBitCount(&w));
  Kivo2EncFlush(&w);
  // The distortion rule can read bestBits, but kind is still kKivo2EncKindChoosing here.
  mb->bestDistortion = rule.distortion ? rule.distortion(*c, *mb) : 5000.0f + float(mb->index);
  mb->bestCost = mb->bestDistortion * c->quality + mb->bestBits;
  for (int p = 0; p < kKivo2Planes; ++p) mb->planeBytes[p] = layout.storage[p];
  mb->kind = kind;
  // Raised last, so that a thread which sees the new count also sees the finished reconstruction
  // and bits.
  counts[mb->index].fetch_add(1);
}
