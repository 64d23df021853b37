#include "kivo/runtime/sound_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/audio/audio_output_fake.h"
#include "kivo/runtime/testing/sound_test_driver.h"

namespace {

class SoundOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioOutputFakeReset();
    audioOutputFake.devices = {"Speakers A", "Speakers B", "Headset"};
    audioOutputFake.defaultName = "Speakers A";
    AudioOutputSetBackend(AudioOutputFakeBackend());
    for (SoundTestDriver& d : soundTestDrivers) d = SoundTestDriver{};
    soundTestSource = SoundTestSource{};
    soundTestNow = 10000;
    SoundSetClock(SoundTestClock);
    SoundSetSource(SoundTestSourceOps());
    SoundOutputOpenWasapi(nullptr, 48000, 2);  // the default device, for the tests that call the ops
  }
  void TearDown() override {
    while (SoundBusyCount() > 0) SoundEndTracks();
    SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
    SoundWasapiClose();  // a test that stopped early may have left the ops' device open
    EXPECT_EQ(audioOutputFake.systemUsers, 0) << "the sound system was left up";
    AudioOutputSetBackend(nullptr);
    SoundSetSource(nullptr);
    SoundSetClock(nullptr);
  }

  // Selects the output, starts one 48 kHz stereo track and mixes until the device holds what it wants.
  void StartPlaying(const char* name) {
    ASSERT_EQ(SoundOutputOpenWasapi(name, 48000, 2), 1);
    track = SoundTestTrack(ring, 2, 48000);
    ASSERT_EQ(SoundStartTracks(&track, 1), 1);
    soundTestSource.tracks = {&track};
    SoundMixService();
    ASSERT_FALSE(audioOutputFake.paused) << "pre-roll done";
    ASSERT_EQ(track.started, 1);
  }

  // Writes 8 blocks of 960 bytes straight through the write op; returns what was written.
  static std::vector<uint8_t> Preroll() {
    std::vector<uint8_t> all;
    for (int b = 0; b < 8; ++b) {
      std::vector<uint8_t> block(960);
      for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(b * 31 + i);
      EXPECT_EQ(SoundWasapiWrite(reinterpret_cast<const int16_t*>(block.data()), 960), 1);
      all.insert(all.end(), block.begin(), block.end());
    }
    return all;
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::vector<int16_t> ring = std::vector<int16_t>(2 * 48000, 1000);
  SoundTrack track{};
};

TEST_F(SoundOutputTest, BlockIsFiveMillisecondsInWholeEightsOfFrames) {
  const struct {
    uint32_t rate, channels, bytes;
  } cases[] = {{48000, 2, 240 * 4}, {44100, 2, 224 * 4}, {44100, 1, 224 * 2}, {32000, 8, 160 * 16}, {8000, 6, 40 * 12}};
  for (const auto& c : cases) {
    uint32_t bytes = 0;
    ASSERT_EQ(SoundWasapiOpen(c.rate, c.channels, &bytes), 1);
    EXPECT_EQ(bytes, c.bytes) << c.rate << " Hz, " << c.channels << " channels";
    EXPECT_EQ(audioOutputFake.wanted.freq, int(c.rate));
    EXPECT_EQ(audioOutputFake.wanted.channels, c.channels);
    EXPECT_EQ(audioOutputFake.wanted.format, AUDIO_S16SYS);
    SoundWasapiClose();
  }
}

TEST_F(SoundOutputTest, PlaybackStartsAfterFortyMillisecondsAreStaged) {
  uint32_t bytes;
  ASSERT_EQ(SoundWasapiOpen(48000, 2, &bytes), 1);
  std::vector<uint8_t> written;
  for (int b = 0; b < 8; ++b) {
    EXPECT_NE(SoundWasapiService(), 0u) << "the staging buffer has room for block " << b;
    EXPECT_TRUE(audioOutputFake.queueCalls.empty());
    EXPECT_TRUE(audioOutputFake.paused);
    std::vector<uint8_t> block(960);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(b * 31 + i);
    ASSERT_EQ(SoundWasapiWrite(reinterpret_cast<const int16_t*>(block.data()), 960), 1);
    written.insert(written.end(), block.begin(), block.end());
  }
  ASSERT_EQ(audioOutputFake.queueCalls, std::vector<uint32_t>{1920 * 4}) << "1920 frames in one go";
  EXPECT_FALSE(audioOutputFake.paused);
  EXPECT_EQ(audioOutputFake.played, written);
  EXPECT_EQ(SoundWasapiQueued(), 0xFFFFFFFFu) << "the queue is not measured yet";

  audioOutputFake.queuedBytes = 1680 * 4;  // the device played a block
  EXPECT_EQ(SoundWasapiService(), 960u);
  EXPECT_EQ(SoundWasapiQueued(), 1680u);
  const std::vector<uint8_t> block(960, 7);
  ASSERT_EQ(SoundWasapiWrite(reinterpret_cast<const int16_t*>(block.data()), 960), 1);
  EXPECT_EQ(audioOutputFake.queueCalls.back(), 960u);
  SoundWasapiClose();
}

TEST_F(SoundOutputTest, BufferIsTheLongerOfPeriodAndTenMillisecondsPlus100) {
  const struct {
    uint16_t period;
    uint32_t bufferFrames;
  } cases[] = {{144, 5280}, {960, 5760}};  // 3 ms gives 110 ms, 20 ms gives 120 ms
  for (const auto& c : cases) {
    audioOutputFake.periodFrames = c.period;
    uint32_t bytes;
    ASSERT_EQ(SoundWasapiOpen(48000, 2, &bytes), 1);
    Preroll();
    audioOutputFake.queuedBytes = (c.bufferFrames - 240) * 4;
    EXPECT_EQ(SoundWasapiService(), 960u) << "room for one block, period " << c.period;
    audioOutputFake.queuedBytes += 4;
    EXPECT_EQ(SoundWasapiService(), 0u) << "one frame short, period " << c.period;
    SoundWasapiClose();
  }
}

TEST_F(SoundOutputTest, NamedDeviceIsTheFirstContainingTheNameCaseSensitively) {
  SoundRegisterDriver(SoundTestDriverOps<0>(), 48000, 2, 5, 35);
  EXPECT_EQ(SoundOutputOpenWasapi("speakers", 48000, 2), 0);
  EXPECT_EQ(SoundOutputOpenWasapi("Microphone", 48000, 2), 0);
  SoundTrack none{};
  ASSERT_EQ(SoundStartTracks(&none, 0), 1);
  EXPECT_EQ(soundTestDrivers[0].opens, 1) << "the driver registered before stays";
  EXPECT_EQ(audioOutputFake.opens, 0);
  EXPECT_EQ(SoundGetUnderrunGrace(), 35u);
  SoundEndTracks();

  const struct {
    const char* name;
    const char* device;
  } cases[] = {{"Speakers", "Speakers A"}, {"B", "Speakers B"}, {"Head", "Headset"}, {"", ""}, {nullptr, ""}};
  for (const auto& c : cases) {
    ASSERT_EQ(SoundOutputOpenWasapi(c.name, 48000, 2), 1) << c.device;
    ASSERT_EQ(SoundStartTracks(&none, 0), 1);
    EXPECT_EQ(audioOutputFake.openedName, c.device);
    EXPECT_EQ(SoundGetServiceWait(), 5u);
    EXPECT_EQ(SoundGetUnderrunGrace(), 40u);
    SoundEndTracks();
    SoundOutputClose();
  }
  EXPECT_STREQ(SoundEndpointNameGet(), "Head");
  SoundEndpointNameSet(std::string(300, 'x').c_str());
  EXPECT_EQ(std::string(SoundEndpointNameGet()), std::string(255, 'x'));
}

TEST_F(SoundOutputTest, DefaultChangeReopensTheDefaultDeviceAfterTheRetryDelay) {
  StartPlaying(nullptr);
  track.restartFlag = 0;
  audioOutputFake.defaultName = "Speakers B";
  soundTestNow += 499;
  SoundMixService();
  EXPECT_EQ(audioOutputFake.opens, 1) << "not polled yet";
  soundTestNow += 1;
  SoundMixService();  // the poll sees the change now
  EXPECT_EQ(audioOutputFake.opens, 1) << "the retry delay has not passed";

  // A reopen that fails waits 100 ms more.
  audioOutputFake.refuseOpen = true;
  soundTestNow += 5;
  SoundMixService();
  EXPECT_EQ(audioOutputFake.opens, 2);
  soundTestNow += 99;
  SoundMixService();
  EXPECT_EQ(audioOutputFake.opens, 2);
  audioOutputFake.refuseOpen = false;
  soundTestNow += 1;
  SoundMixService();
  EXPECT_EQ(audioOutputFake.opens, 3);
  EXPECT_EQ(audioOutputFake.openedName, "") << "the default device";
  EXPECT_FALSE(audioOutputFake.paused) << "the new stream filled its pre-roll and plays";
  EXPECT_EQ(track.restartFlag, 1) << "the started track learns of the restart";

  track.restartFlag = 0;
  soundTestNow += 1000;
  SoundMixService();
  EXPECT_EQ(audioOutputFake.opens, 3) << "the change is handled once";
  EXPECT_EQ(track.restartFlag, 0);
}

TEST_F(SoundOutputTest, DefaultChangeIsIgnoredForANamedDevice) {
  StartPlaying("Speakers A");
  audioOutputFake.defaultName = "Speakers B";
  for (int i = 0; i < 4; ++i) {
    soundTestNow += 500;
    SoundMixService();
  }
  EXPECT_EQ(audioOutputFake.opens, 1);
}

TEST_F(SoundOutputTest, ReopenDuringPrerollKeepsTheStagedBlocks) {
  uint32_t bytes;
  ASSERT_EQ(SoundWasapiOpen(48000, 2, &bytes), 1);
  const std::vector<uint8_t> staged(3 * 960, 0x5A);
  for (int b = 0; b < 3; ++b) SoundWasapiWrite(reinterpret_cast<const int16_t*>(staged.data() + b * 960), 960);
  audioOutputFake.defaultName = "Headset";
  soundTestNow += 500;
  SoundWasapiService();
  soundTestNow += 5;
  SoundWasapiService();
  ASSERT_EQ(audioOutputFake.opens, 2);
  const std::vector<uint8_t> more(5 * 960, 0xA5);
  for (int b = 0; b < 5; ++b) SoundWasapiWrite(reinterpret_cast<const int16_t*>(more.data() + b * 960), 960);
  std::vector<uint8_t> want = staged;
  want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(audioOutputFake.played, want);
  SoundWasapiClose();
}

TEST_F(SoundOutputTest, LostDeviceIsReopenedWithGrowingDelays) {
  StartPlaying(nullptr);
  track.restartFlag = 0;
  const size_t queued = audioOutputFake.queueCalls.size();
  audioOutputFake.lost = true;
  audioOutputFake.refuseOpen = true;
  const uint32_t lostAt = soundTestNow;
  ::testing::internal::CaptureStderr();
  // Service times after the loss, whether a reopen is tried then, and whether it succeeds.
  const struct {
    uint32_t after;
    bool attempt, succeeds;
  } steps[] = {{0, false, false}, {4, false, false}, {5, true, false}, {5004, false, false},
               {5005, true, false}, {10004, false, false}, {10005, true, true}};
  int opens = audioOutputFake.opens;
  for (const auto& s : steps) {
    soundTestNow = lostAt + s.after;
    audioOutputFake.refuseOpen = !s.succeeds;
    EXPECT_EQ(SoundWasapiService(), 0u) << s.after;
    if (s.attempt) ++opens;
    EXPECT_EQ(audioOutputFake.opens, opens) << s.after;
    const int16_t block[480] = {};
    if (!s.succeeds) {
      EXPECT_EQ(SoundWasapiWrite(block, 960), 0) << "a write to a lost device fails";
    }
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "hey now!\n"), 3) << err;
  EXPECT_EQ(audioOutputFake.queueCalls.size(), queued) << "nothing queued while lost";

  SoundMixService();  // the new stream takes its pre-roll
  EXPECT_FALSE(audioOutputFake.paused);
  EXPECT_EQ(track.restartFlag, 1);
}

// SDL's queue found empty: a device that has had the time to play what the queue held after the last
// write has starved, and the stream goes back to its pre-roll; one found empty sooner had its queue
// taken ahead of playing (as a sound server does), and playing goes on.
TEST_F(SoundOutputTest, AnEmptyQueueIsStarvationOnlyOnceItsSoundHadTheTimeToPlay) {
  const struct {
    uint32_t after;  // ms after the last write
    bool starved;
  } cases[] = {{0, false}, {60, false}, {109, false}, {110, true}, {400, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    StartPlaying(nullptr);
    ASSERT_EQ(audioOutputFake.queuedBytes, 5280u * 4) << "the queue is full: 110 ms";
    track.restartFlag = 0;
    const int clears = audioOutputFake.clears;
    const size_t queueCalls = audioOutputFake.queueCalls.size();
    audioOutputFake.queuedBytes = 0;
    soundTestNow += c.after;
    EXPECT_EQ(SoundWasapiService(), 960u);
    EXPECT_EQ(audioOutputFake.paused, c.starved);
    EXPECT_EQ(audioOutputFake.clears, clears + (c.starved ? 1 : 0));
    EXPECT_EQ(SoundWasapiQueued(), c.starved ? 0xFFFFFFFFu : 0u);
    SoundMixService();  // starved: a new pre-roll of 8 blocks, then playing again; else the queue refilled
    EXPECT_EQ(track.restartFlag, c.starved ? 1 : 0);
    ASSERT_GT(audioOutputFake.queueCalls.size(), queueCalls);
    EXPECT_EQ(audioOutputFake.queueCalls[queueCalls], c.starved ? 7680u : 960u);
    EXPECT_FALSE(audioOutputFake.paused);
    while (SoundBusyCount() > 0) SoundEndTracks();
    SoundOutputClose();
  }
}

// A device that takes its sound from the queue in bursts of its 512-frame buffer, two ahead of what it
// has played, for `ms` milliseconds at `pace` times the output's rate, while the mixer refills the
// queue every 5 ms. Once what it took has played it plays silence. `takes` false: it stands still,
// taking nothing, as a sound server held off on a busy machine does.
struct PacedDevice {
  double played = 0, taken = 0;
  void Run(int ms, bool takes, double pace = 1.0) {
    for (int t = 0; t < ms; t += 5) {
      soundTestNow += 5;
      played = std::min(played + 5 * 48 * pace, taken);
      for (; takes && taken < played + 1024; taken += 512)
        audioOutputFake.queuedBytes -= std::min(audioOutputFake.queuedBytes, 2048u);
      SoundMixService();
    }
  }
};

// The device standing still while the queue holds plenty: once its own buffer has played out it plays
// silence, and the tracks restart in step, once for the one gap however long it lasted. A stand its
// buffer covers, and a device whose clock runs a little slow, leave the tracks alone, and so does a
// disk driver, which writes on without a gap at a pace of its own.
TEST_F(SoundOutputTest, ADeviceThatStoodStillAndPlayedSilenceRestartsTheTracksOnce) {
  const struct {
    const char* what;
    int standMs;
    double pace;
    bool restarted;
    const char* driver = "pulseaudio";
  } cases[] = {{"plays on", 0, 1.0, false},
               {"stands for less than its buffer holds", 20, 1.0, false},
               {"runs 3% slow", 0, 0.97, false},
               {"stands for 100 ms", 100, 1.0, true},
               {"stands for 600 ms", 600, 1.0, true},
               {"stands for 100 ms and runs slow", 100, 0.97, true},
               {"the disk driver stands for 100 ms and runs at a quarter speed", 100, 0.25, false, "disk"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    audioOutputFake.driver = c.driver;
    StartPlaying(nullptr);
    PacedDevice device;
    device.Run(500, true, c.pace);
    track.restartFlag = 0;
    device.Run(c.standMs, false, c.pace);
    device.Run(500, true, c.pace);
    EXPECT_EQ(track.restartFlag, c.restarted ? 1 : 0);
    track.restartFlag = 0;
    device.Run(1000, true, c.pace);
    EXPECT_EQ(track.restartFlag, 0) << "a second restart for the same gap";
    EXPECT_FALSE(audioOutputFake.paused) << "the stream played on";
    while (SoundBusyCount() > 0) SoundEndTracks();
    SoundOutputClose();
  }
}

TEST_F(SoundOutputTest, DirectSoundIsNotAvailableAndLeavesTheDriverAlone) {
  SoundRegisterDriver(SoundTestDriverOps<0>(), 48000, 2, 5, 40);
  track = SoundTestTrack(ring, 2, 48000);
  ASSERT_EQ(SoundStartTracks(&track, 1), 1);
  soundTestSource.tracks = {&track};
  for (const char* name : {static_cast<const char*>(nullptr), "", "Speakers A"})
    EXPECT_EQ(SoundOutputOpenDirectSound(name, 44100, 2), 0) << (name ? name : "null");
  soundTestDrivers[0].blocksWanted = 2;
  SoundMixService();
  EXPECT_EQ(soundTestDrivers[0].blocks.size(), 2u) << "the driver registered before keeps playing";
  EXPECT_EQ(soundTestDrivers[0].closes, 0);
  EXPECT_EQ(audioOutputFake.opens, 0);
}

TEST_F(SoundOutputTest, WithoutASoundSystemTheMixerStaysSilent) {
  audioOutputFake.systemRuns = false;
  EXPECT_EQ(SoundOutputOpenWasapi("Speakers", 48000, 2), 0);
  EXPECT_EQ(SoundOutputOpenWasapi(nullptr, 48000, 2), 1);
  track = SoundTestTrack(ring, 2, 48000);
  EXPECT_EQ(SoundStartTracks(&track, 1), 0);
  soundTestSource.tracks = {&track};
  SoundMixService();
  EXPECT_EQ(SoundOutputIsOpen(), 0);
  EXPECT_EQ(track.started, 0);
}

}  // namespace
