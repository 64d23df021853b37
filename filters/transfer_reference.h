// Double-precision reference transfer functions for the tests, written from IEC 61966-2-1 (sRGB),
// SMPTE ST 2084 (PQ) and ITU-R BT.2100 (HLG), independent of the single-precision code under test.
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

}  // namespace reference
