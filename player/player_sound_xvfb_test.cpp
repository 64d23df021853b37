// The player's sound after a seek, on an X server of the test's own, through SDL's "disk" driver, which
// plays into a raw file of 16-bit stereo frames at 48 kHz and writes silence while nothing is queued:
// the clip's track is a sweep, so the first sound after the pause tells where in the track it comes
// from. The fixture's pictures stay in the build folder (ZEL_BUILD_DIR).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/testing/player_xvfb_fixture.h"

namespace {

class PlayerSoundOnXvfb : public PlayerOnXvfb {};

constexpr uint32_t kFrames = 60, kRate = 15;
constexpr double kSweepFrom = 200;
constexpr int kSilent = 300;               // a sample at most this far from 0 is silence
constexpr size_t kPauseFrames = 48000 * 3 / 10;  // a silence this long is the pause

std::vector<int16_t> Left(const std::string& bytes) {
  std::vector<int16_t> left(bytes.size() / 4);
  for (size_t f = 0; f < left.size(); ++f) std::memcpy(&left[f], bytes.data() + f * 4, 2);
  return left;
}

size_t NextSound(const std::vector<int16_t>& s, size_t from) {
  while (from < s.size() && std::abs(s[from]) <= kSilent) ++from;
  return from;
}

// The first sample of sound after a silence of kPauseFrames that follows the first sound; the size
// when there is none yet. `ended` tells whether the recording ends in such a silence.
size_t AfterThePause(const std::vector<int16_t>& s, bool* ended = nullptr) {
  size_t at = NextSound(s, 0), quiet = 0;
  for (; at < s.size(); ++at) {
    if (std::abs(s[at]) > kSilent) {
      if (quiet >= kPauseFrames) break;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  if (ended) *ended = at == s.size() && quiet >= kPauseFrames;
  return at;
}

// How far the sound from `start` on lies from `trackTime` of the sweep, in seconds: the median over
// 100 ms of the sweep time each period's frequency names less the time since `start`.
double SweepOffset(const std::vector<int16_t>& s, size_t start, double trackTime) {
  std::vector<double> offsets;
  double previous = -1;
  for (size_t i = start + 1; i < std::min(s.size(), start + 4800); ++i) {
    if (!(s[i - 1] < 0 && s[i] >= 0)) continue;
    const double crossing = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
    if (previous >= 0) {
      const double hz = 48000 / (crossing - previous);
      const double since = ((crossing + previous) / 2 - double(start)) / 48000;
      offsets.push_back((hz - kSweepFrom) / PlayerTestSweepHzPerSecond - since - trackTime);
    }
    previous = crossing;
  }
  if (offsets.size() < 5) return 1e9;
  std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
  return offsets[offsets.size() / 2];
}

// Played 1 s, a seek, 1 s paused (the recording holds silence), Space: the first 100 ms of sound after
// the pause are the sweep at the time of the frame the seek left on screen, within 30 ms. After End
// the clip plays again from frame 1 and its sound from the start.
TEST_F(PlayerSoundOnXvfb, AfterASeekSpacePlaysTheSoundOfTheFrameShown) {
  PlayerTestClipOptions options;
  options.frames = kFrames;
  options.rateNumerator = kRate;
  options.toneHz = {kSweepFrom};
  options.sweep = true;
  options.keyFrames = true;  // numbers past 15 read right
  const std::string path = Clip("sweep.kv2", options);
  const struct {
    const char* name;
    const char* key;  // null: a click on the bar's left end
    bool fromStart;   // the sound takes up at the start of the track
  } cases[] = {{"End", "End", true}, {"Home", "Home", true}, {"bar click", nullptr, false}, {"Left", "Left", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = folder.Name("heard.raw");
    std::remove(raw.c_str());
    Child child;
    StartOnDisplay(&child, server->display, {ZEL_VIDEO64_BINARY, "kivoplay", path},
                   {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw});
    Geometry window = AwaitWindow(server->display, "sweep.kv2 - Kivo Video Player", &child);
    ASSERT_FALSE(window.id.empty()) << server->State();
    PointAt(window, 30, 10);
    ASSERT_TRUE(Eventually([&] { return Number(Photograph(server->display, window)) >= kRate; }, 20));
    if (c.key) {
      Key(window, c.key);
    } else {
      PointAt(window, 9, 48 - 8);
      Xdotool("click 1");
    }
    uint32_t shown = 0;
    if (c.fromStart) {
      const uint32_t target = std::string(c.key) == "End" ? kFrames : 1u;
      ASSERT_EQ(shown = AwaitFrame(window, target), target);
    } else {
      shown = Number(Settled(window));
    }
    ASSERT_TRUE(Eventually([&] {
      bool paused = false;
      AfterThePause(Left(folder.Read("heard.raw")), &paused);
      return paused;
    }, 50)) << "the pause left no silence";
    Key(window, "space");
    std::vector<int16_t> s;
    ASSERT_TRUE(Eventually([&] {
      s = Left(folder.Read("heard.raw"));
      return NextSound(s, AfterThePause(s)) + 4800 < s.size();
    }, 50)) << "no sound after the pause";
    Key(window, "Escape");
    const int status = child.WaitFor();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const double trackTime = c.fromStart ? 0 : double(shown - 1) / kRate;
    EXPECT_NEAR(SweepOffset(s, NextSound(s, AfterThePause(s)), trackTime), 0, 0.03) << "frame " << shown;
  }
}

}  // namespace
