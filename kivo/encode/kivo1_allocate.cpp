// Bandwidth allocation and resolution merging of the first-generation encoder.
#include "kivo/encode/kivo1_allocate.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "kivo/encode/kivo1_block_analysis.h"
#include "platform/priority_queue.h"

namespace {

// Chooses options greedily through a priority queue that holds at most one pending upgrade per
// record, keyed by distortion saved per cost, with the divisor kept at 1 or more. Buying an
// upgrade queues the record's next one, and the marginal field carries its extra cost from push to
// pop. This order is sound when savings per cost fall along a record's options, which
// Kivo1EncHullOptions arranges. Kivo1EncMergeResolutions reads the chosen fields of the 8x8
// blocks, so those must be allocated first.
double SavingPerCost(const Kivo1EncBlockRecord& r, int k) {
  return double(r.distortions[k] - r.distortions[k + 1]) / double(std::max(1, r.marginal));
}

}  // namespace

void Kivo1EncAllocate(Kivo1EncBlockRecord* records, uint32_t count, uint32_t target, double lambda) {
  PrioQueue queue;
  PrioQueueInit(&queue, count);
  // Costs are in 1/256 bit: B bytes are B x 2048. The product is taken in 64 bits, so that targets of
  // 1,048,576 bytes and more are told apart from small ones.
  const int64_t product = int64_t{target} * 2048;
  // 1,048,575 bytes give 2,147,481,600, the largest product that still fits INT32_MAX and sets a
  // limit.
  const bool limited = product <= INT32_MAX && lambda <= 0;
  int64_t budget = limited ? product : INT32_MAX;
  const int64_t tolerance = limited ? budget / 10 : INT32_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    Kivo1EncBlockRecord& r = records[i];
    r.chosen = 0;
    // Records without options stay out of the queue, and the last loop leaves their chosen fields
    // as they were.
    if (r.count < 1) continue;
    budget -= r.costs[0];
    if (r.count > 1) {
      r.marginal = r.costs[1] - r.costs[0];
      PrioQueuePush(&queue, int32_t(i), SavingPerCost(r, 0));
    }
  }
  // With a target of 3 bytes the budget is 6144 and the tolerance 614. If purchases bring the
  // budget to -350, the loop goes on, but now takes an upgrade only if it saves 4096 or more.
  while (!limited || budget > 0 || std::llabs(budget) < tolerance) {
    const PrioQueueNode* node = PrioQueuePopMax(&queue);
    if (!node) break;
    Kivo1EncBlockRecord& r = records[node->item];
    const int k = r.chosen;
    if (lambda > 0) {
      // Upgrades are popped by falling key, so the first one below lambda ends the search for all
      // records.
      if (lambda > node->key) break;
    } else if (budget <= 0 && r.distortions[k] - r.distortions[k + 1] < 4096) {
      break;  // over the budget but within the tolerance: only large savings still count
    }
    budget -= r.marginal;
    r.chosen = int8_t(k + 1);
    if (k + 2 < r.count) {
      r.marginal = r.costs[k + 2] - r.costs[k + 1];
      PrioQueuePush(&queue, node->item, SavingPerCost(r, k + 1));
    }
  }
  PrioQueueFree(&queue);
  for (uint32_t i = 0; i < count; ++i) {
    Kivo1EncBlockRecord& r = records[i];
    if (r.count < 1) continue;
    const int k = r.chosen;
    r.chosenKind = r.kinds[k];
    r.chosenParam = r.params[k];
    r.chosenCost = r.costs[k];
    r.chosenDistortion = r.distortions[k];
  }
}

// Works on a copy because Kivo1EncBlockOptions writes back into the same arrays. The extra cost is
// 0, as the record's costs already include it.
void Kivo1EncHullOptions(Kivo1EncBlockRecord* r) {
  Kivo1EncCandidate c[kKivo1EncMaxOptions];
  for (int i = 0; i < r->count; ++i) c[i] = {r->costs[i], r->distortions[i], r->params[i], r->kinds[i]};
  Kivo1EncBlockOptions(r, c, Kivo1EncHullCandidates(c, r->count), kKivo1EncMaxOptions, 0);
}

void Kivo1EncMergeResolutions(Kivo1EncBlockRecord* blocks, Kivo1EncBlockRecord* units, uint32_t lumaWidth,
                              uint32_t lumaHeight, uint32_t chromaWidth, uint32_t chromaHeight, uint32_t planes,
                              uint32_t target, double lambda) {
  struct Plane {
    uint32_t width, height;
  };
  Plane list[4];
  int planeCount = 0;
  list[planeCount++] = {lumaWidth, lumaHeight};
  if (planes & kKivo1EncMergeChroma) list[planeCount++] = {chromaWidth, chromaHeight}, list[planeCount++] = {chromaWidth, chromaHeight};
  if (planes & kKivo1EncMergeAlpha) list[planeCount++] = {lumaWidth, lumaHeight};

  int64_t uncovered = 0;
  uint32_t unitCount = 0;
  Kivo1EncBlockRecord* planeBlocks = blocks;
  Kivo1EncBlockRecord* planeUnits = units;
  for (int p = 0; p < planeCount; ++p) {
    // The divisions drop partial blocks and units: 200 x 136 has 25 x 17 blocks but 12 x 8 units.
    const uint32_t bw = list[p].width / 8, bh = list[p].height / 8, uw = list[p].width / 16, uh = list[p].height / 16;
    for (uint32_t v = 0; v < uh; ++v)
      for (uint32_t u = 0; u < uw; ++u) {
        Kivo1EncBlockRecord& unit = planeUnits[v * uw + u];
        int32_t cost = 0, distortion = 0;
        for (uint32_t dy = 0; dy < 2; ++dy)
          for (uint32_t dx = 0; dx < 2; ++dx) {
            const Kivo1EncBlockRecord& b = planeBlocks[(2 * v + dy) * bw + 2 * u + dx];
            cost += b.chosenCost;
            distortion += b.chosenDistortion;
          }
        // A full unit gives up its last option to make room for the keep option.
        const int n = std::min<int>(unit.count, kKivo1EncMaxOptions - 1);
        unit.kinds[n] = kKivo1EncKeepBlocks;
        unit.params[n] = 0;
        unit.costs[n] = cost;
        unit.distortions[n] = distortion;
        unit.count = int8_t(n + 1);
        // Restores the order by cost that the allocator relies on. The keep option may move to
        // another index or be dropped here.
        Kivo1EncHullOptions(&unit);
      }
    for (uint32_t y = 0; y < bh; ++y)
      for (uint32_t x = 0; x < bw; ++x)
        if (x >= 2 * uw || y >= 2 * uh) uncovered += planeBlocks[y * bw + x].chosenCost;
    planeBlocks += size_t{bw} * bh;
    planeUnits += size_t{uw} * uh;
    unitCount += uw * uh;
  }

  // Converts 1/256 bits back to bytes. If nothing is left, the target is 0 and every unit still
  // gets its cheapest option.
  const int64_t left = int64_t{target} - uncovered / 2048;
  Kivo1EncAllocate(units, unitCount, left > 0 ? uint32_t(std::min<int64_t>(left, UINT32_MAX)) : 0, lambda);

  planeBlocks = blocks;
  planeUnits = units;
  for (int p = 0; p < planeCount; ++p) {
    const uint32_t bw = list[p].width / 8, bh = list[p].height / 8, uw = list[p].width / 16, uh = list[p].height / 16;
    for (uint32_t v = 0; v < uh; ++v)
      for (uint32_t u = 0; u < uw; ++u) {
        const Kivo1EncBlockRecord& unit = planeUnits[v * uw + u];
        if (unit.chosenKind == kKivo1EncKeepBlocks) continue;
        Kivo1EncBlockRecord* top = &planeBlocks[2 * v * bw + 2 * u];
        Kivo1EncBlockRecord* bottom = top + bw;
        // Only kinds and one parameter are rewritten; the blocks' chosen costs and distortions
        // remain those of the 8x8 choice.
        top[0].chosenKind = kKivo1EncScaled;
        top[0].chosenParam = unit.chosenParam;
        top[1].chosenKind = unit.chosenKind;
        bottom[0].chosenKind = bottom[1].chosenKind = kKivo1EncScaled;
      }
    planeBlocks += size_t{bw} * bh;
    planeUnits += size_t{uw} * uh;
  }
}
