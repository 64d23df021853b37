// How the frame writer shares the byte budget and how an analysis pass's summary shares out its bytes,
// run with the test encoder, whose payload is the byte budget it is given (rounded up to 4).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <vector>

#include "kivo/encode/kivo_comp_rate.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/switches.h"

#include "kivo/encode/testing/kivo_comp_test_support.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/encode/kivo_compressor_internal.h"

namespace {

class KivoCompShareTest : public testing::Test {
 protected:
  void SetUp() override {
    KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, &kKivoCompTestEncoder);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivoCompTestEncoder);
    ResetEvents();
  }
  void TearDown() override {
    KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, nullptr);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, nullptr);
    ResetEvents();
  }
  // An analysis-pass compressor of 64 x 48 at 30 fps.
  static KivoCompressor* Open(int32_t version, uint32_t frames, uint32_t keyRate = 0, uint32_t flags = 0) {
    return KivoCompressOpen(nullptr, flags, version, 64, 48, frames, 0, nullptr, 0, 30, 1, 0, nullptr, 1000,
                            nullptr, keyRate, 0.0f, RecordingCallback);
  }
  static void Feed(KivoCompressor* c, uint32_t frames, uint32_t target, uint32_t peak) {
    for (uint32_t n = 0; n < frames; ++n) {
      std::vector<uint8_t> picture = TestPicture(64, 48, n);
      KivoCompInputFrame* f = KivoCompressGetFrame(c, picture.data(), 64 * 4, false, false, false);
      ASSERT_NE(f, nullptr);
      KivoCompressSubmitFrame(c, target, peak, n == 0, f);
      KivoCompressFrame(c);
    }
  }
};

}  // namespace

// With the budget spent, a frame still gets its floor: target / 20 (second generation) or target / 10
// (first), and what it overspends is carried only down to minus the window's budget.
TEST_F(KivoCompShareTest, FloorsHoldWhenTheBudgetIsSpent) {
  struct Case {
    const char* name;
    int32_t version;
    uint32_t floorBytes;  // video bytes of a frame coded at its floor
  } cases[] = {
      {"second generation: target / 20", 200, 100},
      // Y bitstream of 188 bytes behind its length word, and the two chroma words.
      {"first generation: target / 10", 150, 200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KivoCompressor* c = Open(k.version, 4);
    ASSERT_NE(c, nullptr);
    c->carryOver = -1000000;  // far more overspent than the frames can save
    Feed(c, 2, 2000, 8000);
    ASSERT_EQ(c->framesWritten, 1u);
    EXPECT_EQ(c->frameVideoBytes[0], k.floorBytes);
    EXPECT_EQ(c->carryOver, -4000) << "clamped to minus the two frames' targets";
    KivoCompressClose(c, 1);
  }
}

// Without a key rate a frame never gets more than its peak, however much was saved; with a key rate
// the key frame's weight includes the bonus and the peak does not cap it.
TEST_F(KivoCompShareTest, PeaksCapUnlessAKeyRateIsGiven) {
  struct Case {
    const char* name;
    uint32_t keyRate;
    int64_t carry;
    uint32_t keyFrameBytes;
  } cases[] = {
      {"saved bytes stop at the peak", 0, 100000, 2100},
      // Bonus 30000 / 30 + 1 = 1001: the key frame's share of 2000 + 1001 + 2000 is 3001 bytes.
      {"key rate: target plus bonus, above the peak", 30000, 0, 3004},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KivoCompressor* c = Open(200, 4, k.keyRate);
    ASSERT_NE(c, nullptr);
    c->carryOver = k.carry;
    Feed(c, 2, 2000, 2100);
    ASSERT_EQ(c->framesWritten, 1u);
    EXPECT_EQ(c->frameVideoBytes[0], k.keyFrameBytes);
    KivoCompressClose(c, 1);
  }
}

// Over a whole run the carry-over keeps the bytes spent near the targets' sum, however the complexity
// shares them out frame by frame.
TEST_F(KivoCompShareTest, CarryOverKeepsTheRunOnTarget) {
  KivoCompressor* c = Open(200, 40);
  ASSERT_NE(c, nullptr);
  Feed(c, 40, 1500, 6000);
  ASSERT_EQ(c->framesWritten, 40u);
  EXPECT_NEAR(double(c->bytesWritten), 40.0 * 1500, 2 * 1500);
  KivoCompressClose(c, 1);
}

// The summary shares the pass's bytes in proportion to each frame's video size, frames whose share
// passes their peak getting the peak, and takes the bytes that were not video off first.
TEST_F(KivoCompShareTest, SummaryFillsUpToThePeaks) {
  struct Case {
    const char* name;
    uint64_t otherBytes;
    std::vector<uint32_t> targets;
  } cases[] = {
      {"all video", 0, {666, 666, 2000, 666}},
      {"1000 bytes of sound taken off", 1000, {333, 333, 2000, 333}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KivoCompressor* c = Open(200, 4);
    ASSERT_NE(c, nullptr);
    Feed(c, 4, 1000, 4000);
    ASSERT_EQ(c->framesWritten, 4u);
    const uint32_t video[4] = {100, 100, 10000, 100}, peaks[4] = {4000, 4000, 2000, 4000};
    for (int i = 0; i < 4; ++i) {
      c->frameVideoBytes[i] = video[i];
      c->frameTargets[i] = 1000;
      c->framePeaks[i] = peaks[i];
    }
    c->bytesWritten = 10300 + k.otherBytes;
    KivoCompPrepass* s = KivoCompBuildPrepass(c);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(s->targets, s->targets + 4), k.targets);
    EXPECT_EQ(std::vector<uint8_t>(s->keyFlags, s->keyFlags + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    KivoCompressFreePrepass(s);
    KivoCompressClose(c, 1);
  }
}

// A pass that ended after m of n frames: the frames it did not reach count with the mean video size and
// the targets of the written ones extrapolated; a pass with no frame, or only empty ones, gives every
// frame the target 1.
TEST_F(KivoCompShareTest, SummaryOfAPartialOrEmptyPass) {
  KivoCompressor* c = Open(200, 10);
  ASSERT_NE(c, nullptr);
  Feed(c, 4, 1000, 4000);
  ASSERT_EQ(c->framesWritten, 3u) << "the fourth frame still waits in the window";
  KivoCompPrepass* s = KivoCompBuildPrepass(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->frameCount, 10u);
  uint64_t total = std::accumulate(s->targets, s->targets + 10, uint64_t{0});
  EXPECT_NEAR(double(total), 10 * 1000, 10) << "three frames' targets extrapolated to ten";
  const uint64_t written = uint64_t{c->frameVideoBytes[0]} + c->frameVideoBytes[1] + c->frameVideoBytes[2];
  for (uint32_t i = 3; i < 10; ++i) {
    EXPECT_NEAR(double(s->targets[i]), 10000.0 / (written + 7.0 * (written / 3)) * (written / 3), 1) << i;
    EXPECT_EQ(s->keyFlags[i], 0) << i;
  }
  KivoCompressFreePrepass(s);

  for (uint32_t i = 0; i < 3; ++i) c->frameVideoBytes[i] = 0;
  s = KivoCompBuildPrepass(c);
  ASSERT_NE(s, nullptr);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(s->targets[i], 1u) << "all-empty pass, frame " << i;
  EXPECT_EQ(s->keyFlags[0], 0) << "no key flags from an empty pass";
  KivoCompressFreePrepass(s);
  KivoCompressClose(c, 1);

  c = Open(200, 5);
  ASSERT_NE(c, nullptr);
  s = KivoCompBuildPrepass(c);
  ASSERT_NE(s, nullptr);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(s->targets[i], 1u) << "no frame written, frame " << i;
  KivoCompressFreePrepass(s);
  KivoCompressClose(c, 1);
}

namespace {

// A 440 Hz tone, 16-bit mono.
uint32_t ReadTone(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  auto* position = static_cast<uint64_t*>(userData);
  for (uint32_t i = 0; i + 1 < bytes; i += 2, ++*position) {
    auto v = static_cast<int16_t>(8000 * std::sin(double(*position) * 2 * M_PI * 440 / 22050));
    std::memcpy(buffer + i, &v, 2);
  }
  return bytes & ~1u;
}

// One pass of 60 frames of 64 x 48 at 30 fps with a tone track, targets from the plan; a cut to a
// different picture half way. Returns what KivoCompressClose or KivoCompressEndPrepass gave.
struct PassResult {
  uint64_t bytes = 0;
  KivoCompPrepass* summary = nullptr;
};
PassResult RunPass(KivoCompRatePlan* plan, const char* path, KivoCompPrepass* summary) {
  uint64_t tonePosition = 0;
  KivoCompSoundTrack tone = {1, 22050, 16, 1, 50, &tonePosition, ReadTone};
  KivoCompressor* c = KivoCompressOpen(path, 0, 200, plan->width, plan->height, plan->outputFrames, 0, nullptr, 0,
                                       plan->rateNumerator, plan->rateDenominator, 1, &tone, 1000, nullptr, 0,
                                       0.0f, RecordingCallback);
  PassResult r;
  if (!c) return r;
  if (summary) {
    EXPECT_EQ(KivoCompressUsePrepass(c, summary), 1);
  }
  KivoCompRatePlanStart(plan);
  for (uint32_t n = 0; n < plan->outputFrames; ++n) {
    std::vector<uint8_t> picture = TestPicture(plan->width, plan->height, n < 30 ? n : 5000 + 9 * n);
    KivoCompInputFrame* f = KivoCompressGetFrame(c, picture.data(), plan->width * 4, false, false, false);
    if (!f) break;
    KivoCompFrameGoal goal = KivoCompFrameTargets(plan);
    KivoCompressSubmitFrame(c, goal.target, goal.peak, goal.keyRequest, f);
    KivoCompressFrame(c);
  }
  if (path)
    r.bytes = KivoCompressClose(c, 0);
  else
    r.summary = KivoCompressEndPrepass(c);
  return r;
}

}  // namespace

// Two passes at three rates: the final file, sound included, lands within a few percent of the bytes
// the rates ask for.
TEST_F(KivoCompShareTest, TwoPassesLandOnTheRate) {
  TestTempFolder folder;
  for (const char* rate : {"/DataRate30000", "/DataRate60000", "/DataRate120000"}) {
    SCOPED_TRACE(rate);
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::strcpy(text.data(), rate);
    RangeOption* options = nullptr;
    int32_t count = RangeOptionsParseDataRate(text.data(), &options);
    ASSERT_EQ(count, 1);
    KivoCompRatePlan plan = {};
    plan.version = 200;
    plan.width = 64;
    plan.height = 48;
    plan.rateNumerator = plan.inputRateNumerator = 30;
    plan.rateDenominator = plan.inputRateDenominator = 1;
    plan.outputFrames = 60;
    plan.inputFrames = 60;
    plan.options = options;
    plan.optionCount = count;
    KivoCompRatePlanStart(&plan);
    ASSERT_TRUE(KivoCompUseTwoPasses(&plan, 0.0f, 0));
    const double asked = 60.0 * KivoCompFrameRate(&plan, 0) / 30;

    PassResult analysis = RunPass(&plan, nullptr, nullptr);
    ASSERT_NE(analysis.summary, nullptr);
    std::string out = folder.Name("two-pass.kv2");
    PassResult final = RunPass(&plan, out.c_str(), analysis.summary);
    ASSERT_GT(final.bytes, 0u);
    EXPECT_NEAR(double(final.bytes), asked, 0.03 * asked);
    EXPECT_EQ(std::filesystem::file_size(out), final.bytes);
    RangeOptionsFree(options, count);
  }
}
