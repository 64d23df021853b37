#include "kivo/encode/kivo2_coef_choice.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "kivo/encode/kivo2_enc_kernel_sets.h"
#include "kivo/encode/kivo2_enc_kernels.h"

namespace {

constexpr int ValueBits(int c) { return c + 1 + (c > 3 ? c - 3 : 0); }

// The margin of the candidate lists whose savings are small enough (see BlockCosts).
constexpr double kSmallMargin = 0x1p-6;

// Built apart from its one caller, so that the caller's check for the built table stays small enough to
// inline where the costs are taken for every area.
[[gnu::noinline]] Kivo2EncRunCostsD BuildRunCostsAsDoubles() {
  Kivo2EncRunCostsD t{};
  for (int set = 0; set < 2; ++set) {
    const uint32_t* run = Kivo2EncRunCosts()[set];
    for (int n = 0; n < 66; ++n) t.cost[n][set] = t.costTwice[n][set] = t.costTwice[n][set + 2] = run[n];
    t.leastFrom[63][set] = run[63];
    for (int n = 62; n >= 0; --n) t.leastFrom[n][set] = std::min(t.leastFrom[n + 1][set], double(run[n]));
  }
  for (int c = 0; c < 16; ++c) {
    t.valueBitsHigh[c] = uint64_t(ValueBits(c)) << 32;
    for (int gap = 0; gap < 64; ++gap) {
      t.keptTopLeast[gap + 1][c] = ValueBits(c) + std::min(t.leastFrom[gap][0], t.leastFrom[gap][1]);
    }
  }
  double sevenLink = 1e300;
  for (int set = 0; set < 2; ++set)
    sevenLink = std::min(sevenLink, t.cost[kKivo2RunCostSeven][set] - 6 * t.cost[0][set]);
  const double sevenTopShift = std::min(0.0, sevenLink - std::min(t.leastFrom[0][0], t.leastFrom[0][1]));
  for (int c = 0; c < 16; ++c) t.keptTopLeast[0][c] = t.keptTopLeast[1][c] + sevenTopShift;
  for (auto& row : t.keptTopLeast) {
    for (double& least : row) least -= kSmallMargin;
  }
  return t;
}

// Forced inline: GCC would otherwise leave a call for every area.
[[gnu::always_inline]] inline const Kivo2EncRunCostsD& RunCostsAsDoubles() {
  static const Kivo2EncRunCostsD table = BuildRunCostsAsDoubles();
  return table;
}

// Selects a where the mask is set, else b.
inline __m128d Select(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}
inline __m128i Select(__m128d mask, __m128i a, __m128i b) {
  return _mm_castpd_si128(Select(mask, _mm_castsi128_pd(a), _mm_castsi128_pd(b)));
}

// The dynamic programmes of one block under both run code sets, side by side in the two lanes of
// each vector (lane = set): they walk the same entries with the same dropped savings and differ only in
// the run costs. Entries from the highest scan index down to the DC entry; after is the cheapest coding
// of everything above entry j's scan index when j is kept; with[j] adds j's own bits. The bits of each
// coding (whole numbers, exact as doubles) and its kept scan indexes ride in lanes of their own beside
// its cost, so a lane takes a candidate's cost, bits and kept set by one mask. Which candidate wins is
// data the processor cannot predict, so it is chosen without branches; a candidate is taken when
// strictly cheaper, and each lane stops weighing where its own programme stops.
//
// Keeping entry k next after j costs run + (savings between them) + with[k], which is
// before[j] + run + reach(k) with reach(k) = with[k] - before[k] - saving[k]. The least reach of the
// entries still ahead of the inner walk (reach[k] covers entries 0 .. k - 1) plus the least run their
// gaps allow bounds every candidate left: once the best cost found lies a margin below that bound, no
// later candidate can be strictly cheaper and the lane stops. The margin covers the rounding of the
// programme's sums (list.margin; infinite where savings are too large for it).
void ChooseBlock(Kivo2EncCoefSettings* s, int b, const Kivo2EncRunCostsD& runsD) {
  const Kivo2EncCoefCandidates& list = s->blocks[b];
  s->chosenKept[0][b] = s->chosenKept[1][b] = 0;
  s->chosenBits[0][b] = s->chosenBits[1][b] = 0;
  s->chosenCount[0][b] = s->chosenCount[1][b] = 0;
  // A list of the DC entry alone keeps nothing: the block has no AC coefficients (its end of block
  // alone outweighs the total saved), or none that either set may keep.
  if (list.count == 1) return;
  const Kivo2EncCoefCandidate* entry = list.entry;
  const int count = list.count;
  // Per entry, both sets' cheapest coding with the entry kept, and the least reach of the entries
  // before it; one record so that the walks address them from one pointer.
  struct Step {
    alignas(16) double withCost[2];
    double withBits[2];
    uint64_t withKept[2];
    double reach[2];
  };
  Step steps[65];
  const __m128d endRun = _mm_load_pd(runsD.cost[kKivo2RunCostEnd]);
  const __m128d sevenRun = _mm_load_pd(runsD.cost[kKivo2RunCostSeven]);
  _mm_store_pd(steps[0].reach, _mm_set1_pd(std::numeric_limits<double>::infinity()));
  // Entry j - 1's with, kept at hand: every entry weighs it first.
  __m128d prevWith = _mm_setzero_pd(), prevWithBits = _mm_setzero_pd();
  __m128i prevWithKept = _mm_setzero_si128();
  for (int j = 0; j < count; ++j) {
    const Kivo2EncCoefCandidate& e = entry[j];
    __m128d best = _mm_setzero_pd(), bestBits = _mm_setzero_pd();
    __m128i bestKept = _mm_setzero_si128();
    if (e.pos != 63) {
      best = _mm_add_pd(endRun, _mm_set1_pd(e.before));
      bestBits = endRun;
      // Entry j - 1 with nothing dropped: both lanes weigh it, so the cheaper of the two costs is the
      // strictly cheaper one (or the end of block on a tie).
      if (j > 0) {
        const Kivo2EncCoefCandidate& n = entry[j - 1];
        const __m128d run = _mm_load_pd(runsD.cost[n.pos - e.pos - 1]);
        const __m128d cost = _mm_add_pd(run, prevWith);
        const __m128d better = _mm_cmplt_pd(cost, best);
        best = _mm_min_pd(cost, best);
        bestBits = Select(better, _mm_add_pd(run, prevWithBits), bestBits);
        bestKept = Select(better, prevWithKept, bestKept);
      }
      // A coefficient of magnitude 2 or more is never dropped.
      if (j > 1 && entry[j - 1].cls < 2) {
        const __m128d floor = _mm_set1_pd(e.before - list.margin);
        const int gap = entry[j - 1].pos - e.pos - 1;
        __m128d dropped = _mm_set1_pd(entry[j - 1].saving);
        const __m128d bound =
            _mm_add_pd(_mm_add_pd(floor, _mm_load_pd(steps[j - 1].reach)), _mm_load_pd(runsD.leastFrom[gap + 1]));
        __m128d active = _mm_andnot_pd(_mm_cmpgt_pd(dropped, best), _mm_cmpnle_pd(best, bound));
        for (int k = j - 2; k >= 0 && _mm_movemask_pd(active); --k) {
          const int gapK = entry[k].pos - e.pos - 1;
          const __m128d run = _mm_load_pd(runsD.cost[gapK]);
          const __m128d cost = _mm_add_pd(_mm_add_pd(run, dropped), _mm_load_pd(steps[k].withCost));
          const __m128d better = _mm_and_pd(_mm_cmplt_pd(cost, best), active);
          best = Select(better, cost, best);
          bestBits = Select(better, _mm_add_pd(run, _mm_load_pd(steps[k].withBits)), bestBits);
          bestKept = Select(better, _mm_load_si128(reinterpret_cast<const __m128i*>(steps[k].withKept)), bestKept);
          if (entry[k].cls >= 2) break;
          dropped = _mm_add_pd(dropped, _mm_set1_pd(entry[k].saving));
          const __m128d boundK =
              _mm_add_pd(_mm_add_pd(floor, _mm_load_pd(steps[k].reach)), _mm_load_pd(runsD.leastFrom[gapK + 1]));
          const __m128d stop = _mm_or_pd(_mm_cmpgt_pd(dropped, best), _mm_cmple_pd(best, boundK));
          active = _mm_andnot_pd(stop, active);
        }
      }
      // Entries j - 1 .. j - 7 may be the next seven scan indexes: one symbol, then their values. Its
      // cost is entry j - 7's with its bits swapped for the symbol's and the values'; it keeps entry
      // j - 7's set and the six indexes between.
      if (j >= 7 && entry[j - 7].pos == e.pos + 7) {
        uint32_t sevenValueBits = 0;
        for (int i = j - 1; i > j - 7; --i) sevenValueBits += uint32_t(entry[i].bits);
        const __m128d inner = _mm_load_pd(steps[j - 7].withBits);
        const __m128d bits = _mm_add_pd(_mm_add_pd(sevenRun, inner), _mm_set1_pd(double(sevenValueBits)));
        const __m128d cost = _mm_add_pd(_mm_sub_pd(_mm_load_pd(steps[j - 7].withCost), inner), bits);
        const __m128d better = _mm_cmplt_pd(cost, best);
        best = _mm_min_pd(cost, best);
        bestBits = Select(better, bits, bestBits);
        const __m128i six = _mm_set1_epi64x(int64_t(uint64_t(0x3F) << (e.pos + 1)));
        const __m128i sevenKept = _mm_load_si128(reinterpret_cast<const __m128i*>(steps[j - 7].withKept));
        bestKept = Select(better, _mm_or_si128(sevenKept, six), bestKept);
      }
    }
    const __m128d ownBits = _mm_set1_pd(double(e.bits));
    const __m128d with = _mm_add_pd(best, ownBits);
    _mm_store_pd(steps[j].withCost, with);
    prevWith = with;
    prevWithBits = _mm_add_pd(bestBits, ownBits);
    _mm_store_pd(steps[j].withBits, prevWithBits);
    prevWithKept = _mm_or_si128(bestKept, _mm_set1_epi64x(int64_t(uint64_t(1) << e.pos)));
    _mm_store_si128(reinterpret_cast<__m128i*>(steps[j].withKept), prevWithKept);
    const __m128d reachOfJ = _mm_sub_pd(_mm_sub_pd(with, _mm_set1_pd(e.before)), _mm_set1_pd(e.saving));
    _mm_store_pd(steps[j + 1].reach, _mm_min_pd(reachOfJ, _mm_load_pd(steps[j].reach)));
  }
  const int last = count - 1;
  for (int set = 0; set < 2; ++set) {
    if (!(list.total > steps[last].withCost[set])) continue;
    s->chosenKept[set][b] = steps[last].withKept[set] & ~uint64_t(1);
    s->chosenBits[set][b] = uint32_t(steps[last].withBits[set]);
    s->chosenCount[set][b] = uint32_t(std::popcount(s->chosenKept[set][b]));
  }
}


// The thread's four blocks without AC coefficients: the callbacks fill no more than their DC slots, so
// they stay clear for every rebuild from the DCs alone.
int16_t (*NoAcBlocks())[64] {
  alignas(16) thread_local int16_t blocks[4][64] = {};
  return blocks;
}

uint32_t LastPos(uint64_t kept) { return kept ? uint32_t(63 - __builtin_clzll(kept)) : 0; }

// The candidate list of block b (see Kivo2EncCoefCosts) from the gains of its kept values
// (Kivo2EncQuantiseScanKernel); a block that is not visible saves nothing. One form per visibility, so
// that the loop over the nonzero values holds no choice.
//
// The list leaves out the topmost coefficients that neither programme keeps. Let t be the topmost
// coefficient a coding keeps. Dropping t as well gives up t's saving and spends neither its value bits
// nor its link below: a run of at least gap(t) zeros (gap(t) the zeros down to the next nonzero
// coefficient), or, when t heads seven in a row, the seven symbol less the six runs of 0 that take its
// place; the end of block stays where it was, as t is not at scan index 63. When t's saving lies a
// margin below the least of these under either set (keptTopLeast holds that least less the margin),
// every coding whose topmost kept coefficient is t costs more than one without t, under both sets, by
// more than the rounding of the programmes' sums. Taken from the top down, each coefficient so found
// is the topmost kept one of any coding that keeps it, so neither programme keeps any of them. Leaving
// their codings out changes nothing either programme chooses: the cheapest coding's own sums are formed
// as before (the savings left out still count in every before), and the costs of the others can only
// grow.
template <bool kVisible>
[[gnu::always_inline]] inline void BlockCosts(Kivo2EncCoefCandidates* list, const Kivo2EncQuantArea& quant,
                                              const float (*gain)[4], int b, double lambda,
                                              const Kivo2EncRunCostsD& runs) {
  const uint8_t* classes = &quant.cls[0][b];
  const float* gains = &gain[0][b];
  const auto savingAt = [&](unsigned i) { return kVisible ? lambda * double(gains[4 * i]) : 0.0; };
  const uint64_t nonzero = quant.nonzero[b] & ~uint64_t(1);
  // From the highest nonzero scan index down to the DC, whose bit ends each walk.
  const uint64_t withDc = nonzero | 1;
  double sum = 0;
  double least = 0;  // the least saving, if below 0
  uint64_t m = withDc;
  if (!(nonzero >> 63)) {
    // Bit i of headsSeven: indexes i - 1 .. i - 7 are nonzero too (index 0 being the DC).
    const uint64_t below1 = withDc << 1, below2 = below1 & below1 << 1, below4 = below2 & below2 << 2;
    const uint64_t headsSeven = below4 & below4 << 3;
    // i and next: the scan indexes of the coefficient weighed and of the nonzero one below it. Index i
    // is the top of m: it heads seven in a row when headsSeven's bits in m exceed the rest of m.
    for (unsigned i = unsigned(63 ^ __builtin_clzll(m)); i != 0;) {
      const uint64_t rest = m ^ uint64_t(1) << i;
      const unsigned next = unsigned(63 ^ __builtin_clzll(rest));
      const unsigned row = i - next - unsigned((headsSeven & m) > rest);
      const double saving = savingAt(i);
      if (!(saving < runs.keptTopLeast[row][classes[4 * i]])) break;
      sum += saving;
      least = std::min(saving, least);
      // The register of least, held across the loop's end: the compiler would otherwise keep the
      // starting value apart and flag in the loop whether it has run.
      asm("" : "+x"(least));
      m = rest;
      i = next;
    }
  }
  // The entries from the scan indexes in top down, the savings above them summing to before.
  const auto listFrom = [&](uint64_t top, double before) {
    Kivo2EncCoefCandidate* entry = list->entry;
    for (uint64_t left = top; left != 1; ++entry) {
      const unsigned i = unsigned(63 ^ __builtin_clzll(left));
      left ^= uint64_t(1) << i;
      const unsigned c = classes[4 * i];
      const double saving = savingAt(i);
      // The scan index and bits in one store, as the entry holds them side by side.
      const uint64_t posAndBits = runs.valueBitsHigh[c] | i;
      static_assert(offsetof(Kivo2EncCoefCandidate, bits) == offsetof(Kivo2EncCoefCandidate, pos) + 4);
      std::memcpy(&entry->pos, &posAndBits, sizeof posAndBits);
      entry->cls = int(c);
      entry->saving = saving;
      entry->before = before;
      before += saving;
      least = std::min(saving, least);
    }
    *entry++ = {0, 0, 0, 0.0, before};
    list->count = int(entry - list->entry);
    list->total = before;
  };
  listFrom(m, sum);
  // With the savings' sizes summing below 2^24 (not for a NaN or infinity), every cost the programme
  // forms stays below 2^25, so each sum rounds by at most 2^-28 and its longest chains of them by far
  // less than 2^-6. Larger savings leave no margin to leave coefficients out by: the list is built
  // again, whole. The sizes are summed top down, as the savings are; without a saving below 0 the two
  // sums add the same numbers in the same order, so the total is their sum too (a NaN in either makes
  // both NaN).
  double size = list->total;
  if (least < 0) {
    size = 0;
    for (uint64_t left = withDc; left != 1; left ^= uint64_t(1) << (63 ^ __builtin_clzll(left))) {
      size += std::fabs(savingAt(unsigned(63 ^ __builtin_clzll(left))));
    }
  }
  const bool small = size < 0x1p24;
  if (!small && m != withDc) listFrom(withDc, 0.0);
  list->margin = small ? kSmallMargin : std::numeric_limits<double>::infinity();
}

// The list of a block without AC coefficients, as BlockCosts makes it: the DC entry alone, nothing
// saved.
void DcOnlyList(Kivo2EncCoefCandidates* list) {
  list->entry[0] = {0, 0, 0, 0.0, 0.0};
  list->count = 1;
  list->total = 0;
  list->margin = kSmallMargin;
}

// One block of an area that lies partly outside the picture.
template <bool kVisible>
[[gnu::noinline]] void OneBlockCosts(Kivo2EncCoefCandidates* list, const Kivo2EncQuantArea& quant,
                                     const float (*gain)[4], int b, double lambda, const Kivo2EncRunCostsD& runs) {
  BlockCosts<kVisible>(list, quant, gain, b, lambda, runs);
}

// The four blocks of an area wholly inside the picture, most areas, without a test of visibility. A
// block without AC coefficients (about one in five) gets its list of the DC entry alone. Out of line
// and not unrolled, the loop keeps the constants of the lists in registers from block to block and
// takes fewer instructions than four calls of a block's own function (measured with GCC 12).
[[gnu::noinline]] void VisibleAreaCosts(Kivo2EncCoefCandidates* lists, const Kivo2EncQuantArea& quant,
                                        const float (*gain)[4], double lambda, const Kivo2EncRunCostsD& runs) {
#pragma GCC unroll 1
  for (int b = 0; b < 4; ++b) {
    if (quant.nonzero[b] & ~uint64_t(1)) {
      BlockCosts<true>(&lists[b], quant, gain, b, lambda, runs);
    } else {
      DcOnlyList(&lists[b]);
    }
  }
}

}  // namespace

const Kivo2EncRunCostTable& Kivo2EncRunCosts() {
  static const struct Tables {
    Kivo2EncRunCostTable t;
    Tables() : t{} {
      for (int set = 0; set < 2; ++set) {
        const uint8_t* len = kKivo2RunCodeLength[set];
        for (int n = 0; n < 64; ++n) t[set][n] = n <= 10 ? len[n] : len[kKivo2RunEscape] + 6u;
        t[set][kKivo2RunCostEnd] = len[kKivo2RunEnd];
        t[set][kKivo2RunCostSeven] = len[kKivo2RunSeven];
      }
    }
  } tables;
  return tables.t;
}

void Kivo2EncInitRunCosts() { (void)Kivo2EncRunCosts(); }

void Kivo2EncChooseBlocks(Kivo2EncCoefSettings* settings, const Kivo2EncRunCostsD& runs) {
  for (int b = 0; b < 4; ++b) ChooseBlock(settings, b, runs);
}

double Kivo2EncSetBlockLambda(Kivo2EncCoefSettings* settings, Kivo2EncDistortionCallback callback, void* user,
                              double x, double scale) {
  settings->callback = callback;
  settings->user = user;
  settings->bothChosen = false;
  settings->scale = scale;
  settings->noAc = NoAcBlocks();
  // A macroblock's planes and tries ask for the same few scales over and over, luma's and chroma's in
  // turn: the two asked for last are kept.
  thread_local double lastScale[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  thread_local double lastPower[2] = {0, 0};
  if (scale != lastScale[0]) {
    if (scale != lastScale[1]) lastScale[1] = scale, lastPower[1] = std::pow(scale, 1.573);
    std::swap(lastScale[0], lastScale[1]);
    std::swap(lastPower[0], lastPower[1]);
  }
  settings->lambda = 0.134 * lastPower[0] * x;
  return settings->lambda;
}

void Kivo2EncCoefCosts(Kivo2EncCoefSettings* settings, const Kivo2EncQuantArea* quant, const float (*gain)[4],
                       int areaX, int areaY, int width, int height) {
  settings->quant = quant;
  settings->bothChosen = false;
  settings->areaX = areaX, settings->areaY = areaY;
  settings->width = width, settings->height = height;
  const Kivo2EncRunCostsD& runs = RunCostsAsDoubles();
  // Bit b: block b starts inside the visible picture (blocks 0 and 2 on the left, 0 and 1 on top).
  const unsigned columns = (areaX < width ? 5u : 0u) | (areaX + 8 < width ? 10u : 0u);
  const unsigned rows = (areaY < height ? 3u : 0u) | (areaY + 8 < height ? 12u : 0u);
  const unsigned visible = columns & rows;
  if (visible == 15) {
    VisibleAreaCosts(settings->blocks, *quant, gain, settings->lambda, runs);
    return;
  }
  for (int b = 0; b < 4; ++b) {
    if (visible >> b & 1) {
      OneBlockCosts<true>(&settings->blocks[b], *quant, gain, b, settings->lambda, runs);
    } else {
      OneBlockCosts<false>(&settings->blocks[b], *quant, gain, b, settings->lambda, runs);
    }
  }
}

int Kivo2EncChooseCoefs(Kivo2EncCoefSettings* s, Kivo2EncCoefChoice* result, float* distOut, double* costAcc,
                        int codeSet, bool skip) {
  s->tookSetZero = false;
  if (skip || s->areaX >= s->width || s->areaY >= s->height) {
    std::memset(result, 0, sizeof *result);
    *distOut = 0;
    (void)s->callback(s->user, s->noAc, 0);
    return 0;
  }
  // The call for set 0 chooses under both sets; the call for set 1 that follows it takes its own.
  const bool followsSetZero = codeSet == 1 && s->bothChosen;
  if (!followsSetZero) Kivo2EncKernels().chooseBlocks(s, RunCostsAsDoubles());
  s->bothChosen = codeSet == 0;
  const uint64_t* chosen = s->chosenKept[codeSet];
  // Nothing kept: the rebuild from the DCs is both the kept and the dropped coding, and costs no bits.
  if (!(chosen[0] | chosen[1] | chosen[2] | chosen[3])) {
    std::memset(result, 0, sizeof *result);
    const uint64_t* setZero = s->chosenKept[0];
    s->tookSetZero = followsSetZero && !(setZero[0] | setZero[1] | setZero[2] | setZero[3]);
    if (!s->tookSetZero) s->dcOnlyDistortion = s->callback(s->user, s->noAc, 0);
    const float d = s->dcOnlyDistortion;
    *distOut = d;
    *costAcc += d * s->scale;
    return 0;
  }
  // A block that keeps nothing was chosen no bits and no count either.
  std::memcpy(result->kept, chosen, sizeof result->kept);
  std::memcpy(result->bits, s->chosenBits[codeSet], sizeof result->bits);
  std::memcpy(result->count, s->chosenCount[codeSet], sizeof result->count);
  int16_t (*coefs)[64] = s->keptCoefs;
  uint32_t lastPos = 0, bits = 0, coded = 0;
  bool beyondTwo = false;
  for (int b = 0; b < 4; ++b) {
    const uint64_t kept = chosen[b];
    if (!kept) {
      Kivo2EncClearBlock(coefs[b]);
      continue;
    }
    coded |= 1u << b;
    bits += result->bits[b];
    lastPos |= LastPos(kept) << (8 * b);
    beyondTwo |= (kept & ~uint64_t(7)) != 0;
    coefs[b][0] = 0;  // the rest of the block is cleared by the dequantisation
    // Set 0's call left this block dequantised when both sets keep the same coefficients.
    if (!followsSetZero || kept != s->chosenKept[0][b]) Kivo2EncDequantise(coefs[b], *s->quant, b, kept);
  }
  result->flags = coded | (codeSet ? coded << 16 : 0u);
  // Keeping what set 0 kept rebuilds the same: set 0's distortions serve, and so does its
  // reconstruction when both sets settle alike between keeping and dropping everything.
  const bool keptAsSetZero = followsSetZero && std::equal(chosen, chosen + 4, s->chosenKept[0]);
  float dropped = s->dcOnlyDistortion, kept = s->keptDistortion;
  if (!keptAsSetZero) {
    // Dropping everything is weighed only when the kept coefficients all lie at scan index 1 or 2.
    if (!beyondTwo) dropped = s->callback(s->user, s->noAc, 0);
    kept = s->callback(s->user, coefs, lastPos);
  }
  const double dropAll = beyondTwo ? 1e300 : dropped * s->scale;
  const double keep = kept * s->scale + bits;
  const bool dropsAll = keep > dropAll;
  if (keptAsSetZero && dropsAll == s->droppedAll) {
    s->tookSetZero = true;
  } else if (dropsAll) {
    dropped = s->callback(s->user, s->noAc, 0);  // the rebuild left in place is the coding kept
  } else if (keptAsSetZero) {
    (void)s->callback(s->user, coefs, lastPos);
  }
  s->dcOnlyDistortion = dropped, s->keptDistortion = kept, s->droppedAll = dropsAll;
  if (dropsAll) {
    *distOut = dropped;
    *costAcc += dropAll;
    std::memset(result, 0, sizeof *result);
    return 0;
  }
  *distOut = kept;
  *costAcc += keep;
  return int(bits);
}
