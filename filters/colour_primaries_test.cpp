/*
 * Checks the primaries matrices and the decision that selects them. The matrices are compared with
 * published-style constants and with a second implementation in this file that shares no code with
 * the tested one. The decision table then relies on the matrix function, already covered by those
 * tests, to produce its expected values. Bad chromaticities, the determinant limit and the luma
 * weights of the transfer code have tests of their own.
 */
#include "filters/colour_primaries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "filters/hdr_transfer.h"

namespace {

// An independent Bradford adaptation: Gauss-Jordan elimination with pivoting, the primaries' XYZ scaled
// by solving for the white, and the von Kries scaling in the cone space.
struct M3 {
  // Row first, then column, stored without gaps, so the address of the first entry can be passed
  // where nine row-major doubles are expected.
  double m[3][3];
};

// The result must start at zero because the products are summed into it.
M3 Mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// Takes a by value, since the elimination turns it into the identity while the same row operations
// turn r into the inverse. The matrix must be invertible, or a pivot of zero would be divided by.
M3 Inverse(M3 a) {
  M3 r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (int c = 0; c < 3; ++c) {
    int pivot = c;
    for (int k = c + 1; k < 3; ++k)
      if (std::fabs(a.m[k][c]) > std::fabs(a.m[pivot][c])) pivot = k;
    // Moving the largest remaining entry to the diagonal avoids dividing by a small or zero pivot.
    // Both matrices swap the same rows to stay in step.
    std::swap(a.m[c], a.m[pivot]);
    std::swap(r.m[c], r.m[pivot]);
    // Kept in a variable because the division below overwrites the diagonal entry with 1 while the
    // rest of the row still needs it.
    double d = a.m[c][c];
    for (int j = 0; j < 3; ++j) a.m[c][j] /= d, r.m[c][j] /= d;
    for (int k = 0; k < 3; ++k)
      if (k != c) {
        // Saved for the same reason: the first subtraction that reaches column c sets this entry
        // to 0.
        double f = a.m[k][c];
        for (int j = 0; j < 3; ++j) a.m[k][j] -= f * a.m[c][j], r.m[k][j] -= f * r.m[c][j];
      }
  }
  return r;
}

// Works with columns scaled to Y = 1, where the tested code uses plain x, y, 1 - x - y. The
// scaling by the white cancels that difference, so both must reach the same matrix. Each y must be
// nonzero here.
M3 RgbToXyz(const double c[8]) {
  M3 p{};
  for (int k = 0; k < 3; ++k) {
    p.m[0][k] = c[2 * k] / c[2 * k + 1];
    p.m[1][k] = 1;
    p.m[2][k] = (1 - c[2 * k] - c[2 * k + 1]) / c[2 * k + 1];
  }
  double w[3] = {c[6] / c[7], 1, (1 - c[6] - c[7]) / c[7]};
  M3 pi = Inverse(p);
  for (int k = 0; k < 3; ++k) {
    double s = pi.m[k][0] * w[0] + pi.m[k][1] * w[1] + pi.m[k][2] * w[2];
    for (int row = 0; row < 3; ++row) p.m[row][k] *= s;
  }
  return p;
}

// The coefficients are written out again instead of read from INPUT_BRADFORD, so that a wrong
// entry in that table can show up as a mismatch.
M3 BradfordReference(const double s[8], const double t[8]) {
  const M3 b{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  double ws[3] = {s[6] / s[7], 1, (1 - s[6] - s[7]) / s[7]};
  double wt[3] = {t[6] / t[7], 1, (1 - t[6] - t[7]) / t[7]};
  M3 scale{};
  for (int k = 0; k < 3; ++k) {
    double cs = b.m[k][0] * ws[0] + b.m[k][1] * ws[1] + b.m[k][2] * ws[2];
    double ct = b.m[k][0] * wt[0] + b.m[k][1] * wt[1] + b.m[k][2] * wt[2];
    // The ratio of target to source white for one cone; the other entries stay zero, which makes
    // this a diagonal matrix.
    scale.m[k][k] = ct / cs;
  }
  M3 adapt = Mul(Inverse(b), Mul(scale, b));
  return Mul(Inverse(RgbToXyz(t)), Mul(adapt, RgbToXyz(s)));
}

// The reference starts from the same rounded floats as the tested code, so the comparison measures
// the maths and not the rounding of the constants.
void ToDouble(double out[8], const float in[8]) {
  for (int i = 0; i < 8; ++i) out[i] = in[i];
}

void ExpectMatrixNear(const float* got, const double* want, double tolerance) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "entry " << i;
}

TEST(ColourPrimaries, Bt709ToBt2020MatchesTheReaderMatrix) {
  // Rows give red, green and blue. Both sets share one white, so each row sums to 1 up to the last
  // printed digit: 0.627404 + 0.329283 + 0.043313 = 1.
  const double reader[9] = {0.627404, 0.329283, 0.043313, 0.069097, 0.919540,
                            0.011362, 0.016391, 0.088013, 0.895595};
  float m[9];
  ASSERT_TRUE(InputPrimariesMatrix(m, INPUT_PRIMARIES_BT709, INPUT_PRIMARIES_BT2020));
  ExpectMatrixNear(m, reader, 1e-6);
}

TEST(ColourPrimaries, MatricesMatchAnIndependentBradfordAdaptation) {
  const float* sets[] = {INPUT_PRIMARIES_BT709, INPUT_PRIMARIES_BT2020, INPUT_PRIMARIES_P3_D65,
                         INPUT_PRIMARIES_DCI_P3};
  // All 16 ordered pairs, each set with itself included. Only DCI-P3 has another white, so the
  // pairs of it with the other sets are the ones that exercise the adaptation.
  for (const float* source : sets)
    for (const float* target : sets) {
      double s[8], t[8];
      ToDouble(s, source);
      ToDouble(t, target);
      M3 want = BradfordReference(s, t);
      float m[9];
      ASSERT_TRUE(InputPrimariesMatrix(m, source, target));
      ExpectMatrixNear(m, &want.m[0][0], 1e-6);
    }
  // Same primaries and white: the identity.
  float m[9];
  // Uses the set with the unusual white, and needs no reference: going to XYZ and back must
  // cancel.
  ASSERT_TRUE(InputPrimariesMatrix(m, INPUT_PRIMARIES_DCI_P3, INPUT_PRIMARIES_DCI_P3));
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ExpectMatrixNear(m, identity, 1e-6);
}

TEST(ColourPrimaries, UnusableChromaticitiesFail) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Most rows spoil one value of BT.709. The limits are tested closely: 0.0009 lies just under the
  // floor for white y, and 4.0 lies exactly on the excluded bound.
  const float cases[][8] = {
      {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.0009f},   // white y below 0.001
      {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, -0.329f},   // negative white y
      {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3127f, 0.3290f},          // singular: one point
      {0.2f, 0.2f, 0.4f, 0.4f, 0.6f, 0.6f, 0.3127f, 0.3290f},          // singular: on one line
      {nan, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},      // NaN
      {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, nan},        // NaN white
      {inf, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},      // infinity
      {4.0f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},     // outside +-4
      {0.64f, -4.5f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},
  };
  for (const auto& c : cases) {
    double xyz[9];
    EXPECT_FALSE(InputRgbToXyz(xyz, c)) << c[0] << " " << c[1] << " " << c[7];
    float m[9];
    // Each bad set is tried as source and as target, since either one alone must make the matrix
    // fail.
    EXPECT_FALSE(InputPrimariesMatrix(m, c, INPUT_PRIMARIES_BT709));
    EXPECT_FALSE(InputPrimariesMatrix(m, INPUT_PRIMARIES_BT709, c));
  }
  // Wide but legal values inside +-4 build a matrix.
  const float wide[8] = {3.9f, 0.5f, -3.9f, 2.0f, 0.1f, -3.0f, 0.3127f, 0.3290f};
  double xyz[9];
  // Blue y is -3 here, which is accepted because the lower limit applies to white y alone.
  EXPECT_TRUE(InputRgbToXyz(xyz, wide));
}

TEST(ColourPrimaries, InvertAndMultiply) {
  // The determinant is 2 x 11 - 1 x 4 = 18, far from the limit, so the product may differ from the
  // identity by rounding only.
  const double a[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
  double inverse[9], product[9];
  ASSERT_TRUE(InputInvert3x3(inverse, a));
  InputMultiply3x3(product, a, inverse);
  // In row-major order the diagonal is at 0, 4 and 8, the multiples of 4.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15);
  // The determinant threshold of 1e-12.
  const double tiny[9] = {1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 2};
  // The determinant is 1e-6 x 1e-6 x 2 = 2e-12, just large enough.
  EXPECT_TRUE(InputInvert3x3(inverse, tiny));
  const double tinier[9] = {1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 0.5};
  // With 0.5 in the corner it is 5e-13, which falls inside the refused range.
  EXPECT_FALSE(InputInvert3x3(inverse, tinier));
  const double nan[9] = {std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(InputInvert3x3(inverse, nan));
}

// Ties two tables together: the Y row of RGB to XYZ says how much each primary adds to luminance,
// which is what MovLumaWeights must return for the matching code. For BT.709 that is about 0.2126,
// 0.7152 and 0.0722.
TEST(ColourPrimaries, RgbToXyzYRowIsTheLumaWeights) {
  const struct {
    int32_t code;
    const float* set;
  } cases[] = {{1, INPUT_PRIMARIES_BT709},
               {9, INPUT_PRIMARIES_BT2020},
               {11, INPUT_PRIMARIES_DCI_P3},
               {12, INPUT_PRIMARIES_P3_D65}};
  for (const auto& c : cases) {
    double xyz[9];
    ASSERT_TRUE(InputRgbToXyz(xyz, c.set));
    float w[3];
    MovLumaWeights(c.code, w);
    // The Y row starts at entry 3 of the row-major matrix.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], xyz[3 + k], 3e-6) << "code " << c.code << " weight " << k;
  }
}

// The reader's flags and format codes.
constexpr uint32_t kTakesFloat = 0x200, kDeliver8Bit = 0x2000, kDeliverFloat = 0x4000, kForce709 = 0x8000;
// Only 141 is treated specially by the decision; the other two stand for any other format.
constexpr int32_t kExr = 140, kMov = 141, kMf = 36;

TEST(ColourPrimaries, Decisions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each value is 0.0001 away from BT.2020, inside the tolerance of 0.0002, so no conversion is
  // expected.
  const float nearBt2020[8] = {0.7081f, 0.2919f, 0.1701f, 0.7969f, 0.1311f, 0.0459f, 0.3128f, 0.3289f};
  const float lowWhite[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.0005f};
  const float singular[8] = {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3127f, 0.3290f};
  const float nanSet[8] = {nan, nan, nan, nan, nan, nan, nan, nan};
  const float* bt709 = INPUT_PRIMARIES_BT709;
  const float* bt2020 = INPUT_PRIMARIES_BT2020;
  // A row gives the inputs and the expected pair of sets. In the DCI-P3 row both delivery flags
  // are set, and BT.709 as target shows that 8-bit wins. The last row shows that a QuickTime file
  // with code 1 escapes the forcing yet keeps its own chromaticities.
  const struct {
    const char* what;
    int32_t hdr;
    uint32_t flags;
    const float* chromaticities;
    int32_t format, qtCode;
    const float *from, *to;  // null: no conversion
  } cases[] = {
      {"EXR without chromaticities, float processing", 1, kDeliverFloat, nullptr, kExr, 0, nullptr, nullptr},
      {"EXR without chromaticities, 8-bit delivery", 1, kDeliver8Bit, nullptr, kExr, 0, bt2020, bt709},
      {"EXR in BT.709, float processing", 1, kDeliverFloat, bt709, kExr, 0, bt709, bt2020},
      {"EXR in BT.709, HDR alone makes float processing", 1, 0, bt709, kExr, 0, bt709, bt2020},
      {"EXR in DCI-P3 to 8-bit", 1, kDeliver8Bit | kDeliverFloat, INPUT_PRIMARIES_DCI_P3, kExr, 0,
       INPUT_PRIMARIES_DCI_P3, bt709},
      {"within 0.0002 of the target", 1, kDeliverFloat, nearBt2020, kExr, 0, nullptr, nullptr},
      {"white y below 0.001: default source", 1, kDeliverFloat, lowWhite, kExr, 0, nullptr, nullptr},
      {"white y below 0.001, 8-bit: default source", 1, kDeliver8Bit, lowWhite, kExr, 0, bt2020, bt709},
      {"singular set: default source", 1, kDeliver8Bit, singular, kExr, 0, bt2020, bt709},
      {"NaN set: default source", 1, kDeliverFloat, nanSet, kExr, 0, nullptr, nullptr},
      {"SDR float source, float processing", 0, kTakesFloat, nullptr, kMov, 1, bt709, bt2020},
      {"SDR float source, no float processing", 0, 0, nullptr, kMf, 0, nullptr, nullptr},
      {"SDR chromaticities are not read", 0, kDeliverFloat, INPUT_PRIMARIES_DCI_P3, kExr, 0, bt709, bt2020},
      {"HDR forced to BT.709", 1, kDeliverFloat | kForce709, INPUT_PRIMARIES_DCI_P3, kMf, 0, bt709, bt2020},
      {"HDR forced, QuickTime of another code", 1, kDeliverFloat | kForce709, nullptr, kMov, 9, bt709, bt2020},
      {"HDR forced, QuickTime code 1 keeps BT.2020", 1, kDeliverFloat | kForce709, nullptr, kMov, 1, nullptr,
       nullptr},
      {"HDR forced, code 1 of a non-QuickTime file", 1, kDeliverFloat | kForce709, nullptr, kMf, 1, bt709, bt2020},
      {"HDR forced, QuickTime code 1 with chromaticities", 1, kDeliverFloat | kForce709, INPUT_PRIMARIES_P3_D65,
       kMov, 1, INPUT_PRIMARIES_P3_D65, bt2020},
  };
  for (const auto& c : cases) {
    InputPrimariesDecision d = InputDecidePrimaries(c.hdr, c.flags, c.chromaticities, c.format, c.qtCode);
    EXPECT_EQ(d.convert, c.from ? 1 : 0) << c.what;
    // The matrix has meaning only after a conversion. The second test also skips rows whose
    // convert value has just been reported as wrong.
    if (!c.from || !d.convert) continue;
    float want[9];
    ASSERT_TRUE(InputPrimariesMatrix(want, c.from, c.to));
    // Exact equality is right here, because the expected matrix comes from the same function with
    // the same inputs.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(d.matrix[i], want[i]) << c.what << " entry " << i;
  }
}

}  // namespace
