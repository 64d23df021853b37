// Block analysis of the first-generation encoder.
#include "kivo/encode/kivo1_block_analysis.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kivo/decode/kivo1_transform.h"
#include "kivo/encode/kivo1_coefficient_writer.h"
#include "kivo/encode/kivo1_enc_kernels.h"
#include "platform/atomics.h"
#include "platform/job_pool.h"

namespace {

// Lists for each block the ways to code it, with cost and distortion, for the allocator to choose
// from. In a plane the motion pass fills the vectors that the block pass then reads; workers claim
// block indexes from a shared counter and write just the record they claimed. A block's candidates
// are gathered in a local array, reduced to a hull (8x8) or a Pareto front (16x16), thinned to the
// record's capacity and stored by Kivo1EncBlockOptions. Costs are in 1/256 bit.
void LoadBlock(uint8_t out[64], const uint8_t* src, int32_t pitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, src + ptrdiff_t{pitch} * r, 8);
}

bool AllAcZero(const int16_t coefs[64]) {
  return std::all_of(coefs + 1, coefs + 64, [](int16_t c) { return c == 0; });
}

// Offsets in search order: 0 up to the largest, then the smallest up to -1.
int SearchOrder(int low, int high, int out[31]) {
  // high must be at least 0 so that offset 0 comes first; -2 and 3 give 0, 1, 2, 3, -2, -1. The
  // full range -15..15 fills all 31 places.
  int n = 0;
  for (int v = 0; v <= high; ++v) out[n++] = v;
  for (int v = low; v < 0; ++v) out[n++] = v;
  return n;
}

// One instance is shared by all workers of a pass. Only next changes while the pass runs, through
// atomic adds.
struct PassArgs {
  Kivo1EncBlockRecord* records;
  const uint8_t* source;
  const uint8_t* reference;
  uint32_t width, height, items;
  bool key;
  const Kivo1EncCostModel* model;
  uint32_t next;
};

void Kivo1EncMotionJob(void* argument, uint32_t) {
  auto* a = static_cast<PassArgs*>(argument);
  const uint32_t bw = a->width / 8;
  // With 25 blocks per row, index 27 is the block at x = 16, y = 8.
  for (uint32_t n; (n = qxAtomicAdd32(&a->next, 1u)) < a->items;)
    Kivo1EncMotionSearch(&a->records[n], a->source, a->reference, a->width, a->height, n % bw * 8, n / bw * 8);
}

void Kivo1EncBlockJob(void* argument, uint32_t) {
  auto* a = static_cast<PassArgs*>(argument);
  const uint32_t bw = a->width / 8;
  const int32_t pitch = int32_t(a->width);
  for (uint32_t n; (n = qxAtomicAdd32(&a->next, 1u)) < a->items;) {
    Kivo1EncBlockRecord& r = a->records[n];
    // No motion pass runs for a key picture, so the vector is cleared here.
    if (a->key) r.mvx = r.mvy = 0;
    const size_t at = size_t{n / bw} * 8 * a->width + size_t{n % bw} * 8;
    // Null references tell Kivo1EncBlockCandidates to leave out the skip, inter and motion
    // options.
    const uint8_t* same = a->key ? nullptr : a->reference + at;
    const uint8_t* moved = a->key ? nullptr : same + ptrdiff_t{r.mvy} * pitch + r.mvx;
    Kivo1EncBlockCandidates(&r, a->source + at, same, moved, pitch, *a->model);
  }
}

void Kivo1EncScaledJob(void* argument, uint32_t) {
  auto* a = static_cast<PassArgs*>(argument);
  const uint32_t units = a->width / 16;
  for (uint32_t n; (n = qxAtomicAdd32(&a->next, 1u)) < a->items;) {
    const size_t at = size_t{n / units} * 16 * a->width + size_t{n % units} * 16;
    Kivo1EncScaledCandidates(&a->records[n], a->source + at, a->key ? nullptr : a->reference + at,
                             int32_t(a->width), *a->model);
  }
}

}  // namespace

// A counting sort: it tallies the 256 values and writes them back in rising order, in place.
void Kivo1EncSortBytes(uint8_t* bytes, int n) {
  uint32_t counts[256] = {};
  for (int i = 0; i < n; ++i) counts[bytes[i]]++;
  for (uint32_t v = 0, at = 0; v < 256; ++v)
    for (uint32_t k = 0; k < counts[v]; ++k) bytes[at++] = uint8_t(v);
}

// The zero pitch makes the kernel compare all sixteen source rows with the same flat row.
uint32_t Kivo1EncFillSse16(const uint8_t* source, int32_t pitch, uint8_t colour) {
  uint8_t flat[16];
  std::memset(flat, colour, sizeof flat);
  return Kivo1EncKernels().sse16x16(source, pitch, flat, 0);
}

void Kivo1EncMotionSearch(Kivo1EncBlockRecord* record, const uint8_t* source, const uint8_t* reference,
                          uint32_t width, uint32_t height, uint32_t bx, uint32_t by) {
  int xs[31], ys[31];
  // The limits keep the moved block inside the plane: at bx = 24 in a width of 32 the offsets run
  // from -15 to 0. The block itself must lie inside, or the unsigned subtraction wraps.
  const int nx = SearchOrder(-int(std::min(bx, 15u)), int(std::min<uint32_t>(15, width - bx - 8)), xs);
  const int ny = SearchOrder(-int(std::min(by, 15u)), int(std::min<uint32_t>(15, height - by - 8)), ys);
  const size_t at = size_t{by} * width + bx;
  const uint8_t* src = source + at;
  const int32_t pitch = int32_t(width);
  const Kivo1EncSadKernel sad = Kivo1EncKernels().sad8x8;
  uint32_t best = UINT32_MAX;
  int bestX = 0, bestY = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const uint32_t s = sad(src, reference + at + ptrdiff_t{ys[j]} * pitch + xs[i], pitch, best);
      // Ties keep the earlier offset, and since (0, 0) is tried first, a moving match must be
      // strictly better than standing still.
      if (s >= best) continue;
      best = s;
      bestX = xs[i];
      bestY = ys[j];
      // Once best is 0 no later offset can beat it, so leaving early saves time without changing
      // the vector.
      if (s == 0 && xs[i] % 4 == 0) goto found;
    }
found:
  record->mvx = int8_t(bestX);
  record->mvy = int8_t(bestY);
}

// Expects s to be the block's bytes in rising order. Each place where the sorted value changes is
// tried as a split into a low and a high level, and the split with the smallest sum of absolute
// differences wins. The parameter holds the high level in its upper byte: levels 10 and 20 give 20
// x 256 + 10 = 5130.
bool Kivo1EncPatternCandidate(const uint8_t s[64], const uint8_t block[64], uint16_t* param, uint8_t picture[64]) {
  int prevLow = -1, prevHigh = -1, bestLow = -1, bestHigh = -1;
  uint32_t bestSum = UINT32_MAX;
  for (int i = 1; i < 64; ++i) {
    if (s[i] == s[i - 1]) continue;
    const int low = i % 2 == 0 ? s[i / 2] : (s[i / 2] + s[i / 2 + 1]) / 2;
    // The high level is the median of s[i..63]. For i = 2 these are 62 values and p is 32, so
    // s[32] and s[33] are averaged.
    const int p = i + (63 - i) / 2;
    const int high = i % 2 ? s[p] : (s[p] + s[p + 1]) / 2;
    if (low == prevLow && high == prevHigh) continue;
    prevLow = low;
    prevHigh = high;
    uint32_t sum = 0;
    for (int j = 0; j < 64; ++j) sum += uint32_t(std::abs((j < i ? low : high) - s[j]));
    if (sum < bestSum) {
      bestSum = sum;
      bestLow = low;
      bestHigh = high;
      if (sum == 0) break;
    }
  }
  // No split exists when all 64 values are equal; param and picture are then left untouched.
  if (bestLow < 0) return false;
  // Goes back to the pixels in block order and gives each the nearer level. A tie takes the high
  // one: 15 between 10 and 20 becomes 20.
  for (int j = 0; j < 64; ++j)
    picture[j] = uint8_t(std::abs(block[j] - bestLow) < std::abs(block[j] - bestHigh) ? bestLow : bestHigh);
  *param = uint16_t(bestHigh << 8 | bestLow);
  return true;
}

// Adds up to 16 candidates, one per quantizer. With target16 the distortion is that of the
// upscaled picture against the 16x16 source; otherwise it is measured against the block itself.
int Kivo1EncIntraCandidates(Kivo1EncCandidate* out, const uint8_t block[64], const Kivo1EncCostModel& model,
                            const uint8_t* target16, int32_t pitch16) {
  const Kivo1EncKernelTable& k = Kivo1EncKernels();
  int32_t transformed[64];
  Kivo1FdctIntra(transformed, block);
  int n = 0;
  for (uint32_t q = 0; q < 16; ++q) {
    int16_t coefs[64];
    Kivo1QuantizeIntra(coefs, transformed, q);
    // Stops before adding, so an intra block with nothing but a DC value is not offered, and the
    // result may be 0 candidates.
    if (AllAcZero(coefs)) break;
    uint8_t picture[64];
    Kivo1IdctPutIntra(picture, 8, coefs, q);
    const uint32_t distortion = target16 ? k.upscaledSse(picture, target16, pitch16) : k.sse8x8(picture, 8, block, 8);
    out[n++] = {int32_t(Kivo1DctCost(coefs) * 256) + model.estimates[kKivo1EstIntraDc] + 1024, int32_t(distortion),
                uint16_t(q), kKivo1EncIntra};
  }
  return n;
}

int Kivo1EncInterCandidates(Kivo1EncCandidate* out, const uint8_t* source, const uint8_t* movedRef, int32_t pitch,
                            const Kivo1EncCostModel& model) {
  const Kivo1EncKernelTable& k = Kivo1EncKernels();
  // Differences are kept modulo 256: 200 - 10 = 190 is stored as -66.
  int8_t residual[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      residual[8 * r + c] = int8_t(uint8_t(source[ptrdiff_t{pitch} * r + c] - movedRef[ptrdiff_t{pitch} * r + c]));
  int32_t transformed[64];
  Kivo1FdctInter(transformed, residual);
  int n = 0;
  for (uint32_t q = 0; q < 16; ++q) {
    int16_t coefs[64];
    Kivo1QuantizeInter(coefs, transformed, q);
    // Clamped before both the reconstruction and the cost, so that they describe the same
    // coefficients.
    coefs[0] = int16_t(std::clamp<int32_t>(coefs[0], -1023, 1023));
    uint8_t picture[64];
    Kivo1IdctAddInter(picture, 8, coefs, q, movedRef, pitch);
    out[n++] = {model.estimates[kKivo1EstInterDc] + int32_t(Kivo1DctCost(coefs) * 256) +
                    model.estimates[kKivo1EstMotion] + 1024,
                int32_t(k.sse8x8(picture, 8, source, pitch)), uint16_t(q), kKivo1EncInter};
    // Unlike the intra loop this one stops after adding, so there is at least one candidate and
    // the last may have no AC values.
    if (AllAcZero(coefs)) break;
  }
  return n;
}

// Reorders the array in place: the cheapest option first, then repeatedly the one with the
// steepest saving per cost from the current one. Entries past the returned count are leftovers.
int Kivo1EncHullCandidates(Kivo1EncCandidate* c, int n) {
  if (n <= 1) return n;
  int front = 0;
  for (int i = 1; i < n; ++i)
    if (c[i].cost < c[front].cost || (c[i].cost == c[front].cost && c[i].distortion < c[front].distortion)) front = i;
  std::swap(c[0], c[front]);
  int32_t smallest = c[0].distortion;
  for (int i = 1; i < n; ++i) smallest = std::min(smallest, c[i].distortion);
  int current = 0;
  while (c[current].distortion != smallest) {
    // Keep only later options that are dearer and better; take the steepest of them next.
    int kept = current + 1;
    for (int i = current + 1; i < n; ++i)
      if (c[i].cost > c[current].cost && c[i].distortion < c[current].distortion) c[kept++] = c[i];
    n = kept;
    if (n == current + 1) break;
    int next = current + 1;
    for (int i = current + 2; i < n; ++i) {
      const int64_t saved = int64_t{c[current].distortion} - c[i].distortion, extra = int64_t{c[i].cost} - c[current].cost;
      const int64_t bestSaved = int64_t{c[current].distortion} - c[next].distortion,
                    bestExtra = int64_t{c[next].cost} - c[current].cost;
      // Compares saved / extra by cross-multiplying; both extras are positive after the filter
      // above. From (cost 0, distortion 100), option (10, 50) beats (30, 10) because 50 x 30 > 90
      // x 10. The products can exceed 64 bits. On equal slopes the cheaper option goes first,
      // which keeps points along a straight edge.
      const __int128 lhs = __int128{saved} * bestExtra, rhs = __int128{bestSaved} * extra;
      if (lhs > rhs || (lhs == rhs && extra < bestExtra)) next = i;
    }
    std::swap(c[current + 1], c[next]);
    current++;
  }
  return current + 1;
}

// Keeps each option that improves on all cheaper ones, whatever its slope. Of (0, 100), (10, 90)
// and (20, 10) all three stay, while the hull would drop the middle one.
int Kivo1EncParetoCandidates(Kivo1EncCandidate* c, int n) {
  if (n <= 1) return n;
  int front = 0;
  for (int i = 1; i < n; ++i)
    if (c[i].cost < c[front].cost || (c[i].cost == c[front].cost && c[i].distortion < c[front].distortion)) front = i;
  std::swap(c[0], c[front]);
  int current = 0;
  while (c[current].distortion > 0) {
    int kept = current + 1;
    for (int i = current + 1; i < n; ++i)
      if (c[i].cost >= c[current].cost && c[i].distortion <= c[current].distortion) c[kept++] = c[i];
    n = kept;
    int next = -1;
    for (int i = current + 1; i < n; ++i)
      if (c[i].cost > c[current].cost && c[i].distortion < c[current].distortion &&
          (next < 0 || c[i].cost < c[next].cost || (c[i].cost == c[next].cost && c[i].distortion < c[next].distortion)))
        next = i;
    if (next < 0) break;
    std::swap(c[current + 1], c[next]);
    current++;
  }
  return current + 1;
}

int Kivo1EncThinCandidates(Kivo1EncCandidate* c, int n, int m) {
  if (n <= m) return n;
  // Picks evenly spaced entries including both ends: 10 thinned to 4 keeps 0, 3, 6 and 9. The
  // source index is never below k, so copying in place is sound. m must be at least 2.
  for (int k = 0; k < m; ++k) c[k] = c[(n - 1) * k / (m - 1)];
  return m;
}

// extraCost is the same for every option, so it leaves the steps between options alone but counts
// against the budget.
void Kivo1EncBlockOptions(Kivo1EncBlockRecord* r, Kivo1EncCandidate* c, int n, int limit, int32_t extraCost) {
  n = Kivo1EncThinCandidates(c, n, limit);
  r->count = int8_t(n);
  r->chosen = 0;
  for (int i = 0; i < n; ++i) {
    r->kinds[i] = c[i].kind;
    r->params[i] = c[i].param;
    r->costs[i] = c[i].cost + extraCost;
    r->distortions[i] = c[i].distortion;
  }
}

void Kivo1EncBlockCandidates(Kivo1EncBlockRecord* record, const uint8_t* source, const uint8_t* sameRef,
                             const uint8_t* movedRef, int32_t pitch, const Kivo1EncCostModel& model) {
  const Kivo1EncKernelTable& k = Kivo1EncKernels();
  const int32_t* est = model.estimates;
  // Must hold up to 37 entries: 16 intra, 16 inter, and one each of skip, fill, pattern, motion
  // and raw.
  Kivo1EncCandidate c[kKivo1EncMaxCandidates];
  int n = 0;
  bool reduce = true;
  uint8_t block[64], sorted[64];
  LoadBlock(block, source, pitch);
  std::memcpy(sorted, block, 64);
  Kivo1EncSortBytes(sorted, 64);
  const uint8_t colour = uint8_t((sorted[31] + sorted[32]) / 2);
  uint8_t flat[64];
  std::memset(flat, colour, 64);
  if (sameRef) {
    c[n++] = {0, int32_t(k.sse8x8(source, pitch, sameRef, pitch)), 0, kKivo1EncSkip};
    // An exact match cannot be improved, so the dearer options are not tried and the list, already
    // in order, needs no reduction.
    if (c[0].distortion == 0) reduce = false;
  }
  if (reduce) {
    c[n++] = {est[kKivo1EstColour], int32_t(k.sse8x8(flat, 8, block, 8)), colour, kKivo1EncFill};
    if (c[n - 1].distortion == 0) reduce = false;
  }
  if (reduce) {
    uint8_t picture[64];
    uint16_t param;
    if (Kivo1EncPatternCandidate(sorted, block, &param, picture))
      c[n++] = {est[kKivo1EstPattern] + 2 * est[kKivo1EstColour], int32_t(k.sse8x8(picture, 8, block, 8)), param,
                kKivo1EncPattern};
    n += Kivo1EncIntraCandidates(c + n, block, model, nullptr, 0);
    if (movedRef) {
      n += Kivo1EncInterCandidates(c + n, source, movedRef, pitch, model);
      c[n++] = {est[kKivo1EstMotion], int32_t(k.sse8x8(source, pitch, movedRef, pitch)), 0, kKivo1EncMotion};
    }
    // Raw has no distortion, so the hull ends in a lossless option.
    c[n++] = {est[kKivo1EstColour] * 64, 0, 0, kKivo1EncRaw};
    n = Kivo1EncHullCandidates(c, n);
  }
  Kivo1EncBlockOptions(record, c, n, kKivo1EncMaxOptions, est[kKivo1EstType]);
}

void Kivo1EncScaledCandidates(Kivo1EncBlockRecord* record, const uint8_t* source, const uint8_t* sameRef,
                              int32_t pitch, const Kivo1EncCostModel& model) {
  const Kivo1EncKernelTable& k = Kivo1EncKernels();
  const int32_t* est = model.estimates;
  uint8_t half[64];
  k.downscale(half, source, pitch);
  record->chosen = 0;
  // When the upscaled half-size picture equals the reference, the unit gets no scaled options, and
  // the merge leaves it with its four blocks.
  if (sameRef && k.upscaledSse(half, sameRef, pitch) == 0) {
    record->count = 0;
    return;
  }
  Kivo1EncCandidate c[kKivo1EncMaxCandidates];
  int n = 0;
  uint8_t all[256];
  for (int r = 0; r < 16; ++r) std::memcpy(all + 16 * r, source + ptrdiff_t{pitch} * r, 16);
  Kivo1EncSortBytes(all, 256);
  // The fill colour is the median of all 256 full-size pixels, while the pattern and intra
  // candidates are built from the half-size block.
  const uint8_t colour = uint8_t((all[127] + all[128]) / 2);
  c[n++] = {est[kKivo1EstColour], int32_t(Kivo1EncFillSse16(source, pitch, colour)), colour, kKivo1EncFill};
  if (c[0].distortion != 0) {
    uint8_t sorted[64], picture[64];
    std::memcpy(sorted, half, 64);
    Kivo1EncSortBytes(sorted, 64);
    uint16_t param;
    if (Kivo1EncPatternCandidate(sorted, half, &param, picture))
      c[n++] = {est[kKivo1EstPattern] + 2 * est[kKivo1EstColour], int32_t(k.upscaledSse(picture, source, pitch)),
                param, kKivo1EncPattern};
    n += Kivo1EncIntraCandidates(c + n, half, model, source, pitch);
    // Even raw carries the loss of the downscaling here, so its distortion is measured and not set
    // to 0.
    c[n++] = {est[kKivo1EstColour] * 64, int32_t(k.upscaledSse(half, source, pitch)), 0, kKivo1EncRaw};
    n = Kivo1EncParetoCandidates(c, n);
  }
  // The limit is one below the capacity, so that the merge can append its keep option without
  // overwriting another.
  Kivo1EncBlockOptions(record, c, n, kKivo1EncMaxOptions - 1, 2 * est[kKivo1EstType] + est[kKivo1EstSubKind]);
}

int Kivo1EncAnalysePlane(Kivo1EncBlockRecord* records, const uint8_t* source, const uint8_t* reference,
                         uint32_t width, uint32_t height, bool key, const Kivo1EncCostModel* model) {
  PassArgs a{records, source, reference, width, height, (width / 8) * (height / 8), key || !reference, model, 0};
  // The block pass reads the vectors, so the search has to be complete before it starts.
  if (!a.key) JobsRunAll(Kivo1EncMotionJob, &a);
  // The motion pass leaves the counter at or beyond the item count; without the reset the block
  // pass would find no work.
  a.next = 0;
  JobsRunAll(Kivo1EncBlockJob, &a);
  return 1;
}

// A single pass is enough, because scaled units are compared with the reference at the same
// position and need no vectors.
int Kivo1EncAnalyseHighPlane(Kivo1EncBlockRecord* records, const uint8_t* source, const uint8_t* reference,
                             uint32_t width, uint32_t height, bool key, const Kivo1EncCostModel* model) {
  PassArgs a{records, source, reference, width, height, (width / 16) * (height / 16), key || !reference, model, 0};
  JobsRunAll(Kivo1EncScaledJob, &a);
  return 1;
}
