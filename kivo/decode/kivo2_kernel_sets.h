// The kernels of one processor variant, as the table filler takes them. A null entry has no version
// for that variant and keeps the entry of the level below. Only the filler and the variant files
// include this header.
#pragma once

#include "kivo/decode/kivo2_kernels.h"

struct Kivo2KernelSet {
  Kivo2PredictKernel bilinear8[16];  // by quarter-sample phase
  Kivo2PairPredictKernel bilinear8_pair[16];
  Kivo2PredictKernel six_tap16[4];  // by half-sample phase
  Kivo2PairPredictKernel six_tap16_pair[4];
  Kivo2FillKernel dc_fill[4];  // by pattern; pattern 0 is always the empty kernel
  Kivo2PairFillKernel dc_fill_pair[4];
  Kivo2FillKernel revision_f_fill[4];  // slots 34 + pattern; pattern 0 is always the empty kernel
  Kivo2EdgeKernels edges;              // frame edge filters and codes, outside the slot table
};

// Each set is defined constinit: no code of a variant file may run before the filler has checked the
// feature word, not even a static initialiser.
extern const Kivo2KernelSet kKivo2KernelsC;
extern const Kivo2KernelSet kKivo2KernelsSse2;
extern const Kivo2KernelSet kKivo2KernelsSsse3;
extern const Kivo2KernelSet kKivo2KernelsAvx2;

// Pair forms of a variant without pair kernels of its own: two single calls.
template <Kivo2PredictKernel Single>
void Kivo2PairOfSingles(const uint8_t* src0, uint8_t* dst0, int32_t src_pitch, int32_t dst_pitch,
                        const uint8_t* src1, uint8_t* dst1) {
  Single(src0, dst0, src_pitch, dst_pitch);
  Single(src1, dst1, src_pitch, dst_pitch);
}

template <Kivo2FillKernel Single>
void Kivo2PairOfFills(const uint16_t* above0, const uint16_t* row0, const uint16_t* below0,
                      const int16_t* threshold0, uint8_t* dst0, int32_t pitch, const uint16_t* above1,
                      const uint16_t* row1, const uint16_t* below1, const int16_t* threshold1, uint8_t* dst1) {
  Single(above0, row0, below0, threshold0, dst0, pitch);
  Single(above1, row1, below1, threshold1, dst1, pitch);
}

// Edge kernels of a variant without pair or sixteen-code forms of its own: two calls of its single ones.
template <Kivo2EdgeVKernel Single>
void Kivo2PairOfEdgesV(const uint16_t* mask0, uint8_t* px0, const uint16_t* mask1, uint8_t* px1, int32_t pitch) {
  Single(mask0, px0, pitch);
  Single(mask1, px1, pitch);
}

template <Kivo2EdgeHKernel Single>
void Kivo2PairOfEdgesH(uint8_t* px0, uint8_t* px1, int32_t pitch, const uint16_t* maskLeft0,
                       const uint16_t* maskRight0, const uint16_t* maskLeft1, const uint16_t* maskRight1) {
  Single(px0, pitch, maskLeft0, maskRight0);
  Single(px1, pitch, maskLeft1, maskRight1);
}

template <Kivo2EdgeCodesKernel Eight>
void Kivo2SixteenCodes(uint8_t* codes, const uint16_t* wordsP, const uint16_t* wordsQ, const int16_t* vectorsP,
                       const int16_t* vectorsQ) {
  Eight(codes, wordsP, wordsQ, vectorsP, vectorsQ);
  Eight(codes + 8, wordsP + 8, wordsQ + 8, vectorsP + 16, vectorsQ + 16);
}

// Fill weights in 128ths towards the first (near) and the second (far) neighbour, by position.
inline constexpr int16_t kKivo2FillNear[8] = {52, 36, 24, 14, 8, 4, 1, 0};
inline constexpr int16_t kKivo2FillFar[8] = {0, 1, 4, 8, 14, 24, 36, 52};

// ---- Revision-f smooth fill ---------------------------------------------------------------------

// The nine values of a revision-f fill: the block's own (C) and its eight neighbours.
enum Kivo2FNeighbour : uint8_t { kFTopLeft, kFUp, kFTopRight, kFLeft, kFCentre, kFRight, kFBottomLeft, kFDown, kFBottomRight };

// Weights of the top-left quadrant's pixels (i, j), i, j in 0..3, for TL, U, TR, L, C, R, BL, D (the
// weight of BR is 0 there). The other quadrants mirror it.
inline constexpr float kKivo2FFillQuadrant[4][4][8] = {
    {{0.024111325f, 0.030828051f, 0, 0.030828051f, 0.039267015f, 0, 0, 0},
     {0.017566822f, 0.037372556f, 0, 0.022595756f, 0.04749931f, 0, 0, 0},
     {0.011538992f, 0.043400384f, 0, 0.014983467f, 0.055111602f, 0, 0, 0},
     {0.006372279f, 0.046155967f, 0.0024111324f, 0.008404519f, 0.058418296f, 0.0032722512f, 0, 0}},
    {{0.017566822f, 0.022595756f, 0, 0.037372556f, 0.04749931f, 0, 0, 0},
     {0.012675668f, 0.027486911f, 0, 0.027486911f, 0.057384957f, 0, 0, 0},
     {0.008197851f, 0.03196473f, 0, 0.018324608f, 0.06654726f, 0, 0, 0},
     {0.004408928f, 0.034169193f, 0.0015844585f, 0.01036787f, 0.07040507f, 0.0040989253f, 0, 0}},
    {{0.011538992f, 0.014983467f, 0, 0.043400384f, 0.055111602f, 0, 0, 0},
     {0.008197851f, 0.018324608f, 0, 0.03196473f, 0.06654726f, 0, 0, 0},
     {0.0051667127f, 0.021355746f, 0, 0.021355746f, 0.07715624f, 0, 0, 0},
     {0.0026522458f, 0.023009093f, 0.0008611188f, 0.012124552f, 0.08156517f, 0.004822265f, 0, 0}},
    {{0.006372279f, 0.008404519f, 0, 0.046155967f, 0.058418296f, 0, 0.0024111324f, 0.0032722512f},
     {0.004408928f, 0.01036787f, 0, 0.034169193f, 0.07040507f, 0, 0.0015844585f, 0.0040989253f},
     {0.0026522458f, 0.012124552f, 0, 0.023009093f, 0.08156517f, 0, 0.0008611188f, 0.004822265f},
     {0.0012400111f, 0.013226785f, 0.00031000277f, 0.013226785f, 0.0859741f, 0.005373381f, 0.00031000277f,
      0.005373381f}},
};

// The terms of one half row (four pixels) in the order they are summed, with each term's weights
// for the four pixels. Terms whose weight is 0 add exactly nothing.
struct Kivo2FFillTerms {
  int count;
  Kivo2FNeighbour neighbour[8];
  float weight[8][4];
};

constexpr float Kivo2FFillWeight(int i, int j, Kivo2FNeighbour n) {
  // Mirror the pixel into the top-left quadrant and the neighbour with it.
  constexpr Kivo2FNeighbour kFlipX[9] = {kFTopRight, kFUp, kFTopLeft, kFRight, kFCentre, kFLeft, kFBottomRight, kFDown, kFBottomLeft};
  constexpr Kivo2FNeighbour kFlipY[9] = {kFBottomLeft, kFDown, kFBottomRight, kFLeft, kFCentre, kFRight, kFTopLeft, kFUp, kFTopRight};
  if (j >= 4) j = 7 - j, n = kFlipX[n];
  if (i >= 4) i = 7 - i, n = kFlipY[n];
  return n == kFBottomRight ? 0.0f : kKivo2FFillQuadrant[i][j][n];
}

constexpr Kivo2FFillTerms Kivo2FFillTermsOf(int row, int half) {
  using N = Kivo2FNeighbour;
  constexpr N kTop[] = {kFTopLeft, kFLeft, kFUp, kFCentre, kFTopRight, kFRight};
  constexpr N kRow3Left[] = {kFTopLeft, kFLeft, kFBottomLeft, kFUp, kFCentre, kFDown, kFTopRight, kFRight};
  constexpr N kRow3Right[] = {kFTopLeft, kFLeft, kFUp, kFCentre, kFDown, kFTopRight, kFRight, kFBottomRight};
  constexpr N kRow4Left[] = {kFTopLeft, kFLeft, kFBottomLeft, kFUp, kFCentre, kFDown, kFRight, kFBottomRight};
  constexpr N kRow4Right[] = {kFBottomLeft, kFLeft, kFUp, kFCentre, kFDown, kFTopRight, kFRight, kFBottomRight};
  constexpr N kBottom[] = {kFBottomLeft, kFLeft, kFCentre, kFDown, kFRight, kFBottomRight};
  const N* order = row < 3 ? kTop : row > 4 ? kBottom : row == 3 ? (half ? kRow3Right : kRow3Left) : (half ? kRow4Right : kRow4Left);
  Kivo2FFillTerms terms{row == 3 || row == 4 ? 8 : 6, {}, {}};
  for (int t = 0; t < terms.count; ++t) {
    terms.neighbour[t] = order[t];
    for (int p = 0; p < 4; ++p) terms.weight[t][p] = Kivo2FFillWeight(row, 4 * half + p, order[t]);
  }
  return terms;
}

// By row 0..7 and half (0 columns 0..3, 1 columns 4..7).
inline constexpr Kivo2FFillTerms kKivo2FFillTerms[8][2] = {
    {Kivo2FFillTermsOf(0, 0), Kivo2FFillTermsOf(0, 1)}, {Kivo2FFillTermsOf(1, 0), Kivo2FFillTermsOf(1, 1)},
    {Kivo2FFillTermsOf(2, 0), Kivo2FFillTermsOf(2, 1)}, {Kivo2FFillTermsOf(3, 0), Kivo2FFillTermsOf(3, 1)},
    {Kivo2FFillTermsOf(4, 0), Kivo2FFillTermsOf(4, 1)}, {Kivo2FFillTermsOf(5, 0), Kivo2FFillTermsOf(5, 1)},
    {Kivo2FFillTermsOf(6, 0), Kivo2FFillTermsOf(6, 1)}, {Kivo2FFillTermsOf(7, 0), Kivo2FFillTermsOf(7, 1)},
};

// Every neighbour that weighs on a pixel is among the terms of the pixel's half row.
constexpr bool Kivo2FFillTermsComplete() {
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      for (int n = 0; n < 9; ++n) {
        if (Kivo2FFillWeight(i, j, Kivo2FNeighbour(n)) == 0) continue;
        const Kivo2FFillTerms& terms = kKivo2FFillTerms[i][j / 4];
        bool listed = false;
        for (int t = 0; t < terms.count; ++t) listed = listed || terms.neighbour[t] == n;
        if (!listed) return false;
      }
  return true;
}
static_assert(Kivo2FFillTermsComplete());

// The rounding constant added before truncation: the float just below 0.5 by three steps.
inline constexpr uint32_t kKivo2FFillRoundBits = 0x3EFFFFFD;
