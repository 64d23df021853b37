// AVX2 form of the coefficient choice's programmes (Kivo2EncChooseBlocks in kivo2_coef_choice.cpp
// explains them). Each coding's cost and bits under both run code sets share one 256-bit vector
// (cost 0, cost 1, bits 0, bits 1), so one addition of a run (twice over) forms a candidate's cost and
// bits and one blend takes both; the kept scan indexes stay in a 128-bit vector beside it. Every cost
// and bits is the base form's sum of the same two numbers (a bits lane that has no savings to add adds
// 0, which leaves its whole number as it is), so both forms choose the same coefficients; only the
// reaches that end the walks are summed in another order, within the margin that covers their rounding.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kivo/encode/kivo2_coef_choice.h"
#include "kivo/encode/kivo2_enc_kernel_sets.h"

namespace {

// Bit n of a kept set in both lanes.
struct KeptBits {
  alignas(16) uint64_t bit[64][2];
  constexpr KeptBits() : bit{} {
    for (int n = 0; n < 64; ++n) bit[n][0] = bit[n][1] = uint64_t(1) << n;
  }
};
constexpr KeptBits kKeptBits;

// x in the cost lanes, 0 in the bits lanes.
inline __m256d CostLanes(__m128d x) { return _mm256_zextpd128_pd256(x); }
// A mask of the cost lanes spread over the bits lanes too. Its users take the 128-bit mask back from
// the spread one, so that the spread can happen in place (vinsertf128, one cycle on the chain from one
// entry's cheapest coding to the next) rather than as a copy across lanes (vperm2f128, three).
inline __m256d BothHalves(__m128d mask) { return _mm256_insertf128_pd(_mm256_castpd128_pd256(mask), mask, 1); }

// The programmes of a block that has AC coefficients and may keep some.
[[gnu::always_inline]] inline void ChooseBlock(Kivo2EncCoefSettings* s, int b, const Kivo2EncRunCostsD& runs) {
  const Kivo2EncCoefCandidates& list = s->blocks[b];
  const Kivo2EncCoefCandidate* entry = list.entry;
  const int count = list.count;
  struct Step {
    __m256d with;   // cost and bits of the cheapest coding with the entry kept
    __m128i kept;   // its kept scan indexes
    __m128d reach;  // least reach of the entries before it down to one of magnitude 2 or more
  };
  Step steps[65];
  const __m256d endRun = _mm256_load_pd(runs.costTwice[kKivo2RunCostEnd]);
  const __m128d sevenRun = _mm_load_pd(runs.cost[kKivo2RunCostSeven]);
  steps[0].reach = _mm_set1_pd(std::numeric_limits<double>::infinity());
  __m256d prevWith;
  __m128i prevKept;
  // Entry j kept after the cheapest coding above it: its own bits added.
  auto keep = [&](int j, __m256d best, __m128i bestKept) {
    const Kivo2EncCoefCandidate& e = entry[j];
    const __m256d with = _mm256_add_pd(best, _mm256_set1_pd(double(e.bits)));
    steps[j].with = prevWith = with;
    prevKept = _mm_or_si128(bestKept, _mm_load_si128(reinterpret_cast<const __m128i*>(kKeptBits.bit[e.pos])));
    steps[j].kept = prevKept;
  };
  // The first entry has only the end of block above it, and at scan index 63 not even that.
  const __m128d firstBefore = _mm_set1_pd(entry[0].before);
  const __m256d firstBest =
      entry[0].pos == 63 ? _mm256_setzero_pd() : _mm256_add_pd(endRun, CostLanes(firstBefore));
  keep(0, firstBest, _mm_setzero_si128());
  // Entry j from 1 on; from 7 on, entries j - 1 .. j - 7 may be the next seven scan indexes.
  auto weigh = [&](int j, auto mayFollowSeven) __attribute__((always_inline)) {
    const Kivo2EncCoefCandidate& e = entry[j];
    const __m128d before = _mm_set1_pd(e.before);
    // Entry j - 1's reach, taken as its with less entry j's before (its own before and saving summed):
    // that sum differs from the exact one by a rounding the bounds' margin covers.
    const __m128d reachOfPrev = _mm_sub_pd(_mm256_castpd256_pd128(prevWith), before);
    __m256d best = _mm256_add_pd(endRun, CostLanes(before));
    __m128i bestKept;
    {  // entry j - 1 next, nothing dropped
      const Kivo2EncCoefCandidate& n = entry[j - 1];
      const __m256d cost = _mm256_add_pd(_mm256_load_pd(runs.costTwice[n.pos - e.pos - 1]), prevWith);
      const __m256d better = BothHalves(_mm_cmplt_pd(_mm256_castpd256_pd128(cost), _mm256_castpd256_pd128(best)));
      best = _mm256_blendv_pd(best, cost, better);
      bestKept = _mm_and_si128(_mm_castpd_si128(_mm256_castpd256_pd128(better)), prevKept);
    }
    // Entries further down, over dropped coefficients of magnitude 1 (at j = 1 there are none).
    if ((decltype(mayFollowSeven)::value || j > 1) && entry[j - 1].cls < 2) {
      steps[j].reach = _mm_min_pd(reachOfPrev, steps[j - 1].reach);
      const __m128d floor = _mm_sub_pd(before, _mm_set1_pd(list.margin));
      const int gap = entry[j - 1].pos - e.pos - 1;
      __m128d dropped = _mm_set1_pd(entry[j - 1].saving);
      const __m128d bound = _mm_add_pd(_mm_add_pd(floor, steps[j - 1].reach), _mm_load_pd(runs.leastFrom[gap + 1]));
      __m128d bestCost = _mm256_castpd256_pd128(best);
      __m128d active = _mm_andnot_pd(_mm_cmpgt_pd(dropped, bestCost), _mm_cmpnle_pd(bestCost, bound));
      for (int k = j - 2; _mm_movemask_pd(active); --k) {
        const int gapK = entry[k].pos - e.pos - 1;
        const __m256d runDropped = _mm256_add_pd(_mm256_load_pd(runs.costTwice[gapK]), CostLanes(dropped));
        const __m256d cost = _mm256_add_pd(runDropped, steps[k].with);
        const __m256d better = BothHalves(_mm_and_pd(_mm_cmplt_pd(_mm256_castpd256_pd128(cost), bestCost), active));
        best = _mm256_blendv_pd(best, cost, better);
        bestCost = _mm256_castpd256_pd128(best);
        bestKept = _mm_castpd_si128(
            _mm_blendv_pd(_mm_castsi128_pd(bestKept), _mm_castsi128_pd(steps[k].kept), _mm256_castpd256_pd128(better)));
        if (entry[k].cls >= 2 || k == 0) break;
        dropped = _mm_add_pd(dropped, _mm_set1_pd(entry[k].saving));
        const __m128d boundK =
            _mm_add_pd(_mm_add_pd(floor, steps[k].reach), _mm_load_pd(runs.leastFrom[gapK + 1]));
        const __m128d stop = _mm_or_pd(_mm_cmpgt_pd(dropped, bestCost), _mm_cmple_pd(bestCost, boundK));
        active = _mm_andnot_pd(stop, active);
      }
    } else {
      // No walk passes entry j - 1 (nor any entry at j = 1).
      steps[j].reach = reachOfPrev;
    }
    if constexpr (decltype(mayFollowSeven)::value) {
      if (entry[j - 7].pos == e.pos + 7) {
        const Kivo2EncCoefCandidate* at = &e;
        const uint32_t sevenValueBits = uint32_t(at[-1].bits) + uint32_t(at[-2].bits) + uint32_t(at[-3].bits) +
                                        uint32_t(at[-4].bits) + uint32_t(at[-5].bits) + uint32_t(at[-6].bits);
        const __m256d seventh = steps[j - 7].with;
        const __m128d inner = _mm256_extractf128_pd(seventh, 1);
        const __m128d bits = _mm_add_pd(_mm_add_pd(sevenRun, inner), _mm_set1_pd(double(sevenValueBits)));
        const __m128d cost = _mm_add_pd(_mm_sub_pd(_mm256_castpd256_pd128(seventh), inner), bits);
        const __m256d better = BothHalves(_mm_cmplt_pd(cost, _mm256_castpd256_pd128(best)));
        best = _mm256_blendv_pd(best, _mm256_insertf128_pd(_mm256_castpd128_pd256(cost), bits, 1), better);
        const __m128i between = _mm_set1_epi64x(int64_t(uint64_t(0x3F) << (e.pos + 1)));
        const __m128i sevenKept = _mm_or_si128(steps[j - 7].kept, between);
        bestKept = _mm_castpd_si128(
            _mm_blendv_pd(_mm_castsi128_pd(bestKept), _mm_castsi128_pd(sevenKept), _mm256_castpd256_pd128(better)));
      }
    }
    keep(j, best, bestKept);
  };
  int j = 1;
  for (const int noSeven = std::min(7, count); j < noSeven; ++j) weigh(j, std::false_type{});
  for (; j < count; ++j) weigh(j, std::true_type{});
  alignas(32) double with[4];
  alignas(16) uint64_t kept[2];
  _mm256_store_pd(with, steps[count - 1].with);
  _mm_store_si128(reinterpret_cast<__m128i*>(kept), steps[count - 1].kept);
  for (int set = 0; set < 2; ++set) {
    if (!(list.total > with[set])) continue;
    s->chosenKept[set][b] = kept[set] & ~uint64_t(1);
    s->chosenBits[set][b] = uint32_t(with[2 + set]);
    s->chosenCount[set][b] = uint32_t(std::popcount(s->chosenKept[set][b]));
  }
}

}  // namespace

void Kivo2EncChooseBlocksAvx2(Kivo2EncCoefSettings* settings, const Kivo2EncRunCostsD& runs) {
  std::memset(settings->chosenKept, 0, sizeof settings->chosenKept);
  std::memset(settings->chosenBits, 0, sizeof settings->chosenBits);
  std::memset(settings->chosenCount, 0, sizeof settings->chosenCount);
  for (int b = 0; b < 4; ++b) {
    const Kivo2EncCoefCandidates& list = settings->blocks[b];
    if (list.count > 1) ChooseBlock(settings, b, runs);
  }
}
