#include "kivo/decode/kivo1_coefficients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kivo/decode/testing/kivo2_test_support.h"

namespace {

// The bits of a stream (in reading order) followed by the marker 1011 and zero words.
struct Stream {
  std::vector<uint8_t> bytes;
  Kivo1BitReader r;
  explicit Stream(std::string_view bits) {
    Kivo2TestBits b;
    b.Put(bits).Put("1011");
    bytes = b.bytes;
    bytes.resize((bytes.size() + 3) / 4 * 4 + 16, 0);
    Kivo1BrStart(&r, bytes.data(), bytes.size(), 0);
  }
  size_t Consumed() const { return r.next * 8 - r.count; }
  // True when the reader stands right before the marker.
  bool AtMarker() { return Kivo1BrBits(&r, 4) == 0b1101; }
};

TEST(Kivo1CoefScan, IsAPermutation) {
  std::vector<uint8_t> seen(Kivo1CoefScan, Kivo1CoefScan + 64);
  std::sort(seen.begin(), seen.end());
  for (int k = 0; k < 64; ++k) EXPECT_EQ(seen[k], k);
}

TEST(Kivo1ReadDctCoefficients, WorkedExamples) {
  struct Case {
    const char* what;
    std::string bits;
    std::vector<std::pair<int, int>> values;  // raster position, value; every other AC entry is 0
  };
  const Case cases[] = {
      {"no levels: four bits", "0000", {}},
      // Heads 4, 24, 44 not taken; single 1 taken, sign 0; singles 2 and 3 not taken.
      {"+1 at scan index 1 in 11 bits", "1000 000 1 0 0 0", {{1, 1}}},
      // Head 4 taken; its group: index 4 coded now (sign 1), 5 to 7 deferred; the head, now the rest
      // of its 16, not taken; heads 24 and 44 and the three singles not taken.
      {"-1 at scan index 4 in 16 bits", "1000 1 0 1 1 1 1 0 0 0 000", {{Kivo1CoefScan[4], -1}}},
      // Four levels; at level 3 single 1 takes magnitude bits 101 and sign 1; the other three levels
      // find nothing in the three heads and singles 2 and 3.
      {"level 3 magnitude 101 with sign 1 is -13", "0010 000 1 101 1 00 00000 00000 00000", {{1, -13}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream s(c.bits);
    int16_t coefs[64];
    std::fill(coefs, coefs + 64, int16_t(0x5555));
    Kivo1ReadDctCoefficients(coefs, &s.r);
    EXPECT_TRUE(s.AtMarker()) << "consumed " << s.Consumed();
    EXPECT_EQ(coefs[0], 0x5555) << "the DC entry is the caller's";
    for (int k = 1; k < 64; ++k) {
      int expected = 0;
      for (auto [at, v] : c.values) expected = at == k ? v : expected;
      EXPECT_EQ(coefs[k], expected) << "raster " << k;
    }
  }
}

// A deferred member comes back as a single from the next level on, the last deferred first.
TEST(Kivo1ReadDctCoefficients, DeferredMembersAreCodedAtLowerLevels) {
  // Two levels. Level 1: head 4 taken; index 4 now (magnitude bit 1, sign 0: +3), indexes 5 to 7
  // deferred; the rest of head 4 and everything else not taken. Level 0: singles 7, 6, 5 (prepended,
  // last first): 7 taken (sign 1: -1), 6 not, 5 taken (sign 0: +1); then the rest of the list.
  Stream s("0100 1 0 1 0 1 1 1 0 0 0 000  1 1 0 1 0 0 0 0 000");
  int16_t coefs[64] = {};
  Kivo1ReadDctCoefficients(coefs, &s.r);
  EXPECT_TRUE(s.AtMarker());
  EXPECT_EQ(coefs[Kivo1CoefScan[4]], 3);
  EXPECT_EQ(coefs[Kivo1CoefScan[7]], -1);
  EXPECT_EQ(coefs[Kivo1CoefScan[6]], 0);
  EXPECT_EQ(coefs[Kivo1CoefScan[5]], 1);
}

TEST(Kivo1ReadResidue, UpdateLimitStopsReadingAtOnce) {
  // Top level 0 (mask 1): heads not taken, the group at 0 taken, index 0 coded with sign 0: one
  // update, the limit of 0 reached in the middle of the group.
  Stream s("000 0 0 0 1 0 0");
  int8_t values[64] = {};
  Kivo1ReadResidue(values, &s.r, 0);
  EXPECT_TRUE(s.AtMarker());
  EXPECT_EQ(values[0], 1);
  for (int k = 1; k < 64; ++k) EXPECT_EQ(values[k], 0);
}

TEST(Kivo1ReadResidue, RefinementGrowsMagnitudes) {
  // Top level 2 (mask 4): group at 0: index 0 coded -4, index 1 coded +4, indexes 2 and 3 deferred.
  // Mask 2: both refined (-6, +6); singles 3 and 2, the heads: nothing. Mask 1: no refinement, the
  // walk finds nothing.
  Stream s("010 000 1 0 1 0 0 1 1  1 1 00 000  0 0 00 000");
  int8_t values[64] = {};
  Kivo1ReadResidue(values, &s.r, 127);
  EXPECT_TRUE(s.AtMarker());
  EXPECT_EQ(values[0], -6);
  EXPECT_EQ(values[1], 6);
  EXPECT_EQ(values[2], 0);
}

TEST(Kivo1ReadResidue, EightBitMagnitudesWrap) {
  // Top level 7 (mask 128): index 0 coded with sign 0 is +128, which as a signed byte is -128.
  Stream s("111 000 1 0 0");
  int8_t values[64] = {};
  Kivo1ReadResidue(values, &s.r, 0);
  EXPECT_TRUE(s.AtMarker());
  EXPECT_EQ(values[0], -128);
}

TEST(Kivo1ReadResidueAdd, AddsModulo256InRasterOrder) {
  // Mask 1: group at 0 taken: index 0 sign 1 (-1), index 1 sign 0 (+1), indexes 2 and 3 not coded.
  // Then the limit of 1 stops after the second update.
  Stream s("000 000 1 0 1 0 0");
  uint8_t ref[8 * 8], dst[8 * 8];
  for (int k = 0; k < 64; ++k) ref[k] = uint8_t(k == 0 ? 0 : k == 1 ? 255 : k);
  Kivo1ReadResidueAdd(dst, 8, &s.r, 1, ref, 8);
  EXPECT_TRUE(s.AtMarker());
  EXPECT_EQ(dst[Kivo1CoefScan[0]], 255);
  EXPECT_EQ(dst[Kivo1CoefScan[1]], 0);
  for (int k = 2; k < 64; ++k) EXPECT_EQ(dst[k], ref[k]);
}

}  // namespace
