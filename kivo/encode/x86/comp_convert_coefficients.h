// The exact integer conversion rules of the 8-bit rows in the form the vector kernels use: 16-bit
// lanes of one pixel (memory channels 0..3) for multiply-adds whose 32-bit sums are the rules' sums.
//
// Y: the pixel lanes are first multiplied by small factors so that every weight fits 16 bits
// (factor x weight = the rule's coefficient). Chroma: the 2 x 2 sums (up to 1020) against each
// coefficient split as 8 x high + low, high and low both within 16 bits.
#pragma once

#include <cstdint>

namespace {

struct RowCoefficients {
  int16_t yFactor[4], yWeight[4];
  int32_t yAdd;  // rounding and offset, before >> 18
  int16_t crHigh[4], crLow[4], cbHigh[4], cbLow[4];
  int32_t chromaAdd;  // before >> 20
  bool fullChroma;    // negative sums take one more off
};

constexpr int16_t High(int32_t c) { return int16_t(c >> 3); }
constexpr int16_t Low(int32_t c) { return int16_t(c - 8 * (c >> 3)); }

// Coefficients given for B, G, R; with red first the first and third lane trade places.
constexpr RowCoefficients MakeCoefficients(bool full, bool redFirst) {
  const int b = redFirst ? 2 : 0, r = redFirst ? 0 : 2;
  RowCoefficients k{};
  const int32_t yf[3] = {full ? 1 : 2, full ? 11 : 8, 3};  // B, G, R
  const int32_t yw[3] = {full ? 29884 : 12845, full ? 13989 : 16515, full ? 26127 : 22457};
  const int32_t cr[3] = {full ? -21315 : -18612, full ? -109757 : -96468, full ? 131072 : 115080};
  const int32_t cb[3] = {full ? 131072 : 115080, full ? -86839 : -76283, full ? -44233 : -38797};
  const int lane[3] = {b, 1, r};
  for (int c = 0; c < 3; ++c) {
    k.yFactor[lane[c]] = int16_t(yf[c]);
    k.yWeight[lane[c]] = int16_t(yw[c]);
    k.crHigh[lane[c]] = High(cr[c]), k.crLow[lane[c]] = Low(cr[c]);
    k.cbHigh[lane[c]] = High(cb[c]), k.cbLow[lane[c]] = Low(cb[c]);
  }
  k.yAdd = full ? 0x20000 : 0x1FFFF + (16 << 18);
  k.chromaAdd = full ? 0x8080000 : 0x807FFFF;
  k.fullChroma = full;
  return k;
}

// The factors and weights reproduce the rules' coefficients.
constexpr bool CoefficientsHold(bool full) {
  const RowCoefficients k = MakeCoefficients(full, false);
  const int32_t y[3] = {full ? 29884 : 25690, full ? 153879 : 132120, full ? 78381 : 67371};
  const int32_t cr[3] = {full ? -21315 : -18612, full ? -109757 : -96468, full ? 131072 : 115080};
  const int32_t cb[3] = {full ? 131072 : 115080, full ? -86839 : -76283, full ? -44233 : -38797};
  for (int c = 0; c < 3; ++c)
    if (k.yFactor[c] * k.yWeight[c] != y[c] || 8 * k.crHigh[c] + k.crLow[c] != cr[c] ||
        8 * k.cbHigh[c] + k.cbLow[c] != cb[c])
      return false;
  return true;
}
static_assert(CoefficientsHold(false) && CoefficientsHold(true));

}  // namespace
