// The mixer and the SDL output end to end, through SDL's "disk" driver, which plays into a raw file.
// The driver is slowed (SDL_DISKAUDIODELAY) so that the test's service loop stays ahead of it on a
// loaded machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio_devices.h"
#include "kivo/runtime/sound_output.h"
#include "kivo/runtime/testing/sound_disk_capture.h"
#include "kivo/runtime/testing/sound_test_driver.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// A track whose ring holds `seconds` of a sine (the same on both channels of stereo).
struct ToneTrack {
  std::vector<int16_t> ring;
  SoundTrack track{};

  ToneTrack(int32_t channels, uint32_t rate, double hz, double amplitude, double seconds) {
    const size_t frames = size_t(rate * seconds);
    ring.assign((frames + 64) * size_t(channels), 0);  // room beyond the tone: the ring never reads as full
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c)
        ring[i * size_t(channels) + size_t(c)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
    track = SoundTestTrack(ring, channels, rate);
    track.ringWrite = track.ringStart + frames * size_t(channels) * 2;
  }
};

uint64_t FramesLeft(const SoundTrack& t) { return uint64_t(t.ringWrite - t.ringRead) / (uint64_t(t.channels) * 2); }

// The first frame of a stereo file with a sample that is not 0; the frame count when there is none.
size_t FirstSound(const std::vector<int16_t>& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == 0) ++i;
  return i / 2;
}

struct PlayResult {
  std::vector<int16_t> samples;
  size_t frames = 0;  // frames the mixer wrote
  bool restarted = false;
};

// Plays both tones through the disk driver and returns the file.
PlayResult PlayTones(const TestTempFolder& folder) {
  PlayResult result;
  const std::string file = folder.Name("out.raw");
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv output("SDL_DISKAUDIOFILE", file);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "80");  // 512 frames (10.7 ms) every 80 ms

  // 1 kHz at 44.1 kHz, mono, volume 0.5, pan 0.25: left 5000, right 2500.
  ToneTrack high(1, 44100, 1000, 10000, 0.3);
  high.track.volume = 0.5f;
  high.track.pan = 0.25f;
  // 440 Hz at 32 kHz, stereo, volume 0.8, pan 0.75: left 3200, right 6400.
  ToneTrack low(2, 32000, 440, 8000, 0.3);
  low.track.volume = 0.8f;
  low.track.pan = 0.75f;
  SoundTrack tracks[2] = {high.track, low.track};

  soundTestSource = SoundTestSource{};
  SoundSetSource(SoundTestSourceOps());
  EXPECT_EQ(SoundOutputOpenWasapi(nullptr, 48000, 2), 1);
  if (SoundStartTracks(tracks, 2) != 1) {
    ADD_FAILURE() << "the disk driver did not open";
    return result;
  }
  soundTestSource.tracks = {&tracks[0], &tracks[1]};
  // Listing the devices starts and quits SDL's audio; the open device must keep playing.
  EXPECT_FALSE(AudioOutputDevices().empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (FramesLeft(tracks[0]) >= 1024 && FramesLeft(tracks[1]) >= 1024) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the disk driver stopped taking sound";
      break;
    }
    SoundMixService();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.frames = size_t(soundTestSource.passes) * 240;
  result.restarted = tracks[0].restartFlag || tracks[1].restartFlag;

  // Let the device play what is queued: the file grows past the mixed sound (silence follows it).
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<int16_t> s = ReadSamples(folder.Read("out.raw"));
    const size_t first = FirstSound(s);
    if (first < s.size() / 2 && s.size() / 2 >= first + result.frames + 2048) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  SoundEndTracks();
  EXPECT_EQ(SoundOutputClose(), 1);
  SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
  SoundSetSource(nullptr);
  result.samples = ReadSamples(folder.Read("out.raw"));
  return result;
}

TEST(SoundOutputDiskTest, TwoTonesAtTheirLevelsPerChannelWithoutAGap) {
  TestTempFolder folder;
  PlayResult played;
  // A restart means the loop fell behind the device (a machine under heavy load): play again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    played = PlayTones(folder);
    if (!played.restarted || ::testing::Test::HasFailure()) break;
    std::printf("the output restarted under load; playing again\n");
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  if (played.restarted) GTEST_SKIP() << "the output kept starving on this loaded machine";

  const std::vector<int16_t>& s = played.samples;
  const size_t first = FirstSound(s);
  ASSERT_GE(played.frames, 12000u);
  ASSERT_GE(s.size() / 2, first + played.frames) << "the file holds all that was mixed";

  // No gap: no run of 16 silent frames anywhere in the mixed sound (it starts with the pre-roll).
  size_t run = 0;
  for (size_t f = first; f < first + played.frames; ++f) {
    run = (s[2 * f] == 0 && s[2 * f + 1] == 0) ? run + 1 : 0;
    ASSERT_LT(run, 16u) << "silence at frame " << f - first << " of " << played.frames;
  }

  // 9600 frames: 5 Hz bins, both tones on a bin (1000 Hz bin 200, 440 Hz bin 88).
  const size_t n = 9600, at = first + 1200;
  ASSERT_LE(at + n, first + played.frames);
  const struct {
    int channel;
    size_t bin;
    double amplitude;
    const char* what;
  } tones[] = {{0, 200, 5000, "1 kHz left"},
               {1, 200, 2500, "1 kHz right"},
               {0, 88, 3200, "440 Hz left"},
               {1, 88, 6400, "440 Hz right"}};
  for (const auto& t : tones) {
    const double level = 20 * std::log10(ToneAmplitude(s, at, n, t.channel, t.bin) / t.amplitude);
    EXPECT_NEAR(level, 0.0, 0.1) << t.what << " in dB against its expected level";
  }
}

TEST(SoundOutputDiskTest, WithoutASoundSystemTheMixerStaysSilent) {
  ScopedEnv driver("SDL_AUDIODRIVER", "zel-no-such-driver");
  EXPECT_EQ(SoundOutputOpenWasapi("System", 48000, 2), 0);
  EXPECT_EQ(SoundOutputOpenWasapi(nullptr, 48000, 2), 1);
  std::vector<int16_t> ring(4800);
  SoundTrack track = SoundTestTrack(ring, 2, 48000);
  EXPECT_EQ(SoundStartTracks(&track, 1), 0);
  soundTestSource = SoundTestSource{};
  soundTestSource.tracks = {&track};
  SoundSetSource(SoundTestSourceOps());
  SoundMixService();  // returns at once: nothing is open
  EXPECT_EQ(soundTestSource.passes, 0);
  EXPECT_EQ(SoundOutputIsOpen(), 0);
  SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
  SoundSetSource(nullptr);
}

}  // namespace
