// Revision-f reconstruction: the float transform and its rounding, the residual adds, the motion
// positions, and the transform's accuracy against a double-precision inverse DCT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2f_decoder.h"
#include "kivo/decode/kivo2f_internal.h"
#include "kivo/decode/kivo2f_tables.h"
#include "kivo/decode/kivo2f_transform.h"

namespace {

// Sample (y, x) of block i of the transform output.
int16_t Sample(const int16_t* out, int i, int y, int x) { return out[32 * y + 4 * x + i]; }

TEST(Kivo2FTransform, DcOnlyBlocksRoundHalfUp) {
  // Block 0 has DC 1024 and no AC while block 1 has an AC level: block 0 is flat 128 (640.5 truncates
  // to 640, less 512). A transformed DC of 12 gives 2 (514 - 512), of -12 gives -1 (510.5 - 512).
  std::vector<int32_t> group(256, 0);
  group[4 * 1 + 1] = 3;
  const float dcs[4] = {1024, 0, 12, -12};
  int16_t out[256];
  Kivo2FInverseTransform4(out, group.data(), 8, kKivo2FWeightLumaIntra, dcs);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(Sample(out, 0, y, x), 128);
      EXPECT_EQ(Sample(out, 2, y, x), 2);
      EXPECT_EQ(Sample(out, 3, y, x), -1);
    }
  EXPECT_NE(Sample(out, 1, 0, 0), Sample(out, 1, 0, 7)) << "block 1 carries its AC level";

  // Stored as a 16x16 area: blocks 0 and 1 on top, 2 and 3 below, clamped.
  uint8_t area[16 * 16];
  Kivo2FStoreBlocks16(out, area, 16, area + 128, 16);
  EXPECT_EQ(area[0], 128);
  EXPECT_EQ(area[16 * 8 + 3], 2);
  EXPECT_EQ(area[16 * 15 + 15], 0);
}

TEST(Kivo2FTransform, ValuesBeyondTheIntegerRangeSaturate) {
  // Levels whose transform leaves the 32-bit range convert to INT32_MIN as the processor's conversion
  // does, then saturate to -32768, less 512 wrapping to 32256.
  std::vector<int32_t> group(256, 0);
  for (int k = 1; k < 64; ++k) group[4 * k] = 0x7FFFFFFF;
  const float dcs[4] = {};
  int16_t out[256];
  Kivo2FInverseTransform4(out, group.data(), 15, kKivo2FWeightChroma, dcs);
  EXPECT_EQ(Sample(out, 0, 0, 0), 32256);
  EXPECT_EQ(Kivo2FTruncate(3e9f), INT32_MIN);
  EXPECT_EQ(Kivo2FTruncate(-3e9f), INT32_MIN);
  EXPECT_EQ(Kivo2FTruncate(std::nanf("")), INT32_MIN);
  EXPECT_EQ(Kivo2FTruncate(-2.9f), -2);
}

TEST(Kivo2FTransform, ResidualDcOnlyAddsTruncateNearlyHalf) {
  // d = trunc(DC x 0.125 + 0.49999991): 4 gives 0 (0.99999988 in float), 5 gives 1, 12 gives 1.
  const struct {
    float dc;
    int d;
  } cases[] = {{-12, -1}, {-5, 0}, {-4, 0}, {4, 0}, {5, 1}, {12, 1}, {1023, 128}, {-1023, -127}};
  for (const auto& c : cases) {
    const float dcs[4] = {c.dc, c.dc, c.dc, c.dc};
    uint8_t pred[256], top[16 * 8], bottom[16 * 8];
    for (int i = 0; i < 256; ++i) pred[i] = uint8_t(100 + (i & 1));
    Kivo2FAddDcOnly16(dcs, pred, top, 16, bottom, 16);
    EXPECT_EQ(top[0], std::clamp(100 + c.d, 0, 255)) << c.dc;
    EXPECT_EQ(bottom[127], std::clamp(101 + c.d, 0, 255)) << c.dc;
  }
}

TEST(Kivo2FReconstruction, MotionPositionsClamp) {
  const uint32_t w = 320, h = 240;  // doubled: 640, 480
  const struct {
    int32_t vx;
    uint32_t mbX;
    int quadrant;
    int32_t px;
  } cases[] = {
      {1, 0, 0, 4},                    // odd below 4
      {3, 0, 0, 4},
      {-2, 0, 0, 2 * 320 - 32},        // left of the frame: unsigned, so the right end
      {int32_t(2 * w - 39), 0, 0, int32_t(2 * w - 39)},  // odd, inside
      {int32_t(2 * w - 37), 0, 0, int32_t(2 * w - 42)},  // odd, past the end
      {int32_t(2 * w - 32), 0, 0, int32_t(2 * w - 32)},
      {int32_t(2 * w - 30), 0, 0, int32_t(2 * w - 32)},
      {3, 0, 1, 35},                   // quadrant 1 of macroblock 0: x = 32 + 3
      {INT32_MAX, 288, 1, int32_t(2 * w - 42)},  // no overflow: the sum wraps, odd
  };
  for (const auto& c : cases) {
    int32_t vectors[8] = {};
    vectors[2 * c.quadrant] = c.vx;
    int32_t positions[8];
    Kivo2FClampVectors(positions, c.mbX, 0, vectors, 2 * w, 2 * h);
    EXPECT_EQ(positions[2 * c.quadrant], c.px) << c.vx;
  }
  // Vector x = 3 in quadrant 1 of macroblock 0: a horizontal half-sample position for luma (x & 1)
  // and quarter-sample phase (3 & 3) x 4 = 12 for chroma, read from the same number.
  int32_t vectors[8] = {0, 0, 3, 0, 0, 0, 0, 0}, positions[8];
  Kivo2FClampVectors(positions, 0, 0, vectors, 2 * w, 2 * h);
  EXPECT_EQ((positions[2] & 1) * 2 + (positions[3] & 1), 2);
  EXPECT_EQ((positions[2] & 3) * 4 + (positions[3] & 3), 12);
  // A 16-row buffer has no room for the half-sample filter: odd rows become the whole-sample end.
  vectors[1] = 7;
  Kivo2FClampVectors(positions, 0, 0, vectors, 2 * w, 32);
  EXPECT_EQ(positions[1], 0);
}

// The double-precision inverse DCT of what the float transform reads, rounded half up: coefficient
// (r, c) = 8 x (multiplier x weight) x level / (s_r x s_c) with the scale factors of the transform's
// flow graph (s_0 = 1, s_k = sqrt(2) cos(k pi / 16)), the DC as it is.
int ReferenceSample(const int32_t* coefs, int i, int q, const float* weights, float dc, int y, int x) {
  auto scale = [](int k) { return k ? std::sqrt(2.0) * std::cos(k * M_PI / 16) : 1.0; };
  double sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int k = 8 * r + c;
      const double f = k ? 8.0 * double(Kivo2FQuantMultiplier[q] * weights[k]) * coefs[4 * k + i] / (scale(r) * scale(c))
                         : double(dc);
      const double cr = r ? 1 : std::sqrt(0.5), cc = c ? 1 : std::sqrt(0.5);
      sum += cr * cc * f * std::cos((2 * y + 1) * r * M_PI / 16) * std::cos((2 * x + 1) * c * M_PI / 16) / 4;
    }
  return int(std::floor(sum + 0.5));
}

TEST(Kivo2FTransform, WithinOneOfTheDoubleInverseDct) {
  std::mt19937 rng(5);
  const float* matrices[3] = {kKivo2FWeightLumaIntra, kKivo2FWeightLumaInter, kKivo2FWeightChroma};
  long exact = 0, total = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int q = int(rng() % 16);
    const float* weights = matrices[trial % 3];
    std::vector<int32_t> group(256, 0);
    float dcs[4];
    for (int i = 0; i < 4; ++i) {
      dcs[i] = float(int(rng() % 2048) - (trial % 3 == 1 ? 1024 : 0));
      const int levels = int(rng() % 12);
      for (int n = 0; n < levels; ++n) group[4 * (1 + rng() % 63) + i] = int(rng() % 41) - 20;
    }
    int16_t out[256];
    Kivo2FInverseTransform4(out, group.data(), q, weights, dcs);
    for (int i = 0; i < 4; ++i)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const int want = ReferenceSample(group.data(), i, q, weights, dcs[i], y, x);
          // Below -512 the offset result is negative and truncates towards zero instead of down; any
          // residual below -255 clamps every pixel to 0 anyway. Above 30000 it saturates.
          if (want < -512 || want > 30000) continue;
          const int got = Sample(out, i, y, x);
          ASSERT_LE(std::abs(got - want), 1) << "trial " << trial << " block " << i << " at " << y << "," << x;
          exact += got == want;
          ++total;
        }
  }
  std::printf("float transform: %.4f%% of %ld samples equal the rounded double inverse DCT\n", 100.0 * exact / total,
              total);
  EXPECT_GT(exact, total * 9 / 10);
}

}  // namespace

namespace {

TEST(Kivo2FFilter, EdgeStrengths) {
  const int32_t still[2] = {0, 0}, one[2] = {1, -1}, two[2] = {0, 2};
  const uint16_t dcOnly = 0xE000 | 800, fewAc = 0xC000 | 500, someAc = 0xA000 | 500, manyAc = 0x8000 | 500;
  // Two DC-only blocks: the fill already blends them.
  EXPECT_EQ(Kivo2FEdgeNibble(dcOnly, dcOnly, still, still), 0);
  // Eight or more AC levels next to DC only: only the DC-only side moves, two pixels.
  EXPECT_EQ(Kivo2FEdgeNibble(manyAc, dcOnly, still, still), 3 << 2);
  EXPECT_EQ(Kivo2FEdgeNibble(dcOnly, manyAc, still, still), 3);
  // An intra side's code is its class & 3; an inter side has code 0 whatever the vectors.
  EXPECT_EQ(Kivo2FEdgeNibble(someAc, fewAc, still, two), 1 | 2 << 2);
  EXPECT_EQ(Kivo2FEdgeNibble(0, someAc, still, two), 1 << 2);
  // Inter blocks: both sides fully when the vectors differ by more than 1 half-sample.
  EXPECT_EQ(Kivo2FEdgeNibble(0, 0, still, still), 0);
  EXPECT_EQ(Kivo2FEdgeNibble(0, 0, still, one), 0);
  EXPECT_EQ(Kivo2FEdgeNibble(0, 0, still, two), 10);
  const int32_t far[2] = {INT32_MAX, 0}, farOther[2] = {INT32_MIN, 0};
  EXPECT_EQ(Kivo2FEdgeNibble(0, 0, far, farOther), 10) << "no overflow";
}

TEST(Kivo2FFilter, MaskRowsAreTheSecondGenerationRowsWithTheSidesExchanged) {
  // The revision-f nibble has the first side in bits 0..1; the second-generation code is sP x 4 + sQ.
  for (int s = 0; s < 16; ++s)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Kivo2FEdgeMasks[s][k], kKivo2EdgeMasks[(s & 3) * 4 + (s >> 2)][k]) << s;
  EXPECT_EQ(Kivo2FEdgeMasks[12][0], 0);  // 3 << 2: p1, p0 untouched
  EXPECT_EQ(Kivo2FEdgeMasks[12][3], 0xFFFF);
}

}  // namespace
