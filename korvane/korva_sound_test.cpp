#include "korvane/korva_sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/runtime/kivo_io.h"
#include "kivo/runtime/testing/sound_test_driver.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/atomics.h"
#include "platform/testing/test_thread_names.h"

namespace {

// Little-endian 16-bit samples: value(i) for i = 0 .. count - 1.
template <class F>
KorvaBytes Samples16(size_t count, F value) {
  KorvaBytes out(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = uint16_t(int16_t(value(i)));
    out[2 * i] = uint8_t(v);
    out[2 * i + 1] = uint8_t(v >> 8);
  }
  return out;
}

int16_t RingSample(const KorvaSoundTrack* t, uint64_t byteOffset) {
  int16_t v;
  std::memcpy(&v, t->mix.ringStart + byteOffset % t->mix.ringSize, 2);
  return v;
}

uint64_t WriteOffset(const KorvaSoundTrack* t) { return uint64_t(t->mix.ringWrite - t->mix.ringStart); }

// Files of 16 x 16 frames, frame k a picture of colour k + 1.
KorvaTestFile SoundFile(const std::vector<KorvaTestTrack>& tracks, uint32_t frames, int32_t frameRate = -4000) {
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  options.frameRate = frameRate;
  options.tracks = tracks;
  std::vector<KorvaTestPicture> pictures;
  for (uint32_t k = 0; k < frames; ++k) pictures.push_back({std::vector<uint8_t>(256, uint8_t(k + 1)), {}});
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return file;
}

KorvaHandle* OpenMemory(const KorvaBytes& bytes, uint32_t flags) {
  KorvaSource source;
  source.memory = bytes.data();
  source.bytes = bytes.size();
  return KorvaOpen(source, flags, -1);
}

struct Closer {
  KorvaHandle* h;
  ~Closer() { KorvaClose(h); }
};

// The tracks play into the in-memory driver at `rate`, stereo, on a clock the test steps. The driver
// wants no block until a test asks for them (under the sound lock, which the service thread mixes under).
class KorvaSound : public ::testing::Test {
 protected:
  void SetUp() override { UseDriver(22050); }
  void TearDown() override {
    SoundSetClock(nullptr);
    SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
    KorvaSetFrameRateOverride(0);
  }
  static void UseDriver(uint32_t rate) {
    soundTestDrivers[0] = SoundTestDriver{};
    soundTestDrivers[0].queuedFrames = 0;
    soundTestNow = 1000;
    SoundSetClock(SoundTestClock);
    SoundRegisterDriver(SoundTestDriverOps<0>(), rate, 2, 5, 40);
  }
  // Lets the mixer take what the rings offer, then moves the clock past what the driver was handed.
  static void Drain() {
    KorvaSoundLock();
    soundTestDrivers[0].blocksWanted = 100000;
    KorvaSoundUnlock();
    KorvaSoundLock();
    SoundMixService();
    soundTestDrivers[0].blocksWanted = 0;
    KorvaSoundUnlock();
    soundTestNow += 1000;
  }
  // The left and right samples the driver got so far.
  static std::vector<int16_t> Output() {
    KorvaSoundLock();
    std::vector<int16_t> out;
    for (const auto& b : soundTestDrivers[0].blocks) out.insert(out.end(), b.begin(), b.end());
    KorvaSoundUnlock();
    return out;
  }
};

TEST_F(KorvaSound, TrackFiguresFollowRateAndFrameTime) {
  struct Case {
    uint32_t rate, channels;
    bool is16;
    uint32_t frames;
    int32_t frameRate, override;
    uint32_t bytesPerSecond, frameBytes, ringSize, prefill, starveTimeout, playbackRate;
  };
  const Case cases[] = {
      {22050, 2, true, 26, -4000, 0, 88200, 3528, 98304, 91728, 891, 22050},
      {22050, 2, true, 10, -4000, 0, 88200, 3528, 98304, 35280, 891, 22050},  // the whole sound is less
      {8000, 1, false, 30, -4000, 0, 16000, 640, 20480, 16640, 1024, 8000},   // 8-bit sound rings as 16-bit
      {11025, 1, true, 30, 0, 0, 22050, 0, 24576, 0, 891, 11025},             // unpaced
      // 25 frames a second played at 50: the sound plays twice as fast, each chunk still one 25th.
      {22050, 2, true, 30, -4000, 50, 88200, 3528, 98304, 91728, 891, 44100},
  };
  for (const Case& c : cases) {
    KorvaTestTrack unusable;  // rate 0: track 0 cannot play, track 1 becomes the clock
    unusable.rate = 0;
    KorvaTestTrack track;
    track.rate = c.rate;
    track.channels = c.channels;
    track.is16 = c.is16;
    track.coding = KorvaTestSoundCoding::Raw;
    const KorvaTestFile file = SoundFile({unusable, track}, c.frames, c.frameRate);
    KorvaSetFrameRateOverride(c.override);
    const uint32_t both = KORVA_OPEN_TRACK0 * 3;
    Closer h{OpenMemory(file.bytes, both | (c.override ? KORVA_OPEN_RATE_OVERRIDE : 0))};
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(h.h->openFlags & KORVA_OPEN_TRACK_BITS, KORVA_OPEN_TRACK0 << 1) << c.rate;
    EXPECT_EQ(h.h->clockTrack, 1u);
    const KorvaSoundTrack* t = h.h->track[1];
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bytesPerSecond, c.bytesPerSecond) << c.rate;
    EXPECT_EQ(t->frameBytes1024, uint64_t(c.frameBytes) * 1024) << c.rate;
    EXPECT_EQ(t->mix.ringSize, c.ringSize) << c.rate;
    EXPECT_EQ(t->prefill, c.prefill) << c.rate << " " << c.frames;
    EXPECT_EQ(t->starveTimeout, c.starveTimeout) << c.rate;
    EXPECT_EQ(t->playbackRate, c.playbackRate) << c.rate;
    EXPECT_EQ(KorvaSoundOpenTracks(), 1u);
    EXPECT_GE(h.h->memoryNow, c.ringSize + sizeof(KorvaSoundTrack));
    EXPECT_TRUE(std::all_of(t->mix.ringStart, t->mix.ringEnd, [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(KorvaSoundOpenTracks(), 0u);
  // Rates no output takes and rings only a damaged header asks for leave the track silent.
  for (const auto& [rate, frameRate] : {std::pair{256001, -4000}, std::pair{192000, -20000000}}) {
    KorvaTestTrack track;
    track.rate = uint32_t(rate);
    track.channels = 2;
    const KorvaTestFile file = SoundFile({track}, 2, frameRate);
    Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(h.h->track[0], nullptr) << rate;
    EXPECT_EQ(h.h->openFlags & KORVA_OPEN_TRACK_BITS, 0u);
  }
}

TEST_F(KorvaSound, RawChunksGoIntoTheRingAsWholeSixteenBitFrames) {
  // 8-bit: (v - 128) x 256.
  KorvaTestTrack eight;
  eight.rate = 8000;
  eight.is16 = false;
  eight.coding = KorvaTestSoundCoding::Raw;
  KorvaBytes bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37);
  bytes[0] = 0x80;
  bytes[1] = 0x00;
  bytes[2] = 0xFF;
  eight.chunks = {bytes};
  {
    const KorvaTestFile file = SoundFile({eight}, 2);
    Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
    KorvaDoFrame(h.h);
    const KorvaSoundTrack* t = h.h->track[0];
    EXPECT_EQ(t->bytesFed, 200u);
    EXPECT_EQ(WriteOffset(t), 200u);
    EXPECT_EQ(RingSample(t, 0), 0);
    EXPECT_EQ(RingSample(t, 2), -32768);
    EXPECT_EQ(RingSample(t, 4), 32512);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(RingSample(t, 2 * i), (int(bytes[i]) - 128) * 256) << i;
  }
  // A raw 16-bit stereo chunk whose length is not whole sample frames: its tail is dropped, and the
  // next chunk's samples follow on frame boundaries.
  KorvaTestTrack stereo;
  stereo.rate = 8000;
  stereo.channels = 2;
  stereo.coding = KorvaTestSoundCoding::Raw;
  const KorvaBytes first = Samples16(40, [](size_t i) { return 100 + int(i); });
  const KorvaBytes second = Samples16(40, [](size_t i) { return -100 - int(i); });
  stereo.chunks = {first, second};
  KorvaTestFile file = SoundFile({stereo}, 3);
  // Frame 0's sound chunk follows its palette chunk: shorten its length word by 6 bytes.
  const uint64_t at = file.firstFrameOffset + (file.videoOffsets[0] - (first.size() + 4));
  uint32_t length;
  std::memcpy(&length, file.bytes.data() + at, 4);
  ASSERT_EQ(length, first.size() + 4);
  length -= 6;
  std::memcpy(file.bytes.data() + at, &length, 4);
  Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
  KorvaDoFrame(h.h);
  KorvaNextFrame(h.h);
  KorvaDoFrame(h.h);
  const KorvaSoundTrack* t = h.h->track[0];
  EXPECT_EQ(t->bytesFed, first.size() - 8 + second.size());
  for (size_t i = 0; i < 36; ++i) EXPECT_EQ(RingSample(t, 2 * i), 100 + int(i)) << i;
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(RingSample(t, 72 + 2 * i), -100 - int(i)) << i;
}

TEST_F(KorvaSound, FramePositionsKeepCountingPastThirtyTwoBits) {
  // Frames of 2 s of 44.1 kHz stereo (352800 bytes) and of 11 s of 48 kHz stereo (2112000 bytes):
  // the first wrapped a 32-bit position after some 40 frames, the second one frame's step.
  const struct {
    uint32_t rate;
    int32_t frameRate;
    uint32_t frames;
    uint64_t frameBytes;
  } cases[] = {{44100, -200000, 60, 352800}, {48000, -1100000, 4, 2112000}};
  for (const auto& c : cases) {
    KorvaTestTrack track;
    track.rate = c.rate;
    track.channels = 2;
    track.coding = KorvaTestSoundCoding::Raw;
    const KorvaTestFile file = SoundFile({track}, c.frames, c.frameRate);  // no chunks: nothing fed
    Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
    KorvaSoundTrack* t = h.h->track[0];
    ASSERT_NE(t, nullptr);
    for (uint32_t k = 1; k <= c.frames; ++k) {
      t->bytesFed = uint64_t(1) << 40;  // as if all sound had been fed: no correction
      KorvaDoFrame(h.h);
      ASSERT_EQ(t->framePos1024 / 1024 + t->framePosBase, k * c.frameBytes) << c.rate << " frame " << k;
      ASSERT_EQ(t->latePos1024 / 1024 + t->framePosBase, k * c.frameBytes + t->bytesPerSecond / 2);
      KorvaNextFrame(h.h);
    }
  }
}

TEST_F(KorvaSound, WithoutAChunkForTheFirstTrackNoTrackIsFedAndNothingIsLate) {
  KorvaTestTrack a, b;
  a.coding = b.coding = KorvaTestSoundCoding::Raw;
  a.rate = b.rate = 8000;
  const KorvaBytes lead = Samples16(8000 + 320, [](size_t) { return 5; });  // a second ahead
  const KorvaBytes frame = Samples16(320, [](size_t) { return 5; });
  a.chunks = {lead, {}, frame};
  b.chunks = {lead, frame, frame};
  const KorvaTestFile file = SoundFile({a, b}, 4);
  Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0 * 3)};
  EXPECT_EQ(KorvaDoFrame(h.h), 0);
  KorvaNextFrame(h.h);
  Drain();  // nearly all of the second heard: far past frame 1's time
  const uint64_t fedB = h.h->track[1]->bytesFed;
  EXPECT_EQ(KorvaDoFrame(h.h), 0);
  EXPECT_EQ(h.h->track[0]->noData, 1u);
  EXPECT_EQ(h.h->track[1]->bytesFed, fedB);
  KorvaNextFrame(h.h);
  EXPECT_EQ(KorvaDoFrame(h.h), 1);  // frame 2 has sound again, and the clock is far beyond it
  EXPECT_EQ(h.h->track[0]->noData, 0u);
  EXPECT_EQ(h.h->track[1]->bytesFed, fedB + frame.size());
}

TEST_F(KorvaSound, LateFramesSkipTheirVideoUnlessAskedNotTo) {
  KorvaTestTrack track;
  track.coding = KorvaTestSoundCoding::Raw;
  track.rate = 8000;
  track.chunks = {Samples16(8000 + 320, [](size_t i) { return int(i % 50); })};
  for (int k = 1; k < 4; ++k) track.chunks.push_back(Samples16(320, [](size_t) { return 1; }));
  const KorvaTestFile file = SoundFile({track}, 4);
  for (const bool noSkip : {false, true}) {
    Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0 | (noSkip ? KORVA_OPEN_NO_SKIP : 0))};
    std::vector<uint8_t> picture(256, 0xEE);
    KorvaToBuffer(h.h, picture.data(), 16);
    EXPECT_EQ(KorvaDoFrame(h.h), 0);
    EXPECT_EQ(picture[0], 1);
    EXPECT_EQ(KorvaWait(h.h), 1);  // frame 0's 40 ms not yet heard
    KorvaNextFrame(h.h);
    Drain();
    EXPECT_EQ(KorvaDoFrame(h.h), 1);
    EXPECT_EQ(picture[0], noSkip ? 2 : 1);
    KorvaSummary summary;
    KorvaGetSummary(h.h, &summary);
    EXPECT_EQ(summary.framesSkipped, noSkip ? 0u : 1u);
    EXPECT_EQ(KorvaWait(h.h), 0);
  }
}

// A restart of the output after the last frame's feed, while the track's last sound plays, is a gap
// the summary counts, once however often it is read.
TEST_F(KorvaSound, ARestartAfterTheLastFeedCountsInTheSummaryOnce) {
  KorvaTestTrack track;
  track.coding = KorvaTestSoundCoding::Raw;
  track.rate = 8000;
  track.chunks = {Samples16(8000 + 320, [](size_t i) { return int(i % 50); }), Samples16(320, [](size_t) { return 1; })};
  const KorvaTestFile file = SoundFile({track}, 2);
  Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
  KorvaDoFrame(h.h);
  KorvaNextFrame(h.h);
  KorvaDoFrame(h.h);
  KorvaSummary summary;
  EXPECT_EQ(KorvaGetSummary(h.h, &summary), 0u);
  h.h->track[0]->mix.restartFlag = 1;
  EXPECT_EQ(KorvaGetSummary(h.h, &summary), 1u);
  EXPECT_EQ(KorvaGetSummary(h.h, &summary), 1u);
}

// Frames past the end of the sound come due once what was fed has been heard, and from there at the
// clip's pace (40 ms a frame) on the clock that times a video without sound: neither all at once nor
// never.
TEST_F(KorvaSound, FramesAfterTheSoundEndsKeepTheClipsPaceOnceItIsHeard) {
  const KivoIoClock clock = {SoundTestClock, [](uint32_t) {}};
  KivoUseIoClock(&clock);
  KorvaTestTrack track;
  track.coding = KorvaTestSoundCoding::Raw;
  track.rate = 8000;
  track.chunks = {Samples16(8000 + 320, [](size_t) { return 7; }), Samples16(320, [](size_t) { return 7; })};
  const KorvaTestFile file = SoundFile({track}, 40);
  Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
  KorvaDoFrame(h.h);
  KorvaNextFrame(h.h);
  KorvaDoFrame(h.h);
  KorvaNextFrame(h.h);
  EXPECT_EQ(KorvaWait(h.h), 1);
  Drain();
  soundTestNow += 100;  // the whole 1.08 s of sound has played
  for (int k = 2; k < 40; ++k) {
    KorvaDoFrame(h.h);
    if (k > 26) {  // from frame 26 on, the frames are past all the sound: 26 is due as it has been heard
      EXPECT_EQ(KorvaWait(h.h), 1) << "frame " << k;
      soundTestNow += 39;
      EXPECT_EQ(KorvaWait(h.h), 1) << "frame " << k;
      soundTestNow += 1;
    }
    EXPECT_EQ(KorvaWait(h.h), 0) << "frame " << k;
    if (k < 39) KorvaNextFrame(h.h);
  }
  EXPECT_EQ(h.h->track[0]->bytesFed, 8000u * 2 + 1280);
  KivoUseIoClock(nullptr);
}

// An output that takes sound ahead of playing it (a sound server's large buffer) has nothing queued
// as far as it tells: the clock still goes no faster than the time that passes, from the first feed
// and again from a resume, however long the pause. What the output took before the pause it played
// out during it: the frames of that sound are due at once after the resume.
TEST_F(KorvaSound, FramesComeDueAtRealTimePaceWhenTheOutputTakesSoundAhead) {
  KorvaTestTrack track;
  track.coding = KorvaTestSoundCoding::Raw;
  track.rate = 8000;  // 16000 bytes a second: 640 a frame
  track.chunks = {Samples16(8000 + 320, [](size_t i) { return int(i % 50) + 1; })};
  for (int k = 1; k < 40; ++k) track.chunks.push_back(Samples16(320, [](size_t i) { return int(i % 50) + 1; }));
  const KorvaTestFile file = SoundFile({track}, 40);
  Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
  KorvaSoundLock();
  soundTestDrivers[0].blocksWanted = 1 << 30;
  KorvaSoundUnlock();
  // Frames `first` .. `first + 4`, the first fed at the clock's `start`: each is due a frame time
  // after the one before, not a millisecond earlier.
  const auto playFive = [&](int first, uint32_t start) {
    for (int k = first; k < first + 5; ++k) {
      if (k > first) KorvaNextFrame(h.h);
      KorvaDoFrame(h.h);
      const uint32_t due = start + uint32_t(k - first + 1) * 40;
      soundTestNow = due - 1;
      EXPECT_EQ(KorvaWait(h.h), 1) << "frame " << k;
      soundTestNow = due;
      EXPECT_EQ(KorvaWait(h.h), 0) << "frame " << k;
    }
  };
  playFive(0, soundTestNow);
  EXPECT_LE(SoundTestBuffered(&h.h->track[0]->mix), h.h->track[0]->mix.bytesPerPass) << "the output took all it could";
  const uint64_t taken = h.h->track[0]->bytesFed;  // a second and five frames: the sound of frames 0 to 29
  EXPECT_EQ(KorvaPauseSound(h.h, 0), 1);
  soundTestNow += 5000;
  EXPECT_EQ(KorvaPauseSound(h.h, 1), 1);
  int k = 5;
  for (; uint64_t(k + 1) * 640 <= taken; ++k) {
    KorvaNextFrame(h.h);
    KorvaDoFrame(h.h);
    EXPECT_EQ(KorvaWait(h.h), 0) << "frame " << k;
  }
  EXPECT_EQ(k, 30);
  KorvaNextFrame(h.h);
  playFive(k, soundTestNow);
}

// A pause holds the sound where it is, and the resume goes on from there: nothing is played twice or
// left out. After steps it goes on from the frame shown; after a jump while paused, with silence up
// to the jumped-to frame's own sound; with a negative resume, what was queued is silence.
TEST_F(KorvaSound, AResumeGoesOnFromWhereThePauseHeldTheSound) {
  KorvaTestTrack track;
  track.coding = KorvaTestSoundCoding::Raw;
  track.rate = 8000;  // 640 bytes, 320 samples, a frame; sample n of the stream has the value n + 1
  int16_t next = 1;
  track.chunks = {Samples16(8000 + 320, [&](size_t) { return next++; })};
  for (int k = 1; k < 40; ++k) track.chunks.push_back(Samples16(320, [&](size_t) { return next++; }));
  const KorvaTestFile file = SoundFile({track}, 40);
  enum class Then { Resume, TwoSteps, Jump, Silence };
  for (const Then then : {Then::Resume, Then::TwoSteps, Then::Jump, Then::Silence}) {
    SCOPED_TRACE(int(then));
    Closer h{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
    for (int k = 0; k < 3; ++k) {
      KorvaDoFrame(h.h);
      KorvaNextFrame(h.h);
    }
    KorvaSoundTrack* t = h.h->track[0];
    // The output took the first 1000 samples.
    KorvaSoundLock();
    qxAtomicStore64(&t->mix.ringRead, t->mix.ringStart + 2000);
    KorvaSoundUnlock();
    const uint64_t fed = t->bytesFed, queued = SoundTestBuffered(&t->mix);
    EXPECT_EQ(KorvaPauseSound(h.h, 0), 1);
    Drain();  // held: the mixer leaves the ring alone
    EXPECT_EQ(SoundTestBuffered(&t->mix), queued);
    EXPECT_EQ(t->bytesFed, fed);
    int expected = 1001;  // the first sample heard after the resume
    if (then == Then::TwoSteps) {
      for (int k = 0; k < 2; ++k) {
        KorvaDoFrame(h.h);
        KorvaNextFrame(h.h);
      }
      expected = 4 * 320 + 1;  // frame 4 is shown
    } else if (then == Then::Jump) {
      KorvaGoto(h.h, 21);
      KorvaDoFrame(h.h);
      expected = 0;
    }
    EXPECT_EQ(KorvaPauseSound(h.h, then == Then::Silence ? -1 : 1), 1);
    if (then == Then::Silence) expected = 0;
    ASSERT_GT(SoundTestBuffered(&t->mix), 0u);
    const uint64_t read = uint64_t(t->mix.ringRead - t->mix.ringStart);
    EXPECT_EQ(RingSample(t, read), expected);
    if (then == Then::Jump) {
      // A second of silence, then frame 20's own sound, which the file holds a second ahead of it.
      EXPECT_EQ(RingSample(t, read + 2 * 8000 - 2), 0);
      EXPECT_EQ(RingSample(t, read + 2 * 8000), int16_t(8000 + 20 * 320 + 1));
    }
  }
}

TEST_F(KorvaSound, AThirtyThirdTrackFailsAndTheFilePlays) {
  std::vector<KorvaTestTrack> seven(7);
  for (auto& t : seven) {
    t.coding = KorvaTestSoundCoding::Raw;
    t.rate = 8000;
    t.chunks = {Samples16(320, [](size_t) { return 1; })};
  }
  const KorvaTestFile file = SoundFile(seven, 3);
  std::vector<KorvaHandle*> handles;
  for (int i = 0; i < 5; ++i) handles.push_back(OpenMemory(file.bytes, KORVA_OPEN_TRACK_BITS));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(handles[size_t(i)]->openFlags & KORVA_OPEN_TRACK_BITS, KORVA_OPEN_TRACK_BITS);
  KorvaHandle* last = handles[4];
  EXPECT_EQ(last->openFlags & KORVA_OPEN_TRACK_BITS, KORVA_OPEN_TRACK0 * 0xF);
  EXPECT_EQ(KorvaSoundOpenTracks(), 32u);
  std::vector<uint8_t> picture(256);
  KorvaToBuffer(last, picture.data(), 16);
  for (int k = 0; k < 3; ++k) {
    KorvaDoFrame(last);
    EXPECT_EQ(picture[0], k + 1);
    KorvaNextFrame(last);
  }
  EXPECT_EQ(last->readError, 0u);
  for (KorvaHandle* h : handles) KorvaClose(h);
  EXPECT_EQ(KorvaSoundOpenTracks(), 0u);
}

TEST_F(KorvaSound, TheSoundThreadRunsWhileTracksPlay) {
  KorvaTestTrack track;
  track.coding = KorvaTestSoundCoding::Raw;
  track.rate = 8000;
  const KorvaTestFile file = SoundFile({track}, 2);
  EXPECT_TRUE(NamedThreadsBecome("Korvane sound", 0));
  {
    Closer silent{OpenMemory(file.bytes, 0)};
    EXPECT_EQ(ThreadsNamed("Korvane sound"), 0);
    Closer a{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
    EXPECT_TRUE(NamedThreadsBecome("Korvane sound", 1));
    {
      Closer b{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
      EXPECT_TRUE(NamedThreadsBecome("Korvane sound", 1));
    }
    EXPECT_TRUE(NamedThreadsBecome("Korvane sound", 1));
  }
  EXPECT_TRUE(NamedThreadsBecome("Korvane sound", 0));
}

// Each coding plays as the samples it decodes to; at the driver's own rate the mixer passes them
// through unchanged, and the tracks of two handles add up.
TEST_F(KorvaSound, EachCodingReachesTheOutputAsItsSamples) {
  const uint32_t rate = 22050, perFrame = rate / 25;
  struct Case {
    KorvaTestSoundCoding coding;
    uint32_t channels;
    bool is16;
  };
  const Case cases[] = {{KorvaTestSoundCoding::Raw, 2, true},  {KorvaTestSoundCoding::Raw, 1, false},
                        {KorvaTestSoundCoding::Own, 2, true},  {KorvaTestSoundCoding::Own, 1, false},
                        {KorvaTestSoundCoding::Kivo, 2, true}, {KorvaTestSoundCoding::Kivo, 1, true}};
  for (const Case& c : cases) {
    UseDriver(rate);
    KorvaTestTrack track;
    track.rate = rate;
    track.channels = c.channels;
    track.is16 = c.is16;
    track.coding = c.coding;
    const uint32_t values = perFrame * c.channels;
    for (uint32_t k = 0; k < 10; ++k) {
      if (c.is16) {
        track.chunks.push_back(Samples16(values, [&](size_t i) {
          return int(3000 * std::sin(double(k * values + i) * 0.05) + (i % 2) * 500);
        }));
      } else {
        KorvaBytes b(values);
        for (size_t i = 0; i < values; ++i) b[i] = uint8_t(128 + 60 * std::sin(double(k * values + i) * 0.07));
        track.chunks.push_back(b);
      }
    }
    const KorvaTestFile file = SoundFile({track}, 10);
    // What the track decodes to, frame after frame, widened to 16 bits.
    std::vector<int16_t> expected;
    {
      Closer reader{OpenMemory(file.bytes, 0)};
      std::vector<uint8_t> buffer(KorvaTrackDataBound(reader.h, 0));
      for (int k = 0; k < 10; ++k) {
        const uint32_t n = KorvaGetTrackData(reader.h, buffer.data(), uint32_t(buffer.size()), KORVA_OPEN_TRACK0);
        for (uint32_t i = 0; i < (c.is16 ? n / 2 : n); ++i) {
          int16_t v;
          if (c.is16) std::memcpy(&v, &buffer[2 * i], 2);
          else v = int16_t((buffer[i] - 128) * 256);
          expected.push_back(v);
        }
        KorvaNextFrame(reader.h);
      }
    }
    Closer one{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
    Closer two{OpenMemory(file.bytes, KORVA_OPEN_TRACK0)};
    for (int k = 0; k < 10; ++k)
      for (KorvaHandle* h : {one.h, two.h}) {
        KorvaDoFrame(h);
        if (k < 9) KorvaNextFrame(h);  // the wrap to frame 0 would drop the queued sound
      }
    Drain();
    const std::vector<int16_t> out = Output();
    const size_t frames = out.size() / 2;
    ASSERT_GT(frames, expected.size() / c.channels / 2) << int(c.coding) << " " << c.channels;
    ASSERT_LE(frames, expected.size() / c.channels);
    for (size_t f = 0; f < frames; ++f) {
      const int left = expected[f * c.channels], right = expected[f * c.channels + c.channels - 1];
      ASSERT_EQ(out[2 * f], std::clamp(2 * left, -32768, 32767)) << int(c.coding) << " frame " << f;
      ASSERT_EQ(out[2 * f + 1], std::clamp(2 * right, -32768, 32767)) << int(c.coding) << " frame " << f;
    }
  }
}

}  // namespace
