#include "kivo/decode/kivo2_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cpu_features.h"

namespace {

// The processor levels this machine runs, each with its own filled table.
struct Level {
  std::string name;
  Kivo2KernelTable table;
};

std::vector<Level> Levels() {
  CpuDetectFeatures(0, 0);
  const uint32_t words[] = {0, CPU_SSE2, CPU_SSE2 | CPU_SSSE3, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2};
  const char* names[] = {"c", "sse2", "ssse3", "avx2"};
  std::vector<Level> levels;
  for (int i = 0; i < 4; ++i) {
    if ((CpuFeatureWord & words[i]) != words[i]) continue;
    levels.push_back({names[i], {}});
    Kivo2KernelTableFill(&levels.back().table, words[i]);
  }
  return levels;
}

// A source plane with room for every kernel's support around the block at (kOrigin, kOrigin).
constexpr int kPitch = 32, kOrigin = 4;
struct Plane {
  uint8_t px[kPitch * kPitch] = {};
  uint8_t* at(int r, int c) { return px + (kOrigin + r) * kPitch + kOrigin + c; }
};

// Runs one quarter-sample phase through the single and the pair slot of every level; returns the
// 8x8 outputs (both halves of the pair must equal the single output).
void ExpectBilinear(Plane& src, int fx, int fy, const uint8_t (&expected)[8][8], const char* what) {
  for (const Level& level : Levels()) {
    const Kivo2KernelEntry* slot = Kivo2SlotBase(level.table);
    const int phase = fx * 4 + fy;
    uint8_t single[8][8], pair[8][16];
    slot[4 + phase].predict(src.at(0, 0), &single[0][0], kPitch, 8);
    slot[-20 + phase].pair_predict(src.at(0, 0), &pair[0][0], kPitch, 16, src.at(0, 0), &pair[0][8]);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        ASSERT_EQ(single[r][c], expected[r][c]) << what << " " << level.name << " row " << r << " col " << c;
        ASSERT_EQ(pair[r][c], expected[r][c]) << what << " " << level.name << " pair";
        ASSERT_EQ(pair[r][8 + c], expected[r][c]) << what << " " << level.name << " pair";
      }
  }
}

TEST(Kivo2Bilinear, WorkedValuesAtTheTopLeftSample) {
  struct Case {
    const char* what;
    int fx, fy;
    uint8_t a, b, c, d;
    uint8_t out;
  } cases[] = {
      {"quarter right of 0 towards 255", 1, 0, 0, 255, 0, 255, 64},
      {"half right", 2, 0, 0, 255, 0, 255, 128},
      {"quarter diagonal to a single 255", 1, 1, 0, 0, 0, 255, 16},
      {"exact half rounds up", 2, 2, 1, 1, 0, 0, 1},
      {"three quarters down", 0, 3, 0, 0, 255, 255, 191},
  };
  for (const Case& c : cases) {
    // Every 2x2 cell of the source repeats the four corners, so every output sample is the same.
    Plane src;
    for (int r = -1; r < 10; ++r)
      for (int col = -1; col < 10; ++col) {
        const bool right = (col & 1) != 0, down = (r & 1) != 0;
        *src.at(r, col) = down ? (right ? c.d : c.c) : (right ? c.b : c.a);
      }
    // Odd rows and columns swap the roles of A..D; expect the formula on each sample's own cell.
    uint8_t expected[8][8];
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col) {
        const int a = *src.at(r, col), b = *src.at(r, col + 1), cc = *src.at(r + 1, col), d = *src.at(r + 1, col + 1);
        expected[r][col] =
            uint8_t(((4 - c.fx) * (4 - c.fy) * a + c.fx * (4 - c.fy) * b + (4 - c.fx) * c.fy * cc + c.fx * c.fy * d + 8) >> 4);
      }
    ASSERT_EQ(expected[0][0], c.out) << c.what;
    ExpectBilinear(src, c.fx, c.fy, expected, c.what);
  }
}

TEST(Kivo2Bilinear, CopiesAtPhaseZeroAndKeepsFlatSourcesFlat) {
  Plane src;
  for (int i = 0; i < kPitch * kPitch; ++i) src.px[i] = uint8_t(i * 37 + 11);
  uint8_t copy[8][8];
  for (int r = 0; r < 8; ++r) std::memcpy(copy[r], src.at(r, 0), 8);
  ExpectBilinear(src, 0, 0, copy, "copy");

  for (uint8_t v : {uint8_t(0), uint8_t(255), uint8_t(77)}) {
    Plane flat;
    std::memset(flat.px, v, sizeof(flat.px));
    uint8_t expected[8][8];
    std::memset(expected, v, sizeof(expected));
    for (int phase = 0; phase < 16; ++phase) ExpectBilinear(flat, phase / 4, phase % 4, expected, "flat");
  }
}

// Six-tap: output sample (0, 0) of every variant and the pair slot for a source set up around it.
void ExpectSixTap(Plane& src, int phase, int expected, const char* what) {
  for (const Level& level : Levels()) {
    const Kivo2KernelEntry* slot = Kivo2SlotBase(level.table);
    for (int single : {20 + phase, 24 + phase}) {
      uint8_t out[16][16];
      slot[single].predict(src.at(0, 0), &out[0][0], kPitch, 16);
      EXPECT_EQ(out[0][0], expected) << what << " " << level.name << " slot " << single;
    }
    uint8_t pair[16][32];
    slot[28 + phase].pair_predict(src.at(0, 0), &pair[0][0], kPitch, 32, src.at(0, 0), &pair[0][16]);
    EXPECT_EQ(pair[0][0], expected) << what << " " << level.name << " pair";
    EXPECT_EQ(pair[0][16], expected) << what << " " << level.name << " pair";
  }
}

// Puts six taps around sample (row, 0): along the row (horizontal) or down column 0 (vertical).
void SetTaps(Plane& p, bool vertical, const int (&taps)[6], int row = 0) {
  for (int t = 0; t < 6; ++t) *(vertical ? p.at(row + t - 2, 0) : p.at(row, t - 2)) = uint8_t(taps[t]);
}

TEST(Kivo2SixTap, WorkedValuesAreFlooredAndClamped) {
  struct Case {
    const char* what;
    int taps[6];
    int out;
  } cases[] = {
      {"step from 0 to 255 floors to 127", {0, 0, 0, 255, 255, 255}, 127},
      {"overshoot 319 clamps to 255", {255, 0, 255, 255, 0, 255}, 255},
      {"undershoot -64 clamps to 0", {0, 255, 0, 0, 255, 0}, 0},
      {"six equal samples", {93, 93, 93, 93, 93, 93}, 93},
  };
  for (const Case& c : cases)
    for (int phase : {1, 2}) {
      Plane src;
      SetTaps(src, phase == 1, c.taps);
      ExpectSixTap(src, phase, c.out, c.what);
    }

  Plane flat;
  std::memset(flat.px, 200, sizeof(flat.px));
  for (int phase = 0; phase < 4; ++phase) ExpectSixTap(flat, phase, 200, "flat");
}

TEST(Kivo2SixTap, BothDirectionsKeepTheHorizontalPassUnclamped) {
  // Rows -2..3 around sample (0, 0): flat 100 rows and two rows whose horizontal value at column 0 is
  // -64. The vertical pass then sees 100, -64, 100, 100, -64, 100 and gives 141; had the -64 been
  // clamped to 0 first, the result would be 125.
  Plane src;
  std::memset(src.px, 100, sizeof(src.px));
  for (int row : {-1, 2}) SetTaps(src, false, {0, 255, 0, 0, 255, 0}, row);
  ExpectSixTap(src, 3, 141, "unclamped intermediate");
}

// Fill: nine block words around a pair, row-major from above-left; index 1..2 of the middle row are
// the pair itself, index 0 and 3 its outer neighbours.
struct Words {
  uint16_t rows[3][8];
};

Words AllWords(uint16_t w) {
  Words words;
  for (auto& row : words.rows)
    for (uint16_t& x : row) x = w;
  return words;
}

// Runs one pattern through the single slot and both halves of the pair slot of every level.
void ExpectFill(const Words& w, int16_t threshold, int pattern, const uint8_t (&expected)[8][16], const char* what) {
  int16_t thresholds[8];
  for (int16_t& t : thresholds) t = threshold;
  for (const Level& level : Levels()) {
    const Kivo2KernelEntry* slot = Kivo2SlotBase(level.table);
    uint8_t single[8][16], pair[8][32];
    std::memset(single, 0xCD, sizeof(single));
    std::memset(pair, 0xCD, sizeof(pair));
    slot[pattern].fill(w.rows[0], w.rows[1], w.rows[2], thresholds, &single[0][0], 16);
    slot[-4 + pattern].pair_fill(w.rows[0], w.rows[1], w.rows[2], thresholds, &pair[0][0], 32, w.rows[0], w.rows[1],
                                 w.rows[2], thresholds, &pair[0][16]);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 16; ++c) {
        ASSERT_EQ(single[r][c], expected[r][c]) << what << " " << level.name << " row " << r << " col " << c;
        ASSERT_EQ(pair[r][c], expected[r][c]) << what << " " << level.name << " pair";
        ASSERT_EQ(pair[r][16 + c], expected[r][c]) << what << " " << level.name << " pair";
      }
  }
}

// Expected bytes: the filled blocks of the pattern carry `block`, the others stay 0xCD.
void PatternBytes(int pattern, const uint8_t (&block)[8][8], uint8_t (&out)[8][16]) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c) out[r][c] = (pattern >> (c / 8)) & 1 ? block[r][c % 8] : 0xCD;
}

TEST(Kivo2DcFill, FlatLevelsAndFarNeighboursGiveFlatBlocks) {
  struct Case {
    const char* what;
    Words words;
    int16_t threshold;
    uint8_t value;
  } cases[] = {
      {"all level 800", AllWords(0xE000 + 800), 1000, 100},
      {"all level 801", AllWords(0xE000 + 801), 1000, 100},
      {"threshold 0", AllWords(0xE000 + 800), 0, 100},
      {"threshold -5", AllWords(0xE000 + 800), -5, 100},
      {"level 8191 saturates", AllWords(0xFFFF), 1000, 255},
  };
  // Neighbours of other levels at a threshold of 0 or of other kinds (no fill bits) do not count.
  cases[2].words.rows[0][0] = cases[3].words.rows[2][3] = 0xE000 + 4000;
  cases[2].words.rows[1][0] = 0x0000 + 800;
  cases[3].words.rows[1][3] = 0x4000 + 800;
  // A word 32768 away passes any threshold above -32768; its level equals the own level.
  cases[3].words.rows[0][1] = 0xE000 + 800 - 0x8000;
  for (const Case& c : cases)
    for (int pattern = 1; pattern < 4; ++pattern) {
      uint8_t block[8][8], expected[8][16];
      std::memset(block, c.value, sizeof(block));
      PatternBytes(pattern, block, expected);
      ExpectFill(c.words, c.threshold, pattern, expected, c.what);
    }
}

TEST(Kivo2DcFill, LeansTowardsACloseLeftNeighbour) {
  Words w = AllWords(0xE000 + 800);
  w.rows[1][0] = 0xE000 + 1600;
  const uint8_t edge[8] = {124, 117, 111, 106, 104, 102, 100, 100};
  const uint8_t middle[8] = {134, 123, 115, 109, 105, 103, 101, 100};
  // Rows 1, 2, 5 and 6 lie between the worked rows; they come from the scalar table.
  Kivo2KernelTable scalar;
  Kivo2KernelTableFill(&scalar, 0);
  int16_t thresholds[8];
  for (int16_t& t : thresholds) t = 1000;
  uint8_t reference[8][16];
  Kivo2SlotBase(scalar)[1].fill(w.rows[0], w.rows[1], w.rows[2], thresholds, &reference[0][0], 16);
  uint8_t block[8][8], expected[8][16];
  for (int r = 0; r < 8; ++r) std::memcpy(block[r], r == 0 || r == 7 ? edge : r == 3 || r == 4 ? middle : reference[r], 8);
  PatternBytes(1, block, expected);
  ExpectFill(w, 1000, 1, expected, "left neighbour 1600");
}

// Revision-f fill through slot 34 + pattern of every level.
void ExpectFFill(const Words& w, int16_t threshold, int pattern, const uint8_t (&expected)[8][16], const char* what) {
  int16_t thresholds[8];
  for (int16_t& t : thresholds) t = threshold;
  for (const Level& level : Levels()) {
    uint8_t out[8][16];
    std::memset(out, 0xCD, sizeof(out));
    Kivo2SlotBase(level.table)[34 + pattern].fill(w.rows[0], w.rows[1], w.rows[2], thresholds, &out[0][0], 16);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 16; ++c)
        ASSERT_EQ(out[r][c], expected[r][c]) << what << " " << level.name << " pattern " << pattern << " row " << r
                                             << " col " << c;
  }
}

TEST(Kivo2FFill, FlatWhenNoNeighbourIsClose) {
  // trunc(800 x 0.1250344 + 0.49999991) = 100, whatever the far neighbours hold.
  Words far = AllWords(0xE000 + 1600);
  far.rows[1][1] = far.rows[1][2] = 0xE000 + 800;
  uint8_t block[8][8], expected[8][16];
  std::memset(block, 100, sizeof(block));
  for (int pattern = 1; pattern < 4; ++pattern) {
    PatternBytes(pattern, block, expected);
    ExpectFFill(far, 0, pattern, expected, "threshold 0");
    ExpectFFill(AllWords(0xE000 + 800), 1000, pattern, expected, "all level 800");
  }
}

TEST(Kivo2FFill, FloatSurfaceOverTheEightNeighbours) {
  // Every neighbour of the left block close and of its own level: the rows pin the weights, their
  // mirroring into the four quadrants and the order of the float sums.
  const uint16_t levels[3][4] = {{0, 2000, 400, 0}, {1600, 800, 40, 0}, {1200, 100, 3000, 0}};
  Words w = AllWords(0);
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 4; ++i) w.rows[r][i] = uint16_t(0xE000 + levels[r][i]);
  const uint8_t block[8][8] = {
      {142, 149, 155, 154, 147, 136, 121, 104}, {143, 145, 146, 142, 133, 121, 107, 92},
      {143, 141, 139, 131, 121, 107, 94, 80},   {141, 134, 128, 118, 106, 95, 85, 75},
      {136, 126, 116, 105, 94, 85, 81, 76},     {129, 116, 104, 93, 85, 80, 81, 82},
      {121, 108, 96, 87, 82, 82, 88, 94},       {113, 99, 86, 80, 79, 84, 95, 108},
  };
  uint8_t expected[8][16];
  PatternBytes(1, block, expected);
  ExpectFFill(w, 4000, 1, expected, "mixed neighbours");
}

TEST(Kivo2KernelTable, EmptyAndDataSlots) {
  for (const Level& level : Levels()) {
    const Kivo2KernelEntry* slot = Kivo2SlotBase(level.table);
    // The empty kernels are called with null pointers: touching memory would crash.
    slot[0].fill(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    slot[34].fill(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    slot[-4].pair_fill(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(slot[20].predict, slot[24].predict) << level.name;
    const uint8_t* four = Kivo2FourVector(slot);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(four[i], 4) << level.name;
  }
}

TEST(Kivo2KernelTable, SelectionFollowsTheFeatureWord) {
  CpuDetectFeatures(0, 0);
  const uint32_t detected = CpuFeatureWord;
  const Kivo2KernelEntry* slot = Kivo2KernelSlots();
  struct Case {
    uint32_t off;
    int first_half_sample_slot;
  } cases[] = {
      {0, (detected & CPU_SSSE3) ? 20 : 24},
      {CPU_AVX2, (detected & CPU_SSSE3) ? 20 : 24},
      {CPU_AVX2 | CPU_SSSE3, 24},
  };
  for (const Case& c : cases) {
    CpuDetectFeatures(0, c.off);
    Kivo2SelectKernels();
    EXPECT_EQ(Kivo2PairKernelsOn, (CpuFeatureWord & CPU_AVX2) ? 1 : 0) << c.off;
    for (int phase = 0; phase < 4; ++phase)
      EXPECT_EQ(Kivo2HalfSampleKernels[phase], slot[c.first_half_sample_slot + phase].predict) << c.off;
    EXPECT_EQ(Kivo2HalfSampleKernels[0], slot[20].predict) << "the copy with and without SSSE3";
    CpuDetectFeatures(~0u, 0);
    ASSERT_EQ(CpuFeatureWord, detected);
  }
  Kivo2SelectKernels();  // the selection of the detected features again, for the tests after this one
}

}  // namespace
