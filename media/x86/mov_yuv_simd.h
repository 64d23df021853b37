// The coefficient split of the SSE2 and AVX2 'v210' kernels: each 16.16 coefficient c becomes
// c = high x 32768 + low with low in 0..32767, so that pairs of 16-bit samples multiply-add into exact
// 32-bit high sums T and low sums L. T of 10-bit samples is too large to shift by 15, so the scalar
// kernel's (32768 T + L) >> 16 is formed as (T >> 1) + ((32768 (T & 1) + L) >> 16): the same integers.
#pragma once

#include <cstdint>

#include "media/mov_kernels.h"

struct MovYuvSplit {
  int16_t high, low;
};

inline MovYuvSplit MovYuvSplitOf(int32_t c) {
  const int32_t high = c >= 0 ? c / 32768 : -((-c + 32767) / 32768);
  return {int16_t(high), int16_t(c - high * 32768)};
}

// Multiplier pairs for (luma, chroma) sample pairs: R takes (Y, Cr), B (Y, Cb), G (Y, Cb) and (Cr, 0).
struct MovYuvPairs {
  uint32_t rHigh, rLow, bHigh, bLow, gHigh, gLow, gCrHigh, gCrLow;
};

inline uint32_t MovPackPair(int16_t a, int16_t b) { return uint16_t(a) | uint32_t(uint16_t(b)) << 16; }

inline MovYuvPairs MovYuvPairsOf(const MovYuvCoefficients& c) {
  const MovYuvSplit y = MovYuvSplitOf(c.lumaGain), r = MovYuvSplitOf(c.crToR), b = MovYuvSplitOf(c.cbToB),
                    gb = MovYuvSplitOf(-c.cbToG), gr = MovYuvSplitOf(-c.crToG);
  return {MovPackPair(y.high, r.high),  MovPackPair(y.low, r.low),  MovPackPair(y.high, b.high),
          MovPackPair(y.low, b.low),    MovPackPair(y.high, gb.high), MovPackPair(y.low, gb.low),
          MovPackPair(gr.high, 0),      MovPackPair(gr.low, 0)};
}

inline uint32_t MovLoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The samples of `groups` whole 'v210' groups (six pixels each) as 16-bit values: Y less the luma
// offset, and each pixel's Cb and Cr less the chroma zero.
inline void MovV210Samples(const uint8_t* in, int32_t groups, const MovYuvCoefficients& c, int16_t* y, int16_t* cb,
                           int16_t* cr) {
  for (int32_t g = 0; g < groups; ++g, in += 16, y += 6, cb += 6, cr += 6) {
    const uint32_t w0 = MovLoadLe32(in), w1 = MovLoadLe32(in + 4), w2 = MovLoadLe32(in + 8), w3 = MovLoadLe32(in + 12);
    const uint32_t ys[6] = {w0 >> 10, w1, w1 >> 20, w2 >> 10, w3, w3 >> 20};
    const uint32_t cbs[3] = {w0, w1 >> 10, w2 >> 20}, crs[3] = {w0 >> 20, w2, w3 >> 10};
    for (int i = 0; i < 6; ++i) {
      y[i] = int16_t(int32_t(ys[i] & 1023) - c.lumaOffset);
      cb[i] = int16_t(int32_t(cbs[i / 2] & 1023) - c.chromaZero);
      cr[i] = int16_t(int32_t(crs[i / 2] & 1023) - c.chromaZero);
    }
  }
}

// The 8-bit kernels work in 16-bit lanes. With gain = 65536 + g, a colour is floor(D / 65536) for
// D = 65536 y + y g + C, y the luma less its offset and C the pair's chroma products plus 0x8000:
// y + high(y g) + high(C) + carry(low(y g) + low(C)), high and low the 16-bit halves of a 32-bit value.
// Each chroma product x c is one multiply-add of the pair (128 x, x) with (c >> 7, c & 127). Needs g
// and every c >> 7 within 16 bits, which the coefficients of 8-bit YCbCr are.
inline bool MovYuvFitsPairs(const MovYuvCoefficients& c) {
  auto fits = [](int32_t v) { return v >= -32768 && v <= 32767; };
  return fits(c.lumaGain - 65536) && fits(c.crToR >> 7) && fits(c.cbToB >> 7) && fits(-c.cbToG >> 7) &&
         fits(-c.crToG >> 7);
}

// The multiply-add pair (c >> 7, c & 127) of a coefficient.
inline uint32_t MovChromaPair(int32_t c) { return MovPackPair(int16_t(c >> 7), int16_t(c & 127)); }

// The 32-bit-lane form of the AVX2 8-bit kernel. A colour is the high half of the 32-bit sum
// Y x gain + Cb x cb + Cr x cr + bias, with the offsets, the chroma zero and 0x8000 folded into the bias:
// the scalar kernel's sum, so its floor by 65536 is the same integer. Needs 8-bit offsets and
// coefficients below 2^20, so that no sum leaves 32 bits; other coefficients go to the SSE2 kernel.
struct MovYuv422Lanes {
  int32_t gain, cbToB, crToR, cbToG, crToG;  // the G terms negated
  int32_t bBias, gBias, rBias;
};

inline bool MovYuv422LanesOf(const MovYuvCoefficients& c, MovYuv422Lanes* l) {
  const int32_t coefficients[] = {c.lumaGain, c.cbToB, c.crToR, c.cbToG, c.crToG};
  for (int32_t v : coefficients)
    if (v <= -(1 << 20) || v >= 1 << 20) return false;
  if (c.lumaOffset < 0 || c.lumaOffset > 255 || c.chromaZero < 0 || c.chromaZero > 255) return false;
  const int32_t luma = 0x8000 - c.lumaOffset * c.lumaGain;
  *l = {c.lumaGain,
        c.cbToB,
        c.crToR,
        -c.cbToG,
        -c.crToG,
        luma - c.chromaZero * c.cbToB,
        luma + c.chromaZero * (c.cbToG + c.crToG),
        luma - c.chromaZero * c.crToR};
  return true;
}
