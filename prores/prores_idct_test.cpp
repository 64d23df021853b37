#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "platform/cpu_features.h"
#include "prores/prores_internal.h"

namespace {

// The two full-size kernels of this processor: the 128-bit one and, where the processor has AVX,
// the 256-bit one (else its scalar twin, which the kernel check holds equal to it).
ProResIdctKernels Kernels() {
  CpuDetectFeatures(0, 0);
  ProResIdctKernels k;
  ProResIdctKernelsFill(&k, CpuFeatureWord);
  return k;
}

struct Flat {
  alignas(32) int16_t quant[64];
  explicit Flat(int16_t q) { std::fill(quant, quant + 64, q); }
};

double BasisOf(int k, int n, int size) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos((2 * n + 1) * k * M_PI / (2.0 * size)); }

struct BasisTable {
  double w[9][8][8] = {};
  BasisTable() {
    for (int size : {1, 2, 4, 8})
      for (int k = 0; k < size; ++k)
        for (int n = 0; n < size; ++n) w[size][k][n] = BasisOf(k, n, size);
  }
};
const BasisTable kBasis;
double Basis(int k, int n, int size) { return kBasis.w[size][k][n]; }

// The double inverse DCT of dequantised values d (8 x 8) at precision p.
void Reference(const double* d, int p, double* out) {
  double rows[8][8];
  for (int u = 0; u < 8; ++u)
    for (int m = 0; m < 8; ++m) {
      double s = 0;
      for (int v = 0; v < 8; ++v) s += d[u * 8 + v] * Basis(v, m, 8);
      rows[u][m] = s;
    }
  for (int n = 0; n < 8; ++n)
    for (int m = 0; m < 8; ++m) {
      double s = 0;
      for (int u = 0; u < 8; ++u) s += rows[u][m] * Basis(u, n, 8);
      out[n * 8 + m] = std::ldexp(s, p - 14);
    }
}

TEST(ProResIdct, DcOnlyBlocksGiveTheDcEverywhere) {
  const ProResIdctKernels k = Kernels();
  const Flat quant(2);  // dequantised value = coefficient
  for (int p : {8, 10, 13})
    for (int d : {0, 1, 64, -64, 100, 8191, -8192, 16383, -16384}) {
      alignas(32) int16_t coefficients[64] = {int16_t(d)}, out[64];
      k.idct8x8(coefficients, out, p, quant.quant);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], (d + (1 << (13 - p))) >> (14 - p)) << "128-bit d " << d << " p " << p;
      k.idct8x8Float(coefficients, out, p, quant.quant);
      // Offset by 2^(p-1) + 1/2, truncated, offset back: halves round up, except below -2^(p-1) - 1/2
      // where the truncation goes towards zero.
      const int offset = 1 << (p - 1);
      const int expected = int(std::trunc(std::ldexp(double(d), p - 14) + offset + 0.5)) - offset;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], expected) << "256-bit d " << d << " p " << p;
    }
  alignas(32) int16_t coefficients[64] = {64}, out[64];
  k.idct8x8(coefficients, out, 10, Flat(2).quant);
  EXPECT_EQ(out[0], 4);
}

TEST(ProResIdct, RowZeroBlocksGiveEightEqualRows) {
  const ProResIdctKernels k = Kernels();
  const Flat quant(3);
  alignas(32) int16_t coefficients[64] = {40, -7, 300, 0, 5, 0, -99, 12}, out[64];
  for (auto fn : {k.idct8x8, k.idct8x8Float}) {
    fn(coefficients, out, 13, quant.quant);
    for (int r = 1; r < 8; ++r)
      for (int c = 0; c < 8; ++c) ASSERT_EQ(out[r * 8 + c], out[c]);
    double d[64] = {}, reference[64];
    for (int c = 0; c < 8; ++c) d[c] = (coefficients[c] * 3) >> 1;
    Reference(d, 13, reference);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(out[i], reference[i], 1.0);
  }
}

// Extreme coefficients saturate instead of wrapping: every sample keeps the sign of the true value
// wherever that value is far outside the 16-bit range.
TEST(ProResIdct, LargeCoefficientsSaturate) {
  const ProResIdctKernels k = Kernels();
  const Flat quant(2);
  for (int sign : {1, -1}) {
    alignas(32) int16_t coefficients[64], out[64];
    for (int i = 0; i < 64; ++i) coefficients[i] = int16_t(sign * (i % 9 == 0 ? 16383 : 9000));
    double d[64], reference[64];
    for (int i = 0; i < 64; ++i) d[i] = coefficients[i];
    Reference(d, 13, reference);
    k.idct8x8(coefficients, out, 13, quant.quant);
    int checked = 0;
    for (int i = 0; i < 64; ++i) {
      if (std::fabs(reference[i]) <= 40000) continue;
      EXPECT_EQ(out[i] > 0, reference[i] > 0) << i;
      ++checked;
    }
    EXPECT_GT(checked, 0);
  }
}

// IEEE 1180-1990's generator: spatial samples in [-low, high], their forward DCT rounded, the
// kernels' output against the rounded double inverse of the same coefficients.
struct Ieee1180 {
  uint32_t randx = 1;
  int32_t Next(int32_t low, int32_t high) {
    randx = randx * 1103515245u + 12345u;
    const double x = double(randx & 0x7FFFFFFE) / double(0x7FFFFFFF) * double(low + high + 1);
    return int32_t(x) - low;
  }
};

struct Stats {
  int peak = 0;
  double positionMse[64] = {}, positionMean[64] = {}, mse = 0, mean = 0;
};

// Both kernels over the same blocks: stats[0] for the 128-bit one, stats[1] for the 256-bit one.
// kernelGap: the largest difference between the two kernels' samples.
void Run1180(const ProResIdctKernels& k, int p, int low, int high, int sign, Stats* stats, int* kernelGap,
             int blocks = 10000) {
  Ieee1180 rng;
  const Flat quant(2);
  const int lo = -(1 << (p - 1)), hi = (1 << (p - 1)) - 1;
  for (int b = 0; b < blocks; ++b) {
    double s[64];
    for (double& v : s) v = sign * rng.Next(low, high);
    // Forward transform in the decoder's normalisation: D = 2^(14-p) / 64 x sum s w w.
    double rows[8][8];
    for (int n = 0; n < 8; ++n)
      for (int v = 0; v < 8; ++v) {
        double sum = 0;
        for (int m = 0; m < 8; ++m) sum += s[n * 8 + m] * Basis(v, m, 8);
        rows[n][v] = sum;
      }
    alignas(32) int16_t coefficients[64];
    double d[64];
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        double sum = 0;
        for (int n = 0; n < 8; ++n) sum += rows[n][v] * Basis(u, n, 8);
        const double rounded = std::clamp(std::round(std::ldexp(sum, 14 - p) / 64), -16384.0, 16383.0);
        coefficients[u * 8 + v] = int16_t(rounded);
        d[u * 8 + v] = rounded;
      }
    double reference[64];
    Reference(d, p, reference);
    alignas(32) int16_t outs[2][64];
    for (int kernel = 0; kernel < 2; ++kernel) {
      int16_t* out = outs[kernel];
      (kernel ? k.idct8x8Float : k.idct8x8)(coefficients, out, p, quant.quant);
      Stats& st = stats[kernel];
      for (int i = 0; i < 64; ++i) {
        const int want = std::clamp(int(std::floor(reference[i] + 0.5)), lo, hi);
        const int e = std::clamp(int(out[i]), lo, hi) - want;
        st.peak = std::max(st.peak, std::abs(e));
        st.positionMse[i] += e * e;
        st.positionMean[i] += e;
      }
    }
    for (int i = 0; i < 64; ++i) *kernelGap = std::max(*kernelGap, std::abs(outs[0][i] - outs[1][i]));
  }
  for (int kernel = 0; kernel < 2; ++kernel) {
    Stats& st = stats[kernel];
    for (int i = 0; i < 64; ++i) {
      st.mse += st.positionMse[i] / (64.0 * blocks);
      st.mean += st.positionMean[i] / (64.0 * blocks);
      st.positionMse[i] /= blocks;
      st.positionMean[i] /= blocks;
    }
  }
}

TEST(ProResIdct, Ieee1180) {
  const ProResIdctKernels k = Kernels();
  for (int p : {8, 10, 13}) {
    int kernelGap = 0;
    const int ranges[3][2] = {{1 << (p - 1), (1 << (p - 1)) - 1}, {5, 5}, {5 << (p - 8), 5 << (p - 8)}};
    for (const auto& range : ranges)
      for (int sign : {1, -1}) {
        Stats stats[2];
        Run1180(k, p, range[0], range[1], sign, stats, &kernelGap);
        for (int kernel = 0; kernel < 2; ++kernel) {
          const Stats& st = stats[kernel];
          const char* name = kernel ? "256-bit" : "128-bit";
          SCOPED_TRACE(testing::Message() << name << " p " << p << " range " << range[0] << " sign " << sign);
          double worstMse = 0, worstMean = 0;
          for (int i = 0; i < 64; ++i) {
            worstMse = std::max(worstMse, st.positionMse[i]);
            worstMean = std::max(worstMean, std::fabs(st.positionMean[i]));
          }
          if (p < 13) {
            EXPECT_LE(st.peak, 1);
            EXPECT_LE(worstMse, 0.06);
            EXPECT_LE(st.mse, 0.02);
            EXPECT_LE(worstMean, 0.015);
            EXPECT_LE(std::fabs(st.mean), 0.0015);
          } else {
            EXPECT_LE(st.peak, kernel ? 2 : 3);
            EXPECT_LE(worstMse, kernel ? 0.05 : 0.6);
            EXPECT_LE(std::fabs(st.mean), 0.0015);
          }
        }
      }
    // The two kernels are not bit-identical, but close.
    EXPECT_LE(kernelGap, p == 8 ? 0 : p == 10 ? 1 : 3) << "p " << p;
  }
}

// Reduced transforms against the double inverse DCT of their kept corner: the integer ones within 3,
// the double-precision ones (2 x 1, 1 x 2, 1 x 1) exactly.
TEST(ProResIdct, ReducedTransformsFollowTheDoubleTransformOfTheirCorner) {
  struct Case {
    int h, v;
  } cases[] = {{0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 2}, {3, 3}};
  std::mt19937 rng(5);
  const double k2 = 8 * std::cos(M_PI / 4) *
                    (std::cos(M_PI / 16) + std::cos(3 * M_PI / 16) + std::cos(5 * M_PI / 16) + std::cos(7 * M_PI / 16));
  for (const Case& c : cases) {
    const ProResTransformFn fn = ProResSelectTransform(c.h, c.v, false);
    ASSERT_NE(fn, nullptr);
    const int columns = 8 >> c.h, rows = 8 >> c.v;
    for (int p : {8, 10, 13}) {
      int worst = 0;
      for (int trial = 0; trial < 3000; ++trial) {
        alignas(32) int16_t coefficients[64] = {}, quant[64], out[64];
        for (int i = 0; i < 64; ++i) quant[i] = int16_t(2 + 2 * (rng() % 6));
        for (int i = 0; i < columns * rows; ++i)
          if (i == 0 || rng() % 3 == 0) coefficients[i] = int16_t(int(rng() % 1201) - 600);
        fn(coefficients, out, p, quant);
        for (int n = 0; n < rows; ++n)
          for (int m = 0; m < columns; ++m) {
            double want;
            if (columns * rows == 2) {  // each sample the mean of the 8-point transform over its half
              const double d0 = (coefficients[0] * quant[0]) >> 1;
              const double d1 = (coefficients[1] * quant[columns == 2 ? 1 : 8]) >> 1;
              want = std::nearbyint((16 * d0 + (n + m ? -k2 : k2) * d1) * std::ldexp(1.0, p - 18));
            } else {
              double sum = 0;
              for (int u = 0; u < rows; ++u)
                for (int v = 0; v < columns; ++v)
                  sum += ((coefficients[u * columns + v] * quant[u * 8 + v]) >> 1) * Basis(u, n, rows) * Basis(v, m, columns);
              want = std::ldexp(sum, p - 14);
              if (columns * rows == 1) want = std::nearbyint(want);
            }

            const int e = int(std::ceil(std::fabs(out[n * columns + m] - want) - 1e-9));
            worst = std::max(worst, e);
          }
      }
      EXPECT_LE(worst, columns * rows <= 2 ? 0 : 3) << c.h << "," << c.v << " p " << p;
    }
  }
  EXPECT_EQ(ProResSelectTransform(0, 2, false), nullptr);
  EXPECT_EQ(ProResSelectTransform(3, 1, true), nullptr);
}

}  // namespace
