/*
 * Holds the transfer functions to reference curves and to exact values at the points where the
 * code changes branch. The sweeps keep the largest relative error, compare it with a limit and
 * record it as a test property. The limits differ because the HLG table is read directly, while PQ
 * and the gain interpolate between entries. The last test starts many threads together to check
 * that concurrent callers all read the same finished tables.
 */
#include "filters/hdr_transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "filters/testing/transfer_reference.h"

namespace {

TEST(HdrTransfer, PqEotfTableFollowsSt2084) {
  EXPECT_EQ(PqEotfTable[0], 0.0f);
  EXPECT_NEAR(PqEotfTable[4095], 0.99767, 1e-5);
  double worst = 0;
  // Starts at 1 because the relative error divides by the reference value, which is 0 at signal 0.
  for (int k = 1; k < PQ_EOTF_TABLE_SIZE; ++k) {
    double want = reference::PqEotf(k / 4096.0);
    worst = std::max(worst, std::fabs(PqEotfTable[k] - want) / want);
    ASSERT_GT(PqEotfTable[k], PqEotfTable[k - 1]) << k;
  }
  EXPECT_LT(worst, 4e-5);
  RecordProperty("largest relative error", testing::PrintToString(worst));
}

TEST(HdrTransfer, PqToLinear) {
  EXPECT_EQ(MovPqToLinear(0), 0.0f);
  const float top = PqEotfTable[4095] * 125;
  // From 0xFFF0 the index is 4095 and has no right neighbour, so these signals, clamped or not,
  // give the last entry.
  for (uint32_t v : {0xFFF0u, 0xFFF8u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) EXPECT_EQ(MovPqToLinear(v), top) << v;
  // Table points and the interpolation between them, against the curve at v / 65536.
  EXPECT_EQ(MovPqToLinear(16 * 100), PqEotfTable[100] * 125);
  // The low four bits are 8, so the fraction is 8/16 and the result is the midpoint of two
  // entries.
  EXPECT_FLOAT_EQ(MovPqToLinear(16 * 100 + 8), (PqEotfTable[100] + PqEotfTable[101]) * 0.5f * 125);
  double worst = 0;
  for (uint32_t v = 16 * 1024; v < 0xFFF0; ++v) {
    double want = reference::PqEotf(v / 65536.0) * 125;
    worst = std::max(worst, std::fabs(MovPqToLinear(v) - want) / want);
  }
  EXPECT_LT(worst, 1e-3);  // linear interpolation over 1/4096 of the signal
  RecordProperty("interpolation relative error above signal 0.25", testing::PrintToString(worst));
}

TEST(HdrTransfer, HlgTableFollowsBt2100) {
  double worst = 0;
  for (uint32_t i = 1; i < 65536; ++i) {
    double want = reference::HlgInverseOetf(i / 65535.0);
    worst = std::max(worst, std::fabs(MovHlgToLinear(i) - want) / want);
  }
  EXPECT_LT(worst, 1e-6);
  RecordProperty("largest relative error", testing::PrintToString(worst));
  EXPECT_EQ(MovHlgToLinear(0), 0.0f);
  EXPECT_NEAR(MovHlgToLinear(65535), 1.0000001f, 1e-7);
  for (uint32_t i : {65536u, 100000u, 0xFFFFFFFFu}) EXPECT_EQ(MovHlgToLinear(i), MovHlgToLinear(65535)) << i;
}

TEST(HdrTransfer, HlgGain) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(MovHlgOotfGain(1.0f), 12.5f);
  for (float y : {2.0f, 1e30f, inf}) EXPECT_EQ(MovHlgOotfGain(y), 12.5f) << y;
  for (float y : {0.0f, -0.0f, -1.0f, -inf, nan}) EXPECT_EQ(MovHlgOotfGain(y), 0.0f) << y;
  // Below 1/4096 by powf itself, down to the smallest subnormal.
  for (float y : {1.0f / 8192, 1e-10f, std::numeric_limits<float>::denorm_min()})
    EXPECT_EQ(MovHlgOotfGain(y), std::pow(y, 0.2f) * 1000 * 0.0125f) << y;
  // The table's interpolation against 12.5 Y^0.2 in double.
  double worst = 0;
  // i = 4096 is y = 1/4096, where interpolation begins. Table points lie 4096 apart in i, so the
  // step of 97 lands mostly between them.
  for (int i = 4096; i <= 4096 * 4096; i += 97) {
    float y = float(i) / (4096.0f * 4096);
    double want = 12.5 * std::pow(double(y), 0.2);
    worst = std::max(worst, std::fabs(MovHlgOotfGain(y) - want) / want);
  }
  EXPECT_LT(worst, 1e-2);  // steepest between 1/4096 and 2/4096
  RecordProperty("gain interpolation relative error", testing::PrintToString(worst));
  // The plain lookup may be called here because the calls above have built the tables.
  EXPECT_EQ(MovHlgGainLookup(0.5f), MovHlgOotfGain(0.5f));
}

TEST(HdrTransfer, LumaWeightsByCode) {
  const struct {
    int32_t code;
    float r, g, b;
  } cases[] = {{1, 0.212639f, 0.715169f, 0.072192f},
               {11, 0.209492f, 0.721595f, 0.068913f},
               {12, 0.228975f, 0.691739f, 0.079287f},
               {9, 0.2627f, 0.678f, 0.0593f},
               {0, 0.2627f, 0.678f, 0.0593f},
               {2, 0.2627f, 0.678f, 0.0593f},
               {-1, 0.2627f, 0.678f, 0.0593f},
               {255, 0.2627f, 0.678f, 0.0593f}};
  for (const auto& c : cases) {
    float w[3];
    MovLumaWeights(c.code, w);
    EXPECT_EQ(w[0], c.r) << c.code;
    EXPECT_EQ(w[1], c.g) << c.code;
    EXPECT_EQ(w[2], c.b) << c.code;
  }
}

TEST(HdrTransfer, ConcurrentFirstUseSeesFullTables) {
  // Many threads make the first call at once; every one must read finished tables. (The tables may
  // already be built by an earlier test in this binary; the answers must be the same either way.)
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes its own element and needs no lock.
  std::vector<float> seen(16);
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&seen, t] { seen[t] = MovHlgToLinear(65535) + MovHlgOotfGain(0.75f); });
  for (auto& thread : threads) thread.join();
  for (float v : seen) EXPECT_EQ(v, seen[0]);
  // Equality alone would also hold if every thread had read zeros.
  EXPECT_GT(seen[0], 1.0f);
}

}  // namespace
