/*
 * Checks the automatic data rate, the byte targets of single frames, the entropy estimate of a
 * picture and the budgets a look-ahead window hands out. Plan collects its options first and is
 * started last, because the started plan refers to the storage of those options. Targets and
 * budgets are then drawn with one call per frame in frame order, as neither call takes a frame
 * number. Frames feeds the window repeatable noise, so a picture read again after a rewind equals
 * its first reading.
 */
#include "korvane/encode/korva_comp_rate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "korvane/encode/testing/palette_test_support.h"

namespace {

struct Plan {
  KorvaCompRatePlan p{};
  std::vector<RangeOption> options;
  Plan(uint32_t w, uint32_t h, uint32_t fps, uint32_t frames, uint64_t inputBytes = 0) {
    p.width = w, p.height = h, p.storedHeight = h;
    p.rateNumerator = fps, p.rateDenominator = 1;
    p.inputRateNumerator = fps, p.inputRateDenominator = 1;
    p.frames = p.inputFrames = frames;
    p.inputBytes = inputBytes;
  }
  // An option over frames first..last (0-based), or every frame when first is negative.
  void Add(int32_t kind, uint32_t numerator, uint32_t denominator = 1, int32_t first = -1, int32_t last = -1) {
    RangeOption o{kind, {}, numerator, denominator};
    if (first >= 0) {
      o.ranges.count = 1;
      o.ranges.ranges = new FrameRange{first, last, 0, 0, 0};
    }
    options.push_back(o);
  }
  KorvaCompRatePlan* Start() {
    // The plan gets the vector's own storage, so an Add after this point could reallocate it and
    // leave the plan with a stale pointer.
    p.options = options.data();
    p.optionCount = int32_t(options.size());
    EXPECT_TRUE(KorvaCompRatePlanStart(&p));
    return &p;
  }
  ~Plan() {
    // The plan goes first, while the ranges its options point to still exist.
    KorvaCompRatePlanFree(&p);
    for (RangeOption& o : options) delete o.ranges.ranges;
  }
};

TEST(KorvaCompRate, AutomaticRates) {
  struct Case {
    uint32_t w, h, fps, frames;
    uint64_t inputBytes;
    int64_t rate;
  };
  // In the fourth case 100000 bytes over 100 frames at 30 frames a second give 30000 bytes a
  // second, which wins over the 614400 of the first case.
  const Case cases[] = {
      {640, 480, 30, 100, 0, 614400},
      {1920, 1080, 60, 100, 0, 3888000},
      {640, 480, 30, 10, 0, 3 * 614400},  // fewer frames than a second's
      {640, 480, 30, 100, 100 * 1000, 30000},  // the input's own rate: 1000 bytes a frame
      {640, 480, 30, 0, 5000, 3 * 614400},  // no frames: fewer than a second's, and no division
  };
  for (const Case& c : cases) {
    Plan plan(c.w, c.h, c.fps, c.frames, c.inputBytes);
    EXPECT_EQ(plan.Start()->automaticRate, c.rate) << c.w << "x" << c.h;
  }
}

TEST(KorvaCompRate, FrameTargetsFollowTheSwitchesOfTheirRange) {
  Plan plan(640, 480, 30, 300, 300 * 20000);
  // Ranges include both ends, and the groups do not overlap, so a frame from the middle of each
  // shows the effect of its own switches alone.
  plan.Add(RANGE_OPTION_DATA_RATE, KorvaCompLosslessRate, 1, 10, 19);
  plan.Add(RANGE_OPTION_DATA_RATE_PERCENT, 50, 1, 20, 29);
  plan.Add(RANGE_OPTION_PEAK_MULTIPLE, 3, 2, 20, 29);
  plan.Add(RANGE_OPTION_DATA_RATE, 90000, 1, 30, 39);
  plan.Add(RANGE_OPTION_PEAK_DATA_RATE, 100000, 1, 30, 39);
  plan.Add(RANGE_OPTION_KEY_FRAMES, 10, 1, 100, 199);
  KorvaCompRatePlan* p = plan.Start();
  std::vector<KorvaFrameTarget> t;
  for (uint32_t f = 0; f < 300; ++f) t.push_back(KorvaCompFrameTargets(p));
  // Automatic: 614400 a second, but the input's own 600000 is less.
  EXPECT_EQ(t[0].target, 20000u);
  EXPECT_EQ(t[0].peak, 60000u);
  EXPECT_EQ(t[15].target, 640u * 480 * 4);  // lossless: 4 bytes a pixel
  EXPECT_EQ(t[25].target, 10000u);          // half the input's rate
  // The multiple 3/2 applies to the halved target: 10000 x 3 / 2.
  EXPECT_EQ(t[25].peak, 15000u);
  EXPECT_EQ(t[35].target, 3000u);
  // Rates are per second and targets per frame: 100000 / 30 is rounded down.
  EXPECT_EQ(t[35].peak, 3333u);
  std::vector<uint32_t> keys;
  for (uint32_t f = 0; f < 300; ++f)
    if (t[f].key) keys.push_back(f);
  // Frame 0 is a key frame although it lies outside the option's range; 200 is none, since the
  // range ends at 199.
  EXPECT_EQ(keys, (std::vector<uint32_t>{0, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190}));
}

TEST(KorvaCompRate, EntropyOfPictures) {
  std::vector<uint8_t> half(64 * 64, 0);
  std::fill(half.begin() + 2048, half.end(), 1);
  // Two equally frequent values need 1 bit a pixel, so 4096 pixels take 4096 bits or 512 bytes.
  EXPECT_EQ(KorvaCompFrameEntropy(half.data(), nullptr, 64, 64, nullptr, 1), 512u);
  EXPECT_EQ(KorvaCompFrameEntropy(half.data(), half.data(), 64, 64, nullptr, 1), 0u);
  std::mt19937 rng(113);
  std::vector<uint8_t> a(300 * 500), b(300 * 500);
  // Every third pixel gets fresh noise and the others match a, so the two pictures differ only in
  // part.
  for (size_t k = 0; k < a.size(); ++k) a[k] = uint8_t(rng() % 40), b[k] = k % 3 ? a[k] : uint8_t(rng());
  const uint64_t one = KorvaCompFrameEntropy(b.data(), a.data(), 300, 500, nullptr, 1);
  EXPECT_GT(one, 0u);
  // Sharing the work must not change the estimate at all, hence the comparison for equality.
  for (uint32_t participants : {2u, 8u}) {
    g_palette_test_participants = participants;
    EXPECT_EQ(KorvaCompFrameEntropy(b.data(), a.data(), 300, 500, PaletteTestDispatcher, participants), one);
  }
}

// Frames from memory: picture k is filled with k's noise; every frame changes entirely.
struct Frames {
  uint32_t width = 16, height = 16, next = 0, rewinds = 0;
  static bool Read(void* c, uint8_t* picture, uint8_t* palette, bool* changed, uint32_t* first, uint32_t* count) {
    auto* f = static_cast<Frames*>(c);
    // The picture number is the seed, which makes picture 0 the same before and after a rewind.
    std::mt19937 rng(f->next++);
    // The value range varies with the already advanced counter: picture 0 uses values 0 to 30,
    // picture 5 values 0 to 180, and picture 6 is all zero.
    for (uint32_t k = 0; k < f->width * f->height; ++k) picture[k] = uint8_t(rng() % (1 + f->next % 7 * 30));
    std::memset(palette, 0, 768);
    *changed = f->next == 1;
    *first = 0;
    *count = 256;
    return true;
  }
  static void Rewind(void* c) {
    auto* f = static_cast<Frames*>(c);
    f->next = 0;
    ++f->rewinds;
  }
};

TEST(KorvaCompRate, BudgetsOfTheWindow) {
  // One slot leaves no look-ahead, four make the window slide, and 64 exceed the ten frames.
  for (uint32_t slots : {1u, 4u, 64u}) {
    SCOPED_TRACE(slots);
    Plan plan(16, 16, 30, 10);
    KorvaCompRatePlan* p = plan.Start();
    Frames frames;
    KorvaLookAhead window;
    KorvaCompLookAheadInit(&window, p, {&frames, Frames::Read, Frames::Rewind}, 16, 16, slots, true, nullptr, 1);
    int64_t overspend = 0;
    for (uint32_t f = 0; f < 10; ++f) {
      uint64_t budget = 0;
      bool changed = false;
      ASSERT_TRUE(KorvaCompNextFrameBudget(&window, nullptr, &budget, &changed));
      EXPECT_EQ(changed, f == 0 || f == 9);  // the ring frame reads frame 0 again
      // The window shrinks near the end.
      EXPECT_EQ(KorvaCompLookAheadValid(&window), std::min(slots, 10 - f));
      // Slot 0 still describes the frame just budgeted, so its limits can be checked here.
      const KorvaLookAheadSlot& s = window.slots[0];
      EXPECT_LE(budget, s.peak);
      EXPECT_GE(budget, s.target / 10);
      // With a target of 1000, an overspend of 300 gives 700, while one of 950 gives the floor of
      // 100.
      if (slots == 1) {
        // Alone in the window a frame gets its own target, less what was overspent.
        const int64_t expected = std::min<int64_t>(s.peak, std::max<int64_t>(int64_t(s.target) - overspend, s.target / 10));
        EXPECT_EQ(int64_t(budget), expected);
      }
      // Signed arithmetic is needed: a frame below its target makes the sum negative, which lets a
      // later one exceed its own target up to the peak.
      overspend += int64_t(budget) - int64_t(s.target);
      EXPECT_EQ(window.overspend, overspend);
    }
    EXPECT_EQ(frames.rewinds, 1u);  // before the ring frame, the last of the ten
    // Exactly one picture was read after the rewind.
    EXPECT_EQ(frames.next, 1u);
    KorvaCompLookAheadFree(&window);
  }
}

}  // namespace
