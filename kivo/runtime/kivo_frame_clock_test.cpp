#include "kivo/runtime/kivo_frame_clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_readahead.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/testing/kivo_test_image.h"
#include "kivo/runtime/kivo_video_decoder.h"
#include "kivo/runtime/testing/sound_test_driver.h"

namespace {

// The clock every test steps by hand; decoding a frame costs decodeCostMs of it.
uint32_t fakeNow;
uint32_t decodeCostMs;
constexpr KivoIoClock kFakeClock = {[] { return fakeNow; }, [](uint32_t ms) { fakeNow += ms; }};

const KivoVideoDecoder kTimedDecoder{
    [](const KivoDecoderParams*) -> uint64_t { return 64; },
    [](void*, const KivoDecoderParams*) { return true; },
    nullptr,
    [](const KivoDecodeCall*) {
      fakeNow += decodeCostMs;
      return int(KIVO_DECODE_OK);
    },
    nullptr,
};

constexpr uint32_t kWidth = 64, kHeight = 32;

// A video of frames with the given byte sizes (multiples of 4).
std::vector<uint8_t> MakeVideo(const std::vector<uint32_t>& sizes, uint32_t numerator, uint32_t denominator) {
  std::vector<KivoTestFrame> frames;
  for (uint32_t size : sizes) frames.push_back({std::vector<uint8_t>(size, 0x5A), frames.empty()});
  KivoTestImageOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.rateNumerator = numerator;
  options.rateDenominator = denominator;
  return KivoTestMakeImage(options, frames);
}

class KivoFrameClock : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = 5000;
    decodeCostMs = 0;
    KivoUseIoClock(&kFakeClock);
    KivoRegisterVideoDecoder(KIVO_DECODER_SECOND_GEN, &kTimedDecoder);
    SoundOutputClose();  // no output: the mixer says a track is heard at once
    ASSERT_FALSE(SoundOutputIsOpen());
  }
  void TearDown() override {
    if (h) {
      h->openedTrackCount = 0;
      h->trackStates = nullptr;
      h->soundOn = 0;
    }
    KivoClose(h);
    KivoRegisterVideoDecoder(KIVO_DECODER_SECOND_GEN, nullptr);
    KivoUseIoClock(nullptr);
  }

  void Open(uint32_t frames, uint32_t numerator = 30, uint32_t denominator = 1) {
    Open(std::vector<uint32_t>(frames, 1000), numerator, denominator);
  }
  void Open(const std::vector<uint32_t>& sizes, uint32_t numerator = 30, uint32_t denominator = 1) {
    image = MakeVideo(sizes, numerator, denominator);
    h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.size());
    ASSERT_NE(h, nullptr) << KivoLastError();
  }

  // One playing sound track (no output driver, so it is heard at once).
  void AttachTrack() {
    track = SoundTestTrack(ring, 2, 48000);
    state = KivoTrackState{&track, nullptr, 2, int32_t(h->frameCount), 0, -1, -1, 0, 0};
    h->trackStates = &state;
    h->openedTracks = &trackZero;
    h->openedTrackCount = 1;
    h->soundOn = 1;
  }

  // Moves the clock so that the next frame is `ms` late (negative: early).
  void SetLateness(int32_t ms) {
    ASSERT_TRUE(KivoClockRunning(h));
    fakeNow += uint32_t(ms - KivoFrameLateness(h, fakeNow));
  }

  // The conversion of the current frame into a buffer first filled with 0xCD; its result.
  int Convert() {
    pixels.assign(kWidth * kHeight * 4, 0xCD);
    return KivoConvertFrame(h, pixels.data(), kWidth * 4, kHeight, 0, 0, KIVO_SURFACE_BGRA);
  }
  bool Converted() const { return pixels[0] != 0xCD || pixels[1] != 0xCD; }

  std::vector<uint8_t> image;
  HKIVO h = nullptr;
  std::vector<int16_t> ring = std::vector<int16_t>(4096);
  SoundTrack track{};
  KivoTrackState state{};
  const uint32_t trackZero = 0;  // its packets do not fit the frames: the frame decode skips them
  std::vector<uint8_t> pixels;
};

TEST_F(KivoFrameClock, LateFramesAreSkippedWithSoundAndRestartTheClockWithout) {
  struct Case {
    bool tracks;
    int32_t lateness;
    int converted;   // KivoConvertFrame's answer
    bool restarted;  // the clock started again from now
  };
  const Case cases[] = {
      {true, 66, 0, false},   // at the limit: on time
      {true, 67, 1, false},   // skipped: nothing converted
      {false, 66, 0, false},
      {false, 67, 0, true},   // without sound nothing is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tracks " << c.tracks << " lateness " << c.lateness);
    Open(20);
    ASSERT_EQ(h->lateLimit, 66);
    if (c.tracks) AttachTrack();
    ASSERT_EQ(KivoDecodeFrame(h), 1);
    const uint32_t skippedBefore = h->skippedFrames;
    SetLateness(c.lateness);
    if (c.tracks) {
      EXPECT_EQ(Convert(), c.converted);
      EXPECT_EQ(Converted(), c.converted == 0);
      EXPECT_EQ(h->skippedFrames - skippedBefore, uint32_t(c.converted));
      EXPECT_EQ(h->skipState, c.converted ? 2 : 1);
    } else {
      EXPECT_EQ(Convert(), 0);
      EXPECT_TRUE(Converted());
      EXPECT_EQ(KivoFrameTimeCheck(h, 1), 0);
      EXPECT_EQ(h->skippedFrames, skippedBefore);
    }
    EXPECT_EQ(KivoFrameLateness(h, fakeNow) < 0, c.restarted);
    TearDown();
    h = nullptr;
    SetUp();
  }
}

TEST_F(KivoFrameClock, FiveLateFramesInARowWithSoundShowTheFifthAndCountAgain) {
  // Also across the wrap of the 32-bit millisecond clock.
  for (uint32_t start : {5000u, 0xFFFFFF80u}) {
    SCOPED_TRACE(start);
    fakeNow = start;
    Open(20);
    AttachTrack();
    std::vector<int> answers;
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(KivoDecodeFrame(h), 1);
      SetLateness(100);
      answers.push_back(Convert());
      fakeNow += 40;
      KivoAdvanceFrame(h);  // a checked frame is not checked again
    }
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1, 1, 0, 1}));
    EXPECT_EQ(h->skippedFrames, 5u);
    EXPECT_EQ(h->soundForcedFrames, 0u);  // 100 ms behind is not far enough to restart the sound
    TearDown();
    h = nullptr;
    SetUp();
  }
}

TEST_F(KivoFrameClock, FarBehindRaisesTheLateFlagAndTheNextStepRestartsTheSound) {
  Open(20);
  AttachTrack();
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  SetLateness(725);
  EXPECT_EQ(KivoFrameTimeCheck(h, 1), 1);
  EXPECT_EQ(h->lateFlag, 0u);
  KivoAdvanceFrame(h);
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  SetLateness(800);
  EXPECT_EQ(Convert(), 1);
  EXPECT_EQ(h->lateFlag, 1u);
  KivoAdvanceFrame(h);
  EXPECT_EQ(h->lateFlag, 0u);
  EXPECT_EQ(h->soundForcedFrames, 1u);
  EXPECT_FALSE(KivoClockRunning(h));  // it starts again with the restarted sound
  EXPECT_EQ(h->currentFrame, 3);
  // The next frame starts the clock afresh: on time.
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  ASSERT_TRUE(KivoClockRunning(h));
  EXPECT_LT(KivoFrameLateness(h, fakeNow), 0);
}

// A track that ran dry restarts the sound in step. It counts as a sound skip only while its frames
// still brought it sound; one whose file gave it none for a quarter of a second (7.5 frames at 30 a
// second) has played all it had, and its silence is the file's own.
TEST_F(KivoFrameClock, ATrackThatRanDryIsASkipOnlyWhileItsFramesBroughtSound) {
  const struct {
    int32_t framesSinceSound;  // -1: the file never gave it sound
    uint32_t skips;
  } cases[] = {{0, 1}, {1, 1}, {7, 1}, {8, 0}, {30, 0}, {-1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.framesSinceSound);
    Open(60);
    AttachTrack();
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(KivoDecodeFrame(h), 1);
      if (i < 39) KivoAdvanceFrame(h);
    }
    ASSERT_EQ(h->currentFrame, 40);
    ASSERT_TRUE(KivoClockRunning(h));
    state.lastSoundFrame = c.framesSinceSound < 0 ? 0 : h->currentFrame - c.framesSinceSound;
    track.restartFlag = 1;
    KivoAdvanceFrame(h);
    EXPECT_EQ(h->soundForcedFrames, c.skips);
    EXPECT_FALSE(KivoClockRunning(h)) << "the sound restarted in step";
    EXPECT_EQ(track.restartFlag, 0);
    TearDown();
    h = nullptr;
    SetUp();
  }
}

TEST_F(KivoFrameClock, ALongPauseIsNeitherLatenessNorAGap) {
  for (bool tracks : {false, true}) {
    SCOPED_TRACE(tracks);
    Open(30);
    if (tracks) AttachTrack();
    auto play = [&](int frames) {
      for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(KivoDecodeFrame(h), 1);
        fakeNow += 20;
        ASSERT_LE(KivoFrameLateness(h, fakeNow), 20);
        ASSERT_EQ(Convert(), 0);
        const int32_t lateness = KivoFrameLateness(h, fakeNow);
        if (lateness < 0) fakeNow += uint32_t(-lateness);  // wait until due
        ASSERT_EQ(KivoCheckFrameTime(h), 0);
        KivoAdvanceFrame(h);
      }
    };
    play(5);
    EXPECT_EQ(KivoSetPaused(h, 1), 1u);
    const uint32_t showTime = h->showTime;
    EXPECT_EQ(KivoSetPaused(h, 7), 1u);  // the same state changes nothing
    EXPECT_EQ(h->showTime, showTime);
    EXPECT_EQ(KivoCheckFrameTime(h), 1);
    fakeNow += 10000;
    EXPECT_EQ(KivoCheckFrameTime(h), 1);
    EXPECT_EQ(KivoSetPaused(h, 0), 0u);
    EXPECT_EQ(KivoSetPaused(h, 0), 0u);
    // The pause began when the sixth frame was due; with sound the clock resumes there, without
    // sound it starts afresh from the next frame.
    ASSERT_EQ(KivoDecodeFrame(h), 1);
    fakeNow += 20;
    EXPECT_EQ(KivoFrameLateness(h, fakeNow), tracks ? 20 : -13);
    fakeNow -= 20;
    KivoAdvanceFrame(h);
    play(4);
    KivoSummary summary;
    KivoGetStats(h, &summary);
    EXPECT_LT(summary.longestGap, 100u);
    EXPECT_EQ(summary.skippedFrames, 0u);
    EXPECT_EQ(summary.framesDone, 10u);
    TearDown();
    h = nullptr;
    SetUp();
  }
}

TEST_F(KivoFrameClock, CheckFrameTimeWaitsUntilDue) {
  EXPECT_EQ(KivoCheckFrameTime(nullptr), 0);
  EXPECT_EQ(KivoSetPaused(nullptr, 1), 0u);
  Open(10);
  EXPECT_EQ(KivoCheckFrameTime(h), 0);  // nothing decoded yet
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  EXPECT_EQ(h->clockStart, fakeNow);  // started by the first frame end
  KivoAdvanceFrame(h);
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  SetLateness(-1);
  EXPECT_EQ(KivoCheckFrameTime(h), 1);
  SetLateness(0);
  EXPECT_EQ(KivoCheckFrameTime(h), 0);
  // Without sound, more than twice the late limit behind starts the clock over from this frame.
  SetLateness(2 * h->lateLimit);
  EXPECT_EQ(KivoCheckFrameTime(h), 0);
  EXPECT_TRUE(KivoClockRunning(h));
  SetLateness(2 * h->lateLimit + 1);
  EXPECT_EQ(KivoCheckFrameTime(h), 0);
  EXPECT_FALSE(KivoClockRunning(h));
  EXPECT_EQ(KivoCheckFrameTime(h), 1);  // the clock starts from now: the next frame is one frame away
  EXPECT_EQ(KivoFrameLateness(h, fakeNow), -33);
  // A pending read and a failed handle.
  h->readPending = 1;
  EXPECT_EQ(KivoCheckFrameTime(h), 1);
  h->readPending = 0;
  h->errorFlag = 1;
  EXPECT_EQ(KivoCheckFrameTime(h), 0);
  h->errorFlag = 0;
}

TEST_F(KivoFrameClock, AWaitReadsAheadWhenNoThreadReads) {
  image = MakeVideo(std::vector<uint32_t>(40, 100000), 30, 1);
  char name[] = "/tmp/kivo_clock_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const bool written = write(fd, image.data(), image.size()) == ssize_t(image.size());
  close(fd);
  if (written) h = KivoOpen(name, KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_NO_FILL);
  unlink(name);  // the handle keeps the file open
  ASSERT_TRUE(written);
  ASSERT_NE(h, nullptr) << KivoLastError();
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  const uint64_t read = h->io.bytesRead;
  EXPECT_EQ(KivoCheckFrameTime(h), 1);
  EXPECT_EQ(h->io.bytesRead, read + KivoIoUnit);  // one unit per wait answer
  SetLateness(0);
  EXPECT_EQ(KivoCheckFrameTime(h), 0);
  EXPECT_EQ(h->io.bytesRead, read + KivoIoUnit);
}

TEST_F(KivoFrameClock, SoundOffHoldsTheFramesAndAMuteDriverDelaysTheClock) {
  Open(10);
  AttachTrack();
  h->soundOn = 0;
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  fakeNow += 1000;
  EXPECT_EQ(KivoCheckFrameTime(h), 1);  // tracks open but silent: the frames wait for the sound
  h->soundOn = 1;

  // While the output cannot tell when the track will be heard, the clock stays stopped.
  SoundSetClock(SoundTestClock);
  soundTestNow = 100;
  SoundRegisterDriver(SoundTestDriverOps<0>(), 48000, 2, 0, 0);
  ASSERT_EQ(SoundStartTracks(&track, 1), 1);
  KivoClockReset(h);
  EXPECT_EQ(KivoCheckFrameTime(h), 1);
  EXPECT_FALSE(KivoClockRunning(h));
  KivoRealtimeStats stats;
  KivoGetRates(h, &stats, 0);
  EXPECT_EQ(stats.soundDelay, -1);
  // A second later the track counts as heard; its own start delay moves the clock back.
  soundTestNow += 1000;
  state.startDelay = 200;
  EXPECT_EQ(KivoCheckFrameTime(h), 0);
  EXPECT_EQ(h->clockStart, fakeNow - 200);
  EXPECT_EQ(state.startDelay, -1);
  KivoGetRates(h, &stats, 0);
  EXPECT_EQ(stats.soundDelay, 0);
  SoundEndTracks();
  SoundOutputClose();
  SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
  SoundSetClock(nullptr);
}

TEST_F(KivoFrameClock, RatesRightAfterOpenCoverOneRingStep) {
  struct Case {
    uint32_t numerator, denominator, step;
  };
  for (const Case& c : {Case{30, 1, 1}, Case{24000, 1001, 1}, Case{300, 1, 2}, Case{1000, 1, 4}, Case{1, 1, 1}}) {
    SCOPED_TRACE(c.numerator);
    Open(3, c.numerator, c.denominator);
    ASSERT_EQ(h->ringStep, c.step);
    KivoRealtimeStats stats;
    KivoGetRates(h, &stats, 0);
    EXPECT_EQ(stats.windowFrames, c.step);
    EXPECT_EQ(stats.windowMs, 1u);
    EXPECT_EQ(stats.decodeMs, 0u);
    EXPECT_EQ(stats.frameShown, 0u);
    EXPECT_EQ(stats.dataRate, 1000ull * c.numerator / c.denominator);
    EXPECT_EQ(stats.soundDelay, 0);
    KivoClose(h);
    h = nullptr;
  }
}

TEST_F(KivoFrameClock, RatesReportTheRecentWindow) {
  // Each frame decodes in 3 ms and is shown for 5 ms; frame ends are 10 ms apart. The ring holds
  // running totals at frame ends: a frame's show time counts at the next frame end.
  struct Case {
    uint32_t numerator, window, frames;
    uint32_t windowFrames, windowMs, decodeMs, showMs;
  };
  const Case cases[] = {
      // 30/1: one slot per frame; the default window is 29 frames.
      {30, 0, 40, 29, 29 * 10, 29 * 3, 29 * 5},
      {30, 10, 40, 10, 10 * 10, 10 * 3, 10 * 5},
      // Back to the slot before the first frame: one frame earlier, nothing spent.
      {30, 0, 5, 5, 4 * 10 + 33, 5 * 3, 4 * 5},
      // 300/1: a slot every second frame; the first slot lies two frames (6 ms) before the first.
      {300, 0, 10, 10, 8 * 10 + 6, 9 * 3, 8 * 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.numerator << " " << c.window << " " << c.frames);
    std::vector<uint32_t> sizes(60, 1000);
    for (uint32_t i = 0; i < 60; i += 2) sizes[i] = 3000;
    Open(sizes, c.numerator, 1);
    decodeCostMs = 3;
    for (uint32_t i = 0; i < c.frames; ++i) {
      ASSERT_EQ(KivoDecodeFrame(h), 1);  // 3 ms
      fakeNow += 2;
      Convert();
      fakeNow += 5;  // shown for 5 ms
      KivoAdvanceFrame(h);
    }
    KivoRealtimeStats stats;
    KivoGetRates(h, &stats, c.window);
    EXPECT_EQ(stats.windowFrames, c.windowFrames);
    EXPECT_EQ(stats.windowMs, c.windowMs);
    EXPECT_EQ(stats.decodeMs, c.decodeMs);
    EXPECT_EQ(stats.showMs, c.showMs);
    EXPECT_EQ(stats.frameShown, c.frames);
    EXPECT_EQ(stats.rateNumerator, c.numerator);
    // The e frames up to the current one (frames + 1), e = min(current - 1, window): odd frames
    // have 3000 bytes, even ones 1000.
    const uint32_t e = std::min(c.frames, c.window ? c.window : c.numerator - 1);
    const uint64_t bytes = e / 2 * 4000 + (e % 2) * (c.frames % 2 ? 1000 : 3000);
    EXPECT_EQ(stats.dataRate, bytes * c.numerator / e);
    KivoClose(h);
    h = nullptr;
  }
}

TEST_F(KivoFrameClock, SummaryFollowsItsFormulas) {
  // 60 frames at 30/1: frames 21..50 are heavy, so the busiest second starts at frame 21.
  std::vector<uint32_t> sizes(60, 1000);
  for (uint32_t i = 20; i < 50; ++i) sizes[i] = 5000;
  Open(sizes);
  const uint32_t firstEnd = fakeNow;
  // Frame ends 30 ms apart, but 250 ms after frame 9 and 180 ms after frame 12; frame 20 plays with
  // sound and is far behind.
  for (uint32_t frame = 1; frame <= 20; ++frame) {
    fakeNow += frame == 1 ? 0 : frame == 10 ? 250 : frame == 13 ? 180 : 30;
    if (frame == 20) AttachTrack();
    ASSERT_EQ(KivoDecodeFrame(h), 1);
    if (frame == 20) SetLateness(900);
    Convert();
    KivoAdvanceFrame(h);
  }
  KivoSummary s;
  KivoGetStats(h, &s);
  EXPECT_EQ(s.framesDone, 20u);
  EXPECT_EQ(s.frameCount, 60u);
  EXPECT_EQ(s.longestGap, 250u);
  EXPECT_EQ(s.frameBeforeLongest, 9u);
  EXPECT_EQ(s.secondGap, 180u);
  EXPECT_EQ(s.frameBeforeSecond, 12u);
  EXPECT_EQ(s.skippedFrames, 1u);
  EXPECT_EQ(s.soundForcedFrames, 1u);
  EXPECT_EQ(s.playingTime, fakeNow - firstEnd);
  // D = the bytes from the first frame to the end of the file.
  const uint64_t data = 30 * 1000 + 30 * 5000;
  EXPECT_EQ(s.averageDataRate, uint32_t(30 * data / 60));
  EXPECT_EQ(s.averageFrameBytes, uint32_t(data / 60));
  EXPECT_EQ(s.peakSecondStart, 21u);
  EXPECT_EQ(s.peakBytesPerSecond, 30u * 5000);
  EXPECT_EQ(s.width, kWidth);
  EXPECT_EQ(s.headerRateNumerator, 30u);
  EXPECT_EQ(s.rateNumerator, 30u);
  EXPECT_EQ(s.memory, h->bytesAllocated);
  EXPECT_EQ(s.averageReadSpeed, 0u);  // a memory image is never read
}

TEST_F(KivoFrameClock, TimesAreAccounted) {
  Open(10);
  decodeCostMs = 7;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(KivoDecodeFrame(h), 1);
    fakeNow += 1;
    Convert();       // the time mark: the frame is shown from here
    fakeNow += 11;
    Convert();       // a second conversion does not move the mark
    fakeNow += 4;
    KivoAdvanceFrame(h);
  }
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  Convert();
  fakeNow += 6;
  KivoCheckFrameTime(h);  // a query accounts too
  fakeNow += 50;
  KivoSetPaused(h, 1);    // already accounted: nothing more
  KivoSummary s;
  KivoGetStats(h, &s);
  EXPECT_EQ(s.decodeTime, 4u * 7);
  EXPECT_EQ(s.showTime, 3u * 15 + 6);
}

TEST_F(KivoFrameClock, RateZeroAndOneFrameFilesNeverStall) {
  // A playback rate of 0: every frame is due and none is skipped.
  Open(10);
  AttachTrack();
  h->rateNumerator = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(KivoDecodeFrame(h), 1);
    fakeNow += 5000;
    EXPECT_EQ(Convert(), 0);
    EXPECT_EQ(KivoFrameTimeCheck(h, 1), 0);
    EXPECT_EQ(KivoCheckFrameTime(h), 0);
    KivoAdvanceFrame(h);
  }
  EXPECT_EQ(h->skippedFrames, 0u);
  KivoClockReAnchor(h, fakeNow);
  EXPECT_EQ(h->pauseOffset, 0u);
  TearDown();
  h = nullptr;
  SetUp();

  // One frame, at the slowest rate (one ring slot) and at 30/1; advancing stays on frame 1.
  for (uint32_t numerator : {1u, 30u}) {
    SCOPED_TRACE(numerator);
    Open(1, numerator, 1);
    for (int i = 0; i < 3; ++i) {
      KivoDecodeFrame(h);
      fakeNow += 40;
      KivoCheckFrameTime(h);
      KivoAdvanceFrame(h);
    }
    EXPECT_EQ(h->framesDone, 1u);
    KivoRealtimeStats stats;
    KivoGetRates(h, &stats, 0);
    EXPECT_EQ(stats.windowFrames, 1u);
    EXPECT_GE(stats.windowMs, 1u);
    EXPECT_EQ(stats.dataRate, 1000ull * numerator);
    KivoSummary s;
    KivoGetStats(h, &s);
    EXPECT_EQ(s.averageFrameBytes, 1000u);
    EXPECT_EQ(s.peakSecondStart, 1u);
    KivoClose(h);
    h = nullptr;
  }
}

TEST_F(KivoFrameClock, LatenessIsSignedAcrossTheClockWrap) {
  fakeNow = 0xFFFFFFF0u;
  Open(400);
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  // The next frame is due 33 ms after the clock start, past the wrap.
  EXPECT_EQ(h->clockStart, 0xFFFFFFF0u);
  EXPECT_EQ(KivoFrameLateness(h, fakeNow), -33);
  EXPECT_EQ(KivoCheckFrameTime(h), 1);
  fakeNow += 33;  // 0x11
  EXPECT_EQ(KivoFrameLateness(h, fakeNow), 0);
  EXPECT_EQ(KivoCheckFrameTime(h), 0);
  // Products past 32 bits: 30000 frames of 1001/30000 s are 1001000 ms.
  KivoPresetFrameRate(30000, 1001);
  KivoClose(h);
  h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_FRAME_RATE, image.size());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  const uint32_t start = h->clockStart;
  h->framesDone += 29999;  // as if 30000 frames were done since the clock started
  EXPECT_EQ(KivoFrameLateness(h, start + 1001000), 0);
  h->framesDone -= 29999;
}

}  // namespace
