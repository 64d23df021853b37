/*
 * Builds axis samplers with TestSamplerBuild and checks their ranges, weights, edge mapping,
 * ratios and periods, first on worked examples, then by structural rules, then against a second
 * implementation in double. CheckStructure applies the rules to one built sampler, in gather or
 * scatter layout. For the comparison, Reference computes one period of unfolded rows with
 * RefKernel, Sampled regroups the sampler's float weights by output pixel, and the last test folds
 * both through RefEdge and subtracts them. Reference takes its ratio from the sampler's own scale
 * info, so the ratio itself is checked separately, in RationalScale.
 */
#include "filters/resize_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "filters/testing/resize_test_support.h"

namespace {

// Declared here because tests above its definition call it. A failed ASSERT inside it returns from
// this function only, so the calling test carries on with its next axis.
void CheckStructure(const TestSampler& t, const std::string& what, double tolerance);

// ---- Worked examples ----------------------------------------------------------------------------

TEST(ResizeSampler, DefaultFilterRadiusAndWidths) {
  struct Case {
    int in, out;
    int32_t filter, width, pixel_width, mode;
    double radius;
  };
  // Halving widens the cubic's support of 2 to a radius of 4 input pixels, hence 8 pixels;
  // enlarging leaves the radius at 2, hence 4. The expected coefficient width is one more than the
  // pixel width in these rows. A width of -1 means that only filter and mode are checked.
  const Case cases[] = {
      {1000, 500, RESIZE_FILTER_CUBIC_B3, 9, 8, RESIZE_MODE_GATHER_DOWN, 4.0},
      {500, 1000, RESIZE_FILTER_CATMULL_ROM, 5, 4, RESIZE_MODE_GATHER_UP, 2.0},
      {1000, 1000, RESIZE_FILTER_POINT, 2, 1, RESIZE_MODE_GATHER_UP, 0.5},
      {1001, 1000, RESIZE_FILTER_CUBIC_B3, -1, -1, RESIZE_MODE_GATHER_DOWN, -1},
  };
  for (const Case& c : cases) {
    TestSampler t;
    TestSamplerBuild(&t, c.in, c.out, RESIZE_FILTER_DEFAULT, RESIZE_EDGE_CLAMP, true);
    ASSERT_TRUE(t.ok);
    SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
    EXPECT_EQ(t.s.filter, c.filter);
    EXPECT_EQ(t.s.mode, c.mode);
    if (c.width < 0) continue;
    EXPECT_EQ(t.s.coefficient_width, c.width);
    EXPECT_EQ(t.s.filter_pixel_width, c.pixel_width);
    EXPECT_DOUBLE_EQ(ResizeSamplerRadius(&t.s, nullptr), c.radius);
  }
}

TEST(ResizeSampler, NormalisedWeightsSumToOne) {
  const std::pair<int, int> sizes[] = {{1000, 500}, {500, 1000}, {1920, 1280}, {1280, 1920}, {333, 1000}, {1000, 333}};
  for (auto [in, out] : sizes)
    for (int filter = 1; filter < RESIZE_FILTER_COUNT; ++filter) {
      TestSampler t;
      TestSamplerBuild(&t, in, out, filter, RESIZE_EDGE_WRAP, true);  // wrap folds nothing
      ASSERT_TRUE(t.ok);
      // Half a float step per weight: the rounding of the normalised weights to float.
      CheckStructure(t, std::to_string(in) + " -> " + std::to_string(out) + " filter " + std::to_string(filter),
                     0x1p-24);
    }
}

// Output j covers exactly inputs 2j and 2j + 1. The box's ramp reaches zero at the centre of input
// 2j + 2, so the exact range also requires that such a zero weight is not kept as a contributor.
TEST(ResizeSampler, BoxHalvingGivesHalfAndHalf) {
  for (bool horizontal : {true, false}) {
    TestSampler t;
    TestSamplerBuild(&t, 1000, 500, RESIZE_FILTER_BOX, RESIZE_EDGE_CLAMP, horizontal);
    ASSERT_TRUE(t.ok);
    for (int j = 0; j < 500; ++j) {
      ResizeContributor c;
      const float* w = ResizeSamplerContributor(&t.s, j, &c);
      ASSERT_EQ(c.first, 2 * j) << j;
      ASSERT_EQ(c.last, 2 * j + 1) << j;
      EXPECT_EQ(w[0], 0.5f);
      EXPECT_EQ(w[1], 0.5f);
    }
  }
}

TEST(ResizeSampler, EdgeFunctions) {
  struct Case {
    ResizeEdgeFunction fn;
    int32_t n, m, expected;
  };
  // Reflect mirrors about the end pixels, so with 10 pixels 10 goes to 18 - 10 = 8. It mirrors
  // only once: beyond that, low indices stick at 9 and high ones at 0. An axis of one pixel gives
  // 0.
  const Case cases[] = {
      {ResizeEdgeReflect, -1, 10, 1},  {ResizeEdgeReflect, 10, 10, 8},  {ResizeEdgeReflect, -9, 10, 9},
      {ResizeEdgeReflect, -10, 10, 9}, {ResizeEdgeReflect, 18, 10, 0},  {ResizeEdgeReflect, 19, 10, 0},
      {ResizeEdgeReflect, 1, 1, 0},    {ResizeEdgeReflect, -1, 1, 0},   {ResizeEdgeWrap, -1, 10, 9},
      {ResizeEdgeWrap, -10, 10, 0},    {ResizeEdgeWrap, -11, 10, 9},    {ResizeEdgeWrap, 10, 10, 0},
      {ResizeEdgeWrap, 25, 10, 5},     {ResizeEdgeClamp, -5, 10, 0},    {ResizeEdgeClamp, 12, 10, 9},
      {ResizeEdgeClamp, 4, 10, 4},     {ResizeEdgeZero, 4, 10, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.n, c.m), c.expected) << c.n << " of " << c.m;
  // Every index a sampler may ask for lands inside the axis.
  for (int32_t m : {1, 2, 3, 10})
    for (int32_t n = -3 * m; n < 4 * m; ++n)
      for (ResizeEdgeFunction fn : {ResizeEdgeClamp, ResizeEdgeReflect, ResizeEdgeWrap}) {
        const int32_t e = fn(n, m);
        EXPECT_TRUE(e >= 0 && e < m) << n << " of " << m << " gives " << e;
      }
}

TEST(ResizeSampler, RationalScale) {
  struct Case {
    int32_t out, in;
    uint32_t num, den;
    int32_t error;
  };
  // The fraction is output over input, in lowest terms. 3343 / 11614 only approximates 8000 /
  // 27793: the cross products are 92911999 and 92912000, so the error is reported as nonzero.
  const Case cases[] = {
      {500, 1000, 1, 2, 0}, {1920, 1080, 16, 9, 0}, {1000, 1001, 1000, 1001, 0}, {8000, 27793, 3343, 11614, 1},
      {1, 1, 1, 1, 0},      {16384, 1, 16384, 1, 0}, {1, 16384, 1, 16384, 0},
  };
  for (const Case& c : cases) {
    uint32_t num, den;
    int32_t error;
    ASSERT_EQ(ResizeRationalScale(c.out, c.in, 1.0, 0, 1, 1, &num, &den, &error), 1);
    EXPECT_EQ(num, c.num) << c.in << " -> " << c.out;
    EXPECT_EQ(den, c.den) << c.in << " -> " << c.out;
    EXPECT_EQ(error, c.error) << c.in << " -> " << c.out;
  }
  // Exact ratios switch the integer positions on; an approximate one keeps the floating scale.
  ResizeScaleInfo info;
  int32_t start = 0;
  ASSERT_EQ(ResizeScaleInfoInit(&info, 1000, &start, 1000, 1001, 0, 1, 0, 1, 1), 1);
  EXPECT_EQ(info.exact, 1);
  ASSERT_EQ(ResizeScaleInfoInit(&info, 8000, &start, 8000, 27793, 0, 1, 0, 1, 1), 1);
  EXPECT_EQ(info.exact, 0);
  EXPECT_EQ(info.scale, 8000.0 / 27793.0);
  // 1001 -> 1000: the period would span the whole axis, so none is stored.
  TestSampler t;
  TestSamplerBuild(&t, 1001, 1000, RESIZE_FILTER_DEFAULT, RESIZE_EDGE_CLAMP, true);
  EXPECT_EQ(t.s.period_length, 0);
  // 1920 / 1080 reduces to 16 / 9, so the weights repeat every 16 outputs. Horizontally the stored
  // period must be a multiple of 16 and at least 256 long; vertically it is the bare 16.
  TestSamplerBuild(&t, 1080, 1920, RESIZE_FILTER_DEFAULT, RESIZE_EDGE_CLAMP, true);
  EXPECT_EQ(t.s.period_length % 16, 0);
  EXPECT_GE(t.s.period_length, 256);
  TestSamplerBuild(&t, 1080, 1920, RESIZE_FILTER_DEFAULT, RESIZE_EDGE_CLAMP, false);
  EXPECT_EQ(t.s.period_length, 16);
  TestSamplerBuild(&t, 3840, 1920, RESIZE_FILTER_DEFAULT, RESIZE_EDGE_CLAMP, true);
  // The ratio 1 / 2 has numerator 1: every output uses the same weights, two inputs further on.
  EXPECT_EQ(t.s.period_length, 1);
}

TEST(ResizeSampler, DegenerateAndRefusedAxes) {
  ResizeScaleInfo info;
  int32_t start = 0;
  EXPECT_EQ(ResizeScaleInfoInit(&info, 0, &start, 0, 100, 0, 1, 0, 1, 1), 0);
  EXPECT_EQ(ResizeScaleInfoInit(&info, 100, &start, 100, 0, 0, 1, 0, 1, 1), 0);
  EXPECT_EQ(ResizeScaleInfoInit(&info, -4, &start, -4, 100, 0, 1, 0, 1, 1), 0);
  // A sub-region is not built.
  EXPECT_EQ(ResizeScaleInfoInit(&info, 100, &start, 100, 100, 0.25, 1, 0, 1, 1), 0);
  // A valid 1:1 axis comes first, so that the two refusals below are due to the second argument
  // and not to the scale info.
  ASSERT_EQ(ResizeScaleInfoInit(&info, 100, &start, 100, 100, 0, 1, 0, 1, 1), 1);
  ResizeAxisSampler s;
  EXPECT_EQ(ResizeSetupSampler(&s, 14, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &info, 1, nullptr), 0);
  EXPECT_EQ(ResizeSetupSampler(&s, -1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &info, 1, nullptr), 0);
}

// ---- Structural rules over many axes ------------------------------------------------------------

double Smooth200(double x, double, void*) { return std::fabs(x) < 200 ? 1 - std::fabs(x) / 200 : 0; }
// The support ignores the scale it is given, so the kernel spans 400 pixels even on an axis of 3.
double Support200(double, double, int, void*) { return 200; }

// Ranges follow the edge rules, rows fit the coefficient width, weights sum to 1 within `tolerance`
// times the sum of their magnitudes (each weight is rounded to float after normalisation, and
// folding edge weights together adds in float), the input range covers every index read.
void CheckStructure(const TestSampler& t, const std::string& what, double tolerance) {
  const ResizeAxisSampler& s = t.s;
  const int32_t m = s.scale_info.input_size;
  const bool wrap = s.edge_mode == RESIZE_EDGE_WRAP;
  const bool scatter = s.mode == RESIZE_MODE_SCATTER;
  // Scatter rows list output pixels. Gather rows list input pixels, already folded into the axis
  // except with wrap, where they may run one whole axis past either end: -10 to 19 for 10 pixels.
  const int32_t low = scatter ? 0 : wrap ? -m : 0, high = scatter ? s.scale_info.output_size - 1 : wrap ? 2 * m - 1 : m - 1;
  int32_t range[2];
  ResizeInputRange(&s, range, nullptr);
  // Scatter has one row per contributing input, margins included; gather has one per output pixel.
  const int32_t count = scatter ? s.contributor_count : s.scale_info.output_size;
  std::vector<double> scatter_sums(size_t(s.scale_info.output_size), 0.0);
  for (int32_t j = 0; j < count; ++j) {
    ResizeContributor c;
    const float* w = ResizeSamplerContributor(&s, j, &c);
    // An empty row is stored as last below first and has no weights to check.
    if (c.last < c.first) continue;
    ASSERT_GE(c.first, low) << what << " pixel " << j;
    ASSERT_LE(c.last, high) << what << " pixel " << j;
    ASSERT_LE(c.last - c.first + 1, s.coefficient_width) << what << " pixel " << j;
    if (scatter) {
      // One scatter row holds a single input's share in several outputs, so its own sum means
      // nothing. The shares are gathered per output and judged after the loop, once every input
      // has been added.
      for (int32_t o = c.first; o <= c.last; ++o) scatter_sums[size_t(o)] += w[o - c.first];
      continue;
    }
    ASSERT_GE(c.first, range[0]) << what << " pixel " << j;
    ASSERT_LE(c.last, range[1]) << what << " pixel " << j;
    double sum = 0, magnitude = 0;
    for (int32_t k = 0; k <= c.last - c.first; ++k) sum += w[k], magnitude += std::fabs(w[k]);
    // A row can be all zero when its weights nearly cancelled and were not normalised. With the
    // zero edge, weights outside the axis are dropped after normalisation, so the rest need not
    // sum to 1.
    if (sum != 0 && s.edge_mode != RESIZE_EDGE_ZERO) {
      ASSERT_LE(std::fabs(sum - 1), tolerance * magnitude) << what << " pixel " << j;
    }
  }
  if (scatter && s.edge_mode != RESIZE_EDGE_ZERO && !wrap) {
    for (size_t o = 0; o < scatter_sums.size(); ++o) ASSERT_NEAR(scatter_sums[o], 1.0, tolerance) << what << " output " << o;
  }
  EXPECT_GE(range[0], wrap ? -m : 0) << what;
  EXPECT_LE(range[1], wrap ? 2 * m - 1 : m - 1) << what;
  EXPECT_LE(range[0], range[1]) << what;
}

TEST(ResizeSampler, ExtremeAxesStayInsideTheirRules) {
  struct Case {
    int in, out;
    bool smooth;
  };
  const Case cases[] = {{1, 1, false},       {1, 16384, false}, {16384, 1, false}, {2, 1, false},
                        {1, 2, false},       {100, 150, true},  {100, 60, true},   {3, 5, true},
                        {1000, 5, false},    {5, 1000, false},  {37, 36, false},   {8000 * 3, 7999, false}};
  // Twelve sizes, four edge modes and both directions give 96 axes, among them single-pixel ones
  // and kernels far wider than the input.
  for (const Case& c : cases)
    for (int edge = 0; edge < 4; ++edge)
      for (bool horizontal : {true, false}) {
        TestSampler t;
        const std::string what = std::to_string(c.in) + " -> " + std::to_string(c.out) + " edge " +
                                 std::to_string(edge) + (horizontal ? " horizontal" : " vertical") +
                                 (c.smooth ? " smooth" : "");
        if (c.smooth) TestSamplerBuild(&t, c.in, c.out, 0, edge, horizontal, Smooth200, Support200);
        else TestSamplerBuild(&t, c.in, c.out, RESIZE_FILTER_DEFAULT, edge, horizontal);
        ASSERT_TRUE(t.ok) << what;
        CheckStructure(t, what, 1e-6);
        if (c.smooth && c.out > c.in) {
          // Twice the support of 200, plus one. This holds for 100 -> 150 and for 3 -> 5 alike, so
          // the width is not cut to the axis length.
          EXPECT_EQ(t.s.coefficient_width, 401) << what;  // a 401-row gather
        }
        // Wrap may reach one full copy of the axis on each side and no more, although half the
        // kernel's width, 200, exceeds these axes.
        if (c.smooth && edge == RESIZE_EDGE_WRAP) {
          EXPECT_LE(t.s.edge_margin, c.in) << what;
        }
      }
}

// ---- An independent double-precision re-implementation -----------------------------------------

struct RefFilter {
  enum Kind { kBox, kTriangle, kCubic, kPoint, kLanczos, kSpline } kind;
  // b and c are the cubic's two parameters and are unused by the other kinds. The support is the
  // kernel's half width before any widening; box and point leave it 0 because Reference sets their
  // radius itself.
  double b, c, support;
};

RefFilter RefFilterOf(int filter) {
  switch (filter) {
    case RESIZE_FILTER_BOX: return {RefFilter::kBox, 0, 0, 0};
    case RESIZE_FILTER_TRIANGLE: return {RefFilter::kTriangle, 0, 0, 1};
    // Each cubic here satisfies b + 2c = 1, for example 1/3 + 2/3 or -1/6 + 7/6.
    case RESIZE_FILTER_CUBIC_BSPLINE: return {RefFilter::kCubic, 1, 0, 2};
    case RESIZE_FILTER_CATMULL_ROM: return {RefFilter::kCubic, 0, 0.5, 2};
    case RESIZE_FILTER_CUBIC_B3: return {RefFilter::kCubic, 1.0 / 3, 1.0 / 3, 2};
    case RESIZE_FILTER_POINT: return {RefFilter::kPoint, 0, 0, 0};
    case RESIZE_FILTER_CUBIC_B4: return {RefFilter::kCubic, 0.25, 0.375, 2};
    case RESIZE_FILTER_CUBIC_B6: return {RefFilter::kCubic, 1.0 / 6, 5.0 / 12, 2};
    case RESIZE_FILTER_CUBIC_BM6: return {RefFilter::kCubic, -1.0 / 6, 7.0 / 12, 2};
    case RESIZE_FILTER_CUBIC_BM3: return {RefFilter::kCubic, -1.0 / 3, 2.0 / 3, 2};
    case RESIZE_FILTER_LANCZOS2: return {RefFilter::kLanczos, 0, 0, 2};
    case RESIZE_FILTER_LANCZOS25: return {RefFilter::kLanczos, 0, 0, 2.5};
    // Catches every number not listed. Reference must therefore replace RESIZE_FILTER_DEFAULT
    // before calling, or it would be taken for the spline.
    default: return {RefFilter::kSpline, 0, 0, 3};
  }
}

// The test for zero avoids 0 / 0, which would put a NaN into the whole row when it is normalised.
double RefSinc(double x) { return x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x); }

// The spline through its knots: a Catmull-Rom segment between the knots at half-pixel steps.
double RefSpline(double d) {
  auto knot = [](double at) {
    // The absolute value mirrors the knot at -0.5 that the first segment needs. Comparing with ==
    // is sound, since multiples of 0.5 are exact in double.
    const double a = std::fabs(at);
    return a == 0 ? 1 : a == 0.5 ? 0.59375 : a == 1.5 ? -0.125 : a == 2.5 ? 0.03125 : 0.0;
  };
  // For d = 0.75 the segment starts at 0.5 with f = 0.5, the knots are 1, 0.59375, 0 and -0.125,
  // and the result is 0.279296875.
  const double seg = std::floor(2 * d) / 2, f = 2 * (d - seg);
  const double p0 = knot(seg - 0.5), p1 = knot(seg), p2 = knot(seg + 0.5), p3 = knot(seg + 1);
  // Catmull-Rom basis: p1 + f (p2 - p0) / 2 + f^2 (p0 - 5/2 p1 + 2 p2 - p3 / 2) + f^3 (3/2 (p1 - p2) + (p3 - p0) / 2)
  return p1 + f * (p2 - p0) / 2 + f * f * (p0 - 2.5 * p1 + 2 * p2 - p3 / 2) + f * f * f * (1.5 * (p1 - p2) + (p3 - p0) / 2);
}

double RefKernel(const RefFilter& f, double x, double s) {
  const double d = std::fabs(x);
  switch (f.kind) {
    case RefFilter::kBox: {
      // A box blurred over one step s: flat up to lo, then a straight ramp of width s down to hi.
      // With s = 0.5 the ramp runs from 0.25 to 0.75 and is 0.5 at d = 0.5.
      const double lo = 0.5 - s / 2, hi = 0.5 + s / 2;
      return d >= hi ? 0 : d <= lo ? 1 : (hi - d) / s;
    }
    case RefFilter::kTriangle: return std::max(0.0, 1 - d);
    // Constant, so the tap range alone decides which input is picked.
    case RefFilter::kPoint: return 1;
    case RefFilter::kLanczos: return d < f.support ? RefSinc(d) * RefSinc(d / f.support) : 0;
    case RefFilter::kSpline: return d < 3 ? RefSpline(d) : 0;
    case RefFilter::kCubic: {
      const double b = f.b, c = f.c;
      // The two pieces meet at d = 1 with the value b / 6; a cubic with b = 0 is thus zero there
      // and 1 at d = 0.
      if (d < 1) return ((12 - 9 * b - 6 * c) * d * d * d + (-18 + 12 * b + 6 * c) * d * d + (6 - 2 * b)) / 6;
      if (d < 2) return ((-b - 6 * c) * d * d * d + (6 * b + 30 * c) * d * d + (-12 * b - 48 * c) * d + (8 * b + 24 * c)) / 6;
      return 0;
    }
  }
  return 0;
}

using RefRow = std::vector<std::pair<int32_t, double>>;  // input pixel -> weight, before folding

// The computed rows of one period; output pixel j is row j mod period moved by (j / period) x shift.
struct RefAxis {
  // For 1080 -> 1920 the period is 16 and the shift 9, so output 35 is row 3 moved by 2 x 9 = 18
  // inputs.
  int32_t period;
  int64_t shift;
  std::vector<RefRow> raw;
};

int32_t RefEdge(int edge, int32_t n, int32_t m) {
  switch (edge) {
    case RESIZE_EDGE_CLAMP: return std::clamp(n, 0, m - 1);
    case RESIZE_EDGE_REFLECT: {
      // Mirror about the first and last pixel, period 2m - 2.
      if (m == 1) return 0;
      // -9 of 10 goes to 9, and so does everything below it.
      if (n < 0) return -n < m ? -n : m - 1;
      return n <= 2 * m - 2 ? (n < m ? n : 2 * m - 2 - n) : 0;
    }
    // The remainder of a negative number is negative in C++, so m is added before the second one:
    // -11 of 10 gives -1, then 9.
    case RESIZE_EDGE_WRAP: return ((n % m) + m) % m;
    // -1 marks a tap that contributes nothing; the caller must drop it before indexing.
    default: return n >= 0 && n < m ? n : -1;
  }
}

// Every output pixel's weights, straight from the definitions: kernel positions relative to the
// pixel centres, the documented tap ranges, normalisation in double, and through a rational period
// the row of pixel (j mod N) moved by (j / N) denominators of input.
RefAxis Reference(int32_t in, int32_t out, int filter, int edge, bool horizontal, const ResizeScaleInfo& si) {
  // Absorbs rounding in positions that should fall exactly on a pixel boundary, so that floor does
  // not choose the neighbour at random.
  const double guard = std::ldexp(1.0, -36);
  // When the fraction is only approximate, the true quotient is used, as the positions would
  // otherwise drift along the axis.
  const double scale = si.period_error ? double(out) / in : double(si.numerator) / si.denominator;
  const double inverse = 1 / scale;
  if (filter == RESIZE_FILTER_DEFAULT)
    filter = scale < 1 ? RESIZE_FILTER_CUBIC_B3 : si.numerator == si.denominator ? RESIZE_FILTER_POINT : RESIZE_FILTER_CATMULL_ROM;
  const RefFilter f = RefFilterOf(filter);
  // Radius in input pixels. Halving gives the box 0.5 + 0.5 x 2 = 1.5 and a cubic 2 x 2 = 4;
  // enlarging keeps the filter's own support.
  double r = f.kind == RefFilter::kBox ? 0.5 + 0.5 * inverse : f.kind == RefFilter::kPoint ? 0.5
             : scale >= 1                ? f.support
                                         : f.support * inverse;
  r = std::max(r, 0.5);
  int32_t w0 = int32_t(std::ceil(2 * r));
  (void)horizontal;
  // Wrap sees at most three copies of the axis. For 9 -> 1 with support 2.5, the width 45 is cut
  // to 27 and the margin 13 to 9.
  if (edge == RESIZE_EDGE_WRAP && w0 / 3 > in) w0 = 3 * in;
  int32_t margin = w0 / 2;
  if (edge == RESIZE_EDGE_WRAP) margin = std::min(margin, in);
  // If the numerator reaches the output size, the whole axis is one period and the shift is never
  // applied.
  const int32_t period = si.rational && int32_t(si.numerator) < out ? int32_t(si.numerator) : out;
  const double threshold = scale >= 1 ? std::ldexp(1.0, -16) : scale * std::ldexp(1.0, -16);
  RefAxis axis{period, int64_t(si.denominator), std::vector<RefRow>(static_cast<size_t>(period))};
  for (int32_t j = 0; j < period; ++j) {
    RefRow& row = axis.raw[size_t(j)];
    if (scale >= 1) {
      const double centre = (j + 0.5) * inverse;
      // Takes the inputs whose centres lie within r of the output's centre. For 500 -> 1000 with r
      // = 2, output 0 is centred at 0.25 and uses inputs -2 to 1.
      int32_t first = int32_t(std::floor(centre - r + 0.5 + guard));
      int32_t last = std::max(first, int32_t(std::floor(centre + r - 0.5 + guard)));
      if (edge == RESIZE_EDGE_WRAP) first = std::max(first, -in), last = std::min(last, 2 * in - 1);
      for (int32_t n = first; n <= last; ++n) row.push_back({n, RefKernel(f, centre - (n + 0.5), inverse)});
    } else {
      // Inputs near the pixel's centre, each tested against the documented output range.
      const double centre = (j + 0.5) * inverse;
      // Deliberately two pixels too wide at each end, within the margins; the test of j against lo
      // and hi makes the real choice.
      const int32_t from = std::max(-margin, int32_t(std::floor(centre - r)) - 2);
      const int32_t to = std::min(in + margin - 1, int32_t(std::ceil(centre + r)) + 2);
      for (int32_t n = from; n <= to; ++n) {
        // Subtracting the guard makes the range half open: a lower limit exactly on a pixel
        // includes it, an upper one excludes it. When a box halves the axis, input 1 has limits
        // -0.5 and 1 and so reaches output 0 alone.
        const int32_t lo = int32_t(std::floor((n + 0.5 - r) * scale - 0.5 - guard)) + 1;
        const int32_t hi = int32_t(std::floor((n + 0.5 + r) * scale - 0.5 - guard));
        if (j >= lo && j <= hi) row.push_back({n, RefKernel(f, (j + 0.5) - (n + 0.5) * scale, scale) * scale});
      }
    }
    double sum = 0;
    // The sum is taken before folding, over taps outside the axis too. A sum near zero clears the
    // row instead of blowing its weights up.
    for (auto& [n, w] : row) sum += w;
    for (auto& [n, w] : row) w = std::fabs(sum) < threshold ? 0 : w / sum;
  }
  return axis;
}

// The sampler's weights of every output pixel (the scatter sampler's regrouped by output pixel).
std::vector<RefRow> Sampled(const TestSampler& t) {
  const ResizeAxisSampler& s = t.s;
  std::vector<RefRow> rows(static_cast<size_t>(s.scale_info.output_size));
  const bool scatter = s.mode == RESIZE_MODE_SCATTER;
  for (int32_t g = 0; g < (scatter ? s.contributor_count : s.scale_info.output_size); ++g) {
    ResizeContributor c;
    const float* w = ResizeSamplerContributor(&s, g, &c);
    for (int32_t k = c.first; k <= c.last; ++k) {
      // Zero weights are padding as far as the comparison goes; leaving them out cannot change a
      // sum.
      if (w[k - c.first] == 0) continue;
      // Scatter row 0 belongs to input -edge_margin, so the margin is subtracted to recover the
      // input index.
      if (scatter) rows[size_t(k)].push_back({g - s.edge_margin, w[k - c.first]});
      else rows[size_t(g)].push_back({k, w[k - c.first]});
    }
  }
  return rows;
}

TEST(ResizeSampler, MatchesAnIndependentDoubleImplementation) {
  std::vector<std::pair<int, int>> sizes = {{1, 1},      {7, 3},       {3, 7},       {1, 9},      {9, 1},
                                            {500, 1000}, {1000, 500},  {1920, 1280}, {3840, 1080}, {1000, 7},
                                            {4000, 30},  {27793, 8000}, {1001, 1000}, {1080, 1920}};
  std::mt19937 rng(12345);
  // Sizes run from 1 to 700. The seed is fixed and braces evaluate left to right, so each run
  // tests the same pairs.
  for (int i = 0; i < 6; ++i) sizes.push_back({int(rng() % 700) + 1, int(rng() % 700) + 1});
  int scatter_axes = 0;
  for (auto [in, out] : sizes)
    for (int filter = 0; filter < RESIZE_FILTER_COUNT; ++filter)
      for (int edge = 0; edge < 4; ++edge)
        for (bool horizontal : {true, false}) {
          // Axes of thousands of pixels: a few filters and edges (the small axes take them all).
          const bool big = std::max(in, out) >= 1000;
          if (big && filter != RESIZE_FILTER_DEFAULT && filter != RESIZE_FILTER_POINT && filter != RESIZE_FILTER_LANCZOS25 &&
              filter != RESIZE_FILTER_BOX)
            continue;
          if (big && edge == RESIZE_EDGE_ZERO) continue;
          TestSampler t;
          TestSamplerBuild(&t, in, out, filter, edge, horizontal);
          ASSERT_TRUE(t.ok);
          scatter_axes += t.s.mode == RESIZE_MODE_SCATTER;
          const std::string what = std::to_string(in) + " -> " + std::to_string(out) + " filter " +
                                   std::to_string(filter) + " edge " + std::to_string(edge) +
                                   (horizontal ? " horizontal" : " vertical");
          const RefAxis ref = Reference(in, out, filter, edge, horizontal, t.s.scale_info);
          const std::vector<RefRow> got = Sampled(t);
          // Both sides folded through the edge function onto a dense row, reference minus sampler.
          std::vector<double> diff(static_cast<size_t>(in), 0.0);
          std::vector<int32_t> touched;
          auto add = [&](int32_t n, double w) {
            // Indices already inside the axis pass through unchanged, so folded gather rows and
            // unfolded scatter or wrap rows can share this path. Several taps may land on one
            // pixel and add up there.
            const int32_t at = RefEdge(edge, n, in);
            if (at < 0) return;
            touched.push_back(at);
            diff[size_t(at)] += w;
          };
          for (int32_t j = 0; j < out; ++j) {
            touched.clear();
            const int64_t shift = int64_t(j / ref.period) * ref.shift;
            for (const auto& [n, w] : ref.raw[size_t(j % ref.period)]) add(int32_t(n + shift), w);
            for (const auto& [n, w] : got[size_t(j)]) add(n, -w);
            // Only the entries written are checked and reset, which leaves the row zero for the
            // next output without a pass over the whole input. A pixel listed twice is compared at
            // its first visit.
            for (int32_t at : touched) {
              ASSERT_NEAR(diff[size_t(at)], 0.0, 1e-6) << what << ": output " << j << " input " << at;
              diff[size_t(at)] = 0;
            }
          }
        }
  // Without this the test could pass with no scatter sampler ever compared.
  EXPECT_GT(scatter_axes, 0);
}

}  // namespace
