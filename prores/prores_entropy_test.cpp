#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "prores/prores_internal.h"
#include "prores/testing/prores_model.h"
#include "prores/testing/prores_test_writer.h"

namespace {

// Bits given as a string of '0' and '1' (other characters ignored), packed most significant first.
std::vector<uint8_t> Bits(const std::string& text) {
  std::vector<uint8_t> out;
  int count = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (count % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (count % 8));
    ++count;
  }
  return out;
}

// Decodes one component of `blocks` blocks of 64 from bytes; slots are surrounded by guard values.
std::vector<int16_t> Decode(const std::vector<uint8_t>& bytes, int blocks, int count = 64,
                            const int8_t* scan = ProResSelectScanTable(0, 0)) {
  std::vector<int16_t> area(size_t(blocks) * 64 + 128, 0);
  for (int i = 0; i < 64; ++i) area[size_t(i)] = area[area.size() - 1 - size_t(i)] = 0x5A5A;
  ProResBitReader reader;
  ProResBitReaderInit(&reader, bytes.data(), uint32_t(bytes.size()));
  ProResDecodeCoefficients(&reader, area.data() + 64, __builtin_ctz(uint32_t(blocks)), count, 6, scan);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(area[size_t(i)], 0x5A5A) << "wrote before the blocks";
    EXPECT_EQ(area[area.size() - 1 - size_t(i)], 0x5A5A) << "wrote after the blocks";
  }
  return std::vector<int16_t>(area.begin() + 64, area.end() - 64);
}

TEST(ProResEntropy, PairTableEqualsTheCodewordRuleOnEveryWindow) {
  const ProResPairEntry* table = ProResPairTable();
  int filled = 0;
  for (int runBook = 0; runBook < 10; ++runBook)
    for (int levelBook = 0; levelBook < 10; ++levelBook)
      for (uint32_t bits = 0; bits < 1024; ++bits) {
        const ProResPairEntry& e = table[(runBook * 10 + levelBook) * 1024 + bits];
        const uint32_t window = bits << 22;
        const ProResCodeword run = ProResDecodeCodeword(window, kProResCodebooks[runBook]);
        ProResCodeword level{};
        if (run.length > 0 && run.length <= 10) level = ProResDecodeCodeword(window << run.length, kProResCodebooks[levelBook]);
        const bool fits = run.length > 0 && level.length > 0 && run.length + level.length <= 10;
        ASSERT_EQ(e.length != 0, fits) << runBook << " " << levelBook << " " << bits;
        if (!fits) continue;
        ++filled;
        ASSERT_EQ(e.length, run.length + level.length);
        ASSERT_EQ(e.run, run.value);
        ASSERT_EQ(e.levelMinus1, level.value);
      }
  EXPECT_EQ(filled, 76228);
}

TEST(ProResEntropy, CodewordRule) {
  struct Case {
    uint8_t descriptor;
    const char* bits;
    int length;
    uint32_t value;
  } cases[] = {
      {0x04, "1", 1, 0},          // rice 0, switch 0: q = 0
      {0x04, "010", 3, 1},        // exp-Golomb: L = 1 - 0 + 2, value 2 - 2 + 1
      {0x04, "00101", 5, 4},
      {0x06, "001", 3, 2},        // switch 2: q = 2 is still the unary part
      {0x06, "00010", 5, 3},      // q = 3: L = 1 - 2 + 6, value 2 - 2 + 3
      {0xB8, "100111", 6, 7},     // rice 5: q = 0, then 5 bits
      {0xB8, "01000000", 8, 32},  // q = 1: L = 6 + 2, value 64 - 64 + 32
      {0x4C, "100", 3, 0},        // rice 2
      {0x4C, "01000", 5, 4},      // exp 3: L = 3 + 2, value 8 - 8 + 4
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> b = Bits(c.bits);
    uint32_t window = 0;
    for (size_t i = 0; i < b.size(); ++i) window |= uint32_t(b[i]) << (24 - 8 * i);
    const ProResCodeword cw = ProResDecodeCodeword(window, c.descriptor);
    EXPECT_EQ(cw.length, c.length) << c.bits;
    EXPECT_EQ(cw.value, c.value) << c.bits;
  }
  // An exp-Golomb codeword longer than the window is refused.
  EXPECT_EQ(ProResDecodeCodeword(1u << 10, 0x04).length, 0);
  EXPECT_EQ(ProResDecodeCodeword(0, 0x70).length, 0);
}

// A component of the writer, decoded from bytes that start at every alignment.
TEST(ProResEntropy, AComponentDecodesTheSameAtAllFourAlignments) {
  ProResTestImage image;
  ProResTestOptions options;
  options.chromaFormat = 3;
  options.randomBlocksSeed = 7;
  options.quantIndexes = {5};  // denser blocks
  image.width = 128;
  image.height = 16;
  image.chromaFormat = 3;
  const ProResTestFrame frame = ProResWriteTestFrame(image, options);
  const ProResTestSlice& slice = frame.pictures[0].slices[0];
  ASSERT_EQ(slice.mbCount, 8);
  const std::vector<int16_t> expected = ProResModelComponent(slice, 3, 0);
  for (int align = 0; align < 4; ++align) {
    std::vector<uint8_t> buffer(slice.lumaSize + 8);
    std::memcpy(buffer.data() + align, frame.bytes.data() + slice.lumaOffset, slice.lumaSize);
    std::vector<int16_t> area(32 * 64, 0);
    ProResBitReader reader;
    ProResBitReaderInit(&reader, buffer.data() + align, uint32_t(slice.lumaSize));
    ProResDecodeCoefficients(&reader, area.data(), 5, 64, 6, ProResSelectScanTable(0, 0));
    EXPECT_EQ(area, expected) << "alignment " << align;
  }
}

TEST(ProResEntropy, EmptyOrZeroDataDecodesToZeros) {
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(3, 0), std::vector<uint8_t>(40, 0)})
    EXPECT_EQ(Decode(bytes, 4), std::vector<int16_t>(4 * 64, 0)) << bytes.size();
}

// The DC of block 0 (code 7 under 0xB8: -4), then difference codes; previous difference +3 first.
// Codes 0, 1, 2 give differences 0, -1, +1 after a positive difference and 0, +1, -1 after a negative one.
TEST(ProResEntropy, DcDifferencesFollowThePreviousSign) {
  struct Case {
    const char* bits;  // after the first DC
    int16_t dcs[3];    // of blocks 1 to 3
  } cases[] = {
      {"1001 10 1", {-5, -5, -5}},    // 0x70 code 1: -1; 0x28 code 0; 0x04 code 0
      {"1010 11 11", {-3, -4, -3}},   // code 2: +1; 0x28 code 1 after +1: -1; code 1 after -1: +1
      {"1011 100 1", {-6, -6, -6}},   // code 3: -2; 0x4D code 0; 0x04 code 0
      {"1001 0100 11", {-5, -6, -5}}, // -1; 0x28 code 2 after -1: -1; code 1 after -1: +1
  };
  for (const Case& c : cases) {
    const std::vector<int16_t> out = Decode(Bits(std::string("100111") + c.bits), 4);
    EXPECT_EQ(out[0], -4) << c.bits;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[size_t(k + 1) * 64], c.dcs[k]) << c.bits << " block " << k + 1;
  }
}

// Four blocks with DC 0, then pairs: the first run under 0x04 (previous run 4), the first level under
// 0x05 (previous level 2). 0x04 codes 0, 3, 4 as "1", "00100", "00101" and 15 as "000010000";
// 0x05 codes 0, 1, 2, 4 as "1", "01", "0010", "000100".
const char kFourZeroDcs[] = "100000 1000 1 1";

TEST(ProResEntropy, PairsGoCoefficientByCoefficientAcrossTheBlocks) {
  const int8_t* scan = ProResSelectScanTable(0, 0);
  const std::string dcs = kFourZeroDcs;
  std::vector<int16_t> out = Decode(Bits(dcs + "1 1 0"), 4);
  EXPECT_EQ(out[size_t(scan[1])], 1) << "run 0: coefficient 1 of block 0";
  out = Decode(Bits(dcs + "00100 1 1"), 4);
  EXPECT_EQ(out[3 * 64 + size_t(scan[1])], -1) << "run 3: coefficient 1 of the last block";
  out = Decode(Bits(dcs + "00101 1 0"), 4);
  EXPECT_EQ(out[size_t(scan[2])], 1) << "run 4: coefficient 2 of block 0";
  // With 16 positions kept over 4 blocks, the pair that reaches position 64 ends the component: run
  // 59 under 0x06 (after run 0) is "0000000111010", level 1 under 0x0A "1".
  out = Decode(Bits(dcs + "1 1 0" + "0000000111010 1 0"), 4, 16);
  int nonzero = 0;
  for (int16_t v : out) nonzero += v != 0;
  EXPECT_EQ(nonzero, 1);
}

// Pairs whose codewords take 9, 10 and 11 bits: the first two come from the pair table, the last
// from the codewords one by one.
TEST(ProResEntropy, TableAndSlowPathAgreeAtTheTenBitEdge) {
  const int8_t* scan = ProResSelectScanTable(0, 0);
  const std::string dcs = kFourZeroDcs;
  EXPECT_EQ(Decode(Bits(dcs + "00101 0010 0"), 4)[size_t(scan[2])], 3);               // 9 bits
  EXPECT_EQ(Decode(Bits(dcs + "000010000 1 1"), 4)[3 * 64 + size_t(scan[4])], -1);    // 10 bits
  EXPECT_EQ(Decode(Bits(dcs + "000010000 01 0"), 4)[3 * 64 + size_t(scan[4])], 2);    // 11 bits
  EXPECT_EQ(Decode(Bits(dcs + "00101 000100 1"), 4)[size_t(scan[2])], -5);            // 11 bits
}

TEST(ProResEntropy, DataEndingAfterTheDcsLeavesTheAcZero) {
  const std::vector<int16_t> out = Decode(Bits("100111 1010 11 11"), 4);
  EXPECT_EQ(out[3 * 64], -3);
  for (int k = 0; k < 4; ++k)
    for (int i = 1; i < 64; ++i) ASSERT_EQ(out[size_t(k) * 64 + size_t(i)], 0);
}

// Damaged data: a codeword longer than the window, a run above 2015 or a level above 16383 ends the
// component; what was decoded before stays, nothing after is written.
TEST(ProResEntropy, DamageEndsTheComponent) {
  const int8_t* scan = ProResSelectScanTable(0, 0);
  const std::string dcs = "100000 1000" + std::string(30, '1');  // 32 blocks with DC 0
  // After a first pair (run 0, level 1) the run codebook is 0x06: a 47-bit codeword, and run 2016.
  for (const std::string& tail : {std::string(24, '0') + std::string(40, '1'), std::string("000000000000 11111011111 1 0 1 1 0")}) {
    const std::vector<int16_t> out = Decode(Bits(dcs + "1 1 0" + tail), 32);
    EXPECT_EQ(out[size_t(scan[1])], 1);
    int nonzero = 0;
    for (int16_t v : out) nonzero += v != 0;
    EXPECT_EQ(nonzero, 1) << tail;
  }
}

}  // namespace
