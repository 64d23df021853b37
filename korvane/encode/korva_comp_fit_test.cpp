/*
 * Checks the block fitting on small palettes whose distances can be worked out by hand, then on
 * random blocks with several participants. The hand-made cases cover rounding, the exact kinds
 * that end a fit early, the choice of window colours and the order of the tests that decide
 * whether a block is fitted. The last test takes a run with one participant as the reference,
 * checks it against direct fits, and compares the runs with more participants to it byte by byte.
 */
#include "korvane/encode/korva_comp_fit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "korvane/encode/testing/palette_test_support.h"

namespace {

// Entry i: grey level i, so that distances grow with the index difference (100 x sqrt(3) x |i - j|).
std::unique_ptr<KorvaFitTables> GreyTables(uint32_t first, uint32_t end) {
  uint8_t palette[768];
  // Three bytes in a row share the value i / 3, so the channels of an entry are equal.
  for (uint32_t i = 0; i < 768; ++i) palette[i] = uint8_t(i / 3);
  // The tables take more than 256 KiB, so they are kept on the heap and not on the stack.
  auto t = std::make_unique<KorvaFitTables>();
  KorvaCompFitTablesFill(t.get(), palette, first, end);
  return t;
}

std::vector<uint8_t> Block(std::initializer_list<int> pixels) { return std::vector<uint8_t>(pixels.begin(), pixels.end()); }

TEST(KorvaCompFit, DistanceTableRoundsToTheNearest) {
  // Entry 0 and the entries from 6 on stay black, so distances to entry 0 are the lengths of the
  // colours themselves.
  uint8_t palette[768] = {};
  palette[3] = 1, palette[4] = 1;                     // entry 1: sqrt(2) = 1.41 -> 100
  palette[6] = 1, palette[7] = 1, palette[8] = 1;     // entry 2: sqrt(3) = 1.73 -> 200
  palette[9] = 3, palette[10] = 4;                    // entry 3: 5 -> 500
  palette[12] = 2, palette[13] = 2, palette[14] = 1;  // entry 4: 3 -> 300
  palette[15] = 1, palette[16] = 2, palette[17] = 1;  // entry 5: sqrt(6) = 2.45 -> 200
  auto t = std::make_unique<KorvaFitTables>();
  KorvaCompFitTablesFill(t.get(), palette, 0, 256);
  EXPECT_EQ(t->distance[0][1], 100u);
  EXPECT_EQ(t->distance[0][2], 200u);
  EXPECT_EQ(t->distance[3][0], 500u);
  EXPECT_EQ(t->distance[0][4], 300u);
  EXPECT_EQ(t->distance[0][5], 200u);
  EXPECT_EQ(t->distance[7][7], 0u);
  EXPECT_EQ(t->brightness[4], 5u);
}

TEST(KorvaCompFit, OneIndexIsSolidOnly) {
  auto t = GreyTables(0, 256);
  KorvaBlockFit fit;
  // The expected colour is the index itself with error 0; the other three kinds must be marked as
  // not fitted.
  const std::vector<uint8_t> p(16, 77);
  KorvaCompFitBlock(p.data(), *t, &fit);
  EXPECT_EQ(fit.solidError, 0u);
  EXPECT_EQ(fit.solidColour, 77);
  EXPECT_EQ(fit.twoError, KorvaFitNotFitted);
  EXPECT_EQ(fit.quadsError, KorvaFitNotFitted);
  EXPECT_EQ(fit.doubledError, KorvaFitNotFitted);
}

TEST(KorvaCompFit, TwoIndicesKeepTheirColours) {
  auto t = GreyTables(100, 120);  // the block's own indices lie outside the window
  KorvaBlockFit fit;
  // a = 10 seen first, b = 200; pixel 15 is a: X = a, Y = b.
  const auto p1 = Block({10, 200, 200, 10, 10, 10, 10, 10, 200, 10, 10, 10, 10, 10, 10, 10});
  KorvaCompFitBlock(p1.data(), *t, &fit);
  // Pixels 1, 2 and 8 hold 200, which sets bits 1, 2 and 8: 0x0106.
  EXPECT_EQ(fit.twoWord, 200u << 24 | 10u << 16 | 0x0106);
  EXPECT_EQ(fit.twoError, 0u);
  EXPECT_EQ(fit.doubledError, KorvaFitNotFitted);  // the two-colour fit is exact
  // Pixel 15 is b: the pattern is inverted and the colours swap, so that bit 15 is clear.
  const auto p2 = Block({10, 200, 200, 10, 10, 10, 10, 10, 200, 10, 10, 10, 10, 10, 10, 200});
  KorvaCompFitBlock(p2.data(), *t, &fit);
  // Bit 15 joins the pattern, 0x8106, and the inverted 0x7EF9 is stored with 10 and 200 in each
  // other's place.
  EXPECT_EQ(fit.twoWord, 10u << 24 | 200u << 16 | (0x8106 ^ 0xFFFF));
  // Solid and quads come from the window.
  EXPECT_TRUE(fit.solidColour >= 100 && fit.solidColour < 120);
  // The exception for two distinct indices holds for the two-colour kind alone.
  for (uint8_t q : fit.quads) EXPECT_TRUE(q >= 100 && q < 120);
  // Reading rows back gives the block's own pixels, so the swap of colours and pattern has not
  // changed the picture.
  EXPECT_EQ(KorvaCompTwoColourRow(fit.twoWord, 0), 10u | 200u << 8 | 200u << 16 | 10u << 24);
  EXPECT_EQ(KorvaCompTwoColourRow(fit.twoWord, 3), 10u | 10u << 8 | 10u << 16 | 200u << 24);
}

TEST(KorvaCompFit, ThreeOrMoreIndicesUseWindowColours) {
  // Greys, with entry 1 at 200 and a window of entries 0 and 1 only.
  uint8_t palette[768] = {};
  for (uint32_t i = 0; i < 768; ++i) palette[i] = uint8_t(i / 3);
  palette[3] = palette[4] = palette[5] = 200;
  auto t = std::make_unique<KorvaFitTables>();
  KorvaCompFitTablesFill(t.get(), palette, 0, 2);
  KorvaBlockFit fit;
  // Indices 0 (black), 1 (200) and 100 (grey 100, equally far from both): it goes to Y.
  const auto p = Block({0, 1, 0, 100, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0});
  // Index 100 is 17300 from both extremes. The split by distance puts it with black, the split by
  // brightness with 200, as 16 x 300 is above the total of 3900. Both cost 17300, so the first
  // split stays.
  KorvaCompFitBlock(p.data(), *t, &fit);
  const uint32_t x = fit.twoWord >> 16 & 255, y = fit.twoWord >> 24;
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 1u);
  EXPECT_TRUE(fit.twoWord & 1u << 3);
  EXPECT_EQ(fit.twoError, t->distance[100][1]);
  // Neither the two-colour nor the quarter fit is exact here, so the doubled rows have to be
  // fitted.
  EXPECT_NE(fit.doubledError, KorvaFitNotFitted);
  for (uint8_t d : fit.doubled) EXPECT_LT(d, 2);
}

TEST(KorvaCompFit, ExactQuadsNeedNoDoubledRows) {
  auto t = GreyTables(0, 256);
  KorvaBlockFit fit;
  // Each 2 x 2 quarter holds a single index, and the window takes in the whole palette, so each
  // quarter keeps its index at no error.
  const auto p = Block({1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4});
  KorvaCompFitBlock(p.data(), *t, &fit);
  EXPECT_EQ(fit.quadsError, 0u);
  EXPECT_EQ(fit.doubledError, KorvaFitNotFitted);
  EXPECT_EQ(std::vector<uint8_t>(fit.quads, fit.quads + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(KorvaCompFit, NeedsFit) {
  auto t = GreyTables(10, 200);
  const std::vector<uint8_t> same(16, 50), other(16, 60);
  std::vector<uint8_t> outside(16, 50);
  // Index 3 lies below the window's start of 10.
  outside[5] = 3;
  struct Case {
    const char* name;
    const std::vector<uint8_t>& previousDecoded;
    const std::vector<uint8_t>& current;
    const std::vector<uint8_t>& previousInput;
    bool key, paletteChanged, expected;
  };
  // The cases follow the order of the tests in the function. The second one passes three equal
  // blocks, so that nothing but the window test can ask for a fit; the third sets paletteChanged
  // to show that equality is tested first.
  const Case cases[] = {
      {"key frame", same, same, same, true, false, true},
      {"previous decoded outside the window", outside, outside, outside, false, false, true},
      {"equal to the previous decoded block", same, same, other, false, true, false},
      {"palette changed", same, other, other, false, true, true},
      {"input unchanged", same, other, other, false, false, false},
      {"input changed", same, other, same, false, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KorvaCompBlockNeedsFit(c.previousDecoded.data(), c.current.data(), c.previousInput.data(), c.key,
                                     c.paletteChanged, *t),
              c.expected)
        << c.name;
  // Different indices of one colour: no skip error, no fit.
  uint8_t palette[768] = {};
  auto equal = std::make_unique<KorvaFitTables>();
  KorvaCompFitTablesFill(equal.get(), palette, 0, 256);
  // paletteChanged is set, so the result also shows that a skip error of 0 is looked at before the
  // palette flag.
  EXPECT_FALSE(KorvaCompBlockNeedsFit(same.data(), other.data(), same.data(), false, true, *equal));
}

void RunAll(FrameJobParticipant participant, void* job) { PaletteTestDispatcher(participant, job); }

TEST(KorvaCompFit, WorkersAgree) {
  // The fixed seed gives the same blocks in every run of the test.
  std::mt19937 rng(110);
  uint8_t palette[768];
  for (uint8_t& b : palette) b = uint8_t(rng());
  auto t = std::make_unique<KorvaFitTables>();
  KorvaCompFitTablesFill(t.get(), palette, 20, 230);
  // Ten full items of 64 blocks and a last one of 60, so the short item is covered too.
  const uint32_t blocks = 700;
  std::vector<uint8_t> current(16 * blocks), previousDecoded(16 * blocks), previousInput(16 * blocks);
  for (uint32_t b = 0; b < blocks; ++b)
    for (uint32_t k = 0; k < 16; ++k) {
      const uint32_t at = 16 * b + k;
      // Runs of equal blocks, few colours in most, unchanged input now and then.
      current[at] = b % 5 == 1 ? current[at - 16] : uint8_t(20 + rng() % (b % 3 == 0 ? 3 : 200));
      // Indices stay between 20 and 219, inside the window of 20 to 229, so the window test does
      // not force fits here.
      previousDecoded[at] = b % 7 == 0 ? current[at] : uint8_t(20 + rng() % 200);
      previousInput[at] = b % 4 == 0 ? current[at] : uint8_t(rng());
    }
  std::vector<KorvaBlockFit> reference;
  std::vector<uint8_t> referenceFitted;
  // One participant comes first because its results become the reference for the others.
  for (uint32_t participants : {1u, 2u, 8u}) {
    std::vector<KorvaBlockFit> fits(blocks);
    // The job writes 0 or 1, so a 9 left over shows a block that was not reached.
    std::vector<uint8_t> fitted(blocks, 9);
    // Blocks that are not fitted are compared as well, so their slots need a known content,
    // padding included.
    std::memset(fits.data(), 0, fits.size() * sizeof(KorvaBlockFit));
    KorvaFitJob job{t.get(), current.data(), previousDecoded.data(), previousInput.data(), false, false, blocks,
                    fits.data(), fitted.data(), 0};
    g_palette_test_participants = participants;
    RunAll(KorvaCompFitBlocksJob, &job);
    if (participants == 1) {
      reference = fits;
      referenceFitted = fitted;
      for (uint32_t b = 0; b < blocks; ++b) {
        if (!fitted[b]) continue;
        KorvaBlockFit alone;
        // A direct fit must equal the job's result, also where the job copied it from the block
        // before.
        KorvaCompFitBlock(&current[16 * b], *t, &alone);
        ASSERT_EQ(std::memcmp(&alone, &fits[b], sizeof alone), 0) << b;
      }
      continue;
    }
    EXPECT_EQ(fitted, referenceFitted);
    EXPECT_EQ(std::memcmp(fits.data(), reference.data(), fits.size() * sizeof(KorvaBlockFit)), 0);
  }
}

}  // namespace
