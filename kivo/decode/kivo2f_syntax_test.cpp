#include "kivo/decode/kivo2f_syntax.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kivo/decode/testing/kivo2_test_support.h"
#include "kivo/decode/kivo2f_tables.h"

namespace {

// A reader over the bits, exactly sized, so that a read past them would show under ASan.
struct Reader {
  std::vector<uint8_t> bytes;
  Kivo2BitReader r;
  explicit Reader(const Kivo2TestBits& bits) : bytes(bits.bytes) {
    Kivo2BrInit(&r, bytes.data(), bytes.data() + bytes.size());
  }
  // Bits read so far.
  size_t Position() const { return Kivo2BrPosition(&r); }
};

TEST(Kivo2FSyntax, QuantiserChangesWrapAndIndexClamped) {
  // Every magnitude with its code, added with a sign; the byte starts at 8.
  for (int m = 0; m < 16; ++m) {
    for (int sign = 0; sign < 2; ++sign) {
      Kivo2TestBits bits;
      if (m < 4) {
        bits.Put(std::string(size_t(m), '0') + "1");
      } else if (m < 8) {
        bits.Put("00001").Field(uint32_t(m - 4), 2);
      } else {
        bits.Put("00000").Field(uint32_t(m - 8), 3);
      }
      if (m) bits.Field(uint32_t(sign), 1);
      bits.Put("1");  // the next field
      Reader in(bits);
      uint8_t q = 8;
      const int delta = sign ? -m : m;
      const int expected = 8 + delta;
      EXPECT_EQ(Kivo2FReadQuantDelta(&in.r, &q), std::clamp(expected, 0, 15)) << m << " " << sign;
      EXPECT_EQ(q, uint8_t(expected));
      EXPECT_EQ(Kivo2BrBit(&in.r), 1u) << "the code ends where it should";
    }
  }
}

// A mask read from the bits with a predictor: the mask word and the bits it takes.
struct MaskCase {
  const char* bits;
  uint32_t mask;
  size_t length;
};

void ExpectMasks(uint32_t (*read)(Kivo2BitReader*, uint32_t), uint32_t predictor, std::initializer_list<MaskCase> cases) {
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.bits);
    Reader in(Kivo2TestBits().Put(c.bits));
    EXPECT_EQ(read(&in.r, predictor), c.mask);
    EXPECT_EQ(in.Position(), c.length);
  }
}

TEST(Kivo2FSyntax, LumaMasks) {
  const uint32_t predictor = 0x00A50F30;  // blocks 4, 5, 8..11 coded; code-set prediction S = 0xA
  ExpectMasks(Kivo2FReadLumaMask, predictor,
              {
                  // t0 = t1 = 1: the predictor, code-set bits included.
                  {"11", predictor, 2},
                  // t1 = 0: the predictor's blocks; code sets: quadrant 0 empty (S = 0), quadrant 1 (0x3,
                  // two blocks) explicit after a 0: 1 0 gives block 4 (S = 1); quadrant 2 (0xF) keeps
                  // S & 0xF, block 8.
                  {"10 0 10 1", 0x01100F30, 6},
                  // t0 = 0: nibbles 0x1 (explicit), repeated, 0x0, then repeated; code sets: single
                  // block 0 gets 1, block 4 gets 0, quadrants 2 and 3 empty.
                  {"0 0 1000 1 0 0000 1  1 0", 0x00010011, 15},
              });
}

TEST(Kivo2FSyntax, ChromaMasks) {
  const uint32_t predictor = 0x00050007;
  ExpectMasks(Kivo2FReadChromaMask, predictor,
              {
                  {"11", predictor, 2},
                  {"10 1", 0x00050007, 3},      // the predictor's nibble, code sets from the predictor
                  {"10 0 011", 0x00060007, 6},  // the predictor's nibble, one bit per block
                  {"0 0100 1", 0x00020002, 6},  // a single block: its bit, no choice
                  {"0 0000", 0, 5},
              });
}

// The level code of a magnitude in a code set, with its sign.
void PutLevel(Kivo2TestBits& bits, int set, int level) {
  const uint32_t m = uint32_t(std::abs(level));
  if (m < 4) {
    bits.Put(kKivo2FLevelCodes[set][m]);
  } else {
    const int e = std::bit_width(m - 2) - 1;
    bits.Put(kKivo2FLevelCodes[set][e + 3]).Field(m - 2 - (1u << e), e);
  }
  if (m) bits.Field(level < 0, 1);
}

struct AcResult {
  std::vector<int32_t> levels;  // by scan position, block 0
  uint32_t remaining;
  size_t length;
};

AcResult ReadBlock(const Kivo2TestBits& bits, int set) {
  Reader in(bits);
  std::vector<int32_t> group(256, 77);
  AcResult out;
  out.remaining = Kivo2FReadAcCoefficients(&in.r, 1u | uint32_t(set) << 16, kKivo2FScanLuma, group.data());
  for (int pos = 0; pos < 64; ++pos) out.levels.push_back(group[4 * kKivo2FScanLuma[pos]]);
  out.length = in.Position();
  return out;
}

TEST(Kivo2FSyntax, EveryLevelAndRunCodeOfBothSets) {
  for (int set = 0; set < 2; ++set) {
    SCOPED_TRACE(set);
    // Levels 0, 1..3 and the first and last magnitude of each longer symbol, one per position.
    std::vector<int> levels = {0, 1, -2, 3};
    for (int e = 1; e <= 9; ++e) levels.push_back((1 << e) + 2), levels.push_back(-((2 << e) + 1));
    Kivo2TestBits bits;
    for (size_t i = 0; i < levels.size(); ++i) {
      if (i) bits.Put(kKivo2FRunCodes[set][0]);
      PutLevel(bits, set, levels[i]);
    }
    std::vector<int> expected(64, 0);
    for (size_t i = 0; i < levels.size(); ++i) expected[1 + i] = levels[i];
    bits.Put(kKivo2FRunCodes[set][kKivo2FRunEnd]);
    AcResult got = ReadBlock(bits, set);
    EXPECT_EQ(got.levels, expected);
    EXPECT_EQ(got.remaining, uint32_t(63 - int(levels.size()) + 1) | 0x3F3F3F00u) << "one level is 0";
    EXPECT_EQ(got.length, bits.count);
    // Runs 1..10 between a level at position 1 and the next.
    for (uint32_t run = 1; run <= 10; ++run) {
      Kivo2TestBits one;
      PutLevel(one, set, 1);
      one.Put(kKivo2FRunCodes[set][run]);
      PutLevel(one, set, -1);
      one.Put(kKivo2FRunCodes[set][kKivo2FRunEnd]);
      got = ReadBlock(one, set);
      EXPECT_EQ(got.levels[2 + run], -1) << run;
      EXPECT_EQ(got.remaining & 0xFF, 61u);
      EXPECT_EQ(got.length, one.count);
    }
  }
}

TEST(Kivo2FSyntax, RunEndsEscapesAndGroups) {
  const int set = 0;
  {  // The end code right after the level at position 1: one level, possibly zero.
    Kivo2TestBits bits;
    PutLevel(bits, set, 0);
    bits.Put(kKivo2FRunCodes[set][kKivo2FRunEnd]);
    const AcResult got = ReadBlock(bits, set);
    EXPECT_EQ(got.remaining, 0x3F3F3F3Fu);
    EXPECT_EQ(got.length, bits.count);
  }
  {  // An escape to position 63; the level there ends the block without a run code.
    Kivo2TestBits bits;
    PutLevel(bits, set, 2);
    bits.Put(kKivo2FRunCodes[set][kKivo2FRunEscape]).Field(61, 6);
    PutLevel(bits, set, -5);
    const AcResult got = ReadBlock(bits.Put("1111"), set);
    EXPECT_EQ(got.levels[1], 2);
    EXPECT_EQ(got.levels[63], -5);
    EXPECT_EQ(got.length, bits.count - 4);
  }
  {  // An escape past 63 ends the block.
    Kivo2TestBits bits;
    PutLevel(bits, set, 1);
    bits.Put(kKivo2FRunCodes[set][kKivo2FRunEscape]).Field(63, 6);
    EXPECT_EQ(ReadBlock(bits, set).length, bits.count);
  }
  {  // Symbol 13 after position 3: seven levels at 4..10, a run code only after the seventh.
    Kivo2TestBits bits;
    PutLevel(bits, set, 1);
    bits.Put(kKivo2FRunCodes[set][1]);  // to position 3
    PutLevel(bits, set, 1);
    bits.Put(kKivo2FRunCodes[set][kKivo2FRunGroup]);
    for (int i = 0; i < 7; ++i) PutLevel(bits, set, i + 1);
    bits.Put(kKivo2FRunCodes[set][kKivo2FRunEnd]);
    const AcResult got = ReadBlock(bits, set);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got.levels[size_t(4 + i)], i + 1);
    EXPECT_EQ(got.length, bits.count);
  }
  {  // A group reaching position 63 ends there.
    Kivo2TestBits bits;
    PutLevel(bits, set, 1);
    bits.Put(kKivo2FRunCodes[set][kKivo2FRunEscape]).Field(57, 6);  // to position 59
    PutLevel(bits, set, 1);
    bits.Put(kKivo2FRunCodes[set][kKivo2FRunGroup]);
    for (int i = 0; i < 4; ++i) PutLevel(bits, set, 2);  // 60..63
    const AcResult got = ReadBlock(bits.Put("1111"), set);
    EXPECT_EQ(got.levels[63], 2);
    EXPECT_EQ(got.length, bits.count - 4);
  }
}

TEST(Kivo2FSyntax, UncodedBlocksReadNothing) {
  std::vector<int32_t> group(256, 5);
  Reader in(Kivo2TestBits().Put("1"));
  EXPECT_EQ(Kivo2FReadAcCoefficients(&in.r, 0xF0000, kKivo2FScanChroma, group.data()), kKivo2FNoAc);
  EXPECT_EQ(in.Position(), 0u);
  EXPECT_EQ(group[0], 5) << "untouched";
}

TEST(Kivo2FSyntax, IntraDcBaseWithoutNeighbours) {
  const Kivo2FDcNeighbours none{nullptr, nullptr, 0};
  int32_t dcs[16];
  {  // Width 0 reads no residuals, but the base: t = K[8] - 1 = 2, 8 bits of v, then its sign.
    Reader in(Kivo2TestBits().Put("000").Field(3, 8).Put("1"));
    Kivo2FReadChromaDc(&in.r, none, 8, true, 0, 2047, dcs);
    EXPECT_EQ(in.Position(), 3u + 8 + 1);
    const int32_t base = 1024 - 3 * 10;
    // Block 1 predicts from block 0 (left), block 2 from block 0 (above), block 3 from all three.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(dcs[b], base) << b;
  }
  {  // A zero v has no sign bit and gives 1024.
    Reader in(Kivo2TestBits().Put("000").Field(0, 8));
    Kivo2FReadChromaDc(&in.r, none, 8, true, 0, 2047, dcs);
    EXPECT_EQ(in.Position(), 11u);
    EXPECT_EQ(dcs[0], 1024);
  }
  {  // Width 10 with K[15] = 7: t = 16, no base bits, base 0; the largest residuals clamp.
    Kivo2TestBits bits;
    bits.Put("111").Field(3, 2);
    for (int i = 0; i < 4; ++i) bits.Field(1023, 10);
    bits.Put("0100");  // signs: +, -, +, +
    Reader in(bits);
    Kivo2FReadChromaDc(&in.r, none, 15, true, 0, 2047, dcs);
    EXPECT_EQ(in.Position(), bits.count);
    EXPECT_EQ(dcs[0], 2047);
    EXPECT_EQ(dcs[1], 0);
    EXPECT_EQ(dcs[2], 2047);
  }
  {  // Residual DCs read no base: block 0 predicts from 0 and clamps to -1023..1023.
    Kivo2TestBits bits;
    bits.Put("100").Field(1, 1).Field(0, 1).Field(1, 1).Field(0, 1).Put("1 1");
    Reader in(bits);
    Kivo2FReadChromaDc(&in.r, none, 15, false, -1023, 1023, dcs);
    EXPECT_EQ(in.Position(), bits.count);
    EXPECT_EQ(dcs[0], -128);
    EXPECT_EQ(dcs[1], -128);
    EXPECT_EQ(dcs[2], -128 - 128);
    EXPECT_EQ(dcs[3], -256);
  }
}

TEST(Kivo2FSyntax, IntraDcPredictionFromNeighbours) {
  const int32_t left[4] = {100, 200, 300, 400}, above[4] = {1000, 50, 60, 70};
  int32_t dcs[16];
  // Width 0: every DC is its prediction. Block 0: A = 1000, B = 100, C = 500 (above-left): 1000 + 100
  // - 500 = 600 inside [100, 1000]. Block 1 (column 1): A = 50, B = 600, C = 1000: -350 clamps to 50.
  Reader in(Kivo2TestBits().Put("000"));
  Kivo2FReadLumaDc(&in.r, {left, above, 500}, 0, true, 0, 2047, dcs);
  EXPECT_EQ(in.Position(), 3u) << "no base with neighbours";
  EXPECT_EQ(dcs[0], 600);
  EXPECT_EQ(dcs[1], 50);
  // Block 2 (row 1, column 0): A = 600, B = 200, C = 100: 700 clamps to 600.
  EXPECT_EQ(dcs[2], 600);
  // Left only: the first column follows the left record, the rest their left neighbour.
  Reader leftOnly(Kivo2TestBits().Put("000"));
  Kivo2FReadLumaDc(&leftOnly.r, {left, nullptr, 0}, 0, true, 0, 2047, dcs);
  EXPECT_EQ(dcs[0], 100);
  EXPECT_EQ(dcs[2], 200);
  EXPECT_EQ(dcs[8], 300);
  EXPECT_EQ(dcs[5], 100);
  EXPECT_EQ(dcs[15], 400);
}

TEST(Kivo2FSyntax, MotionVectorPredictions) {
  // Left quadrants (x, y): (10, 1) (20, 2) (30, 3) (40, 4); above (1, 0) (2, 0) (3, 0) (4, 0);
  // above-left quadrant 3 (100, 100).
  const int32_t left[8] = {10, 1, 20, 2, 30, 3, 40, 4};
  const int32_t above[8] = {1, 0, 2, 0, 3, 0, 4, 0};
  const int32_t aboveLeft[8] = {0, 0, 0, 0, 0, 0, 100, 100};
  int32_t v[8];
  // x residuals 1, 2, 3, 4 (width 3, all positive); y width 0.
  Kivo2TestBits residuals;
  residuals.Put("110").Field(1, 3).Field(2, 3).Field(3, 3).Field(4, 3).Put("0000").Put("000");
  {  // Left only: q0 = med(10, 20, 40) + 1 = 21, q2 = med(21, 20, 40) + 3 = 24 before q1 = med(21, 24, 20) +
     // 2 = 23, q3 = med(21, 23, 24) + 4 = 27.
    Reader in(residuals);
    Kivo2FReadMotionVectors(&in.r, {true, false}, left, above, aboveLeft, v);
    EXPECT_EQ(v[0], 21);
    EXPECT_EQ(v[4], 24);
    EXPECT_EQ(v[2], 23);
    EXPECT_EQ(v[6], 27);
    EXPECT_EQ(in.Position(), residuals.count);
  }
  {  // Above only (column 0 of a row with a row above): no base; q0 = med(1, 3, 4) + 1 = 4, q1 =
     // med(4, 3, 4) + 2 = 6, q2 = med(4, 6, 3) + 3 = 7, q3 = med(4, 6, 7) + 4 = 10.
    Reader in(residuals);
    Kivo2FReadMotionVectors(&in.r, {false, true}, nullptr, above, nullptr, v);
    EXPECT_EQ(in.Position(), residuals.count);
    EXPECT_EQ((std::vector<int32_t>(v, v + 8)), (std::vector<int32_t>{4, 0, 6, 0, 7, 0, 10, 0}));
  }
  {  // Both: q0 = med(20, 3, 100) + 1 = 21.
    Reader in(residuals);
    Kivo2FReadMotionVectors(&in.r, {true, true}, left, above, aboveLeft, v);
    EXPECT_EQ(v[0], 21);
  }
  {  // Neither: a 5-bit base after each component's residuals: x 16 x -3 + r, y 16 x 31.
    Kivo2TestBits bits;
    bits.Put("110").Field(1, 3).Field(2, 3).Field(3, 3).Field(4, 3).Put("0000").Field(3, 5).Put("1");
    bits.Put("000").Field(31, 5).Put("0");
    Reader in(bits);
    Kivo2FReadMotionVectors(&in.r, {false, false}, nullptr, above, nullptr, v);
    EXPECT_EQ(in.Position(), bits.count);
    EXPECT_EQ((std::vector<int32_t>(v, v + 8)), (std::vector<int32_t>{-47, 496, -46, 496, -45, 496, -44, 496}));
  }
  // An intra macroblock predicts with zero residuals, and without neighbours leaves zeros.
  Kivo2FPredictIntraVectors({true, false}, left, above, aboveLeft, v);
  EXPECT_EQ((std::vector<int32_t>(v, v + 8)), (std::vector<int32_t>{20, 2, 20, 2, 20, 2, 20, 2}));
  Kivo2FPredictIntraVectors({false, false}, left, above, aboveLeft, v);
  EXPECT_EQ((std::vector<int32_t>(v, v + 8)), std::vector<int32_t>(8, 0));
}

}  // namespace
