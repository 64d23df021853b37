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

#include "player/testing/player_sweep_listen.h"
#include "player/testing/player_xvfb_fixture.h"

namespace {

class PlayerSoundOnXvfb : public PlayerOnXvfb {};

constexpr uint32_t kFrames = 60, kRate = 15;
constexpr size_t kPauseFrames = 48000 * 3 / 10;  // a silence this long is the pause

// The first sample of sound after a silence of kPauseFrames that follows the first sound; the size
// when there is none yet. `ended` tells whether the recording ends in such a silence.
size_t AfterThePause(const std::vector<int16_t>& s, bool* ended = nullptr) {
  size_t at = PlayerTestNextSound(s, 0), quiet = 0;
  for (; at < s.size(); ++at) {
    if (std::abs(s[at]) > PlayerTestSilentSample) {
      if (quiet >= kPauseFrames) break;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  if (ended) *ended = at == s.size() && quiet >= kPauseFrames;
  return at;
}

// Played 1 s, a seek, 1 s paused (the recording holds silence), Space: the first 100 ms of sound after
// the pause are the sweep at the time of the frame the seek left on screen, within 30 ms. After End
// the clip plays again from frame 1 and its sound from the start.
TEST_F(PlayerSoundOnXvfb, AfterASeekSpacePlaysTheSoundOfTheFrameShown) {
  PlayerTestClipOptions options;
  options.frames = kFrames;
  options.rateNumerator = kRate;
  options.toneHz = {PlayerTestSweepFrom};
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
      AfterThePause(PlayerTestLeft(folder.Read("heard.raw")), &paused);
      return paused;
    }, 50)) << "the pause left no silence";
    Key(window, "space");
    std::vector<int16_t> s;
    ASSERT_TRUE(Eventually([&] {
      s = PlayerTestLeft(folder.Read("heard.raw"));
      return PlayerTestNextSound(s, AfterThePause(s)) + 4800 < s.size();
    }, 50)) << "no sound after the pause";
    Key(window, "Escape");
    const int status = child.WaitFor();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const double trackTime = c.fromStart ? 0 : double(shown - 1) / kRate;
    // The first 5 ms are left out: a period that starts before the sound is not whole.
    const size_t first = PlayerTestNextSound(s, AfterThePause(s));
    const double offset = PlayerTestSweepOffset(PlayerTestSweepPeriods(s, first + 240, first + 4800));
    EXPECT_NEAR(offset + double(first) / 48000, trackTime, 0.03) << "frame " << shown;
  }
}

}  // namespace
