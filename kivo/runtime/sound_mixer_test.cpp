#include "kivo/runtime/sound_mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kivo/runtime/sound_mix_kernels.h"
#include "kivo/runtime/testing/sound_test_driver.h"
#include "platform/atomics.h"
#include "platform/cpu_features.h"

namespace {

class SoundMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (SoundTestDriver& d : soundTestDrivers) d = SoundTestDriver{};
    soundTestSource = SoundTestSource{};
    soundTestNow = 1000;
    SoundSetClock(SoundTestClock);
    SoundSetSource(SoundTestSourceOps());
  }
  void TearDown() override {
    while (SoundBusyCount() > 0) SoundEndTracks();
    SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
    SoundSetSource(nullptr);
    SoundSetLockHooks(nullptr, nullptr);
    SoundSetClock(nullptr);
  }

  // Registers driver 0 for `rate` and `channels` with a block of `frames` output frames.
  static void UseDriver(uint32_t rate, uint32_t channels, uint32_t frames = 240, uint32_t grace = 40) {
    soundTestDrivers[0].blockBytes = frames * (channels == 0 ? 2 : channels <= 2 ? channels : channels <= 6 ? 6 : 8) * 2;
    SoundRegisterDriver(SoundTestDriverOps<0>(), rate, channels, 5, grace);
  }

  // Mixes `blocks` blocks and returns the last one written.
  static std::vector<int16_t> Mix(uint32_t blocks = 1) {
    SoundTestDriver& d = soundTestDrivers[0];
    const size_t before = d.blocks.size();
    d.blocksWanted = blocks;
    SoundMixService();
    EXPECT_EQ(d.blocks.size(), before + blocks);
    return d.blocks.empty() ? std::vector<int16_t>{} : d.blocks.back();
  }

  // Keeps a resampled track's ring full: the write position one frame behind the read position.
  static void Fill(SoundTrack* t) {
    const uint32_t frameBytes = uint32_t(t->channels) * 2;
    const uint64_t read = uint64_t(t->ringRead - t->ringStart);
    t->ringWrite = t->ringStart + (read + t->ringSize - frameBytes) % t->ringSize;
  }
};

TEST_F(SoundMixerTest, RegistrationNormalisesTheFormatAndTakesTheLock) {
  static int enters, leaves;
  enters = leaves = 0;
  SoundSetLockHooks([] { ++enters; }, [] { ++leaves; });
  const struct {
    uint32_t rate, channels, wantRate, wantChannels;
  } cases[] = {
      {500, 2, 48000, 2},  {96000, 2, 48000, 2}, {501, 1, 501, 1},  {48000, 2, 48000, 2}, {44100, 0, 44100, 2},
      {44100, 3, 44100, 6}, {44100, 4, 44100, 6}, {22050, 6, 22050, 6}, {8000, 7, 8000, 8}, {8000, 200, 8000, 8},
  };
  for (const auto& c : cases) {
    SoundTestDriver& d = soundTestDrivers[0];
    d = SoundTestDriver{};
    EXPECT_EQ(SoundRegisterDriver(SoundTestDriverOps<0>(), c.rate, c.channels, 5, 40), 1);
    SoundTrack none{};
    ASSERT_EQ(SoundStartTracks(&none, 0), 1);
    EXPECT_EQ(d.openedRate, c.wantRate) << c.rate;
    EXPECT_EQ(d.openedChannels, c.wantChannels) << c.channels;
    SoundEndTracks();
    EXPECT_EQ(SoundOutputClose(), 1);
  }
  EXPECT_EQ(enters, int(std::size(cases)));
  EXPECT_EQ(leaves, enters);
  EXPECT_EQ(SoundGetServiceWait(), 5u);
  EXPECT_EQ(SoundGetUnderrunGrace(), 40u);
}

TEST_F(SoundMixerTest, RegisteringTheSameDriverAndFormatAgainChangesNothing) {
  UseDriver(44100, 2);
  SoundTrack none{};
  ASSERT_EQ(SoundStartTracks(&none, 0), 1);
  SoundRegisterDriver(SoundTestDriverOps<0>(), 44100, 2, 99, 99);
  EXPECT_EQ(soundTestDrivers[0].opens, 1);
  EXPECT_EQ(soundTestDrivers[0].closes, 0);
  EXPECT_EQ(SoundGetServiceWait(), 5u);
}

TEST_F(SoundMixerTest, AnotherDriverWhilePlayingKeepsTheFormatAndMarksStartedTracks) {
  UseDriver(44100, 2);
  std::vector<int16_t> ringA(4000, 100), ringB(4000, 100);
  SoundTrack a = SoundTestTrack(ringA, 2, 44100);
  SoundTrack b = SoundTestTrack(ringB, 2, 44100);
  ASSERT_EQ(SoundStartTracks(&a, 1), 1);
  soundTestSource.tracks = {&a};
  Mix();
  ASSERT_EQ(a.started, 1);
  ASSERT_EQ(SoundStartTracks(&b, 1), 1);

  soundTestDrivers[1].blockBytes = 960;
  SoundRegisterDriver(SoundTestDriverOps<1>(), 32000, 6, 5, 40);
  EXPECT_EQ(soundTestDrivers[0].closes, 1);
  EXPECT_EQ(soundTestDrivers[1].opens, 1) << "the new driver opens at once while tracks play";
  EXPECT_EQ(soundTestDrivers[1].openedRate, 44100u);
  EXPECT_EQ(soundTestDrivers[1].openedChannels, 2u);

  soundTestSource.tracks = {&a, &b};
  soundTestDrivers[1].blocksWanted = 1;
  SoundMixService();
  EXPECT_EQ(soundTestDrivers[1].blocks.size(), 1u);
  EXPECT_EQ(a.restartFlag, 1) << "a started track learns of the restart";
  EXPECT_EQ(b.restartFlag, 0) << "a track first mixed after the change does not";
  EXPECT_EQ(b.started, 1);
}

TEST_F(SoundMixerTest, OutputClosesOnlyWhileNoTrackSetIsStarted) {
  UseDriver(48000, 2);
  EXPECT_EQ(SoundOutputClose(), 0) << "nothing open";
  SoundTrack none{};
  ASSERT_EQ(SoundStartTracks(&none, 0), 1);
  ASSERT_EQ(SoundStartTracks(&none, 0), 1);
  EXPECT_EQ(SoundBusyCount(), 2);
  EXPECT_EQ(SoundOutputClose(), 0);
  EXPECT_EQ(SoundEndTracks(), 0);
  EXPECT_EQ(SoundOutputClose(), 0);
  EXPECT_EQ(SoundEndTracks(), 1);
  EXPECT_EQ(SoundEndTracks(), 0) << "an end without a start";
  EXPECT_EQ(SoundBusyCount(), 0);
  EXPECT_EQ(SoundOutputIsOpen(), 1);
  EXPECT_EQ(SoundOutputClose(), 1);
  EXPECT_EQ(SoundOutputIsOpen(), 0);
  EXPECT_EQ(soundTestDrivers[0].closes, 1);
  SoundMixService();  // nothing open: nothing happens
  EXPECT_EQ(soundTestDrivers[0].services, 0);
}

TEST_F(SoundMixerTest, StartFailsWithoutAnOpenableDriverOrMixBuffer) {
  SoundTrack none{};
  EXPECT_EQ(SoundStartTracks(&none, 0), 0) << "no driver registered";
  UseDriver(48000, 2);
  soundTestDrivers[0].openResult = 0;
  EXPECT_EQ(SoundStartTracks(&none, 0), 0);
  EXPECT_EQ(soundTestDrivers[0].closes, 0);
  soundTestDrivers[0].openResult = 1;
  soundTestDrivers[0].blockBytes = 3;  // not one whole frame: no mix buffer
  EXPECT_EQ(SoundStartTracks(&none, 0), 0);
  EXPECT_EQ(soundTestDrivers[0].closes, 1) << "a driver opened without a mix buffer is closed again";
  EXPECT_EQ(SoundBusyCount(), 0);
  EXPECT_EQ(SoundOutputIsOpen(), 0);
}

TEST_F(SoundMixerTest, StepsAndBytesPerPass) {
  const struct {
    uint32_t trackRate, outputRate, step;
  } cases[] = {
      {48000, 48000, 0x800000}, {44100, 48000, 7707034}, {48000, 1000, 0xC000000},
      {256000, 48000, 44739243}, {0, 48000, 1},  // a rate of 0 still moves
  };
  for (const auto& c : cases) {
    UseDriver(c.outputRate, 2);
    std::vector<int16_t> ring(64);
    SoundTrack t = SoundTestTrack(ring, 2, c.trackRate);
    t.fraction = 12345;
    t.restartFlag = 1;
    t.started = 1;
    ASSERT_EQ(SoundStartTracks(&t, 1), 1);
    EXPECT_EQ(t.step, c.step) << c.trackRate << " on " << c.outputRate;
    EXPECT_EQ(t.fraction, 0u);
    EXPECT_EQ(t.restartFlag, 0);
    EXPECT_EQ(t.started, 0);
    if (c.trackRate == 0) {  // mixes without dividing by a zero step: it holds frame 2 of its window
      for (size_t i = 0; i < ring.size(); ++i) ring[i] = int16_t(i / 2 * 100);
      t.ringWrite = t.ringStart + 60 * 2;
      soundTestSource.tracks = {&t};
      EXPECT_EQ(Mix()[0], 200);
    }
    SoundEndTracks();
  }
  // Twice the 16-bit bytes one pass takes: 44100 stereo on 48000 stereo with 240-frame blocks.
  UseDriver(48000, 2);
  std::vector<int16_t> ring(64);
  SoundTrack t = SoundTestTrack(ring, 2, 44100);
  ASSERT_EQ(SoundStartTracks(&t, 1), 1);
  EXPECT_EQ(t.bytesPerPass, 2u * 44100 * 1920 / (48000 * 2));
  SoundEndTracks();
  // A track of 97 Hz takes under one frame a pass, but must hold the eight frames that the cubic needs
  // before it mixes anything: with fewer it is short, not mixed without being read.
  SoundTrack slow = SoundTestTrack(ring, 2, 97);
  ASSERT_EQ(SoundStartTracks(&slow, 1), 1);
  EXPECT_EQ(slow.bytesPerPass, 8u * 4);
  // A new open (another block size) makes the cache stale.
  SoundEndTracks();
  ASSERT_EQ(SoundOutputClose(), 1);
  UseDriver(48000, 2, 480);
  SoundTrack none{};
  ASSERT_EQ(SoundStartTracks(&none, 0), 1);
  EXPECT_EQ(SoundTrackBytesPerPass(&t), 2u * 44100 * 3840 / (48000 * 2));
}

TEST_F(SoundMixerTest, UnitStepAtUnityGainGivesTheRingsSamplesAcrossItsEnd) {
  UseDriver(48000, 2);
  // 300 frames, read from frame 250: a 240-frame pass wraps after 50 frames.
  std::vector<int16_t> ring(600);
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = int16_t(i * 37 % 20000 - 10000);
  SoundTrack t = SoundTestTrack(ring, 2, 48000);
  t.ringRead = t.ringWrite = t.ringStart + 250 * 4;  // the write position is not looked at
  ASSERT_EQ(SoundStartTracks(&t, 1), 1);
  soundTestSource.tracks = {&t};
  const std::vector<int16_t> out = Mix();
  ASSERT_EQ(out.size(), 480u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ring[(500 + i) % 600]) << i;
  EXPECT_EQ(t.ringRead, t.ringStart + (250 + 240 - 300) * 4);
}

TEST_F(SoundMixerTest, SixteenBitConversionClampsAndRoundsHalvesUp) {
  const struct {
    float in;
    int16_t out;
  } cases[] = {
      {40000.0f, 32767}, {-40000.0f, -32768}, {1.5f, 2},         {-1.5f, -1},       {0.5f, 1},
      {-0.5f, 0},        {0.49f, 0},          {32767.4f, 32767}, {-32768.6f, -32768}, {1e30f, 32767},
      {-INFINITY, -32768}, {std::numeric_limits<float>::quiet_NaN(), -32768},
  };
  CpuDetectFeatures(0, 0);
  SoundMixKernelTable tables[2];
  SoundMixKernelTableFill(&tables[0], 0);
  SoundMixKernelTableFill(&tables[1], CpuFeatureWord);
  static_assert(std::size(cases) == 12);
  for (const SoundMixKernelTable& k : tables) {
    // The bulk kernel takes the first 8, the tail the other 4.
    float buffer[12];
    for (size_t i = 0; i < 12; ++i) buffer[i] = cases[i].in;
    k.floatToS16(buffer, 8);
    SoundFloatToS16Tail(buffer, 8, 12);
    int16_t out[12];
    std::memcpy(out, buffer, sizeof(out));
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(out[i], cases[i].out) << k.name << " " << cases[i].in;
  }

  // Through the mixer: two tracks of 30000 sum beyond the 16-bit range.
  UseDriver(48000, 1);
  std::vector<int16_t> ringA(480, 30000), ringB(480, 30000), ringC(480, -3);
  SoundTrack tracks[3] = {SoundTestTrack(ringA, 1, 48000), SoundTestTrack(ringB, 1, 48000),
                          SoundTestTrack(ringC, 1, 48000)};
  tracks[2].volume = 0.5f;
  ASSERT_EQ(SoundStartTracks(tracks, 3), 1);
  soundTestSource.tracks = {&tracks[0], &tracks[1]};
  EXPECT_EQ(Mix()[0], 32767);
  soundTestSource.tracks = {&tracks[2]};
  EXPECT_EQ(Mix()[0], -1) << "-3 x 0.5 = -1.5 rounds up";
}

// One output frame of a constant track through the mixing table, both by the unit step and resampled.
struct TableCase {
  const char* what;
  int32_t trackChannels;
  uint32_t outChannels;
  float volume, pan;
  std::vector<int> expected;  // per output channel, for L = 2000 and R = -1200 (mono 2000)
};

TEST_F(SoundMixerTest, MixingTableWithPanAndSpeakerGains) {
  // Gains k x 0.125 + 0.125, so that every unused gain would show.
  auto gain = [](int k) { return 0.125f * float(k + 1); };
  const int L = 2000, R = -1200;
  auto g = [&](int k) { return gain(k); };
  const TableCase cases[] = {
      {"mono on mono, not panned", 1, 1, 1.0f, 0.0f, {int(L * g(0))}},
      {"mono pan 0.75 halves the left", 1, 2, 1.0f, 0.75f, {int(L * g(0) / 2), int(L * g(1))}},
      {"mono pan 0 silences the right", 1, 2, 1.0f, 0.0f, {int(L * g(0)), 0}},
      {"mono on 6, pan 0.75", 1, 6, 1.0f, 0.75f,
       {int(L * g(0) / 2), int(L * g(1)), int(L * g(2)), int(L * g(3)), int(L * g(4) / 2), int(L * g(5))}},
      {"mono on 8, pan 0.25 halves the right", 1, 8, 2.0f, 0.25f,
       {int(2 * L * g(0)), int(L * g(1)), int(2 * L * g(2)), int(2 * L * g(3)), int(2 * L * g(4)), int(L * g(5)),
        int(2 * L * g(6)), int(L * g(7))}},
      {"stereo on mono adds L + R, not panned", 2, 1, 0.5f, 0.0f, {int((L + R) * 0.5f * g(0))}},
      {"stereo pan 0.75", 2, 2, 1.0f, 0.75f, {int(L * g(0) / 2), int(R * g(3))}},
      {"stereo pan 0", 2, 2, 1.0f, 0.0f, {int(L * g(0)), 0}},
      {"stereo on 6, pan 0.75", 2, 6, 1.0f, 0.75f,
       {int(L * g(0) / 2), int(R * g(3)), int(L * g(4) + R * g(5)), int(L * g(6) + R * g(7)), int(L * g(8) / 2),
        int(R * g(11))}},
      {"stereo on 8, pan 0", 2, 8, 1.0f, 0.0f,
       {int(L * g(0)), 0, int(L * g(4) + R * g(5)), int(L * g(6) + R * g(7)), int(L * g(8)), 0, int(L * g(12)), 0}},
  };
  for (const uint32_t rate : {48000u, 24000u}) {
    for (const TableCase& c : cases) {
      UseDriver(48000, c.outChannels);
      std::vector<int16_t> ring(size_t(c.trackChannels) * 1024);
      for (size_t i = 0; i < ring.size(); ++i) ring[i] = int16_t(c.trackChannels == 1 || i % 2 == 0 ? L : R);
      SoundTrack t = SoundTestTrack(ring, c.trackChannels, rate);
      for (int k = 0; k < 16; ++k) t.speakerGains[k] = gain(k);
      t.volume = c.volume;
      t.pan = c.pan;
      Fill(&t);
      ASSERT_EQ(SoundStartTracks(&t, 1), 1);
      soundTestSource.tracks = {&t};
      const std::vector<int16_t> out = Mix();
      ASSERT_EQ(out.size(), 240u * c.outChannels);
      for (uint32_t ch = 0; ch < c.outChannels; ++ch)
        EXPECT_EQ(out[ch], c.expected[ch]) << c.what << ", channel " << ch << ", track at " << rate;
      SoundEndTracks();
      SoundOutputClose();
    }
  }
}

// The cubic of the mixer in double precision at output frame n of a track started at frame `first`
// of a ring of `frames` frames, channel c.
double ReferenceCubic(const std::vector<int16_t>& ring, int channels, uint64_t frames, uint64_t first, uint32_t step,
                      uint64_t n, int c, bool summed) {
  const uint64_t p = n * step;
  const double t = double(p & 0x7FFFFF) / 8388608.0;
  const double w[4] = {(t - t * t * t) / 6, -t + t * t / 2 + t * t * t / 2, 1 + t / 2 - t * t - t * t * t / 2,
                       t / 3 + t * t / 2 + t * t * t / 6};
  double v = 0;
  for (int k = 0; k < 4; ++k) {
    const uint64_t frame = (first + (p >> 23) + uint64_t(k)) % frames;
    const double x = summed ? double(ring[frame * 2]) + ring[frame * 2 + 1] : ring[frame * channels + uint64_t(c)];
    v += x * w[k];
  }
  return v;
}

TEST_F(SoundMixerTest, ResampledOutputFollowsTheCubicAcrossTheRingEnd) {
  // Rings of 997 frames (passes and blocks cross the end at changing places, through the local copy)
  // read from frame 990, and one of two seconds at 256 kHz (fill counts beyond 32 bits once shifted).
  const struct {
    int32_t trackChannels;
    uint32_t outChannels, trackRate, outRate;
    uint64_t frames;
  } cases[] = {{1, 1, 44100, 48000, 997}, {2, 2, 44100, 48000, 997}, {2, 1, 32000, 48000, 997},
               {1, 6, 22050, 44100, 997}, {2, 8, 48000, 44100, 997}, {1, 2, 96000, 48000, 997},
               {2, 6, 11025, 32000, 997}, {1, 8, 8000, 48000, 997},  {1, 2, 256000, 48000, 512000}};
  for (const auto& c : cases) {
    UseDriver(c.outRate, c.outChannels, 224);
    const uint64_t frames = c.frames, first = frames - 7;
    std::vector<int16_t> ring(frames * uint64_t(c.trackChannels));
    uint32_t seed = 7;
    for (int16_t& s : ring) s = int16_t(int32_t((seed = seed * 1103515245 + 12345) >> 16) % 24000 - 12000);
    SoundTrack t = SoundTestTrack(ring, c.trackChannels, c.trackRate);
    t.ringRead = t.ringStart + first * uint64_t(c.trackChannels) * 2;
    ASSERT_EQ(SoundStartTracks(&t, 1), 1);
    soundTestSource.tracks = {&t};
    const bool summed = c.trackChannels == 2 && c.outChannels == 1;
    for (uint64_t pass = 0; pass < 12; ++pass) {
      Fill(&t);
      const std::vector<int16_t> out = Mix();
      for (uint64_t j = 0; j < 224; ++j) {
        const uint64_t n = pass * 224 + j;
        // Channel 0 carries L (or mono, or L + R), channel 1 carries R (or mono) where it exists.
        for (uint32_t ch = 0; ch < std::min<uint32_t>(c.outChannels, 2); ++ch) {
          const int src = c.trackChannels == 2 ? int(ch) : 0;
          const double want = ReferenceCubic(ring, c.trackChannels, frames, first, t.step, n, src, summed);
          ASSERT_NEAR(out[j * c.outChannels + ch], want, 1.0)
              << c.trackChannels << " channel(s) at " << c.trackRate << " on " << c.outChannels << " at " << c.outRate
              << ", output frame " << n << " channel " << ch;
        }
      }
    }
    SoundEndTracks();
    SoundOutputClose();
  }
}

TEST_F(SoundMixerTest, AWriterThreadGivesTheOutputOfAFilledRing) {
  const uint64_t frames = 44100;
  std::vector<int16_t> signal(2 * frames);
  uint32_t seed = 3;
  for (int16_t& s : signal) s = int16_t(int32_t((seed = seed * 1103515245 + 12345) >> 16) % 20000 - 10000);
  const uint32_t passes = 150;  // 36000 output frames take about 33100 of the 44100 source frames
  UseDriver(48000, 2);

  // The reference: a ring that holds the whole signal from the start.
  std::vector<int16_t> whole(signal);
  whole.resize(signal.size() + 64);
  SoundTrack reference = SoundTestTrack(whole, 2, 44100);
  reference.ringWrite = reference.ringStart + frames * 4;
  ASSERT_EQ(SoundStartTracks(&reference, 1), 1);
  soundTestSource.tracks = {&reference};
  Mix(passes);
  const std::vector<std::vector<int16_t>> want = soundTestDrivers[0].blocks;
  soundTestDrivers[0].blocks.clear();

  // A ring of 1000 frames that a writer thread fills in uneven pieces as the mixer empties it.
  std::vector<int16_t> small(2 * 1000);
  SoundTrack t = SoundTestTrack(small, 2, 44100);
  ASSERT_EQ(SoundStartTracks(&t, 1), 1);
  soundTestSource.tracks = {&t};
  soundTestSource.onlyWhenFilled = true;
  std::atomic<bool> mixed{false};
  std::thread writer([&] {
    uint64_t written = 0, piece = 1;
    while (written < frames && !mixed) {
      const uint64_t room = (t.ringSize - SoundTestBuffered(&t)) / 4 - 1;  // never fill it to the brim
      const uint64_t n = std::min({room, frames - written, (piece = piece * 7 % 101) + 1});
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      const uint64_t at = uint64_t(t.ringWrite - t.ringStart) / 4;
      for (uint64_t i = 0; i < n; ++i) std::memcpy(&small[(at + i) % 1000 * 2], &signal[(written + i) * 2], 4);
      written += n;
      qxAtomicStore64(&t.ringWrite, t.ringStart + (at + n) % 1000 * 4);
    }
  });
  for (uint64_t tries = 0; soundTestDrivers[0].blocks.size() < passes && tries < 100000000; ++tries) {
    soundTestDrivers[0].blocksWanted = 1;
    SoundMixService();
    if (soundTestDrivers[0].blocksWanted) std::this_thread::yield();
  }
  mixed = true;
  writer.join();
  ASSERT_EQ(soundTestDrivers[0].blocks.size(), size_t(passes));
  for (uint32_t b = 0; b < passes; ++b) ASSERT_EQ(soundTestDrivers[0].blocks[b], want[b]) << "block " << b;
}

TEST_F(SoundMixerTest, AResampledRingOfFewerThanFourFramesAddsNothing) {
  UseDriver(48000, 2);
  std::vector<int16_t> ring(2 * 512, 5000), loud(2 * 512, 100);
  SoundTrack t = SoundTestTrack(ring, 2, 44100);
  SoundTrack other = SoundTestTrack(loud, 2, 48000);
  for (const uint32_t held : {0u, 1u, 3u}) {
    t.ringRead = t.ringStart + 500 * 4;
    t.ringWrite = t.ringStart + (500 + held) % 512 * 4;  // the write position does not move
    ASSERT_EQ(SoundStartTracks(&t, 1), 1);
    ASSERT_EQ(SoundStartTracks(&other, 1), 1);
    t.fraction = 0x123456;
    soundTestSource.tracks = {&t, &other};
    const std::vector<int16_t> out = Mix(2);
    EXPECT_EQ(t.ringRead, t.ringStart + 500 * 4) << held;
    EXPECT_EQ(t.fraction, 0x123456u) << held;
    EXPECT_EQ(out[0], 100) << "only the other track";
  }
}

TEST_F(SoundMixerTest, SourcesThatOfferNothingEndThePassAfterThreeAttempts) {
  UseDriver(48000, 2);
  SoundTrack none{};
  ASSERT_EQ(SoundStartTracks(&none, 0), 1);
  soundTestSource.offer = false;
  soundTestDrivers[0].blocksWanted = 10;
  SoundMixService();
  EXPECT_EQ(soundTestSource.passes, 3);
  EXPECT_TRUE(soundTestDrivers[0].blocks.empty());
  SoundSetSource(nullptr);
  SoundMixService();
  EXPECT_EQ(soundTestSource.passes, 3) << "no source: nothing happens";
}

TEST_F(SoundMixerTest, LateFlagAfterTheUnderrunGraceAcrossTheClockWrap) {
  soundTestNow = 0xFFFFFFF0;
  UseDriver(48000, 2, 240, 40);
  std::vector<int16_t> ring(4 * 480);
  SoundTrack t = SoundTestTrack(ring, 2, 48000);
  ASSERT_EQ(SoundStartTracks(&t, 1), 1);
  soundTestSource.tracks = {&t};
  Mix();
  EXPECT_EQ(soundTestSource.lastLate, 0);
  soundTestNow += 40;  // wraps past 0
  Mix();
  EXPECT_EQ(soundTestSource.lastLate, 0);
  soundTestNow += 41;
  Mix();
  EXPECT_EQ(soundTestSource.lastLate, 1);
}

TEST_F(SoundMixerTest, RestartsAndClockRestartsReachTheTracks) {
  UseDriver(48000, 2);
  std::vector<int16_t> ring(4 * 480);
  SoundTrack t = SoundTestTrack(ring, 2, 48000);
  ASSERT_EQ(SoundStartTracks(&t, 1), 1);
  soundTestSource.tracks = {&t};
  Mix(3);
  EXPECT_EQ(t.startTotal, 0u);
  EXPECT_EQ(t.restartFlag, 0);
  SoundNoteDriverRestart();
  soundTestNow += 7;
  Mix();
  EXPECT_EQ(t.restartFlag, 1);
  t.restartFlag = 0;
  Mix();
  EXPECT_EQ(t.restartFlag, 0) << "once per restart";
  soundTestNow += 3;
  SoundTrackRestartClock(&t);
  EXPECT_EQ(t.started, 0);
  EXPECT_EQ(t.clockTime, soundTestNow);
  Mix();
  EXPECT_EQ(t.started, 1);
  EXPECT_EQ(t.startTotal, 5u * 240);
  EXPECT_EQ(t.startTime, soundTestNow);
}

// A service that comes later than the output's queue lasted, by more than the underrun grace, finds
// the tracks behind their frames: they learn of it as of a restart of the output.
TEST_F(SoundMixerTest, AServiceHeldOffLongerThanTheOutputHeldRestartsTheTracks) {
  UseDriver(48000, 2);
  std::vector<int16_t> ring(4 * 480);
  SoundTrack t = SoundTestTrack(ring, 2, 48000);
  ASSERT_EQ(SoundStartTracks(&t, 1), 1);
  soundTestSource.tracks = {&t};
  soundTestDrivers[0].queuedFrames = 4800;
  Mix();  // 4800 frames queued and 240 written: 105 ms
  const struct {
    uint32_t heldOff;
    int32_t restart;
  } cases[] = {{145, 0}, {146, 1}, {1000, 1}};
  for (const auto& c : cases) {
    Mix();
    t.restartFlag = 0;
    soundTestNow += c.heldOff;
    Mix();
    EXPECT_EQ(t.restartFlag, c.restart) << c.heldOff;
  }
}

TEST_F(SoundMixerTest, QueuedMillisecondsFollowsTheReading) {
  EXPECT_EQ(SoundQueuedMilliseconds(), 0xFFFFFFFFu) << "no driver open";
  SoundRegisterDriver(SoundTestDriverOps<0>(false), 48000, 2, 5, 40);
  std::vector<int16_t> ring(4 * 480);
  SoundTrack t = SoundTestTrack(ring, 2, 48000);
  ASSERT_EQ(SoundStartTracks(&t, 1), 1);
  soundTestSource.tracks = {&t};
  Mix();
  EXPECT_EQ(SoundQueuedMilliseconds(), 0xFFFFFFFFu) << "no queued op";
  SoundEndTracks();

  SoundRegisterDriver(SoundTestDriverOps<0>(), 48000, 2, 5, 40);
  ASSERT_EQ(SoundStartTracks(&t, 1), 1);
  soundTestDrivers[0].queuedFrames = 0xFFFFFFFF;
  Mix();
  EXPECT_EQ(SoundQueuedMilliseconds(), 0xFFFFFFFFu) << "the driver does not know";

  soundTestNow = 0xFFFFFFF0;  // the reading and the clock cross the wrap
  soundTestDrivers[0].queuedFrames = 4800;
  Mix();  // the reading (4800 frames) comes before the pass's 240 frames
  const struct {
    uint32_t after;
    uint32_t ms;
  } cases[] = {{0, (4800 + 240) * 1000 / 48000}, {50, (4800 + 240 - 2400) * 1000 / 48000}, {104, 1}, {105, 0}, {200, 0}};
  for (const auto& c : cases) {
    soundTestNow = 0xFFFFFFF0 + c.after;
    EXPECT_EQ(SoundQueuedMilliseconds(), c.ms) << c.after;
  }
  soundTestNow = 0xFFFFFFF0 - 20;  // a clock read before the reading counts as no time passed
  EXPECT_EQ(SoundQueuedMilliseconds(), 105u);
}

TEST_F(SoundMixerTest, StartDelayFollowsTheReadingAndTheClockTime) {
  std::vector<int16_t> ring(4 * 480);
  SoundTrack t = SoundTestTrack(ring, 2, 48000);
  EXPECT_EQ(SoundTrackStartDelay(&t), 0) << "no driver open";
  UseDriver(48000, 2);
  soundTestNow = 0xFFFFFF00;
  ASSERT_EQ(SoundStartTracks(&t, 1), 1);
  EXPECT_EQ(SoundTrackStartDelay(&t), 0x7FFFFFFF) << "not mixed yet, clock time just now";
  soundTestNow += 999;
  EXPECT_EQ(SoundTrackStartDelay(&t), 0x7FFFFFFF);
  soundTestNow += 1;
  EXPECT_EQ(SoundTrackStartDelay(&t), 0) << "a second without being heard";

  soundTestDrivers[0].queuedFrames = 4800;
  soundTestSource.tracks = {&t};
  Mix();  // first mix: start total = total at the reading
  const uint32_t mixed = soundTestNow;
  const struct {
    uint32_t after;
    int32_t delay;
  } cases[] = {{0, 100}, {30, 70}, {150, -50}, {1000, -900}};
  for (const auto& c : cases) {
    soundTestNow = mixed + c.after;
    EXPECT_EQ(SoundTrackStartDelay(&t), c.delay) << c.after;
  }
  // Start totals compare modulo 2^32: a track started 4800 frames before a reading at total 240.
  soundTestNow = mixed;
  Mix();
  t.startTotal = 240u - 4800u;  // wraps below 0
  t.startTime = mixed - 100;
  EXPECT_EQ(SoundTrackStartDelay(&t), 0) << "(240 - 4800 + 4800 - 240) frames";

  SoundRegisterDriver(SoundTestDriverOps<0>(false), 48000, 2, 5, 40);
  EXPECT_EQ(SoundTrackStartDelay(&t), 0) << "no queued op";
}

}  // namespace

// The older-format player's per-pass choice: with CPU_SSE2 cleared on every other pass the scalar and
// the SSE2 kernels take turns, and the 16-bit output equals the all-SSE2 run sample for sample (the
// kernels are twins bit for bit); with the choice off the feature word is not looked at again.
TEST_F(SoundMixerTest, PerPassKernelChoiceGivesTheSameOutputAsTheVectorKernels) {
  if (!(SoundMixKernels()->name == std::string("sse2"))) GTEST_SKIP() << "no SSE2 on this processor";
  const struct {
    int32_t trackChannels;
    uint32_t trackRate, outRate, outChannels;
  } cases[] = {{1, 22050, 44100, 2}, {2, 22050, 44100, 2}, {1, 22050, 48000, 6},
               {2, 22050, 48000, 6}, {1, 22050, 48000, 8}, {2, 22050, 48000, 8}, {2, 48000, 48000, 8}};
  const uint32_t word = CpuFeatureWord;
  for (const auto& c : cases) {
    // A tone of 440 Hz and its third harmonic, panned a little to the left, on odd speaker gains.
    std::vector<int16_t> ring(22050 * size_t(c.trackChannels));
    for (size_t i = 0; i < ring.size(); ++i) {
      const double t = double(i / size_t(c.trackChannels)) / c.trackRate;
      ring[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1320 * t) *
                                                                                 (i % 2 ? -1 : 1)));
    }
    auto run = [&](bool alternate) {
      soundTestDrivers[0].blocks.clear();
      UseDriver(c.outRate, c.outChannels, 240);
      SoundTrack t = SoundTestTrack(ring, c.trackChannels, c.trackRate);
      t.pan = 0.3f;
      for (int s = 0; s < 16; ++s) t.speakerGains[s] = 0.25f + 0.05f * float(s);
      EXPECT_EQ(SoundStartTracks(&t, 1), 1);
      soundTestSource.tracks = {&t};
      SoundSetKernelChoicePerPass(true);
      for (int pass = 0; pass < 40; ++pass) {
        if (alternate) CpuDetectFeatures(pass % 2 ? 0u : uint32_t(CPU_SSE2), pass % 2 ? uint32_t(CPU_SSE2) : 0u);
        Fill(&t);
        Mix();
      }
      SoundSetKernelChoicePerPass(false);
      CpuFeatureWord = word;
      SoundEndTracks();
      SoundOutputClose();
      return soundTestDrivers[0].blocks;
    };
    const std::vector<std::vector<int16_t>> vector = run(false), alternating = run(true);
    ASSERT_EQ(alternating.size(), vector.size());
    for (size_t b = 0; b < vector.size(); ++b)
      ASSERT_EQ(alternating[b], vector[b]) << c.trackChannels << " channel(s) at " << c.trackRate << " on "
                                           << c.outChannels << " at " << c.outRate << ", block " << b;
  }
}
