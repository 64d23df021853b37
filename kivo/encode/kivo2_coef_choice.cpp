#include "kivo/encode/kivo2_coef_choice.h"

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

// The dynamic programme of one block: entries from the highest scan index down to the DC entry.
// after is the cheapest coding of everything above entry j's scan index when j is kept; with[j] adds
// j's own bits.
Tail ChooseBlock(const Kivo2EncCoefCandidates& list, const uint32_t* run) {
  Tail with[64];
  for (int j = 0; j < list.count; ++j) {
    const Kivo2EncCoefCandidate& e = list.entry[j];
    Tail after{0, 0, 0};
    if (e.pos != 63) {
      after = {run[kKivo2RunCostEnd] + e.before, run[kKivo2RunCostEnd], 0};
      double dropped = 0;
      for (int k = j - 1; k >= 0; --k) {
        const uint32_t r = run[list.entry[k].pos - e.pos - 1];
        const double cost = r + dropped + with[k].cost;
        if (cost < after.cost) after = {cost, r + with[k].bits, with[k].kept};
        // A coefficient of magnitude 2 or more is never dropped.
        if (list.entry[k].cls >= 2) break;
        dropped += list.entry[k].saving;
        if (dropped > after.cost) break;
      }
      if (j >= 7 && list.entry[j - 7].pos == e.pos + 7) {
        // Entries j - 1 .. j - 7 are the next seven scan indexes: one symbol, then their values.
        uint32_t bits = run[kKivo2RunCostSeven] + with[j - 7].bits;
        uint64_t kept = with[j - 7].kept;
        for (int k = j - 1; k > j - 7; --k) {
          bits += uint32_t(list.entry[k].bits);
          kept |= uint64_t(1) << list.entry[k].pos;
        }
        const double cost = with[j - 7].cost - with[j - 7].bits + bits;
        if (cost < after.cost) after = {cost, bits, kept};
      }
    }
    with[j] = {after.cost + e.bits, after.bits + uint32_t(e.bits), after.kept | uint64_t(1) << e.pos};
  }
  const Tail& dc = with[list.count - 1];
  if (list.total > dc.cost) return {dc.cost, dc.bits, dc.kept & ~uint64_t(1)};
  return {0, 0, 0};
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
  settings->scale = scale;
  settings->lambda = 0.134 * std::pow(scale, 1.573) * x;
  return settings->lambda;
}

void Kivo2EncCoefCosts(Kivo2EncCoefSettings* settings, const Kivo2EncQuantArea* quant, const Kivo2EncFloatArea& coefs,
                       int areaX, int areaY, int width, int height) {
  settings->quant = quant;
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
  const uint32_t* run = Kivo2EncRunCosts()[codeSet];
  uint32_t lastPos = 0, bits = 0;
  bool beyondTwo = false;
  for (int b = 0; b < 4; ++b) {
    const Tail t = ChooseBlock(s->blocks[b], run);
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
  alignas(16) int16_t noCoefs[4][64] = {};
  const double dropAll = beyondTwo ? 1e300 : s->callback(s->user, noCoefs, 0) * s->scale;
  const float kept = s->callback(s->user, coefs, lastPos);
  const double keep = kept * s->scale + bits;
  if (keep > dropAll) {
    *distOut = s->callback(s->user, noCoefs, 0);
    *costAcc += dropAll;
    std::memset(result, 0, sizeof *result);
    return 0;
  }
  *distOut = kept;
  *costAcc += keep;
  return int(bits);
}
