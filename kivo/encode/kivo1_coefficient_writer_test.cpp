/*
 * Checks the coefficient and residue writers against hand-worked bit strings and against the
 * decoder's readers. A round trip writes a block into a TestStream, flushes it, starts a
 * Kivo1BitReader on the same buffer and compares the values that come back. A known marker written
 * behind the block shows whether the reader stops on the bit where the writer stopped. The
 * coefficient tests also hold Kivo1DctCost to the written length, since it works out the size
 * without producing bits.
 */
#include "kivo/encode/kivo1_coefficient_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "kivo/decode/kivo1_coefficients.h"
#include "kivo/encode/testing/kivo2_test_bit_reader.h"

namespace {

std::string DctBits(const int16_t coefs[64]) {
  TestStream s;
  Kivo1WriteDctCoefficients(&s.w, coefs);
  return s.Bits();
}

TEST(Kivo1CoefficientWriter, SmallBlocksAreWrittenBitForBit) {
  int16_t block[64] = {};
  EXPECT_EQ(DctBits(block), "0000");
  EXPECT_EQ(Kivo1DctCost(block), 4u);

  block[Kivo1CoefScan[1]] = 1;  // N = 1; heads 4, 24, 44: 0; single 1: 1, sign 0; singles 2, 3: 0
  EXPECT_EQ(DctBits(block), "1000" "000" "10" "00");
  EXPECT_EQ(Kivo1DctCost(block), 11u);

  block[Kivo1CoefScan[1]] = 0;
  block[Kivo1CoefScan[4]] = -1;  // head 4: 1; group 0 + sign 1, 1, 1, 1; head 8: 0; heads 24, 44; singles
  EXPECT_EQ(DctBits(block), "1000" "1" "01" "111" "0" "00" "000");
  // 4 bits of level count, 3 for the singles, 7 for head 4 (hit, four member bits, sign, miss as a
  // head of 16) and 1 for each other head: 16.
  EXPECT_EQ(Kivo1DctCost(block), 16u);

  // Level 3 with magnitude bits 101 and sign 1: -13, at scan index 2.
  block[Kivo1CoefScan[4]] = 0;
  block[Kivo1CoefScan[2]] = -13;
  // Each of levels 3, 2 and 1 still takes five 0 bits, for three heads and singles 1 and 3; single
  // 2 left the list once it was coded.
  EXPECT_EQ(DctBits(block), "0010" "000" "0" "1" "101" "1" "0" "00000" "00000" "00000");
}

TEST(Kivo1CoefficientWriter, RandomBlocksRoundTripAndCostWhatIsWritten) {
  std::mt19937 rng(11);
  for (int round = 0; round < 4000; ++round) {
    int16_t block[64] = {};
    const int filled = int(rng() % 64);
    const int range = 1 << (rng() % 16);
    for (int i = 0; i < filled; ++i) {
      int v = int(rng() % range);
      if (v > 32767) v = 32767;
      block[1 + rng() % 63] = int16_t(rng() & 1 ? -v : v);
    }
    // Round 0 fills all 63 entries with the largest magnitude, so all 15 levels are used.
    if (round == 0)
      for (int k = 1; k < 64; ++k) block[k] = int16_t(k & 1 ? 32767 : -32767);
    TestStream s;
    Kivo1WriteDctCoefficients(&s.w, block);
    Kivo2EncPutBits(&s.w, 0xA, 4);  // the caller's quantiser field follows
    const size_t written = s.count() - 4;
    ASSERT_EQ(Kivo1DctCost(block), written) << round;
    Kivo2EncFlush(&s.w);
    Kivo1BitReader r;
    Kivo1BrStart(&r, s.buffer.data(), s.buffer.size(), 0);
    int16_t back[64];
    // Entry 0 is not part of the coefficient stream, so the reader has to leave this value alone.
    back[0] = 777;
    Kivo1ReadDctCoefficients(back, &r);
    for (int k = 1; k < 64; ++k) ASSERT_EQ(back[k], block[k]) << round << " " << k;
    ASSERT_EQ(back[0], 777);
    ASSERT_EQ(Kivo1BrBits(&r, 4), 0xAu) << round;
  }
}

TEST(Kivo1CoefficientWriter, AnAllZeroResidueWritesNothing) {
  // The 3-bit field holds the top level minus 1 and cannot express "no levels", so the return
  // value alone reports a zero block.
  const int8_t zero[64] = {};
  TestStream s;
  EXPECT_EQ(Kivo1WriteResidue(&s.w, zero), 0);
  EXPECT_EQ(s.count(), 0u);
}

// Each set magnitude bit is one update: the top bit when the value becomes significant, a lower
// one when it is refined. -6 (110) counts 2, -128 counts 1.
uint32_t Updates(const int8_t residue[64]) {
  uint32_t n = 0;
  for (int k = 0; k < 64; ++k) n += uint32_t(std::popcount(uint8_t(residue[k] < 0 ? -residue[k] : residue[k])));
  return n;
}

TEST(Kivo1CoefficientWriter, RandomResiduesRoundTripWithinTheUpdateLimit) {
  std::mt19937 rng(5);
  for (int round = 0; round < 4000; ++round) {
    int8_t residue[64] = {};
    const int filled = 1 + int(rng() % 24);
    const int range = 2 << (rng() % 8);
    for (int i = 0; i < filled; ++i) residue[rng() % 64] = int8_t(int(rng() % range) - range / 2);
    if (round % 7 == 0) residue[rng() % 64] = -128;
    const uint32_t updates = Updates(residue);
    if (updates == 0 || updates > 128) continue;
    // A limit of n lets n + 1 updates through. With 100 updates the result lies between 99 and
    // 127.
    const uint32_t limit = updates - 1 + rng() % (128 - updates + 1);  // 7 bits, at least updates - 1
    TestStream s;
    ASSERT_EQ(Kivo1WriteResidue(&s.w, residue), 1);
    Kivo2EncPutBits(&s.w, 0x5A, 8);
    Kivo2EncFlush(&s.w);
    Kivo1BitReader r;
    Kivo1BrStart(&r, s.buffer.data(), s.buffer.size(), 0);
    int8_t back[64];
    Kivo1ReadResidueBlock(back, &r, limit);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(back[k], residue[k]) << round << " " << k;
    // At exactly updates - 1 the reader stops on the last update and may leave 0 bits unread, so
    // the marker's position is not known.
    if (limit > updates - 1) {  // the whole residue was read
      ASSERT_EQ(Kivo1BrBits(&r, 8), 0x5Au) << round;
    }
  }
}

TEST(Kivo1CoefficientWriter, TheUpdateLimitCutsTheResidueAfterItsFirstUpdates) {
  int8_t residue[64] = {};
  residue[Kivo1CoefScan[5]] = -6;  // 110: significant at 4, refined at 2, not at 1
  residue[Kivo1CoefScan[0]] = 3;   // 011: significant at 2, refined at 1
  TestStream s;
  ASSERT_EQ(Kivo1WriteResidue(&s.w, residue), 1);
  Kivo2EncFlush(&s.w);
  // Refinement comes before the walk on each level, so -4 becomes -6 before 3 first shows as 2.
  // The 0 bit refining -6 at level 1 is not an update.
  const int8_t expected[4][2] = {{-4, 0}, {-6, 0}, {-6, 2}, {-6, 3}};  // after 1, 2, 3, 4 updates
  for (uint32_t limit = 0; limit < 4; ++limit) {
    Kivo1BitReader r;
    Kivo1BrStart(&r, s.buffer.data(), s.buffer.size(), 0);
    int8_t back[64];
    Kivo1ReadResidueBlock(back, &r, limit);
    EXPECT_EQ(back[Kivo1CoefScan[5]], expected[limit][0]) << limit;
    EXPECT_EQ(back[Kivo1CoefScan[0]], expected[limit][1]) << limit;
  }
}

}  // namespace
