#include "kivo/decode/kivo2_bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Kivo2BitReader, LeastSignificantBitFirstAndZerosPastTheEnd) {
  // Exactly sized, so a load past the end would show under ASan.
  std::vector<uint8_t> data = {0xA5, 0x3C, 0x81};
  Kivo2BitReader r;
  Kivo2BrInit(&r, data.data(), data.data() + data.size());
  EXPECT_EQ(Kivo2BrBit(&r), 1u);
  EXPECT_EQ(Kivo2BrBits(&r, 3), 0b010u);
  EXPECT_EQ(Kivo2BrBits(&r, 12), 0x3CAu);
  EXPECT_EQ(Kivo2BrOnes(&r, 11), 1u);  // 0x81: a 1, then the terminating 0
  EXPECT_EQ(Kivo2BrBits(&r, 6), 0b100000u);
  EXPECT_EQ(Kivo2BrPosition(&r), 24u);
  EXPECT_FALSE(Kivo2BrOverrun(&r));
  EXPECT_EQ(Kivo2BrBits(&r, 32), 0u);
  EXPECT_TRUE(Kivo2BrOverrun(&r));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Kivo2BrBits(&r, 32), 0u);
}

TEST(Kivo2BitReader, LongDataAlignAndSeek) {
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 1);
  Kivo2BitReader r;
  Kivo2BrInit(&r, data.data(), data.data() + data.size());
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(Kivo2BrBits(&r, 8), data[i]) << i;
  // A prefix of ones stops at the limit and consumes the next bit whatever it is.
  std::vector<uint8_t> ones = {0xFF, 0xFF, 0x00};
  Kivo2BrInit(&r, ones.data(), ones.data() + ones.size());
  Kivo2BrRefill(&r);
  EXPECT_EQ(Kivo2BrOnes(&r, 11), 11u);
  EXPECT_EQ(Kivo2BrPosition(&r), 12u);
  // Alignment counts 32 bits from the given byte; seeking starts with an empty buffer.
  Kivo2BrInit(&r, data.data(), data.data() + data.size());
  Kivo2BrSeek(&r, 6);
  Kivo2BrBits(&r, 5);
  Kivo2BrAlign32(&r, 6);
  EXPECT_EQ(Kivo2BrPosition(&r), 80u);
  EXPECT_EQ(Kivo2BrBits(&r, 8), data[10]);
}

// The decoders fill before every element whether or not bits are missing; the fields read must be
// those of a reader that refills only when short, up to and past the end of the data.
TEST(Kivo2BitReader, FillingWhenBitsAreLeftChangesNothing) {
  std::vector<uint8_t> data(29);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 73 + 5);
  Kivo2BitReader filled, refilled;
  Kivo2BrInit(&filled, data.data(), data.data() + data.size());
  Kivo2BrInit(&refilled, data.data(), data.data() + data.size());
  for (unsigned step = 0; step < 60; ++step) {
    const unsigned n = 1 + step * 7 % 23;
    Kivo2BrFill(&filled);
    ASSERT_EQ(Kivo2BrTake(&filled, n), Kivo2BrBits(&refilled, n)) << step;
    ASSERT_EQ(Kivo2BrPosition(&filled), Kivo2BrPosition(&refilled)) << step;
  }
  EXPECT_TRUE(Kivo2BrOverrun(&filled));
}

}  // namespace
