// The encoder's forward transform, quantiser and reconstruction entries.
#include "kivo/encode/kivo2_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/encode/kivo2_enc_kernels.h"

namespace {

Kivo2EncFloatArea Transform(const uint8_t (&pixels)[16][16]) {
  Kivo2EncFloatArea area;
  Kivo2EncGatherFloat4(&area, &pixels[0][0], 16);
  Kivo2EncForwardDct4(&area);
  return area;
}

TEST(Kivo2EncTransform, ForwardTransformIsOrthonormal) {
  // The 64 unit blocks of lane 0 give the rows of the transform matrix.
  static double m[64][64];
  for (int i = 0; i < 64; ++i) {
    Kivo2EncFloatArea area{};
    area.v[i][0] = 1;
    Kivo2EncForwardDct4(&area);
    for (int k = 0; k < 64; ++k) m[k][i] = area.v[k][0];
  }
  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; ++b) {
      double dot = 0;
      for (int i = 0; i < 64; ++i) dot += m[a][i] * m[b][i];
      ASSERT_NEAR(dot, a == b ? 1.0 : 0.0, 2e-6) << a << " " << b;
    }
  }
  EXPECT_FLOAT_EQ(kKivo2EncScale[0], 0.125f);
  EXPECT_FLOAT_EQ(kKivo2EncScale[27], 0.0848806575f);
}

TEST(Kivo2EncTransform, FlatAreaHasOnlyItsDc) {
  uint8_t pixels[16][16];
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) pixels[y][x] = uint8_t(x < 8 ? (y < 8 ? 0 : 255) : (y < 8 ? 77 : 128));
  }
  const Kivo2EncFloatArea area = Transform(pixels);
  const float want[4] = {0, 8 * 77, 8 * 255, 8 * 128};
  for (int lane = 0; lane < 4; ++lane) EXPECT_NEAR(area.v[0][lane], want[lane], 1e-3) << lane;
  Kivo2EncQuantArea qa{};
  Kivo2EncQuantise(&qa, area, 0, kKivo2MatrixIntraLuma);
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(qa.nonzero[lane], 0u) << lane;
}

TEST(Kivo2EncTransform, QuantiserRoundsHalvesAwayAndClamps) {
  // Natural position 1 (scan index 1) has inter weight 1, so the weighted value is exact.
  struct Case {
    float coefficient;
    int q;
    int16_t value;
    uint8_t cls;
  };
  const Case cases[] = {
      {0.5f, 0, 1, 1},     {-0.5f, 0, -1, 1},   {0.49f, 0, 0, 0},        {2.5f, 0, 3, 3},
      {256, 36, 1, 1},     {255, 36, 0, 0},     {5000, 0, 1025, 12},     {-99999, 4, -1025, 12},
      {1025, 0, 1025, 12}, {7, 0, 7, 5},        {1000, 36, 2, 2},        {12.2f, 4, 6, 5},
  };
  for (const Case& c : cases) {
    Kivo2EncFloatArea area{};
    area.v[1][2] = c.coefficient;
    Kivo2EncQuantArea qa{};
    Kivo2EncQuantise(&qa, area, c.q, kKivo2MatrixInter);
    EXPECT_EQ(qa.value[1][2], c.value) << c.coefficient << " at q " << c.q;
    EXPECT_EQ(qa.cls[1][2], c.cls) << c.coefficient << " at q " << c.q;
    EXPECT_EQ(qa.nonzero[2], c.value ? 2u : 0u);
    EXPECT_FLOAT_EQ(qa.dequantFactor, std::exp2(c.q / 4.0f));
  }
}

TEST(Kivo2EncTransform, WeighedAreaQuantisesAsTheAreaDoes) {
  // Transformed random pixels at every kind and quantiser: the encoder quantises weighed areas, and
  // a weight or scan index taken from the wrong position would move values between scan indexes.
  std::mt19937 rng(7);
  uint8_t pixels[16][16];
  for (auto& row : pixels)
    for (uint8_t& p : row) p = uint8_t(rng());
  const Kivo2EncFloatArea area = Transform(pixels);
  for (Kivo2MatrixSet kind : {kKivo2MatrixIntraLuma, kKivo2MatrixIntraChroma, kKivo2MatrixInter}) {
    Kivo2EncScanArea scan;
    Kivo2EncWeighArea(&scan, area, kind);
    for (int q = 0; q <= 36; ++q) {
      Kivo2EncQuantArea want, got;
      float gain[64][4];
      Kivo2EncQuantise(&want, area, q, kind);
      Kivo2EncQuantiseScan(&got, gain, scan, q, kind);
      ASSERT_EQ(std::memcmp(want.value, got.value, sizeof want.value), 0) << "kind " << kind << " q " << q;
      ASSERT_EQ(std::memcmp(want.cls, got.cls, sizeof want.cls), 0) << "kind " << kind << " q " << q;
      ASSERT_EQ(std::memcmp(want.nonzero, got.nonzero, sizeof want.nonzero), 0) << "kind " << kind << " q " << q;
      EXPECT_EQ(got.quantiser, q);
      EXPECT_EQ(got.kind, uint8_t(kind));
      EXPECT_EQ(got.dequantFactor, want.dequantFactor);
    }
  }
}

// The scan quantiser skips the groups of eight scan indexes past the last one whose largest magnitude
// rounds to a nonzero value: a single value just below, at and just above the rounding half of each
// quantiser's step in each group, alone or with an infinite or NaN value further on, quantises as the
// quantiser on the natural area, which takes every index.
TEST(Kivo2EncTransform, ScanQuantiserStopsOnlyWhereEveryValueRoundsToZero) {
  for (Kivo2MatrixSet kind : {kKivo2MatrixIntraLuma, kKivo2MatrixInter}) {
    const float* weights = kKivo2EncWeights[kind].data();
    for (int q = 0; q <= 36; ++q) {
      const float half = 0.5f / float(std::exp2(-q / 4.0));
      for (int g = 1; g < 8; ++g) {
        for (float target : {std::nextafter(half, 0.0f), half, std::nextafter(half, INFINITY)}) {
          for (float further : {0.0f, INFINITY, NAN}) {
            Kivo2EncFloatArea area{};
            const int i = 8 * g + (q + g) % 8, k = kKivo2ZigZag[i];
            area.v[k][g % 4] = -target / weights[k];
            if (further != 0 && g < 7) area.v[kKivo2ZigZag[63]][1] = further;
            Kivo2EncScanArea scan;
            Kivo2EncWeighArea(&scan, area, kind);
            Kivo2EncQuantArea want, got;
            float gain[64][4];
            Kivo2EncQuantise(&want, area, q, kind);
            Kivo2EncQuantiseScan(&got, gain, scan, q, kind);
            ASSERT_EQ(std::memcmp(want.value, got.value, sizeof want.value), 0) << kind << " q " << q << " group " << g;
            ASSERT_EQ(std::memcmp(want.cls, got.cls, sizeof want.cls), 0) << kind << " q " << q << " group " << g;
            ASSERT_EQ(std::memcmp(want.nonzero, got.nonzero, sizeof want.nonzero), 0) << kind << " q " << q;
          }
        }
      }
    }
  }
}

TEST(Kivo2EncTransform, DequantisationMultipliersAreTheDecoders) {
  // Sub-table 0 of each kind in the decoder's transposed order: entry r x 8 + c is the multiplier of
  // natural position c x 8 + r.
  const uint16_t listed[3][64] = {
      {1024, 1432, 1506, 1181, 1843, 2025, 5271, 8592,  1313, 1669, 1630, 1672, 2625, 3442, 8023,  12794,
       1076, 1755, 1808, 1950, 3980, 4875, 8813, 11909, 1350, 1868, 2127, 2016, 4725, 4450, 7712,  9637,
       2458, 3103, 4303, 4303, 6963, 6835, 11079, 13365, 3375, 5704, 5052, 6049, 9198, 7232, 10725, 9834,
       5486, 7521, 7797, 7091, 11079, 10016, 13559, 12912, 7279, 7649, 7020, 6097, 9189, 9047, 12661, 13768},
      {1024, 1193, 1434, 2203, 5632, 4641, 5916, 6563, 1193, 1622, 1811, 3606, 6563, 5408, 6894, 7649,
       1434, 1811, 3515, 4875, 5916, 4875, 6215, 6894, 2203, 3606, 4875, 3824, 4641, 3824, 4875, 5408,
       5632, 6563, 5916, 4641, 5632, 4641, 5916, 6563, 4641, 5408, 4875, 3824, 4641, 3824, 4875, 5408,
       5916, 6894, 6215, 4875, 5916, 4875, 6215, 6894, 6563, 7649, 6894, 5408, 6563, 5408, 6894, 7649},
      {1024, 1193, 1076, 844,  1052, 914,  1225, 1492, 1193, 1391, 1254, 983,  1227, 1065, 1463, 1816,
       1076, 1254, 1161, 936,  1195, 1034, 1444, 1741, 844,  983,  936,  811,  1055, 927,  1305, 1584,
       1052, 1227, 1195, 1055, 1451, 1336, 1912, 2354, 914,  1065, 1034, 927,  1336, 1313, 1945, 2486,
       1225, 1463, 1444, 1305, 1912, 1945, 3044, 4039, 1492, 1816, 1741, 1584, 2354, 2486, 4039, 5679},
  };
  for (int kind = 0; kind < 3; ++kind) {
    for (int t = 0; t < 64; ++t) {
      const int natural = (t & 7) * 8 + (t >> 3);
      ASSERT_EQ(Kivo2EncDequantMultiplier(Kivo2MatrixSet(kind), 0, natural), listed[kind][t]) << kind << " " << t;
      for (int j = 1; j < 4; ++j) {
        const double scaled = listed[kind][t] * std::exp2(j / 4.0);
        EXPECT_LE(std::fabs(Kivo2EncDequantMultiplier(Kivo2MatrixSet(kind), j, natural) - scaled),
                  std::max(1.5, 2e-4 * scaled))
            << kind << " " << j << " " << t;
      }
    }
  }
}

// Both rebuilds put each block with AC coefficients through the full transform of the decoder: the
// inter one adds it to the prediction (every block), the intra one stores it (the blocks with AC).
TEST(Kivo2EncTransform, RebuildsAddTheFullTransformOfEachBlock) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> value(-600, 600), pixel(0, 255);
  // Last kept scan index per block: DC only (0), the reduced form (1..9), the full form (10 and up),
  // in every combination over the four blocks, so in every way the halves fall into.
  constexpr int kEnds[] = {0, 2, 9, 10, 63};
  for (int pattern = 0; pattern < 625; ++pattern) {
    int lastKept[4];
    for (int b = 0, rest = pattern; b < 4; ++b, rest /= 5) lastKept[b] = kEnds[rest % 5];
    alignas(16) int16_t coefs[4][64] = {};
    int32_t dc[4];
    uint32_t lastPos = 0;
    for (int b = 0; b < 4; ++b) {
      dc[b] = pattern % 2 ? 100 + 5 * b : -40 + 30 * b;
      for (int i = 1; i <= lastKept[b]; ++i) coefs[b][Kivo2TransposedIndex(kKivo2ZigZag[i])] = int16_t(value(rng));
      lastPos |= uint32_t(lastKept[b]) << (8 * b);
    }
    uint8_t pred[16][16], inter[16][16], intra[16][16], alt[16][16];
    for (auto& row : pred) {
      for (uint8_t& p : row) p = uint8_t(pattern % 3 ? pixel(rng) : 255 * (rng() & 1));
    }
    Kivo2EncReconInter(&inter[0][0], coefs, &pred[0][0], dc, 16, 16, lastPos);
    auto blocksOf = [&](auto check) {
      for (int b = 0; b < 4; ++b) {
        int16_t want[8][8];
        Kivo2Idct8Put(&want[0][0], 16, coefs[b]);
        for (int r = 0; r < 8; ++r) {
          for (int col = 0; col < 8; ++col) {
            check(8 * (b >> 1) + r, 8 * (b & 1) + col, want[r][col]);
          }
        }
      }
    };
    const auto where = [&] {
      return "pattern " + std::to_string(lastKept[0]) + "," + std::to_string(lastKept[1]) + "," +
             std::to_string(lastKept[2]) + "," + std::to_string(lastKept[3]);
    };
    blocksOf([&](int y, int x, int16_t residual) {
      ASSERT_EQ(inter[y][x], std::clamp(int(int16_t(pred[y][x] + residual)), 0, 255))
          << where() << " y " << y << " x " << x;
    });
    // Intra DCs are levels in eighths, 0..2047.
    const int32_t levels[4] = {8 * 100, 8 * 120 + 3, 2047, 0};
    Kivo2EncReconIntra(&intra[0][0], coefs, levels, 16, lastPos, &alt[0][0], 16);
    blocksOf([&](int y, int x, int16_t residual) {
      if (lastKept[2 * (y >> 3) + (x >> 3)]) {
        ASSERT_EQ(intra[y][x], std::clamp(int(residual), 0, 255)) << where() << " y " << y << " x " << x;
      }
    });
  }
}

// The rebuild's fills are those of the decoder's single fill kernels: the blended one (which may fill
// both halves in one call) and the flat alternative, which is what the kernels paint with a zero
// threshold. Every AC pattern, DCs over the whole intra range (levels up
// to 2047, where the rounding reaches 256) and DCs close enough to blend.
TEST(Kivo2EncTransform, IntraFillsEqualTheFillKernels) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 2047), near(-40, 40), value(-300, 300);
  for (uint32_t ac = 0; ac < 16; ++ac) {
    for (int round = 0; round < 50; ++round) {
      int32_t dc[4];
      for (int32_t& d : dc) d = round == 0 ? 2047 : round == 1 ? 0 : round % 2 ? level(rng) : 1000 + near(rng);
      if (round % 7 == 3) dc[1] = dc[2] = dc[3] = dc[0];  // one DC, also where every block has AC coefficients
      alignas(16) int16_t coefs[4][64] = {};
      uint32_t lastPos = 0;
      for (int b = 0; b < 4; ++b) {
        if (!(ac >> b & 1)) continue;
        coefs[b][Kivo2TransposedIndex(kKivo2ZigZag[1])] = int16_t(value(rng));
        lastPos |= 1u << (8 * b);
      }
      // Blocks without AC coefficients that share one DC (as does a single one) fill flat: no alternative
      // is built then, nor with three blocks with AC coefficients or more.
      bool oneDc = true;
      for (int b = 0; b < 4; ++b) oneDc &= (ac >> b & 1) || dc[b] == dc[__builtin_ctz(~ac & 15)];
      uint8_t dst[16][16], alt[16][16];
      ASSERT_EQ(Kivo2EncReconIntra(&dst[0][0], coefs, dc, 16, lastPos, &alt[0][0], 16), oneDc ? 0 : 1);
      if (oneDc) std::memcpy(alt, dst, sizeof alt);
      // The kernels, one half at a time, over the transformed blocks as the rebuild left them in dst.
      auto word = [&](int b) { return uint16_t(ac >> b & 1 ? 0x2000 : dc[b]); };
      const uint16_t top[8] = {word(0), word(0), word(1), word(1)};
      const uint16_t bottom[8] = {word(2), word(2), word(3), word(3)};
      auto slot = [](bool left, bool right) { return left ? (right ? 0 : 2) : (right ? 1 : 3); };
      auto fill = [&](uint8_t (*out)[16], const int16_t* threshold) {
        Kivo2CallKernel(slot(ac & 1, ac & 2), top, top, bottom, threshold, &out[0][0], 16);
        Kivo2CallKernel(slot(ac & 4, ac & 8), top, bottom, bottom, threshold, &out[8][0], 16);
      };
      static constexpr int16_t kFlat[8] = {};
      static constexpr int16_t kBlend[8] = {256, 256, 256, 256, 256, 256, 256, 256};
      uint8_t flat[16][16], blended[16][16];
      std::memcpy(flat, dst, sizeof flat);
      std::memcpy(blended, dst, sizeof blended);
      fill(flat, kFlat);
      fill(blended, kBlend);
      ASSERT_EQ(std::memcmp(alt, flat, sizeof flat), 0) << "pattern " << ac << " round " << round;
      ASSERT_EQ(std::memcmp(dst, blended, sizeof blended), 0) << "pattern " << ac << " round " << round;
      // The coder measures the alternative with the rebuild's block activities: its blocks with AC
      // coefficients are the rebuild's, the others flat, with no activity beyond their DC.
      int32_t rebuilt[4], alternative[4];
      Kivo2EncKernels().activity16x16(rebuilt, &dst[0][0], 16);
      Kivo2EncKernels().activity16x16(alternative, &alt[0][0], 16);
      for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(alternative[b], ac >> b & 1 ? rebuilt[b] : 0) << "pattern " << ac << " round " << round;
      }
    }
  }
}

TEST(Kivo2EncTransform, InterReconstructionAddsTheResidualToThePrediction) {
  uint8_t pred[16][16], dst[16][16];
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) pred[y][x] = uint8_t(10 * x + y);
  }
  alignas(16) int16_t coefs[4][64] = {};
  const int32_t dc[4] = {8 * 5, -8 * 20, 0, 8 * 200};
  Kivo2EncReconInter(&dst[0][0], coefs, &pred[0][0], dc, 16, 16, 0);
  EXPECT_EQ(dst[0][0], pred[0][0] + 5);
  EXPECT_EQ(dst[1][9], 71);  // 91 + ((8 x -160 + 32) >> 6)
  EXPECT_EQ(dst[15][15], 255);
  EXPECT_EQ(dst[12][3], pred[12][3]);
}

}  // namespace
