/*
 * Turns a run's data-rate settings into a byte budget for each frame. KorvaCompRatePlanStart fixes
 * the automatic rate and marks key frames; KorvaCompFrameTargets then gives target and peak for
 * the frame at the plan's cursor. The look-ahead takes one such target for each frame it reads, so
 * cursor and read count have to advance together. KorvaCompNextFrameBudget weighs the frames in
 * the window by their entropy, shares out their targets and carries over what earlier frames were
 * given beyond or below theirs. The order is plan start, look-ahead init, one budget call per
 * frame, then the free functions.
 */
#include "korvane/encode/korva_comp_rate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

using Wide = unsigned __int128;

constexpr uint64_t kLargePicture = 1310720;
constexpr uint32_t kHistogramItem = 65536;
// A table is 256 counters of four bytes, so this caps the tables at 256 KB however many workers
// there are.
constexpr uint32_t kMaxHistograms = 256;

// The comparison is made in 128 bits, before narrowing, so a huge product ends at the maximum
// instead of wrapping.
int64_t Clamp(Wide rate) { return rate > Wide(KorvaCompMaxRate) ? KorvaCompMaxRate : int64_t(rate); }

int32_t SourceOf(const KorvaCompRatePlan* p, uint32_t frame) {
  const uint32_t s = p->sourceFrame ? p->sourceFrame(p->sourceContext, frame) : frame;
  return int32_t(std::min<uint32_t>(s, INT32_MAX));
}

// Ranges are tested on source frame numbers. On a hit, first receives the frame from which
// key-frame intervals are counted.
bool Holds(const KorvaCompRatePlan* p, const RangeOption& o, int32_t frame, int32_t* first) {
  return RangeListFind(&o.ranges, frame, int32_t(std::min<uint32_t>(p->inputFrames, INT32_MAX)), p->inputRateNumerator,
                       p->inputRateDenominator, first) >= 0;
}

// Bytes per second become bytes per frame, rounded down: 3000000 at 30000/1001 frames per second
// gives 100100. An unknown rate gives 0.
uint64_t PerFrame(const KorvaCompRatePlan* p, uint64_t rate) {
  return p->rateNumerator ? uint64_t(Wide(rate) * p->rateDenominator / p->rateNumerator) : 0;
}

// next is shared and advanced atomically, while each participant counts into its own row, so the
// counters need no locking.
struct HistogramPass {
  const uint8_t* picture;
  const uint8_t* previous;
  uint64_t pixels;
  uint32_t items, next, tables;
  uint32_t (*counts)[256];
};

void HistogramParticipant(void* argument, uint32_t slot) {
  auto* p = static_cast<HistogramPass*>(argument);
  if (slot >= p->tables) return;  // the others take its share
  uint32_t* counts = p->counts[slot];
  for (;;) {
    const uint32_t item = qxAtomicAdd32(&p->next, 1u);
    if (item >= p->items) return;
    // The last item is cut at the end of the picture.
    const uint64_t begin = uint64_t(item) * kHistogramItem, end = std::min(p->pixels, begin + kHistogramItem);
    for (uint64_t k = begin; k < end; ++k)
      if (!p->previous || p->previous[k] != p->picture[k]) ++counts[p->picture[k]];
  }
}

}  // namespace

bool KorvaCompRatePlanStart(KorvaCompRatePlan* p) {
  // Rounded down, so 30000/1001 counts as 29.
  const uint64_t fps = p->rateDenominator ? p->rateNumerator / p->rateDenominator : 0;
  uint64_t area = uint64_t(p->width) * p->height;
  // The automatic rate is two bytes a second per weighted pixel. 640 x 480 at 30 frames per second
  // gives 614400, and at 60 the area grows by half to give 921600. 1920 x 1080 at 60 is weighted
  // to 1944000 and gives 3888000.
  if (area > kLargePicture) {
    area = 3 * area / 4;
    if (fps >= 32) area = 5 * area / 4;
  } else if (fps >= 32) {
    area = 3 * area / 2;
  }
  // A run shorter than one second gets three times the rate.
  if (p->frames < fps) area *= 3;
  int64_t rate = Clamp(2 * Wide(area));
  // Never more than the input's own rate, when its size and length are known.
  if (p->frames && p->inputBytes && p->rateDenominator)
    rate = std::min(rate, Clamp(Wide(p->inputBytes) * p->rateNumerator / (Wide(p->rateDenominator) * p->frames)));
  p->automaticRate = rate;
  p->cursor = 0;
  // Releases the plan of an earlier start, so the field has to be initialised before the first
  // call.
  MemFree(p->keyPlan);
  // At least one byte, so that marking frame 0 has room even in a run of no frames.
  p->keyPlan = static_cast<uint8_t*>(MemAlloc(std::max<uint32_t>(p->frames, 1)));
  if (!p->keyPlan) return false;
  std::memset(p->keyPlan, 0, std::max<uint32_t>(p->frames, 1));
  p->keyPlan[0] = 1;
  for (int32_t i = 0; i < p->optionCount; ++i) {
    const RangeOption& o = p->options[i];
    if (o.kind != RANGE_OPTION_KEY_FRAMES) continue;
    for (uint32_t j = 0; j < p->frames; ++j) {
      const int32_t s = SourceOf(p, j);
      int32_t first = 0;
      // A value of 0 marks each frame of the range, otherwise every Nth counted from its start: 25
      // in a range from 100 marks 100, 125 and 150. Marks from several options add up.
      if (Holds(p, o, s, &first) && (o.valueNumerator == 0 || uint32_t(s - first) % o.valueNumerator == 0))
        p->keyPlan[j] = 1;
    }
  }
  return true;
}

void KorvaCompRatePlanFree(KorvaCompRatePlan* p) {
  MemFree(p->keyPlan);
  p->keyPlan = nullptr;
}

KorvaFrameTarget KorvaCompFrameTargets(KorvaCompRatePlan* p) {
  const uint32_t frame = p->cursor++;
  const int32_t s = SourceOf(p, frame);
  int64_t rate = p->automaticRate;
  // There is no early exit, so the last option that holds the frame wins. Lossless is turned into
  // 0 here and resolved after the loop. For a percentage, 50 of a 10000000-byte input with 300
  // frames at 30 per second gives 500000.
  for (int32_t i = 0; i < p->optionCount; ++i) {
    const RangeOption& o = p->options[i];
    int32_t first = 0;
    if ((o.kind != RANGE_OPTION_DATA_RATE && o.kind != RANGE_OPTION_DATA_RATE_PERCENT) || !Holds(p, o, s, &first))
      continue;
    if (o.kind == RANGE_OPTION_DATA_RATE)
      rate = o.valueNumerator == 0 ? p->automaticRate : o.valueNumerator == KorvaCompLosslessRate ? 0 : o.valueNumerator;
    else if (p->inputFrames && p->rateDenominator)
      rate = Clamp(Wide(p->inputBytes) * p->rateNumerator * o.valueNumerator /
                   (Wide(p->inputFrames) * p->rateDenominator * 100));
  }
  // Four bytes for each stored pixel: 640 x 480 at 25 frames per second gives 30720000 bytes a
  // second.
  if (rate == 0)
    rate = Clamp(p->rateDenominator
                     ? Wide(p->width) * p->storedHeight * p->rateNumerator * 4 / p->rateDenominator
                     : 0);
  int64_t peak = 3 * rate;
  // Runs after the rate is final, because a peak multiple scales that rate: 3/2 of 1000000 gives
  // 1500000.
  for (int32_t i = 0; i < p->optionCount; ++i) {
    const RangeOption& o = p->options[i];
    int32_t first = 0;
    if ((o.kind != RANGE_OPTION_PEAK_MULTIPLE && o.kind != RANGE_OPTION_PEAK_DATA_RATE) || !Holds(p, o, s, &first))
      continue;
    if (o.kind == RANGE_OPTION_PEAK_DATA_RATE)
      peak = o.valueNumerator;
    else if (o.valueDenominator)
      peak = Clamp(Wide(uint64_t(rate)) * o.valueNumerator / o.valueDenominator);
  }
  KorvaFrameTarget t;
  t.target = PerFrame(p, uint64_t(rate));
  // A peak set below the rate is raised to it, so peak is never less than target.
  t.peak = PerFrame(p, uint64_t(std::max(peak, rate)));
  t.key = frame < p->frames && p->keyPlan && p->keyPlan[frame];
  return t;
}

uint64_t KorvaCompFrameEntropy(const uint8_t* picture, const uint8_t* previous, uint32_t width, uint32_t height,
                               FrameJobDispatcher parallelFor, uint32_t workers) {
  HistogramPass pass{};
  pass.picture = picture;
  pass.previous = previous;
  pass.pixels = uint64_t(width) * height;
  pass.items = uint32_t((pass.pixels + kHistogramItem - 1) / kHistogramItem);
  pass.tables = parallelFor ? std::clamp<uint32_t>(workers, 1, kMaxHistograms) : 1;
  std::vector<uint32_t> storage(size_t(pass.tables) * 256, 0);
  pass.counts = reinterpret_cast<uint32_t(*)[256]>(storage.data());
  // The dispatcher has to return only when its participants are done: pass lives on this stack and
  // the tables are summed right after.
  if (parallelFor && pass.tables > 1)
    parallelFor(HistogramParticipant, &pass);
  else
    HistogramParticipant(&pass, 0);
  uint64_t counts[256] = {}, counted = 0;
  for (uint32_t t = 0; t < pass.tables; ++t)
    for (uint32_t v = 0; v < 256; ++v) counts[v] += pass.counts[t][v];
  for (uint64_t c : counts) counted += c;
  // No pixel differs, so the frame carries nothing, and the division by counted below is avoided.
  if (counted == 0) return 0;
  // Each value costs -log2 of its share in bits, at most 32. 1000 pixels spread evenly over four
  // values cost 2 bits each, 250 bytes together; a picture of one value costs 0.
  double bits = 0;
  for (uint64_t c : counts)
    if (c) bits += double(c) * std::min(32.0, -std::log2(double(c) / double(counted)));
  return uint64_t(bits / 8);
}

void KorvaCompLookAheadInit(KorvaLookAhead* w, KorvaCompRatePlan* plan, const KorvaLookAheadSource& source,
                            uint32_t width, uint32_t height, uint32_t slots, bool ring, FrameJobDispatcher parallelFor,
                            uint32_t workers) {
  // Null pointers and a false started make the first budget call allocate the buffers. Any the
  // structure still held would be lost, so free them before reusing it.
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  w->plan = plan;
  w->source = source;
  w->width = width;
  w->height = height;
  w->slotCount = std::clamp<uint32_t>(slots, 1, KorvaLookAheadMaxSlots);
  w->ring = ring;
  w->parallelFor = parallelFor;
  w->workers = workers;
}

void KorvaCompLookAheadFree(KorvaLookAhead* w) {
  for (uint32_t i = 0; i < w->slotCount; ++i) {
    MemFree(w->slots[i].picture);
    MemFree(w->slots[i].palette);
    w->slots[i].picture = w->slots[i].palette = nullptr;
  }
  MemFree(w->leftPicture);
  MemFree(w->leftPalette);
  w->leftPicture = w->leftPalette = nullptr;
}

bool KorvaCompLookAheadAdvance(KorvaLookAhead* w) {
  const uint32_t last = w->slotCount - 1;
  // During the first fill only empty slots are pushed out, so nothing counts as having left.
  if (w->started) ++w->left;
  // The frame in slot 0 leaves: its buffers keep it as the frame that left, and the buffers of the
  // one that left before go to the last slot.
  uint8_t* picture = w->leftPicture;
  uint8_t* palette = w->leftPalette;
  // The departed picture has to survive one more step, because the new slot 0 is compared with it.
  // So slotCount + 1 pairs of buffers circulate without further allocation.
  w->leftPicture = w->slots[0].picture;
  w->leftPalette = w->slots[0].palette;
  for (uint32_t i = 0; i < last; ++i) w->slots[i] = w->slots[i + 1];
  KorvaLookAheadSlot& s = w->slots[last];
  // Also clears estimated, so the new frame does not inherit an old estimate.
  s = KorvaLookAheadSlot{};
  s.picture = picture;
  s.palette = palette;
  // Past the last frame the slot stays empty and the window shrinks with each advance.
  if (w->read >= w->plan->frames) return true;
  const KorvaFrameTarget t = KorvaCompFrameTargets(w->plan);
  s.target = t.target;
  s.peak = t.peak;
  s.key = t.key;
  // The extra last frame of a ring is the first frame again, so the source goes back before that
  // read.
  if (w->ring && w->read + 1 == w->plan->frames && w->source.rewind) w->source.rewind(w->source.context);
  if (!w->source.read(w->source.context, s.picture, s.palette, &s.paletteChanged, &s.windowFirst, &s.windowCount))
    return false;
  ++w->read;
  return true;
}

bool KorvaCompNextFrameBudget(KorvaLookAhead* w, int32_t (*message)(const char* text, int32_t kind), uint64_t* budget,
                              bool* paletteChanged) {
  if (!w->started) {
    // Every slot's buffers and the one of the frame that leaves, zeroed, or the run fails.
    const uint64_t bytes = std::max<uint64_t>(1, uint64_t(w->width) * w->height);
    bool ok = true;
    const auto take = [&](uint8_t** p, uint64_t size) {
      *p = static_cast<uint8_t*>(MemAlloc(size));
      if (*p)
        std::memset(*p, 0, size);
      else
        ok = false;
    };
    for (uint32_t i = 0; i < w->slotCount && ok; ++i) take(&w->slots[i].picture, bytes), take(&w->slots[i].palette, 768);
    if (ok) take(&w->leftPicture, bytes), take(&w->leftPalette, 768);
    if (!ok) {
      KorvaCompLookAheadFree(w);
      if (message) message("Out of memory.", 2);
      return false;
    }
    // A full round of advances is needed even for a short run: with 8 slots the first puts frame 0
    // into slot 7 and seven more carry it to slot 0. A failed read leaves the buffers to
    // KorvaCompLookAheadFree.
    for (uint32_t i = 0; i < w->slotCount; ++i)
      if (!KorvaCompLookAheadAdvance(w)) return false;
    w->started = true;
  } else if (!KorvaCompLookAheadAdvance(w)) {
    return false;
  }
  const uint32_t valid = KorvaCompLookAheadValid(w);
  if (valid == 0) {
    *budget = 0;
    *paletteChanged = false;
    return true;
  }
  Wide estimates = 0;
  int64_t others = 0;
  for (uint32_t i = 0; i < valid; ++i) {
    KorvaLookAheadSlot& s = w->slots[i];
    if (!s.estimated) {
      // A key frame counts all its pixels. Slot 0 is compared with the frame that just left, later
      // slots with their neighbour.
      const uint8_t* previous = s.key ? nullptr : i == 0 ? w->leftPicture : w->slots[i - 1].picture;
      s.estimate = KorvaCompFrameEntropy(s.picture, previous, w->width, w->height, w->parallelFor, w->workers);
      s.estimated = true;
    }
    estimates += s.estimate;
    if (i > 0) others += int64_t(s.target);
  }
  const KorvaLookAheadSlot& now = w->slots[0];
  const int64_t t0 = int64_t(now.target);
  int64_t c = t0 - w->overspend;
  const int64_t e = c + others;
  // With targets of 1000 each, estimates of 300 and 100 and no overspend, slot 0 gets 2000 * 300 /
  // 400 = 1500. If the estimates are all 0, its own target less the overspend stands.
  if (estimates != 0) c = int64_t(Wide(uint64_t(std::max<int64_t>(e, 0))) * now.estimate / estimates);
  // A tenth of the target is the floor and the peak the ceiling.
  const int64_t given = std::min(int64_t(now.peak), std::max(c, t0 / 10));
  // Tracks budgets granted, not bytes encoded. The 500 extra above is withheld from the next
  // frame; a negative value is passed on as credit.
  w->overspend += given - t0;
  *budget = uint64_t(given);
  *paletteChanged = now.paletteChanged;
  return true;
}
