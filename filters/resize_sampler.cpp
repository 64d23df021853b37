// Filter kernels, scale records and axis samplers of the image resizer.
#include "filters/resize_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Rounding can leave a bound that should be a whole number a hair below it, and the floor would
// then be one too low. The guard is far smaller than a real difference in position that matters.
const double kRangeGuard = std::ldexp(1.0, -36);   // added before every range floor
const double kSmallWeight = std::ldexp(1.0, -26);  // weights below it are stored as 0
const double kUnitBand = std::ldexp(1.0, -26);     // sums this close to 1 are left alone

// ---- Kernels ------------------------------------------------------------------------------------

// The two-parameter cubic family, expanded per (B, C) at compile time.
struct CubicCoeffs {
  double a3, a2, a0;      // d < 1: ((a3 d + a2) d^2 + a0) / 6
  double b3, b2, b1, b0;  // 1 <= d < 2: (((b3 d + b2) d + b1) d + b0) / 6
};

// The coefficients are those of six times the kernel, hence the division by 6 in CubicKernel. For
// B = 0, C = 0.5 the inner part is 9, -15, 6: it gives 6 / 6 = 1 at distance 0 and (9 - 15 + 6) /
// 6 = 0 at distance 1.
constexpr CubicCoeffs Cubic(double b, double c) {
  return {12 - 9 * b - 6 * c, -18 + 12 * b + 6 * c, 6 - 2 * b, -b - 6 * c, 6 * b + 30 * c, -12 * b - 48 * c, 8 * b + 24 * c};
}

// The coefficients are a template argument, so each cubic is a plain function that fits the filter
// table. The scale and the user pointer are ignored.
template <const CubicCoeffs& k>
double CubicKernel(double x, double, void*) {
  const double d = std::fabs(x);
  if (d < 1) return ((k.a3 * d + k.a2) * d * d + k.a0) / 6;
  if (d < 2) return (((k.b3 * d + k.b2) * d + k.b1) * d + k.b0) / 6;
  return 0;
}

// In this family k(0) = 1 - B / 3 and k(1) = B / 6. With B = 1 the centre weighs only 2/3, so the
// B-spline blurs even at the original size, while B = 0 passes through the samples.
constexpr CubicCoeffs kBSpline = Cubic(1, 0);
constexpr CubicCoeffs kCatmullRom = Cubic(0, 0.5);
constexpr CubicCoeffs kB3 = Cubic(1.0 / 3, 1.0 / 3);
constexpr CubicCoeffs kB4 = Cubic(1.0 / 4, 3.0 / 8);
constexpr CubicCoeffs kB6 = Cubic(1.0 / 6, 5.0 / 12);
// A negative B lifts the centre above 1 and makes the neighbours negative, which sharpens: for B =
// -1/6 they are 1.056 and -0.028.
constexpr CubicCoeffs kBM6 = Cubic(-1.0 / 6, 7.0 / 12);
constexpr CubicCoeffs kBM3 = Cubic(-1.0 / 3, 2.0 / 3);

// The share of a footprint of width s that overlaps a pixel of width 1 whose centre is x away.
// With s = 0.5 and x = 0.5, half of the footprint lies inside: (0.25 + 0.5 - 0.5) / 0.5 = 0.5. The
// sampler passes s of at most 1, so 0.5 - h is not negative.
double BoxKernel(double x, double s, void*) {
  const double d = std::fabs(x), h = s / 2;
  if (d >= h + 0.5) return 0;
  if (d <= 0.5 - h) return 1;
  return (h + 0.5 - d) / s;
}

double TriangleKernel(double x, double, void*) {
  const double d = std::fabs(x);
  return d <= 1 ? 1 - d : 0;
}

// The weight can be constant because the radius of 0.5 already picks a single input pixel;
// normalising makes it 1.
double PointKernel(double, double, void*) { return 1; }

double Lanczos2Kernel(double x, double, void*) {
  const double d = std::fabs(x);
  return d < 2 ? ResizeSinc(d) * ResizeSinc(d / 2) : 0;
}

double Lanczos25Kernel(double x, double, void*) {
  const double d = std::fabs(x);
  return d < 2.5 ? ResizeSinc(d) * ResizeSinc(d / 2.5) : 0;
}

// Catmull-Rom interpolation through knots at half-pixel steps (index 0 is the knot at -0.5).
double Spline3Kernel(double x, double, void*) {
  // For d below 3, i is at most 5 and i + 3 at most 8, the last index; the final zeros exist for
  // that reason. At d = 0.25, i is 0 and f is 0.5, which gives 0.859375.
  static constexpr double kKnots[] = {0.59375, 1, 0.59375, 0, -0.125, 0, 0.03125, 0, 0};
  const double d = std::fabs(x);
  if (d >= 3) return 0;
  const int i = int(std::floor(2 * d));
  const double f = 2 * d - i;
  const double p0 = kKnots[i], p1 = kKnots[i + 1], p2 = kKnots[i + 2], p3 = kKnots[i + 3];
  return 0.5 * (2 * p1 + (p2 - p0) * f + (2 * p0 - 5 * p1 + 4 * p2 - p3) * f * f + (3 * p1 - p0 - 3 * p2 + p3) * f * f * f);
}

// Half an input pixel plus half an output pixel, measured in input pixels, is the farthest
// distance at which the two overlap. At 2:1 reduction that is 0.5 + 1 = 1.5.
double BoxSupport(double, double inverse_scale, int, void*) { return 0.5 + 0.5 * inverse_scale; }
double PointSupport(double, double, int, void*) { return 0.5; }
// The radius is given in tenths because the template argument is an integer: 25 means 2.5.
// ResizeSamplerRadius stretches it when the axis shrinks.
template <int kTenths>
double ConstantSupport(double, void*) {
  return kTenths / 10.0;
}

// Indexed by the RESIZE_FILTER values, so the rows must stay in the order of those constants. Row
// 0 is the default marker and has no kernel. Each other row sets one of the two support functions,
// and ResizeSamplerRadius relies on that.
const ResizeFilterEntry kFilters[RESIZE_FILTER_COUNT] = {
    {nullptr, nullptr, nullptr},
    {BoxKernel, nullptr, BoxSupport},
    {TriangleKernel, ConstantSupport<10>, nullptr},
    {CubicKernel<kBSpline>, ConstantSupport<20>, nullptr},
    {CubicKernel<kCatmullRom>, ConstantSupport<20>, nullptr},
    {CubicKernel<kB3>, ConstantSupport<20>, nullptr},
    {PointKernel, nullptr, PointSupport},
    {CubicKernel<kB4>, ConstantSupport<20>, nullptr},
    {CubicKernel<kB6>, ConstantSupport<20>, nullptr},
    {CubicKernel<kBM6>, ConstantSupport<20>, nullptr},
    {CubicKernel<kBM3>, ConstantSupport<20>, nullptr},
    {Lanczos2Kernel, ConstantSupport<20>, nullptr},
    {Lanczos25Kernel, ConstantSupport<25>, nullptr},
    {Spline3Kernel, ConstantSupport<30>, nullptr},
};

// ---- Sampler helpers ----------------------------------------------------------------------------

int32_t FloorToInt(double v) { return int32_t(std::floor(v)); }

// C++ division rounds towards zero, so an inexact quotient of operands with different signs is
// lowered by one: -7 / 2 gives -4 here, not -3.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

double Kernel(const ResizeAxisSampler* s, double x, double stretch, void* user) {
  if (s->kernel) return s->kernel(x, stretch, user);
  return double(s->kernel_float(float(x), float(stretch), user));
}

// Tiny weights become exactly 0 so that the trimming steps can find them by comparing with 0.0f.
float StoredWeight(double w) { return std::fabs(w) < kSmallWeight ? 0.0f : float(w); }

// Output pixels below the limit are computed; the rest copy them through the ratio's period.
int32_t PeriodLimit(const ResizeAxisSampler* s) {
  const ResizeScaleInfo& si = s->scale_info;
  // Outputs that lie a numerator apart have the same position relative to the input grid. For 1920
  // to 1280 the ratio is 2/3: outputs 0 and 1 are computed, and output 2 repeats output 0 three
  // inputs further on.
  if (si.rational && int64_t(si.numerator) < si.output_size) return int32_t(si.numerator);
  return si.output_size;
}

// Input pixels one output pixel reads (gather upwards).
ResizeContributor ContributorRange(const ResizeAxisSampler* s, int32_t i, double r) {
  const ResizeScaleInfo& si = s->scale_info;
  int32_t first, last;
  if (si.exact) {
    // The centre is split into a whole pixel q and a fraction in [0, 1), so rounding does not grow
    // along the axis. For ratio 3/1, output 4 has its centre at 9 / 6, so q = 1 and the fraction
    // is 0.5; radius 2 then gives inputs 0 to 3.
    const int64_t num = (2 * (int64_t(i) + si.exact_offset) + 1) * int64_t(si.denominator);
    const int64_t den = 2 * int64_t(si.numerator);
    const int64_t q = FloorDiv(num, den);
    const double frac = double(num - q * den) * si.half_inverse_numerator;
    first = int32_t(q + FloorToInt(frac - r + 0.5 + kRangeGuard));
    last = int32_t(q + FloorToInt(frac + r - 0.5 + kRangeGuard));
  } else {
    const double c = (i + 0.5 + si.pixel_shift) * si.inverse_scale;
    first = FloorToInt(c - r + 0.5 + kRangeGuard);
    last = FloorToInt(c + r - 0.5 + kRangeGuard);
  }
  // A very narrow kernel can round to an empty range; one input is kept in that case.
  last = std::max(first, last);
  // With wrap, taps stay within one image width on either side, the span that FoldAndTrimGather
  // also keeps.
  if (s->edge_mode == RESIZE_EDGE_WRAP) {
    first = std::max(first, -si.input_size);
    last = std::min(last, 2 * si.input_size - 1);
  }
  return {first, last};
}

// Output pixels one input pixel feeds (gather downwards and scatter); empty when last < first.
ResizeContributor OutputRange(const ResizeAxisSampler* s, int32_t n, double r) {
  const ResizeScaleInfo& si = s->scale_info;
  // The range is half open: an output exactly on the lower bound counts and one on the upper bound
  // does not, so with a radius of 0.5 an output on the border of two inputs goes to just one. At
  // 2:1 reduction input 0 then feeds nothing and input 1 feeds output 0.
  const int32_t first = FloorToInt((n + 0.5 - r) * si.scale - si.pixel_shift - 0.5 - kRangeGuard) + 1;
  const int32_t last = FloorToInt((n + 0.5 + r) * si.scale - si.pixel_shift - 0.5 - kRangeGuard);
  return {std::max(first, 0), std::min(last, si.output_size - 1)};
}

// Twice the distance from input n's centre to output o's centre, in units of 1 / (numerator x
// denominator): (2 (o + offset) + 1) denominator - (2 n + 1) numerator, exact in 64 bits.
int64_t ExactDistance(const ResizeScaleInfo& si, int32_t o, int32_t n) {
  return (2 * (int64_t(o) + si.exact_offset) + 1) * int64_t(si.denominator) - (2 * int64_t(n) + 1) * int64_t(si.numerator);
}

// Weight of input n for output i when gathering upwards.
float GatherUpWeight(const ResizeAxisSampler* s, int32_t i, int32_t n, void* user) {
  // The distance from input centre to output centre, in input pixels. The exact form does its
  // subtraction in integers, so outputs with the same phase get identical weights.
  const ResizeScaleInfo& si = s->scale_info;
  const double x = si.exact ? double(ExactDistance(si, i, n)) * si.half_inverse_numerator
                            : (i + 0.5 + si.pixel_shift) * si.inverse_scale - (n + 0.5);
  return StoredWeight(Kernel(s, x, si.inverse_scale, user));
}

// Weight of input n for output o when the kernel is stretched over the input.
float DownWeight(const ResizeAxisSampler* s, int32_t o, int32_t n, void* user) {
  // Here the distance is in output pixels, which stretches the kernel over 1 / scale inputs.
  // Multiplying by the scale makes up for the larger number of taps, so their sum is near 1 before
  // normalisation.
  const ResizeScaleInfo& si = s->scale_info;
  const double t = si.exact ? double(ExactDistance(si, o, n)) * si.half_inverse_denominator
                            : (o + 0.5) - ((n + 0.5) * si.scale - si.pixel_shift);
  return StoredWeight(Kernel(s, t, si.scale, user) * si.scale);
}

bool Empty(const ResizeContributor& c) { return c.last < c.first; }

// Adds w at index t of a row of at most `capacity` weights, widening it with zeros when t lies
// outside and the widened row still fits (else the weight is dropped).
void AddCoeff(ResizeContributor* c, float* row, int32_t capacity, int32_t t, float w) {
  if (Empty(*c)) {
    *c = {t, t};
    row[0] = w;
    return;
  }
  if (t >= c->first && t <= c->last) {
    row[t - c->first] += w;
  } else if (t < c->first) {
    // Example: a row that covers 3 to 5 and gets index 1 moves two places right, has zeros written
    // in front, and then takes the weight at position 0. The ranges overlap, hence memmove.
    const int32_t grow = c->first - t;
    const int32_t count = c->last - c->first + 1;
    if (count + grow > capacity) return;
    std::memmove(row + grow, row, size_t(count) * sizeof(float));
    std::fill(row, row + grow, 0.0f);
    row[0] = w;
    c->first = t;
  } else {
    const int32_t count = c->last - c->first + 1;
    if (t - c->first + 1 > capacity) return;
    // Indices skipped between the old end and t must read as 0, since the row stores one weight
    // for each index in its range.
    std::fill(row + count, row + (t - c->first), 0.0f);
    row[t - c->first] = w;
    c->last = t;
  }
}

// Normalises the contributors [0, count) of a gather sampler.
void FinishGatherCoeffs(ResizeAxisSampler* s, int32_t count) {
  // Weights that nearly cancel would be blown up by the division, so such a row is reduced to a
  // single zero tap. This runs before the edges are folded: clamp, reflect and wrap only move
  // weight afterwards, while the zero edge drops some, so those pixels fade at the border.
  const double threshold = s->scale_info.scale >= 1 ? std::ldexp(1.0, -16) : s->scale_info.scale * std::ldexp(1.0, -16);
  for (int32_t i = 0; i < count; ++i) {
    ResizeContributor& c = s->contributors[i];
    if (Empty(c)) continue;
    float* row = s->coefficients + int64_t(i) * s->coefficient_stride;
    const int32_t n = c.last - c.first + 1;
    double sum = 0;
    for (int32_t k = 0; k < n; ++k) sum += row[k];
    if (std::fabs(sum) < threshold) {
      c.last = c.first;
      std::fill(row, row + n, 0.0f);
    } else if (sum < 1 - kUnitBand || sum > 1 + kUnitBand) {
      const double scale = 1 / sum;
      for (int32_t k = 0; k < n; ++k) row[k] = float(double(row[k]) * scale);
    }
  }
}

// Moves the weights of indices outside [lo, hi] onto to(index), widening the row where needed.
template <class To>
void FoldOutside(ResizeContributor* c, float* row, int32_t width, int32_t lo, int32_t hi, To to, float* outside) {
  if (!Empty(*c) && c->last > hi) {
    // Example with hi = 9: a row over 8 to 11 has its weights for 10 and 11 copied out and the row
    // cut to 8 to 9, then both are added at their new indices. The copy is needed because AddCoeff
    // writes to the same row.
    const int32_t from = std::max(c->first, hi + 1);
    const int32_t n = c->last - from + 1;
    std::copy(row + (from - c->first), row + (from - c->first) + n, outside);
    // When no index lies inside, the row is emptied and the first AddCoeff starts it again at the
    // target index.
    if (from == c->first) *c = {0, -1};
    else c->last = hi;
    for (int32_t k = 0; k < n; ++k) AddCoeff(c, row, width, to(from + k), outside[k]);
  }
  if (!Empty(*c) && c->first < lo) {
    // The same for the low side, except that the remaining weights must also move to the front. A
    // row over -2 to 1 with lo = 0 shifts the weights of 0 and 1 down by two places.
    const int32_t below = std::min(c->last, lo - 1);
    const int32_t n = below - c->first + 1, first = c->first;
    std::copy(row, row + n, outside);
    if (c->last < lo) {
      *c = {0, -1};
    } else {
      std::memmove(row, row + n, size_t(c->last - below) * sizeof(float));
      *c = {lo, c->last};
    }
    for (int32_t k = 0; k < n; ++k) AddCoeff(c, row, width, to(first + k), outside[k]);
  }
}

// Folds the weights of indices outside [0, m) onto the edge (for wrap: outside [-m, 2m), the
// pixels the row decoder supplies, onto the same pixel inside it), then drops trailing zeros.
void FoldAndTrimGather(ResizeAxisSampler* s) {
  const int32_t m = s->scale_info.input_size, width = s->coefficient_width;
  const ResizeEdgeFunction edge = ResizeEdgeFunctionOf(s->edge_mode);
  // One scratch buffer serves the rows in turn; the part that lies outside is at most as long as a
  // row.
  std::vector<float> outside(size_t(width) + 1);
  ResizeExtent extent{INT32_MAX, INT32_MIN, 0};
  for (int32_t i = 0; i < s->contributor_count; ++i) {
    ResizeContributor& c = s->contributors[i];
    float* row = s->coefficients + int64_t(i) * s->coefficient_stride;
    if (s->edge_mode == RESIZE_EDGE_CLAMP || s->edge_mode == RESIZE_EDGE_REFLECT) {
      FoldOutside(&c, row, width, 0, m - 1, [&](int32_t n) { return edge(n, m); }, outside.data());
    } else if (s->edge_mode == RESIZE_EDGE_WRAP) {
      // A period copy may move a row past the window; the same pixels lie m to the other side.
      FoldOutside(&c, row, width, -m, 2 * m - 1, [&](int32_t n) { return edge(n, m) + (n < 0 ? -m : m); },
                  outside.data());
    } else if (!Empty(c) && s->edge_mode == RESIZE_EDGE_ZERO) {
      // Taps outside the image would read zeros, so they are cut off and their weight is not given
      // to another pixel.
      c.last = std::min(c.last, m - 1);
      if (c.last < std::max(c.first, 0)) {
        c = {0, -1};
      } else if (c.first < 0) {
        // c.first is negative here, so row - c.first points at the weight of pixel 0.
        std::memmove(row, row - c.first, size_t(c.last + 1) * sizeof(float));
        c.first = 0;
      }
    }
    // A row that is not empty keeps at least one tap, even when that weight is 0.
    if (!Empty(c)) {
      while (c.last > c.first && row[c.last - c.first] == 0.0f) --c.last;
      extent.lowest_first = std::min(extent.lowest_first, c.first);
      extent.highest_last = std::max(extent.highest_last, c.last);
      extent.widest = std::max(extent.widest, c.last - c.first + 1);
    }
    const int32_t kept = Empty(c) ? 0 : c.last - c.first + 1;
    // The rest of the row is cleared, so reading the full width adds nothing beyond the kept taps.
    std::fill(row + kept, row + width, 0.0f);
  }
  if (extent.widest == 0) extent = {0, -1, 0};
  s->extent = extent;
}

// Gather upwards: each output pixel's kernel evaluated at its input pixels, leading zeros trimmed.
void GatherCoeffsUp(ResizeAxisSampler* s, int32_t limit, double r, void* user) {
  for (int32_t i = 0; i < limit; ++i) {
    ResizeContributor range = ContributorRange(s, i, r);
    range.last = std::min(range.last, range.first + s->coefficient_width - 1);
    float* row = s->coefficients + int64_t(i) * s->coefficient_stride;
    std::fill(row, row + s->coefficient_width, 0.0f);
    // The range starts out empty. Each leading zero moves c.first on, so the first weight that is
    // not zero lands at row[0]; the end is set from the last such weight.
    ResizeContributor c{range.first, range.first - 1};
    int32_t last_nonzero = -1;
    for (int32_t n = range.first; n <= range.last; ++n) {
      const float w = GatherUpWeight(s, i, n, user);
      if (last_nonzero < 0 && w == 0.0f) {
        ++c.first;
        continue;
      }
      row[n - c.first] = w;
      if (w != 0.0f) last_nonzero = n - c.first;
    }
    c.last = c.first + last_nonzero;
    s->contributors[i] = Empty(c) ? ResizeContributor{0, -1} : c;
  }
}

// Gather downwards: every input pixel's kernel spread over its outputs, collected per output.
void GatherCoeffsDown(ResizeAxisSampler* s, int32_t limit, double r, void* user) {
  // Rows are emptied first because the loop over the inputs visits each of them many times. It
  // includes the margin on both sides, so weights outside the image are collected too and can be
  // folded later.
  const int32_t width = s->coefficient_width;
  for (int32_t i = 0; i < limit; ++i) {
    s->contributors[i] = {0, -1};
    std::fill(s->coefficients + int64_t(i) * s->coefficient_stride,
              s->coefficients + int64_t(i) * s->coefficient_stride + width, 0.0f);
  }
  for (int32_t n = -s->edge_margin; n < s->scale_info.input_size + s->edge_margin; ++n) {
    ResizeContributor out = OutputRange(s, n, r);
    // Output ranges move right as n grows, so no later input can reach an output below the limit.
    if (out.first >= limit) break;
    out.last = std::min(out.last, limit - 1);
    for (int32_t o = out.first; o <= out.last; ++o) {
      const float w = DownWeight(s, o, n, user);
      ResizeContributor& c = s->contributors[o];
      float* row = s->coefficients + int64_t(o) * s->coefficient_stride;
      // A row whose first weight is 0 starts again at the current input, which drops leading
      // zeros. Inputs arrive in rising order, so other weights are simply appended.
      if (Empty(c) || row[0] == 0.0f) {
        c = {n, n};
        row[0] = w;
      } else if (n - c.first < width) {
        c.last = n;
        row[n - c.first] = w;
      }
    }
  }
}

// Copies the computed rows [0, N) to the contributors that hold later output pixels: stored row s
// stands for output pixel j(s) and takes row j mod N moved by (j / N) periods of the input.
void CopyPeriodRows(ResizeAxisSampler* s, int32_t limit) {
  const ResizeScaleInfo& si = s->scale_info;
  const int32_t n = int32_t(si.numerator);
  for (int32_t k = s->contributor_count - 1; k >= limit; --k) {
    int32_t j = k;
    // Rows stored behind the period belong to the last trailing_count outputs, so their output
    // pixel is counted from the end of the axis.
    if (s->period_length && k >= s->period_start + s->period_length)
      j = si.output_size - s->trailing_count + (k - s->period_start - s->period_length);
    // The source is one of the first N rows and those are not written here, so the copies cannot
    // disturb one another. For ratio 2/3, output 5 takes row 1 with its inputs raised by 2 * 3 =
    // 6.
    const int32_t src = j % n;
    const int64_t shift = int64_t(j / n) * si.denominator;
    ResizeContributor c = s->contributors[src];
    if (!Empty(c)) c = {int32_t(c.first + shift), int32_t(c.last + shift)};
    s->contributors[k] = c;
    std::memcpy(s->coefficients + int64_t(k) * s->coefficient_stride, s->coefficients + int64_t(src) * s->coefficient_stride,
                size_t(s->coefficient_width) * sizeof(float));
  }
}

// ---- Scatter ------------------------------------------------------------------------------------

struct ScatterRows {
  // Rows are one weight wider while they are built, which leaves room for folding;
  // TrimScatterCoeffs packs them to the final width.
  ResizeAxisSampler* s;
  int32_t stride;  // coefficient width + 1 while building
  float* Row(int32_t g) const { return s->coefficients + int64_t(g) * stride; }
};

// Contributor g stands for input g - edge_margin and lists the outputs it feeds. Only outputs
// below the limit are computed. first_past_limit reports the first contributor that also reaches
// beyond it, where ReplicateScatterPeriod has to take over.
void ScatterCoeffs(const ScatterRows& rows, int32_t limit, double r, void* user, int32_t* first_past_limit) {
  ResizeAxisSampler* s = rows.s;
  *first_past_limit = s->contributor_count;
  bool past = false;
  for (int32_t g = 0; g < s->contributor_count; ++g) {
    ResizeContributor& c = s->contributors[g];
    float* row = rows.Row(g);
    std::fill(row, row + rows.stride, 0.0f);
    c = {0, -1};
    // Later contributors are still visited so that their rows are cleared and marked empty.
    if (past) continue;
    const int32_t n = g - s->edge_margin;
    ResizeContributor out = OutputRange(s, n, r);
    if (out.last >= limit && *first_past_limit == s->contributor_count) *first_past_limit = g;
    if (out.first >= limit) {
      past = true;
      continue;
    }
    out.last = std::min({out.last, limit - 1, out.first + rows.stride - 1});
    if (Empty(out)) continue;
    c = out;
    for (int32_t o = out.first; o <= out.last; ++o) row[o - out.first] = DownWeight(s, o, n, user);
  }
}

// The weights of one output are spread over many contributors, so a first pass adds them up per
// output and a second divides by the sums. This has to happen before the period is replicated: the
// rows hold only outputs below the limit, and the copies inherit normalised weights.
void NormaliseScatter(const ScatterRows& rows, int32_t limit) {
  ResizeAxisSampler* s = rows.s;
  const double threshold = s->scale_info.scale >= 1 ? std::ldexp(1.0, -16) : s->scale_info.scale * std::ldexp(1.0, -16);
  std::vector<double> sums(size_t(limit), 0.0);
  for (int32_t g = 0; g < s->contributor_count; ++g) {
    const ResizeContributor& c = s->contributors[g];
    for (int32_t o = c.first; o <= c.last; ++o) sums[size_t(o)] += rows.Row(g)[o - c.first];
  }
  for (int32_t g = 0; g < s->contributor_count; ++g) {
    const ResizeContributor& c = s->contributors[g];
    float* row = rows.Row(g);
    for (int32_t o = c.first; o <= c.last; ++o) {
      const double sum = sums[size_t(o)];
      if (std::fabs(sum) < threshold) row[o - c.first] = 0.0f;
      else if (sum < 1 - kUnitBand || sum > 1 + kUnitBand) row[o - c.first] = float(double(row[o - c.first]) * (1 / sum));
    }
  }
}

// From the first contributor whose outputs reach the limit on, contributor g takes the weights of
// g - denominator with its outputs raised by the numerator.
void ReplicateScatterPeriod(const ScatterRows& rows, int32_t first_past_limit) {
  ResizeAxisSampler* s = rows.s;
  const int32_t num = int32_t(s->scale_info.numerator), den = int32_t(s->scale_info.denominator);
  // Contributors are taken in rising order, so g - denominator may itself hold copied weights,
  // which carries the pattern across the whole axis. From 4000 to 20 rows the ratio is 1/200:
  // contributor g takes the outputs of g - 200 raised by 1. The start at the denominator keeps the
  // source index from going negative.
  for (int32_t g = std::max(first_past_limit, den); g < s->contributor_count; ++g) {
    const ResizeContributor src = s->contributors[g - den];
    for (int32_t o = src.first; o <= src.last; ++o) {
      if (o + num >= s->scale_info.output_size) break;
      AddCoeff(&s->contributors[g], rows.Row(g), rows.stride, o + num, rows.Row(g - den)[o - src.first]);
    }
  }
}

void ScatterFoldEdges(const ScatterRows& rows) {
  ResizeAxisSampler* s = rows.s;
  // Wrap keeps its margin contributors, so nothing is folded.
  if (s->edge_mode == RESIZE_EDGE_WRAP) return;
  const int32_t m = s->scale_info.input_size, margin = s->edge_margin;
  const ResizeEdgeFunction edge = ResizeEdgeFunctionOf(s->edge_mode);
  for (int32_t g = 0; g < s->contributor_count; ++g) {
    const int32_t n = g - margin;
    if (n >= 0 && n < m) continue;
    ResizeContributor& c = s->contributors[g];
    if (s->edge_mode != RESIZE_EDGE_ZERO) {
      // The target lies inside the image, so it is a different row from g, which is emptied
      // afterwards. With a margin of 400 and clamping, contributor 397 is input -3 and is added to
      // contributor 400. With the zero edge the weights are dropped.
      const int32_t target = edge(n, m) + margin;
      for (int32_t o = c.first; o <= c.last; ++o)
        AddCoeff(&s->contributors[target], rows.Row(target), rows.stride, o, rows.Row(g)[o - c.first]);
    }
    c = {0, -1};
  }
}

// Drops leading and trailing zeros, keeps at most the coefficient width and repacks the rows to it.
void TrimScatterCoeffs(const ScatterRows& rows) {
  ResizeAxisSampler* s = rows.s;
  const int32_t width = s->coefficient_width;
  ResizeExtent extent{INT32_MAX, INT32_MIN, 0};
  for (int32_t g = 0; g < s->contributor_count; ++g) {
    ResizeContributor& c = s->contributors[g];
    const float* row = rows.Row(g);
    int32_t lead = 0;
    while (!Empty(c) && row[lead] == 0.0f) ++c.first, ++lead;
    while (!Empty(c) && row[lead + (c.last - c.first)] == 0.0f) --c.last;
    if (Empty(c)) c = {0, -1};
    c.last = std::min(c.last, c.first + width - 1);
    const int32_t kept = Empty(c) ? 0 : c.last - c.first + 1;
    // Packed rows start at or before the wider rows they come from, so going upwards no row is
    // overwritten before it has been read. Source and target can overlap, hence memmove.
    float* dst = s->coefficients + int64_t(g) * width;
    std::memmove(dst, row + lead, size_t(kept) * sizeof(float));
    std::fill(dst + kept, dst + width, 0.0f);
    if (kept) {
      extent.lowest_first = std::min(extent.lowest_first, c.first);
      extent.highest_last = std::max(extent.highest_last, c.last);
      extent.widest = std::max(extent.widest, kept);
    }
  }
  if (extent.widest == 0) extent = {0, -1, 0};
  s->extent = extent;
}

// Two spare floats per row, and a third when the width leaves 3 modulo 4: a width of 7 takes 10.
// This also covers the scatter rows, which are one wider while being built. The sum is done in 64
// bits.
int64_t CoefficientBytes(int32_t width, int32_t contributors) {
  const int64_t per = width + 2 + (width % 4 == 3 ? 1 : 0);
  return per * contributors * int64_t(sizeof(float)) + 64;
}

}  // namespace

// ---- Public -------------------------------------------------------------------------------------

const ResizeFilterEntry* ResizeFilterTableEntry(int32_t filter) {
  // The default marker 0 has no entry of its own and must be resolved first; it gives null, as do
  // values outside the table.
  return filter >= 1 && filter < RESIZE_FILTER_COUNT ? &kFilters[filter] : nullptr;
}

double ResizeSinc(double x) {
  const double ax = std::fabs(x);
  // Near 0 the quotient would approach 0 / 0, so the start of the series is used instead.
  if (ax < 0.0001) {
    const double px = kPi * x;
    return 1 - px * px / 6;
  }
  // The argument is reduced to the distance from the nearest integer, so the sine is exactly 0 at
  // whole numbers and the series only needs to cover a quarter turn either way. An odd integer
  // flips the sign: 1.25 gives -sin(pi / 4) over 1.25 pi.
  const double n = std::floor(ax + 0.5);
  const double r = kPi * (ax - n), r2 = r * r;
  double s = r * (1 - r2 / 6 * (1 - r2 / 20 * (1 - r2 / 42 * (1 - r2 / 72 * (1 - r2 / 110 * (1 - r2 / 156))))));
  if (std::fmod(n, 2) != 0) s = -s;
  return s / (kPi * ax);
}

int32_t ResizeEdgeClamp(int32_t n, int32_t m) { return n < 0 ? 0 : n >= m ? m - 1 : n; }

// Mirrors about the centre of the edge pixel, which is not repeated: with m = 5, -2 becomes 2 and
// 6 also becomes 2. Indices too far out for one reflection give the opposite edge, so -5 gives 4
// and 9 gives 0.
int32_t ResizeEdgeReflect(int32_t n, int32_t m) {
  if (n < 0) return n > -m ? -n : m - 1;
  if (n >= m) return int64_t(n) - m < m - 1 ? 2 * (m - 1) - n : 0;
  return n;
}

// The negative index is widened before its sign changes, so INT32_MIN does not overflow. With m =
// 5, -1 gives 4 and -5 gives 0.
int32_t ResizeEdgeWrap(int32_t n, int32_t m) {
  if (n >= 0) return n % m;
  const int32_t k = int32_t((-int64_t(n)) % m);
  return k == 0 ? 0 : m - k;
}

int32_t ResizeEdgeZero(int32_t, int32_t) { return 0; }

// An unknown mode behaves as clamp.
ResizeEdgeFunction ResizeEdgeFunctionOf(int32_t mode) {
  switch (mode) {
    case RESIZE_EDGE_REFLECT: return ResizeEdgeReflect;
    case RESIZE_EDGE_WRAP: return ResizeEdgeWrap;
    case RESIZE_EDGE_ZERO: return ResizeEdgeZero;
    default: return ResizeEdgeClamp;
  }
}

int ResizeRationalScale(int32_t output_size, int32_t input_size, double sub_span, int32_t sub_start,
                        int32_t sub_end, int32_t sub_denominator, uint32_t* numerator, uint32_t* denominator,
                        int32_t* error) {
  if (output_size < 1 || input_size < 1 || sub_span != 1.0 || sub_start != 0 || sub_end != 1 || sub_denominator != 1)
    return 0;
  const int64_t b = output_size, g = std::gcd(int64_t(output_size), int64_t(input_size));
  const int64_t p = b / g, q = input_size / g;
  *numerator = uint32_t(p);
  *denominator = uint32_t(q);
  *error = 0;
  // A common factor makes the period shorter than the axis and exact. Otherwise p equals the
  // output size, and a nearby simpler ratio is looked for.
  if (p < b) return 1;
  // Convergents h/k of the continued fraction of p/q.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;  // h(-2), h(-1), k(-2), k(-1)
  // The Euclidean steps yield ever closer ratios h/k. The search ends once h reaches the output
  // size, because a period that long saves nothing.
  int64_t rn = p, rd = q;
  while (rd != 0) {
    const int64_t a = rn / rd;
    const int64_t h = a * h1 + h0, k = a * k1 + k0;
    if (h >= b) break;
    // |q h - p k| <= p k / (8192 b), in integers.
    const int64_t diff = q * h > p * k ? q * h - p * k : p * k - q * h;
    // As p equals b here, the test amounts to diff <= k / 8192. The difference is at least 1 while
    // h is below p, so only ratios with a denominator of 8192 or more can pass.
    if (k > 0 && diff <= (p * k) / (8192 * b)) {
      const double ratio = double(p) / double(q);
      // How far, in input pixels, the centre of the last output moves under the simpler ratio. It
      // is rounded up to a whole pixel, which callers add as extra reach.
      const double drift = double(b) * std::fabs(double(h) / double(k) - ratio) / (ratio * ratio);
      *numerator = uint32_t(h);
      *denominator = uint32_t(k);
      *error = int32_t(std::floor(drift)) + 1;
      return 1;
    }
    h0 = h1, h1 = h, k0 = k1, k1 = k;
    const int64_t rest = rn - a * rd;
    rn = rd, rd = rest;
  }
  // No simpler ratio was close enough: p/q stays, with error 0, and the whole axis is one period.
  return 1;
}

// Fills in the scale record for a complete axis and returns 0 for empty sizes or for a part of the
// input or output. The record is cleared first, so a failed call leaves it zeroed.
int ResizeScaleInfoInit(ResizeScaleInfo* info, int32_t output_full_size, int32_t* output_start,
                        int32_t output_sub_size, int32_t input_size, double s0, double s1, int32_t sub_start,
                        int32_t sub_end, int32_t sub_denominator) {
  *info = {};
  if (output_full_size < 1 || input_size < 1) return 0;
  if (*output_start != 0 || output_sub_size != output_full_size || s0 != 0.0 || s1 != 1.0) return 0;
  info->input_size = input_size;
  info->output_size = output_full_size;
  info->scale = double(output_full_size) / input_size;
  info->inverse_scale = double(input_size) / output_full_size;
  info->pixel_shift = s0 * output_full_size / (s1 - s0);
  uint32_t num, den;
  int32_t error;
  if (!ResizeRationalScale(output_full_size, input_size, s1 - s0, sub_start, sub_end, sub_denominator, &num, &den, &error))
    return 0;
  info->rational = 1;
  info->numerator = num;
  info->denominator = den;
  info->period_error = error;
  info->half_inverse_numerator = 1.0 / (2.0 * num);
  info->half_inverse_denominator = 1.0 / (2.0 * den);
  // With an approximate ratio the scale stays the true one, and the numerator and denominator only
  // describe the period. With an exact one the scale is taken from the reduced fraction.
  if (error == 0) {
    info->scale = double(num) / den;
    info->inverse_scale = double(den) / num;
    // The bound keeps the products of ExactDistance and ContributorRange within 64 bits.
    if (num < (1u << 30) && den < (1u << 30)) {
      info->exact = 1;
      info->exact_offset = 0;
    }
  }
  return 1;
}

// The radius is in input pixels. Plain support functions are in kernel units and get stretched
// when shrinking: a cubic of 2 at scale 1/200 reaches 400. A scale_support function already
// returns input pixels. The minimum of 0.5 makes the window at least one pixel wide.
double ResizeSamplerRadius(const ResizeAxisSampler* s, void* user) {
  const double scale = s->scale_info.scale, inverse = s->scale_info.inverse_scale;
  double r;
  if (s->scale_support) r = s->scale_support(scale, inverse, scale >= 1, user);
  else if (s->support) r = scale >= 1 ? s->support(inverse, user) : s->support(scale, user) * inverse;
  else r = scale >= 1 ? double(s->support_float(float(inverse), user)) : double(s->support_float(float(scale), user)) * inverse;
  return std::max(r, 0.5);
}

// Chooses the filter and mode and works out sizes, but allocates nothing. The sampler is reset
// first, so storage has to be attached afterwards, and after ResizeSetupPeriod too, since that may
// lower the sizes.
int ResizeSetupSampler(ResizeAxisSampler* s, int32_t filter, ResizeFilterKernel kernel, ResizeFilterSupport support,
                       ResizeFilterScaleSupport scale_support, ResizeFilterKernelFloat kernel_float,
                       ResizeFilterSupportFloat support_float, int32_t edge_mode, const ResizeScaleInfo* scale_info,
                       int horizontal, void* user) {
  *s = {};
  s->scale_info = *scale_info;
  s->edge_mode = edge_mode;
  const ResizeScaleInfo& si = s->scale_info;
  // Callbacks count only as a pair of kernel and support, and the double pair wins over the float
  // one. Half a pair is ignored and the filter number is used.
  if ((kernel && (support || scale_support)) || (kernel_float && support_float)) {
    s->filter = RESIZE_FILTER_CALLBACKS;
    if (kernel) {
      s->kernel = kernel;
      s->support = support;
      s->scale_support = scale_support;
    } else {
      s->kernel_float = kernel_float;
      s->support_float = support_float;
    }
  } else {
    // Equal sizes get the point filter, which copies pixels, while a cubic would only add work and
    // rounding.
    if (filter == RESIZE_FILTER_DEFAULT) {
      if (si.scale < 1) filter = RESIZE_FILTER_CUBIC_B3;
      else if (si.exact && si.numerator == si.denominator) filter = RESIZE_FILTER_POINT;
      else filter = RESIZE_FILTER_CATMULL_ROM;
    }
    const ResizeFilterEntry* entry = ResizeFilterTableEntry(filter);
    if (!entry) return 0;
    s->filter = filter;
    s->kernel = entry->kernel;
    s->support = entry->support;
    s->scale_support = entry->scale_support;
  }
  const double r = ResizeSamplerRadius(s, user);
  int32_t w0 = int32_t(std::ceil(2 * r));
  // Horizontal filters gather, and so do vertical ones up to 128 rows. Beyond that a vertical
  // reduction scatters each input row into the outputs it feeds. A 2:1 cubic has r = 4 and gathers
  // with width 9 and margin 4; at 1:200 it spans 800 rows and scatters with 4 weights per input.
  if (si.scale >= 1) s->mode = RESIZE_MODE_GATHER_UP;
  else s->mode = (horizontal || w0 <= 128) ? RESIZE_MODE_GATHER_DOWN : RESIZE_MODE_SCATTER;
  s->coefficient_width = s->mode == RESIZE_MODE_SCATTER ? int32_t(std::ceil(2 * r * si.scale)) : w0 + 1;
  if (edge_mode == RESIZE_EDGE_WRAP && w0 / 3 > si.input_size) w0 = 3 * si.input_size;
  s->filter_pixel_width = w0;
  s->edge_margin = w0 / 2;
  if (edge_mode == RESIZE_EDGE_WRAP) s->edge_margin = std::min(s->edge_margin, si.input_size);
  // Scatter has one contributor per input, including the margins; gather has one per output.
  s->contributor_count = s->mode == RESIZE_MODE_SCATTER ? si.input_size + 2 * s->edge_margin : si.output_size;
  s->coefficient_stride = s->coefficient_width;
  s->contributor_bytes = int64_t(s->contributor_count) * int64_t(sizeof(ResizeContributor));
  s->coefficient_bytes = CoefficientBytes(s->coefficient_width, s->contributor_count);
  return 1;
}

// Shrinks the table to the leading outputs, one repeating stretch and the trailing outputs. It
// must run before storage is allocated. For 1280 to 640 with the cubic and clamped edges, a
// horizontal axis stores 3 + 1 + 14 = 18 rows instead of 640.
void ResizeSetupPeriod(ResizeAxisSampler* s, int horizontal, void* user) {
  s->period_length = s->period_start = s->trailing_count = 0;
  const ResizeScaleInfo& si = s->scale_info;
  if (s->mode == RESIZE_MODE_SCATTER || !si.rational || int64_t(si.numerator) >= s->contributor_count) return;
  // The drift of an approximate ratio widens the reach, so an output that could touch the edge
  // counts as an edge pixel.
  const double radius = ResizeSamplerRadius(s, user) + si.period_error;
  const int32_t out = si.output_size, m = si.input_size;
  auto centre = [&](int32_t i) { return (i + 0.5 + si.pixel_shift) * si.inverse_scale; };
  // Pixels whose taps leave the axis are stored on their own. With wrap the row decoder supplies
  // [-m, 2m), so only kernels wider than the image leave it, and no pixel is added for safety.
  const bool wrap = s->edge_mode == RESIZE_EDGE_WRAP;
  const int32_t low = wrap ? -m : 0, high = wrap ? 2 * m : m;
  int32_t leading = 0, trailing = 0;
  while (leading < out && FloorToInt(centre(leading) - radius + 0.5 + kRangeGuard) < low) ++leading;
  while (trailing < out && FloorToInt(centre(out - 1 - trailing) + radius - 0.5 + kRangeGuard) >= high) ++trailing;
  if (!wrap) ++leading, ++trailing;
  const int64_t num = si.numerator;
  // The start is rounded up to a multiple of the numerator so that the period begins at phase 0: 3
  // leading outputs with numerator 2 give a start of 4.
  const int64_t start = (leading + num - 1) / num * num;
  int64_t period = num;
  // Horizontal axes keep more trailing rows of their own, and a period above 1 is repeated until
  // it has at least 256 rows: a numerator of 3 gives 258.
  if (horizontal) {
    trailing += 2 + int32_t(std::floor(2.0 * s->coefficient_width * si.scale));
    if (num > 1)
      while (period < 256) period += num;
  }
  const int64_t stored = start + period + trailing;
  // When the short table would be larger than one row per output, the plain layout stays and
  // period_length remains 0.
  if (stored > s->contributor_count) return;
  s->period_start = int32_t(start);
  s->period_length = int32_t(period);
  s->trailing_count = trailing;
  s->contributor_count = int32_t(stored);
  s->contributor_bytes = (stored + 1) * int64_t(sizeof(ResizeContributor));
  s->coefficient_bytes = CoefficientBytes(s->coefficient_width, int32_t(stored));
}

// Fills the contributors and coefficients, whose storage must already be attached with the sizes
// computed during setup.
void ResizeBuildAxisCoeffs(ResizeAxisSampler* s, void* user) {
  const double r = ResizeSamplerRadius(s, user);
  const int32_t limit = PeriodLimit(s);
  if (s->mode == RESIZE_MODE_SCATTER) {
    const ScatterRows rows{s, s->coefficient_width + 1};
    int32_t first_past_limit;
    // The order matters: normalising needs complete sums, replicating copies normalised weights,
    // folding needs the replicated rows, and trimming comes last because it changes the row
    // stride.
    ScatterCoeffs(rows, limit, r, user, &first_past_limit);
    NormaliseScatter(rows, limit);
    if (limit < s->scale_info.output_size) ReplicateScatterPeriod(rows, first_past_limit);
    ScatterFoldEdges(rows);
    TrimScatterCoeffs(rows);
    s->coefficient_stride = s->coefficient_width;
    return;
  }
  s->coefficient_stride = s->coefficient_width;
  if (s->mode == RESIZE_MODE_GATHER_UP) GatherCoeffsUp(s, limit, r, user);
  else GatherCoeffsDown(s, limit, r, user);
  // Rows are normalised before they are copied, so the copies need no second pass. Folding follows
  // the copying, because only a row moved to its final inputs shows which of its taps leave the
  // image.
  FinishGatherCoeffs(s, limit);
  if (limit < s->contributor_count) CopyPeriodRows(s, limit);
  FoldAndTrimGather(s);
  if (s->period_length) {
    ResizeContributor last;
    // Repeated outputs are not stored with their true input positions, so the right end of the
    // extent is checked against the last output itself.
    ResizeSamplerContributor(s, s->scale_info.output_size - 1, &last);
    if (!Empty(last)) s->extent.highest_last = std::max(s->extent.highest_last, last.last);
  }
}

// The inputs the axis reads, as an inclusive range. Enlarging only needs the taps of the first and
// last outputs.
void ResizeInputRange(const ResizeAxisSampler* s, int32_t range[2], void* user) {
  const ResizeScaleInfo& si = s->scale_info;
  const int32_t m = si.input_size;
  const bool wrap = s->edge_mode == RESIZE_EDGE_WRAP;
  const double r = ResizeSamplerRadius(s, user);
  int32_t first, last;
  if (s->mode == RESIZE_MODE_GATHER_UP) {
    first = ContributorRange(s, 0, r).first;
    last = ContributorRange(s, si.output_size - 1, r).last;
  } else {
    int32_t e0 = FloorToInt(si.pixel_shift * si.inverse_scale + 0.5);
    if (wrap) e0 = std::max(e0, -m);
    first = e0;
    bool found = false;
    // The scan starts next to the input under the first output's left edge and walks outwards
    // until inputs stop feeding an output, which gives the lowest one in use. The second scan does
    // the same to the right.
    for (int32_t n = e0 + 1; n >= -s->edge_margin; --n) {
      if (!Empty(OutputRange(s, n, r))) first = n, found = true;
      else if (found) break;
    }
    int32_t e1 = FloorToInt((si.output_size + si.pixel_shift) * si.inverse_scale + 0.5);
    if (wrap) e1 = std::min(e1, 2 * m - 1);
    last = e1;
    found = false;
    for (int32_t n = e1 - 1; n < m + s->edge_margin; ++n) {
      if (!Empty(OutputRange(s, n, r))) last = n, found = true;
      else if (found) break;
    }
  }
  if (si.period_error) last += si.period_error + 1;
  switch (s->edge_mode) {
    case RESIZE_EDGE_WRAP:
      first = std::max(first, -m);
      last = std::min(last, 2 * m - 1);
      break;
    case RESIZE_EDGE_REFLECT:
      // Mirrored taps read inside the image: a range starting at -3 needs pixels up to 3, and one
      // ending at m + 1 needs pixels from m - 3.
      if (first < 0) last = std::max(last, std::min(-first, m - 1));
      if (last > m - 1) first = std::min(first, std::max(0, 2 * (m - 1) - last));
      [[fallthrough]];
    default:
      first = std::clamp(first, 0, m - 1);
      last = std::clamp(last, 0, m - 1);
      break;
  }
  range[0] = first;
  range[1] = last;
}

// Maps output j to its stored row and returns the weights, which belong to the sampler, with the
// input range moved to the right place.
const float* ResizeSamplerContributor(const ResizeAxisSampler* s, int32_t j, ResizeContributor* out) {
  int32_t k = j;
  int64_t shift = 0;
  if (s->period_length && s->mode != RESIZE_MODE_SCATTER) {
    const int32_t tail = s->scale_info.output_size - s->trailing_count;
    if (j >= tail) {
      k = s->period_start + s->period_length + (j - tail);
    } else if (j >= s->period_start) {
      // In the 1280 to 640 case the period starts at 3 with length 1, so output 100 is 97 periods
      // on and the shift is 97 * 2 = 194. Row 3 covers inputs 3 to 10, which become 197 to 204.
      const int32_t periods = (j - s->period_start) / s->period_length;
      k = s->period_start + (j - s->period_start) % s->period_length;
      shift = int64_t(periods) * (s->period_length / int64_t(s->scale_info.numerator)) * s->scale_info.denominator;
    }
  }
  ResizeContributor c = s->contributors[k];
  if (!Empty(c)) c = {int32_t(c.first + shift), int32_t(c.last + shift)};
  *out = c;
  return s->coefficients + int64_t(k) * s->coefficient_stride;
}
