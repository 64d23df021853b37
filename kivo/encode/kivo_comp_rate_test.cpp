#include "kivo/encode/kivo_comp_rate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/switches.h"

namespace {

// A second-generation run of 100 frames of 640 x 480 at 30 fps from an input of the same length whose
// own rate is 300,000 bytes per second, so frames get 10,000 bytes by default.
KivoCompRatePlan SmallPlan() {
  KivoCompRatePlan p = {};
  p.version = 200;
  p.width = 640;
  p.height = 480;
  p.rateNumerator = 30;
  p.rateDenominator = 1;
  p.outputFrames = 100;
  p.inputBytes = 1000000;
  p.inputFrames = 100;
  p.inputRateNumerator = 30;
  p.inputRateDenominator = 1;
  return p;
}

// The options of a switch text, freed with the holder.
struct Options {
  explicit Options(const char* text) {
    std::vector<char> buffer(SWITCH_TEXT_SIZE);
    std::strcpy(buffer.data(), text);
    count = RangeOptionsParseDataRate(buffer.data(), &options);
    EXPECT_GE(count, 0) << text;
  }
  ~Options() { RangeOptionsFree(options, std::max(count, 0)); }
  RangeOption* options = nullptr;
  int32_t count = 0;
};

}  // namespace

TEST(KivoCompRate, AutomaticRate) {
  struct Case {
    const char* name;
    int32_t version;
    uint32_t width, height, numerator, denominator, frames;
    uint64_t inputBytes;
    int64_t rate;
  } cases[] = {
      {"second generation, up to 1,310,720 pixels: A", 200, 640, 480, 30, 1, 300, 0, 307200},
      {"second generation, larger: 3A/4", 200, 1920, 1080, 30, 1, 300, 0, 1555200},
      {"1,310,720 pixels exactly count as small", 200, 1280, 1024, 30, 1, 300, 0, 1310720},
      {"above 31 fps, small: x7/4", 200, 640, 480, 60, 1, 300, 0, 537600},
      {"above 31 fps, large: x3/2", 200, 1920, 1080, 60, 1, 300, 0, 2332800},
      {"59.94 fps is above 31", 200, 640, 480, 60000, 1001, 300, 0, 537600},
      {"32 fps is above 31, 31 is not", 200, 640, 480, 31, 1, 300, 0, 307200},
      {"under one second: x3", 200, 640, 480, 30, 1, 29, 0, 921600},
      {"one second exactly is not under", 200, 640, 480, 30, 1, 30, 0, 307200},
      {"first generation, small: 3A/2", 100, 640, 480, 30, 1, 300, 0, 460800},
      {"first generation, large: 9A/8", 199, 1920, 1080, 30, 1, 300, 0, 2332800},
      {"first generation, large, fast, short", 150, 1920, 1080, 60, 1, 30, 0, 10497600},
      {"second generation: no more than the input's own rate", 200, 640, 480, 30, 1, 300, 3000000, 300000},
      {"an input above the automatic rate leaves it", 200, 640, 480, 30, 1, 300, 30000000, 307200},
      {"the first generation keeps its rate", 100, 640, 480, 30, 1, 300, 3000000, 460800},
      {"no frames: no division, short-video rule", 200, 640, 480, 30, 1, 0, 3000000, 921600},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KivoCompRatePlan p = {};
    p.version = k.version;
    p.width = k.width;
    p.height = k.height;
    p.rateNumerator = k.numerator;
    p.rateDenominator = k.denominator;
    p.outputFrames = k.frames;
    p.inputBytes = k.inputBytes;
    EXPECT_EQ(KivoCompAutomaticRate(&p), k.rate);
  }
}

// Per-frame targets, peaks and key requests under range options (1-based ranges in the switch text,
// 0-based frames here); later options win, options past the end hold no frame.
TEST(KivoCompRate, FrameTargetsFollowTheRangeOptions) {
  struct Goal {
    uint32_t frame, target, peak, key;
  };
  struct Case {
    const char* switches;
    std::vector<Goal> goals;
  } cases[] = {
      {"", {{0, 10000, 30000, 1}, {1, 10000, 30000, 0}, {99, 10000, 30000, 0}}},
      {"/DataRate60000(11-20) /D50(16-30) /DataRateAutomatic(26-)",
       {{5, 10000, 30000, 0},
        {12, 2000, 6000, 0},
        {17, 5000, 15000, 0},    // 50 % of the input's 300,000 bytes a second
        {27, 10000, 30000, 0},   // automatic again
        {40, 10000, 30000, 0}}},
      {"/D0(1-10)", {{3, 10000, 30000, 0}}},  // a rate of 0 is the automatic rate
      {"/DataRate60000(200-300) /KeyFrames(150-160)", {{99, 10000, 30000, 0}, {50, 10000, 30000, 0}}},
      {"/M2(1-10) /PeakDataRate450000(6-10) /M1.5(8-8)",
       {{2, 10000, 20000, 0}, {6, 10000, 15000, 0}, {7, 10000, 15000, 0}, {20, 10000, 30000, 0}}},
      {"/PeakDataRate9000", {{4, 10000, 10000, 0}}},  // a peak below the rate is the rate
      {"/KeyFrames10(11-40) /KeyFrames1(50,60)",
       {{0, 10000, 30000, 1},
        {5, 10000, 30000, 0},
        {10, 10000, 30000, 1},
        {15, 10000, 30000, 0},
        {20, 10000, 30000, 1},
        {30, 10000, 30000, 1},
        {40, 10000, 30000, 0},
        {49, 10000, 30000, 1},
        {59, 10000, 30000, 1}}},
      // Overlapping ranges: each option counts from the start of its own range.
      {"/KeyFrames5(1-20) /KeyFrames7(11-30)",
       {{15, 10000, 30000, 1}, {16, 10000, 30000, 0}, {17, 10000, 30000, 1}, {24, 10000, 30000, 1}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.switches);
    Options o(k.switches);
    KivoCompRatePlan p = SmallPlan();
    p.options = o.options;
    p.optionCount = o.count;
    KivoCompRatePlanStart(&p);
    std::vector<KivoCompFrameGoal> goals;
    for (uint32_t f = 0; f < p.outputFrames; ++f) goals.push_back(KivoCompFrameTargets(&p));
    for (const Goal& g : k.goals) {
      SCOPED_TRACE(g.frame);
      EXPECT_EQ(goals[g.frame].target, g.target);
      EXPECT_EQ(goals[g.frame].peak, g.peak);
      EXPECT_EQ(goals[g.frame].keyRequest, g.key);
    }
    // A new pass counts from frame 0 again.
    KivoCompRatePlanStart(&p);
    EXPECT_EQ(KivoCompFrameTargets(&p).keyRequest, 1u);
  }
}

// Frames are looked up by the input frame they come from: an output that takes every second input
// frame finds the input's ranges.
TEST(KivoCompRate, RangesCountInputFrames) {
  Options o("/DataRate60000(21-40)");
  KivoCompRatePlan p = SmallPlan();
  p.outputFrames = 50;
  p.options = o.options;
  p.optionCount = o.count;
  p.sourceFrame = [](const void*, uint32_t f) { return 2 * f; };
  KivoCompRatePlanStart(&p);
  EXPECT_EQ(KivoCompFrameRate(&p, 9), p.automaticRate);
  EXPECT_EQ(KivoCompFrameRate(&p, 10), 60000);
  EXPECT_EQ(KivoCompFrameRate(&p, 19), 60000);
  EXPECT_EQ(KivoCompFrameRate(&p, 20), p.automaticRate);
}

// A percentage of a 10-hour input at 59.94 fps: the product of size, rate and percentage passes 64 bits.
TEST(KivoCompRate, PercentageOfALongInputDoesNotOverflow) {
  RangeOption percent = {RANGE_OPTION_DATA_RATE_PERCENT, {}, 1000, 1};
  KivoCompRatePlan p = SmallPlan();
  p.rateNumerator = p.inputRateNumerator = 60000;
  p.rateDenominator = p.inputRateDenominator = 1001;
  p.inputFrames = 2157840;
  p.outputFrames = 2157840;
  p.inputBytes = 1800000000000;
  p.options = &percent;
  p.optionCount = 1;
  KivoCompRatePlanStart(&p);
  EXPECT_EQ(KivoCompFrameRate(&p, 1000000), 500000500);
  // Ten times that is no longer a 31-bit rate.
  p.inputBytes *= 10;
  EXPECT_EQ(KivoCompFrameRate(&p, 0), KivoCompMaxDataRate);
  // An input of unknown length gives no percentage to take: the automatic rate stays.
  p.inputFrames = 0;
  EXPECT_EQ(KivoCompFrameRate(&p, 0), p.automaticRate);
}

TEST(KivoCompRate, TwoPassesOnlyWithoutQualityOrKeyRate) {
  Options zeroRate("/DataRate0(1-10)");
  KivoCompRatePlan p = SmallPlan();
  KivoCompRatePlanStart(&p);
  EXPECT_TRUE(KivoCompUseTwoPasses(&p, 0.0f, 0));
  EXPECT_TRUE(KivoCompUseTwoPasses(&p, -1.0f, 0)) << "a quality not above 0 is none";
  EXPECT_FALSE(KivoCompUseTwoPasses(&p, 0.5f, 0));
  EXPECT_FALSE(KivoCompUseTwoPasses(&p, 0.0f, 100000));
  p.options = zeroRate.options;
  p.optionCount = zeroRate.count;
  EXPECT_TRUE(KivoCompUseTwoPasses(&p, 0.0f, 0)) << "rate 0 in a range is the automatic rate";
  // An input whose own rate rounds to 0 bytes a second leaves nothing to share out.
  p.inputBytes = 1;
  KivoCompRatePlanStart(&p);
  EXPECT_EQ(p.automaticRate, 0);
  EXPECT_FALSE(KivoCompUseTwoPasses(&p, 0.0f, 0));
}
