/*
 * Checks the frame range parser, its formatter and the code that turns ranges into frame numbers,
 * using tables of texts with expected results. The usual path parses a text into a list, formats
 * the list or resolves it against a frame count and rate, then frees it. A plain frame number in a
 * text counts from 1, while resolved frames count from 0. An empty list stands for every frame.
 * Some outputs hold junk before the call, so the checks also show that a failing call resets them.
 */
#include "shell/frame_ranges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/mem_alloc.h"
#include "shell/switches.h"

namespace {

// Relies on the formatter returning the position of the terminator, which the strlen comparison
// confirms. The buffer has the size of a whole switch text, so the 700-range list below fits as
// well.
std::string Format(const FrameRangeList& list, char separator = ',') {
  std::vector<char> text(SWITCH_TEXT_SIZE);
  char* end = RangeListFormat(&list, text.data(), separator);
  EXPECT_EQ(size_t(end - text.data()), std::strlen(text.data()));
  return text.data();
}

// Formatting settles on one spelling: lower case, "e" for the last frame, and frames from the
// start counted from 1. So s4, which counts from 0, comes back as 5, and -3, which takes the last
// frame as -1, comes back as e2, two before the last.
TEST(FrameRanges, EveryFormParsesAndFormatsBack) {
  struct Case {
    const char* text;
    const char* formatted;
  } cases[] = {
      {"5-10", "5-10"},
      {"E2", "e2"},
      {"5-", "5-e"},
      {"T1.5-TE", "t1.5-te"},
      {"10-1", "1-10"},            // frames from the start are put in order
      {"E0-E9", "e9-e"},           // and so are frames from the end
      {"e3--1", "e3-e"},
      {"S", "1"},
      {"s4", "5"},
      {"E", "e"},
      {"-1", "e"},
      {"-3", "e2"},
      {"5-e0", "5-e"},
      {"TS2.25", "t2.25"},
      {"t5", "t5"},
      {"te", "te"},
      {"te0", "te"},
      {"te3-te5", "te5-te3"},      // the last counts back less far than the first
      {"t2-t1", "t1-t2"},
      {"5-t3", "5-t3"},            // mixed ends stay as written
      {"E2-3", "e2-3"},            // frames of both signs too
      {"t0.0000001", "t0"},        // below half a microsecond
      {"t1.9999999", "t2"},        // rounding carries into the seconds
      {"T4294967295.9999999", "t4294967295.999999"},  // but not past the largest seconds a text holds
      {"TE4294967295.9999999", "te4294967295.999999"},
      {"t0.1234564", "t0.123456"},
      {"t1.10", "t1.1"},
      {"t1.1234567890123", "t1.123457"},
      {"1-5,7;9\t11 ,; -2", "1-5,7,9,11,e1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    FrameRangeList list;
    ASSERT_TRUE(RangeListParseText(c.text, &list)) << c.text;
    EXPECT_EQ(Format(list), c.formatted) << c.text;
    RangeListFree(&list);
  }
}

// Every time, from either end, formats to a text that parses back to within half a microsecond
// (less where the seconds cannot carry) and formats to the same text again.
TEST(FrameRanges, EveryTimeFormatsToATextThatParsesBack) {
  // The fixed seed gives the same times on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::vector<uint64_t> times;
  // A time is 32.32 fixed point with whole seconds in the upper half. At UINT32_MAX a rounded
  // fraction has no next second to carry into; at one less it still has.
  for (uint64_t whole : {uint64_t{0}, uint64_t{1}, uint64_t{UINT32_MAX} - 1, uint64_t{UINT32_MAX}}) {
    // The high fractions straddle the rounding limit. 0xFFFFF000 is 4096 units below the next
    // second, about 0.95 microseconds, and rounds to .999999; 0xFFFFF7FF is 2049 units below, less
    // than half a microsecond, and carries.
    for (uint64_t fraction : {uint64_t{0}, uint64_t{1}, uint64_t{0x7FFFFFFF}, uint64_t{0x80000000},
                              uint64_t{0xFFFFF000}, uint64_t{0xFFFFF7FF}, uint64_t{0xFFFFF800}, uint64_t{0xFFFFFFFF}}) {
      times.push_back(whole << 32 | fraction);
    }
  }
  for (int i = 0; i < 20000; ++i) times.push_back(random());
  for (uint64_t time : times) {
    for (bool fromEnd : {false, true}) {
      char text[RANGE_TEXT_MAX];
      RangeFormatTime(time, fromEnd, text);
      uint64_t parsed = ~uint64_t{0};
      int32_t frame;
      RangeItemKind kind;
      const char* end = RangeParseItem(text, &frame, &parsed, &kind);
      ASSERT_NE(end, nullptr) << text;
      ASSERT_EQ(*end, 0) << text;
      EXPECT_EQ(kind, fromEnd ? RANGE_ITEM_TIME_FROM_END : RANGE_ITEM_TIME) << text;
      // Half a microsecond is 2147.5 units of 2^-32 seconds; the parse drops less than one more.
      const uint64_t error = parsed > time ? parsed - time : time - parsed;
      // At the largest seconds the text stops at .999999, which can lie a whole microsecond (4295
      // units) below the time, so that much is added to the normal bound of 2147.5 plus one,
      // rounded up.
      EXPECT_LT(error, time >> 32 == UINT32_MAX ? 4295u + 2149u : 2149u) << text;
      char again[RANGE_TEXT_MAX];
      RangeFormatTime(parsed, fromEnd, again);
      // The second text must be identical, so repeated saving and loading of a time cannot make it
      // drift.
      EXPECT_STREQ(again, text);
    }
  }
}

// The four large frame texts all name index 2147483648 counted from 0, one more than an int32_t
// holds, and T4294967296 needs 33 bits of seconds. "0" fails because plain frames begin at 1, and
// "1 - 2" because blanks separate ranges.
TEST(FrameRanges, SyntaxErrorsLeaveTheListEmpty) {
  for (const char* text : {"0", "00", "T", "TS", "T.5", "T1.", "5x", "5-x", "--1", "1 - 2", "x", "5.5", "1-2-3",
                           "S2147483648", "2147483649", "-2147483649", "E2147483648", "T4294967296", "5)"}) {
    // The junk pointer and count prove that a failed parse overwrites both members; a parse that
    // merely returned early would leave them visible.
    FrameRangeList list = {reinterpret_cast<FrameRange*>(8), 3};
    EXPECT_EQ(RangeListParse(text, 0, &list), nullptr) << text;
    EXPECT_EQ(list.ranges, nullptr) << text;
    EXPECT_EQ(list.count, 0) << text;
  }
}

// The result points at the terminator itself, not past it: "1-5 e2" is six characters, so text + 6
// is the parenthesis.
TEST(FrameRanges, ParseStopsAtTheTerminator) {
  FrameRangeList list;
  const char* text = "1-5 e2)rest";
  EXPECT_EQ(RangeListParse(text, ')', &list), text + 6);
  EXPECT_EQ(list.count, 2);
  RangeListFree(&list);
  // An open range right before the terminator.
  const char* open = "7-)";
  EXPECT_EQ(RangeListParse(open, ')', &list), open + 2);
  EXPECT_EQ(Format(list), "7-e");
  RangeListFree(&list);
}

TEST(FrameRanges, SevenHundredRangesParseAndSevenHundredAndOneDoNot) {
  // The longest text one range can have, so the formatted list also shows the buffer bound.
  std::string text;
  // The seventh decimal is 4, so each time rounds down to .999999 and keeps all its digits. The
  // trailing blank separates this range from the next.
  for (int i = 0; i < 700; ++i) text += "TE4294967295.9999994-TS4294967294.9999994 ";
  FrameRangeList list;
  ASSERT_TRUE(RangeListParseText(text.c_str(), &list));
  EXPECT_EQ(list.count, 700);
  std::string formatted = Format(list);
  EXPECT_LE(formatted.size(), size_t(700 * RANGE_TEXT_MAX));
  // One formatted range takes 38 characters here: 19 for the time from the end, a dash and 18 for
  // the time from the start. The comma and the next "te" make 41.
  EXPECT_EQ(formatted.substr(0, 41), "te4294967295.999999-t4294967294.999999,te");
  RangeListFree(&list);

  // The text already ends in a blank, so this digit becomes range 701 rather than part of the last
  // time.
  text += "1";
  EXPECT_FALSE(RangeListParseText(text.c_str(), &list));
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.ranges, nullptr);
}

// Parses, resolves and releases everything, leaving a plain vector to compare. The window runs
// from start up to but not including end, and its defaults leave the frame count as the limit.
std::vector<uint32_t> Frames(const char* text, int32_t frameCount, uint32_t rate, uint32_t scale, int32_t start = 0,
                             int32_t end = INT32_MAX) {
  FrameRangeList list;
  EXPECT_TRUE(RangeListParseText(text, &list)) << text;
  int32_t count = -1;
  uint32_t* frames = RangeListToFrames(&list, start, end, frameCount, rate, scale, &count);
  std::vector<uint32_t> result(frames, frames + count);
  // The frame array belongs to the caller and goes back through MemFree, separately from the list.
  MemFree(frames);
  RangeListFree(&list);
  return result;
}

// Both ends are included. last must be below UINT32_MAX, or the loop condition could never turn
// false.
std::vector<uint32_t> Span(uint32_t first, uint32_t last) {
  std::vector<uint32_t> span;
  for (uint32_t f = first; f <= last; ++f) span.push_back(f);
  return span;
}

// A time range holds the frames that start at or after its first time and before its last. At
// 30000/1001 frames per second, T1-T1.5 begins with frame 30, which starts at 1.001 s, and ends
// with frame 44, at about 1.468 s. Times from the end count back from the clip's length: 100
// frames at 25 last 4 s, so TE1 is 3 s, frame 75.
TEST(FrameRanges, ResolveAgainstFrameCountAndRate) {
  struct Case {
    const char* text;
    int32_t frameCount;
    uint32_t rate, scale;
    std::vector<uint32_t> frames;
  } cases[] = {
      {"10-1", 100, 25, 1, Span(0, 9)},
      {"E0-E9", 100, 25, 1, Span(90, 99)},
      {"T0-T2", 10, 1, 1, {0, 1}},
      {"T0-T2.5", 10, 1, 1, {0, 1, 2}},
      {"T0-T2", 10, 0, 1, {}},           // no rate: times resolve to nothing
      {"T0-T2", 10, 1, 0, {}},
      {"1-3", 10, 0, 0, {0, 1, 2}},      // frames need no rate
      {"", 3, 25, 1, {0, 1, 2}},         // the empty list holds every frame
      {"T1", 10, 1, 1, {1}},             // one time is one frame
      {"TE1", 100, 25, 1, {75}},
      {"TE2-TE", 10, 1, 1, {8, 9}},
      {"T0.04-T0.08", 10, 25, 1, {1}},   // times a hair below a frame's start still start it
      {"T1-T1.5", 100, 30000, 1001, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44}},
      {"1-3 2-5", 10, 25, 1, Span(0, 4)},
      {"5-", 8, 25, 1, Span(4, 7)},
      {"20-30", 10, 25, 1, {}},
      {"E20-E0", 5, 25, 1, Span(0, 4)},
      {"T4294967295", 10, 1000, 1, {}},  // far beyond the end, without overflow
      {"TE4294967295-TE0", 3, 1000, 1, {0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Frames(c.text, c.frameCount, c.rate, c.scale), c.frames) << c.text;
  // The ranges give frames 0 to 9, and the window from 3 to 6 keeps 3, 4 and 5.
  EXPECT_EQ(Frames("1-10", 100, 25, 1, 3, 6), std::vector<uint32_t>({3, 4, 5}));
  EXPECT_EQ(Frames("", 100, 25, 1, 98, 200), std::vector<uint32_t>({98, 99}));
}

// In frames counted from 0 the ranges are 9 to 19 and 14 to 29. Frame 16 lies in both and reports
// index 0, so list order decides an overlap; the last argument receives the first frame of the
// range found.
TEST(FrameRanges, FindGivesTheFirstRangeThatHoldsTheFrame) {
  FrameRangeList list;
  ASSERT_TRUE(RangeListParseText("10-20 15-30", &list));
  int32_t first = -7;
  EXPECT_EQ(RangeListFind(&list, 16, 100, 25, 1, &first), 0);
  EXPECT_EQ(first, 9);
  EXPECT_EQ(RangeListFind(&list, 25, 100, 25, 1, &first), 1);
  EXPECT_EQ(first, 14);
  EXPECT_EQ(RangeListFind(&list, 40, 100, 25, 1, &first), -1);
  EXPECT_TRUE(RangeListContains(&list, 29, 100, 25, 1));
  EXPECT_FALSE(RangeListContains(&list, 30, 100, 25, 1));

  FrameRangeList copy;
  ASSERT_TRUE(RangeListCopy(&copy, &list));
  // Freeing the source before formatting the copy shows that the copy owns its ranges.
  RangeListFree(&list);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(Format(copy), "10-20,15-30");
  RangeListFree(&copy);

  // An empty list matches as index 0 from frame 0, even for a frame beyond the given count of 10.
  FrameRangeList empty = {};
  EXPECT_EQ(RangeListFind(&empty, 12345, 10, 25, 1, &first), 0);
  EXPECT_EQ(first, 0);
  ASSERT_TRUE(RangeListCopy(&copy, &empty));
  EXPECT_EQ(copy.count, 0);
}

// Without an opening parenthesis there is no argument: nothing is consumed and the list is empty.
// Parentheses that hold no range are an error instead, so "()" does not turn into the list of
// every frame.
TEST(FrameRanges, ArgumentListsInParentheses) {
  struct Case {
    const char* text;
    int32_t consumed;  // -1: error
    int32_t count;
  } cases[] = {
      {"(1-5)rest", 5, 1}, {"(1-5, e2-)", 10, 2}, {"1-5", 0, 0}, {"", 0, 0},
      {"()", -1, 0},       {"( ,)", -1, 0},        {"(1-5", -1, 0}, {"(1-5 x)", -1, 0},
  };
  for (const Case& c : cases) {
    FrameRangeList list;
    const char* end = RangeListParseArg(c.text, &list);
    if (c.consumed < 0)
      EXPECT_EQ(end, nullptr) << c.text;
    else
      EXPECT_EQ(end, c.text + c.consumed) << c.text;
    EXPECT_EQ(list.count, c.count) << c.text;
    RangeListFree(&list);
  }
}

// Holds one parsed option with its ranges as text, so a whole result can be compared by value
// after a single formatting step.
struct Option {
  int32_t kind;
  uint32_t numerator, denominator;
  std::string ranges;
  bool operator==(const Option&) const = default;
};

// GoogleTest prints values through this operator when a comparison fails. It must stay in the
// namespace of Option to be found.
std::ostream& operator<<(std::ostream& out, const Option& o) {
  return out << "{" << o.kind << ", " << o.numerator << "/" << o.denominator << ", \"" << o.ranges << "\"}";
}

// The number picks the meaning: /D50 is a percentage, /D5000 a rate, and /D500 an error. One bad
// switch fails the whole text, even after a good one such as /D60. Recognized switches are cut out
// of the text with their ranges, while unknown or quoted ones stay.
TEST(FrameRanges, PerRangeDataRateAndKeyFrameSwitches) {
  struct Case {
    const char* text;
    int32_t result;
    std::vector<Option> options;
    const char* rest;  // the text afterwards, when there was no error
  } cases[] = {
      {"/D50", 1, {{RANGE_OPTION_DATA_RATE_PERCENT, 50, 1, ""}}, ""},
      {"/D5000", 1, {{RANGE_OPTION_DATA_RATE, 5000, 1, ""}}, ""},
      {"/D0", 1, {{RANGE_OPTION_DATA_RATE, 0, 1, ""}}, ""},
      {"/D500", -1, {}, "/D500"},
      // -1 is the lossless rate; other negative rates are errors.
      {"/D-1 /DataRate-1(3)", 2, {{RANGE_OPTION_DATA_RATE, 0xFFFFFFFF, 1, ""}, {RANGE_OPTION_DATA_RATE, 0xFFFFFFFF, 1, "3"}}, " "},
      {"/DataRate-2", -1, {}, "/DataRate-2"},
      {"/M2.5", 1, {{RANGE_OPTION_PEAK_MULTIPLE, 5, 2, ""}}, ""},
      {"/M1", 1, {{RANGE_OPTION_PEAK_MULTIPLE, 1, 1, ""}}, ""},
      {"/M2000", 1, {{RANGE_OPTION_PEAK_DATA_RATE, 2000, 1, ""}}, ""},
      {"/M11", -1, {}, "/M11"},
      {"/M0.5", -1, {}, "/M0.5"},
      {"/KeyFrames1", 1, {{RANGE_OPTION_KEY_FRAMES, 0, 1, ""}}, ""},
      {"/KeyFrames30", 1, {{RANGE_OPTION_KEY_FRAMES, 30, 1, ""}}, ""},
      {"/KeyFrames", 1, {{RANGE_OPTION_KEY_FRAMES, 0, 1, ""}}, ""},
      {"/KeyFrames2.5", -1, {}, "/KeyFrames2.5"},
      {"/KeyFrames-5", -1, {}, "/KeyFrames-5"},
      {"/DataRateAutomatic(e9-)", 1, {{RANGE_OPTION_DATA_RATE, 0, 1, "e9-e"}}, ""},
      {"/DataRate8000(1-100) /DataRateByPercent150(t5-te) /PeakDataRateMult3;2 /PeakDataRate9000",
       4,
       {{RANGE_OPTION_DATA_RATE, 8000, 1, "1-100"},
        {RANGE_OPTION_DATA_RATE_PERCENT, 150, 1, "t5-te"},
        {RANGE_OPTION_PEAK_MULTIPLE, 3, 2, ""},
        {RANGE_OPTION_PEAK_DATA_RATE, 9000, 1, ""}},
       "   "},
      {"a.kvo /L2 /D50(1-5)/Q b.kvo", 1, {{RANGE_OPTION_DATA_RATE_PERCENT, 50, 1, "1-5"}}, "a.kvo /L2 /Q b.kvo"},
      {"/D /D5x /DataRate /Dx5 /Mode3 \"/D50\"", 0, {}, "/D /D5x /DataRate /Dx5 /Mode3 \"/D50\""},
      {"/D50(1-5)x", -1, {}, "/D50(1-5)x"},
      {"/D50()", -1, {}, "/D50()"},
      {"/D60 /D50(1-5", -1, {}, "/D60 /D50(1-5"},
      {"/D60 /DataRate999", -1, {}, "/D60 /DataRate999"},
  };
  for (const Case& c : cases) {
    // The parser edits the text in place, so it needs a writable copy instead of the literal.
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::strcpy(text.data(), c.text);
    // The junk pointer shows that the parser sets it to null for both no options and an error.
    RangeOption* options = reinterpret_cast<RangeOption*>(8);
    int32_t result = RangeOptionsParseDataRate(text.data(), &options);
    EXPECT_EQ(result, c.result) << c.text;
    std::vector<Option> got;
    for (int32_t i = 0; i < std::max(result, 0); ++i)
      got.push_back({options[i].kind, options[i].valueNumerator, options[i].valueDenominator, Format(options[i].ranges)});
    EXPECT_EQ(got, c.options) << c.text;
    if (result <= 0) {
      EXPECT_EQ(options, nullptr) << c.text;
    }
    // After an error the text is not compared, so the last column has no effect in those rows.
    if (result >= 0) {
      EXPECT_STREQ(text.data(), c.rest) << c.text;
    }
    RangeOptionsFree(options, std::max(result, 0));
  }
}

}  // namespace
