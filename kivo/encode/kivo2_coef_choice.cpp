#include "kivo/encode/kivo2_coef_choice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A way to code a block's tail: its cost (bits plus the savings given up by dropping coefficients),
// its bits alone, and the kept scan indexes.
struct Tail {
  double cost;
  uint32_t bits;
  uint64_t kept;
};

// The run costs of both sets as doubles, as the programme adds them.
struct RunCostsD {
  double cost[2][66];
};

const RunCostsD& RunCostsAsDoubles() {
  static const RunCostsD table = [] {
    RunCostsD t{};
    for (int set = 0; set < 2; ++set)
      for (int n = 0; n < 66; ++n) t.cost[set][n] = Kivo2EncRunCosts()[set][n];
    return t;
  }();
  return table;
}

// The cheapest next kept entry of one set's programme: its cost and index (-1: end of block).
struct Next {
  double cost;
  int k;
};

// Weighs entry k as the next kept one: without branches, as which one wins is data the processor
// cannot predict. The cost is taken when strictly smaller.
inline void Weigh(Next* best, double cost, int k) {
  const int32_t better = -int32_t(cost < best->cost);
  best->cost = std::min(best->cost, cost);
  best->k = (k & better) | (best->k & ~better);
}

// The dynamic programmes of one block under both run code sets, side by side: they walk the same
// entries with the same dropped savings and differ only in the run costs. Entries from the highest scan
// index down to the DC entry; after is the cheapest coding of everything above entry j's scan index
// when j is kept; with[j] adds j's own bits.
void ChooseBlock(const Kivo2EncCoefCandidates& list, Tail* out) {
  // A block without AC coefficients keeps nothing: its end of block alone outweighs the total saved.
  if (list.count == 1) {
    out[0] = out[1] = Tail{0, 0, 0};
    return;
  }
  const Kivo2EncRunCostTable& runs = Kivo2EncRunCosts();
  const RunCostsD& runsD = RunCostsAsDoubles();
  const double* run0 = runsD.cost[0];
  const double* run1 = runsD.cost[1];
  double withCost[2][64];
  uint32_t withBits[2][64];
  uint64_t withKept[2][64];
  for (int j = 0; j < list.count; ++j) {
    const Kivo2EncCoefCandidate& e = list.entry[j];
    Tail after[2] = {};
    if (e.pos != 63) {
      Next best0{run0[kKivo2RunCostEnd] + e.before, -1}, best1{run1[kKivo2RunCostEnd] + e.before, -1};
      double dropped = 0;
      int k = j - 1;
      // Both sets while both may still find a cheaper entry, then the one left.
      bool more0 = true, more1 = true;
      for (; k >= 0; --k) {
        const int gap = list.entry[k].pos - e.pos - 1;
        Weigh(&best0, run0[gap] + dropped + withCost[0][k], k);
        Weigh(&best1, run1[gap] + dropped + withCost[1][k], k);
        // A coefficient of magnitude 2 or more is never dropped.
        if (list.entry[k].cls >= 2) {
          more0 = more1 = false;
          break;
        }
        dropped += list.entry[k].saving;
        more0 = !(dropped > best0.cost);
        more1 = !(dropped > best1.cost);
        if (!more0 || !more1) break;
      }
      if (more0 != more1) {
        Next& best = more0 ? best0 : best1;
        const double* run = more0 ? run0 : run1;
        const double* cost = withCost[more0 ? 0 : 1];
        for (--k; k >= 0; --k) {
          Weigh(&best, run[list.entry[k].pos - e.pos - 1] + dropped + cost[k], k);
          if (list.entry[k].cls >= 2) break;
          dropped += list.entry[k].saving;
          if (dropped > best.cost) break;
        }
      }
      const Next* bests[2] = {&best0, &best1};
      for (int set = 0; set < 2; ++set) {
        const uint32_t* run = runs[set];
        const int n = bests[set]->k;
        after[set] = n < 0 ? Tail{bests[set]->cost, run[kKivo2RunCostEnd], 0}
                           : Tail{bests[set]->cost, run[list.entry[n].pos - e.pos - 1] + withBits[set][n], withKept[set][n]};
        if (j >= 7 && list.entry[j - 7].pos == e.pos + 7) {
          // Entries j - 1 .. j - 7 are the next seven scan indexes: one symbol, then their values.
          uint32_t bits = run[kKivo2RunCostSeven] + withBits[set][j - 7];
          uint64_t kept = withKept[set][j - 7];
          for (int i = j - 1; i > j - 7; --i) {
            bits += uint32_t(list.entry[i].bits);
            kept |= uint64_t(1) << list.entry[i].pos;
          }
          const double cost = withCost[set][j - 7] - withBits[set][j - 7] + bits;
          if (cost < after[set].cost) after[set] = {cost, bits, kept};
        }
      }
    }
    for (int set = 0; set < 2; ++set) {
      withCost[set][j] = after[set].cost + e.bits;
      withBits[set][j] = after[set].bits + uint32_t(e.bits);
      withKept[set][j] = after[set].kept | uint64_t(1) << e.pos;
    }
  }
  const int last = list.count - 1;
  for (int set = 0; set < 2; ++set) {
    out[set] = list.total > withCost[set][last]
                   ? Tail{withCost[set][last], withBits[set][last], withKept[set][last] & ~uint64_t(1)}
                   : Tail{0, 0, 0};
  }
}

uint32_t LastPos(uint64_t kept) { return kept ? uint32_t(63 - __builtin_clzll(kept)) : 0; }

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

double Kivo2EncSetBlockLambda(Kivo2EncCoefSettings* settings, Kivo2EncDistortionCallback callback, void* user,
                              double x, double scale) {
  settings->callback = callback;
  settings->user = user;
  settings->bothChosen = false;
  settings->scale = scale;
  settings->lambda = 0.134 * std::pow(scale, 1.573) * x;
  return settings->lambda;
}

void Kivo2EncCoefCosts(Kivo2EncCoefSettings* settings, const Kivo2EncQuantArea* quant, const Kivo2EncFloatArea& coefs,
                       int areaX, int areaY, int width, int height) {
  settings->quant = quant;
  settings->bothChosen = false;
  settings->areaX = areaX, settings->areaY = areaY;
  settings->width = width, settings->height = height;
  const float* weights = kKivo2EncWeights[quant->kind].data();
  for (int b = 0; b < 4; ++b) {
    Kivo2EncCoefCandidates& list = settings->blocks[b];
    const bool visible = areaX + 8 * (b & 1) < width && areaY + 8 * (b >> 1) < height;
    double sum = 0;
    int n = 0;
    for (uint64_t m = quant->nonzero[b] & ~uint64_t(1); m; m &= ~(uint64_t(1) << LastPos(m))) {
      const int i = int(LastPos(m));
      const int k = kKivo2ZigZag[i];
      const int c = quant->cls[i][b];
      const float o = coefs.v[k][b] * weights[k];
      const float kept = float(quant->value[i][b]) * quant->dequantFactor - o;
      const double saving = visible ? settings->lambda * double(o * o - kept * kept) : 0.0;
      list.entry[n++] = {i, c + 1 + (c > 3 ? c - 3 : 0), c, saving, sum};
      sum += saving;
    }
    list.entry[n++] = {0, 0, 0, 0.0, sum};
    list.count = n;
    list.total = sum;
  }
}

int Kivo2EncChooseCoefs(Kivo2EncCoefSettings* s, Kivo2EncCoefChoice* result, float* distOut, double* costAcc,
                        int codeSet, bool skip) {
  std::memset(result, 0, sizeof *result);
  alignas(16) int16_t coefs[4][64] = {};
  if (skip || s->areaX >= s->width || s->areaY >= s->height) {
    *distOut = 0;
    (void)s->callback(s->user, coefs, 0);
    return 0;
  }
  // The call for set 0 chooses under both sets; the call for set 1 that follows it takes its own.
  if (codeSet == 0 || !s->bothChosen) {
    for (int b = 0; b < 4; ++b) {
      Tail t[2];
      ChooseBlock(s->blocks[b], t);
      for (int set = 0; set < 2; ++set) {
        s->chosenKept[set][b] = t[set].kept;
        s->chosenBits[set][b] = t[set].bits;
      }
    }
  }
  s->bothChosen = codeSet == 0;
  uint32_t lastPos = 0, bits = 0;
  bool beyondTwo = false;
  for (int b = 0; b < 4; ++b) {
    const Tail t{0, s->chosenBits[codeSet][b], s->chosenKept[codeSet][b]};
    if (!t.kept) continue;
    result->kept[b] = t.kept;
    result->bits[b] = t.bits;
    result->count[b] = uint32_t(__builtin_popcountll(t.kept));
    result->flags |= (1u << b) | (codeSet ? 1u << (16 + b) : 0u);
    bits += t.bits;
    lastPos |= LastPos(t.kept) << (8 * b);
    beyondTwo |= (t.kept & ~uint64_t(7)) != 0;
    Kivo2EncDequantise(coefs[b], *s->quant, b, t.kept);
  }
  // Dropping everything is weighed only when the kept coefficients all lie at scan index 1 or 2.
  alignas(16) int16_t noCoefs[4][64];
  if (!beyondTwo) std::memset(noCoefs, 0, sizeof noCoefs);
  const double dropAll = beyondTwo ? 1e300 : s->callback(s->user, noCoefs, 0) * s->scale;
  const float kept = s->callback(s->user, coefs, lastPos);
  const double keep = kept * s->scale + bits;
  if (keep > dropAll) {
    if (beyondTwo) std::memset(noCoefs, 0, sizeof noCoefs);
    *distOut = s->callback(s->user, noCoefs, 0);
    *costAcc += dropAll;
    std::memset(result, 0, sizeof *result);
    return 0;
  }
  *distOut = kept;
  *costAcc += keep;
  return int(bits);
}
