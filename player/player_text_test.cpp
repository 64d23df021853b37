// The statistics line and the playback summary from fixed records, the subtitle block painted from
// awkward texts, and the summary a headless run prints with /S.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "host/ui/ui_backend.h"
#include "kivo/decode/kivo_decoders.h"
#include "platform/testing/test_temp_folder.h"
#include "player/player.h"
#include "player/testing/player_test_clip.h"
#include "player/player_text.h"

namespace {

// Numbers that come out whole: the window is 1000 ms, so 250 ms of decoding is 25%, and the ring's
// divisor is 999 + 1. The two read times, 30 and 20 ms, are shown as one 5%.
KivoRealtimeStats SampleRates() {
  KivoRealtimeStats r = {};
  r.readAheadSize = 999;
  r.bytesBuffered = 500;
  r.dataRate = 123456;
  r.frameShown = 42;
  r.windowFrames = 30;
  r.windowMs = 1000;
  r.decodeMs = 250;
  r.soundDecodeMs = 100;
  r.showMs = 50;
  r.ioWaitMs = 30;
  r.idleReadMs = 20;
  r.busyReadMs = 70;
  return r;
}

std::string StatsLine(const KivoRealtimeStats& r, bool hdr, int32_t steps) {
  char text[PLAYER_STATS_LINE_SIZE];
  PlayerFormatStatsLine(text, sizeof text, r, hdr, steps);
  return text;
}

// The first case has steps but no hdr, so nothing may be appended. -5 steps give -50 / 4 = -12,
// shown as -1.2, and -1 step checks that the sign survives a whole part of 0.
TEST(PlayerText, StatisticsLine) {
  const std::string base = "Fr: 42, FPS: 30.0, Buf: 50%, Vid: 25%, Aud: 10%, Blit: 5%, Read: 5%, Back: 7%, Rate: 123456";
  const struct {
    bool hdr;
    int32_t steps;
    const char* suffix;
  } cases[] = {
      {false, -5, ""},
      {true, -5, ", Expo: 2**-1.2"},
      {true, -1, ", Expo: 2**-0.2"},
      {true, 0, ", Expo: 2**0.0"},
      {true, 4, ", Expo: 2**1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatsLine(SampleRates(), c.hdr, c.steps), base + c.suffix) << c.steps;
}

TEST(PlayerText, StatisticsLineOfAnEmptyWindowAndExtremeRecords) {
  KivoRealtimeStats r = SampleRates();
  // Only the values divided by the window fall to 0; the buffer's fill does not depend on it and
  // stays at 50%.
  r.windowMs = 0;
  EXPECT_EQ(StatsLine(r, false, 0),
            "Fr: 42, FPS: 0.0, Buf: 50%, Vid: 0%, Aud: 0%, Blit: 0%, Read: 0%, Back: 0%, Rate: 123456");
  KivoRealtimeStats zero = {};
  // An empty ring has the divisor 1, so the fill is (1000 / 1 + 5) / 10 = 100.
  EXPECT_EQ(StatsLine(zero, false, 0), "Fr: 0, FPS: 0.0, Buf: 100%, Vid: 0%, Aud: 0%, Blit: 0%, Read: 0%, Back: 0%, Rate: 0");
  // Every field at its largest: a bounded line, no division by zero.
  KivoRealtimeStats full;
  // Sets readAheadSize to UINT64_MAX, the one value where adding 1 would wrap the divisor to 0.
  std::memset(&full, 0xFF, sizeof full);
  const std::string line = StatsLine(full, true, INT32_MIN);
  // rfind from position 0 can match only at the start, so this tests the beginning of the line.
  // The frame number reads -1 because it is printed as a signed 32-bit value.
  EXPECT_EQ(line.rfind("Fr: -1, FPS: ", 0), 0u) << line;
  EXPECT_LT(line.size(), PLAYER_STATS_LINE_SIZE);
  char small[24];
  // The line is cut before the exposure is reached, although hdr is set, so the early return is
  // what is tested here.
  PlayerFormatStatsLine(small, sizeof small, full, true, 4);
  // 23 characters: the buffer is filled to the end and still terminated.
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

// 999 and 1000 lie on either side of the first comma; the largest value needs 27 of the buffer's
// 32 bytes.
TEST(PlayerText, Thousands) {
  const struct {
    uint64_t value;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"},
               {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) {
    char buffer[32];
    EXPECT_STREQ(PlayerFormatThousands(buffer, c.value), c.text);
  }
}

// A playing time of 4000 ms makes the shares easy to follow: 1000 ms is 25.0, and 4 ms is 0.1, the
// smallest step shown. The gaps of 50 and 40 ms give 20.0 and 25.0 frames/sec.
KivoSummary SampleSummary() {
  KivoSummary m = {};
  m.averageReadSpeed = 1234567;
  m.memory = 2048;
  m.readAheadRingSize = 65536;
  m.mostBuffered = 0;
  m.peakBytesPerSecond = 1000000;
  m.width = 320;
  m.height = 240;
  m.playingTime = 4000;
  m.headerRateNumerator = 30;
  m.headerRateDenominator = 1;
  m.rateNumerator = 30;
  m.rateDenominator = 1;
  m.openTime = 15;
  m.frameCount = 100;
  m.framesDone = 100;
  m.skippedFrames = 3;
  m.soundForcedFrames = 2;
  m.showTime = 400;
  m.ioWaitTime = 40;
  m.decodeTime = 1000;
  m.soundDecodeTime = 200;
  m.idleReadTime = 4;
  m.busyReadTime = 0;
  m.longestGap = 50;
  m.secondGap = 40;
  m.frameBeforeLongest = 7;
  m.frameBeforeSecond = 9;
  m.averageDataRate = 5000;
  m.averageFrameBytes = 999;
  m.peakSecondStart = 12;
  return m;
}

// Expects a summary to be made, so framesDone must not be 0 in the record passed. The static
// buffer is overwritten by each call, while the returned string holds its own copy.
std::string Summary(const KivoSummary& m) {
  static char text[PLAYER_NAME_SIZE];
  EXPECT_TRUE(PlayerFormatSummary(text, sizeof text, m, "SDL 2D", 1024, 768));
  return text;
}

// Compares the whole text, so a change to a label, a tab, a blank line or the order of the values
// fails here.
TEST(PlayerText, Summary) {
  EXPECT_EQ(Summary(SampleSummary()),
            "Video:\t320 x 240 at 30.0 frames/sec\nTotal frames:\t100\n\nTotal frames played:\t100\n"
            "Frame rate played:\t30.0 frames/sec\nFrame rate obtained:\t25.0 frames/sec\nSkipped frames:\t3\n"
            "Skipped blits:\t0\nSound skips:\t2\n\nPercentage spent decompressing video:\t25.0\n"
            "Percentage spent decompressing audio:\t5.0\nPercentage spent blitting:\t10.0\n"
            "Percentage spent reading:\t1.0\nPercentage spent reading while idle:\t0.1\n"
            "Percentage spent reading in background:\t0.0\nSpeed of playback device:\t1,234,567 bytes/sec\n\n"
            "Total playback time:\t4 seconds\nTotal open time:\t15 milliseconds\nSlowest frame:\t7 (20.0 frames/sec)\n"
            "Second slowest frame:\t9 (25.0 frames/sec)\n\nAverage data rate:\t5,000 bytes/sec\n"
            "Average frame size:\t999 bytes\nPeak data rate:\t1,000,000 bytes/sec (frame: 12)\n\n"
            "Total memory used:\t2,048 bytes\nTotal input memory:\t65,536 bytes\n"
            "Highest input memory used:\t0 bytes\n\nBlitting style:\tSDL 2D\nVideo mode:\t1024 x 768\n");
}

// The changes to m add up from step to step, so each check depends on those before it and their
// order matters.
TEST(PlayerText, SummaryVariants) {
  KivoSummary m = SampleSummary();
  m.rateNumerator = m.rateDenominator = 0;  // /F
  EXPECT_NE(Summary(m).find("Frame rate played:\tAs fast as possible\n"), std::string::npos);
  // One frame played: an empty line where the second slowest frame would be.
  m.framesDone = 1;
  EXPECT_NE(Summary(m).find("(20.0 frames/sec)\n\nAverage data rate"), std::string::npos);
  // No playback time, no file rate, no slowest time: zeros, not a division by zero.
  m.playingTime = m.headerRateDenominator = m.longestGap = 0;
  const std::string zero = Summary(m);
  EXPECT_NE(zero.find("at 0.0 frames/sec\n"), std::string::npos);
  EXPECT_NE(zero.find("Frame rate obtained:\t0.0 frames/sec\n"), std::string::npos);
  EXPECT_NE(zero.find("decompressing video:\t0.0\n"), std::string::npos);
  // The slowest frame is the exception among the zeros: its gap of 0 is taken as 1 ms, which gives
  // 1000.0.
  EXPECT_NE(zero.find("Slowest frame:\t7 (1000.0 frames/sec)\n"), std::string::npos);
  // Nothing played: no summary.
  m.framesDone = 0;
  // Starts non-empty, so the empty text expected below proves that the function cleared it.
  char text[64] = "x";
  EXPECT_FALSE(PlayerFormatSummary(text, sizeof text, m, "SDL 2D", 1, 1));
  EXPECT_STREQ(text, "");
  // Every field at its largest: no fault, and the text fits.
  std::memset(&m, 0xFF, sizeof m);
  // The 64-bit values go through the thousands format and stay unsigned, unlike the counts printed
  // as signed 32-bit numbers.
  EXPECT_NE(Summary(m).find("18,446,744,073,709,551,615"), std::string::npos);
}

TEST(PlayerText, HeadlessRunPrintsTheSummary) {
  // SDL reads this variable when it starts its audio, so it must be set before PlayerMain runs.
  // The dummy driver needs no sound device.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  KivoInstallDecoders();
  TestTempFolder folder;
  PlayerTestClipOptions options;
  options.frames = 5;
  KivoTestFile clip = PlayerTestMakeClip(options);
  ASSERT_EQ(clip.error, "");
  folder.Write("clip.kv2", PlayerTestBytes(clip.bytes));
  const std::string name = "\"" + folder.Name("clip.kv2") + "\"";

  std::string command = "/S /F " + name;
  testing::internal::CaptureStdout();
  // PlayerMain gets a writable pointer to the command text, so each later run is given a freshly
  // assigned command.
  EXPECT_EQ(PlayerMain(nullptr, nullptr, command.data(), 1), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Total frames played:"), std::string::npos) << printed;
  const size_t played = printed.find("Total frames played:");
  // The label is 20 characters long; the number starts at the first character after it that is not
  // a blank, and stoi stops at the line's end. The 5 is the clip's frame count.
  EXPECT_EQ(std::stoi(printed.substr(printed.find_first_not_of(' ', played + 20))), 5) << printed;
  EXPECT_NE(printed.find("SDL 2D\n"), std::string::npos) << printed;
  // The result of /F in the command: the summary shows this text when the played rate has a 0
  // numerator or denominator.
  EXPECT_NE(printed.find("As fast as possible"), std::string::npos);

  // Without /S nothing is printed; a file that does not open plays no frame and shows no summary.
  command = "/F " + name;
  testing::internal::CaptureStdout();
  EXPECT_EQ(PlayerMain(nullptr, nullptr, command.data(), 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  command = "/S \"" + folder.Name("missing.kv2") + "\"";
  testing::internal::CaptureStdout();
  // The exit code is not checked for the missing clip; the test looks at the summary flag and the
  // output instead.
  PlayerMain(nullptr, nullptr, command.data(), 1);
  EXPECT_EQ(playerState.summary, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Total frames"), std::string::npos);
}

// Paints the texts alone, without the picture or the playback step that PlayerWindowProc may add,
// so no video is needed. The first parameter of a paint message carries the painter.
intptr_t PaintTextsProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (message != UI_MSG_PAINT) return UiDefWindowProc(window, message, first, second);
  PlayerPaintTexts(reinterpret_cast<UiPainter*>(first));
  return 0;
}

// The subtitle block as the window layer records it: lines wider than the window start at its left
// edge, a thousand lines are all painted, a text of control bytes only paints nothing.
TEST(PlayerText, SubtitleBlockOfAwkwardTexts) {
  // The block's place comes from the global player state, so the test starts from a reset one. The
  // statistics text must be empty too, or its strip would add a fill at x 0 and a text to the
  // counts.
  PlayerStateReset();
  playerState.outerWidth = 64;
  playerState.destY = 0;
  playerState.destHeight = 48;
  std::string thousand;
  // Both bytes of the line end are below 32, so the pair separates two lines once and adds no
  // empty line.
  for (int i = 0; i < 1000; ++i) thousand += "ab\r\n";
  const struct {
    std::string text;
    int lines;
    // Five characters are 35 pixels wide here, 7 each, so "Hello" starts at (64 - 35) / 2 = 14.
    // Forty characters take 280 pixels, and the negative start is raised to 0. The case without
    // lines has no box to compare.
    int32_t left;  // of the block's boxes
  } cases[] = {
      {"Hello\nWorld", 2, (64 - 35) / 2},
      {std::string(40, 'w'), 1, 0},
      {thousand, 1000, (64 - 14) / 2},
      {"\x01\x02\r\n\x1F", 0, 0},
  };
  const UiWindowDesc desc = {"Texts", PaintTextsProc, UI_NO_WINDOW, {0, 0, 64, 48}, 0, nullptr};
  UiWindow window = UiCreateWindow(&desc);
  for (const auto& c : cases) {
    std::snprintf(playerState.subtitleText, sizeof playerState.subtitleText, "%s", c.text.c_str());
    // Asks for a new paint of the text just stored; the loop below empties the message queue, so
    // the picture read afterwards belongs to this case.
    UiInvalidate(window);
    UiMessage message;
    while (UiPeekMessage(&message)) UiDispatchMessage(&message);
    UiWindowView view;
    ASSERT_TRUE(UiModelWindowView(window, &view));
    int texts = 0;
    for (const UiDrawCommand& command : view.picture) {
      // The comparison adds 1 for a text command and 0 for others; each subtitle line is painted
      // by one text command.
      texts += command.kind == UiDrawCommand::TEXT;
      if (command.kind == UiDrawCommand::FILL) {
        // Every box has the width of the widest line, so all of them share one left edge even
        // where the lines differ in length.
        EXPECT_EQ(command.rect.x, c.left) << c.text.substr(0, 20);
      }
    }
    EXPECT_EQ(texts, c.lines) << c.text.substr(0, 20);
  }
  UiDestroyWindow(window);
  // Leaves no window size or subtitle behind in the global state for the tests that follow.
  PlayerStateReset();
}

}  // namespace
