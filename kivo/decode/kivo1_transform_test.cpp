#include "kivo/decode/kivo1_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<int32_t> Row0(const int32_t (&level)[64]) { return std::vector<int32_t>(level, level + 8); }

TEST(Kivo1Tables, ReproduceTheCheckValues) {
  const Kivo1DequantTables& dq = Kivo1Dequantisers();
  const Kivo1QuantTables& q = Kivo1Quantisers();
  EXPECT_EQ(Row0(dq.intra[0]), (std::vector<int32_t>{65536, 90901, 85627, 91511, 65536, 61146, 48768, 24862}));
  EXPECT_EQ(Row0(dq.inter[0]), (std::vector<int32_t>{65536, 96582, 90979, 86695, 73728, 57928, 42118, 21472}));
  EXPECT_EQ(Row0(q.intra[0]), (std::vector<int32_t>{524288, 377991, 401273, 375470, 524288, 561930, 704551, 1382027}));
  EXPECT_EQ(dq.intra[15][0], 2883584);
}

// DC-only blocks through the entry points: flat pixels, wrapping results, additions that wrap.
TEST(Kivo1Transform, DcOnlyBlocks) {
  int16_t coefs[64] = {};
  uint8_t px[8 * 8];
  for (int p = 0; p < 256; ++p) {
    coefs[0] = int16_t(8 * p);
    Kivo1IdctPutIntra(px, 8, coefs, 0);
    for (uint8_t v : px) ASSERT_EQ(v, p) << "DC " << 8 * p;
  }
  coefs[0] = 2048;  // 32 x 2048 = 65536: (65536 + 127) >> 8 = 256, whose low byte is 0
  Kivo1IdctPutIntra(px, 8, coefs, 0);
  for (uint8_t v : px) EXPECT_EQ(v, 0);

  coefs[0] = -8;  // inter level 0: -256, (-256 + 127) >> 8 = -1 added to 0
  const uint8_t zeros[64] = {};
  Kivo1IdctAddInter(px, 8, coefs, 0, zeros, 8);
  for (uint8_t v : px) EXPECT_EQ(v, 255);

  // Doubled: each pixel a 2x2 square, the rows of the area left of and below it untouched.
  uint8_t area[20 * 18];
  std::memset(area, 0xEE, sizeof area);
  coefs[0] = 8 * 77;
  Kivo1IdctPutIntraDoubled(area + 20 + 2, 20, coefs, 0);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool inside = y >= 1 && y < 17 && x >= 2 && x < 18;
      ASSERT_EQ(area[20 * y + x], inside ? 77 : 0xEE) << x << "," << y;
    }
}

TEST(Kivo1Transform, QuantiserRoundsToNearestWithHalvesDownwards) {
  struct Case {
    int32_t entry;
    int16_t expected;
  };
  // With multiplier 524288 = 2^19 an entry of 2048 is one unit.
  const Case cases[] = {{-1, 0}, {3072, 1}, {-3072, -2}, {1024, 0}, {1025, 1}, {-1025, -1}, {2048 * 100, 100}};
  for (const Case& c : cases) {
    int32_t in[64] = {};
    in[0] = c.entry;
    int16_t out[64];
    Kivo1QuantizeIntra(out, in, 0);
    EXPECT_EQ(out[0], c.expected) << c.entry;
  }
}

TEST(Kivo1Transform, FlatBlocksGiveOnlyDc) {
  for (int p : {0, 1, 100, 255}) {
    uint8_t in[64];
    std::memset(in, p, 64);
    int32_t t[64];
    Kivo1FdctIntra(t, in);
    EXPECT_EQ(t[0], 16384 * p);
    for (int k = 1; k < 64; ++k) ASSERT_EQ(t[k], 0) << k;
    int16_t q[64];
    Kivo1QuantizeIntra(q, t, 0);
    EXPECT_EQ(q[0], 8 * p);
  }
  int8_t residue[64];
  std::memset(residue, -3, 64);
  int32_t t[64];
  Kivo1FdctInter(t, residue);
  EXPECT_EQ(t[0], 16384 * -3);
}

// The integer inverse transform against a double-precision model of the same scaling: a dequantised
// value D at (u, v) contributes D / (a(u) a(v)) x s(u) s(v) cos cos / 256, with a(0) = s(0) = 1,
// a(k) = sqrt2 cos(k pi / 16) and s(k) = sqrt2.
TEST(Kivo1Transform, InverseStaysWithinOneOfDoublePrecision) {
  std::mt19937 rng(7);
  const Kivo1DequantTables& dq = Kivo1Dequantisers();
  double a[8], c[8][8];
  for (int k = 0; k < 8; ++k) {
    a[k] = k ? std::sqrt(2.0) * std::cos(k * M_PI / 16) : 1.0;
    for (int n = 0; n < 8; ++n) c[k][n] = (k ? std::sqrt(2.0) : 1.0) * std::cos((2 * n + 1) * k * M_PI / 16);
  }
  for (int trial = 0; trial < 3000; ++trial) {
    const bool intra = trial & 1;
    const uint32_t level = rng() % 16;
    const int32_t* m = intra ? dq.intra[level] : dq.inter[level];
    int16_t coefs[64] = {};
    const int count = 1 + int(rng() % 12);
    // Dequantised values up to 10000 keep every sum of the integer transform inside 32 bits.
    for (int i = 0; i < count; ++i) {
      const int k = int(rng() % 64);
      const int most = int(std::min<int64_t>(20, 10000LL * 2048 / m[k]));
      coefs[k] = int16_t(int(rng() % uint32_t(2 * most + 1)) - most);
    }
    uint8_t px[64];
    Kivo1DequantIdctPut(px, 8, coefs, m);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int u = 0; u < 8; ++u)
          for (int v = 0; v < 8; ++v) {
            const int32_t d = int32_t(int64_t{m[8 * u + v]} * coefs[8 * u + v] >> 11);
            sum += d / (a[u] * a[v]) * c[u][y] * c[v][x];
          }
        const long expected = std::lround(sum / 256);
        const int diff = int(uint8_t(px[8 * y + x] - uint8_t(expected & 255)));
        ASSERT_TRUE(diff == 0 || diff == 1 || diff == 255)
            << "trial " << trial << " pixel " << x << "," << y << ": " << int(px[8 * y + x]) << " vs " << expected;
      }
    }
  }
}

// Products and sums past 32 bits wrap instead of trapping; every entry point gives the same pixels as
// the kernels it stands for.
TEST(Kivo1Transform, ExtremeBlocksWrapAndEntriesAgree) {
  int16_t coefs[64];
  for (int k = 0; k < 64; ++k) coefs[k] = int16_t(k & 1 ? 32767 : -32768);
  uint8_t a[64], b[64], sum[64], ref[64];
  for (int k = 0; k < 64; ++k) ref[k] = uint8_t(k * 5);
  Kivo1IdctPutIntra(a, 8, coefs, 15);
  Kivo1DequantIdctPut(b, 8, coefs, Kivo1Dequantisers().intra[15]);
  EXPECT_EQ(std::memcmp(a, b, 64), 0);
  Kivo1IdctPutInter(a, 8, coefs, 9);
  Kivo1IdctAddInter(sum, 8, coefs, 9, ref, 8);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(sum[k], uint8_t(a[k] + ref[k]));
}

}  // namespace
