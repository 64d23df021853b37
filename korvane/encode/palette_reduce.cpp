/*
 * Counts pixels by 18-bit colour key, reduces the counted colours to a few means and writes those
 * into palette slots. Counting fills one table per worker; Fold moves these into the 64-bit total,
 * either when a counter could overflow or when PaletteHistogramTotal hands the total out.
 * PaletteReduce takes such a total, zeroes the reserved colours in it and collects the remaining
 * keys in one array, in which each Box is a contiguous range that PaletteBestSplit reorders and
 * cuts. The box means then go to PaletteMinimiseChanges, which runs two greedy matchings of
 * colours to slots and keeps the cheaper one.
 */
#include "korvane/encode/palette_reduce.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "korvane/encode/palette_tools.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

constexpr uint32_t kAddRows = 16;
// Must divide PaletteHistogramCells, or Fold would leave the last cells out: 262144 / 4096 gives
// 64 items.
constexpr uint32_t kTotalCells = 4096;
// Larger than any real error, so that the first box is split first.
constexpr uint64_t kFirstBoxError = 0xffffffef0000001ull;
constexpr uint32_t kWeights[3] = {30, 58, 12};  // R, G, B

// The shift binds before the mask: R lies in bits 12 to 17 of the key, G in bits 6 to 11 and B in
// bits 0 to 5.
uint32_t Channel(uint32_t key, uint32_t c) { return key >> (12 - 6 * c) & 63; }  // 0 R, 1 G, 2 B

// The argument shared by all participants of one pass. They change only next, and that atomically,
// so that no item is taken twice; fresh matters to the total pass alone.
struct HistogramPass {
  PaletteHistogram* histogram;
  const uint8_t* pixels;
  ptrdiff_t pitch;
  uint32_t width, height, items, next;
  bool fresh;
};

void AddParticipant(void* argument, uint32_t slot) {
  auto* p = static_cast<HistogramPass*>(argument);
  if (slot >= p->histogram->workers) return;  // the others take its share
  // Each slot counts into its own table, so the increments need no lock as long as no two running
  // participants have the same slot.
  uint32_t* table = p->histogram->tables[slot];
  for (;;) {
    const uint32_t item = qxAtomicAdd32(&p->next, 1u);
    if (item >= p->items) return;
    const uint32_t end = std::min(p->height, (item + 1) * kAddRows);
    for (uint32_t y = item * kAddRows; y < end; ++y) {
      // The offset is signed, so a negative pitch works when pixels points at the row to be read
      // first.
      const uint8_t* in = p->pixels + ptrdiff_t(y) * p->pitch;
      for (uint32_t x = 0; x < p->width; ++x, in += 4) ++table[PaletteKey(in[2], in[1], in[0])];
    }
  }
}

// Items are separate ranges of cells, so one participant alone handles a given cell in the total
// and in every worker table. That is why the slot is not needed here.
void TotalParticipant(void* argument, uint32_t) {
  auto* p = static_cast<HistogramPass*>(argument);
  PaletteHistogram* h = p->histogram;
  for (;;) {
    const uint32_t item = qxAtomicAdd32(&p->next, 1u);
    if (item >= p->items) return;
    const uint32_t begin = item * kTotalCells, end = begin + kTotalCells;
    for (uint32_t cell = begin; cell < end; ++cell) {
      // A total already handed out is not added to: its old count is dropped here, cell by cell,
      // instead of being cleared when it was handed out.
      uint64_t sum = p->fresh ? 0 : h->total[cell];
      for (uint32_t w = 0; w < h->workers; ++w) {
        sum += h->tables[w][cell];
        h->tables[w][cell] = 0;
      }
      h->total[cell] = sum;
    }
  }
}

// Without a dispatcher, or when parallel is false, the caller does the whole pass as slot 0. next
// must be zero before the first participant starts.
void RunPass(JobFunction participant, HistogramPass* pass, FrameJobDispatcher parallelFor, bool parallel) {
  pass->next = 0;
  if (parallelFor && parallel)
    parallelFor(participant, pass);
  else
    participant(pass, 0);
}

// Adds the worker tables into the total (afresh after a total was handed out) and clears them.
void Fold(PaletteHistogram* h, FrameJobDispatcher parallelFor) {
  HistogramPass pass{};
  pass.histogram = h;
  pass.items = PaletteHistogramCells / kTotalCells;
  pass.fresh = h->totalIsOld;
  RunPass(TotalParticipant, &pass, parallelFor, true);
  h->totalIsOld = false;
  h->pending = 0;
}

// Repeats the top two bits at the bottom so that the full range is reached: 63 becomes 255, 32
// becomes 130 and 0 stays 0.
uint32_t Widen6(uint32_t v) { return (v << 2 | v >> 4) & 255; }

uint32_t WidenKey(uint32_t key) {
  return Widen6(Channel(key, 0)) << 16 | Widen6(Channel(key, 1)) << 8 | Widen6(Channel(key, 2));
}

// Moments of a set of colours per channel: sum of counts, of count x value and of count x value^2.
struct Moments {
  uint64_t n = 0, s1[3] = {}, s2[3] = {};
  void Add(uint32_t key, uint64_t count) {
    n += count;
    for (uint32_t c = 0; c < 3; ++c) {
      const uint64_t v = Channel(key, c);
      s1[c] += count * v;
      s2[c] += count * v * v;
    }
  }
  // o must be the moments of a subset of the same colours, since the unsigned differences would
  // wrap otherwise.
  Moments Minus(const Moments& o) const {
    Moments m;
    m.n = n - o.n;
    for (uint32_t c = 0; c < 3; ++c) m.s1[c] = s1[c] - o.s1[c], m.s2[c] = s2[c] - o.s2[c];
    return m;
  }
  // Needs n > 0. The factor 4 brings the 6-bit mean to 8-bit scale and keeps two fraction bits:
  // one pixel each of 10 and 11 gives 21 * 4 / 2 = 42. The largest result is 252.
  uint32_t Mean() const {
    uint32_t out = 0;
    for (uint32_t c = 0; c < 3; ++c) out = out << 8 | uint32_t(s1[c] * 4 / n);
    return out;
  }
  // sum of count x (mean6 - value)^2 per channel, weighted: the direct sum, from the moments.
  uint64_t Error(uint32_t mean) const {
    uint64_t error = 0;
    for (uint32_t c = 0; c < 3; ++c) {
      const uint64_t m = (mean >> (16 - 8 * c) & 255) >> 2;
      // Expands the square so that no pass over the colours is needed. For one pixel each of 10
      // and 12, s1 = 22, s2 = 244 and m = 11, giving 242 - 484 + 244 = 2, the same as 1 + 1. The
      // middle step may wrap below zero, but the unsigned sum still ends at the right value.
      error += kWeights[c] * (m * m * n - 2 * m * s1[c] + s2[c]);
    }
    return error;
  }
};

// A range of the key array with its error and mean. split holds the best cut of exactly this
// range, so it has to be computed again whenever first or size changes.
struct Box {
  uint32_t first, size;
  uint64_t error;
  uint32_t mean;
  PaletteSplit split;
};

// The integer part of 100 x the Euclidean distance of two colours.
uint64_t Distance100(uint32_t colour, const uint8_t* entry) {
  const int64_t dr = int64_t(colour >> 16 & 255) - entry[0], dg = int64_t(colour >> 8 & 255) - entry[1],
                db = int64_t(colour & 255) - entry[2];
  const uint64_t scaled = uint64_t(dr * dr + dg * dg + db * db) * 10000;
  // The floating-point root may be off by a little, so the two loops settle it on the exact
  // integer: differences of 3, 4 and 0 give 500, differences of 1, 1 and 0 give 141.
  uint64_t root = uint64_t(std::sqrt(double(scaled)));
  while (root * root > scaled) --root;
  while ((root + 1) * (root + 1) <= scaled) ++root;
  return root;
}

// One placement of colour i into slot j and the keys of the two orders.
struct Placement {
  uint32_t colour = 0, slot = 0;
  uint64_t cost = 0, usage = 0, distance = 0;
  uint32_t gap = 0;
  bool valid = false;
};

// Best-placement order: smaller cost, larger usage, smaller distance, smaller index gap (the lower
// number wins by being met first).
bool BetterPlacement(const Placement& a, const Placement& b) {
  if (!b.valid) return true;
  if (a.cost != b.cost) return a.cost < b.cost;
  if (a.usage != b.usage) return a.usage > b.usage;
  if (a.distance != b.distance) return a.distance < b.distance;
  return a.gap < b.gap;
}

// Hardest-placement order: larger cost, then as the best-placement order.
bool HarderPlacement(const Placement& a, const Placement& b) {
  if (!b.valid) return true;
  if (a.cost != b.cost) return a.cost > b.cost;
  if (a.usage != b.usage) return a.usage > b.usage;
  if (a.distance != b.distance) return a.distance < b.distance;
  return a.gap < b.gap;
}

// The second placement takes the first's colour when it costs more, or as much with more usage, a
// larger distance or a smaller gap.
bool SecondWins(const Placement& second, const Placement& first) {
  // When first is the hardest placement and second the next hardest, as in StepHardestColour, only
  // the distance test can succeed, and only at equal cost and usage. In StepHardestSlot second was
  // found without first's colour and may well cost more.
  if (second.cost != first.cost) return second.cost > first.cost;
  if (second.usage != first.usage) return second.usage > first.usage;
  if (second.distance != first.distance) return second.distance > first.distance;
  return second.gap < first.gap;
}

// The state of one greedy matching. distance and usage are borrowed and must outlive it. The first
// and end fields only narrow the search; the used flags decide what is free, because used entries
// can lie inside the ranges.
struct Matching {
  uint32_t n, slots;
  const std::vector<uint64_t>* distance;  // n x slots
  const uint32_t* usage;                  // by slot
  std::vector<bool> colourUsed, slotUsed;
  std::vector<int32_t> placed;  // per slot: the colour placed, -1 none
  uint32_t colourFirst = 0, colourEnd, slotFirst = 0, slotEnd;

  Matching(uint32_t n_, uint32_t slots_, const std::vector<uint64_t>* d, const uint32_t* u)
      : n(n_), slots(slots_), distance(d), usage(u), colourUsed(n_), slotUsed(slots_), placed(slots_, -1),
        colourEnd(n_), slotEnd(slots_) {}

  Placement At(uint32_t i, uint32_t j) const {
    Placement p;
    p.colour = i;
    p.slot = j;
    p.usage = usage[j];
    p.distance = (*distance)[size_t(i) * slots + j];
    // A slot with no usage costs 0 for every colour, so among such slots the distance and then the
    // gap decide.
    p.cost = p.usage * p.distance;
    p.gap = uint32_t(std::abs(int32_t(i) - int32_t(j)));
    p.valid = true;
    return p;
  }

  // Moves the free ranges past used colours and slots at their ends.
  void Trim() {
    while (colourFirst < colourEnd && colourUsed[colourFirst]) ++colourFirst;
    while (colourEnd > colourFirst && colourUsed[colourEnd - 1]) --colourEnd;
    while (slotFirst < slotEnd && slotUsed[slotFirst]) ++slotFirst;
    while (slotEnd > slotFirst && slotUsed[slotEnd - 1]) --slotEnd;
  }
  bool Done() const { return colourFirst >= colourEnd || slotFirst >= slotEnd; }

  Placement BestSlot(uint32_t i) const {
    Placement best;
    for (uint32_t j = slotFirst; j < slotEnd; ++j)
      if (!slotUsed[j] && BetterPlacement(At(i, j), best)) best = At(i, j);
    return best;
  }
  Placement BestColour(uint32_t j, int32_t except) const {
    Placement best;
    for (uint32_t i = colourFirst; i < colourEnd; ++i)
      if (!colourUsed[i] && int32_t(i) != except && BetterPlacement(At(i, j), best)) best = At(i, j);
    return best;
  }
  void Place(uint32_t i, uint32_t j) {
    colourUsed[i] = true;
    slotUsed[j] = true;
    placed[j] = int32_t(i);
  }

  // The hardest colour first: it goes to its best slot, or to the slot of the next hardest colour.
  void StepHardestColour() {
    Placement first, second;
    for (uint32_t i = colourFirst; i < colourEnd; ++i) {
      if (colourUsed[i]) continue;
      const Placement p = BestSlot(i);
      if (!p.valid) continue;
      if (HarderPlacement(p, first)) {
        second = first;
        first = p;
      } else if (HarderPlacement(p, second)) {
        second = p;
      }
    }
    // first is valid here: Run calls a step only after Trim has left at least one free colour and
    // one free slot.
    Place(first.colour, second.valid && SecondWins(second, first) ? second.slot : first.slot);
  }

  // The hardest slot's best colour goes there, or to the hardest slot among the best colours other
  // than it.
  void StepHardestSlot() {
    Placement first;
    for (uint32_t j = slotFirst; j < slotEnd; ++j) {
      if (slotUsed[j]) continue;
      const Placement p = BestColour(j, -1);
      if (p.valid && HarderPlacement(p, first)) first = p;
    }
    Placement second;
    for (uint32_t j = slotFirst; j < slotEnd; ++j) {
      if (slotUsed[j]) continue;
      // Leaving out first's colour shows what each slot would have to accept without it. If first
      // costs 300 and some slot's best alternative costs 900, the colour goes to that slot. With
      // one colour left there is no second, and first stands.
      const Placement p = BestColour(j, int32_t(first.colour));
      if (p.valid && HarderPlacement(p, second)) second = p;
    }
    Place(first.colour, second.valid && SecondWins(second, first) ? second.slot : first.slot);
  }

  template <class Step>
  void Run(Step step) {
    // Each step places one colour in one slot, so the loop ends after min(n, slots) steps. Trim
    // runs before each Done test, which looks only at the ends of the ranges.
    for (Trim(); !Done(); Trim()) (this->*step)();
  }
};

}  // namespace

PaletteHistogram* PaletteHistogramCreate(uint32_t workers) {
  workers = std::max<uint32_t>(workers, 1);
  auto* h = static_cast<PaletteHistogram*>(MemAlloc(sizeof(PaletteHistogram)));
  if (!h) return nullptr;
  // The zeroes let PaletteHistogramFree take a half-built histogram: workers stays 0 until the
  // table pointers are cleared, so the release loop never reads an unset pointer.
  std::memset(h, 0, sizeof *h);
  h->tables = static_cast<uint32_t**>(MemAlloc(sizeof(uint32_t*) * workers));
  h->total = static_cast<uint64_t*>(MemAlloc(sizeof(uint64_t) * PaletteHistogramCells));
  if (!h->tables || !h->total) {
    PaletteHistogramFree(h);
    return nullptr;
  }
  std::memset(h->tables, 0, sizeof(uint32_t*) * workers);
  h->workers = workers;
  for (uint32_t w = 0; w < workers; ++w) {
    h->tables[w] = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * PaletteHistogramCells));
    if (!h->tables[w]) {
      PaletteHistogramFree(h);
      return nullptr;
    }
    std::memset(h->tables[w], 0, sizeof(uint32_t) * PaletteHistogramCells);
  }
  std::memset(h->total, 0, sizeof(uint64_t) * PaletteHistogramCells);
  return h;
}

void PaletteHistogramFree(PaletteHistogram* h) {
  if (!h) return;
  if (h->tables)
    for (uint32_t w = 0; w < h->workers; ++w) MemFree(h->tables[w]);
  MemFree(h->tables);
  MemFree(h->total);
  MemFree(h);
}

void PaletteHistogramAdd(PaletteHistogram* h, const uint8_t* pixels, uint32_t width, uint32_t height, int32_t pitch,
                         FrameJobDispatcher parallelFor) {
  const uint64_t frame = uint64_t(width) * height;
  // A single cell could receive every pending pixel, so the sum of all pixels is the bound. At
  // 1920 x 1080 the tables take 2071 frames, and the next one folds them first.
  if (h->pending + frame > UINT32_MAX) Fold(h, parallelFor);
  HistogramPass pass{};
  pass.histogram = h;
  pass.pixels = pixels;
  pass.pitch = pitch;
  pass.width = width;
  pass.height = height;
  // Rounds up so that a short last group is counted too: 40 rows make 3 items, the last with rows
  // 32 to 39.
  pass.items = (height + kAddRows - 1) / kAddRows;
  RunPass(AddParticipant, &pass, parallelFor, h->workers > 1);
  h->pending += frame;
}

uint64_t* PaletteHistogramTotal(PaletteHistogram* h, FrameJobDispatcher parallelFor) {
  Fold(h, parallelFor);
  // The caller gets the histogram's own array, not a copy. It may change the counts, but they last
  // only until the next fold, which a later PaletteHistogramAdd can also trigger.
  h->totalIsOld = true;
  return h->total;
}

uint32_t PaletteMeanColour(const uint32_t* keys, uint32_t size, const uint64_t* total) {
  Moments m;
  for (uint32_t k = 0; k < size; ++k) m.Add(keys[k], total[keys[k]]);
  return m.n ? m.Mean() : 0;
}

void PaletteSplitError(const uint32_t* keys, uint32_t size, const bool* upper, const uint64_t* total,
                       PaletteSplit* split) {
  const PaletteDistanceTable& d = PaletteInitDistanceTable();
  Moments parts[2];
  for (uint32_t k = 0; k < size; ++k) parts[upper[k]].Add(keys[k], total[keys[k]]);
  split->lowerSize = 0;
  // lowerSize counts keys, not pixels, so a key with a zero count is included.
  for (uint32_t k = 0; k < size; ++k) split->lowerSize += !upper[k];
  for (uint32_t p = 0; p < 2; ++p) {
    split->mean[p] = parts[p].n ? parts[p].Mean() : 0;
    split->error[p] = 0;
  }
  for (uint32_t k = 0; k < size; ++k) {
    const uint32_t mean = split->mean[upper[k]];
    const uint64_t e = kWeights[0] * d.d[(mean >> 16 & 255) >> 2][Channel(keys[k], 0)] +
                       kWeights[1] * d.d[(mean >> 8 & 255) >> 2][Channel(keys[k], 1)] +
                       kWeights[2] * d.d[(mean & 255) >> 2][Channel(keys[k], 2)];
    split->error[upper[k]] += total[keys[k]] * e;
  }
}

PaletteSplit PaletteBestSplit(uint32_t* keys, uint32_t size, const uint64_t* total) {
  PaletteSplit best{};
  // With at most two colours each part holds a single one, so the errors stay 0 and no search is
  // needed. keys[0] is read in any case, so size must be at least 1.
  if (size <= 2) {
    best.lowerSize = 1;
    best.mean[0] = WidenKey(keys[0]);
    best.mean[1] = size == 2 ? WidenKey(keys[1]) : best.mean[0];
    return best;
  }
  // Split i (0..511): threshold t = i mod 64 on each channel whose bit (6 R, 7 G, 8 B) is clear; a
  // colour is lower when no thresholded channel exceeds t. Per set of thresholded channels, the
  // moments of the colours by the least t that takes them in, summed up over t.
  Moments all;
  for (uint32_t k = 0; k < size; ++k) all.Add(keys[k], total[keys[k]]);
  std::vector<Moments> lower(8 * 64);
  for (uint32_t free = 0; free < 7; ++free) {
    Moments* byT = &lower[free * 64];
    for (uint32_t k = 0; k < size; ++k) {
      uint32_t t = 0;
      for (uint32_t c = 0; c < 3; ++c)
        if (!(free >> c & 1)) t = std::max(t, Channel(keys[k], c));
      // Each colour is entered once, at the smallest threshold that admits it. With free = 6 only
      // R is thresholded, so a colour with R = 20 goes to t = 20.
      byT[t].Add(keys[k], total[keys[k]]);
    }
    // After the running sum, byT[t] covers all colours admitted at t, so each of the 448
    // candidates is judged without another pass over the keys.
    for (uint32_t t = 1; t < 64; ++t) {
      byT[t].n += byT[t - 1].n;
      for (uint32_t c = 0; c < 3; ++c) byT[t].s1[c] += byT[t - 1].s1[c], byT[t].s2[c] += byT[t - 1].s2[c];
    }
  }
  bool found = false;
  uint32_t bestI = 0;
  // Stops at 7 * 64, as the remaining 64 splits threshold no channel and would put every colour in
  // the lower part. Of equal errors the lowest index stays.
  for (uint32_t i = 0; i < 448; ++i) {
    const Moments& low = lower[(i >> 6) * 64 + i % 64];
    // Skips cuts that leave one side without pixels; Mean would divide by zero there.
    if (low.n == 0 || low.n == all.n) continue;
    const Moments high = all.Minus(low);
    PaletteSplit s{};
    s.mean[0] = low.Mean();
    s.mean[1] = high.Mean();
    s.error[0] = low.Error(s.mean[0]);
    s.error[1] = high.Error(s.mean[1]);
    if (!found || s.error[0] + s.error[1] < best.error[0] + best.error[1]) {
      best = s;
      bestI = i;
      found = true;
    }
  }
  if (!found) {  // every colour has a zero count: keep the box whole
    best.lowerSize = size;
    best.mean[0] = best.mean[1] = PaletteMeanColour(keys, size, total);
    return best;
  }
  const uint32_t t = bestI % 64, free = bestI >> 6;
  // Applies the winning thresholds to the keys themselves: bestI = 404 means free = 6 and t = 20,
  // so keys with R up to 20 come first. Only this box's range is reordered, which leaves the other
  // boxes' ranges intact.
  uint32_t* middle = std::partition(keys, keys + size, [&](uint32_t key) {
    for (uint32_t c = 0; c < 3; ++c)
      if (!(free >> c & 1) && Channel(key, c) > t) return false;
    return true;
  });
  best.lowerSize = uint32_t(middle - keys);
  return best;
}

uint32_t PaletteReduce(uint8_t* palette, uint64_t* total, uint32_t first, uint32_t count, uint32_t reservedLow,
                       uint32_t reservedHigh, const uint32_t* usage, KorvaCompMessageCallback message) {
  // Colours of the reserved entries are there already.
  reservedLow = std::min(reservedLow, count);
  reservedHigh = std::min(reservedHigh, count);
  for (uint32_t k = 0; k < count; ++k)
    if (k < reservedLow || k >= count - reservedHigh) {
      const uint8_t* e = palette + 3 * ((first + k) & 255);
      // Clears the count in the caller's total. Every colour with the same key goes with it, not
      // just the exact reserved one.
      total[PaletteKey(e[0], e[1], e[2])] = 0;
    }
  // A window of reserved entries only has no slot to fill.
  if (reservedLow + reservedHigh >= count) return 0;
  const uint32_t slots = count - reservedLow - reservedHigh, firstNew = first + reservedLow;
  std::vector<uint32_t> keys;
  for (uint32_t key = 0; key < PaletteHistogramCells; ++key)
    if (total[key]) keys.push_back(key);
  if (keys.empty()) return 0;

  std::vector<Box> boxes;
  boxes.reserve(std::max<uint32_t>(slots, 256));
  boxes.push_back({0, uint32_t(keys.size()), kFirstBoxError, PaletteMeanColour(keys.data(), uint32_t(keys.size()), total), {}});
  const auto splitBox = [&](Box& b) { b.split = PaletteBestSplit(keys.data() + b.first, b.size, total); };
  if (slots > 1) {
    for (uint32_t j = 0;;) {
      char text[64];
      std::snprintf(text, sizeof text, "Reducing the number of colors (%i%%)...", int(j * 100 / slots + 1));
      // A non-zero answer ends the splitting but not the reduction: the boxes made so far still
      // become palette colours.
      if (message && message(text, j == 0 ? KORVA_MESSAGE_PROGRESS_FIRST : KORVA_MESSAGE_PROGRESS)) break;
      splitBox(boxes[j]);
      int64_t bestGain = 0;
      size_t chosen = 0;
      for (size_t b = 0; b < boxes.size(); ++b) {
        const Box& box = boxes[b];
        // Signed, so that a cut whose parts add up to more than the box counts as a loss. A box
        // with error 900 and parts of 200 and 300 gains 400; a single colour cannot be cut and
        // gains 0.
        const int64_t gain =
            box.size >= 2 ? int64_t(box.error) - int64_t(box.split.error[0] + box.split.error[1]) : 0;
        if (b == 0 || gain > bestGain) {
          bestGain = gain;
          chosen = b;
        }
      }
      if (bestGain <= 0) break;
      Box& split = boxes[chosen];
      // The upper part is taken from the old size and split before the lines below shrink this box
      // to its lower part.
      const Box upper{split.first + split.split.lowerSize, split.size - split.split.lowerSize, split.split.error[1],
                      split.split.mean[1], {}};
      split.size = split.split.lowerSize;
      split.mean = split.split.mean[0];
      split.error = split.split.error[0];
      boxes.push_back(upper);
      if (boxes.size() >= slots) break;
      // Both halves need a new split before gains are compared again: the lower one gets it here,
      // the upper one at the top of the loop through j.
      splitBox(boxes[chosen]);
      j = uint32_t(boxes.size() - 1);
    }
  }
  std::vector<uint32_t> colours;
  for (const Box& b : boxes) colours.push_back(b.mean);
  const uint32_t n = uint32_t(colours.size());
  if (message) message("Minimizing palette changes...", KORVA_MESSAGE_PROGRESS_FIRST);
  PaletteMinimiseChanges(palette, firstNew, colours.data(), slots, n, usage);
  return n;
}

void PaletteMinimiseChanges(uint8_t* palette, uint32_t first, const uint32_t* colours, uint32_t slots, uint32_t n,
                            const uint32_t* usage) {
  // Entries do not wrap here, so the slots end at palette entry 255: first = 250 leaves at most 6.
  // This also keeps slotUsage within its 256 elements.
  slots = std::min(slots, 256 - std::min(first, 256u));
  std::vector<uint64_t> distance(size_t(n) * slots);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < slots; ++j) distance[size_t(i) * slots + j] = Distance100(colours[i], palette + 3 * (first + j));
  uint32_t slotUsage[256];
  for (uint32_t j = 0; j < slots; ++j) slotUsage[j] = usage ? usage[first + j] : 0;
  // Neither greedy order is better for every input, so both run on the same distances and their
  // total costs are compared; on a tie the slot-first result is used.
  Matching a(n, slots, &distance, slotUsage), b(n, slots, &distance, slotUsage);
  a.Run(&Matching::StepHardestColour);
  b.Run(&Matching::StepHardestSlot);
  // A candidate's cost: the usage-weighted change of every slot against its old colour.
  const auto cost = [&](const Matching& m) {
    uint64_t sum = 0;
    for (uint32_t j = 0; j < slots; ++j)
      if (m.placed[j] >= 0) sum += uint64_t(slotUsage[j]) * distance[size_t(m.placed[j]) * slots + j];
    return sum;
  };
  const Matching& chosen = cost(a) < cost(b) ? a : b;
  for (uint32_t j = 0; j < slots; ++j) {
    if (chosen.placed[j] < 0) continue;
    const uint32_t c = colours[chosen.placed[j]];
    uint8_t* e = palette + 3 * (first + j);
    e[0] = uint8_t(c >> 16), e[1] = uint8_t(c >> 8), e[2] = uint8_t(c);
  }
}
