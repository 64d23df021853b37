/*
 * Works out which quantised coefficients of four blocks are worth their bits. The candidate list
 * runs from high to low scan index and holds the distortion each coefficient saves. ChooseBlock
 * finds the cheapest path through such a list, and Kivo2EncChooseCoefsReference weighs the kept
 * set against dropping everything by calling the caller's rebuild. The last rebuild call matches
 * the returned choice on every path, so the order of those calls matters.
 */
#include "kivo/encode/testing/kivo2_coef_choice_reference.h"

#include <cstring>
#include <limits>

namespace {

// The cheapest coding of a block's tail found so far: its cost (bits plus the savings given up), its
// bits and its kept scan indexes.
struct Path {
  double cost;
  uint32_t bits;
  uint64_t kept;
};

// One block under the run costs `runs`, entries from the highest scan index down to the DC entry.
Path ChooseBlock(const Kivo2EncCoefCandidates& list, const uint32_t* runs) {
  // with[j] is the cheapest coding from entry j up to scan index 63, given that j is kept; smaller
  // j are higher scan indexes and so already solved.
  Path with[64];
  for (int j = 0; j < list.count; ++j) {
    const Kivo2EncCoefCandidate& e = list.entry[j];
    Path after{0, 0, 0};
    if (e.pos != 63) {
      after = {double(runs[kKivo2RunCostEnd]) + e.before, runs[kKivo2RunCostEnd], 0};
      double dropped = 0;
      for (int k = j - 1; k >= 0; --k) {
        const uint32_t run = runs[list.entry[k].pos - e.pos - 1];
        const double cost = double(run) + dropped + with[k].cost;
        if (cost < after.cost) after = {cost, run + with[k].bits, with[k].kept};
        // A run may not pass over an entry of class 2 or more; only the end code can give it up.
        if (list.entry[k].cls >= 2) break;
        dropped += list.entry[k].saving;
        if (dropped > after.cost) break;
      }
      // Positions are distinct and descending, so entry j - 7 lying exactly 7 higher means all
      // seven positions after e are candidates; one code then keeps them all.
      if (j >= 7 && list.entry[j - 7].pos == e.pos + 7) {
        uint32_t bits = runs[kKivo2RunCostSeven] + with[j - 7].bits;
        uint64_t kept = with[j - 7].kept;
        for (int i = j - 1; i > j - 7; --i) {
          bits += uint32_t(list.entry[i].bits);
          kept |= uint64_t(1) << list.entry[i].pos;
        }
        const double cost = with[j - 7].cost - with[j - 7].bits + bits;
        if (cost < after.cost) after = {cost, bits, kept};
      }
    }
    with[j] = {after.cost + e.bits, after.bits + uint32_t(e.bits), after.kept | uint64_t(1) << e.pos};
  }
  const Path& dc = with[list.count - 1];
  // Dropping all costs list.total and no bits, and wins ties. An invisible block has a total of 0
  // and so keeps nothing.
  return list.total > dc.cost ? Path{dc.cost, dc.bits, dc.kept & ~uint64_t(1)} : Path{0, 0, 0};
}

}  // namespace

Kivo2EncCoefCandidates Kivo2EncCoefCandidatesReference(const Kivo2EncQuantArea& quant, const Kivo2EncFloatArea& coefs,
                                                       int b, double lambda, bool visible) {
  Kivo2EncCoefCandidates list{};
  const float* weights = kKivo2EncWeights[quant.kind].data();
  double sum = 0;
  for (int i = 63; i >= 1; --i) {
    if (!(quant.nonzero[b] >> i & 1)) continue;
    const int k = kKivo2ZigZag[i];
    const int c = quant.cls[i][b];
    const float o = coefs.v[k][b] * weights[k];
    const float error = float(quant.value[i][b]) * quant.dequantFactor - o;
    const double saving = visible ? lambda * double(o * o - error * error) : 0.0;
    // Class 5 takes 5 + 1 + 2 = 8 bits; the last field is the savings of higher entries only, so
    // it is stored before sum grows.
    list.entry[list.count++] = {i, c + 1 + (c > 3 ? c - 3 : 0), c, saving, sum};
    sum += saving;
  }
  list.entry[list.count++] = {0, 0, 0, 0.0, sum};
  list.total = sum;
  list.margin = std::numeric_limits<double>::infinity();
  return list;
}

int Kivo2EncChooseCoefsReference(const Kivo2EncCoefSettings& s, Kivo2EncCoefChoice* result, float* distOut,
                                 double* costAcc, int codeSet, bool skip) {
  std::memset(result, 0, sizeof *result);
  alignas(16) int16_t coefs[4][64] = {}, noCoefs[4][64] = {};
  if (skip || s.areaX >= s.width || s.areaY >= s.height) {
    *distOut = 0;
    (void)s.callback(s.user, coefs, 0);
    return 0;
  }
  uint32_t lastPos = 0, bits = 0;
  bool beyondTwo = false;
  for (int b = 0; b < 4; ++b) {
    const Path p = ChooseBlock(s.blocks[b], Kivo2EncRunCosts()[codeSet]);
    if (!p.kept) continue;
    result->kept[b] = p.kept;
    result->bits[b] = p.bits;
    result->count[b] = uint32_t(__builtin_popcountll(p.kept));
    result->flags |= (1u << b) | (codeSet ? 1u << (16 + b) : 0u);
    bits += p.bits;
    lastPos |= uint32_t(63 - __builtin_clzll(p.kept)) << (8 * b);
    // Mask 7 covers scan indexes 0 to 2; anything kept above them rules out dropping the area.
    beyondTwo |= (p.kept & ~uint64_t(7)) != 0;
    Kivo2EncDequantise(coefs[b], *s.quant, b, p.kept);
  }
  const double dropAll = beyondTwo ? 1e300 : s.callback(s.user, noCoefs, 0) * s.scale;
  const float kept = s.callback(s.user, coefs, lastPos);
  const double keep = kept * s.scale + bits;
  if (keep > dropAll) {
    // Cleared again so that this rebuild does not depend on what the first call left in the array.
    std::memset(noCoefs, 0, sizeof noCoefs);
    *distOut = s.callback(s.user, noCoefs, 0);
    *costAcc += dropAll;
    std::memset(result, 0, sizeof *result);
    return 0;
  }
  *distOut = kept;
  *costAcc += keep;
  return int(bits);
}
