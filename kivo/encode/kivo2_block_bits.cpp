#include "kivo/encode/kivo2_block_bits.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Class code of class c (1..12): c - 1 one-bits, then a zero-bit.
inline void PutClass(Kivo2EncBitWriter* w, int c) { Kivo2EncPutBits(w, (1u << (c - 1)) - 1, unsigned(c)); }

constexpr int FloorLog2(uint32_t x) { return 31 - std::countl_zero(x); }

void PutCoefficient(Kivo2EncBitWriter* w, int v, int c) {
  PutClass(w, c);
  uint32_t m = uint32_t(v < 0 ? -v : v);
  if (c > 3) Kivo2EncPutBits(w, m - (1u << (c - 3)) - 2, unsigned(c - 3));
  Kivo2EncPutBits(w, v < 0 ? 1 : 0, 1);
}

// Zero runs and values of one block's kept coefficients, from scan index 1.
void WalkBlock(Kivo2EncBitWriter* s, const Kivo2EncQuantArea& area, int b, uint64_t kept, int set) {
  const uint8_t* len = kKivo2RunCodeLength[set];
  const uint16_t* code = kKivo2RunCodeValue[set];
  kept &= ~uint64_t(1);
  int p = 1;
  int pending = 0;  // coefficients still to write before the next run symbol
  while (p < 64) {
    if (pending == 0) {
      uint64_t rest = kept >> p;
      if (rest == 0) {
        Kivo2EncPutBits(s, code[kKivo2RunEnd], len[kKivo2RunEnd]);
        return;
      }
      if ((rest & 0x7F) == 0x7F && len[kKivo2RunSeven] < 7 * len[0]) {
        Kivo2EncPutBits(s, code[kKivo2RunSeven], len[kKivo2RunSeven]);
        pending = 7;
      } else {
        int z = std::countr_zero(rest);
        if (z <= 10) {
          Kivo2EncPutBits(s, code[z], len[z]);
        } else {
          Kivo2EncPutBits(s, code[kKivo2RunEscape], len[kKivo2RunEscape]);
          Kivo2EncPutBits(s, uint32_t(z), 6);
        }
        p += z;
        pending = 1;
      }
    }
    PutCoefficient(s, area.value[p][b], area.cls[p][b]);
    ++p;
    --pending;
  }
}

inline int32_t Median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// x clamped between lo <= hi as a minimum of a maximum, which compiles to conditional moves where
// std::clamp branches.
inline int32_t ClampOrdered(int32_t x, int32_t lo, int32_t hi) { return std::min(std::max(x, lo), hi); }

// The smaller and the larger of a and b by a mask: the compiler turns the plain forms in
// GradientPredict into a branch on the order of the DCs, which no predictor guesses.
inline int32_t MaskedMin(int32_t a, int32_t b) { return b ^ ((a ^ b) & -int32_t(a < b)); }
inline int32_t MaskedMax(int32_t a, int32_t b) { return b ^ ((a ^ b) & -int32_t(a > b)); }

// clamp(L + M - K) between the smallest and largest of the three.
inline int32_t GradientPredict(int32_t l, int32_t m, int32_t k) {
  return MaskedMin(MaskedMax(l + m - k, MaskedMin(MaskedMin(l, m), k)), MaskedMax(MaskedMax(l, m), k));
}

inline int32_t DcReconstruct(int32_t e, int r, int32_t m, int32_t lo, int32_t hi) {
  return ClampOrdered(e + ((r * m + 512) >> 10), lo, hi);
}

// Weight of the squared error of a DC that lies outside the picture.
constexpr double kOutsideWeight = 1.1687185e-11;

// Elias gamma code of g (1 .. 2^17 - 1) read least significant bit first.
void PutGamma(Kivo2EncBitWriter* w, uint32_t g) {
  int k = FloorLog2(g);
  if (k < 16) {
    Kivo2EncPutBits(w, 1u << k, unsigned(k + 1));
    Kivo2EncPutBits(w, g, unsigned(k));
  } else {
    Kivo2EncPutBits(w, 0, 16);
    Kivo2EncPutBits(w, g, 16);
  }
}

}  // namespace

// ---- Values -------------------------------------------------------------------------------------

namespace {

// What Kivo2EncWriteValue appends for v: the class code, the extra bits and the sign bit unless v is
// 0, as one code of up to 21 bits (first bit in bit 0).
struct ValueCode {
  uint32_t bits;
  uint32_t length;
};
constexpr ValueCode CodeOfValue(int v) {
  const uint32_t m = uint32_t(v < 0 ? -v : v);
  const int c = m < 4 ? int(m) + 1 : FloorLog2(m - 2) + 4;
  uint32_t bits = (1u << (c - 1)) - 1, length = uint32_t(c);
  if (m >= 4) {
    const int k = c - 4;
    bits |= ((m - 2) & ((1u << k) - 1)) << length;
    length += uint32_t(k);
  }
  if (v != 0) bits |= uint32_t(v < 0) << length++;
  return {bits, length};
}

// The codes of -511..511, which the DC residuals take, by v + 511.
constexpr auto kValueCodes = [] {
  std::array<ValueCode, 2 * kKivo2MaxDcResidual + 1> t{};
  for (int v = -kKivo2MaxDcResidual; v <= kKivo2MaxDcResidual; ++v) t[size_t(v + kKivo2MaxDcResidual)] = CodeOfValue(v);
  return t;
}();

}  // namespace

void Kivo2EncWriteValue(Kivo2EncBitWriter* w, int v) {
  const ValueCode code = v >= -kKivo2MaxDcResidual && v <= kKivo2MaxDcResidual
                             ? kValueCodes[size_t(v + kKivo2MaxDcResidual)]
                             : CodeOfValue(v);
  Kivo2EncPutBits(w, code.bits, code.length);
}

int Kivo2EncValueBits(int v) {
  uint32_t m = uint32_t(v < 0 ? -v : v);
  if (m == 0) return 1;
  if (m < 4) return int(m) + 2;
  return 2 * FloorLog2(m - 2) + 5;
}

int Kivo2EncMagnitudeClass(uint32_t m) { return m < 4 ? int(m) : FloorLog2(m - 2) + 3; }

// ---- AC coefficients ----------------------------------------------------------------------------

const uint8_t kKivo2RunCodeLength[2][kKivo2RunSymbols] = {
    {1, 3, 4, 9, 9, 7, 7, 9, 8, 9, 9, 9, 2, 5},
    {1, 3, 4, 4, 5, 7, 5, 6, 7, 8, 8, 7, 3, 6},
};
const uint16_t kKivo2RunCodeValue[2][kKivo2RunSymbols] = {
    {1, 0, 4, 44, 108, 12, 76, 172, 236, 300, 364, 428, 2, 28},
    {1, 4, 0, 8, 2, 50, 10, 18, 58, 122, 250, 114, 6, 26},
};

void Kivo2EncWriteCoefs(const Kivo2EncQuantArea& area, Kivo2EncBitWriter* w, const Kivo2EncCoefChoice& choice) {
  for (int b = 0; b < 4; ++b) {
    if (!(choice.flags >> b & 1)) continue;
    WalkBlock(w, area, b, choice.kept[b], int(choice.flags >> (16 + b) & 1));
  }
}

uint32_t Kivo2EncBlockBits(const Kivo2EncQuantArea& area, int b, uint64_t kept, int set) {
  Kivo2EncBitWriter counter;
  Kivo2EncBitWriterInit(&counter, nullptr, 0);
  WalkBlock(&counter, area, b, kept, set);
  return uint32_t(Kivo2EncBitCount(&counter));
}

// ---- DC values ----------------------------------------------------------------------------------

constexpr uint8_t kKivo2DcCodingOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

const int32_t kKivo2DcDequant[37] = {
    1024,   1218,   1448,   1722,   2048,   2435,   2896,   3444,   4096,   4871,   5793,   6889,   8192,
    9742,   11585,  13777,  16384,  19484,  23170,  27555,  32768,  38968,  46341,  55109,  65536,  77936,
    92682,  110218, 131072, 155872, 185364, 220436, 262144, 311744, 370728, 440872, 524288,
};

namespace {

// Where a prediction takes its values (see Kivo2EncDcPredictor).
constexpr int kFromLeft = 16, kFromAbove = 20, kFromAboveLeft = 24, kFromZero = 25, kFromCorner = 26;
constexpr int kPredictValues = 27;

// The coding position of cell n.
constexpr int PositionOf(int n) {
  int i = 0;
  while (i < 15 && kKivo2DcCodingOrder[i] != n) ++i;
  return i;
}

// A table from its predictor kind per cell. Kinds: 0 the constant (1024 at the corner, else 0); 1 the
// left DC; 2 the left DC carried on away from the one below it, clamp(2J - K) between J and K; 3 the
// same with the above DC and the above-right one; 4 the gradient of above, left and above-left; 5 and 9
// the above row's or the left column's first two carried on; 6..8 the gradient with the above row,
// 10..12 with the left column, 13 with the three neighbours. Cells are then held by coding position.
constexpr Kivo2EncDcPredictor PredictorOf(const uint8_t (&kinds)[16], bool intraCorner) {
  Kivo2EncDcPredictor t{};
  const auto at = [](int from) { return uint8_t(from < 16 ? PositionOf(from) : from); };
  for (int n = 0; n < 16; ++n) {
    const int k = kinds[n];
    int p = n - 4, q = n - 1, r = n - 5;  // kind 4
    if (k == 0) p = q = r = intraCorner ? kFromCorner : kFromZero;
    if (k == 1) p = q = r = n - 1;
    if (k == 2) p = q = n - 1, r = n + 3;
    if (k == 3) p = q = n - 4, r = n - 3;
    if (k == 5) p = q = kFromAbove, r = kFromAbove + 1;
    if (k >= 6 && k <= 8) p = kFromAbove + k - 5, q = n - 1, r = kFromAbove + k - 6;
    if (k == 9) p = q = kFromLeft, r = kFromLeft + 1;
    if (k >= 10 && k <= 12) p = n - 4, q = kFromLeft + k - 9, r = kFromLeft + k - 10;
    if (k == 13) p = kFromAbove, q = kFromLeft, r = kFromAboveLeft;
    uint8_t* from = t.from[PositionOf(n)];
    from[0] = at(p), from[1] = at(q), from[2] = at(r);
  }
  t.intraCorner = intraCorner;
  return t;
}

}  // namespace

const Kivo2EncDcPredictor kKivo2DcPredictCorner = PredictorOf({0, 1, 2, 1, 3, 4, 4, 4, 3, 4, 4, 4, 3, 4, 4, 4}, true);
const Kivo2EncDcPredictor kKivo2DcPredictInter = PredictorOf({0, 1, 2, 1, 3, 4, 4, 4, 3, 4, 4, 4, 3, 4, 4, 4}, false);
const Kivo2EncDcPredictor kKivo2DcPredictAbove = PredictorOf({5, 6, 7, 8, 3, 4, 4, 4, 3, 4, 4, 4, 3, 4, 4, 4}, false);
const Kivo2EncDcPredictor kKivo2DcPredictLeft = PredictorOf({9, 1, 2, 1, 10, 4, 4, 4, 11, 4, 4, 4, 12, 4, 4, 4}, false);
const Kivo2EncDcPredictor kKivo2DcPredictBoth = PredictorOf({13, 6, 7, 8, 10, 4, 4, 4, 11, 4, 4, 4, 12, 4, 4, 4}, false);

const Kivo2EncDcPredictor& Kivo2EncDcPredictorFor(bool intra, bool hasLeft, bool hasAbove) {
  if (!intra) return kKivo2DcPredictInter;
  if (hasLeft) return hasAbove ? kKivo2DcPredictBoth : kKivo2DcPredictLeft;
  return hasAbove ? kKivo2DcPredictAbove : kKivo2DcPredictCorner;
}

namespace {

// The values a prediction reads, with the DCs by coding position still to come (zero until
// reconstructed).
struct PredictValues {
  int32_t v[kPredictValues];
  // Filled by whole vectors: the compiler clears an array this long with a string store, whose start-up
  // costs more than the rest of a short plane's prediction.
  explicit PredictValues(const Kivo2EncDcNeighbours& nb) {
    const auto store = [this](int at, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(v + at), x); };
    for (int k = 0; k < kFromLeft; k += 4) store(k, _mm_setzero_si128());
    store(kFromLeft, _mm_loadu_si128(reinterpret_cast<const __m128i*>(nb.left)));
    store(kFromAbove, _mm_loadu_si128(reinterpret_cast<const __m128i*>(nb.above)));
    v[kFromAboveLeft] = nb.aboveLeft, v[kFromZero] = 0, v[kFromCorner] = 1024;
  }
};

// Predicted DC of the cell at coding position i: a table look-up and no branch, as the kinds change
// from cell to cell.
[[gnu::always_inline]] inline int32_t PredictDC(const Kivo2EncDcPredictor& t, int i, const int32_t* v) {
  return GradientPredict(v[t.from[i][0]], v[t.from[i][1]], v[t.from[i][2]]);
}

}  // namespace

int32_t Kivo2EncPredictDC(const Kivo2EncDcPredictor& kinds, int n, const int32_t a[16], const Kivo2EncDcNeighbours& nb) {
  PredictValues values(nb);
  for (int i = 0; i < 16; ++i) values.v[i] = a[kKivo2DcCodingOrder[i]];
  return PredictDC(kinds, PositionOf(n), values.v);
}

namespace {

// A DC residual r by r + 511: its bits (Kivo2EncValueBits), the residual one step toward 0 (0 stays
// 0) and that one's bits, looked up together as every residual weighs both.
struct ResidualStep {
  uint8_t bits, stepBits;
  int16_t step;
};
constexpr auto kResidualSteps = [] {
  std::array<ResidualStep, 2 * kKivo2MaxDcResidual + 1> t{};
  for (int r = -kKivo2MaxDcResidual; r <= kKivo2MaxDcResidual; ++r) {
    const int step = r - (r > 0) + (r < 0);
    t[size_t(r + kKivo2MaxDcResidual)] = {uint8_t(CodeOfValue(r).length), uint8_t(CodeOfValue(step).length),
                                          int16_t(step)};
  }
  return t;
}();

// x rounded half away from zero into -511..511 (NaN to -511), without a branch: the sign of x decides
// too often to be guessed. x + 0.5 and x - 0.5 round alike up to the sign, so truncating x plus half
// with x's sign gives the sign times floor(|x| + 0.5). The bounds are taken as a maximum and a
// minimum that return their second operand for a NaN.
inline int RoundHalfAway(double x) {
  constexpr double kMax = kKivo2MaxDcResidual;
  const __m128d bounded = _mm_min_sd(_mm_max_sd(_mm_set_sd(x), _mm_set_sd(-kMax)), _mm_set_sd(kMax));
  const __m128d half = _mm_or_pd(_mm_and_pd(bounded, _mm_set_sd(-0.0)), _mm_set_sd(0.5));
  return _mm_cvttsd_si32(_mm_add_sd(bounded, half));
}

// Bit i set when the DC at coding position i lies outside the picture: a luma quarter's bit spreads
// over its four DCs.
inline unsigned OutsideByPosition(unsigned outsideMask, int areas) {
  if (areas != 4) return outsideMask;
  unsigned spread = 0;
  for (int k = 0; k < 4; ++k) spread |= (outsideMask >> k & 1) * (15u << 4 * k);
  return spread;
}

// Copies a plane's DCs, 16 for four areas, else 4, as one of two fixed-size copies.
inline void CopyDcs(int32_t* to, const int32_t* from, int areas) {
  if (areas == 4) {
    std::memcpy(to, from, 16 * sizeof *to);
  } else {
    std::memcpy(to, from, 4 * sizeof *to);
  }
}

// The coding with residuals at DC quantiser d: residuals and reconstruction in coding order, and its
// bits (the leading 1 with them) in *bitsOut. Returns its cost, or stops and returns a lower bound of
// it as soon as that reaches stopAt (the residuals and reconstruction are then incomplete). One form
// for planes with DCs outside the picture, one for the rest.
template <bool kAnyOutside>
double CodeResiduals(int16_t* residuals, int32_t* recon, uint32_t* bitsOut, const Kivo2EncDcNeighbours& nb,
                     const Kivo2EncDcPredictor& kinds, const float* dcs, double weight, int d, int32_t lo, int32_t hi,
                     int areas, unsigned outsideAt, double stopAt) {
  const int32_t m = kKivo2DcDequant[d];
  static const auto kFactors = [] {
    std::array<double, std::size(kKivo2DcDequant)> f{};
    for (size_t i = 0; i < f.size(); ++i) f[i] = std::exp2(-int(i) / 4.0);
    return f;
  }();
  const double factor = kFactors[size_t(d)];
  // Every term of the cost is at least 0 and every residual takes at least one bit, so the bits so far,
  // one per DC still to come, and the error so far never exceed the cost. A negative or NaN weight
  // gives no bound: a NaN stop is never reached.
  const double stop = weight >= 0 ? stopAt : std::numeric_limits<double>::quiet_NaN();
  const int count = areas * 4;
  PredictValues values(nb);
  int32_t* a = values.v;
  // The bits so far (the leading 1 with them) and one for every DC still to come: the bits at the end.
  uint32_t bitsBound = 1 + uint32_t(count);
  double distortion = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t e = PredictDC(kinds, i, a);
    const bool outside = kAnyOutside && (outsideAt >> i & 1);
    const double w = outside ? kOutsideWeight : weight;
    const double dc = dcs[i];
    int r = outside ? 0 : RoundHalfAway((dc - e) * factor);
    int32_t rec = DcReconstruct(e, r, m, lo, hi);
    const ResidualStep& codes = kResidualSteps[size_t(r + kKivo2MaxDcResidual)];
    int rBits = codes.bits;
    double error = (dc - rec) * (dc - rec) * w;
    // One step toward 0 instead when that takes fewer bits and costs less (from 0 the step stays at 0
    // and takes as many bits, so one test covers both). Weighed every time, without a branch: whether
    // the step takes fewer bits follows the residuals, which cannot be guessed.
    const int stepBits = codes.stepBits;
    const int rStep = codes.step;
    const int32_t recStep = DcReconstruct(e, rStep, m, lo, hi);
    const double stepError = (dc - recStep) * (dc - recStep) * w;
    const bool step = (stepBits < rBits) & (error + rBits > stepError + stepBits);
    r = step ? rStep : r;
    rec = step ? recStep : rec;
    rBits = step ? stepBits : rBits;
    error = step ? stepError : error;
    bitsBound += uint32_t(rBits) - 1;
    distortion += error;
    a[i] = rec;
    residuals[i] = int16_t(r);
    if (double(bitsBound) + distortion >= stop) return double(bitsBound) + distortion;
  }
  CopyDcs(recon, a, areas);
  *bitsOut = bitsBound;
  return bitsBound + distortion;
}

}  // namespace

void Kivo2EncPredictDCs(Kivo2EncDcPredicted* out, const Kivo2EncDcNeighbours& nb, const Kivo2EncDcPredictor& kinds,
                        const float* dcs, double weight, int32_t lo, int32_t hi, int areas, unsigned outsideMask) {
  const unsigned outsideAt = OutsideByPosition(outsideMask, areas);
  PredictValues values(nb);
  int32_t* a = values.v;
  double distortion = 0;
  for (int i = 0; i < areas * 4; ++i) {
    const int32_t rec = ClampOrdered(PredictDC(kinds, i, a), lo, hi);
    const double dc = dcs[i];
    distortion += (dc - rec) * (dc - rec) * (outsideAt >> i & 1 ? kOutsideWeight : weight);
    a[i] = rec;
  }
  CopyDcs(out->recon, a, areas);
  out->cost = 1 + distortion;
}

int Kivo2EncChooseDC(const Kivo2EncDcNeighbours& nb, const Kivo2EncDcPredictor& kinds, int32_t* reconOut,
                     Kivo2EncDcCoding* out, const float* dcs, double weight, int d, int32_t lo, int32_t hi, int areas,
                     unsigned outsideMask, const Kivo2EncDcPredicted* predicted) {
  int32_t recon[16];
  Kivo2EncDcPredicted own;
  if (!kinds.intraCorner && !predicted) {
    Kivo2EncPredictDCs(&own, nb, kinds, dcs, weight, lo, hi, areas, outsideMask);
    predicted = &own;
  }
  // Residuals win only below the predicted coding's cost; on a tie the predicted one stands.
  const double stopAt = kinds.intraCorner ? std::numeric_limits<double>::infinity() : predicted->cost;
  uint32_t bits = 0;
  // With a bit for every residual at least, the cost of coding them is 1 + areas x 4 or more: a
  // predicted coding as cheap as that stands at every quantiser, without a look at the residuals.
  const bool hopeless = weight >= 0 && double(1 + areas * 4) >= stopAt;
  const unsigned outsideAt = OutsideByPosition(outsideMask, areas);
  double cost = stopAt;
  if (!hopeless) {
    cost = outsideAt ? CodeResiduals<true>(out->residuals, recon, &bits, nb, kinds, dcs, weight, d, lo, hi, areas,
                                           outsideAt, stopAt)
                     : CodeResiduals<false>(out->residuals, recon, &bits, nb, kinds, dcs, weight, d, lo, hi, areas,
                                            outsideAt, stopAt);
  }
  const bool coded = kinds.intraCorner || cost < predicted->cost;
  if (!((coded ? cost : predicted->cost) < 1e300)) return 0;
  CopyDcs(reconOut, coded ? recon : predicted->recon, areas);
  out->coded = coded;
  out->bits = coded ? bits : 1;
  return 1;
}

int Kivo2EncCodeDC(const Kivo2EncDcNeighbours& nb, const Kivo2EncDcPredictor& kinds, int32_t* reconOut,
                   Kivo2EncBitWriter* w, const float* dcs, double weight, int d, int* written, int32_t lo,
                   int32_t hi, int areas, unsigned outsideMask) {
  Kivo2EncDcCoding coding;
  if (!Kivo2EncChooseDC(nb, kinds, reconOut, &coding, dcs, weight, d, lo, hi, areas, outsideMask)) return 0;
  Kivo2EncWriteDcResiduals(w, coding.coded, coding.residuals, areas * 4);
  *written = coding.coded ? 1 : 0;
  return 1;
}

void Kivo2EncWriteDcResiduals(Kivo2EncBitWriter* w, bool coded, const int16_t* residuals, int count) {
  Kivo2EncPutBits(w, coded ? 1 : 0, 1);
  if (!coded) return;
  for (int i = 0; i < count; ++i) Kivo2EncWriteValue(w, residuals[i]);
}

// ---- Motion vectors -----------------------------------------------------------------------------

void Kivo2EncPredictVector(Kivo2EncVector* pred, Kivo2EncVector work[3], const Kivo2EncVector vectors[4],
                           const Kivo2EncVectorNeighbours& mb, int quarter) {
  const Kivo2EncVector* q = vectors;
  const Kivo2EncVector* l = mb.left;
  const Kivo2EncVector* u = mb.above;
  auto set = [work](Kivo2EncVector a, Kivo2EncVector b, Kivo2EncVector c) {
    work[0] = a;
    work[1] = b;
    work[2] = c;
  };
  if (quarter == 3) {
    set(q[0], q[1], q[2]);
  } else if (l && u) {
    const Kivo2EncVector* ul = mb.aboveLeft;
    if (quarter == 0) set(l[1], u[2], ul[3]);
    else if (quarter == 1) set(q[0], u[3], u[2]);
    else set(q[0], l[1], l[3]);
  } else if (u) {
    if (quarter == 0) set(u[0], u[2], u[3]);
    else if (quarter == 1) set(q[0], u[2], u[3]);
    else set(q[0], q[1], u[2]);
  } else if (l) {
    if (quarter == 0) set(l[0], l[1], l[3]);
    else if (quarter == 1) set(q[0], q[2], l[1]);
    else set(q[0], l[1], l[3]);
  } else if (quarter == 0) {
    set({0, 0}, {0, 0}, {0, 0});
  } else {
    set(q[0], q[0], q[0]);
  }
  pred->x = Median3(work[0].x, work[1].x, work[2].x);
  pred->y = Median3(work[0].y, work[1].y, work[2].y);
}

void Kivo2EncPredictVectors(Kivo2EncVector out[4], const Kivo2EncVector vectors[4], const Kivo2EncVectorNeighbours& mb) {
  Kivo2EncVector work[3];
  for (int k = 0; k < 4; ++k) Kivo2EncPredictVector(&out[k], work, vectors, mb, k);
}

void Kivo2EncPredictVectorsInPlace(Kivo2EncVector vectors[4], const Kivo2EncVectorNeighbours& mb) {
  static const int kLeftOnlyOrder[4] = {0, 2, 1, 3};
  static const int kPlainOrder[4] = {0, 1, 2, 3};
  const int* order = mb.left && !mb.above ? kLeftOnlyOrder : kPlainOrder;
  Kivo2EncVector work[3];
  for (int i = 0; i < 4; ++i) {
    Kivo2EncVector pred;
    Kivo2EncPredictVector(&pred, work, vectors, mb, order[i]);
    vectors[order[i]] = pred;
  }
}

bool Kivo2EncWriteVectors(Kivo2EncBitWriter* w, const Kivo2EncVector vectors[4], const Kivo2EncVectorNeighbours& mb,
                          int32_t diffs[8]) {
  Kivo2EncVector pred[4];
  Kivo2EncPredictVectors(pred, vectors, mb);
  bool equal = vectors[1] == vectors[0] && vectors[2] == vectors[0] && vectors[3] == vectors[0];
  int quarters = equal ? 1 : 4;
  bool codable = true;
  for (int k = 0; k < 4; ++k) {
    int64_t dx = int64_t(vectors[k].x) - pred[k].x;
    int64_t dy = int64_t(vectors[k].y) - pred[k].y;
    if (k < quarters) codable = codable && std::max(std::abs(dx), std::abs(dy)) <= kKivo2MaxVectorDiff;
    diffs[k] = int32_t(std::clamp<int64_t>(dx, INT32_MIN, INT32_MAX));
    diffs[4 + k] = int32_t(std::clamp<int64_t>(dy, INT32_MIN, INT32_MAX));
  }
  if (!codable) return false;
  Kivo2EncPutBits(w, equal ? 1 : 0, 1);
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < quarters; ++k) PutGamma(w, Kivo2EncVectorZigZag(diffs[4 * c + k]) + 1);
  }
  return true;
}
