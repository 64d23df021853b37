// The window layer's sound output through SDL's disk driver, which takes the samples in real time: a
// program of its own, run while no other test runs, so that the feeding loop keeps up with the device.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analyzer/grix.h"
#include "platform/testing/test_temp_folder.h"

namespace {

constexpr int32_t kClickFrames = 48;
constexpr float kToneLevel = 0.25f, kClickLevel = 0.7f;

// In a child process: opens the sound through SDL's disk driver into `capture` and plays for 2.6 s,
// a 1 kHz tone on the stream and a 1 ms click on the prompt buffer every 0.5 s. Writes the rate, the
// ring's length and, for each click, the read position its mix used; ends with the sound flag as status.
int PlayIntoDisk(const std::string& capture, const std::string& positions, bool soundOff, const char* driver) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    static grix_clock clock = {};
    static grix_state state = {};
    clock.now_ns = grix_monotonic_ns;
    clock.sleep_ms = grix_sleep_ms;
    state.sound_rate = 48000;
    state.sound_off = soundOff;
    grix_sound_open(&clock, &state);
    std::FILE* out = std::fopen(positions.c_str(), "w");
    std::fprintf(out, "%d %d\n", state.sound_rate, clock.ring_length);
    if (!state.sound_off) {
      const uint64_t start = grix_monotonic_ns();
      uint64_t nextClick = 500000000, phase = 0;
      for (uint64_t now = start; now - start < 2600000000u; now = grix_monotonic_ns()) {
        grix_pace(&clock, nullptr);
        grix_sound_frame(&clock, &state);
        for (int32_t k = 0; k < state.stream_frames; ++k, ++phase)
          state.stream_buffer[2 * k] = state.stream_buffer[2 * k + 1] =
              kToneLevel * static_cast<float>(std::sin(2 * M_PI * 1000.0 * phase / state.sound_rate));
        const bool click = now - start >= nextClick;
        if (click) {
          for (int32_t k = 0; k < 2 * kClickFrames; ++k) state.prompt_buffer[k] = kClickLevel;
          state.prompt_frames = kClickFrames;
          nextClick += 500000000;
        } else {
          state.prompt_frames = 0;
        }
        grix_sound_mix(&clock, &state);
        if (click) std::fprintf(out, "%d\n", clock.read_at_mix);
      }
    }
    std::fclose(out);
    std::exit(static_cast<int>(state.sound_off));
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The capture's left channel.
std::vector<float> LeftChannel(const std::string& bytes) {
  std::vector<float> left(bytes.size() / 4);
  for (size_t i = 0; i < left.size(); ++i) {
    int16_t sample;
    std::memcpy(&sample, bytes.data() + 4 * i, 2);
    left[i] = sample / 32767.0f;
  }
  return left;
}

TEST(GrixSound, ToneAndClicksThroughTheDiskDriver) {
  TestTempFolder folder;
  const std::string capture = folder.Name("capture.raw"), positions = folder.Name("positions.txt");
  ASSERT_EQ(PlayIntoDisk(capture, positions, false, "disk"), 0) << "the sound did not open";
  std::ifstream positionText(positions);
  int32_t rate = 0, ringLength = 0;
  positionText >> rate >> ringLength;
  ASSERT_GT(rate, 0);
  std::vector<int32_t> mixedAt;
  for (int32_t r; positionText >> r;) mixedAt.push_back(r);
  ASSERT_GE(mixedAt.size(), 4u);

  const std::vector<float> left = LeftChannel(folder.Read("capture.raw"));
  ASSERT_GT(left.size(), size_t(rate) * 3 / 2) << "less than 1.5 s captured";
  // The clicks: where the level first goes above what the tone alone reaches.
  std::vector<size_t> clicks;
  for (size_t i = 0; i < left.size(); ++i)
    if (std::fabs(left[i]) > 0.3f && (clicks.empty() || i > clicks.back() + kClickFrames)) clicks.push_back(i);
  ASSERT_GE(clicks.size(), 3u);
  // Each click sounds a fixed lead after where the device was reading when it was mixed: the clicks
  // are as far apart in the capture as the device had read between their mixes, to the sample. (The
  // disk driver keeps no real time under load, so their distance in seconds says nothing.)
  for (size_t c = 1; c < std::min(clicks.size(), mixedAt.size()); ++c)
    EXPECT_EQ(clicks[c] - clicks[c - 1], static_cast<size_t>((mixedAt[c] - mixedAt[c - 1] + ringLength) % ringLength / 2)) << c;

  // From the first click on the tone is steady: 1 kHz by its rising zero crossings, and the same
  // level in every 100 ms without a click.
  const size_t from = clicks[0] + kClickFrames, window = static_cast<size_t>(rate) / 10;
  const float expected = kToneLevel / std::sqrt(2.0f);
  for (size_t at = from; at + 2 * window <= left.size(); at += window) {
    double energy = 0;
    bool clicked = false;
    for (size_t i = at; i < at + window; ++i) {
      energy += left[i] * left[i];
      clicked |= std::fabs(left[i]) > 0.3f;
    }
    if (clicked) continue;
    EXPECT_NEAR(std::sqrt(energy / window), expected, 0.02) << "100 ms from frame " << at;
    int32_t rising = 0;
    for (size_t i = at + 1; i < at + window; ++i) rising += left[i - 1] < 0 && left[i] >= 0;
    EXPECT_NEAR(rising, 100, 1) << "100 ms from frame " << at;
  }
}

TEST(GrixSound, TheSoundFlagKeepsTheDeviceClosedAndNoDeviceIsSilence) {
  TestTempFolder folder;
  const std::string capture = folder.Name("capture.raw"), positions = folder.Name("positions.txt");
  EXPECT_EQ(PlayIntoDisk(capture, positions, true, "disk"), 1);
  EXPECT_FALSE(std::filesystem::exists(capture)) << "the disk driver was started";
  // A driver that does not exist: the program goes on without sound and says nothing.
  EXPECT_EQ(PlayIntoDisk(capture, positions, false, "no-such-driver"), 1);
  EXPECT_FALSE(std::filesystem::exists(capture));
}

}  // namespace
