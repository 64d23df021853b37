// Scalar metric kernels (the reference every variant matches), the table filler, and the metrics
// composed from the kernels: 16x16 quarters of the motion-search shapes, chroma predictions, the table.
#include "kivo/encode/kivo2_enc_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "kivo/decode/kivo2_residual.h"
#include "kivo/encode/kivo2_block_bits.h"
#include "kivo/encode/kivo2_enc_kernel_sets.h"
#include "kivo/encode/kivo2_transform.h"
#include "platform/cpu_features.h"

namespace {

// The pitch is widened before the multiplication, so the offset is computed in pointer width and a
// negative pitch steps upwards correctly.
const uint8_t* Row(const uint8_t* p, int32_t pitch, int r) { return p + ptrdiff_t{pitch} * r; }

// Three stages of sums and differences: the 8-point Walsh-Hadamard transform up to the order of its
// outputs, which a sum of absolute values does not see.
void Hadamard8(int32_t* v, int stride) {
  // Works in place: span 1, 2, then 4 pairs values that far apart. Each stage can at most double a
  // magnitude, so pixel differences up to 255 reach 2040 after one pass and 16320 after rows and
  // columns, well inside 32 bits.
  for (int span = 1; span < 8; span *= 2)
    for (int i = 0; i < 8; i += 2 * span)
      for (int j = i; j < i + span; ++j) {
        const int32_t a = v[j * stride], b = v[(j + span) * stride];
        v[j * stride] = a + b;
        v[(j + span) * stride] = a - b;
      }
}

// Returns the raw coefficient sum without any normalisation; the float metrics apply the factor
// 0.125 themselves. A constant difference of 1 leaves a single coefficient of 64, so the result is
// 64.
uint32_t Satd8x8C(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  int32_t d[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) d[8 * r + c] = Row(a, pitchA, r)[c] - Row(b, pitchB, r)[c];
  // The rows are transformed first with neighbours one apart, then the columns with neighbours
  // eight apart, both in the same array.
  for (int r = 0; r < 8; ++r) Hadamard8(d + 8 * r, 1);
  for (int c = 0; c < 8; ++c) Hadamard8(d + c, 8);
  uint32_t sum = 0;
  for (int32_t v : d) sum += uint32_t(std::abs(v));
  return sum;
}

uint32_t Satd16x16C(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  uint32_t sum = 0;
  for (int q = 0; q < 4; ++q) {
    // Bit 1 of q picks the lower half and bit 0 the right half: q = 2 gives r = 8, c = 0.
    const int r = (q >> 1) * 8, c = (q & 1) * 8;
    sum += Satd8x8C(Row(a, pitchA, r) + c, Row(b, pitchB, r) + c, pitchA, pitchB);
  }
  return sum;
}

template <int kSize>
uint32_t SadC(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  uint32_t sum = 0;
  for (int r = 0; r < kSize; ++r)
    for (int c = 0; c < kSize; ++c) sum += uint32_t(std::abs(Row(a, pitchA, r)[c] - Row(b, pitchB, r)[c]));
  return sum;
}

// Both sides move 16 pixels right for the second result, so this measures two adjacent blocks,
// whereas the set kernels below hold b fixed and vary a.
void SadPair16x16C(uint32_t* out, const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  out[0] = SadC<16>(a, b, pitchA, pitchB);
  out[1] = SadC<16>(a + 16, b + 16, pitchA, pitchB);
}

// Compares several candidate blocks, which share pitchA, with one block b; out[k] belongs to a[k].
template <int kCount>
void SadSet16x16C(uint32_t* out, const uint8_t* const* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  for (int k = 0; k < kCount; ++k) out[k] = SadC<16>(a[k], b, pitchA, pitchB);
}

// Same contract as the 16x16 set, with each candidate 32 pixels wide and its left and right halves
// summed into one result.
template <int kCount>
void SadSet32x16C(uint32_t* out, const uint8_t* const* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  for (int k = 0; k < kCount; ++k)
    out[k] = SadC<16>(a[k], b, pitchA, pitchB) + SadC<16>(a[k] + 16, b + 16, pitchA, pitchB);
}

// Builds a bit mask of the candidates whose combined cost beats the limit. One bit per candidate
// in a 64-bit word means n must not exceed 64; n = 0 gives an empty mask.
uint64_t CostsBelowC(const int32_t* bits, const uint32_t* sads, int n, double lambda, double weight,
                     double limit) {
  uint64_t below = 0;
  // The comparison is strict: bits 10, lambda 2, sad 100 and weight 0.5 cost 70, which sets the
  // bit for a limit of 71 but not for 70. The sum is converted through int32_t, so sads must stay
  // below 2^31.
  for (int j = 0; j < n; ++j) below |= uint64_t(bits[j] * lambda + double(int32_t(sads[j])) * weight < limit) << j;
  return below;
}

// Predicts and measures in one pass, without storing the predicted block. fx and fy are
// quarter-pel fractions from 0 to 3, and refPitch also reaches the row below for vertical
// interpolation.
template <int kWidth>
uint32_t PredSadC(const uint8_t* ref, const uint8_t* src, int32_t refPitch, int32_t srcPitch, int32_t fx, int32_t fy) {
  uint32_t sum = 0;
  for (int r = 0; r < 8; ++r) {
    const uint8_t* s0 = Row(ref, refPitch, r);
    const uint8_t* o = Row(src, srcPitch, r);
    for (int c = 0; c < kWidth; ++c) {
      // Bilinear weights that add up to 16: fx = 1, fy = 2 gives 6, 2, 6 and 2 for the current,
      // right, lower and lower-right pixels.
      int v = (4 - fx) * (4 - fy) * s0[c];
      // A neighbour is read only when its fraction is nonzero, so a whole-pixel position touches
      // nothing to the right of or below the block.
      if (fx) v += fx * (4 - fy) * s0[c + 1];
      if (fy) v += (4 - fx) * fy * s0[refPitch + c];
      if (fx && fy) v += fx * fy * s0[refPitch + c + 1];
      // Adding 8 before the shift by 4 rounds the prediction to nearest, with halves going up,
      // before it is compared with the source.
      sum += uint32_t(std::abs(((v + 8) >> 4) - o[c]));
    }
  }
  return sum;
}

// Moves the prediction towards the source in proportion to the mask and writes the result. Where
// the mask is 0 the output equals the prediction, so a metric taken against that prediction sees
// no difference there. The mask shares the source's pitch.
template <int kSize>
void PullC(uint8_t* dst, int32_t dstPitch, const uint8_t* pred, int32_t predPitch, const uint8_t* src,
           const uint8_t* mask, int32_t srcPitch) {
  for (int r = 0; r < kSize; ++r) {
    const uint8_t *p = Row(pred, predPitch, r), *s = Row(src, srcPitch, r), *m = Row(mask, srcPitch, r);
    uint8_t* d = dst + ptrdiff_t{dstPitch} * r;
    for (int c = 0; c < kSize; ++c) {
      // Maps 0..255 onto 0..128, so that a full mask of 255 gives weight 128 and the shift by 7
      // returns the source pixel exactly.
      const int w = (m[c] + 1) >> 1;
      // With mask 127 the weight is 64: p = 10 and s = 13 give 10 + (256 >> 7) = 12, while s = 7
      // gives 10 + (-128 >> 7) = 9. A vector form must keep this asymmetry.
      const int v = p[c] + (((s[c] - p[c]) * w + 64) >> 7);  // arithmetic shift: rounds toward minus infinity
      d[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

// The equality map carries a border of unequal cells: neighbours outside the area never agree.
template <bool kMasked>
uint32_t StepSadC(uint32_t* maxOut, const uint8_t* recon, const uint8_t* src, int32_t reconPitch, int32_t srcPitch,
                  const uint8_t* vis, const uint8_t* topMask, const uint8_t* bottomMask) {
  bool eq[18][18] = {};
  // Equality is recorded for the whole area before any difference is judged, because a pixel needs
  // its lower and right neighbours too. Pixel (r, c) sits at eq[r + 1][c + 1] to make room for the
  // border.
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) eq[r + 1][c + 1] = Row(recon, reconPitch, r)[c] == Row(src, srcPitch, r)[c];
  uint32_t sum = 0, largest = 0;
  for (int r = 0; r < 16; ++r) {
    // One 16-byte mask serves the upper eight rows and the other the lower eight, so the 8x8
    // quarters can be switched on and off separately.
    const uint8_t* rowMask = r < 8 ? topMask : bottomMask;
    for (int c = 0; c < 16; ++c) {
      uint32_t d = uint32_t(std::abs(Row(recon, reconPitch, r)[c] - Row(src, srcPitch, r)[c]));
      const int equalNeighbours = eq[r][c + 1] + eq[r + 2][c + 1] + eq[r + 1][c] + eq[r + 1][c + 2];
      // A difference of 1 is forgiven when at least two of the four direct neighbours match
      // exactly. A corner pixel has only two neighbours inside the area, so both must match.
      // Larger differences are never forgiven.
      if (d == 1 && equalNeighbours >= 2) d = 0;
      if constexpr (kMasked) {
        // The visibility acts as a weight on the sum, but the largest difference is reported
        // unweighted, counting pixels whose combined weight is nonzero.
        const uint32_t w = rowMask[c] & Row(vis, srcPitch, r)[c];
        sum += d * w;
        if (w && d > largest) largest = d;
      } else {
        // Here the mask byte acts directly on the difference: 255 keeps it and 0 removes it from
        // both the sum and the maximum.
        d &= rowMask[c];
        sum += d;
        if (d > largest) largest = d;
      }
    }
  }
  *maxOut = largest;
  // The masked sum carries a factor of up to 255 per pixel and is scaled back with rounding: a
  // lone difference of 2 at weight 128 gives (256 + 127) / 255 = 1.
  return kMasked ? (sum + 127) / 255 : sum;
}

uint32_t StepSad16C(uint32_t* maxOut, const uint8_t* recon, const uint8_t* src, int32_t reconPitch, int32_t srcPitch,
                    const uint8_t* topMask, const uint8_t* bottomMask) {
  // The unmasked instantiation never reads the visibility pointer, so null is fine here.
  return StepSadC<false>(maxOut, recon, src, reconPitch, srcPitch, nullptr, topMask, bottomMask);
}

uint32_t StepSad16MaskedC(uint32_t* maxOut, const uint8_t* recon, const uint8_t* src, int32_t reconPitch,
                          int32_t srcPitch, const uint8_t* vis, const uint8_t* topMask, const uint8_t* bottomMask) {
  return StepSadC<true>(maxOut, recon, src, reconPitch, srcPitch, vis, topMask, bottomMask);
}

// One coefficient of the quantisers: h already weighted and scaled.
void QuantiseLaneC(float h, int i, int lane, int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero) {
  // Limits the value while it is still a float, so that the conversion to int and then to int16_t
  // cannot overflow on large coefficients.
  h = std::clamp(h, -1025.0f, 1025.0f);
  // Rounds halves away from zero, symmetrically for both signs: -2.5 has magnitude 3 and is stored
  // as -3, while 0.4 becomes 0.
  const int magnitude = int(std::fabs(h) + 0.5f);
  value[i][lane] = int16_t(h < 0 ? -magnitude : magnitude);
  // Zero gets class 0 without asking for a magnitude class, and leaves its bit in the nonzero word
  // clear.
  cls[i][lane] = uint8_t(magnitude ? Kivo2EncMagnitudeClass(uint32_t(magnitude)) : 0);
  if (magnitude) nonzero[lane] |= uint64_t(1) << i;
}

// Must run before the quantising loops, which only OR bits into nonzero. Position 0 is written as
// zero because those loops start at 1 and leave it out.
void ClearScanZeroC(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero) {
  for (int lane = 0; lane < 4; ++lane) {
    nonzero[lane] = 0;
    value[0][lane] = 0;
    cls[0][lane] = 0;
  }
}

void QuantiseC(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero, const float (*coefs)[4],
               const float* weights, float step) {
  ClearScanZeroC(value, cls, nonzero);
  for (int i = 1; i < 64; ++i) {
    // Coefficients and weights are looked up by block position k, while values, classes and
    // nonzero bits are stored by scan position i.
    const int k = kKivo2ZigZag[i];
    for (int lane = 0; lane < 4; ++lane) QuantiseLaneC(coefs[k][lane] * weights[k] * step, i, lane, value, cls, nonzero);
  }
}

// Takes coefficients already weighted and in scan order, and quantises positions 1 to end - 1.
// From end onwards values and classes are cleared, but gain is not written, so gain is only
// meaningful below end.
void QuantiseScanC(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero, float (*gain)[4],
                   const float (*weighted)[4], float step, float dequantFactor, int end) {
  ClearScanZeroC(value, cls, nonzero);
  for (int lane = 0; lane < 4; ++lane) gain[0][lane] = 0;
  for (int i = 1; i < end; ++i) {
    for (int lane = 0; lane < 4; ++lane) {
      const float o = weighted[i][lane];
      QuantiseLaneC(o * step, i, lane, value, cls, nonzero);
      // The gain is the squared error saved by keeping the level instead of zero. With o = 10,
      // level 3 and factor 3 the error is -1 and the gain 99; a level of 0 has error -o and gain
      // 0.
      const float e = float(value[i][lane]) * dequantFactor - o;
      gain[i][lane] = o * o - e * e;
    }
  }
  for (int i = end; i < 64; ++i) {
    for (int lane = 0; lane < 4; ++lane) value[i][lane] = 0, cls[i][lane] = 0;
  }
}

// t of one pixel at offset `at`, absolute for runs down columns, weighted by alpha when given.
template <bool kAbsolute>
int32_t EdgeDifference(const uint8_t* source, const uint8_t* decoded, const uint8_t* encoded, const uint8_t* alpha,
                       ptrdiff_t at) {
  const int32_t s = source[at];
  // Positive when the decoded pixel is farther from the source than the encoded one, negative when
  // it is nearer.
  int32_t t = std::abs(s - decoded[at]) - std::abs(s - encoded[at]);
  if (kAbsolute) t = std::abs(t);
  if (alpha) {
    const int32_t m = alpha[at];
    // Adding m >> 7 turns 255 into 256, so full alpha leaves t unchanged. The division truncates
    // towards zero, which a plain right shift would not do for negative t: -129 / 256 is 0, not
    // -1.
    t = t * (m + (m >> 7)) / 256;
  }
  return t;
}

// Finds the worst run of eight pixels along an edge, over four parallel lines of rows or columns.
// Summing within a run lets signed differences cancel along rows; in columns they are absolute and
// can only add up.
template <bool kRows>
int32_t EdgeC(const uint8_t* source, const uint8_t* decoded, const uint8_t* encoded, const uint8_t* alpha,
              int32_t pitch, uint32_t runs) {
  // Starting from 0 means a negative sum is never reported, and runs = 0 gives 0.
  int32_t best = 0;
  for (int line = 0; line < 4; ++line) {
    for (uint32_t run = 0; run < runs; ++run) {
      int32_t sum = 0;
      for (uint32_t k = 0; k < 8; ++k) {
        const ptrdiff_t along = 8 * run + k;
        // For rows the line index moves down and the run moves right; for columns the two are
        // exchanged.
        const ptrdiff_t at = kRows ? ptrdiff_t{pitch} * line + along : along * pitch + line;
        sum += EdgeDifference<!kRows>(source, decoded, encoded, alpha, at);
      }
      best = std::max(best, sum);
    }
  }
  return best;
}

// Measures the texture of each of the four 8x8 blocks apart from its mean brightness.
void Activity16x16C(int32_t* out, const uint8_t* area, int32_t pitch) {
  // Used with a pitch of 0, so the transform reads these same eight zeros for each of its rows and
  // sees the pixels themselves.
  static constexpr uint8_t kZeroRow[8] = {};
  for (int b = 0; b < 4; ++b) {
    const uint8_t* block = Row(area, pitch, 8 * (b >> 1)) + 8 * (b & 1);
    int32_t sum = 0;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) sum += Row(block, pitch, r)[c];
    // Pixels are not negative, so the constant coefficient equals their sum; subtracting it leaves
    // the others. A flat block of 100 gives 6400 - 6400 = 0.
    out[b] = int32_t(Satd8x8C(block, kZeroRow, pitch, 0)) - sum;
  }
}

// One 8-point transform of the forward DCT: lane `lane` of eight positions `stride` apart.
void Forward(float (*v)[4], int stride, int lane) {
  float x[8];
  // The inputs are copied out first because the outputs overwrite the same positions.
  for (int i = 0; i < 8; ++i) x[i] = v[i * stride][lane];
  const float s07 = x[0] + x[7], d07 = x[0] - x[7], s16 = x[1] + x[6], d16 = x[1] - x[6];
  const float s25 = x[2] + x[5], d25 = x[2] - x[5], s34 = x[3] + x[4], d34 = x[3] - x[4];
  // The differences feed the odd outputs and the sums the even ones. The results are unscaled:
  // eight ones give y[0] = 8 and zeros elsewhere, and the caller corrects the scale afterwards.
  const float p = d25 - 0.6875f * d16, q = 0.6875f * d25 + d16;
  const float a = 0.25f * d07 - 1.1875f * d34, l = 0.25f * d34 + 1.1875f * d07;
  float y[8];
  y[0] = (s25 + s16) + (s34 + s07);
  y[4] = (s34 + s07) - (s25 + s16);
  y[2] = 0.5f * (s16 - s25) + 1.25f * (s07 - s34);
  y[6] = 0.5f * (s07 - s34) - 1.25f * (s16 - s25);
  y[7] = p + a;
  y[1] = q + l;
  y[5] = (p - a) + (l - q);
  y[3] = (l - q) - (p - a);
  for (int i = 0; i < 8; ++i) v[i * stride][lane] = y[i];
}

void ForwardDct4C(float (*v)[4]) {
  for (int lane = 0; lane < 4; ++lane) {
    // Columns first, then rows; one multiplication per coefficient at the end covers the scale of
    // both passes. The four lanes are independent blocks.
    for (int c = 0; c < 8; ++c) Forward(v + c, 8, lane);
    for (int r = 0; r < 8; ++r) Forward(v + 8 * r, 1, lane);
    for (int k = 0; k < 64; ++k) v[k][lane] *= kKivo2EncScaleLanes.v[k][lane];
  }
}

// Reorders the coefficients into scan order, weights them, and summarises the end of the scan:
// tail[g] is the largest magnitude from position 8 * g to the last, so one comparison covers
// everything after that point.
void WeighScanC(float (*weighted)[4], float* tail, const float (*area)[4], const float (*weights)[4]) {
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 4; ++b) weighted[i][b] = area[kKivo2ZigZag[i]][b] * weights[i][b];
  float largest = 0;
  bool nan = false;
  // Runs backwards so that each group extends the maximum of the groups behind it.
  for (int g = 7; g >= 1; --g) {
    for (int i = 8 * g; i < 8 * g + 8; ++i)
      for (int b = 0; b < 4; ++b) {
        const float x = weighted[i][b];
        // A NaN would vanish in the maximum, since comparisons with it are false. It is flagged
        // instead, making this tail and those of the earlier groups infinite.
        if (std::isnan(x)) nan = true;
        else largest = std::max(largest, std::fabs(x));
      }
    tail[g] = nan ? INFINITY : largest;
  }
  // The first group is not measured; infinity keeps it from ever passing as negligible.
  tail[0] = INFINITY;
}

// Interleaves four neighbouring 8x8 blocks: the first index is the pixel within the block, the
// second the block, in the order top-left, top-right, bottom-left, bottom-right.
void GatherFloat4C(float (*area)[4], const uint8_t* src, int32_t pitch) {
  for (int b = 0; b < 4; ++b) {
    const uint8_t* block = Row(src, pitch, 8 * (b >> 1)) + 8 * (b & 1);
    for (int k = 0; k < 64; ++k) area[k][b] = float(Row(block, pitch, k >> 3)[k & 7]);
  }
}

void ResidualFloat4C(float (*area)[4], const uint8_t* pred, const uint8_t* src, int32_t predPitch, int32_t srcPitch) {
  for (int b = 0; b < 4; ++b) {
    const uint8_t* s = Row(src, srcPitch, 8 * (b >> 1)) + 8 * (b & 1);
    const uint8_t* p = Row(pred, predPitch, 8 * (b >> 1)) + 8 * (b & 1);
    // Source minus prediction, subtracted as integers; the range -255 to 255 is exact in float.
    for (int k = 0; k < 64; ++k) area[k][b] = float(int(Row(s, srcPitch, k >> 3)[k & 7]) - Row(p, predPitch, k >> 3)[k & 7]);
  }
}

// Overlays one variant on the table, entry by entry. A kernel added to the table needs a line here
// too, or its variant forms are never picked up.
void Apply(Kivo2EncKernelTable* table, const Kivo2EncKernelTable& set) {
  CpuUpgradeKernel(table->satd8x8, set.satd8x8);
  CpuUpgradeKernel(table->satd16x16, set.satd16x16);
  CpuUpgradeKernel(table->sad16x16, set.sad16x16);
  CpuUpgradeKernel(table->sad8x8, set.sad8x8);
  CpuUpgradeKernel(table->sadPair16x16, set.sadPair16x16);
  CpuUpgradeKernel(table->sad16x16x4, set.sad16x16x4);
  CpuUpgradeKernel(table->sad16x16x8, set.sad16x16x8);
  CpuUpgradeKernel(table->sad32x16x4, set.sad32x16x4);
  CpuUpgradeKernel(table->sad32x16x8, set.sad32x16x8);
  CpuUpgradeKernel(table->pull16x16, set.pull16x16);
  CpuUpgradeKernel(table->pull8x8, set.pull8x8);
  CpuUpgradeKernel(table->stepSad16, set.stepSad16);
  CpuUpgradeKernel(table->stepSad16Masked, set.stepSad16Masked);
  CpuUpgradeKernel(table->quantise, set.quantise);
  CpuUpgradeKernel(table->activity16x16, set.activity16x16);
  CpuUpgradeKernel(table->gatherFloat4, set.gatherFloat4);
  CpuUpgradeKernel(table->residualFloat4, set.residualFloat4);
  CpuUpgradeKernel(table->forwardDct4, set.forwardDct4);
  CpuUpgradeKernel(table->weighScan, set.weighScan);
  CpuUpgradeKernel(table->quantiseScan, set.quantiseScan);
  CpuUpgradeKernel(table->chooseBlocks, set.chooseBlocks);
  CpuUpgradeKernel(table->edgeRows, set.edgeRows);
  CpuUpgradeKernel(table->edgeColumns, set.edgeColumns);
  CpuUpgradeKernel(table->predSad8x8, set.predSad8x8);
  CpuUpgradeKernel(table->predSad16x8, set.predSad16x8);
  CpuUpgradeKernel(table->costsBelow, set.costsBelow);
}

// A luma shape of kCols x kRows 16x16 quarters, measured quarter by quarter in the order top-left,
// top-right, bottom-left, bottom-right; the mask advances with the source. The kernels are called
// directly (the forms of Kivo2EncSatd16x16, Kivo2EncSad16x16 and Kivo2EncMaskBlend16); without a mask
// the SADs of a row of two quarters come from one call, and are added in the same order. The masked
// form, with its pulled block on the stack, is kept out of line so that the plain one, which the motion
// search calls millions of times a frame, stays a short call.
template <int kCols, int kRows, bool kSatd>
[[gnu::noinline]] float MaskedLumaMetric(const uint8_t* src, const uint8_t* ref, int32_t pitch, const uint8_t* mask) {
  const Kivo2EncKernelTable& k = Kivo2EncKernels();
  float total = 0;
  for (int qy = 0; qy < kRows; ++qy) {
    for (int qx = 0; qx < kCols; ++qx) {
      const ptrdiff_t at = ptrdiff_t{pitch} * 16 * qy + 16 * qx;
      alignas(16) uint8_t pulled[256];
      // The pulled block stands in for the source, and is then measured against the same reference
      // it was pulled from.
      k.pull16x16(pulled, 16, ref + at, pitch, src + at, mask + at, pitch);
      total += kSatd ? float(k.satd16x16(ref + at, pulled, pitch, 16)) * 0.125f
                     : float(k.sad16x16(ref + at, pulled, pitch, 16));
    }
  }
  return total;
}

template <int kCols, int kRows, bool kSatd>
float LumaMetric(const uint8_t* src, const Kivo2EncHalfPlanes* halfPlanes, const uint8_t* refPlane, int32_t x,
                 int32_t y, int32_t pitch, const uint8_t* mask) {
  // The vector is resolved to one address for the whole shape; the quarters are then plain offsets
  // from it, identical in source and reference.
  const uint8_t* ref = Kivo2EncHalfPelAddress(refPlane, halfPlanes, x, y, pitch);
  if (mask) return MaskedLumaMetric<kCols, kRows, kSatd>(src, ref, pitch, mask);
  const Kivo2EncKernelTable& k = Kivo2EncKernels();
  float total = 0;
  for (int qy = 0; qy < kRows; ++qy) {
    const ptrdiff_t row = ptrdiff_t{pitch} * 16 * qy;
    if (kCols == 2 && !kSatd) {
      uint32_t sads[2];
      k.sadPair16x16(sads, ref + row, src + row, pitch, pitch);
      total += float(sads[0]);
      total += float(sads[1]);
      continue;
    }
    for (int qx = 0; qx < kCols; ++qx) {
      const ptrdiff_t at = row + 16 * qx;
      total += kSatd ? float(k.satd16x16(ref + at, src + at, pitch, pitch)) * 0.125f
                     : float(k.sad16x16(ref + at, src + at, pitch, pitch));
    }
  }
  return total;
}

// kCols x kRows chroma 8x8 blocks, 32 quarter-pels (8 pixels) apart. At whole and half chroma pixels
// with half-pel planes the predictions are read from them; the SADs are whole numbers, so one 16x16
// SAD equals the four 8x8 ones summed.
template <int kCols, int kRows>
float ChromaMetric(const uint8_t* src, const Kivo2EncHalfPlanes* halfPlanes, const uint8_t* refPlane, int32_t x,
                   int32_t y, int32_t pitch, const uint8_t* mask) {
  float total = 0;
  // x and y are quarter-pels, so both being even means a whole or half pixel. They are halved for
  // the lookup: x = 6 becomes 3 half-pels.
  if (halfPlanes && !((x | y) & 1)) {
    const Kivo2EncKernelTable& k = Kivo2EncKernels();
    const uint8_t* pred = Kivo2EncHalfPelAddress(refPlane, halfPlanes, x >> 1, y >> 1, pitch);
    if (kCols == 2 && kRows == 2 && !mask) return float(k.sad16x16(pred, src, pitch, pitch));
    for (int by = 0; by < kRows; ++by)
      for (int bx = 0; bx < kCols; ++bx) {
        const ptrdiff_t at = ptrdiff_t{pitch} * 8 * by + 8 * bx;
        if (!mask) {
          total += float(k.sad8x8(pred + at, src + at, pitch, pitch));
          continue;
        }
        alignas(16) uint8_t pulled[64];
        k.pull8x8(pulled, 8, pred + at, pitch, src + at, mask + at, pitch);
        total += float(k.sad8x8(pred + at, pulled, pitch, 8));
      }
    return total;
  }
  if (mask) {
    for (int by = 0; by < kRows; ++by)
      for (int bx = 0; bx < kCols; ++bx) {
        const ptrdiff_t at = ptrdiff_t{pitch} * 8 * by + 8 * bx;
        // The displacement is added to the vector rather than to the plane, and 32 being a
        // multiple of 4 leaves the fraction unchanged.
        total += Kivo2EncPredSad8x8(refPlane, x + 32 * bx, y + 32 * by, src + at, pitch, mask + at);
      }
    return total;
  }
  // Unmasked, a row of two blocks is one 16x8 prediction: the same pixels, and a whole-number sum.
  const Kivo2EncKernelTable& k = Kivo2EncKernels();
  // Shift and mask agree for negative vectors as well: x = -3 gives whole pixel -1 and fraction 1,
  // and -4 + 1 = -3.
  const uint8_t* ref = refPlane + ptrdiff_t{pitch} * (y >> 2) + (x >> 2);
  for (int by = 0; by < kRows; ++by) {
    const ptrdiff_t row = ptrdiff_t{pitch} * 8 * by;
    total += float((kCols == 2 ? k.predSad16x8 : k.predSad8x8)(ref + row, src + row, pitch, pitch, x & 3, y & 3));
  }
  return total;
}

}  // namespace

// The entries are positional and several share a signature, so a swapped pair would compile
// silently; the order must follow the table's declaration.
constexpr Kivo2EncKernelTable kKivo2EncKernelsC = {
    Satd8x8C, Satd16x16C, SadC<16>, SadC<8>, SadPair16x16C, SadSet16x16C<4>, SadSet16x16C<8>, SadSet32x16C<4>,
    SadSet32x16C<8>, PullC<16>, PullC<8>,
    StepSad16C, StepSad16MaskedC, QuantiseC, Activity16x16C, GatherFloat4C, ResidualFloat4C, ForwardDct4C,
    WeighScanC, QuantiseScanC, Kivo2EncChooseBlocks, EdgeC<true>, EdgeC<false>, PredSadC<8>, PredSadC<16>,
    CostsBelowC};

void Kivo2EncKernelTableFill(Kivo2EncKernelTable* table, uint32_t feature_word) {
  *table = kKivo2EncKernelsC;
  // Levels are laid on from lowest to highest, so a later one replaces what it provides and
  // inherits the rest. Each test also demands the lower features, so AVX2 alone does not bring in
  // its set.
  if (CpuHasAll(feature_word, CPU_SSE2)) Apply(table, kKivo2EncKernelsSse2);
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_SSSE3)) Apply(table, kKivo2EncKernelsSsse3);
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2)) Apply(table, kKivo2EncKernelsAvx2);
}

constinit Kivo2EncKernelTable Kivo2EncProcessKernels = kKivo2EncKernelsC;
// Held apart from the table: the fill at program start leaves it alone, and Kivo2EncSelectKernels
// switches it.
Kivo2EncSatdKernel Kivo2EncSatd8x8Pointer = Kivo2EncSatd8x8;

namespace {

// The feature word Kivo2EncProcessKernels was filled for; 0 while it holds the scalar kernels.
uint32_t processKernelsWord = 0;

// CpuFeatureWord, probed first when it has not been.
uint32_t ProbedFeatureWord() {
  if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
  return __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED);
}

// Written only when the word changes, so encoder states made while others measure write nothing.
void FillProcessKernels(uint32_t word) {
  if (__atomic_load_n(&processKernelsWord, __ATOMIC_RELAXED) == word) return;
  // The table is rewritten with plain stores, scalar kernels first, so a change of word must not
  // coincide with measurements on another thread. The word is recorded after the fill.
  Kivo2EncKernelTableFill(&Kivo2EncProcessKernels, word);
  __atomic_store_n(&processKernelsWord, word, __ATOMIC_RELAXED);
}

// Fills the process's table while the program starts; code that runs before this (another file's
// static initialiser) gets the scalar kernels, which give the same results.
[[maybe_unused]] const bool processKernelsFilled = (FillProcessKernels(ProbedFeatureWord()), true);

}  // namespace

void Kivo2EncSelectKernels() {
  const uint32_t word = ProbedFeatureWord();
  // Compares before storing, so repeated calls do not write to a pointer other threads may be
  // reading.
  if ((word & CPU_SSSE3) && __atomic_load_n(&Kivo2EncSatd8x8Pointer, __ATOMIC_RELAXED) != &Kivo2EncSatd8x8Ssse3)
    __atomic_store_n(&Kivo2EncSatd8x8Pointer, &Kivo2EncSatd8x8Ssse3, __ATOMIC_RELAXED);
  FillProcessKernels(word);
}

float Kivo2EncSatd16x16(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  return float(Kivo2EncKernels().satd16x16(a, b, pitchA, pitchB)) * 0.125f;
}

uint32_t Kivo2EncSad16x16(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  return Kivo2EncKernels().sad16x16(a, b, pitchA, pitchB);
}

// Without a mask the kernel predicts and measures directly from the plane. With one, the
// prediction has to exist as a block first, because the source is pulled towards it before the
// SAD.
float Kivo2EncPredSad8x8(const uint8_t* refPlane, int32_t x, int32_t y, const uint8_t* src, int32_t pitch,
                         const uint8_t* mask) {
  const Kivo2EncKernelTable& k = Kivo2EncKernels();
  if (!mask)
    return float(k.predSad8x8(refPlane + ptrdiff_t{pitch} * (y >> 2) + (x >> 2), src, pitch, pitch, x & 3, y & 3));
  alignas(16) uint8_t pred[64];
  Kivo2MotionQuarter8(pred, refPlane, x, y, 8, pitch);
  alignas(16) uint8_t pulled[64];
  k.pull8x8(pulled, 8, pred, 8, src, mask, pitch);
  return float(k.sad8x8(pred, pulled, 8, 8));
}

// The returned pointer and *outPitch belong together: the source with its own pitch when there is
// no mask, otherwise scratch with pitch 16. Scratch must hold 256 bytes and outlive the use of the
// result.
const uint8_t* Kivo2EncMaskBlend16(uint8_t* scratch, const uint8_t* src, const uint8_t* ref, const uint8_t* mask,
                                   int32_t pitch, int32_t* outPitch) {
  if (!mask) {
    *outPitch = pitch;
    return src;
  }
  Kivo2EncKernels().pull16x16(scratch, 16, ref, pitch, src, mask, pitch);
  *outPitch = 16;
  return scratch;
}

float Kivo2EncLumaSad16x16(const uint8_t* s, const Kivo2EncHalfPlanes* h, const uint8_t* r, int32_t x, int32_t y,
                           int32_t p, const uint8_t* m) {
  return LumaMetric<1, 1, false>(s, h, r, x, y, p, m);
}
float Kivo2EncLumaSad32x16(const uint8_t* s, const Kivo2EncHalfPlanes* h, const uint8_t* r, int32_t x, int32_t y,
                           int32_t p, const uint8_t* m) {
  return LumaMetric<2, 1, false>(s, h, r, x, y, p, m);
}
float Kivo2EncLumaSad32x32(const uint8_t* s, const Kivo2EncHalfPlanes* h, const uint8_t* r, int32_t x, int32_t y,
                           int32_t p, const uint8_t* m) {
  return LumaMetric<2, 2, false>(s, h, r, x, y, p, m);
}
float Kivo2EncSatdLuma16x16(const uint8_t* s, const Kivo2EncHalfPlanes* h, const uint8_t* r, int32_t x, int32_t y,
                            int32_t p, const uint8_t* m) {
  return LumaMetric<1, 1, true>(s, h, r, x, y, p, m);
}
float Kivo2EncSatdLuma32x16(const uint8_t* s, const Kivo2EncHalfPlanes* h, const uint8_t* r, int32_t x, int32_t y,
                            int32_t p, const uint8_t* m) {
  return LumaMetric<2, 1, true>(s, h, r, x, y, p, m);
}
float Kivo2EncSatdLuma32x32(const uint8_t* s, const Kivo2EncHalfPlanes* h, const uint8_t* r, int32_t x, int32_t y,
                            int32_t p, const uint8_t* m) {
  return LumaMetric<2, 2, true>(s, h, r, x, y, p, m);
}
float Kivo2EncChromaSad8x8(const uint8_t* s, const Kivo2EncHalfPlanes* h, const uint8_t* r, int32_t x, int32_t y,
                           int32_t p, const uint8_t* m) {
  return ChromaMetric<1, 1>(s, h, r, x, y, p, m);
}
float Kivo2EncChromaSad16x8(const uint8_t* s, const Kivo2EncHalfPlanes* h, const uint8_t* r, int32_t x, int32_t y,
                            int32_t p, const uint8_t* m) {
  return ChromaMetric<2, 1>(s, h, r, x, y, p, m);
}
float Kivo2EncChromaSad16x16(const uint8_t* s, const Kivo2EncHalfPlanes* h, const uint8_t* r, int32_t x, int32_t y,
                             int32_t p, const uint8_t* m) {
  return ChromaMetric<2, 2>(s, h, r, x, y, p, m);
}
// Shares the metric signature so it can stand in the table; it reads none of its arguments.
float Kivo2EncZeroMetric(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                         const uint8_t*) {
  return 0;
}

// Rows are shapes: 16x16, 32x32, 32x16 and one that costs nothing. Columns are luma SATD, luma SAD
// and chroma SAD, with chroma at half the luma size in each direction. Note that 32x32 comes
// before 32x16.
const Kivo2EncMetric Kivo2EncMetricTable[4][3] = {
    {Kivo2EncSatdLuma16x16, Kivo2EncLumaSad16x16, Kivo2EncChromaSad8x8},
    {Kivo2EncSatdLuma32x32, Kivo2EncLumaSad32x32, Kivo2EncChromaSad16x16},
    {Kivo2EncSatdLuma32x16, Kivo2EncLumaSad32x16, Kivo2EncChromaSad16x8},
    {Kivo2EncZeroMetric, Kivo2EncZeroMetric, Kivo2EncZeroMetric},
};
