/*
 * Drives the audio output functions against the fake sound system, so no real device is needed.
 * Each test scripts the global audioOutputFake, calls the functions and then reads the results and
 * the fake's records. The fixture resets that shared state before each test, and afterwards
 * requires the init and quit calls to balance, so a test must close whatever it opened.
 */
#include "host/audio/audio_output.h"

#include <gtest/gtest.h>

#include "host/audio/audio_output_fake.h"

namespace {

class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioOutputFakeReset();
    audioOutputFake.devices = {"Speakers (USB)", "Speakers (HDMI)", "Headset"};
    AudioOutputSetBackend(AudioOutputFakeBackend());
  }
  void TearDown() override {
    // The count also covers lookups and failed opens: any path that starts the sound system
    // without stopping it again leaves it above 0.
    EXPECT_EQ(audioOutputFake.systemUsers, 0) << "the sound system was left up";
    AudioOutputSetBackend(nullptr);
  }

  static SDL_AudioSpec Want(int channels) {
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(channels);
    want.samples = 512;
    return want;
  }
};

// "Speakers" is in two names, so that case checks list order; "set" matches only inside "Headset",
// which shows that the text may stand anywhere in the name.
TEST_F(AudioOutputTest, FindTakesTheFirstDeviceContainingTheTextCaseSensitively) {
  const struct {
    const char* text;
    bool found;
    const char* name;
  } cases[] = {
      {"Speakers", true, "Speakers (USB)"}, {"HDMI", true, "Speakers (HDMI)"}, {"set", true, "Headset"},
      {"speakers", false, ""},              {"Microphone", false, ""},
  };
  for (const auto& c : cases) {
    std::string name;
    EXPECT_EQ(AudioOutputFind(c.text, &name), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(name, c.name) << c.text;
    }
  }
  // "Headset" is still in the list, so only the failing init can make this lookup return false.
  audioOutputFake.systemRuns = false;
  std::string name;
  EXPECT_FALSE(AudioOutputFind("Headset", &name));
}

TEST_F(AudioOutputTest, OpenHoldsTheSoundSystemUpUntilClosed) {
  AudioOutput out;
  ASSERT_EQ(AudioOutputOpen(&out, "HDMI", Want(6)), 1);
  EXPECT_EQ(audioOutputFake.openedName, "Speakers (HDMI)");
  EXPECT_EQ(audioOutputFake.systemUsers, 1);
  EXPECT_TRUE(audioOutputFake.paused);
  EXPECT_EQ(out.rate, 48000u);
  EXPECT_EQ(out.channels, 6u);
  EXPECT_EQ(out.periodFrames, 512u);
  EXPECT_FALSE(AudioOutputLost(out));
  audioOutputFake.lost = true;
  EXPECT_TRUE(AudioOutputLost(out));
  AudioOutputClose(&out);
  EXPECT_EQ(audioOutputFake.openId, 0u);

  ASSERT_EQ(AudioOutputOpen(&out, nullptr, Want(2)), 1);
  EXPECT_EQ(audioOutputFake.openedName, "");  // the default device
  AudioOutputClose(&out);
  // A second quit would take systemUsers to -1 and fail the check in TearDown.
  AudioOutputClose(&out);  // closing twice does nothing
}

// Only SDL's file and null drivers take sound at a pace of their own.
TEST_F(AudioOutputTest, DeviceOfASoundDriverPlaysInRealTime) {
  const struct {
    const char* driver;
    bool realTime;
  } cases[] = {{"pulseaudio", true}, {"pipewire", true}, {"alsa", true}, {"disk", false}, {"dummy", false}};
  for (const auto& c : cases) {
    audioOutputFake.driver = c.driver;
    AudioOutput out;
    ASSERT_EQ(AudioOutputOpen(&out, nullptr, Want(2)), 1);
    EXPECT_EQ(out.realTime, c.realTime) << c.driver;
    AudioOutputClose(&out);
  }
}

TEST_F(AudioOutputTest, OpenFailsCleanly) {
  AudioOutput out;
  EXPECT_EQ(AudioOutputOpen(&out, "speakers", Want(2)), 0);  // no such device
  EXPECT_EQ(AudioOutputOpen(&out, nullptr, Want(4)), 0);     // no 4-channel layout
  audioOutputFake.refuseOpen = true;
  // Empty text asks for the default device and two channels are valid, so the refusal alone makes
  // this open fail.
  EXPECT_EQ(AudioOutputOpen(&out, "", Want(2)), 0);
  audioOutputFake.refuseOpen = false;
  audioOutputFake.systemRuns = false;
  EXPECT_EQ(AudioOutputOpen(&out, nullptr, Want(2)), 0);
  EXPECT_EQ(out.id, 0u);
}

TEST_F(AudioOutputTest, DefaultWatchCountsNameChangesAtALowRate) {
  audioOutputFake.defaultName = "Speakers (USB)";
  AudioDefaultWatch watch{};
  // The start lies 256 ms before the wrap, so start + 500 becomes 244. Elapsed time has to come
  // from unsigned subtraction; comparing the two times directly would go wrong here.
  const uint32_t start = 0xFFFFFF00;  // the polls cross the clock's wrap
  AudioDefaultWatchStart(&watch, start);
  audioOutputFake.defaultName = "Headset";
  AudioDefaultWatchPoll(&watch, start + AUDIO_DEFAULT_POLL_MS - 1);
  EXPECT_EQ(watch.changes, 0) << "polled before its time";
  AudioDefaultWatchPoll(&watch, start + AUDIO_DEFAULT_POLL_MS);
  EXPECT_EQ(watch.changes, 1);
  EXPECT_EQ(watch.changeTime, start + AUDIO_DEFAULT_POLL_MS);
  AudioDefaultWatchPoll(&watch, start + 2 * AUDIO_DEFAULT_POLL_MS);
  EXPECT_EQ(watch.changes, 1) << "the same name again is no change";

  // A system that cannot name its default counts nothing, and a name learnt later is a baseline.
  audioOutputFake.defaultName = "";
  AudioDefaultWatch blind{};
  AudioDefaultWatchStart(&blind, 0);
  AudioDefaultWatchPoll(&blind, AUDIO_DEFAULT_POLL_MS);
  audioOutputFake.defaultName = "Headset";
  // The first name arrives at 1000 ms, after a start and a poll that read none, so there is
  // nothing to compare it with.
  AudioDefaultWatchPoll(&blind, 2 * AUDIO_DEFAULT_POLL_MS);
  EXPECT_EQ(blind.changes, 0);
}

}  // namespace
