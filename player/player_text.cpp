/*
 * Turns the run-time library's statistics records into display text with integer arithmetic alone.
 * Rates and percentages that need a decimal are computed in tenths and split into whole part and
 * digit just before printing. The functions keep no state between calls and write into buffers the
 * caller owns. The summary first renders its numbers into local buffers, then joins them in one
 * bounded print.
 */
#include "player/player_text.h"

#include <cstdio>
#include <cstring>

#include "shell/number_text.h"

namespace {

// a × scale ÷ b, 0 when b is 0, as the signed 32-bit number the texts print.
int32_t Scaled(uint64_t a, uint64_t scale, uint64_t b) {
  // The quotient is cut to its low 32 bits, so one above INT32_MAX prints as a negative number.
  return b ? static_cast<int32_t>(static_cast<uint32_t>(a * scale / b)) : 0;
}

// A value in tenths as "whole.tenth".
void Tenths(char* out, size_t size, int32_t tenths) { std::snprintf(out, size, "%i.%01i", tenths / 10, tenths % 10); }

}  // namespace

void PlayerFormatStatsLine(char* text, size_t size, const KivoRealtimeStats& r, bool hdr, int32_t exposureSteps) {
  const uint64_t ms = r.windowMs;
  // Frames per second in tenths: 30 frames in 1000 ms give 30 * 10000 / 1000 = 300, printed as
  // 30.0.
  const int32_t fps10 = Scaled(r.windowFrames, 10000, ms);
  // The read buffer's fill in percent, rounded; a ring of the largest size keeps its divisor non-zero.
  const uint64_t ring = r.readAheadSize == UINT64_MAX ? UINT64_MAX : r.readAheadSize + 1;
  // Works in tenths of a percent, then adds 5 to round: 500 bytes in a ring of 999 give 501000 /
  // 1000 = 501, then 506 / 10 = 50. A ring of size 0 shows 100%.
  const int32_t buffer = static_cast<int32_t>(static_cast<uint32_t>(((r.bytesBuffered * 1000 + 1000) / ring + 5) / 10));
  // Widened before adding, so the sum of the two times cannot wrap at 32 bits.
  const uint64_t read = uint64_t{r.ioWaitMs} + r.idleReadMs;
  int length = std::snprintf(
      text, size, "Fr: %i, FPS: %i.%i, Buf: %i%%, Vid: %i%%, Aud: %i%%, Blit: %i%%, Read: %i%%, Back: %i%%, Rate: %i",
      static_cast<int32_t>(r.frameShown), fps10 / 10, fps10 % 10, buffer, Scaled(r.decodeMs, 100, ms),
      Scaled(r.soundDecodeMs, 100, ms), Scaled(r.showMs, 100, ms), Scaled(read, 100, ms), Scaled(r.busyReadMs, 100, ms),
      static_cast<int32_t>(static_cast<uint32_t>(r.dataRate)));
  // snprintf returns the length the whole line would need. Once that reaches size the line is
  // already cut, and size - length below would wrap to a huge room past the buffer.
  if (!hdr || length < 0 || static_cast<size_t>(length) >= size) return;
  // The exposure is steps of a quarter stop, shown cut to one decimal.
  int32_t e = static_cast<int32_t>(int64_t{exposureSteps} * 10 / 4);
  // The sign is printed from exposureSteps instead, because a whole part of 0 would lose it: -1
  // step gives -10 / 4 = -2, shown as -0.2.
  if (e < 0) e = -e;
  std::snprintf(text + length, size - length, ", Expo: 2**%s%i.%i", exposureSteps < 0 ? "-" : "", e / 10, e % 10);
}

// No size is passed, so the caller provides the room: the largest value takes 26 characters and
// the terminator.
char* PlayerFormatThousands(char* buffer, uint64_t value) { return NumFormatThousands(buffer, value); }

void PlayerSummaryWithoutTabs(char* text) {
  char* out = text;
  // One character replaces one, so out never overtakes in. The in > text test keeps in[-1] from
  // reading before the text.
  for (const char* in = text; *in; ++in) *out++ = (in[0] == '\t' && in > text && in[-1] == ':') ? ' ' : *in;
  *out = 0;
}

bool PlayerFormatSummary(char* text, size_t size, const KivoSummary& m, const char* blitStyle,
                         int32_t screenWidth, int32_t screenHeight) {
  // Emptied before the early return, so a caller that ignores the result still has a terminated
  // string.
  if (size) text[0] = 0;
  if (!m.framesDone) return false;
  char fileRate[32], playedRate[48], obtained[32], slowest[32], secondLine[96];
  char percent[6][32];
  Tenths(fileRate, sizeof fileRate, Scaled(m.headerRateNumerator, 10, m.headerRateDenominator));
  if (m.rateNumerator && m.rateDenominator) {
    Tenths(playedRate, sizeof playedRate, Scaled(m.rateNumerator, 10, m.rateDenominator));
    // 16 bytes hold the 11 characters and the terminator; the number before them has at most 13
    // characters, so playedRate has the room.
    std::snprintf(playedRate + std::strlen(playedRate), 16, " frames/sec");
  } else {
    std::snprintf(playedRate, sizeof playedRate, "As fast as possible");
  }
  Tenths(obtained, sizeof obtained, Scaled(m.framesDone, 10000, m.playingTime));
  // The order must match the six percentage labels of the final format.
  const uint32_t times[6] = {m.decodeTime, m.soundDecodeTime, m.showTime, m.ioWaitTime, m.idleReadTime, m.busyReadTime};
  for (int i = 0; i < 6; ++i) Tenths(percent[i], sizeof percent[i], Scaled(times[i], 1000, m.playingTime));
  // A gap of 0 counts as 1 ms and shows 1000.0; a gap of 50 ms gives 10000 / 50 = 200, shown as
  // 20.0.
  Tenths(slowest, sizeof slowest, Scaled(10000, 1, m.longestGap ? m.longestGap : 1));
  secondLine[0] = 0;
  // The line brings its own newline, so leaving it empty for a single frame still keeps the blank
  // line before the data rates.
  if (m.framesDone > 1) {
    char rate[32];
    Tenths(rate, sizeof rate, Scaled(10000, 1, m.secondGap ? m.secondGap : 1));
    std::snprintf(secondLine, sizeof secondLine, "Second slowest frame:\t%i (%s frames/sec)\n",
                  static_cast<int32_t>(m.frameBeforeSecond), rate);
  }
  char playTime[NUM_TEXT_SIZE], openTime[NUM_TEXT_SIZE];
  NumFormatDuration(playTime, m.playingTime);
  NumFormatDuration(openTime, m.openTime);
  // Each number has its own buffer because the final print reads them all at once.
  char speed[NUM_TEXT_SIZE], memory[NUM_TEXT_SIZE], input[NUM_TEXT_SIZE], highest[NUM_TEXT_SIZE],
      peak[NUM_TEXT_SIZE], average[NUM_TEXT_SIZE], frameSize[NUM_TEXT_SIZE];
  PlayerFormatThousands(speed, m.averageReadSpeed);
  PlayerFormatThousands(memory, m.memory);
  PlayerFormatThousands(input, m.readAheadRingSize);
  PlayerFormatThousands(highest, m.mostBuffered);
  PlayerFormatThousands(peak, m.peakBytesPerSecond);
  PlayerFormatThousands(average, m.averageDataRate);
  PlayerFormatThousands(frameSize, m.averageFrameBytes);
  auto i32 = [](uint32_t v) { return static_cast<int32_t>(v); };
  // The arguments must stay in step with the labels. The ":\t" after each label is what
  // PlayerSummaryWithoutTabs looks for.
  std::snprintf(
      text, size,
      "Video:\t%i x %i at %s frames/sec\nTotal frames:\t%i\n\nTotal frames played:\t%i\nFrame rate played:\t%s\n"
      "Frame rate obtained:\t%s frames/sec\nSkipped frames:\t%i\nSkipped blits:\t%i\nSound skips:\t%i\n\n"
      "Percentage spent decompressing video:\t%s\nPercentage spent decompressing audio:\t%s\n"
      "Percentage spent blitting:\t%s\nPercentage spent reading:\t%s\nPercentage spent reading while idle:\t%s\n"
      "Percentage spent reading in background:\t%s\nSpeed of playback device:\t%s bytes/sec\n\n"
      "Total playback time:\t%s\nTotal open time:\t%s\nSlowest frame:\t%i (%s frames/sec)\n%s\n"
      "Average data rate:\t%s bytes/sec\nAverage frame size:\t%s bytes\nPeak data rate:\t%s bytes/sec (frame: %i)\n\n"
      "Total memory used:\t%s bytes\nTotal input memory:\t%s bytes\nHighest input memory used:\t%s bytes\n\n"
      "Blitting style:\t%s\nVideo mode:\t%i x %i\n",
      i32(m.width), i32(m.height), fileRate, i32(m.frameCount), i32(m.framesDone), playedRate, obtained,
      i32(m.skippedFrames), 0, i32(m.soundForcedFrames), percent[0], percent[1], percent[2], percent[3], percent[4],
      percent[5], speed, playTime, openTime, i32(m.frameBeforeLongest), slowest, secondLine, average, frameSize, peak,
      i32(m.peakSecondStart), memory, input, highest, blitStyle, screenWidth,
      screenHeight);
  return true;
}
