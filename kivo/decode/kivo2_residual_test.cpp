#include "kivo/decode/kivo2_residual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kivo/decode/testing/kivo2_test_support.h"

namespace {

// One plane residual read into its own buffers.
struct PlaneRun {
  std::vector<uint8_t> region = std::vector<uint8_t>(16384);
  std::vector<int16_t> blocks = std::vector<int16_t>(16 * 64, 0x5A5A);  // left over from an earlier macroblock
  uint16_t words[16] = {};
  uint32_t offset = 0;
  Kivo2PlaneOut out{};
  size_t consumed = 0;

  explicit PlaneRun(uint32_t limit = 8000) { out = {words, &offset, region.data(), 4, 4, limit, 0, blocks.data()}; }

  void Read(const Kivo2TestBits& bits, int blocks, bool intra, bool extended, int q, uint32_t* previous) {
    Kivo2BitReader r;
    Kivo2BrInit(&r, bits.bytes.data(), bits.bytes.data() + bits.bytes.size());
    Kivo2ReadResidual(&r, &out, blocks, intra, extended, q, previous);
    consumed = Kivo2BrPosition(&r);
  }
  Kivo2TestRecord Record() const { return Kivo2TestReadRecord(region.data() + 4 * offset, blocks.data()); }
  int Dc(int k) const { return int16_t(words[k] << 3) >> 3; }
  int Class(int k) const { return words[k] >> kKivo2WordClassShift & 3; }
};

// Chroma pattern code naming the AC blocks directly, with the run code set.
Kivo2TestBits ChromaPattern(uint32_t blocks, int set) {
  Kivo2TestBits b;
  b.Put("0").Field(blocks, 4).Field(set, 1);
  return b;
}

const char* const kEnd[2] = {"01", "011"};

int ExpectedAc(int level, Kivo2MatrixSet set, int q, int p) {
  return int16_t((((level * kKivo2Dequant[set][q & 3][p]) << (q >> 2)) + 64) >> 7);
}

TEST(Kivo2Residual, RunCodesOfBothSetsPlaceOneLevel) {
  struct Case {
    int set;
    const char* code;
    int run;  // -1: end of block, -2: seven levels, 40: explicit run of 40
  };
  const Case cases[] = {
      {0, "1", 0},          {0, "000", 1},        {0, "0010", 2},       {0, "001101000", 3},
      {0, "001101100", 4},  {0, "0011000", 5},    {0, "0011001", 6},    {0, "001101010", 7},
      {0, "00110111", 8},   {0, "001101001", 9},  {0, "001101101", 10}, {0, "001101011", 40},
      {0, "00111", -2},     {0, "01", -1},        {1, "1", 0},          {1, "001", 1},
      {1, "0000", 2},       {1, "0001", 3},       {1, "01000", 4},      {1, "0100110", 5},
      {1, "01010", 6},      {1, "010010", 7},     {1, "0101110", 8},    {1, "01011110", 9},
      {1, "01011111", 10},  {1, "0100111", 40},   {1, "010110", -2},    {1, "011", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("set ") + char('A' + c.set) + " code " + c.code);
    Kivo2TestBits b = ChromaPattern(1, c.set);
    b.Put("0").Put(c.code);  // no DCs, then block 0's first symbol
    if (c.run == 40) b.Field(40, 6);
    const int levels = c.run == -1 ? 0 : c.run == -2 ? 7 : 1;
    for (int i = 0; i < levels; ++i) b.Put("00");  // level +1
    if (levels) b.Put(kEnd[c.set]);
    PlaneRun run;
    uint32_t previous = 0;
    run.Read(b, 4, true, false, 0, &previous);
    EXPECT_EQ(run.consumed, b.count);
    Kivo2TestRecord rec = run.Record();
    EXPECT_EQ(rec.blocks, 1u);
    const int first = c.run == -2 ? 1 : 1 + c.run;
    const uint64_t expected = levels ? ((uint64_t(1) << levels) - 1) << first : 0;
    EXPECT_EQ(rec.positions[0], expected);
    if (levels) {
      EXPECT_EQ(rec.values[0][first], ExpectedAc(1, kKivo2MatrixIntraChroma, 0, first));
    }
  }
}

TEST(Kivo2Residual, LevelCodes) {
  const struct {
    const char* bits;
    int level;
  } cases[] = {
      {"0 0", 1},          {"0 1", -1},         {"10 0", 2},          {"110 1", -3},
      {"1110 0 0", 4},     {"1110 1 0", 5},     {"11110 00 0", 6},    {"11110 11 1", -9},
      {"111110 101 0", 15},
      {"11111111111 0 111111111 0", 1025},
      {"11111111111 1 111111111 1", -1025},  // the twelfth bit ends the prefix whatever its value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Kivo2TestBits b = ChromaPattern(1, 0);
    b.Put("0 1").Put(c.bits).Put(kEnd[0]);
    PlaneRun run;
    uint32_t previous = 0;
    run.Read(b, 4, false, false, 0, &previous);
    EXPECT_EQ(run.consumed, b.count);
    EXPECT_EQ(run.Record().values[0][1], ExpectedAc(c.level, kKivo2MatrixInter, 0, 1));
  }
}

// Intra levels at every quantiser: the matrix row (q & 3) and the shift (q >> 2) both count, for the
// luma-sized and the chroma matrix, with levels whose scaled product wraps in 32 bits.
TEST(Kivo2Residual, IntraLevelsScaleAtEveryQuantiser) {
  const struct {
    const char* bits;
    int level;
  } levels[] = {{"0 0", 1}, {"11111111111 1 111111111 1", -1025}};
  for (const int blocks : {4, 16}) {
    const Kivo2MatrixSet set = blocks == 16 ? kKivo2MatrixIntraLuma : kKivo2MatrixIntraChroma;
    for (int q = 0; q <= kKivo2MaxQuantiser; ++q) {
      for (const auto& l : levels) {
        SCOPED_TRACE(testing::Message() << blocks << " blocks, q " << q << ", level " << l.level);
        Kivo2TestBits b;
        if (blocks == 4) {
          b = ChromaPattern(1, 0);
        } else {
          b.Put("0 0").Field(1, 4).Put("1 1 1 0");  // block 0 alone, run code set A
        }
        b.Put("0 1").Put(l.bits).Put(kEnd[0]);  // no DCs, run 0, the level, end of block
        PlaneRun run;
        uint32_t previous = 0;
        run.Read(b, blocks, true, false, q, &previous);
        EXPECT_EQ(run.consumed, b.count);
        EXPECT_EQ(run.Record().values[0][1], ExpectedAc(l.level, set, q, 1));
      }
    }
  }
}

TEST(Kivo2Residual, DequantisationTables) {
  // Spot values, and every row k of a set is row 0 scaled by 2^(k/4).
  EXPECT_EQ(kKivo2Dequant[kKivo2MatrixIntraLuma][0][1], 1313);
  EXPECT_EQ(kKivo2Dequant[kKivo2MatrixIntraLuma][3][63], 23155);
  EXPECT_EQ(kKivo2Dequant[kKivo2MatrixIntraChroma][2][10], 7965);
  EXPECT_EQ(kKivo2Dequant[kKivo2MatrixInter][1][63], 6753);
  for (int set = 0; set < 3; ++set) {
    for (int row = 1; row < 4; ++row) {
      for (int p = 1; p < 64; ++p) {
        double scaled = kKivo2Dequant[set][0][p] * std::pow(2.0, row / 4.0);
        EXPECT_NEAR(kKivo2Dequant[set][row][p], scaled, scaled * 0.002) << set << " " << row << " " << p;
      }
    }
  }
  // DC scale: quantisers below 8 share the entry of 8, then about 2^(q/4) x 1024; 19 rounds up.
  for (int q = 0; q <= kKivo2MaxQuantiser; ++q) {
    EXPECT_NEAR(kKivo2DcScale[q], 1024 * std::pow(2.0, std::max(q, 8) / 4.0), 0.51) << q;
  }
  EXPECT_EQ(kKivo2DcScale[0], 4096);
  EXPECT_EQ(kKivo2DcScale[19], 27555);
  EXPECT_EQ(kKivo2DcScale[36], 524288);
  EXPECT_EQ(Kivo2DequantDc(1, 9), 5);  // (4871 + 512) >> 10
  EXPECT_EQ(Kivo2DequantDc(-513, 36), -262656);
  // A dequantised AC value keeps its low 16 bits after 32-bit arithmetic.
  EXPECT_EQ(Kivo2DequantAc(1025, kKivo2MatrixIntraLuma, 36, 63), 22304);
  // Zig-zag: a permutation that starts 0, 1, 8, 16, 9 and ends 55, 62, 63.
  std::vector<int> order(kKivo2ZigZag, kKivo2ZigZag + 64);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 5), (std::vector<int>{0, 1, 8, 16, 9}));
  EXPECT_EQ(order[61], 55);
  std::sort(order.begin(), order.end());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(order[i], i);
}

TEST(Kivo2Residual, DcCodesOfIntraBlocks) {
  const struct {
    const char* bits;
    int value;  // at q 12, whose scale makes the coded DC eight times the magnitude
  } cases[] = {
      {"0", 0},          {"10 0", 8},          {"110 1", -16},          {"1110 0", 24},
      {"11110 0 0", 32}, {"11110 1 1", -40},   {"111110 11 0", 72},
      {"11111111111 0 11111111 0", 4104},  // 513, stored in 13 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Kivo2TestBits b = ChromaPattern(0, 0);
    b.Put("1");
    for (int k = 0; k < 4; ++k) b.Put(c.bits);
    PlaneRun run;
    uint32_t previous = 0;
    run.Read(b, 4, true, false, 12, &previous);
    EXPECT_EQ(run.consumed, b.count);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(run.words[k], kKivo2WordIntra | 3 << kKivo2WordClassShift | (c.value & kKivo2WordDcMask));
    }
  }
}

TEST(Kivo2Residual, InterDcsArePredictedAndLimited) {
  // Chroma: differences 8, 16, -8, 24 give 8, 24, 0 and med(0, 24, 8 | 0 + 24 - 8) + 24 = 40.
  {
    Kivo2TestBits b = ChromaPattern(0, 0);
    b.Put("1 10 0 110 0 10 1 1110 0");
    PlaneRun run;
    uint32_t previous = 0;
    run.Read(b, 4, false, false, 12, &previous);
    EXPECT_EQ(run.consumed, b.count);
    EXPECT_EQ(run.Dc(0), 8);
    EXPECT_EQ(run.Dc(1), 24);
    EXPECT_EQ(run.Dc(2), 0);
    EXPECT_EQ(run.Dc(3), 40);
    EXPECT_EQ(run.words[0] & kKivo2WordIntra, 0);
  }
  // A difference of 4000 (magnitude 500 at q 12) is limited to 1023, or 2047 in the extended mode;
  // an intra block keeps it.
  const char* k4000 = "11111111111 0 01001111 0";  // 256 + 242 + 2 = 500
  for (int mode = 0; mode < 3; ++mode) {
    Kivo2TestBits b = ChromaPattern(0, 0);
    b.Put("1").Put(k4000).Put("0 0 0");
    PlaneRun run;
    uint32_t previous = 0;
    run.Read(b, 4, mode == 2, mode == 1, 12, &previous);
    EXPECT_EQ(run.consumed, b.count);
    EXPECT_EQ(run.words[0] & kKivo2WordDcMask, (mode == 0 ? 1023 : mode == 1 ? 2047 : 4000) & kKivo2WordDcMask);
  }
  // Saturation: 513 at q 36 is 262656, limited to -1023 for a negative difference.
  {
    Kivo2TestBits b = ChromaPattern(0, 0);
    b.Put("1 11111111111 0 11111111 1 0 0 0");
    PlaneRun run;
    uint32_t previous = 0;
    run.Read(b, 4, false, false, 36, &previous);
    EXPECT_EQ(run.Dc(0), -1023);
    EXPECT_EQ(run.Dc(1), -1023);
  }
}

TEST(Kivo2Residual, PatternCodes) {
  const struct {
    int blocks;
    uint32_t previous;
    bool extended;
    const char* bits;
    uint32_t pattern;
  } cases[] = {
      // 16 blocks: fewer than 8 previous blocks predict none, 8 or more predict all (coded inverted).
      {16, 0, false, "1 0", 0},
      {16, 0, false, "1 1", 0},
      {16, 0, true, "1", 0},  // extended mode: no set bit after a zero pattern
      {16, 0, false, "0 1 0 1010 1 1 1", 0x00500050},
      {16, 0x7, false, "0 0 0100 0 1000 1 0 1111 0", 0xF012},
      {16, 0x0F, false, "0 0010110001001000 1", 0x12341234},  // four previous blocks: 16 raw bits
      {16, 0xFF, false, "1 0", 0xFFFF},
      {16, 0xFF, false, "0 0000000000000000 0", 0xFFFF},
      {16, 0x1FFF, false, "0 1111 0", 0xFFFF},  // 13 previous blocks: four empty nibbles
      {16, 0xFFFF, true, "0 1 1 1 0 1111 0", 0x0FFF},
      // 4 blocks: predicted 15 when two or more previous blocks, keeping the previous set bits.
      {4, 0x6, false, "1", 15},
      {4, 0x4, false, "1", 0},
      {4, 0x60006, false, "1", 0x6000F},
      {4, 0, false, "0 1001 1", 0x90009},
      {4, 0xF, false, "0 0000 0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Kivo2TestBits b;
    b.Put(c.bits).Put("0");  // no DCs
    const uint32_t ac = c.pattern & (c.blocks == 16 ? 0xFFFF : 0xF);
    for (uint32_t k = 0; k < 16; ++k) {
      if (ac >> k & 1) b.Put(kEnd[c.pattern >> 16 ? 1 : 0]);
    }
    PlaneRun run;
    uint32_t previous = c.previous;
    run.Read(b, c.blocks, true, c.extended, 0, &previous);
    EXPECT_EQ(previous, c.pattern);
    EXPECT_EQ(run.consumed, b.count);
    EXPECT_EQ(run.Record().blocks, ac);
  }
}

TEST(Kivo2Residual, BlockEndsAndClasses) {
  // Block 0: explicit run 63 passes position 63 and ends the block without a level.
  // Block 1: explicit run 58 and a level at 59, then seven levels from 60: four are read.
  // Block 2: end of block at once: class 3, an empty position mask in the record.
  // Block 3: seven levels and one more: eight coefficients, class 0.
  Kivo2TestBits b = ChromaPattern(15, 0);
  b.Put("0");
  b.Put("001101011").Field(63, 6);
  b.Put("001101011").Field(58, 6).Put("00").Put("00111").Put("00 00 00 00");
  b.Put("01");
  b.Put("00111").Put("00 00 00 00 00 00 00").Put("1 00").Put("01");
  PlaneRun run;
  uint32_t previous = 0;
  run.Read(b, 4, true, false, 0, &previous);
  EXPECT_EQ(run.consumed, b.count);
  Kivo2TestRecord rec = run.Record();
  EXPECT_EQ(rec.blocks, 15u);
  EXPECT_EQ(rec.positions[0], 0u);
  EXPECT_EQ(rec.positions[1], uint64_t(0x1F) << 59);
  EXPECT_EQ(rec.positions[2], 0u);
  EXPECT_EQ(rec.positions[3], uint64_t(0xFF) << 1);
  EXPECT_EQ(run.Class(0), 3);
  EXPECT_EQ(run.Class(1), 1);
  EXPECT_EQ(run.Class(2), 3);
  EXPECT_EQ(run.Class(3), 0);
  EXPECT_EQ(rec.values[1][63], ExpectedAc(1, kKivo2MatrixIntraChroma, 0, 63));

  // Class 2 for one to three coefficients.
  Kivo2TestBits c = ChromaPattern(1, 0);
  c.Put("0 1 00 1 00 1 00").Put(kEnd[0]);
  PlaneRun three;
  three.Read(c, 4, true, false, 0, &previous);
  EXPECT_EQ(three.Class(0), 2);
}

// Random blocks of runs and levels in both code sets: short and long runs, explicit runs (some past
// position 63), seven-level groups, levels of every prefix length, blocks filled up to position 63
// (which end without an end of block), and a marker after the plane that must be left unread. The
// record must hold exactly the coefficients written.
TEST(Kivo2Residual, RandomRunsAndLevelsReadBack) {
  const char* const kRuns[2][11] = {
      {"1", "000", "0010", "001101000", "001101100", "0011000", "0011001", "001101010", "00110111", "001101001",
       "001101101"},
      {"1", "001", "0000", "0001", "01000", "0100110", "01010", "010010", "0101110", "01011110", "01011111"}};
  const char* const kExplicit[2] = {"001101011", "0100111"};
  const char* const kSeven[2] = {"00111", "010110"};
  auto putLevel = [](Kivo2TestBits& b, int level) {
    const int m = std::abs(level);
    if (m <= 3) {
      b.Field((1u << (m - 1)) - 1, m - 1).Put("0");
    } else {
      int k = 1;
      while ((m - 2) >> (k + 1)) ++k;  // 2^k <= m - 2 < 2^(k + 1)
      b.Field((1u << (k + 2)) - 1, k + 2).Put("0").Field(uint32_t(m - 2 - (1 << k)), k);
    }
    b.Field(level < 0, 1);
  };
  std::srand(94);
  auto random = [](int n) { return std::rand() % n; };
  auto randomLevel = [&] {
    const int kind = random(20);
    const int m = kind < 14 ? 1 + random(3) : kind < 19 ? 4 + random(30) : 1 + random(1025);
    return random(2) ? -m : m;
  };
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    const int blocks = trial % 2 ? 16 : 4, set = trial / 2 % 2, q = random(37);
    const uint32_t acBlocks = uint32_t(random(1 << blocks)) | 1;
    Kivo2TestBits b;
    if (blocks == 4) {
      b = ChromaPattern(acBlocks, set);
    } else {
      b.Put("0");
      for (int nibble = 0; nibble < 4; ++nibble) b.Put("0").Field(acBlocks >> (4 * nibble) & 15, 4);
      b.Field(set, 1);
    }
    b.Put("0");  // no DCs
    Kivo2TestRecord want;
    want.blocks = acBlocks;
    for (int k = 0; k < blocks; ++k) {
      if (!(acBlocks >> k & 1)) continue;
      const bool dense = random(4) == 0;
      int p = 1;
      while (p < 64) {
        const int action = random(100);
        if (action < (dense ? 1 : 8)) {
          b.Put(kEnd[set]);
          break;
        }
        if (action < 12) {
          b.Put(kSeven[set]);
          for (int i = 0; i < 7 && p < 64; ++i, ++p) {
            const int level = randomLevel();
            putLevel(b, level);
            want.positions[k] |= uint64_t(1) << p;
            want.values[k][p] = int16_t(ExpectedAc(level, kKivo2MatrixInter, q, p));
          }
          continue;
        }
        int run;
        if (action < 18) {
          run = random(64);
          b.Put(kExplicit[set]).Field(uint32_t(run), 6);
          if (p + run > 63) break;
        } else {
          run = std::min(dense ? random(2) : random(4) == 0 ? random(11) : random(3), 63 - p);
          b.Put(kRuns[set][run]);
        }
        p += run;
        const int level = randomLevel();
        putLevel(b, level);
        want.positions[k] |= uint64_t(1) << p;
        want.values[k][p] = int16_t(ExpectedAc(level, kKivo2MatrixInter, q, p));
        ++p;
      }
    }
    const size_t planeBits = b.count;
    b.Put("1011001110001111");  // the next element, not to be read
    PlaneRun run;
    uint32_t previous = 0;
    run.Read(b, blocks, false, false, q, &previous);
    ASSERT_EQ(run.consumed, planeBits);
    const Kivo2TestRecord got = run.Record();
    ASSERT_EQ(got.blocks, want.blocks);
    for (int k = 0; k < blocks; ++k) {
      ASSERT_EQ(got.positions[k], want.positions[k]) << "block " << k;
      for (int p = 1; p < 64; ++p) ASSERT_EQ(got.values[k][p], want.values[k][p]) << "block " << k << " position " << p;
      const int count = std::popcount(want.positions[k]);
      EXPECT_EQ(run.Class(k), count >= 8 ? 0 : count >= 4 ? 1 : count >= 1 ? 2 : 3) << "block " << k;
      if (!(acBlocks >> k & 1)) continue;
      // The block as the inverse transform reads it: each value at its place, zero everywhere else.
      int16_t placed[64] = {};
      for (int p = 1; p < 64; ++p) placed[kKivo2ScanToCoef[p]] = want.values[k][p];
      for (int i = 0; i < 64; ++i) ASSERT_EQ(run.blocks[64 * k + i], placed[i]) << "block " << k << " element " << i;
    }
  }
}

TEST(Kivo2Residual, RecordsPastTheLimitOverwriteTheTail) {
  // Full luma records of 16 blocks of 8 coefficients each: 4 + 128 + 256 bytes.
  Kivo2TestBits b;
  b.Put("0 01111 01111 01111 01111 0 0");
  for (int k = 0; k < 16; ++k) b.Put("00111").Put("00 00 00 00 00 00 00").Put("1 00").Put("01");
  PlaneRun run(500);
  uint32_t previous = 0;
  run.Read(b, 16, true, false, 0, &previous);
  EXPECT_EQ(run.consumed, b.count);
  EXPECT_EQ(run.out.overflow, 0u);
  EXPECT_EQ(run.out.pos, 4u + 388);
  EXPECT_EQ(run.offset, 1u);
  previous = 0;
  run.Read(b, 16, true, false, 0, &previous);
  EXPECT_EQ(run.out.overflow, 1u);
  EXPECT_EQ(run.out.pos, 4u + 500);
  EXPECT_EQ(run.offset, (4u + 388) / 4);
  previous = 0;
  run.Read(b, 16, true, false, 0, &previous);  // the next record starts at the limit
  EXPECT_EQ(run.offset, (4u + 500) / 4);
  EXPECT_EQ(run.out.pos, 4u + 500);
}

TEST(Kivo2Residual, WithoutBuffersTheBitsAreReadAndDropped) {
  Kivo2TestBits b = ChromaPattern(1, 0);
  b.Put("1 10 0 0 0 0").Put("00111").Put("00 00 00 00 00 00 00").Put("01");
  Kivo2PlaneOut out{};
  Kivo2BitReader r;
  Kivo2BrInit(&r, b.bytes.data(), b.bytes.data() + b.bytes.size());
  uint32_t previous = 0;
  Kivo2ReadResidual(&r, &out, 4, true, false, 0, &previous);
  EXPECT_EQ(Kivo2BrPosition(&r), b.count);
  EXPECT_EQ(previous, 1u);
}

}  // namespace
