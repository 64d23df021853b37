// QuickTime files through the input reader and the audio input: the probe's record, frames in order
// with a damaged one among them, and the sound track.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/audio_input.h"
#include "media/input.h"
#include "media/input_read.h"
#include "media/testing/mov_test_file.h"
#include "platform/testing/test_temp_folder.h"

namespace {

std::vector<std::string> gMessages;
// Messages other than the status line.
int32_t Collect(const char* text, int32_t kind) {
  // The kind goes in front of the text, so a comparison checks both at once.
  if (kind) gMessages.push_back(std::to_string(kind) + " " + text);
  return 0;
}

constexpr uint32_t kWidth = 6, kHeight = 4;

// The same seed gives the same bytes again, so a test can rebuild the expected picture instead of
// keeping it. Each pixel has four bytes, of which the 24-bit clip carries three.
std::vector<uint8_t> Pixels(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(kWidth * kHeight * 4);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// Three 'raw ' frames at 25 per second, the second cut short, and one second of 16-bit stereo sound.
std::string Clip(std::string* pcm) {
  MovTestTrack video;
  video.entry = MovTestVideoEntry("raw ", kWidth, kHeight, 24);
  for (uint32_t f = 0; f < 3; ++f) video.samples.push_back(MovTestPackRgb8("raw ", 24, Pixels(f), kWidth, kHeight));
  // One missing byte makes the second sample too short for its picture, which is the damage the
  // reader test looks for.
  video.samples[1].pop_back();
  video.width = kWidth;
  video.height = kHeight;
  // 2500 units per second at 100 units per frame give the 25 frames per second expected below.
  video.timescale = 2500;
  video.sampleDuration = 100;
  // The sound lasts as long as the three frames: 48000 * 3 / 25 is 5760 stereo samples of 4 bytes,
  // 23040 bytes in all. The channels get different values, so swapped ones would show.
  for (int i = 0; i < 48000 * 3 / 25; ++i) *pcm += {char(i), char(i >> 8), char(i * 3), char(i >> 6)};
  MovTestTrack sound;
  sound.handler = "soun";
  sound.sound = true;
  sound.entry = MovTestSoundEntry({"sowt", 0, 2, 16, 48000});
  sound.samples = {pcm->substr(0, pcm->size() / 2), pcm->substr(pcm->size() / 2)};
  // Each of the two chunks holds half the bytes, and a stereo sample takes 4, so an eighth of the
  // byte count is its number of samples: 2880.
  sound.chunkSampleCounts = {uint32_t(pcm->size() / 8), uint32_t(pcm->size() / 8)};
  sound.soundSampleSize = 4;
  sound.timescale = 48000;
  return MovTestFile({video, sound});
}

// Covers the probe's record, the three reads and the sound of one clip. The read of the cut frame
// must still succeed, with a single notice, and the frame after it must arrive intact and without
// a message.
TEST(InputMov, FramesThroughTheInputReader) {
  TestTempFolder folder;
  std::string pcm;
  folder.Write("clip.mov", Clip(&pcm));
  gMessages.clear();
  // The name without its extension finds the .mov.
  InputRecord* r =
      InputOpen(folder.Name("clip").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->formatCode, INPUT_FORMAT_MOV);
  EXPECT_STREQ(r->formatText, "Uncompressed RGB");
  EXPECT_EQ(r->sourceWidth, kWidth);
  EXPECT_EQ(r->sourceHeight, kHeight);
  EXPECT_EQ(r->sourceFrameCount, 3u);
  EXPECT_EQ(r->sourceRateNumerator, 25u);
  EXPECT_EQ(r->sourceRateDenominator, 1u);
  EXPECT_EQ(r->hasAudio, 1);
  EXPECT_EQ(r->sourceKind, 0x30000000u);
  for (uint32_t f = 0; f < 3; ++f) {
    gMessages.clear();
    ASSERT_TRUE(InputReadFrame(r)) << f;
    if (f == 1) {
      // The damaged frame: the notice, and the frame before stays in hand.
      EXPECT_EQ(gMessages, std::vector<std::string>{"4 Couldn't read a frame of the Prores file (possibly corrupted)!!\n\n"
                                                    "The ZEL Video Tools will attempt to work around the problem."});
      continue;
    }
    // Messages are cleared before each read, so this shows that the notice of the damaged frame is
    // not repeated for the next one.
    EXPECT_TRUE(gMessages.empty()) << f;
    const std::vector<uint8_t> want = Pixels(f);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        // Rows are found through the output pitch, which may be wider than the picture. Three
        // bytes are compared, since the source has no fourth.
        const uint8_t* got = static_cast<const uint8_t*>(r->outputBuffer) + size_t(y) * uint32_t(r->outputPitch) + x * 4;
        ASSERT_EQ(std::memcmp(got, &want[(y * kWidth + x) * 4], 3), 0) << f << " " << x << "," << y;
      }
  }
  InputClose(r);

  AudioInRecord* a = AudioInOpen(folder.Name("clip.mov").c_str(), 0, 0, AUDIOIN_ONLY_MOV, 0, 0, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->formatText, "QuickTime");
  EXPECT_EQ(a->sourceKind, AUDIOIN_SOURCE_MOV);
  EXPECT_EQ(a->videoRateNumerator, 25u);
  // The 64 spare bytes leave room for a reader that delivers too much, so the total would exceed
  // the expected size instead of being cut to it.
  std::string got(pcm.size() + 64, '\0');
  uint32_t total = 0;
  while (uint32_t n = AudioInRead(a, got.data() + total, uint32_t(got.size() - total))) total += n;
  EXPECT_EQ(total, pcm.size());
  EXPECT_EQ(got.substr(0, total), pcm);
  AudioInClose(a);
}

// A sample duration of 0 yields no frame rate, so the plain open returns null. With 30/1 forced,
// the same file opens with its one frame.
TEST(InputMov, ZeroDurationsNeedAForcedRate) {
  TestTempFolder folder;
  MovTestTrack video;
  video.entry = MovTestVideoEntry("raw ", kWidth, kHeight, 24);
  video.samples = {MovTestPackRgb8("raw ", 24, Pixels(0), kWidth, kHeight)};
  video.width = kWidth;
  video.height = kHeight;
  video.sampleDuration = 0;
  folder.Write("still.mov", MovTestFile({video}));
  EXPECT_EQ(InputOpen(folder.Name("still.mov").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr), nullptr);
  InputRecord* r = InputOpen(folder.Name("still.mov").c_str(), 0, 30, 1, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sourceFrameCount, 1u);
  InputClose(r);
}

}  // namespace
