// The shared pixel routines of the second-generation reconstruction: the inverse transform against a
// double-precision reference of the same basis, position clamping, edge codes and filters, pixel DCs.
#include "kivo/decode/kivo2_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "kivo/decode/kivo2_recon.h"
#include "kivo/decode/kivo2_transform_kernels.h"

namespace {

// The transform's basis in real numbers: row k holds frequency k's weights of samples 0..7.
struct Basis {
  // Indexed by frequency, then sample.
  double b[8][8];
  // Squared length of each row of b, 8 for the all-ones row 0. The rows are orthogonal but not of
  // equal length, so the forward transform has to divide by these.
  double norm2[8];
};

// Runs the forward butterfly on eight unit impulses. The transform is linear, so the outputs for
// an impulse at sample i are column i of the basis matrix.
Basis MakeBasis() {
  Basis basis{};
  for (int i = 0; i < 8; ++i) {
    double x[8] = {};
    x[i] = 1;
    // Sums feed the even frequencies and differences the odd ones, which makes even rows symmetric
    // and odd rows antisymmetric about the middle of the block.
    const double s07 = x[0] + x[7], d07 = x[0] - x[7], s16 = x[1] + x[6], d16 = x[1] - x[6];
    const double s25 = x[2] + x[5], d25 = x[2] - x[5], s34 = x[3] + x[4], d34 = x[3] - x[4];
    const double p = d25 - 0.6875 * d16, q = 0.6875 * d25 + d16, a = 0.25 * d07 - 1.1875 * d34,
                 l = 0.25 * d34 + 1.1875 * d07;
    const double y[8] = {(s25 + s16) + (s34 + s07),
                         q + l,
                         0.5 * (s16 - s25) + 1.25 * (s07 - s34),
                         (l - q) - (p - a),
                         (s34 + s07) - (s25 + s16),
                         (p - a) + (l - q),
                         0.5 * (s07 - s34) - 1.25 * (s16 - s25),
                         p + a};
    for (int k = 0; k < 8; ++k) basis.b[k][i] = y[k];
  }
  for (int k = 0; k < 8; ++k) {
    for (int i = 0; i < 8; ++i) basis.norm2[k] += basis.b[k][i] * basis.b[k][i];
  }
  return basis;
}

// Inverse of natural coefficients F[v][h]: X = B^T F B / 64.
void ReferenceInverse(const Basis& basis, const double f[8][8], double x[8][8]) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      double sum = 0;
      for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 8; ++h) sum += basis.b[v][r] * f[v][h] * basis.b[h][c];
      }
      x[r][c] = sum / 64;
    }
  }
}

// Coefficients whose reference inverse is x: F = 64 D B X B^T D, D = diag(1 / |row|^2).
void ReferenceForward(const Basis& basis, const double x[8][8], double f[8][8]) {
  for (int v = 0; v < 8; ++v) {
    for (int h = 0; h < 8; ++h) {
      double sum = 0;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) sum += basis.b[v][r] * x[r][c] * basis.b[h][c];
      }
      // The division undoes the row lengths, so ReferenceInverse returns x exactly apart from
      // floating-point error. A flat block of 5 sums to 320, giving F[0][0] = 64 x 320 / 64 = 320,
      // and the inverse's 320 / 64 is 5 again.
      f[v][h] = 64 * sum / (basis.norm2[v] * basis.norm2[h]);
    }
  }
}

// IEEE 1180 accuracy test: random pixel blocks in [-low, high] (and negated), coefficients rounded to
// integers, the integer inverse against the rounded reference inverse.
TEST(Kivo2Idct, MeetsIeee1180AccuracyAgainstADoublePrecisionReference) {
  const Basis basis = MakeBasis();
  struct Range {
    int low, high;
  };
  for (const Range range : {Range{256, 255}, Range{5, 5}, Range{300, 300}}) {
    for (int sign : {1, -1}) {
      SCOPED_TRACE(testing::Message() << "range " << range.low << " sign " << sign);
      // Seeded again for each sign, so the second pass sees the same blocks negated.
      std::mt19937 rng(1180 + range.low);
      std::uniform_int_distribution<int> pick(-range.low, range.high);
      double sumErr[64] = {}, sumSq[64] = {};
      int peak = 0;
      const int blocks = 10000;
      for (int n = 0; n < blocks; ++n) {
        double x[8][8], f[8][8], ref[8][8];
        for (auto& row : x) {
          for (double& v : row) v = sign * pick(rng);
        }
        ReferenceForward(basis, x, f);
        alignas(16) int16_t coefs[64];
        for (int v = 0; v < 8; ++v) {
          for (int h = 0; h < 8; ++h) {
            // The margin of 32 keeps the later addition to element 0 inside 16 bits. The rounded
            // value is written back to f so that the reference inverts the same integers as the
            // kernel, and rounding the coefficients does not count as error.
            f[v][h] = std::clamp(std::nearbyint(f[v][h]), -32768.0 + 32, 32767.0 - 32);
            // Natural order becomes the transposed block order: v = 1, h = 2 is raster position 10
            // and goes to element 17.
            coefs[Kivo2TransposedIndex(8 * v + h)] = int16_t(f[v][h]);
          }
        }
        // The integer transform expects its rounding term inside element 0. The reference works
        // from f, which does not contain it.
        coefs[0] = int16_t(coefs[0] + 32);
        ReferenceInverse(basis, f, ref);
        int16_t out[8][8];
        // The pitch is 16 bytes for eight 16-bit samples.
        Kivo2Idct8Put(&out[0][0], 16, coefs);
        for (int i = 0; i < 64; ++i) {
          // Both sides are limited to -256..255 before the comparison, so differences beyond that
          // range do not count.
          const int want = std::clamp(int(std::nearbyint(ref[i / 8][i % 8])), -256, 255);
          const int got = std::clamp(int(out[i / 8][i % 8]), -256, 255);
          const int err = got - want;
          peak = std::max(peak, std::abs(err));
          sumErr[i] += err;
          sumSq[i] += err * err;
        }
      }
      double totalErr = 0, totalSq = 0;
      for (int i = 0; i < 64; ++i) {
        // Errors are bounded per position as well as over the block, since a bias at one position
        // could vanish in the overall average.
        EXPECT_LE(std::fabs(sumErr[i] / blocks), 0.015) << "mean error at " << i;
        EXPECT_LE(sumSq[i] / blocks, 0.06) << "mean square error at " << i;
        totalErr += sumErr[i];
        totalSq += sumSq[i];
      }
      EXPECT_LE(peak, 1);
      // Signed errors of different positions may cancel here, and the bound is ten times tighter
      // than the one for a single position.
      EXPECT_LE(std::fabs(totalErr / (64.0 * blocks)), 0.0015);
      EXPECT_LE(totalSq / (64.0 * blocks), 0.02);
    }
  }
}

TEST(Kivo2Idct, ReducedFormAndDcFillMatchTheFullTransform) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(-32768, 32767), small(-900, 900);
  for (int n = 0; n < 5000; ++n) {
    // Half of the blocks use the whole 16-bit range, where every sum wraps.
    alignas(16) int16_t coefs[64] = {}, other[64] = {};
    // Only the top-left 4x4 is filled, the precondition of the reduced forms; the rest stays zero
    // from the initialiser.
    for (int u = 0; u < 4; ++u) {
      for (int v = 0; v < 4; ++v) {
        coefs[8 * u + v] = int16_t(n % 2 ? any(rng) : small(rng));
        other[8 * u + v] = int16_t(n % 2 ? any(rng) : small(rng));
      }
    }
    int16_t full[8][8], half[8][8], otherFull[8][8], pair[8][16];
    Kivo2Idct8Put(&full[0][0], 16, coefs);
    Kivo2Idct8PutHalf(&half[0][0], 16, coefs);
    ASSERT_EQ(std::memcmp(full, half, sizeof full), 0) << "block " << n;
    // The reduced pair, side by side as the reconstruction keeps it.
    Kivo2Idct8Put(&otherFull[0][0], 16, other);
    // The pitch of 32 bytes spans both blocks, as each row of pair holds eight samples of the
    // first and then eight of the second.
    Kivo2TransformKernels().idct8_pair_half(&pair[0][0], &pair[0][8], 32, coefs, other);
    for (int r = 0; r < 8; ++r) {
      ASSERT_EQ(std::memcmp(pair[r], full[r], sizeof full[r]), 0) << "block " << n << " row " << r;
      ASSERT_EQ(std::memcmp(pair[r] + 8, otherFull[r], sizeof full[r]), 0) << "block " << n << " row " << r;
    }

    // Keeps element 0 and clears the other 63 values of two bytes each, the one case in which the
    // DC fill may replace the transform.
    std::memset(coefs + 1, 0, 63 * 2);
    int16_t dc[8][8];
    Kivo2Idct8Put(&full[0][0], 16, coefs);
    Kivo2FillFromDC(&dc[0][0], 16, coefs);
    ASSERT_EQ(std::memcmp(full, dc, sizeof full), 0) << "block " << n;
    // Ties one sample to the formula itself, because the comparison above would also pass if both
    // routines were wrong in the same way.
    ASSERT_EQ(dc[3][5], coefs[0] >> 6);
  }
}

TEST(Kivo2Residual, StoreAndAddSaturate) {
  int16_t residual[8][16];
  uint8_t pred[8][16], out[8][16];
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 16; ++c) {
      // Spans -320 to 287, so the stores meet both clamping limits as well as values in range.
      residual[r][c] = int16_t((c - 8) * 40 + r);
      pred[r][c] = uint8_t(16 * c);
    }
  }
  // Pitches are in bytes: 16 for the pixel rows, 32 for the rows of sixteen 16-bit residuals.
  Kivo2StoreResidual16x8(&out[0][0], 16, &residual[0][0], 32);
  EXPECT_EQ(out[0][0], 0);     // -320
  EXPECT_EQ(out[2][9], 42);    // 40 + 2
  EXPECT_EQ(out[7][15], 255);  // 287
  Kivo2AddResidual16x8(&out[0][0], 16, &residual[0][0], 32, &pred[0][0], 16);
  EXPECT_EQ(out[0][0], 0);     // 0 - 320
  EXPECT_EQ(out[1][8], 129);   // 128 + 1
  EXPECT_EQ(out[7][15], 255);  // 240 + 287
}

TEST(Kivo2MotionPosition, LegacyAndRevisedClamping) {
  const int32_t w = 64;  // aligned width
  struct Case {
    int32_t value, low, high;
    bool revised;
    int32_t want;
  };
  // With w = 64 the third legacy limit is 86 and low + high is 90, so 89 passes unchanged although
  // it exceeds the limit, while 91 falls back to 86. The revised rule is an ordinary clamp: 93
  // against a limit of 91 gives 91.
  const Case cases[] = {
      {-2, 0, 2 * w - 32, false, 2 * w - 32},  // a negative legacy position becomes the high limit
      {-2, 0, 2 * w - 32, true, 0},
      {40, 0, 2 * w - 32, false, 40},
      {2 * w - 30, 0, 2 * w - 32, false, 2 * w - 32},
      {3, 4, 2 * w - 42, false, 4},
      {3, 5, 2 * w - 37, true, 5},
      // The legacy rule keeps values up to low + high.
      {2 * w - 39, 4, 2 * w - 42, false, 2 * w - 39},
      {2 * w - 37, 4, 2 * w - 42, false, 2 * w - 42},
      {2 * w - 35, 5, 2 * w - 37, true, 2 * w - 37},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kivo2ClampPosition(c.value, c.low, c.high, c.revised), c.want)
        << c.value << " in " << c.low << ".." << c.high << (c.revised ? " revised" : " legacy");
  }
}

TEST(Kivo2EdgeFilter, StrengthCodes) {
  // The inter word has bits 13 and 14 set but bit 15 clear, which checks that they are ignored.
  // The intra words carry strengths 3, 0, 1 and 2 in those bits, and their low bits must not
  // affect the code.
  const int16_t still[2] = {0, 0}, one[2] = {1, -1}, two[2] = {0, 2};
  const uint16_t inter = 0x6005, intraLevel = 0xE000 | 400, intraMany = 0x8000 | 5, intraClass1 = 0xA000,
                 intraClass2 = 0xC000;
  struct Case {
    uint16_t p, q;
    const int16_t *vp, *vq;
    int want;
  };
  // Where one side is intra the vectors play no part, even when they are two apart. Strengths 2
  // and 3 combine to 2 x 4 + 3 = 11.
  const Case cases[] = {
      {inter, inter, still, one, 0},          // vectors one half-sample apart
      {inter, inter, still, two, 10},         // two apart: both sides fully
      {intraLevel, intraLevel, still, still, 0},
      {intraMany, inter, still, two, 0},      // class 0 intra next to inter
      {intraClass1, inter, still, still, 4},  // only p0
      {intraClass2, intraLevel, still, still, 11},
      {inter, intraClass1, two, still, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kivo2EdgeCode(c.p, c.q, c.vp, c.vq), c.want) << std::hex << c.p << " " << c.q;
  }
}

TEST(Kivo2EdgeFilter, FiltersTheMaskedPixelsOfAStep) {
  uint8_t px[8][8];
  for (auto& row : px) {
    for (int c = 0; c < 8; ++c) row[c] = c < 4 ? 100 : 140;
  }
  // Code 10 enables all four pixels. The filter gets the pixel right of the edge and also changes
  // the two to its left: p1 and p0 rise by 5 and 10, q0 and q1 fall by 10 and 5.
  Kivo2FilterEdgeV(kKivo2EdgeMasks[10], &px[0][4], 8);  // d = 40: u = 5, w = 10
  const uint8_t full[8] = {100, 100, 105, 110, 130, 135, 140, 140};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(std::memcmp(px[r], full, 8), 0) << "row " << r;

  uint8_t h[4][16];
  for (int r = 0; r < 4; ++r) std::memset(h[r], r < 2 ? 250 : 10, 16);
  // Here the pointer is to row p1, two rows above the edge. Code 4 enables p0 only, so 250 - 60 =
  // 190 appears in row 1 and the other rows stay as they were.
  Kivo2FilterEdgeH(&h[0][0], 16, kKivo2EdgeMasks[4], kKivo2EdgeMasks[0]);  // d = -240: w = -60
  EXPECT_EQ(h[1][0], 190);
  EXPECT_EQ(h[0][0], 250);
  EXPECT_EQ(h[2][0], 10);
  EXPECT_EQ(h[1][8], 250);  // the right half's code is 0
}

TEST(Kivo2PixelDc, RoundedAverageTree) {
  uint8_t px[8][32];
  for (int r = 0; r < 8; ++r) {
    // One pattern per block: alternating 0 and 1, flat 200, a vertical ramp, and flat 255 for the
    // largest possible sum.
    for (int c = 0; c < 32; ++c) px[r][c] = uint8_t(c < 8 ? r % 2 : c < 16 ? 200 : c < 24 ? 16 * r : 255);
  }
  uint32_t dcs[4];
  Kivo2DspBlockAvg16(dcs, &px[0][0], 32);
  EXPECT_EQ(dcs[0], 8u);  // avg(0, 1) rounds up to 1 in every column (the mean is 0.5)
  EXPECT_EQ(dcs[1], 1600u);
  EXPECT_EQ(dcs[2], 8u * 56);  // 0, 16 .. 112: pairs 8, 40, 72, 104 -> 24, 88 -> 56
  EXPECT_EQ(dcs[3], 2040u);
  uint32_t one;
  // The single-block form starts at column 16 of the same picture and must agree with the third
  // result of the four-block form.
  Kivo2DspBlockMean8(&one, &px[0][16], 32);
  EXPECT_EQ(one, dcs[2]);
}

}  // namespace
