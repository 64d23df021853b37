/*
 * Checks the last steps of opening an input, and the parsing of the switches that steer them,
 * without a media file. A Source describes what a probe would have found; Opened turns it into a
 * zeroed InputRecord, runs InputFinishOpen on it and closes it when it goes out of scope. Messages
 * land in the global gMessages, which each Opened clears first, so a test reads them before it
 * makes the next one. The switch tests work on text buffers alone, because parsing edits the text
 * in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/input.h"
#include "media/input_internal.h"
#include "media/input_switches.h"
#include "platform/mem_alloc.h"
#include "shell/switches.h"

namespace {

std::vector<std::string> gMessages;
int32_t Collect(const char* text, int32_t kind) {
  // The kind goes in front of the text, so one string comparison checks both; errors show up as "2
  // ...".
  gMessages.push_back(std::to_string(kind) + " " + text);
  return 0;
}

// A record as a probe leaves it, run through the open's final steps.
struct Source {
  // The defaults make a valid 300-frame source at 30/1, so a case names only the fields it
  // changes.
  uint32_t frames = 300, rateNumerator = 30, rateDenominator = 1;
  uint32_t width = 1920, height = 1080;
  uint32_t forcedNumerator = 0, forcedDenominator = 0, adjustNumerator = 0, adjustDenominator = 0;
  std::vector<FilterRecord> filters{};
  const FrameRangeList* include = nullptr;
};

// Owns the record and closes it even when the open was refused. It must not be copied, as both
// destructors would then close the same record.
struct Opened {
  InputRecord* record = nullptr;
  bool ok = false;
  explicit Opened(const Source& s) {
    record = static_cast<InputRecord*>(MemAlloc(sizeof(InputRecord)));
    // Fields not set below count as zero: no HDR, no float, no alpha wanted, and a progressVerb
    // that stays terminated after strncpy.
    std::memset(record, 0, sizeof *record);
    std::strcpy(record->name, "clip");
    record->message = Collect;
    record->sourceFrameCount = s.frames;
    record->sourceRateNumerator = s.rateNumerator;
    record->sourceRateDenominator = s.rateDenominator;
    record->sourceWidth = s.width;
    record->sourceHeight = s.height;
    // Below 32, so that the raise to 32 bits on a changed size can be seen.
    record->sourceBits = 24;
    record->forcedRateNumerator = s.forcedNumerator;
    record->forcedRateDenominator = s.forcedDenominator;
    record->adjustedRateNumerator = s.adjustNumerator;
    record->adjustedRateDenominator = s.adjustDenominator;
    // Borrowed, not copied: the pointer is good only while the Source lives, which for a temporary
    // means until the constructor has returned.
    record->filters = s.filters.data();
    record->filterCount = uint32_t(s.filters.size());
    // InputFinishOpen writes one state per filter, so the array must have filterCount entries
    // before the call.
    if (record->filterCount) {
      record->filterStates = static_cast<InputFilterState*>(MemAlloc(sizeof(InputFilterState) * s.filters.size()));
      std::memset(record->filterStates, 0, sizeof(InputFilterState) * s.filters.size());
    }
    gMessages.clear();
    ok = InputFinishOpen(record, s.include, nullptr);
  }
  ~Opened() { InputClose(record); }
};

FilterRecord Filter(int32_t type, float p0 = 0, float p1 = 0) {
  FilterRecord f{};
  f.type = type;
  f.p[0].f = p0;
  f.p[1].f = p1;
  return f;
}

// The frame-rate cases of the open: forced, adjusted, an adjusted rate giving no frames, clamping.
TEST(InputFinalSteps, RatesAndOutputCounts) {
  // Output counts are frames * read denominator * output numerator / (read numerator * output
  // denominator). Forced 25 adjusted 15 gives 300 * 15 / 25 = 180, and output 179 shows 179 * 25 /
  // 15 = 298. For 3 frames at 1 adjusted to 1000, outputs 1000 to 1999 show frame 1, and 5000 is
  // held at the last frame, 2.
  const struct {
    const char* what;
    Source source;
    uint32_t outputs, outputNumerator, outputDenominator;
    std::vector<std::pair<uint32_t, uint32_t>> shows;  // output frame -> source frame
  } cases[] = {
      {"forced 25", {.forcedNumerator = 25, .forcedDenominator = 1}, 300, 25, 1, {{0, 0}, {299, 299}}},
      {"forced 25 adjusted 15",
       {.forcedNumerator = 25, .forcedDenominator = 1, .adjustNumerator = 15, .adjustDenominator = 1},
       180, 15, 1, {{0, 0}, {1, 1}, {2, 3}, {3, 5}, {179, 298}}},
      {"adjusted rate giving no frames", {.frames = 1, .adjustNumerator = 1, .adjustDenominator = 1000},
       1, 30, 1, {{0, 0}}},
      {"3 frames at 1 adjusted 1000",
       {.frames = 3, .rateNumerator = 1, .adjustNumerator = 1000, .adjustDenominator = 1},
       3000, 1000, 1, {{999, 0}, {1000, 1}, {2999, 2}, {5000, 2}, {UINT32_MAX, 2}}},
      {"source 30000/1001 reduced", {.frames = 10, .rateNumerator = 60000, .rateDenominator = 2002}, 10, 30000, 1001,
       {{9, 9}}},
  };
  for (const auto& c : cases) {
    Opened o(c.source);
    ASSERT_TRUE(o.ok) << c.what;
    EXPECT_EQ(o.record->outputFrameCount, c.outputs) << c.what;
    EXPECT_EQ(o.record->outputRateNumerator, c.outputNumerator) << c.what;
    EXPECT_EQ(o.record->outputRateDenominator, c.outputDenominator) << c.what;
    for (auto [k, frame] : c.shows) EXPECT_EQ(InputSourceFrame(o.record, k), frame) << c.what << " k=" << k;
  }
  Opened adjusted({.forcedNumerator = 25, .forcedDenominator = 1, .adjustNumerator = 15, .adjustDenominator = 1});
  // Products this small cannot overflow, so plain integer arithmetic serves as the reference for
  // every output frame.
  for (uint32_t k = 0; k < 180; ++k) ASSERT_EQ(InputSourceFrame(adjusted.record, k), k * 25 / 15) << k;
  Opened korva({.adjustNumerator = 25, .adjustDenominator = 1});
  // The value is 100000 * denominator / numerator, negated: 100000 / 25 = 4000.
  EXPECT_EQ(korva.record->korvaRate, -4000);
}

// Output sizes through the filter records, each applied where its frame list holds the first frame.
TEST(InputFinalSteps, OutputSizes) {
  FrameRangeList later{};
  ASSERT_TRUE(RangeListParseText("100-200", &later));
  FilterRecord lateCrop = Filter(FILTER_CROP);
  lateCrop.p[2].i = 64;
  // The first frame read lies before 100, so this crop must leave the opening size alone.
  lateCrop.frames = later;
  FilterRecord crop = Filter(FILTER_CROP);
  crop.p[2].i = 640;
  FilterRecord pad = Filter(FILTER_PAD);
  pad.p[1].i = 1000;
  // A scale with one axis keeps the proportions: -0.5 gives width 960, then height 1080 * 960 /
  // 1920 = 540. The -1 case first shrinks to 100x100 to show that -1 means the source size and not
  // the size before. 0.2 + 0.5 truncates to 0, which becomes 1.
  const struct {
    const char* what;
    std::vector<FilterRecord> filters;
    uint32_t width, height;
  } cases[] = {
      {"scale -0.5", {Filter(FILTER_SCALE, -0.5f)}, 960, 540},
      {"scale width 1280", {Filter(FILTER_SCALE, 1280)}, 1280, 720},
      {"scale height 540", {Filter(FILTER_POINT_SCALE, 0, 540)}, 960, 540},
      {"scale -1 keeps the source size", {Filter(FILTER_SCALE, 100, 100), Filter(FILTER_SCALE, -1, -1)}, 1920, 1080},
      {"rotate", {Filter(FILTER_ROTATE)}, 1080, 1920},
      {"crop then pad", {crop, pad}, 640, 1000},
      {"crop of later frames", {lateCrop}, 1920, 1080},
      {"scale to nothing gives 1", {Filter(FILTER_SCALE, 0.2f, 0.2f)}, 1, 1},
      {"huge scale is bounded", {Filter(FILTER_SCALE, 1e30f, 3e9f)}, 0x7FFFFFFF, 0x7FFFFFFF},
      {"smooth keeps", {Filter(FILTER_SMOOTH, 0.5f)}, 1920, 1080},
  };
  for (const auto& c : cases) {
    Opened o({.filters = c.filters});
    ASSERT_TRUE(o.ok) << c.what;
    EXPECT_EQ(o.record->outputWidth, c.width) << c.what;
    EXPECT_EQ(o.record->outputHeight, c.height) << c.what;
    // The last filter's state must agree with the final output size.
    EXPECT_EQ(o.record->filterStates[c.filters.size() - 1].width, c.width) << c.what;
    const bool resized = c.width != 1920 || c.height != 1080;
    EXPECT_EQ(o.record->sourceBits, resized ? 32 : 24) << c.what;
    EXPECT_EQ(o.record->sourceBitsAsOpened, 24) << c.what;
  }
  RangeListFree(&later);
}

// Included frames; a source without a rate, and with a zero rate term that a forced rate replaces.
TEST(InputFinalSteps, IncludedFramesAndRefusals) {
  // The text counts frames from 1 and the record from 0: "10-19 50" selects 11 frames, 9 to 18 and
  // 49, so output 10 shows frame 49.
  FrameRangeList some{}, none{};
  ASSERT_TRUE(RangeListParseText("10-19 50", &some));
  // Lies wholly past the 300 source frames, so it selects none.
  ASSERT_TRUE(RangeListParseText("500-600", &none));
  {
    Opened o({.include = &some});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.record->sourceFrameCount, 11u);
    EXPECT_EQ(o.record->sourceFrameCountBeforeIncludes, 300u);
    EXPECT_EQ(o.record->firstIncludedFrame, 9u);
    EXPECT_EQ(o.record->outputFrameCount, 11u);
    EXPECT_EQ(InputSourceFrame(o.record, 10), 49u);
    EXPECT_STREQ(o.record->progressVerb, "Processing");
  }
  const struct {
    const char* what;
    Source source;
    const char* message;
  } refusals[] = {
      {"include selects nothing", {.include = &none}, "2 The include frames leave no frames to read."},
      {"no frames", {.frames = 0}, "2 The include frames leave no frames to read."},
      {"rate 0/1", {.rateNumerator = 0}, "2 Error opening: clip"},
      {"rate 1/0", {.rateDenominator = 0}, "2 Error opening: clip"},
  };
  for (const auto& c : refusals) {
    Opened o(c.source);
    EXPECT_FALSE(o.ok) << c.what;
    // A refusal reports exactly one message; the rate check returns before the frame list is
    // looked at.
    ASSERT_EQ(gMessages.size(), 1u) << c.what;
    EXPECT_EQ(gMessages[0], c.message) << c.what;
  }
  Opened forced({.rateNumerator = 0, .rateDenominator = 0, .forcedNumerator = 24, .forcedDenominator = 1});
  ASSERT_TRUE(forced.ok);
  EXPECT_EQ(forced.record->outputRateNumerator, 24u);
  RangeListFree(&some);
  RangeListFree(&none);
}

// Products of three 32-bit terms pass 64 bits; the helper holds them in 128.
TEST(InputFinalSteps, ScaleCountIn128Bits) {
  // The product is 6.4e28, far past 64 bits, though the quotient fits. The next lines check
  // saturation, rounding down (105 / 4 = 26) and a zero divisor giving 0.
  EXPECT_EQ(InputScaleCount(4000000000u, 4000000000u, 4000000000u, 4000000000u, 4000000000u), 4000000000u);
  EXPECT_EQ(InputScaleCount(UINT32_MAX, UINT32_MAX, UINT32_MAX, 1, 1), UINT64_MAX);
  EXPECT_EQ(InputScaleCount(7, 3, 5, 2, 2), 26u);
  EXPECT_EQ(InputScaleCount(7, 3, 5, 0, 2), 0u);
  // 4000000 * 4000000000 * 4000000000 saturates at 64 bits and is then clamped to the 32-bit frame
  // count.
  Opened o({.frames = 4000000, .rateNumerator = 1, .rateDenominator = 4000000000u, .adjustNumerator = 4000000000u,
            .adjustDenominator = 1});
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.record->outputFrameCount, UINT32_MAX);
  EXPECT_EQ(InputSourceFrame(o.record, UINT32_MAX), 0u);
}

// Switches: alpha codes, rates (negative values are durations), include lists.
TEST(InputSwitches, AlphaCodesAndFlags) {
  const struct {
    const char* text;
    uint32_t code, flags;
  } cases[] = {
      {"/Z3000", 1000, 0x40100},
      {"/Z200", 200, 0x40000},
      {"/Z27000", 21000, 0x1100},
      {"/Z10000", 10000, 0x40080},
      {"/NoAlphaWeight", 20000, 0x1000},
      {"/Alpha /AlphaPremulIn /AlphaPremulOut", 7000, 0x40D00},
      {"/PointSample /NoAlphaWarn", 10200, 0x40080},
      {"/ForceRec709Input", 0, 0x48000},
      {"", 0, 0x40000},
  };
  for (const auto& c : cases) {
    char text[SWITCH_TEXT_SIZE];
    std::strcpy(text, c.text);
    // Peeking must leave the text as it was, since the parse below still needs the switches in it.
    EXPECT_EQ(InputPeekAlphaSwitches(text), c.code) << c.text;
    EXPECT_STREQ(text, c.text);
    uint32_t flags = 0;
    ASSERT_TRUE(InputParseSwitches(text, &flags, nullptr, nullptr, nullptr, nullptr, nullptr)) << c.text;
    EXPECT_EQ(flags, c.flags) << c.text;
  }
  // Two single bits, a three-bit field and one more bit make 64 codes; bits = 5 gives 20000 + 1000
  // = 21000. Each must survive formatting and parsing, with only blanks left in the text.
  for (uint32_t bits = 0; bits < 64; ++bits) {
    const uint32_t code = 20000 * (bits & 1) + 10000 * (bits >> 1 & 1) + 1000 * (bits >> 2 & 7) + 200 * (bits >> 5);
    char text[256] = {};
    InputFormatAlphaSwitches(code, text);
    EXPECT_EQ(InputParseAlphaSwitches(text), code) << text;
    EXPECT_EQ(std::strspn(text, " "), std::strlen(text)) << "switches left: " << text;
  }
}

TEST(InputSwitches, RatesAndIncludes) {
  const struct {
    const char* text;
    uint32_t forcedNumerator, forcedDenominator, adjustNumerator, adjustDenominator;
  } cases[] = {
      {"/F-40", 25, 1, 0, 0},
      {"/ForceFrameRate-4000", 25, 1, 0, 0},
      {"/F-0.5", 2000, 1, 0, 0},
      {"/F29.97 /A30000;1001", 2997, 100, 30000, 1001},
      {"/F0", 0, 1, 0, 0},
      {"/F1;0", 1, 1, 0, 0},
      {"/A-1", 0, 0, 1000, 1},
      {"/F-1;3", 3000, 1, 0, 0},
  };
  for (const auto& c : cases) {
    char text[SWITCH_TEXT_SIZE];
    std::strcpy(text, c.text);
    // Starting from 9 shows that the parse writes all four terms, even those of a switch that is
    // absent.
    uint32_t fn = 9, fd = 9, an = 9, ad = 9;
    ASSERT_TRUE(InputParseSwitches(text, nullptr, &fn, &fd, &an, &ad, nullptr)) << c.text;
    EXPECT_EQ(fn, c.forcedNumerator) << c.text;
    EXPECT_EQ(fd, c.forcedDenominator) << c.text;
    EXPECT_EQ(an, c.adjustNumerator) << c.text;
    EXPECT_EQ(ad, c.adjustDenominator) << c.text;
    SwitchTrimBlanks(text);
    EXPECT_STREQ(text, "") << c.text;
  }
  // A parsed switch is cut out and the blanks on both sides stay, hence two blanks in "a.kv2  /L".
  // A second /I fails but leaves the first list's range in place.
  const struct {
    const char* text;
    bool ok;
    int32_t ranges;
    const char* left;
  } includes[] = {
      {"a.kv2 /I(1-10, 20) /L", true, 2, "a.kv2  /L"},
      {"/Include(e0)/L", true, 1, "/L"},
      {"/I", false, 0, nullptr},
      {"/I(1-10) /I(20)", false, 1, nullptr},
      {"/I(1-10)x", false, 0, nullptr},
      {"/I()", false, 0, nullptr},
      {"/I(1-", false, 0, nullptr},
  };
  for (const auto& c : includes) {
    char text[SWITCH_TEXT_SIZE];
    std::strcpy(text, c.text);
    FrameRangeList list{};
    EXPECT_EQ(InputParseSwitches(text, nullptr, nullptr, nullptr, nullptr, nullptr, &list), c.ok) << c.text;
    EXPECT_EQ(list.count, c.ranges) << c.text;
    if (c.left) {
      EXPECT_STREQ(text, c.left) << c.text;
    }
    // Needed after a failed parse too, as the repeated /I case leaves a filled list.
    RangeListFree(&list);
  }
}

}  // namespace
