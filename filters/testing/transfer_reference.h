// Double-precision references for the tests, written from IEC 61966-2-1 (sRGB), SMPTE ST 2084 (PQ)
// and ITU-R BT.2100 (HLG, ICtCp), independent of the single-precision code under test.
#pragma once

#include <algorithm>
#include <cmath>

namespace reference {

inline double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
inline double LinearToSrgb(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

constexpr double kPqM1 = 2610.0 / 16384, kPqM2 = 2523.0 / 4096 * 128;
constexpr double kPqC1 = 3424.0 / 4096, kPqC2 = 2413.0 / 4096 * 32, kPqC3 = 2392.0 / 4096 * 32;
// Signal 0..1 to display light, 1.0 = 10,000 nits.
inline double PqEotf(double e) {
  double p = std::pow(e, 1 / kPqM2);
  return std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1 / kPqM1);
}
inline double PqInverseEotf(double y) {
  double p = std::pow(y, kPqM1);
  return std::pow((kPqC1 + kPqC2 * p) / (1 + kPqC3 * p), kPqM2);
}

// HLG signal 0..1 to scene light 0..1.
inline double HlgInverseOetf(double e) {
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
  return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

// BT.2100: ICtCp from L'M'S' and LMS from BT.2020 RGB, inverted here in double precision.
struct M3 {
  double m[3][3];
};

inline M3 Inverse(const M3& a) {
  const auto& m = a.m;
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      r.m[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
    }
  return r;
}

inline const M3 kLmsToIctcp{{{0.5, 0.5, 0.0}, {6610 / 4096.0, -13613 / 4096.0, 7003 / 4096.0},
                      {17933 / 4096.0, -17390 / 4096.0, -543 / 4096.0}}};
inline const M3 kRgbToLms{{{1688 / 4096.0, 2146 / 4096.0, 262 / 4096.0}, {683 / 4096.0, 2951 / 4096.0, 462 / 4096.0},
                    {99 / 4096.0, 309 / 4096.0, 3688 / 4096.0}}};

// The reference pixel (R, G, B) at the PQ signal rounded to k / 4096 as the pass rounds it. False when a
// signal lies so near a rounding boundary that single and double precision may round it apart.
inline bool ReferenceIctcp(double rgb[3], double* largestLms, double i, double ct, double cp) {
  static const M3 toLms = Inverse(kLmsToIctcp), toRgb = Inverse(kRgbToLms);
  double lms[3];
  for (int k = 0; k < 3; ++k) {
    double v = toLms.m[k][0] * i + toLms.m[k][1] * ct + toLms.m[k][2] * cp;
    double t = std::max(v, 0.0) * 4096 + 0.5;
    if (std::fabs(t - std::round(t)) < 1e-3 && t > 0.6) return false;
    int index = int(std::min(std::floor(t), 4095.0));
    lms[k] = reference::PqEotf(index / 4096.0) * 125;
  }
  *largestLms = std::max({lms[0], lms[1], lms[2]});
  for (int k = 0; k < 3; ++k) rgb[k] = toRgb.m[k][0] * lms[0] + toRgb.m[k][1] * lms[1] + toRgb.m[k][2] * lms[2];
  return true;
}

}  // namespace reference
