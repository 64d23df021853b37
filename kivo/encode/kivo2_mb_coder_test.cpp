// The macroblock coder: its quantiser search and lambda on their own, then whole frames coded
// macroblock by macroblock, packed and decoded by the player's decoder, which must rebuild exactly the
// encoder's reconstruction: key frames, static and panning delta frames over a photo, with and without
// alpha and the fifth plane, at qualities that drive the quantisers across 0..36, in every VAQ mode, and
// frames of awkward sizes.
#include "kivo/encode/kivo2_mb_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kivo/encode/testing/kivo2_mb_test_driver.h"

namespace {

// ---- Pieces of the choice -----------------------------------------------------------------------

// Costs with one minimum: the search finds it in about a dozen tries from any start.
TEST(Kivo2MbCoder, QuantiserSearchFindsTheMinimumInFewTries) {
  struct Case {
    int start, minimum;
  } cases[] = {{16, 16}, {16, 0}, {16, 36}, {16, 23}, {0, 36}, {36, 5}, {3, 29}, {30, 11}};
  for (const Case& c : cases) {
    Kivo2EncQuantSearch s;
    Kivo2EncQuantSearchStart(&s);
    int q = c.start, tries = 0;
    std::vector<int> order;
    while (q >= 0) {
      order.push_back(q);
      ++tries;
      q = Kivo2EncQuantSearchStep(&s, q, 100.0 + std::abs(q - c.minimum) * 7.0, 1.0);
    }
    EXPECT_EQ(Kivo2EncQuantBest(&s), c.minimum) << c.start << " to " << c.minimum;
    EXPECT_LE(tries, 12) << c.start << " to " << c.minimum;
    std::sort(order.begin(), order.end());
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end()) << "an index tried twice";
  }
}

// Costs rising with the index: from 16 the steps reach 0 at once, then narrow around it. From 36 with
// costs falling: the steps narrow below it, and index 0 is looked at once at the end only for a large
// lambda.
TEST(Kivo2MbCoder, QuantiserSearchOrderAndTheLastLookAtZero) {
  auto run = [](int start, double lambda, double (*cost)(int)) {
    Kivo2EncQuantSearch s;
    Kivo2EncQuantSearchStart(&s);
    std::vector<int> order;
    for (int q = start; q >= 0; q = Kivo2EncQuantSearchStep(&s, q, cost(q), lambda)) order.push_back(q);
    return order;
  };
  auto rising = [](int q) { return double(q); };
  EXPECT_EQ(run(16, 1.0, rising), (std::vector<int>{16, 8, 0, 4, 2, 1}));
  auto falling = [](int q) { return double(100 - q); };
  EXPECT_EQ(run(36, 1.0, falling), (std::vector<int>{36, 28, 32, 34, 35}));
  EXPECT_EQ(run(36, 20000.0, falling), (std::vector<int>{36, 28, 32, 34, 35, 0}));
  // An index that cannot be coded counts as infinitely expensive and the search moves on.
  auto broken = [](int q) { return q >= 12 ? 1e300 : double(20 - q); };
  const std::vector<int> order = run(16, 1.0, broken);
  EXPECT_EQ(order.front(), 16);
  EXPECT_NE(std::find(order.begin(), order.end(), 11), order.end());
}

// Whether the search ends after an index is what the step says when that index comes out cheapest and
// when it does not, at every try of searches that take different paths.
TEST(Kivo2MbCoder, QuantiserSearchKnowsItsLastTry) {
  struct Case {
    int start;
    double lambda;
    double (*cost)(int);
  } cases[] = {{16, 1.0, [](int q) { return double(q); }},
               {36, 20000.0, [](int q) { return double(100 - q); }},
               {16, 20000.0, [](int q) { return std::abs(q - 13) * 5.0 + (q & 3); }},
               {5, 1.0, [](int q) { return q >= 12 ? 1e300 : double(q % 5); }},
               {30, 20000.0, [](int q) { return double((q * 7) % 11); }}};
  int lastTries = 0;
  for (const Case& c : cases) {
    Kivo2EncQuantSearch s;
    Kivo2EncQuantSearchStart(&s);
    for (int q = c.start; q >= 0;) {
      Kivo2EncQuantSearch cheapest = s, dearer = s;
      const bool endsIfCheapest = Kivo2EncQuantSearchStep(&cheapest, q, -1.0, c.lambda) < 0;
      const bool endsIfNot = s.best >= 0 && Kivo2EncQuantSearchStep(&dearer, q, 2e300, c.lambda) < 0;
      const bool ends = Kivo2EncQuantSearchEndsAfter(&s, q, c.lambda);
      EXPECT_EQ(ends, endsIfCheapest && (s.best < 0 || endsIfNot)) << c.start << " at " << q;
      lastTries += ends;
      q = Kivo2EncQuantSearchStep(&s, q, c.cost(q), c.lambda);
    }
  }
  EXPECT_GE(lastTries, 2);
}

TEST(Kivo2MbCoder, VaqBoundsHoldTheActivity) {
  struct Case {
    uint32_t mode;
    double lower, upper;
  } cases[] = {{0, 0.5, 2.0}, {1, 1.0, 1.0}, {2, 0.75, 1.3333}, {3, 0.25, 4.0}, {7, 0.5, 2.0}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Kivo2EncMacroblockLambda(8.0, 0.0, c.mode), 8.0 / c.lower) << c.mode;
    EXPECT_DOUBLE_EQ(Kivo2EncMacroblockLambda(8.0, 1e18, c.mode), 8.0 / c.upper) << c.mode;
  }
  // Inside the bounds: a = sqrt(energy) / 1024.
  EXPECT_DOUBLE_EQ(Kivo2EncMacroblockLambda(3.0, 1024.0 * 1024.0, 0), 3.0);
  EXPECT_DOUBLE_EQ(Kivo2EncMacroblockLambda(3.0, 1536.0 * 1536.0, 3), 2.0);
}

TEST(Kivo2MbCoder, PlaneStorageCountsCodedBlocks) {
  Kivo2EncCoefChoice choice[4] = {};
  EXPECT_EQ(Kivo2EncPlaneStorage(choice, 4), 4u);
  choice[0].flags = 1, choice[0].count[0] = 1;  // 4 + 8 + 2 = 14 -> 16
  EXPECT_EQ(Kivo2EncPlaneStorage(choice, 4), 16u);
  choice[3].flags = 0x10008, choice[3].count[3] = 63;  // + 8 + 126 = 148
  EXPECT_EQ(Kivo2EncPlaneStorage(choice, 4), 148u);
  EXPECT_EQ(Kivo2EncPlaneStorage(choice, 1), 16u);
}

// ---- Whole frames through the decoder -----------------------------------------------------------

const Kivo2TestPhoto& Photo() {
  static const Kivo2TestPhoto photo = Kivo2TestLoadPhoto(Kivo2TestPhotoPath(), 480, 270);
  return photo;
}

#define NEED_PHOTO()                                                               \
  if (Photo().Empty()) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick"

// A flat picture, which a key frame rebuilds exactly.
Kivo2TestPicture Flat(int width, int height) {
  return Kivo2TestMakePicture(width, height, [](int p, int, int) { return p == 0 ? 100 : p == 1 ? 90 : 160; });
}

TEST(Kivo2MbCoder, KeyFramesAreAllIntraAndDecodeExactly) {
  NEED_PHOTO();
  Kivo2TestMbEncoderOptions o;
  o.width = 160, o.height = 96;
  Kivo2TestMbEncoder enc(o);
  Kivo2TestPanOptions pan;
  pan.width = o.width, pan.height = o.height;
  for (double quality : {0.01, 1.0, 100.0}) {
    const Kivo2TestMbFrame f = enc.Code(Kivo2TestPanFrame(Photo(), pan, 0), quality, true);
    EXPECT_EQ(f.kinds[kKivo2MbIntra], 15) << quality;
    EXPECT_EQ(enc.DecodeAndCompare(), "") << quality;
  }
}

// A static picture: every macroblock of the delta frame is a copy, coded by its kind alone against the
// kind list: the first of a row against 2, 3, 1, 0 (0, 0, 0), then the list has moved copy forward.
TEST(Kivo2MbCoder, StaticDeltaFrameIsCopiesOfOneToThreeBits) {
  Kivo2TestMbEncoderOptions o;
  o.width = 160, o.height = 64;
  Kivo2TestMbEncoder enc(o);
  enc.Code(Flat(o.width, o.height), 1.0, true);
  ASSERT_EQ(enc.DecodeAndCompare(), "");
  const Kivo2TestMbFrame f = enc.Code(Flat(o.width, o.height), 1.0, false);
  EXPECT_EQ(f.kinds[kKivo2MbCopy], 10);
  const uint32_t expected[5] = {3, 2, 1, 1, 1};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(enc.Macroblock(i).bestBits, expected[i % 5]) << i;
    EXPECT_EQ(enc.Macroblock(i).bits[0] & ((1u << expected[i % 5]) - 1), i % 5 == 0 ? 0u : i % 5 == 1 ? 2u : 1u) << i;
  }
  EXPECT_EQ(enc.DecodeAndCompare(), "");
}

// New luma texture over an unchanged picture: the luma residual is coded, the chroma residual (none)
// is not worth its bits, so motion macroblocks with residual carry chroma flag 0 and no chroma planes.
TEST(Kivo2MbCoder, ChromaResidualThatDoesNotPayIsLeftOut) {
  NEED_PHOTO();
  Kivo2TestMbEncoderOptions o;
  o.width = 128, o.height = 96;
  Kivo2TestMbEncoder enc(o);
  Kivo2TestPanOptions pan;
  pan.width = o.width, pan.height = o.height;
  enc.Code(Kivo2TestPanFrame(Photo(), pan, 0), 50.0, true);
  ASSERT_EQ(enc.DecodeAndCompare(), "");
  Kivo2TestPicture next = enc.Decoded();
  for (int y = 0; y < next.lumaHeight; ++y) {
    for (int x = 0; x < next.lumaWidth; ++x) {
      uint8_t& v = next.Row(kKivo2PlaneLuma, y)[x];
      v = uint8_t(std::clamp(int(v) + ((x / 4 + y / 4) % 2 ? 24 : -24), 0, 255));
    }
  }
  const Kivo2TestMbFrame f = enc.Code(next, 50.0, false);
  ASSERT_GT(f.kinds[kKivo2MbMotionResidual], 0);
  for (int i = 0; i < 12; ++i) {
    const Kivo2EncMacroblock& mb = enc.Macroblock(i);
    if (mb.kind != kKivo2MbMotionResidual) continue;
    EXPECT_GT(mb.planeBytes[kKivo2PlaneLuma], 4u) << i;
    EXPECT_EQ(mb.planeBytes[kKivo2PlaneU], 0u) << i;
    EXPECT_EQ(mb.planeBytes[kKivo2PlaneV], 0u) << i;
  }
  EXPECT_EQ(enc.DecodeAndCompare(), "");
}

// Pans over the photo: a key frame and delta frames moving by whole pixels across and half pixels
// down, at qualities that take the quantisers from 0 well into the coarse half, in every VAQ mode, with
// and without alpha and the fifth plane, one and several slices.
TEST(Kivo2MbCoder, PhotoPansDecodeToTheReconstruction) {
  NEED_PHOTO();
  struct Case {
    double quality;
    uint32_t vaq;
    bool alpha, hdr;
    int dx, dy;  // whole pixels across, half pixels down per frame
    std::vector<int> slices;
  } cases[] = {
      {1e-4, 0, false, false, 3, 1, {}},   {0.05, 1, true, false, -2, 2, {2}}, {1.0, 2, false, true, 5, 0, {}},
      {30.0, 3, true, true, 4, 1, {1, 2}}, {2000.0, 0, true, false, 0, 4, {}}, {3e4, 2, false, false, -4, -1, {3}},
  };
  int lowest = 36, highest = 0;
  for (const Case& c : cases) {
    Kivo2TestMbEncoderOptions o;
    o.width = 192, o.height = 120;
    o.alpha = c.alpha, o.hdr = c.hdr, o.vaqMode = c.vaq, o.sliceStartRows = c.slices;
    Kivo2TestMbEncoder enc(o);
    Kivo2TestPanOptions pan;
    pan.width = o.width, pan.height = o.height, pan.dx = c.dx, pan.halfDy = c.dy;
    pan.alphaKind = c.alpha ? 1 : 0, pan.hdr = c.hdr;
    for (int t = 0; t < 3; ++t) {
      enc.Code(Kivo2TestPanFrame(Photo(), pan, t + 4), c.quality, t == 0);
      for (uint32_t i = 0; i < enc.Context().mbCount; ++i) {
        const Kivo2EncMacroblock& mb = enc.Macroblock(int(i));
        if (mb.kind == kKivo2MbIntra || mb.kind == kKivo2MbMotionResidual) {
          const int q = mb.quantiser[mb.kind == kKivo2MbIntra ? 0 : 1];
          lowest = std::min(lowest, q), highest = std::max(highest, q);
        }
      }
      ASSERT_EQ(enc.DecodeAndCompare(), "") << "quality " << c.quality << " frame " << t;
    }
  }
  EXPECT_LE(lowest, 2);
  EXPECT_GE(highest, 20);
}

// Loud noise at low qualities: only coarse quantisers pay for their coefficients (lower still, none
// does and the quantiser no longer matters), and they decode exactly too.
TEST(Kivo2MbCoder, NoiseAtLowQualityTakesCoarseQuantisers) {
  Kivo2TestMbEncoderOptions o;
  o.width = 128, o.height = 64;
  int highest = 0;
  for (double e : {-5.5, -5.0, -4.5}) {
    Kivo2TestMbEncoder enc(o);
    for (int t = 0; t < 2; ++t) {
      const Kivo2TestPicture noise = Kivo2TestMakePicture(o.width, o.height, [t](int p, int x, int y) {
        const uint32_t h = uint32_t(x * 7919 + y * 104729 + p * 31 + t * 17) * 2654435761u;
        return int(h >> 24);
      });
      enc.Code(noise, std::exp2(e), t == 0);
      for (int i = 0; i < 8; ++i) {
        const Kivo2EncMacroblock& mb = enc.Macroblock(i);
        if (mb.kind == kKivo2MbIntra || mb.kind == kKivo2MbMotionResidual) {
          highest = std::max(highest, int(mb.quantiser[mb.kind == kKivo2MbIntra ? 0 : 1]));
        }
      }
      ASSERT_EQ(enc.DecodeAndCompare(), "") << "quality 2^" << e << " frame " << t;
    }
  }
  EXPECT_GE(highest, 30);
}

// Masked alpha: colours under zero alpha are filled from what is visible, invisible quarters are
// ignored and motion predictions replace the invisible source, so the frames cost fewer bits than
// the same frames with every colour kept, and still decode to the reconstruction.
TEST(Kivo2MbCoder, MaskedAlphaSpendsLessAndDecodesExactly) {
  NEED_PHOTO();
  uint64_t bits[2] = {};
  for (int masked = 0; masked < 2; ++masked) {
    Kivo2TestMbEncoderOptions o;
    o.width = 240, o.height = 136, o.alpha = true, o.maskedAlpha = masked != 0;
    Kivo2TestMbEncoder enc(o);
    Kivo2TestPanOptions pan;
    pan.width = o.width, pan.height = o.height, pan.dx = 3, pan.dy = 2, pan.alphaKind = 1;
    for (int t = 0; t < 3; ++t) {
      bits[masked] += enc.Code(Kivo2TestPanFrame(Photo(), pan, t + 10), 2.0, t == 0).bits;
      EXPECT_EQ(enc.Context().maskedAlpha, masked != 0);
      ASSERT_EQ(enc.DecodeAndCompare(), "") << "masked " << masked << " frame " << t;
    }
  }
  EXPECT_LT(bits[1], bits[0] * 9 / 10);
}

// Frames of one macroblock, partly visible macroblocks, and alpha planes that are transparent
// everywhere or one value (not coded).
TEST(Kivo2MbCoder, AwkwardSizesAndAlphaDecodeExactly) {
  NEED_PHOTO();
  struct Case {
    int width, height;
    int alphaKind;
    uint8_t constantAlpha;
  } cases[] = {{32, 32, 0, 0}, {17, 9, 0, 0}, {33, 40, 1, 0}, {100, 70, 1, 0}, {96, 64, 2, 0}, {64, 48, 2, 200}};
  for (const Case& c : cases) {
    Kivo2TestMbEncoderOptions o;
    o.width = c.width, o.height = c.height, o.alpha = c.alphaKind != 0;
    Kivo2TestMbEncoder enc(o);
    Kivo2TestPanOptions pan;
    pan.width = c.width, pan.height = c.height, pan.dx = 2, pan.dy = 1;
    pan.alphaKind = c.alphaKind, pan.constantAlpha = c.constantAlpha;
    for (int t = 0; t < 3; ++t) {
      enc.Code(Kivo2TestPanFrame(Photo(), pan, t), 4.0, t == 0);
      if (c.alphaKind == 2) {
        EXPECT_FALSE(enc.Context().alphaCoded);
      }
      ASSERT_EQ(enc.DecodeAndCompare(), "") << c.width << "x" << c.height << " frame " << t;
    }
  }
}

}  // namespace
