#include "kivo/encode/kivo2_motion_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

namespace {

constexpr double kNoCost = 1e300;
// Metric weight of blocks outside the picture: their pixels hardly count, their vector bits do.
constexpr double kOutsideWeight = 1.1687185e-11;

// A pattern's offsets and its reach, the largest offset component: around a centre at step s, every
// vector it tries lies within s x reach of the centre in both directions.
struct Pattern {
  const Kivo2EncVector* offsets;
  int count;
  int32_t reach;
};

constexpr Pattern MakePattern(const Kivo2EncVector* offsets, int count) {
  int32_t reach = 0;
  for (int i = 0; i < count; ++i)
    reach = std::max({reach, offsets[i].x < 0 ? -offsets[i].x : offsets[i].x, offsets[i].y < 0 ? -offsets[i].y : offsets[i].y});
  return {offsets, count, reach};
}

constexpr Kivo2EncVector kDiamondOffsets[4] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
constexpr Kivo2EncVector kHexagonOffsets[6] = {{2, 0}, {1, -2}, {-1, -2}, {-2, 0}, {-1, 2}, {1, 2}};
constexpr Kivo2EncVector kStarOffsets[16] = {{4, 0},  {4, 1},   {4, 2},   {2, 3},   {0, 4},  {-2, 3}, {-4, 2}, {-4, 1},
                                             {-4, 0}, {-4, -1}, {-4, -2}, {-2, -3}, {0, -4}, {2, -3}, {4, -2}, {4, -1}};
constexpr auto kSquareOffsets = [] {
  struct {
    Kivo2EncVector v[24];
  } square{};
  int n = 0;
  for (int y = -2; y <= 2; ++y)
    for (int x = -2; x <= 2; ++x)
      if (x || y) square.v[n++] = {x, y};
  return square;
}();
constexpr Pattern kDiamond = MakePattern(kDiamondOffsets, 4);
constexpr Pattern kHexagon = MakePattern(kHexagonOffsets, 6);
constexpr Pattern kStar = MakePattern(kStarOffsets, 16);
constexpr Pattern kSquare = MakePattern(kSquareOffsets.v, 24);

// Bits of a vector difference component by its value + kDiffBitsBias, for the differences a search
// meets near its prediction; larger ones are priced by Kivo2EncVectorDiffBits.
constexpr int32_t kDiffBitsBias = 512;
constexpr auto kDiffBits = [] {
  struct {
    uint8_t bits[2 * kDiffBitsBias];
  } table{};
  for (int32_t d = -kDiffBitsBias; d < kDiffBitsBias; ++d) table.bits[d + kDiffBitsBias] = uint8_t(Kivo2EncVectorDiffBits(d));
  return table;
}();

// kInTable: the caller has checked that d lies in the table.
template <bool kInTable>
[[gnu::always_inline]] inline int DiffBits(int32_t d) {
  const uint32_t at = uint32_t(d + kDiffBitsBias);
  if (kInTable) return kDiffBits.bits[at];
  return at < 2 * kDiffBitsBias ? kDiffBits.bits[at] : Kivo2EncVectorDiffBits(d);
}

// The block offsets of a pattern's candidates from its centre's at step 2c, c x (pitch x oy + ox), as
// c x steps[i] - c x bias: the bias makes every steps[i] a whole number that _mm_mul_epu32 takes, below
// 2 x reach x (pitch + 1), far below 2^32 for pictures up to 16384 pixels wide.
template <const Pattern& kPattern>
struct PatternBlockSteps {
  explicit PatternBlockSteps(ptrdiff_t pitch) : bias(uint64_t(kPattern.reach * (pitch + 1))) {
    for (int i = 0; i < kPattern.count; ++i)
      steps[i] = uint64_t(pitch * kPattern.offsets[i].y + kPattern.offsets[i].x) + bias;
  }
  uint64_t bias;
  alignas(16) uint64_t steps[kPattern.count];
};

// Block size in pixels by metric table row.
constexpr int kShapeWidth[4] = {16, 32, 32, 16};
constexpr int kShapeHeight[4] = {16, 32, 16, 16};

// 0: every byte 0xFF, 1: some visible, 2: every byte 0.
int MaskKind(const uint8_t* mask, int32_t pitch, int width, int height) {
  bool all255 = true, all0 = true;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const uint8_t m = mask[ptrdiff_t{pitch} * r + c];
      all255 &= m == 0xFF;
      all0 &= m == 0;
    }
  return all255 ? 0 : all0 ? 2 : 1;
}

// Also forgets which vectors were measured: the search's best cost is reset whenever its metrics change.
// A 16x16 block whose every metric is direct keeps its table as it is: its full-pel stage, the only use
// of those metrics, tries even vectors only, all through DirectBatch, which leaves the table alone.
void UseMetrics(Kivo2EncSearch* s, int column) {
  s->luma = Kivo2EncMetricTable[s->shape][column];
  s->chroma = Kivo2EncMetricTable[s->shape][KIVO2_ENC_METRIC_CHROMA];
  const Kivo2EncSearchFrame& f = *s->frame;
  s->cached = s->cache && column == KIVO2_ENC_METRIC_SATD && !f.alpha && !f.fifth && !f.lumaMask;
  s->directSadRows = column == KIVO2_ENC_METRIC_SAD && !s->lumaMask && s->shape < 3 ? kShapeHeight[s->shape] / 16 : 0;
  s->kernels = &Kivo2EncKernels();
  s->directChroma = s->directSadRows && !s->chromaMask && s->chromaHalf[0] && s->chromaHalf[1];
  s->directAll = s->directChroma && !f.alpha && !f.fifth;
  if (!(s->directAll && s->shape == 0)) std::memset(s->measured, 0, sizeof s->measured);
}

// The SAD of the 8x8 block at pred against source rows packed two to 16 bytes: the full-pel stage of a
// 16x16 block measures its chroma this way for most candidates near the best, and the rows of its
// source are loaded in pairs from where the search keeps them, not gathered from the plane each time.
[[gnu::always_inline]] inline uint32_t Sad8x8PackedRows(const uint8_t* pred, int32_t pitch, const uint8_t* rows) {
  __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + ptrdiff_t{pitch} * r));
    const __m128i pair = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(upper), reinterpret_cast<const double*>(pred + ptrdiff_t{pitch} * (r + 1))));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(pair, _mm_load_si128(reinterpret_cast<const __m128i*>(rows + 8 * r))));
  }
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

// The chroma metric of plane p at even position (ax, ay) from the chroma half-pel planes, the SAD
// kernels called directly: one 8x8 block, a row of two, or a 16x16 block for their sum.
[[gnu::always_inline]] inline float DirectChromaSad(const Kivo2EncSearch* s, int p, int32_t ax, int32_t ay) {
  const int32_t pitch = s->frame->chromaPitch;
  const uint8_t* pred = Kivo2EncHalfPelAddress(s->frame->ref[p], s->chromaHalf[p - 1], ax >> 1, ay >> 1, pitch);
  const Kivo2EncKernelTable& k = *s->kernels;
  if (s->shape == 0) return float(Sad8x8PackedRows(pred, pitch, s->chromaRows[p - 1]));
  if (s->shape == 1) return float(k.sad16x16(pred, s->src[p], pitch, pitch));
  return float(k.sad8x8(pred, s->src[p], pitch, pitch) + k.sad8x8(pred + 8, s->src[p] + 8, pitch, pitch));
}

// The luma SAD metric at a full-pel offset from the block, pitch x (y >> 1) + (x >> 1) for vector
// (x, y), of a block of kShape (0 16x16, 1 32x32, 2 32x16): the metric's sums, whole numbers that float
// adds exactly.
template <int kShape>
[[gnu::always_inline]] inline float DirectSad(const Kivo2EncSearch* s, ptrdiff_t offset) {
  const int32_t pitch = s->lumaPitch;
  const uint8_t* ref = s->lumaRef + offset;
  if (kShape == 0) return float(s->kernels->sad16x16(ref, s->src[0], pitch, pitch));
  uint32_t sads[2];
  s->kernels->sadPair16x16(sads, ref, s->src[0], pitch, pitch);
  uint32_t total = sads[0] + sads[1];
  if (kShape == 1) {
    const ptrdiff_t below = ptrdiff_t{pitch} * 16;
    s->kernels->sadPair16x16(sads, ref + below, s->src[0] + below, pitch, pitch);
    total += sads[0] + sads[1];
  }
  return float(total);
}

// The same at even vector (x, y) for the block's shape (0 .. 2).
float DirectSad(const Kivo2EncSearch* s, int32_t x, int32_t y) {
  const ptrdiff_t offset = ptrdiff_t{s->lumaPitch} * (y >> 1) + (x >> 1);
  return s->shape == 0 ? DirectSad<0>(s, offset) : s->shape == 1 ? DirectSad<1>(s, offset) : DirectSad<2>(s, offset);
}

// The slot of vector (x, y) of search searchId in a macroblock's measure cache, its key there, and
// whether it holds that vector's measures of the current frame.
Kivo2EncMeasureCache::Slot* SlotOf(Kivo2EncMeasureCache* cache, int searchId, int32_t x, int32_t y, uint64_t* key,
                                   bool* held) {
  static_assert(std::has_single_bit(unsigned(kKivo2EncMeasureSlots)));
  constexpr int kSlotShift = 32 - std::countr_zero(unsigned(kKivo2EncMeasureSlots));
  *key = (uint64_t(uint32_t(x)) << 32 | uint32_t(y)) * 8 + uint64_t(searchId) + 1;
  Kivo2EncMeasureCache::Slot* slot =
      &cache->slot[((uint32_t(x) * 0x9E3779B1u) ^ (uint32_t(y) * 0x85EBCA77u) ^ (uint32_t(searchId) * 0xC2B2AE3Du)) >>
                   kSlotShift];
  const uint32_t stamped = cache->stamp << Kivo2EncMeasureCache::kStampShift;
  *held = slot->key == *key && (slot->measured & ~((1u << Kivo2EncMeasureCache::kStampShift) - 1)) == stamped;
  return slot;
}

// The vector's slot in the macroblock's measure cache, emptied when it held another vector or another
// frame's measures.
Kivo2EncMeasureCache::Slot* CacheSlot(Kivo2EncSearch* s, int32_t x, int32_t y) {
  uint64_t key;
  bool held;
  Kivo2EncMeasureCache::Slot* slot = SlotOf(s->cache, s->searchId, x, y, &key, &held);
  if (!held) *slot = {key, 0, {0, 0}, s->cache->stamp << Kivo2EncMeasureCache::kStampShift};
  return slot;
}

// A 32x32 block's measure of plane p (0 luma, 1 and 2 chroma) at vector (x, y) as the sum of its four
// quarters': each as its search of this frame measured it, or measured here (and not kept, so that
// the quarters' own measures stay in the cache). Each metric of the whole block is the sum of its
// quarters' at the same vector, whole numbers or eighths that float adds exactly in any order.
float SumOfQuarters(const Kivo2EncSearch* s, int p, int32_t x, int32_t y) {
  const Kivo2EncSearchFrame& f = *s->frame;
  const int32_t ax = s->bx + x, ay = s->by + y;
  float total = 0;
  for (int k = 0; k < 4; ++k) {
    uint64_t key;
    bool held;
    const Kivo2EncMeasureCache::Slot* slot = SlotOf(s->cache, k, x, y, &key, &held);
    if (held && slot->measured & 1u << p) {
      total += p ? slot->chroma[p - 1] : slot->luma;
      continue;
    }
    const int32_t qx = ax + 32 * (k & 1), qy = ay + 32 * (k >> 1);
    if (p) {
      const uint8_t* src = s->src[p] + ptrdiff_t{f.chromaPitch} * 8 * (k >> 1) + 8 * (k & 1);
      total += Kivo2EncMetricTable[0][KIVO2_ENC_METRIC_CHROMA](src, s->chromaHalf[p - 1], f.ref[p], qx, qy,
                                                               f.chromaPitch, nullptr);
    } else {
      const uint8_t* src = s->src[0] + ptrdiff_t{f.lumaPitch} * 16 * (k >> 1) + 16 * (k & 1);
      total += Kivo2EncMetricTable[0][KIVO2_ENC_METRIC_SATD](src, &f.half[0], f.ref[0], qx, qy, f.lumaPitch, nullptr);
    }
  }
  return total;
}

// A measure through the cache slot (null: measured every time): bit names it in the slot.
template <class Measure>
float Cached(Kivo2EncMeasureCache::Slot* slot, uint32_t bit, float* value, Measure measure) {
  if (!slot) return measure();
  if (!(slot->measured & bit)) {
    *value = measure();
    slot->measured |= bit;
  }
  return *value;
}

// The vector's entry in the measured table, and its key there (never 0: vectors stay far from INT32_MIN).
uint64_t& MeasuredSlot(Kivo2EncSearch* s, int32_t x, int32_t y, uint64_t* key) {
  *key = uint64_t(uint32_t(x) ^ 0x80000000u) << 32 | uint32_t(y);
  return s->measured[((uint32_t(x) * 0x9E3779B1u) ^ (uint32_t(y) * 0x85EBCA77u)) >> 25];
}

int32_t RoundDownEven(int32_t v) { return v & ~int32_t(1); }

// Asks for the reference rows that the search reads around vector v, the block and one pixel around
// it in the luma half-pel planes and every chroma plane, while the full-pel stage still runs on the
// luma full-pel plane: most searches end near their prediction, and those rows, far from the last
// macroblock's, would otherwise miss at their first reads. The prefetches are written as asm: the
// compiler drops loops of __builtin_prefetch as having no effect. An area is walked row by row across
// all its planes, so that a loop's count is the same for every search of a shape (its end predicted)
// and its overhead is shared by a row of every plane; addresses are reckoned as integers, as nothing
// is read from them.
void PrefetchAround(const Kivo2EncSearch* s, Kivo2EncVector v) {
  const Kivo2EncSearchFrame& f = *s->frame;
  const auto prefetchArea = [](const auto& planes, ptrdiff_t offset, int32_t pitch, int width, int rows) {
    for (int r = 0; r < rows; ++r, offset += pitch) {
#pragma GCC unroll 8
      for (const uint8_t* plane : planes) {
        const uintptr_t row = uintptr_t(plane) + uintptr_t(offset);
        asm volatile("prefetcht0 (%0)" ::"r"(row));
        asm volatile("prefetcht0 (%0)" ::"r"(row + uintptr_t(width)));
      }
    }
  };
  const int32_t ax = s->bx + v.x, ay = s->by + v.y;
  const int width = s->bw / 2, height = s->bh / 2;
  const Kivo2EncHalfPlanes& luma = f.half[0];
  const uint8_t* const lumaPlanes[] = {luma.horizontal, luma.vertical, luma.diagonal};
  prefetchArea(lumaPlanes, ptrdiff_t{f.lumaPitch} * ((ay >> 1) - 1) + (ax >> 1) - 1, f.lumaPitch, width + 1, height + 2);
  const Kivo2EncHalfPlanes &u = *s->chromaHalf[0], &w = *s->chromaHalf[1];
  const uint8_t* const chromaPlanes[] = {f.ref[1], u.horizontal, u.vertical, u.diagonal,
                                         f.ref[2], w.horizontal, w.vertical, w.diagonal};
  prefetchArea(chromaPlanes, ptrdiff_t{f.chromaPitch} * ((ay >> 2) - 1) + (ax >> 2) - 1, f.chromaPitch, width / 2 + 1,
               height / 2 + 2);
}

// Kivo2EncSearchWindow without choosing metrics: the search chooses its own before it measures.
void SetUpWindow(Kivo2EncSearch* s, const Kivo2EncSearchFrame& f, int shapeRequest, int32_t px, int32_t py,
                 Kivo2EncVector start) {
  s->frame = &f;
  s->bx = 2 * px, s->by = 2 * py;
  const int32_t w = 2 * f.width, h = 2 * f.height;
  s->shape = s->by >= h ? 3 : shapeRequest == 1 && s->by + 32 >= h ? 2 : shapeRequest;
  s->bw = 2 * kShapeWidth[s->shape], s->bh = 2 * kShapeHeight[s->shape];
  s->wideThreshold = kShapeWidth[s->shape] * kShapeHeight[s->shape] * 3.0;
  const ptrdiff_t lumaOffset = px + ptrdiff_t{py} * f.lumaPitch;
  s->lumaRef = f.ref[0] + lumaOffset;
  s->lumaPitch = f.lumaPitch;
  const ptrdiff_t chromaOffset = ptrdiff_t{py / 2} * f.chromaPitch + px / 2;
  for (int p = 0; p < kKivo2SearchPlanes; ++p) {
    s->src[p] = f.src[p] ? f.src[p] + (p == 1 || p == 2 ? chromaOffset : lumaOffset) : nullptr;
  }
  if (s->shape == 0 && s->src[1] && s->src[2]) {
    for (int k = 0; k < 2; ++k)
      for (int r = 0; r < 8; ++r) std::memcpy(s->chromaRows[k] + 8 * r, s->src[k + 1] + ptrdiff_t{f.chromaPitch} * r, 8);
  }
  s->lumaMask = s->chromaMask = nullptr;
  for (int k = 0; k < 2; ++k) s->chromaHalf[k] = f.chromaHalf[k].horizontal ? &f.chromaHalf[k] : nullptr;
  s->invisible = false;
  if (f.lumaMask) {
    const int kind = MaskKind(f.lumaMask + lumaOffset, f.lumaPitch, kShapeWidth[s->shape], kShapeHeight[s->shape]);
    if (kind != 0) {
      s->lumaMask = f.lumaMask + lumaOffset;
      s->chromaMask = f.chromaMask ? f.chromaMask + chromaOffset : nullptr;
      s->invisible = kind == 2;
    }
  }
  s->minX[0] = -s->bx, s->maxX[0] = w - s->bx - s->bw;
  s->minX[1] = 4 - s->bx, s->maxX[1] = w - s->bx - s->bw - 6;
  s->minY[0] = -s->by, s->maxY[0] = h - s->by - s->bh;
  s->minY[1] = 4 - s->by, s->maxY[1] = h - s->by - s->bh - 6;
  s->start = start;
  s->bestCost = kNoCost;
  s->bestBits = -1;
  s->cache = nullptr;
  s->searchId = 0;
}

}  // namespace

void Kivo2EncSearchWindow(Kivo2EncSearch* s, const Kivo2EncSearchFrame& f, int shapeRequest, int32_t px, int32_t py,
                          Kivo2EncVector start) {
  SetUpWindow(s, f, shapeRequest, px, py, start);
  UseMetrics(s, KIVO2_ENC_METRIC_SATD);
}

namespace {

// The end of a direct candidate's measure, given its cost up to its luma metric: 1 when it stays below
// the best cost after that and after each chroma plane, and so became the best.
[[gnu::always_inline]] inline int FinishDirect(Kivo2EncSearch* s, int32_t x, int32_t y, int bits, double cost) {
  if (!(cost < s->bestCost)) return 0;
  for (int p = 1; p <= 2; ++p) {
    cost += 2 * DirectChromaSad(s, p, s->bx + x, s->by + y) * s->weight;
    if (!(cost < s->bestCost)) return 0;
  }
  s->bestCost = cost;
  s->bestBits = bits;
  *s->best = {x, y};
  return 1;
}

// Kivo2EncTryVector. With kInside the caller has checked that (x, y) is admissible and that its
// differences from the prediction lie in the bits table; with a kDirect shape (0 .. 2, not -1) as well
// that x and y are even, that s->directAll is set, so that every metric comes straight from the SAD
// kernels, and that the block has that shape.
template <bool kInside, int kDirect>
[[gnu::always_inline]] inline int TryVector(Kivo2EncSearch* s, int32_t x, int32_t y) {
  if (!kInside && (x < s->minX[x & 1] || x > s->maxX[x & 1] || y < s->minY[y & 1] || y > s->maxY[y & 1])) return 0;
  uint64_t key;
  uint64_t& slot = MeasuredSlot(s, x, y, &key);
  if (slot == key) return 0;
  slot = key;
  const int bits = DiffBits<kInside>(x - s->start.x) + DiffBits<kInside>(y - s->start.y);
  double cost = bits * s->lambda;
  if (!(cost < s->bestCost)) return 0;
  const Kivo2EncSearchFrame& f = *s->frame;
  const int32_t ax = s->bx + x, ay = s->by + y;
  if (kDirect == 1) {
    // The upper half first: SADs only add up, so an upper half that already fills the best cost settles
    // the candidate as the whole block would.
    const int32_t pitch = s->lumaPitch;
    const uint8_t* ref = s->lumaRef + ptrdiff_t{pitch} * (y >> 1) + (x >> 1);
    uint32_t sads[2];
    s->kernels->sadPair16x16(sads, ref, s->src[0], pitch, pitch);
    const uint32_t upper = sads[0] + sads[1];
    if (!(cost + float(upper) * s->weight < s->bestCost)) return 0;
    const ptrdiff_t below = ptrdiff_t{pitch} * 16;
    s->kernels->sadPair16x16(sads, ref + below, s->src[0] + below, pitch, pitch);
    cost += float(upper + sads[0] + sads[1]) * s->weight;
    return FinishDirect(s, x, y, bits, cost);
  }
  if (kDirect >= 0) {
    const ptrdiff_t offset = ptrdiff_t{s->lumaPitch} * (y >> 1) + (x >> 1);
    cost += DirectSad<kDirect>(s, offset) * s->weight;
    return FinishDirect(s, x, y, bits, cost);
  }
  Kivo2EncMeasureCache::Slot* kept = s->cached ? CacheSlot(s, x, y) : nullptr;
  float unused;
  if (s->directSadRows && !((ax | ay) & 1)) {
    cost += DirectSad(s, x, y) * s->weight;
  } else {
    cost += Cached(kept, 1, kept ? &kept->luma : &unused,
                   [&] {
                     if (kept && s->shape == 1) return SumOfQuarters(s, 0, x, y);
                     return s->luma(s->src[0], &f.half[0], f.ref[0], ax, ay, f.lumaPitch, s->lumaMask);
                   }) *
            s->weight;
  }
  if (!(cost < s->bestCost)) return 0;
  if (f.alpha) {
    cost += s->luma(s->src[3], &f.half[1], f.ref[3], ax, ay, f.lumaPitch, nullptr);
    if (!(cost < s->bestCost)) return 0;
  }
  if (f.fifth) {
    cost += s->luma(s->src[4], &f.half[2], f.ref[4], ax, ay, f.lumaPitch, s->lumaMask);
    if (!(cost < s->bestCost)) return 0;
  }
  const bool directChroma = s->directChroma && !((ax | ay) & 1);
  for (int p = 1; p <= 2; ++p) {
    cost += 2 *
            (directChroma ? DirectChromaSad(s, p, ax, ay)
                          : Cached(kept, 1u << p, kept ? &kept->chroma[p - 1] : &unused, [&] {
                              if (kept && s->shape == 1) return SumOfQuarters(s, p, x, y);
                              return s->chroma(s->src[p], s->chromaHalf[p - 1], f.ref[p], ax, ay, f.chromaPitch,
                                               s->chromaMask);
                            })) *
            s->weight;
    if (!(cost < s->bestCost)) return 0;
  }
  s->bestCost = cost;
  s->bestBits = bits;
  *s->best = {x, y};
  return 1;
}

template <bool kInside, int kDirect>
int TryOffsets(Kivo2EncSearch* s, Kivo2EncVector centre, int32_t step, const Pattern& pattern) {
  int won = -1;
  for (int i = 0; i < pattern.count; ++i)
    if (TryVector<kInside, kDirect>(s, centre.x + step * pattern.offsets[i].x, centre.y + step * pattern.offsets[i].y))
      won = i;
  return won;
}

// Candidates of the direct path of blocks of kShape 0 (16x16) or 1 (32x32) (as for TryVector<kInside,
// kShape>), each centre + step x offsets[tag] for the batch's centre and offsets (so that only its step
// and tag are kept), gathered so that their luma SADs, a 32x32 block's upper halves, are measured
// several at a time, and priced when the batch is flushed, in the order gathered and exactly as
// TryVector prices them, against the best cost of its turn; a 32x32 block's lower halves are measured
// then, together, for the candidates whose upper halves leave them below the best of the batch's
// start. Only a candidate whose bits alone reach the best cost, or a lower half whose candidate a
// better one before it settles, is measured in vain, and the search rarely meets either. The table of
// measured vectors is neither read nor written here: measuring a vector again costs less than looking
// every one up, and never changes the best, which only falls.
template <int kShape>
class DirectBatch {
 public:
  // The search's position, bounds and prediction are copied: the batch's own stores could otherwise
  // alias them and have every candidate load them again. What the centre gives every step of a pattern
  // is worked out here once.
  DirectBatch(Kivo2EncSearch* s, Kivo2EncVector centre, const Kivo2EncVector* offsets)
      : s_(s),
        centre_(centre),
        offsets_(offsets),
        lumaRef_(s->lumaRef),
        pitch_(s->lumaPitch),
        start_(s->start),
        minX_(s->minX[0]),
        maxX_(s->maxX[0]),
        minY_(s->minY[0]),
        maxY_(s->maxY[0]),
        centreOffset_(pitch_ * (centre.y >> 1) + (centre.x >> 1)),
        centrePlaceX_(ptrdiff_t{centre.x} - start_.x + kDiffBitsBias),
        centrePlaceY_(ptrdiff_t{centre.y} - start_.y + kDiffBitsBias) {}

  // Gathers the candidate at step and offset tag unless it is inadmissible. Flushes first when the
  // batch is full, and returns what that Flush returned, or -1.
  template <bool kInside>
  [[gnu::always_inline]] int Add(int32_t step, int tag) {
    const int32_t x = centre_.x + step * offsets_[tag].x, y = centre_.y + step * offsets_[tag].y;
    if (!kInside && !Admissible(x, y)) return -1;
    const int won = n_ == kBatch ? Flush() : -1;
    Put(n_++, lumaRef_ + pitch_ * (y >> 1) + (x >> 1), DiffBits<kInside>(x - start_.x) + DiffBits<kInside>(y - start_.y),
        step, tag);
    return won;
  }

  // Add for the whole of kPattern, whose offsets are the batch's, at step, flushing first only when the
  // pattern would not fit, and without a result. The centre and step are even, so each candidate's
  // block lies whole pixels of half the step apart from the centre's, and inside the bits table each
  // difference's bits are read from the centre's place in it. The count is kept apart from the batch's
  // arrays, whose stores could otherwise change it. kInTable: the caller has checked that every
  // difference lies in the bits table; kInside: that every candidate is admissible as well. blockSteps
  // are kPattern's for the batch's pitch.
  template <const Pattern& kPattern, bool kInside, bool kInTable>
  [[gnu::always_inline]] void AddPattern(int32_t step, const PatternBlockSteps<kPattern>& blockSteps) {
    static_assert(kInTable || !kInside);
    static_assert(kPattern.count <= kBatch);
    const Kivo2EncVector centre = centre_;
    if (n_ + kPattern.count > kBatch) Flush();
    ptrdiff_t n = n_;
    const uint8_t* const centreRef = lumaRef_ + centreOffset_;
    const ptrdiff_t columns = step >> 1, rows = pitch_ * columns;
    const uint8_t* const bitsX = kInTable ? kDiffBits.bits + centrePlaceX_ : nullptr;
    const uint8_t* const bitsY = kInTable ? kDiffBits.bits + centrePlaceY_ : nullptr;
    if (kInside) {
      // Every point is put: blocks, two at a time, bits, then steps and tags, each in a pass of its own,
      // so that few values are live at a time.
      static_assert(kPattern.count % 2 == 0);
      const __m128i columnsLanes = _mm_set1_epi64x(columns);
      const __m128i base = _mm_set1_epi64x(int64_t(uintptr_t(centreRef) - uint64_t(columns) * blockSteps.bias));
#pragma GCC unroll 8
      for (int i = 0; i < kPattern.count; i += 2) {
        const __m128i steps = _mm_load_si128(reinterpret_cast<const __m128i*>(blockSteps.steps + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(refs_ + n + i),
                         _mm_add_epi64(base, _mm_mul_epu32(columnsLanes, steps)));
      }
#pragma GCC unroll 16
      for (int i = 0; i < kPattern.count; ++i)
        bits_[n + i] = bitsX[step * kPattern.offsets[i].x] + bitsY[step * kPattern.offsets[i].y];
#pragma GCC unroll 16
      for (int i = 0; i < kPattern.count; ++i) {
        steps_[n + i] = step;
        tags_[n + i] = i;
      }
      n_ = int(n) + kPattern.count;
      return;
    }
#pragma GCC unroll 16
    for (int i = 0; i < kPattern.count; ++i) {
      const int32_t ox = kPattern.offsets[i].x, oy = kPattern.offsets[i].y;
      const int32_t x = centre.x + step * ox, y = centre.y + step * oy;
      if (!Admissible(x, y)) continue;
      const int bits =
          kInTable ? bitsX[step * ox] + bitsY[step * oy] : DiffBits<false>(x - start_.x) + DiffBits<false>(y - start_.y);
      Put(n++, centreRef + rows * oy + columns * ox, bits, step, i);
    }
    n_ = int(n);
  }

  // Measures and prices the gathered candidates and empties the batch: the tag of the last that became
  // the best, or -1.
  int Flush() {
    if (!n_) return -1;
    const Kivo2EncKernelTable& k = *s_->kernels;
    const uint8_t* const src = s_->src[0];
    Measure();
    int won = -1;
    // TryVector's test of the bits alone is left to the test after the SAD: adding a SAD, which is never
    // negative, cannot take a cost below the best. The batch is priced at once against the best cost
    // of its start; those below it are taken in order against the best of their turn, which only falls.
    // A 16x16 SAD, or a 32x16 one, is a whole number that float holds exactly: converted straight to
    // double it is the same number as TryVector's float.
    const double lambda = s_->lambda, weight = s_->weight;
    double bestCost = s_->bestCost;
    uint64_t cheaper = k.costsBelow(bits_, sads_, n_, lambda, weight, bestCost);
    // A 32x32 block's lower halves of the candidates below the best so far, measured together: most of
    // them are still below it in their turn, and those that are not are measured in vain.
    uint32_t lower[kBatch + 3];
    if (kShape) {
      const uint8_t* lowerRefs[kBatch + 3];
      int count = 0;
      for (uint64_t m = cheaper; m; m &= m - 1) lowerRefs[count++] = refs_[std::countr_zero(m)] + pitch_ * 16;
      MeasureSet(lower, lowerRefs, count, src + pitch_ * 16);
    }
    for (int at = 0; cheaper; cheaper &= cheaper - 1, ++at) {
      const int j = std::countr_zero(cheaper);
      double cost = bits_[j] * lambda + double(int32_t(sads_[j])) * weight;
      if (!(cost < bestCost)) continue;
      if (kShape) {
        // As TryVector<kInside, 1>: the upper half first, then the lower.
        cost = bits_[j] * lambda + float(sads_[j] + lower[at]) * weight;
        if (!(cost < bestCost)) continue;
      }
      const Kivo2EncVector offset = offsets_[tags_[j]];
      if (FinishDirect(s_, centre_.x + steps_[j] * offset.x, centre_.y + steps_[j] * offset.y, bits_[j], cost))
        won = tags_[j];
      bestCost = s_->bestCost;
    }
    n_ = 0;
    return won;
  }

 private:
  static constexpr int kBatch = 64;

  // The SADs of the gathered candidates' blocks (a 32x32 block's upper 32x16 areas).
  void Measure() { MeasureSet(sads_, refs_, n_, s_->src[0]); }

  // The SADs of n blocks of the batch's kind (16x16, or 32x16 areas) at refs against src: by eights,
  // then fours, the last padded with its own last block (refs and out have room for three more); one
  // left over alone.
  void MeasureSet(uint32_t* out, const uint8_t** refs, int n, const uint8_t* src) const {
    const Kivo2EncKernelTable& k = *s_->kernels;
    const int32_t pitch = int32_t(pitch_);
    for (int j = n; j % 4; ++j) refs[j] = refs[n - 1];
    int j = 0;
    for (; j + 7 < n; j += 8) (kShape ? k.sad32x16x8 : k.sad16x16x8)(out + j, refs + j, src, pitch, pitch);
    for (; j + 1 < n; j += 4) (kShape ? k.sad32x16x4 : k.sad16x16x4)(out + j, refs + j, src, pitch, pitch);
    if (j >= n) return;
    if (kShape == 0) {
      out[j] = k.sad16x16(refs[j], src, pitch, pitch);
      return;
    }
    uint32_t halves[2];
    k.sadPair16x16(halves, refs[j], src, pitch, pitch);
    out[j] = halves[0] + halves[1];
  }

  bool Admissible(int32_t x, int32_t y) const { return x >= minX_ && x <= maxX_ && y >= minY_ && y <= maxY_; }

  // Writes the candidate at step and offset tag, its block at ref in the reference and its bits, as
  // candidate j of a batch that has room.
  [[gnu::always_inline]] void Put(ptrdiff_t j, const uint8_t* ref, int bits, int32_t step, int tag) {
    refs_[j] = ref;
    bits_[j] = bits;
    steps_[j] = step;
    tags_[j] = tag;
  }

  Kivo2EncSearch* const s_;
  const Kivo2EncVector centre_;
  const Kivo2EncVector* const offsets_;
  const uint8_t* const lumaRef_;
  const ptrdiff_t pitch_;
  const Kivo2EncVector start_;
  const int32_t minX_, maxX_, minY_, maxY_;
  // The centre's block offset from the search's block and its differences' places in the bits table.
  const ptrdiff_t centreOffset_;
  const ptrdiff_t centrePlaceX_, centrePlaceY_;
  int n_ = 0;
  int bits_[kBatch], steps_[kBatch], tags_[kBatch];
  const uint8_t* refs_[kBatch + 3];
  uint32_t sads_[kBatch + 3];
};

// TryOffsets<kInside, 0> through a DirectBatch.
template <bool kInside>
int TryOffsetsDirect16(Kivo2EncSearch* s, Kivo2EncVector centre, int32_t step, const Pattern& pattern) {
  DirectBatch<0> batch(s, centre, pattern.offsets);
  int won = -1;
  for (int i = 0; i < pattern.count; ++i) {
    const int flushed = batch.Add<kInside>(step, i);
    if (flushed >= 0) won = flushed;
  }
  const int flushed = batch.Flush();
  return flushed >= 0 ? flushed : won;
}

// TryOffsets through the direct kernels when the centre and step are even and the metrics allow.
template <bool kInside>
int TryOffsetsDirectWhereEven(Kivo2EncSearch* s, Kivo2EncVector centre, int32_t step, const Pattern& pattern) {
  if (s->directAll && !((centre.x | centre.y | step) & 1)) {
    if (s->shape == 0) return TryOffsetsDirect16<kInside>(s, centre, step, pattern);
    if (s->shape == 1) return TryOffsets<kInside, 1>(s, centre, step, pattern);
    return TryOffsets<kInside, 2>(s, centre, step, pattern);
  }
  return TryOffsets<kInside, -1>(s, centre, step, pattern);
}

// The largest step x reach of a pattern around centre that keeps its differences from the prediction
// inside the bits table; negative when none does.
[[gnu::always_inline]] inline int32_t TableReach(const Kivo2EncSearch* s, Kivo2EncVector centre) {
  const int32_t dx = centre.x - s->start.x, dy = centre.y - s->start.y;
  return std::min({dx + kDiffBitsBias, kDiffBitsBias - 1 - dx, dy + kDiffBitsBias, kDiffBitsBias - 1 - dy});
}

// The same for keeping it inside the half-pel bounds, which lie inside the full-pel ones, as well.
[[gnu::always_inline]] inline int32_t InsideReach(const Kivo2EncSearch* s, Kivo2EncVector centre) {
  return std::min({centre.x - s->minX[1], s->maxX[1] - centre.x, centre.y - s->minY[1], s->maxY[1] - centre.y,
                   TableReach(s, centre)});
}

// Whether the pattern at step around centre lies inside, as InsideReach tells.
bool PatternInside(const Kivo2EncSearch* s, Kivo2EncVector centre, int32_t step, const Pattern& pattern) {
  return step * pattern.reach <= InsideReach(s, centre);
}

// Kivo2EncTryPattern. When the whole pattern lies inside, its vectors are tried without testing each.
int TryPattern(Kivo2EncSearch* s, Kivo2EncVector centre, int32_t step, const Pattern& pattern) {
  return PatternInside(s, centre, step, pattern) ? TryOffsetsDirectWhereEven<true>(s, centre, step, pattern)
                                                 : TryOffsetsDirectWhereEven<false>(s, centre, step, pattern);
}

// TrySteps on the direct path of blocks of kShape (0 or 1): the steps share batches.
template <const Pattern& kPattern, int kShape>
void TryStepsDirect(Kivo2EncSearch* s, Kivo2EncVector centre, int32_t first, int32_t last, int32_t stride) {
  DirectBatch<kShape> batch(s, centre, kPattern.offsets);
  const PatternBlockSteps<kPattern> blockSteps(s->lumaPitch);
  const int32_t insideReach = InsideReach(s, centre), tableReach = TableReach(s, centre);
  for (int32_t step = first; step <= last; step += stride) {
    const int32_t reach = step * kPattern.reach;
    if (reach <= insideReach)
      batch.template AddPattern<kPattern, true, true>(step, blockSteps);
    else if (reach <= tableReach)
      batch.template AddPattern<kPattern, false, true>(step, blockSteps);
    else
      batch.template AddPattern<kPattern, false, false>(step, blockSteps);
  }
  batch.Flush();
}

// TryPattern around centre at steps first, first + stride, .. up to last, in that order.
template <const Pattern& kPattern>
void TrySteps(Kivo2EncSearch* s, Kivo2EncVector centre, int32_t first, int32_t last, int32_t stride) {
  if (s->directAll && s->shape <= 1 && !((centre.x | centre.y | first | stride) & 1))
    return s->shape == 0 ? TryStepsDirect<kPattern, 0>(s, centre, first, last, stride)
                         : TryStepsDirect<kPattern, 1>(s, centre, first, last, stride);
  for (int32_t step = first; step <= last; step += stride) TryPattern(s, centre, step, kPattern);
}

// TryPattern of the offsets that do not lie within two steps of `tried` (null: none), around whose
// centre a square at the same step has been tried: any vector there was measured by the same metrics,
// and a vector measured again never becomes the best, whose cost only falls. The index of the last
// offset that became the best, or -1.
int TryPatternBeyond(Kivo2EncSearch* s, Kivo2EncVector centre, int32_t step, const Pattern& pattern,
                     const Kivo2EncVector* tried) {
  constexpr int kMost = kHexagon.count;  // the largest pattern continued
  if (!tried || pattern.count > kMost) return TryPattern(s, centre, step, pattern);
  Kivo2EncVector beyond[kMost];
  int index[kMost];
  int count = 0;
  const int32_t reach = 2 * step;
  for (int i = 0; i < pattern.count; ++i) {
    const int32_t dx = centre.x + step * pattern.offsets[i].x - tried->x;
    const int32_t dy = centre.y + step * pattern.offsets[i].y - tried->y;
    if (dx >= -reach && dx <= reach && dy >= -reach && dy <= reach) continue;
    beyond[count] = pattern.offsets[i];
    index[count++] = i;
  }
  if (!count) return -1;
  if (count == pattern.count) return TryPattern(s, centre, step, pattern);
  const int won = TryPattern(s, centre, step, {beyond, count, pattern.reach});
  return won < 0 ? -1 : index[won];
}

// The pattern at step around centre, then up to `rounds` three-point continuations around the last
// winning direction, stopping when a round finds nothing better. tried as for TryPatternBeyond.
void PatternWithContinuations(Kivo2EncSearch* s, const Pattern& pattern, int32_t step, int rounds,
                              const Kivo2EncVector* tried = nullptr) {
  const int count = pattern.count;
  int dir = TryPatternBeyond(s, *s->best, step, pattern, tried);
  for (int round = 0; round < rounds && dir >= 0; ++round) {
    const Kivo2EncVector three[3] = {pattern.offsets[(dir + count - 1) % count], pattern.offsets[dir],
                                     pattern.offsets[(dir + 1) % count]};
    // Three of the pattern's offsets reach no further than the pattern.
    const int won = TryPatternBeyond(s, *s->best, step, {three, 3, pattern.reach}, tried);
    dir = won < 0 ? -1 : (dir + count - 1 + won) % count;
  }
}

}  // namespace

void Kivo2EncMeasureCacheNewFrame(Kivo2EncMeasureCache* cache) {
  // Stamps take the measured words' bits above the plane bits; when they run out, the slots are
  // cleared and stamping starts again.
  if (++cache->stamp >> (32 - Kivo2EncMeasureCache::kStampShift)) {
    std::memset(cache->slot, 0, sizeof cache->slot);
    cache->stamp = 1;
  }
}

int Kivo2EncTryVector(Kivo2EncSearch* s, int32_t x, int32_t y) {
  static constexpr Kivo2EncVector kCentre[1] = {};
  return TryOffsetsDirectWhereEven<false>(s, {x, y}, 0, {kCentre, 1, 0}) + 1;
}

int Kivo2EncTryPattern(Kivo2EncSearch* s, Kivo2EncVector centre, int32_t step, const Kivo2EncVector* offsets,
                       int count) {
  return TryPattern(s, centre, step, MakePattern(offsets, count));
}

int Kivo2EncMotionSearch(const Kivo2EncSearchFrame& frame, int shapeRequest, Kivo2EncVector* best, int32_t px,
                         int32_t py, Kivo2EncVector start, const Kivo2EncVector* extra, int extraCount,
                         const Kivo2EncVector refine3[3], double* costAcc, double lambda, double weight,
                         Kivo2EncMeasureCache* cache, int searchId) {
  Kivo2EncSearch s;
  SetUpWindow(&s, frame, shapeRequest, px, py, start);
  s.cache = cache;
  s.searchId = searchId;
  s.lambda = lambda;
  s.weight = weight;
  s.best = best;
  *best = start;
  auto finish = [&] {
    *costAcc += s.bestCost;
    return s.bestBits;
  };
  // An invisible block keeps its prediction when its pixels add nothing to the cost.
  if (s.invisible) {
    UseMetrics(&s, KIVO2_ENC_METRIC_SATD);
    Kivo2EncTryVector(&s, start.x, start.y);
    if (s.bestBits >= 0 && s.bestCost <= s.bestBits * lambda) return finish();
    s.bestCost = kNoCost;
    s.bestBits = -1;
  }

  // Full-pel stage on SAD.
  UseMetrics(&s, KIVO2_ENC_METRIC_SAD);
  if (s.directAll) PrefetchAround(&s, start);
  const Kivo2EncVector even{RoundDownEven(start.x), RoundDownEven(start.y)};
  const Kivo2EncVector first{std::clamp(even.x, s.minX[0], std::max(s.minX[0], s.maxX[0])),
                             std::clamp(even.y, s.minY[0], std::max(s.minY[0], s.maxY[0]))};
  // The prediction itself costs its difference's bits only once; favour it by the rest.
  if (Kivo2EncTryVector(&s, first.x, first.y) && first == even) s.bestCost -= (s.bestBits - 2) * lambda;
  Kivo2EncTryVector(&s, 0, 0);
  for (int i = 0; i < extraCount; ++i) Kivo2EncTryVector(&s, RoundDownEven(extra[i].x), RoundDownEven(extra[i].y));

  if (s.bestBits >= 0) {
    if (s.bestCost > s.wideThreshold) {
      const Kivo2EncVector ringCentre = *best;
      TrySteps<kDiamond>(&s, ringCentre, 2, 126, 4);
      const Kivo2EncVector squareCentre = *best;
      TryPattern(&s, squareCentre, 2, kSquare);
      const Kivo2EncVector starCentre = *best;
      TrySteps<kStar>(&s, starCentre, 2, 32, 2);
      PatternWithContinuations(&s, kHexagon, 2, 7, &squareCentre);
      PatternWithContinuations(&s, kDiamond, 2, 7, &squareCentre);
    } else {
      PatternWithContinuations(&s, kDiamond, 2, 2);
    }
  }

  // Half-pel refinement on SATD, at full precision.
  const Kivo2EncVector found = *best;
  s.bestCost = kNoCost;
  UseMetrics(&s, KIVO2_ENC_METRIC_SATD);
  if (s.bestBits >= 0) Kivo2EncTryVector(&s, found.x, found.y);
  Kivo2EncTryVector(&s, start.x, start.y);
  for (int i = 0; i < extraCount; ++i) Kivo2EncTryVector(&s, extra[i].x, extra[i].y);
  for (int i = 0; i < 3; ++i) Kivo2EncTryVector(&s, refine3[i].x, refine3[i].y);
  if (s.bestCost < kNoCost) PatternWithContinuations(&s, kDiamond, 1, 7);
  if (s.bestCost >= kNoCost) s.bestBits = -1;
  return finish();
}

int Kivo2EncMotionSearchMB(Kivo2EncVector out[4], const Kivo2EncSearchFrame& frame, const Kivo2EncSearchMb& mb,
                           double x) {
  if (!(x > 0) || !std::isfinite(x)) return 0;
  // The measure cache was last touched a whole frame's searches ago; its refinement reads come after
  // the first quarter's full-pel stage, time enough for the lines to arrive.
  if (mb.cache)
    for (size_t at = 0; at < sizeof *mb.cache; at += 64) __builtin_prefetch(reinterpret_cast<const char*>(mb.cache) + at);
  const double lambda = 1 / x;
  const Kivo2EncVectorNeighbours& nb = mb.neighbours;
  static constexpr int kLeftOnlyOrder[4] = {0, 2, 1, 3}, kOrder[4] = {0, 1, 2, 3};
  const int* order = nb.left && !nb.above ? kLeftOnlyOrder : kOrder;
  Kivo2EncVector vectors[4] = {}, firstPred{}, firstTriple[3] = {};
  double quarters = lambda;
  for (int n = 0; n < 4; ++n) {
    const int k = order[n];
    Kivo2EncVector pred, triple[3];
    Kivo2EncPredictVector(&pred, triple, vectors, nb, k);
    if (k == 0) {
      firstPred = pred;
      std::copy(triple, triple + 3, firstTriple);
    }
    const double weight = mb.edgeFlags >> k & 1 ? kOutsideWeight : 1.0;
    if (Kivo2EncMotionSearch(frame, 0, &vectors[k], mb.px + 16 * (k & 1), mb.py + 16 * (k >> 1), pred, nullptr, 0,
                             triple, &quarters, lambda, weight, mb.cache, k) < 0)
      return 0;
  }
  double whole = lambda;
  Kivo2EncVector wholeVector;
  const double weight = (mb.edgeFlags & 15) == 15 ? kOutsideWeight : 1.0;
  const int bits = Kivo2EncMotionSearch(frame, 1, &wholeVector, mb.px, mb.py, firstPred, vectors, 4, firstTriple,
                                        &whole, lambda, weight, mb.cache, 4);
  if (bits >= 0 && whole < quarters) std::fill(vectors, vectors + 4, wholeVector);
  std::copy(vectors, vectors + 4, out);
  return 1;
}
