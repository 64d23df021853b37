#include "kivo/encode/kivo2_block_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "kivo/encode/testing/kivo2_test_bit_reader.h"

namespace {

// ---- Bit writer ---------------------------------------------------------------------------------

TEST(Kivo2BitWriter, WordsAreLittleEndianFilledFromBitZero) {
  std::vector<uint8_t> buf(8, 0xEE);
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, buf.data(), buf.size());
  Kivo2EncPutBits(&w, 0x12345678, 32);
  Kivo2EncPutBits(&w, 0x5, 3);
  EXPECT_EQ(Kivo2EncBitCount(&w), 35u);
  EXPECT_EQ(Kivo2EncFlush(&w), 8u);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x05, 0, 0, 0}));
  EXPECT_FALSE(Kivo2EncBitWriterOverflow(&w));
}

TEST(Kivo2BitWriter, MixedWidthsCrossWordBoundaries) {
  TestStream s;
  Kivo2EncPutBits(&s.w, 0x2, 3);           // 0 1 0
  Kivo2EncPutBits(&s.w, 0x80000001u, 32);  // 1, thirty 0, 1
  const uint16_t units[3] = {0x00F0, 0x8001, 0x0002};
  Kivo2EncWriteBits16(&s.w, units, 34);  // 0000 1111 0000 0000, 1000 0000 0000 0001, 0 1
  std::string expected = "010" + std::string("1") + std::string(30, '0') + "1" + "0000111100000000" +
                         "1000000000000001" + "01";
  EXPECT_EQ(s.Bits(), expected);
}

TEST(Kivo2BitWriter, OverflowCountsButNeverWritesPastTheBuffer) {
  std::vector<uint8_t> buf(12, 0xEE);
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, buf.data(), 8);
  for (int i = 0; i < 100; ++i) Kivo2EncPutBits(&w, 1, 1);
  EXPECT_EQ(Kivo2EncBitCount(&w), 100u);
  EXPECT_TRUE(Kivo2EncBitWriterOverflow(&w));
  EXPECT_EQ(Kivo2EncFlush(&w), 16u);
  EXPECT_EQ(buf[7], 0xFF);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(buf[i], 0xEE);
}

// ---- Values -------------------------------------------------------------------------------------

TEST(Kivo2BlockBits, ValueCodesOfWorkedValues) {
  struct Case {
    int v;
    const char* bits;
  };
  const Case cases[] = {
      {0, "0"},
      {1, "100"},
      {-1, "101"},
      {3, "11100"},
      {4, "1111000"},
      {5, "1111010"},
      {-5, "1111011"},
      // class 12, then the 8 low bits of 509 = 0b111111101, then the sign
      {511, "111111111110" "10111111" "0"},
  };
  for (const Case& c : cases) {
    TestStream s;
    Kivo2EncWriteValue(&s.w, c.v);
    EXPECT_EQ(s.Bits(), c.bits) << c.v;
  }
}

TEST(Kivo2BlockBits, EveryValueDecodesBackAndCostsWhatItWrites) {
  for (int v = -kKivo2MaxDcResidual; v <= kKivo2MaxDcResidual; ++v) {
    TestStream s;
    Kivo2EncWriteValue(&s.w, v);
    ASSERT_EQ(int(s.count()), Kivo2EncValueBits(v)) << v;
    s.Bits();
    TestBitReader r(s.buffer);
    ASSERT_EQ(ReadValue(r), v);
    ASSERT_EQ(r.pos(), s.count());
  }
  EXPECT_EQ(Kivo2EncValueBits(1), 3);
  EXPECT_EQ(Kivo2EncValueBits(-1), 3);
  EXPECT_EQ(Kivo2EncValueBits(4), 7);
  EXPECT_EQ(Kivo2EncValueBits(5), 7);
  EXPECT_EQ(Kivo2EncValueBits(511), 21);
}

TEST(Kivo2BlockBits, MagnitudeClasses) {
  const int cases[][2] = {{1, 1}, {3, 3}, {4, 4}, {5, 4}, {6, 5}, {9, 5}, {10, 6}, {513, 11}, {514, 12}, {1025, 12}};
  for (const auto& c : cases) EXPECT_EQ(Kivo2EncMagnitudeClass(uint32_t(c[0])), c[1]) << c[0];
}

// ---- AC coefficients ----------------------------------------------------------------------------

std::string CodeBits(int set, int symbol) {
  std::string s;
  for (int i = 0; i < kKivo2RunCodeLength[set][symbol]; ++i) s += char('0' + (kKivo2RunCodeValue[set][symbol] >> i & 1));
  return s;
}

TEST(Kivo2BlockBits, RunCodeSetsArePrefixFreeAndComplete) {
  for (int set = 0; set < 2; ++set) {
    double kraft = 0;
    for (int a = 0; a < kKivo2RunSymbols; ++a) {
      kraft += std::ldexp(1.0, -kKivo2RunCodeLength[set][a]);
      for (int b = 0; b < kKivo2RunSymbols; ++b) {
        if (a == b) continue;
        EXPECT_NE(CodeBits(set, b).rfind(CodeBits(set, a), 0), 0u) << set << ": " << a << " prefixes " << b;
      }
    }
    EXPECT_EQ(kraft, 1.0) << set;
    EXPECT_LT(kKivo2RunCodeLength[set][kKivo2RunSeven], 7 * kKivo2RunCodeLength[set][0]);
  }
  EXPECT_EQ(CodeBits(0, kKivo2RunSeven), "00111");
  EXPECT_EQ(CodeBits(1, kKivo2RunEscape), "0100111");
}

Kivo2EncQuantArea AreaOf(const int16_t blocks[4][64]) {
  Kivo2EncQuantArea area = {};
  for (int b = 0; b < 4; ++b) {
    for (int i = 1; i < 64; ++i) {
      if (blocks[b][i] == 0) continue;
      area.value[i][b] = blocks[b][i];
      area.cls[i][b] = uint8_t(Kivo2EncMagnitudeClass(uint32_t(std::abs(blocks[b][i]))));
      area.nonzero[b] |= uint64_t(1) << i;
    }
  }
  return area;
}

// Writes block 0 of the given coefficients with run code set `set`.
std::string BlockBits(const int16_t ac[64], int set) {
  int16_t blocks[4][64] = {};
  std::copy(ac, ac + 64, blocks[0]);
  Kivo2EncQuantArea area = AreaOf(blocks);
  Kivo2EncCoefChoice choice = {};
  choice.kept[0] = area.nonzero[0];
  choice.flags = 1u | (set ? 1u << 16 : 0);
  TestStream s;
  Kivo2EncWriteCoefs(area, &s.w, choice);
  return s.Bits();
}

TEST(Kivo2BlockBits, WorkedBlocks) {
  int16_t first[64] = {};
  first[1] = 1;
  // run 0, class 1 and sign, end of block
  EXPECT_EQ(BlockBits(first, 0), CodeBits(0, 0) + "00" + CodeBits(0, kKivo2RunEnd));

  int16_t last[64] = {};
  last[63] = -1;
  // escape, 62 in 6 bits, value; position 63 ends the block without an end-of-block symbol
  EXPECT_EQ(BlockBits(last, 0), CodeBits(0, kKivo2RunEscape) + "011111" + "01");
  EXPECT_EQ(BlockBits(last, 1), CodeBits(1, kKivo2RunEscape) + "011111" + "01");

  int16_t seven[64] = {};
  for (int i = 1; i <= 7; ++i) seven[i] = 2;  // class 2: "10", sign 0
  EXPECT_EQ(BlockBits(seven, 1), CodeBits(1, kKivo2RunSeven) + "100100100100100100100" + CodeBits(1, kKivo2RunEnd));

  int16_t mixed[64] = {};
  mixed[3] = -6;   // run 2; class 5 = 11110, 2 bits of 6 - 4 - 2 = 0, sign 1
  mixed[15] = 1;   // run 11: escape and 11 in 6 bits
  mixed[16] = 1;   // run 0
  EXPECT_EQ(BlockBits(mixed, 0), CodeBits(0, 2) + "11110" "00" "1" + CodeBits(0, kKivo2RunEscape) + "110100" + "00" +
                                     CodeBits(0, 0) + "00" + CodeBits(0, kKivo2RunEnd));
}

TEST(Kivo2BlockBits, RandomAreasReadBackInBothSets) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 400; ++iter) {
    int16_t blocks[4][64] = {};
    for (auto& block : blocks) {
      int density = int(rng() % 5);  // 0 empty .. 4 full
      for (int i = 1; i < 64; ++i) {
        if (density == 4 || int(rng() % 8) < density) {
          int m = rng() % 3 ? int(rng() % 4) + 1 : int(rng() % kKivo2MaxAcMagnitude) + 1;
          block[i] = int16_t(rng() % 2 ? -m : m);
        }
      }
    }
    Kivo2EncQuantArea area = AreaOf(blocks);
    Kivo2EncCoefChoice choice = {};
    uint32_t expectedBits = 0;
    for (int b = 0; b < 4; ++b) {
      choice.kept[b] = area.nonzero[b];
      int set = int(rng() % 2);
      if (choice.kept[b]) choice.flags |= 1u << b | uint32_t(set) << (16 + b);
      if (choice.kept[b]) expectedBits += Kivo2EncBlockBits(area, b, choice.kept[b], set);
    }
    TestStream s;
    Kivo2EncWriteCoefs(area, &s.w, choice);
    ASSERT_EQ(s.count(), expectedBits);
    s.Bits();
    TestBitReader r(s.buffer);
    for (int b = 0; b < 4; ++b) {
      int16_t read[64] = {};
      if (choice.flags >> b & 1) ReadBlock(r, int(choice.flags >> (16 + b) & 1), read);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(read[i], blocks[b][i]) << "iteration " << iter << " block " << b << " index " << i;
    }
    ASSERT_EQ(r.pos(), s.count());
  }
}

TEST(Kivo2BlockBits, OnlyKeptCoefficientsAreWritten) {
  int16_t blocks[4][64] = {};
  blocks[2][5] = 7;
  blocks[2][9] = -1;
  Kivo2EncQuantArea area = AreaOf(blocks);
  Kivo2EncCoefChoice choice = {};
  choice.kept[2] = uint64_t(1) << 5;  // index 9 was dropped by the coefficient choice
  choice.flags = 1u << 2;
  TestStream s;
  Kivo2EncWriteCoefs(area, &s.w, choice);
  // run 4, class 5 with 2 bits of 7 - 4 - 2 = 1, sign 0, end of block
  EXPECT_EQ(s.Bits(), CodeBits(0, 4) + "11110" "10" "0" + CodeBits(0, kKivo2RunEnd));
}

// ---- DC values ----------------------------------------------------------------------------------

TEST(Kivo2BlockBits, DcPredictionKinds) {
  // Reconstructed DCs so far by cell, and the neighbours.
  int32_t a[16] = {};
  a[0] = 220, a[1] = 230, a[2] = 300, a[4] = 210, a[5] = 250, a[8] = 240;
  Kivo2EncDcNeighbours nb = {{90, 110, 130, 150}, {100, 140, 120, 160}, 80};
  struct Case {
    const Kivo2EncDcPredictor* table;
    int cell;
    int32_t expected;
  };
  const Case cases[] = {
      {&kKivo2DcPredictCorner, 0, 1024},
      {&kKivo2DcPredictInter, 0, 0},
      {&kKivo2DcPredictInter, 1, 220},  // left
      {&kKivo2DcPredictInter, 2, 230},  // left 230, below-left 250: 2J - K = 210 held between them
      {&kKivo2DcPredictInter, 4, 220},  // above 220, above-right 230
      {&kKivo2DcPredictInter, 5, 220},  // gradient: above 230 + left 210 - above-left 220
      {&kKivo2DcPredictInter, 6, 300},  // gradient 300 + 250 - 230 = 320, held at 300
      {&kKivo2DcPredictAbove, 0, 100},  // above row 100, 140
      {&kKivo2DcPredictAbove, 1, 220},  // above row[1] 140 + left 220 - above row[0] 100 = 260, held at 220
      {&kKivo2DcPredictAbove, 2, 210},  // above row[2] 120 + left 230 - above row[1] 140 = 210
      {&kKivo2DcPredictAbove, 3, 300},  // above row[3] 160 + left 300 - above row[2] 120 = 340, held at 300
      {&kKivo2DcPredictLeft, 0, 90},    // left column 90, 110
      {&kKivo2DcPredictLeft, 4, 220},   // above 220 + left column[1] 110 - left column[0] 90 = 240, held at 220
      {&kKivo2DcPredictLeft, 8, 210},   // above 210 + left column[2] 130 - left column[1] 110 = 230, held at 210
      {&kKivo2DcPredictLeft, 12, 240},  // above 240 + left column[3] 150 - left column[2] 130 = 260, held at 240
      {&kKivo2DcPredictBoth, 0, 100},   // above row[0] 100 + left column[0] 90 - corner 80 = 110, held at 100
  };
  for (const Case& c : cases) EXPECT_EQ(Kivo2EncPredictDC(*c.table, c.cell, a, nb), c.expected) << c.cell;
}

struct DcResult {
  int ok;
  int written;
  std::string bits;
  std::vector<int32_t> recon;
};

DcResult CodeDC(const Kivo2EncDcPredictor& kinds, const std::vector<float>& dcs, double weight, int d,
                unsigned outside = 0, const Kivo2EncDcNeighbours& nb = {}) {
  TestStream s;
  DcResult res;
  res.recon.assign(dcs.size(), -7);
  res.written = -1;
  int areas = int(dcs.size()) / 4;
  bool intra = kinds.intraCorner;
  res.ok = Kivo2EncCodeDC(nb, kinds, res.recon.data(), &s.w, dcs.data(), weight, d, &res.written, intra ? 0 : -2047,
                          2047, areas, outside);
  res.bits = s.Bits();
  // The choice without the writing: the same reconstruction, and the bits it counts are those written.
  Kivo2EncDcCoding coding;
  std::vector<int32_t> chosen(dcs.size(), -7);
  EXPECT_EQ(Kivo2EncChooseDC(nb, kinds, chosen.data(), &coding, dcs.data(), weight, d, intra ? 0 : -2047, 2047, areas,
                             outside),
            res.ok);
  if (res.ok) {
    EXPECT_EQ(chosen, res.recon);
    EXPECT_EQ(coding.coded, res.written == 1);
    EXPECT_EQ(coding.bits, res.bits.size());
  }
  // The predicted-only coding worked out beforehand, as a plane coded at several quantisers passes it,
  // gives the same.
  if (!kinds.intraCorner) {
    Kivo2EncDcPredicted predicted;
    Kivo2EncPredictDCs(&predicted, nb, kinds, dcs.data(), weight, -2047, 2047, areas, outside);
    Kivo2EncDcCoding again;
    std::vector<int32_t> recon(dcs.size(), -7);
    EXPECT_EQ(Kivo2EncChooseDC(nb, kinds, recon.data(), &again, dcs.data(), weight, d, -2047, 2047, areas, outside,
                               &predicted),
              res.ok);
    if (res.ok) {
      TestStream written;
      Kivo2EncWriteDcResiduals(&written.w, again.coded, again.residuals, int(dcs.size()));
      EXPECT_EQ(written.Bits(), res.bits);
      EXPECT_EQ(recon, res.recon);
      EXPECT_EQ(again.coded, res.written == 1);
    }
  }
  return res;
}

TEST(Kivo2BlockBits, DcAllPredictedWritesOneZeroBit) {
  DcResult r = CodeDC(kKivo2DcPredictInter, std::vector<float>(16, 0.0f), 1.0, 8);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.written, 0);
  EXPECT_EQ(r.bits, "0");
  EXPECT_EQ(r.recon, std::vector<int32_t>(16, 0));

  // An intra macroblock with neighbours whose DCs all match the (flat) neighbourhood.
  Kivo2EncDcNeighbours nb = {{500, 500, 500, 500}, {500, 500, 500, 500}, 500};
  r = CodeDC(kKivo2DcPredictBoth, std::vector<float>(16, 500.0f), 1.0, 20, 0, nb);
  EXPECT_EQ(r.bits, "0");
  EXPECT_EQ(r.recon, std::vector<int32_t>(16, 500));
}

TEST(Kivo2BlockBits, CornerIntraAlwaysWritesResiduals) {
  DcResult luma = CodeDC(kKivo2DcPredictCorner, std::vector<float>(16, 1024.0f), 1.0, 8);
  EXPECT_EQ(luma.written, 1);
  EXPECT_EQ(luma.bits, "1" + std::string(16, '0'));
  EXPECT_EQ(luma.recon, std::vector<int32_t>(16, 1024));
  DcResult chroma = CodeDC(kKivo2DcPredictCorner, std::vector<float>(4, 1024.0f), 1.0, 8);
  EXPECT_EQ(chroma.bits, "10000");
}

std::string ValueBits(int v) {
  TestStream s;
  Kivo2EncWriteValue(&s.w, v);
  return s.Bits();
}

TEST(Kivo2BlockBits, DcResidualsAndTheCheaperSmallerResidual) {
  // d = 8: one residual step is 4096 / 1024 = 4 eighths of a level.
  DcResult r = CodeDC(kKivo2DcPredictInter, std::vector<float>(16, 400.0f), 1.0, 8);
  EXPECT_EQ(r.written, 1);
  EXPECT_EQ(r.bits, "1" + ValueBits(100) + std::string(15, '0'));
  EXPECT_EQ(r.recon, std::vector<int32_t>(16, 400));

  // DC 16 over prediction 0 quantises to 4 (7 bits); 3 (5 bits) misses by 4. With weight 0.1 the
  // error costs 1.6 < 2 bits, so 3 is taken; with weight 1 it costs 16 and 4 stays.
  r = CodeDC(kKivo2DcPredictInter, std::vector<float>(4, 16.0f), 0.1, 8);
  EXPECT_EQ(r.bits, "1" + ValueBits(3) + "000");
  EXPECT_EQ(r.recon, std::vector<int32_t>(4, 12));
  r = CodeDC(kKivo2DcPredictInter, std::vector<float>(4, 16.0f), 1.0, 8);
  EXPECT_EQ(r.bits, "1" + ValueBits(4) + "000");
  EXPECT_EQ(r.recon, std::vector<int32_t>(4, 16));

  // Larger quantisers scale the step: d = 12 gives 8192 / 1024 = 8 per step, residual 50 for 400.
  r = CodeDC(kKivo2DcPredictInter, std::vector<float>(16, 400.0f), 1.0, 12);
  EXPECT_EQ(r.bits, "1" + ValueBits(50) + std::string(15, '0'));
}

TEST(Kivo2BlockBits, DcOutsideThePictureCodesZero) {
  // Luma quarter 1 (coding positions 4..7) lies outside: its DCs get residual 0 whatever they are.
  std::vector<float> dcs(16, 400.0f);
  for (int i = 4; i < 8; ++i) dcs[i] = -2000.0f;
  DcResult r = CodeDC(kKivo2DcPredictInter, dcs, 1.0, 8, 0x2);
  EXPECT_EQ(r.bits, "1" + ValueBits(100) + std::string(15, '0'));
  for (int i = 4; i < 8; ++i) EXPECT_EQ(r.recon[i], 400);
}

TEST(Kivo2BlockBits, DcReconstructionIsClamped) {
  DcResult r = CodeDC(kKivo2DcPredictCorner, std::vector<float>(4, 4000.0f), 1.0, 8);
  EXPECT_EQ(r.bits.substr(0, 1 + ValueBits(511).size()), "1" + ValueBits(511));
  EXPECT_EQ(r.recon, std::vector<int32_t>(4, 2047));
}

TEST(Kivo2BlockBits, DcCoderRefusesOverflowingWeights) {
  // 1001 is one eighth away from every reconstruction at d = 8, so both choices overflow.
  DcResult r = CodeDC(kKivo2DcPredictInter, std::vector<float>(16, 1001.0f), 1e300, 8);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.bits, "");
  EXPECT_EQ(r.written, -1);
  EXPECT_EQ(r.recon, std::vector<int32_t>(16, -7));
}

TEST(Kivo2BlockBits, DcDequantisationMultipliers) {
  EXPECT_EQ(kKivo2DcDequant[0], 1024);
  EXPECT_EQ(kKivo2DcDequant[1], 1218);
  EXPECT_EQ(kKivo2DcDequant[2], 1448);
  EXPECT_EQ(kKivo2DcDequant[3], 1722);
  EXPECT_EQ(kKivo2DcDequant[4], 2048);
  EXPECT_EQ(kKivo2DcDequant[36], 524288);
  EXPECT_EQ(kKivo2DcDequant[19], 27555);
  for (int d = 0; d <= 36; ++d) {
    if (d != 19) {
      EXPECT_EQ(kKivo2DcDequant[d], std::lround(1024 * std::exp2(d / 4.0))) << d;
    }
  }
  EXPECT_EQ(Kivo2EncDcQuantiser(3), 8);
  EXPECT_EQ(Kivo2EncDcQuantiser(20), 20);
}

// ---- Motion vectors -----------------------------------------------------------------------------

TEST(Kivo2BlockBits, VectorPredictionTable) {
  // Distinct vectors everywhere: component x holds an id, y its negative, so medians pick by id.
  // Own quarters Q0..Q3 have ids 1..4, left L0..L3 11..14, above U0..U3 21..24, above-left UL3 34.
  auto v = [](int id) { return Kivo2EncVector{id, -id}; };
  const Kivo2EncVector q[4] = {v(1), v(2), v(3), v(4)};
  const Kivo2EncVector l[4] = {v(11), v(12), v(13), v(14)};
  const Kivo2EncVector u[4] = {v(21), v(22), v(23), v(24)};
  const Kivo2EncVector ul[4] = {v(31), v(32), v(33), v(34)};
  struct Case {
    bool left, above;
    int quarter;
    int triple[3];
  };
  const Case cases[] = {
      {true, true, 0, {12, 23, 34}},  {true, true, 1, {1, 24, 23}},   {true, true, 2, {1, 12, 14}},
      {true, true, 3, {1, 2, 3}},     {false, true, 0, {21, 23, 24}}, {false, true, 1, {1, 23, 24}},
      {false, true, 2, {1, 2, 23}},   {false, true, 3, {1, 2, 3}},    {true, false, 0, {11, 12, 14}},
      {true, false, 1, {1, 3, 12}},   {true, false, 2, {1, 12, 14}},  {true, false, 3, {1, 2, 3}},
      {false, false, 0, {0, 0, 0}},   {false, false, 1, {1, 1, 1}},   {false, false, 2, {1, 1, 1}},
      {false, false, 3, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Kivo2EncVectorNeighbours nb = {c.left ? l : nullptr, c.above ? u : nullptr, c.left && c.above ? ul : nullptr};
    Kivo2EncVector pred, work[3];
    Kivo2EncPredictVector(&pred, work, q, nb, c.quarter);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(work[i], v(c.triple[i])) << c.left << c.above << " quarter " << c.quarter << " entry " << i;
    }
    int sorted[3] = {c.triple[0], c.triple[1], c.triple[2]};
    std::sort(sorted, sorted + 3);
    EXPECT_EQ(pred, v(sorted[1]));
  }
}

TEST(Kivo2BlockBits, MedianIsPerComponent) {
  const Kivo2EncVector q[4] = {{5, 100}, {-3, 7}, {9, -50}, {}};
  Kivo2EncVector pred, work[3];
  Kivo2EncPredictVector(&pred, work, q, {}, 3);
  EXPECT_EQ(pred, (Kivo2EncVector{5, 7}));
}

TEST(Kivo2BlockBits, InPlacePredictionFollowsTheResolutionOrder) {
  // Left neighbour only: resolved 0, 2, 1, 3 because quarter 1 predicts from Q2.
  const Kivo2EncVector left[4] = {{1, 0}, {8, 6}, {0, 0}, {3, 8}};
  Kivo2EncVector q[4] = {{99, 99}, {99, 99}, {99, 99}, {99, 99}};
  Kivo2EncPredictVectorsInPlace(q, {left, nullptr, nullptr});
  // Q0 = med(L0, L1, L3) = (3, 6); Q2 = med(Q0, L1, L3) = (3, 6); Q1 = med(Q0, Q2, L1) = (3, 6).
  // Resolving 0, 1, 2, 3 would use the stale Q2 = (99, 99) and give Q1 = (8, 6).
  for (const Kivo2EncVector& v : q) EXPECT_EQ(v, (Kivo2EncVector{3, 6}));
}

TEST(Kivo2BlockBits, VectorDifferenceCodes) {
  auto write = [](Kivo2EncVector v) {
    const Kivo2EncVector vectors[4] = {v, v, v, v};
    TestStream s;
    int32_t diffs[8];
    EXPECT_TRUE(Kivo2EncWriteVectors(&s.w, vectors, {}, diffs));
    return s.Bits();
  };
  // Four equal vectors equal to their prediction: the flag and two one-bit codes.
  EXPECT_EQ(write({0, 0}), "111");
  // Difference -1: z = 1, g = 2: one zero, the one, bit 0 of g.
  EXPECT_EQ(write({-1, 0}), "1" "010" "1");
  EXPECT_EQ(write({1, 0}), "1" "011" "1");
  // Difference 32767: g = 65535, k = 15: fifteen zeros, the one, fifteen ones.
  EXPECT_EQ(write({32767, 0}), "1" + std::string(15, '0') + "1" + std::string(15, '1') + "1");
  // Difference -32768: g = 65536, k = 16: sixteen zeros without the one, then the 16 low bits (0).
  EXPECT_EQ(write({-32768, 0}), "1" + std::string(32, '0') + "1");
  EXPECT_EQ(Kivo2EncVectorDiffBits(-1), 3);
  EXPECT_EQ(Kivo2EncVectorDiffBits(32767), 31);
  EXPECT_EQ(Kivo2EncVectorDiffBits(-32768), 32);
  EXPECT_EQ(Kivo2EncVectorDiffBits(65535), 32);
}

TEST(Kivo2BlockBits, VectorDifferencesReadBackAtEveryLength) {
  std::mt19937 rng(3);
  const Kivo2EncVector above[4] = {{-40, 8}, {12, 12}, {100, -3}, {7, 0}};
  for (int iter = 0; iter < 2000; ++iter) {
    Kivo2EncVector vectors[4];
    int k = iter % 17;  // the code length class of the differences
    for (auto& v : vectors) {
      auto pick = [&]() {
        int32_t z = int32_t((1u << k) - 1 + rng() % (1u << k));
        return z % 2 == 0 ? z / 2 : -(z + 1) / 2;
      };
      v = {pick(), pick()};
    }
    if (iter % 5 == 0) vectors[1] = vectors[2] = vectors[3] = vectors[0];
    Kivo2EncVectorNeighbours nb = {nullptr, above, nullptr};
    Kivo2EncVector pred[4];
    Kivo2EncPredictVectors(pred, vectors, nb);
    const bool equal = std::all_of(vectors, vectors + 4, [&](const Kivo2EncVector& v) { return v == vectors[0]; });
    const int n = equal ? 1 : 4;
    bool codable = true;
    for (int q = 0; q < n; ++q) {
      codable = codable && std::abs(vectors[q].x - pred[q].x) <= kKivo2MaxVectorDiff &&
                std::abs(vectors[q].y - pred[q].y) <= kKivo2MaxVectorDiff;
    }
    int32_t diffs[8];
    TestStream s;
    ASSERT_EQ(Kivo2EncWriteVectors(&s.w, vectors, nb, diffs), codable);
    if (!codable) {
      EXPECT_EQ(s.count(), 0u);
      continue;
    }
    s.Bits();
    TestBitReader r(s.buffer);
    ASSERT_EQ(r.Bit(), equal ? 1u : 0u);
    for (int c = 0; c < 2; ++c) {
      for (int q = 0; q < n; ++q) {
        int32_t d = ReadDiff(r);
        ASSERT_EQ(d, diffs[4 * c + q]);
        ASSERT_EQ(d, c == 0 ? vectors[q].x - pred[q].x : vectors[q].y - pred[q].y);
      }
    }
    ASSERT_EQ(r.pos(), s.count());
  }
}

TEST(Kivo2BlockBits, VectorDifferencesBeyondTheCodeAreRefused) {
  int32_t diffs[8];
  for (int32_t x : {65536, -65536, INT32_MAX, INT32_MIN}) {
    const Kivo2EncVector vectors[4] = {{x, 0}, {x, 0}, {x, 0}, {x, 0}};
    TestStream s;
    EXPECT_FALSE(Kivo2EncWriteVectors(&s.w, vectors, {}, diffs)) << x;
    EXPECT_EQ(s.count(), 0u);
  }
  const Kivo2EncVector edge[4] = {{65535, -65535}, {65535, -65535}, {65535, -65535}, {65535, -65535}};
  TestStream s;
  EXPECT_TRUE(Kivo2EncWriteVectors(&s.w, edge, {}, diffs));
  EXPECT_EQ(s.count(), 1u + 32 + 32);
}

}  // namespace
