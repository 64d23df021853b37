/*
 * Decides whether a record's float frames need other primaries and builds the 3 x 3 matrix for it.
 * InputDecidePrimaries picks a source and a target set, and InputPrimariesMatrix turns both into
 * RGB-to-XYZ matrices and joins them through a white adaptation. Unusable input travels up as
 * false, with the caller's output left unwritten, and the decision then tries its default source.
 * Nothing is kept between calls.
 */
#include "filters/colour_primaries.h"

#include <cmath>

namespace {

// The reader's open flags and format code that the decision reads.
constexpr uint32_t kTakesFloat = 0x200;
constexpr uint32_t kDeliver8Bit = 0x2000;
constexpr uint32_t kDeliverFloat = 0x4000;
constexpr uint32_t kForceRec709 = 0x8000;
constexpr int32_t kFormatQuickTime = 141;

// (x / y, 1, (1 - x - y) / y): the XYZ of a chromaticity scaled to Y = 1.
void WhiteXyz(double out[3], double x, double y) {
  out[0] = x / y;
  out[1] = 1.0;
  out[2] = (1.0 - x - y) / y;
}

// Each of the eight values has to agree: a red x of 0.7081 matches 0.708, but 0.7085 does not.
bool SameChromaticities(const float a[8], const float b[8]) {
  for (int i = 0; i < 8; ++i) {
    float difference = a[i] - b[i];
    if (!(difference > -0.0002f && difference < 0.0002f)) return false;  // NaN differs
  }
  return true;
}

}  // namespace

bool InputRgbToXyz(double out[9], const float c[8]) {
  for (int i = 0; i < 8; ++i)
    if (!(c[i] > -4.0f && c[i] < 4.0f)) return false;
  // White y is a divisor in WhiteXyz. The y of a primary is never divided by, so it may be zero or
  // negative.
  if (!(c[7] >= 0.001f)) return false;
  // Columns: (x, y, 1 - x - y) of red, green and blue.
  double p[9];
  for (int k = 0; k < 3; ++k) {
    double x = c[2 * k], y = c[2 * k + 1];
    p[k] = x;
    p[3 + k] = y;
    p[6 + k] = 1.0 - x - y;
  }
  double pi[9];
  if (!InputInvert3x3(pi, p)) return false;
  double w[3];
  WhiteXyz(w, c[6], c[7]);
  // Solves for the share s of each primary that adds up to the white. Scaling the columns by it
  // makes RGB (1, 1, 1) give the white's XYZ with Y = 1.
  for (int k = 0; k < 3; ++k) {
    double s = pi[3 * k] * w[0] + pi[3 * k + 1] * w[1] + pi[3 * k + 2] * w[2];
    for (int row = 0; row < 3; ++row) out[3 * row + k] = p[3 * row + k] * s;
  }
  return true;
}

// The three cofactors of the first row serve both the determinant and the first column of the
// result. out must not be m, because later entries still read m after out[0] is written.
bool InputInvert3x3(double out[9], const double m[9]) {
  double c00 = m[4] * m[8] - m[5] * m[7];
  double c01 = m[5] * m[6] - m[3] * m[8];
  double c02 = m[3] * m[7] - m[4] * m[6];
  double determinant = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // Written as a negation so that a NaN determinant, which fails both comparisons, is refused too.
  if (!(determinant <= -1e-12 || determinant >= 1e-12)) return false;
  double r = 1.0 / determinant;
  out[0] = c00 * r;
  out[1] = (m[2] * m[7] - m[1] * m[8]) * r;
  out[2] = (m[1] * m[5] - m[2] * m[4]) * r;
  out[3] = c01 * r;
  out[4] = (m[0] * m[8] - m[2] * m[6]) * r;
  out[5] = (m[2] * m[3] - m[0] * m[5]) * r;
  out[6] = c02 * r;
  out[7] = (m[1] * m[6] - m[0] * m[7]) * r;
  out[8] = (m[0] * m[4] - m[1] * m[3]) * r;
  return true;
}

void InputMultiply3x3(double out[9], const double a[9], const double b[9]) {
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      out[3 * row + column] =
          a[3 * row] * b[column] + a[3 * row + 1] * b[3 + column] + a[3 * row + 2] * b[6 + column];
}

bool InputPrimariesMatrix(float out[9], const float source[8], const float target[8]) {
  double a[9], t[9], ti[9], bi[9];
  if (!InputRgbToXyz(a, source) || !InputRgbToXyz(t, target) || !InputInvert3x3(ti, t) ||
      !InputInvert3x3(bi, INPUT_BRADFORD))
    return false;
  double ws[3], wt[3];
  WhiteXyz(ws, source[6], source[7]);
  WhiteXyz(wt, target[6], target[7]);
  // D scales each cone response of the source white to that of the target white.
  double d[9];
  for (int k = 0; k < 3; ++k) {
    const double* b = &INPUT_BRADFORD[3 * k];
    double e = b[0] * ws[0] + b[1] * ws[1] + b[2] * ws[2];
    if (std::fabs(e) < 1e-9) return false;
    double f = (b[0] * wt[0] + b[1] * wt[1] + b[2] * wt[2]) / e;
    // Row k of the cone matrix times its factor, which is the diagonal scaling and the Bradford
    // matrix multiplied in one step. With equal whites f is 1 and the adaptation cancels out.
    for (int column = 0; column < 3; ++column) d[3 * k + column] = f * b[column];
  }
  double adapt[9], adaptA[9], m[9];
  // Read from right to left: source RGB to XYZ, into cone space and scaled, back to XYZ, then to
  // target RGB. The order can't be changed, as matrix products don't commute.
  InputMultiply3x3(adapt, bi, d);
  InputMultiply3x3(adaptA, adapt, a);
  InputMultiply3x3(m, ti, adaptA);
  for (int i = 0; i < 9; ++i) out[i] = float(m[i]);
  return true;
}

InputPrimariesDecision InputDecidePrimaries(int32_t hdr, uint32_t flags, const float* chromaticities,
                                            int32_t formatCode, int32_t quickTimePrimariesCode) {
  // 8-bit delivery wins over everything else: flags 0x6000 give false even for HDR. Without it,
  // HDR alone is enough.
  bool floatProcessing = !(flags & kDeliver8Bit) && ((flags & (kDeliverFloat | kTakesFloat)) || hdr);
  const float* target = floatProcessing ? INPUT_PRIMARIES_BT2020 : INPUT_PRIMARIES_BT709;
  const float* fallback = hdr ? INPUT_PRIMARIES_BT2020 : INPUT_PRIMARIES_BT709;
  const float* source = fallback;
  if (hdr) {
    // A QuickTime file with code 1 escapes the forcing but still goes on to the next test, so its
    // stated chromaticities count.
    if ((flags & kForceRec709) && !(formatCode == kFormatQuickTime && quickTimePrimariesCode == 1))
      source = INPUT_PRIMARIES_BT709;
    else if (chromaticities)
      source = chromaticities;
  }

  InputPrimariesDecision decision{};
  if (SameChromaticities(source, target)) return decision;
  decision.convert = 1;
  if (InputPrimariesMatrix(decision.matrix, source, target)) return decision;
  // The stated set gave no matrix. For HDR with float processing the default is already the
  // target, so nothing is converted; for HDR to 8-bit the frames go from BT.2020 to BT.709.
  if (fallback == target)
    decision.convert = 0;
  else
    decision.convert = InputPrimariesMatrix(decision.matrix, fallback, target) ? 1 : 0;
  return decision;
}
