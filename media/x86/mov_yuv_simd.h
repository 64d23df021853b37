// The coefficient split that the SSE2 and AVX2 YCbCr kernels share: each 16.16 coefficient c becomes
// c = high x 32768 + low with low in 0..32767, so that pairs of 16-bit samples multiply-add into exact
// 32-bit sums (high sums shifted by 15 plus low sums): the same integers the scalar kernel computes.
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
