// Sound tracks of the run-time library on files laid out by the layout writer with the audio encoder's
// packets: which tracks a handle opens, what the frame decode puts in their rings, what the mixer makes
// of them through the in-memory driver, the switching across pauses, seeks and starved tracks, the
// track readers, and the whole road to SDL's disk driver.
#include "kivo/runtime/kivo_sound_tracks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivo/encode/testing/kivo_test_sound_file.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_io.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_service_threads.h"
#include "kivo/runtime/sound_output.h"
#include "kivo/runtime/testing/sound_test_driver.h"
#include "platform/testing/test_temp_folder.h"
#include "platform/testing/test_thread_names.h"

namespace {

using Pcm = std::vector<int16_t>;

// The reference sound of track t from frame `first` (0-based) to the end.
Pcm TrackSound(const KivoTestSoundFile& f, size_t t, size_t first = 0) {
  Pcm all;
  for (size_t n = first; n < f.framePcm[t].size(); ++n) all.insert(all.end(), f.framePcm[t][n].begin(), f.framePcm[t][n].end());
  return all;
}

KivoTestSoundFile MakeFile(const std::vector<KivoTestTrack>& tracks, KivoTestSoundOptions options = {}) {
  KivoTestSoundFile f = KivoTestMakeSoundFile(tracks, options);
  EXPECT_EQ(f.error, "");
  return f;
}

KivoTestTrack Tone(uint32_t id, uint32_t rate, uint32_t channels, double seconds = 2, std::vector<double> hz = {440, 1250}) {
  return {id, rate, channels, KivoTestTone(rate, channels, seconds, 6000, hz)};
}

// The file in memory of exactly its size, so that a read past its end is one past the allocation: the
// last frame's packets end there, and the decoder may read beyond a packet.
std::unique_ptr<uint8_t[]> ExactImage(const KivoTestSoundFile& f) {
  auto image = std::make_unique<uint8_t[]>(f.bytes.size());
  std::memcpy(image.get(), f.bytes.data(), f.bytes.size());
  return image;
}

uint64_t Buffered(const KivoHandle* h, uint32_t i) { return SoundTestBuffered(h->trackStates[i].track); }

// The in-memory driver at 48 kHz stereo (blocks of 240 frames), and sound and frame clocks that stand
// still, so that no pass and no frame is ever late however slowly the test runs. Mixer passes run on
// this thread under the sound lock, which keeps "Kivo Snd" out of them; the driver wants no blocks
// otherwise, so the thread never mixes by itself.
class SoundTracks : public testing::Test {
 protected:
  void SetUp() override {
    soundTestDrivers[0] = SoundTestDriver{};
    soundTestNow = 1000;
    SoundSetClock(SoundTestClock);
    KivoUseIoClock(&kStillClock);
    UseDriver(true);
  }
  void TearDown() override {
    for (HKIVO h : handles) KivoClose(h);
    SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
    SoundSetClock(nullptr);
    KivoUseIoClock(nullptr);
  }
  static constexpr KivoIoClock kStillClock = {[] { return 5000u; }, [](uint32_t) {}};
  void UseDriver(bool withQueued) {
    KivoLibraryInit();
    SoundRegisterDriver(SoundTestDriverOps<0>(withQueued), 48000, 2, 5, 40);
  }
  HKIVO Open(const KivoTestSoundFile& f, uint32_t flags = 0) {
    images.push_back(ExactImage(f));
    HKIVO h = KivoOpen(images.back().get(), KIVO_OPEN_MEMORY_IMAGE | flags, f.bytes.size());
    EXPECT_NE(h, nullptr) << KivoLastError();
    if (h) handles.push_back(h);
    return h;
  }
  HKIVO OpenWith(const KivoTestSoundFile& f, std::vector<uint32_t> ids) {
    KivoPresetSoundTracks(uint32_t(ids.size()), ids.data());
    return Open(f, KIVO_OPEN_TRACK_LIST);
  }
  void Close(HKIVO h) {
    std::erase(handles, h);
    KivoClose(h);
  }
  // Runs up to `blocks` mixer passes (fewer when the sources offer nothing); returns what was written.
  static Pcm Mix(uint32_t blocks = 100000) {
    KivoSoundLock();
    SoundTestDriver& d = soundTestDrivers[0];
    const size_t before = d.blocks.size();
    d.blocksWanted = blocks;
    SoundMixService();
    d.blocksWanted = 0;
    Pcm out;
    for (size_t i = before; i < d.blocks.size(); ++i) out.insert(out.end(), d.blocks[i].begin(), d.blocks[i].end());
    KivoSoundUnlock();
    return out;
  }
  // Decodes and mixes frames 1..frames, leaving the handle on the last; returns the mixer's output.
  static Pcm Play(HKIVO h, uint32_t frames) {
    Pcm out;
    for (uint32_t n = 1; n <= frames; ++n) {
      EXPECT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
      Pcm mixed = Mix();
      out.insert(out.end(), mixed.begin(), mixed.end());
      if (n < frames) KivoAdvanceFrame(h);
    }
    return out;
  }
  std::vector<HKIVO> handles;
  std::vector<std::unique_ptr<uint8_t[]>> images;
};

// The output as stereo: a mono track's sample on both channels.
Pcm AsStereo(const Pcm& pcm, uint32_t channels) {
  if (channels == 2) return pcm;
  Pcm out;
  for (int16_t s : pcm) out.insert(out.end(), {s, s});
  return out;
}

TEST_F(SoundTracks, TrackChoiceRingsRatesAndPreroll) {
  // File tracks: id 1 without audio, id 1 stereo 48 kHz, id 7 mono 44.1 kHz, id 1 again.
  KivoTestTrack silent = Tone(1, 48000, 2);
  silent.noAudio = true;
  const KivoTestSoundFile f = MakeFile({silent, Tone(1, 48000, 2), Tone(7, 44100, 1), Tone(1, 44100, 2)}, {.frames = 40});
  struct Case {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> opened;  // file-track numbers
  } cases[] = {
      {{1, 1, 7}, {1, 2}},  // the repeated id counts once; the first track of an id with audio
      {{7, 1}, {2, 1}},     // in the order of the list
      {{3, 1, 9}, {1}},     // ids the file lacks open nothing
      {{}, {}},             // an empty list
      {{3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ids));
    HKIVO h = OpenWith(f, c.ids);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->openedTrackCount, c.opened.size());
    EXPECT_EQ(h->soundOn, c.opened.empty() ? 0 : 1);
    for (size_t i = 0; i < c.opened.size(); ++i) EXPECT_EQ(h->openedTracks[i], c.opened[i]);
    Close(h);
  }

  // Without a list: id 0, which this file lacks.
  HKIVO none = Open(f);
  EXPECT_EQ(none->openedTrackCount, 0u);
  Close(none);

  HKIVO h = OpenWith(f, {1, 7});
  ASSERT_EQ(h->openedTrackCount, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const KivoTrackState& s = h->trackStates[i];
    const SoundTrack* t = s.track;
    const uint32_t largest = KivoGetTrackFormat(h, h->openedTracks[i]) ? h->trackMaxSizes[h->openedTracks[i]] : 0;
    EXPECT_EQ(t->ringSize, (largest * 5 / 4 + 255) / 256 * 256) << "largest decoded size " << largest;
    EXPECT_EQ(t->ringEnd - t->ringStart, int64_t(t->ringSize));
    EXPECT_EQ(s.endFrame, 40 - 22);
    EXPECT_EQ(s.syncTarget, -1);
    EXPECT_EQ(t->volume, 1.0f);
    EXPECT_EQ(t->pan, 0.5f);
  }
  EXPECT_EQ(h->trackStates[0].preroll, 144000) << "48 kHz stereo";
  EXPECT_EQ(h->trackStates[0].channels, 2u);
  EXPECT_EQ(h->trackStates[0].track->speakerGains[0], 1.0f);
  EXPECT_EQ(h->trackStates[0].track->speakerGains[3], 1.0f);
  EXPECT_EQ(h->trackStates[0].track->speakerGains[1], 0.0f);
  EXPECT_EQ(h->trackStates[1].preroll, 44100 * 1500 / 64000 * 64) << "44.1 kHz mono";
  EXPECT_EQ(h->trackStates[1].track->speakerGains[1], 1.0f);
  EXPECT_EQ(KivoGetTrackId(h, 3), 1u);
  EXPECT_EQ(KivoGetTrackId(h, 2), 7u);
  EXPECT_EQ(KivoGetTrackFormat(h, 2), 44100u | 0x50000000u);
  EXPECT_EQ(KivoGetTrackFormat(h, 0), 48000u | 0x60000000u) << "no coding bit";
  EXPECT_EQ(KivoGetTrackId(h, 4), 0u);
  EXPECT_EQ(KivoGetTrackFormat(h, 4), 0u);
  EXPECT_EQ(KivoGetTrackId(nullptr, 0), 0u);
  EXPECT_EQ(KivoGetTrackFormat(nullptr, 0), 0u);
}

TEST_F(SoundTracks, PlaybackRateScalesTheTrackRate) {
  const KivoTestSoundFile f = MakeFile({Tone(1, 48000, 2), Tone(2, 8000, 1)}, {.frames = 10});
  const struct {
    int32_t numerator, denominator;
    uint32_t stereoRate, monoRate;
  } cases[] = {{30, 1, 48000, 8000}, {60, 1, 96000, 16000}, {300, 1, 256000, 80000}, {60, 2, 48000, 8000},
               {1, 1000, 1, 0}};  // 8000 / 30000 truncates to 0: the mixer still steps
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    KivoPresetFrameRate(c.numerator, c.denominator);
    const uint32_t ids[] = {1, 2};
    KivoPresetSoundTracks(2, ids);
    HKIVO h = Open(f, KIVO_OPEN_FRAME_RATE | KIVO_OPEN_TRACK_LIST);
    ASSERT_EQ(h->openedTrackCount, 2u);
    EXPECT_EQ(h->trackStates[0].track->sampleRate, c.stereoRate);
    EXPECT_EQ(h->trackStates[1].track->sampleRate, c.monoRate);
    EXPECT_GE(h->trackStates[1].track->step, 1u);
    // Decoding, mixing, switching off and on and ending a pause all go through with any of them.
    ASSERT_EQ(KivoDecodeFrame(h), 1);
    Mix(50);
    KivoSoundPauseStart(h);
    KivoSoundPauseEnd(h);
    KivoSetSoundOn(h, 0);
    KivoSetSoundOn(h, 1);
    Mix(50);
    Close(h);
  }
}

TEST_F(SoundTracks, RingsOfMoreThanTwoSecondsAreNotOpened) {
  const KivoTestSoundFile base = MakeFile({Tone(1, 48000, 2), Tone(2, 48000, 2), Tone(3, 44100, 1)}, {.frames = 4});
  // 1.6 s of 48 kHz stereo makes a ring of exactly 2 s; a byte more passes it.
  const KivoTestSoundFile f = MakeFile({Tone(1, 48000, 2), Tone(2, 48000, 2), Tone(3, 44100, 1)},
                                       {.frames = 4, .tables = [](std::vector<KivoCompTrackEntry>& t) {
                                          t[0].largestDecoded = 307200;
                                          t[1].largestDecoded = 307201;
                                          t[2].largestDecoded = 44100 * 2 * 8 / 5 + 1;
                                        }});
  HKIVO h = OpenWith(f, {1, 2, 3});
  ASSERT_EQ(h->openedTrackCount, 1u);
  EXPECT_EQ(h->openedTracks[0], 0u);
  EXPECT_EQ(h->trackStates[0].track->ringSize, 384000u);
}

TEST_F(SoundTracks, OneTrackComesOutAsTheDecodersSoundInEveryCoding) {
  for (KivoTestSoundCoding coding : {KIVO_TEST_CODING_10, KIVO_TEST_CODING_11, KIVO_TEST_CODING_2}) {
    for (uint32_t channels : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(coding) + " coding, channels " + std::to_string(channels));
      const KivoTestSoundFile f = MakeFile({Tone(0, 48000, channels)}, {.frames = 45, .coding = coding});
      HKIVO h = Open(f);
      ASSERT_EQ(h->openedTrackCount, 1u);
      EXPECT_EQ(h->trackStates[0].track->step, 0x800000u);
      const Pcm out = Play(h, 45);
      const Pcm want = AsStereo(TrackSound(f, 0), channels);
      ASSERT_GT(out.size(), want.size() - 4 * 960) << "all but the last pass's worth is mixed";
      ASSERT_LE(out.size(), want.size());
      EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin())) << "sample for sample";
      Close(h);
    }
  }
}

TEST_F(SoundTracks, SeveralTracksAddUpAndAPausedHandleAddsNothing) {
  const KivoTestSoundFile f = MakeFile({Tone(4, 48000, 1, 2, {300}), Tone(5, 48000, 2, 2, {700, 900})}, {.frames = 30});
  HKIVO both = OpenWith(f, {4, 5});
  HKIVO paused = OpenWith(f, {5});
  ASSERT_EQ(both->openedTrackCount, 2u);
  ASSERT_EQ(paused->openedTrackCount, 1u);
  paused->paused = 1;  // as KivoSetPaused leaves it
  Pcm out;
  for (uint32_t n = 1; n <= 30; ++n) {
    ASSERT_EQ(KivoDecodeFrame(both), 1);
    ASSERT_EQ(KivoDecodeFrame(paused), 1);
    const Pcm mixed = Mix();
    out.insert(out.end(), mixed.begin(), mixed.end());
    if (n < 30) {
      KivoAdvanceFrame(both);
      KivoAdvanceFrame(paused);
    }
  }
  const Pcm mono = AsStereo(TrackSound(f, 0), 1), stereo = TrackSound(f, 1);
  ASSERT_GT(out.size(), stereo.size() - 4 * 960);
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(out[i], int16_t(mono[i] + stereo[i])) << "sample " << i;
  EXPECT_GT(Buffered(paused, 0), Buffered(both, 1)) << "nothing was taken from the paused handle";
}

TEST_F(SoundTracks, SoundOffAndOnKeepsWhatWasBufferedLessWhatTheDriverHolds) {
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2)}, {.frames = 10});
  HKIVO h = Open(f);
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  KivoAdvanceFrame(h);
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  soundTestDrivers[0].queuedFrames = 4800;
  ASSERT_EQ(Mix(1).size(), 480u);
  // Queued: 4800 frames read before the pass, 240 written since: 105 ms, 20160 bytes of the track.
  const uint64_t before = Buffered(h, 0);
  ASSERT_GE(before, 2 * 48000 * 2 / 5u) << "enough to keep (200 ms)";
  KivoSetSoundOn(h, 0);
  EXPECT_EQ(h->soundOn, 0);
  EXPECT_EQ(Buffered(h, 0), before);
  EXPECT_EQ(h->trackStates[0].preroll, int32_t((before + 20160) & ~uint64_t{63}));
  soundTestDrivers[0].queuedFrames = 2400;
  EXPECT_TRUE(Mix(1).empty()) << "a handle with its sound off is not mixed";
  // Queued now: 2400 frames, 50 ms, 9600 bytes.
  KivoSetSoundOn(h, 1);
  EXPECT_EQ(h->soundOn, 1);
  EXPECT_EQ(Buffered(h, 0), ((before + 20160) & ~uint64_t{63}) - 9600);
  EXPECT_EQ(h->trackStates[0].startDelay, 50);
  // The time the output's queue shrank goes in as silence, before the sound that was buffered.
  const SoundTrack* t = h->trackStates[0].track;
  const uint64_t read = uint64_t(t->ringRead - t->ringStart), silence = Buffered(h, 0) - before;
  for (uint64_t i = 0; i < silence; ++i) ASSERT_EQ(t->ringStart[(read + i) % t->ringSize], 0) << i;
  Pcm decoded;
  for (size_t n = 0; n < 2; ++n) decoded.insert(decoded.end(), f.framePcm[0][n].begin(), f.framePcm[0][n].end());
  for (uint64_t i = 0; i < before / 2; ++i)
    ASSERT_EQ(reinterpret_cast<const int16_t*>(t->ringStart)[((read + silence) / 2 + i) % (t->ringSize / 2)],
              decoded[decoded.size() - before / 2 + i])
        << i;
}

TEST_F(SoundTracks, WithTheSoundOffAFullRingKeepsTheNewestSound) {
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2)}, {.frames = 60});
  HKIVO h = Open(f);
  KivoSetSoundOn(h, 0);
  const SoundTrack* t = h->trackStates[0].track;
  for (uint32_t n = 1; n <= 50; ++n) {
    ASSERT_EQ(KivoDecodeFrame(h), 1);
    ASSERT_LE(Buffered(h, 0), t->ringSize - 16u) << "frame " << n;
    KivoAdvanceFrame(h);
  }
  // The ring holds the sound up to the end of frame 50's packet, as much as fits.
  const uint64_t held = Buffered(h, 0);
  ASSERT_GT(held, t->ringSize - 4096u);
  Pcm want = TrackSound(f, 0);
  size_t decoded = 0;
  for (size_t n = 0; n < 50; ++n) decoded += f.framePcm[0][n].size();
  want.resize(decoded);
  auto ringSamples = [&] {
    Pcm got(Buffered(h, 0) / 2);
    const uint64_t read = uint64_t(t->ringRead - t->ringStart);
    for (size_t i = 0; i < got.size(); ++i)
      got[i] = reinterpret_cast<const int16_t*>(t->ringStart)[(read / 2 + i) % (t->ringSize / 2)];
    return got;
  };
  EXPECT_TRUE(std::equal(want.end() - ptrdiff_t(held / 2), want.end(), ringSamples().begin()));
  // Switched on before frame 51's packet, the sound takes up at frame 50: the lead (0.75 s) stays.
  KivoSetSoundOn(h, 1);
  EXPECT_EQ(Buffered(h, 0), 144000u + held % 64);
  const Pcm kept = ringSamples();
  EXPECT_TRUE(std::equal(want.end() - ptrdiff_t(kept.size()), want.end(), kept.begin()));
}

// Off and on in place the sound goes on from where it was, the output's queue kept. Off, frames on
// (a player's seek, which leaves the next frame decoded while the one before is on show), and on: the
// output's queue goes, and the tracks take up at the frame on show, a frame before the lead.
TEST_F(SoundTracks, SoundBackOnAfterAMoveDropsTheOutputsQueueAndTakesUpAtTheFrameOnShow) {
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2)}, {.frames = 60});
  HKIVO h = Open(f);
  Play(h, 5);
  soundTestDrivers[0].queuedFrames = 4800;
  Mix(1);
  KivoSetSoundOn(h, 0);
  KivoSetSoundOn(h, 1);
  EXPECT_EQ(soundTestDrivers[0].drops, 0);

  // A second of frames: more than the lead and a frame.
  KivoSetSoundOn(h, 0);
  for (int n = 0; n < 30; ++n) {
    KivoAdvanceFrame(h);
    ASSERT_EQ(KivoDecodeFrame(h), 1);
  }
  KivoSetSoundOn(h, 1);
  EXPECT_EQ(soundTestDrivers[0].drops, 1);
  const uint64_t frameShare = 48000 * 4 / 30;
  const uint64_t kept = Buffered(h, 0);
  EXPECT_EQ(kept & ~uint64_t{63}, 144000 + frameShare);
  Pcm decoded;
  for (size_t n = 0; n < 35; ++n) decoded.insert(decoded.end(), f.framePcm[0][n].begin(), f.framePcm[0][n].end());
  const Pcm out = Mix();
  ASSERT_GT(out.size(), 72000u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), decoded.end() - ptrdiff_t(kept / 2)));
}

TEST_F(SoundTracks, ASeekRestartsTheSoundAtTheTargetsTime) {
  UseDriver(false);  // nothing counts as queued
  // A ring of two seconds holds the whole second that the seek decodes before its target.
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2, 5, {523, 659})},
                                       {.frames = 120, .tables = [](std::vector<KivoCompTrackEntry>& t) { t[0].largestDecoded = 307200; }});
  HKIVO h = Open(f);
  Play(h, 5);
  KivoSeekFrame(h, 70, 0);
  ASSERT_EQ(h->currentFrame, 70);
  EXPECT_EQ(h->soundOn, 1);
  EXPECT_EQ(Buffered(h, 0), 144000u) << "the preroll";
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  const Pcm out = Mix();
  // Frames 40 to 69 were decoded: the output picks up 0.75 s before the end of frame 69's sound and
  // goes on with frame 70's.
  Pcm decoded;
  for (size_t n = 39; n < 69; ++n) decoded.insert(decoded.end(), f.framePcm[0][n].begin(), f.framePcm[0][n].end());
  Pcm want(decoded.end() - 72000, decoded.end());
  want.insert(want.end(), f.framePcm[0][69].begin(), f.framePcm[0][69].end());
  ASSERT_GT(out.size(), 72000u);
  ASSERT_LE(out.size(), want.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin()));

  // Back to the start frame itself: the sound restarts, with nothing buffered.
  KivoSeekFrame(h, 1, 0);
  EXPECT_EQ(h->currentFrame, 1);
  EXPECT_EQ(h->soundOn, 1);
}

TEST_F(SoundTracks, AStarvedTrackForcesASoundRestart) {
  UseDriver(false);
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2)}, {.frames = 40});
  HKIVO h = Open(f);
  Play(h, 3);
  SoundTrack* t = h->trackStates[0].track;
  t->restartFlag = 1;
  KivoAdvanceFrame(h);
  EXPECT_EQ(h->soundForcedFrames, 1u);
  EXPECT_EQ(t->restartFlag, 0);
  EXPECT_EQ(Buffered(h, 0), 144000u) << "emptied, then a preroll of silence";
  // Past the end frame the file's last 0.75 s play from the ring, and no frame brings sound to restart
  // with: a restart while the ring still holds sound is a gap the listener heard, counted, and the ring
  // plays on; a track that ran dry is expected, as the file's last sound is not waited for.
  while (h->currentFrame < 20) {
    KivoDecodeFrame(h);
    KivoAdvanceFrame(h);
  }
  const uint64_t buffered = Buffered(h, 0);
  ASSERT_GT(buffered, SoundTrackBytesPerPass(t));
  t->restartFlag = 1;
  KivoAdvanceFrame(h);
  EXPECT_EQ(h->soundForcedFrames, 2u);
  EXPECT_EQ(t->restartFlag, 0);
  EXPECT_EQ(Buffered(h, 0), buffered) << "the ring plays on";
  t->ringRead = t->ringWrite;  // played dry
  t->restartFlag = 1;
  KivoAdvanceFrame(h);
  EXPECT_EQ(h->soundForcedFrames, 2u);
  EXPECT_EQ(t->restartFlag, 0);
}

// While another pass follows, frame 1's packet goes into the ring as soon as the sound decoded since
// frame 1 reaches the end of the pass's pictures, rather than with frame 1: the mixer has the next
// pass's first 0.75 s before the wrap. The pass's own sound is mixed as without the loop up to its
// end, what its last frames bring beyond its pictures is dropped, and frame 1 brings nothing twice.
TEST_F(SoundTracks, ALoopingHandleQueuesTheNextPassBeforeTheWrap) {
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2, 1.5)}, {.frames = 45});
  const size_t pass = 45 * 1600 * 2, frame = 1600 * 2, lead = 36000 * 2;
  Pcm firstPass[2], secondPass[2];
  for (const int follows : {0, 1}) {
    SCOPED_TRACE(follows);
    HKIVO h = Open(f);
    KivoSetPassFollows(h, follows);
    firstPass[follows] = Play(h, 45);
    KivoSetPassFollows(h, 0);
    KivoAdvanceFrame(h);
    ASSERT_EQ(h->currentFrame, 1);
    secondPass[follows] = Play(h, 45);
    Close(h);
  }
  ASSERT_GE(firstPass[0].size(), pass + lead - frame) << "the file's sound runs past its pictures";
  ASSERT_GE(firstPass[1].size(), pass - frame + lead);
  EXPECT_LE(firstPass[1].size(), pass + 2 * frame + lead);
  EXPECT_TRUE(std::equal(firstPass[1].begin(), firstPass[1].begin() + ptrdiff_t(pass - frame), firstPass[0].begin()));
  // The second pass: frames 2 on, as frame 1's sound is in already.
  EXPECT_NEAR(double(secondPass[1].size()), double(secondPass[0].size() - lead - frame), double(2 * frame));
}

TEST_F(SoundTracks, LateShortTracksAreFlaggedInTheSecondRound) {
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2)}, {.frames = 10});
  HKIVO h = Open(f);
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  Mix();  // down to a pass's worth or less
  SoundTrack* t = h->trackStates[0].track;
  EXPECT_LE(Buffered(h, 0), SoundTrackBytesPerPass(t));
  EXPECT_EQ(t->restartFlag, 0) << "not late";
  KivoSoundLock();  // the sound thread reads the clock too
  soundTestNow += 1000;  // more than the underrun grace since the last write
  KivoSoundUnlock();
  EXPECT_TRUE(Mix(1).empty());
  EXPECT_EQ(t->restartFlag, 1);
}

TEST_F(SoundTracks, BadPacketsDecodeNothingForTheirFrame) {
  const KivoTestSoundFile good = MakeFile({Tone(0, 48000, 2), Tone(1, 48000, 1)}, {.frames = 4});
  const struct {
    const char* what;
    uint32_t frame;  // 0-based
    uint32_t offset;  // into the frame
    uint32_t value;
    uint64_t track0, track1;  // bytes buffered after the frame, -1 as the reference has them
  } cases[] = {
      {"first length past the frame", 1, 0, 0x7FFFFFF0, 0, 0},
      {"D below 16", 1, 4, 8, 0, ~uint64_t{0}},
      {"D of 16 is rounded and kept", 1, 4, 17, 16, ~uint64_t{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KivoTestSoundFile f = good;
    std::memcpy(f.bytes.data() + f.frameOffsets[c.frame] + c.offset, &c.value, 4);
    HKIVO h = OpenWith(f, {0, 1});
    ASSERT_EQ(KivoDecodeFrame(h), 1);
    const uint64_t first[2] = {Buffered(h, 0), Buffered(h, 1)};
    KivoAdvanceFrame(h);
    ASSERT_EQ(KivoDecodeFrame(h), 1) << "the video part of the frame goes on";
    EXPECT_EQ(Buffered(h, 0) - first[0], c.track0 == ~uint64_t{0} ? f.framePcm[0][1].size() * 2 : c.track0);
    EXPECT_EQ(Buffered(h, 1) - first[1], c.track1 == ~uint64_t{0} ? f.framePcm[1][1].size() * 2 : c.track1);
    Close(h);
  }
}

TEST_F(SoundTracks, ManyTracksAndManyIds) {
  // 256 tracks with the ids 0..255, all of them sound.
  std::vector<KivoTestTrack> tracks;
  for (uint32_t t = 0; t < 256; ++t) tracks.push_back({t, 8000, 1, KivoTestTone(8000, 1, 0.5, 3000, {200.0 + t})});
  const KivoTestSoundFile f = MakeFile(tracks, {.frames = 3});
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 40; ++i) ids.push_back(255 - 3 * i);
  EXPECT_EQ(KivoPresetSoundTracks(40, ids.data()), 32u);
  HKIVO h = Open(f, KIVO_OPEN_TRACK_LIST);
  ASSERT_EQ(h->openedTrackCount, 32u) << "the ids past the 32nd are not kept";
  for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(h->openedTracks[i], 255 - 3 * i);
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  for (uint32_t i = 0; i < 32; ++i) {
    const SoundTrack* t = h->trackStates[i].track;
    const Pcm& want = f.framePcm[h->openedTracks[i]][0];
    ASSERT_EQ(Buffered(h, i), want.size() * 2);
    ASSERT_EQ(std::memcmp(t->ringStart, want.data(), want.size() * 2), 0) << "track " << i;
  }
}

TEST_F(SoundTracks, WithoutDriverOrSoundThreadTheVideoPlaysSilently) {
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2)}, {.frames = 5});
  const struct {
    const char* what;
    std::function<void()> breakIt, mend;
  } cases[] = {
      {"no driver", [] { SoundRegisterDriver(nullptr, 48000, 2, 0, 0); }, [this] { UseDriver(true); }},
      {"the driver does not open", [] { soundTestDrivers[0].openResult = 0; }, [] { soundTestDrivers[0].openResult = 1; }},
      {"no sound thread", [] { KivoSetSoundThreadBody(nullptr); }, [] { KivoSetSoundThreadBody(KivoSoundThreadBody); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.breakIt();
    HKIVO h = Open(f);
    EXPECT_EQ(h->openedTrackCount, 0u);
    EXPECT_EQ(h->soundOn, 0);
    EXPECT_EQ(SoundBusyCount(), 0);
    for (int n = 0; n < 5; ++n) {
      EXPECT_EQ(KivoDecodeFrame(h), 1);
      KivoAdvanceFrame(h);
    }
    Close(h);
    c.mend();
  }
  EXPECT_EQ(Open(f)->openedTrackCount, 1u);
}

TEST_F(SoundTracks, DecodeThreadsShareTheTracksAndFillTheRingsAlike) {
  std::vector<KivoTestTrack> tracks;
  for (uint32_t t = 0; t < 8; ++t) tracks.push_back(Tone(t, t % 2 ? 44100 : 48000, 1 + t % 2, 1, {300.0 + 50 * t, 400.0 + 50 * t}));
  const KivoTestSoundFile f = MakeFile(tracks, {.frames = 12, .height = 800, .sliceCode = 3});
  std::vector<uint32_t> ids = {0, 1, 2, 3, 4, 5, 6, 7}, threads = {0, 1, 2, 3};
  for (uint32_t n : threads) ASSERT_EQ(KivoStartAsyncThread(n, 0), 1) << KivoLastError();
  HKIVO sync = OpenWith(f, ids), async = OpenWith(f, ids);
  ASSERT_EQ(async->slices.sliceCount, 8u);
  ASSERT_EQ(async->openedTrackCount, 8u);
  for (int round = 0; round < 12; ++round) {
    ASSERT_EQ(KivoDecodeFrame(sync), 1);
    ASSERT_EQ(KivoDecodeFrameAsync(async, threads.data(), int32_t(threads.size())), 1) << KivoLastError();
    ASSERT_EQ(KivoDecodeFrameAsyncWait(async, -1), 1);
    for (uint32_t i = 0; i < 8; ++i) {
      const SoundTrack *a = async->trackStates[i].track, *s = sync->trackStates[i].track;
      ASSERT_EQ(a->ringWrite - a->ringStart, s->ringWrite - s->ringStart) << "frame " << round + 1 << " track " << i;
      ASSERT_EQ(s->ringRead, s->ringStart) << "nothing is mixed: the ring fills from its start and stops when full";
      ASSERT_EQ(std::memcmp(a->ringStart, s->ringStart, size_t(s->ringWrite - s->ringStart)), 0)
          << "frame " << round + 1 << " track " << i;
    }
    KivoAdvanceFrame(sync);
    KivoAdvanceFrame(async);
  }
  KivoStopAsyncThreads(threads.data(), int32_t(threads.size()));
}

// Track readers over files of 1, 2, 6 and 8 tracks, mono and stereo, 44.1 and 48 kHz, in all codings;
// each read gives the decoder's sound of the frame's packet.
TEST(KivoTrackReader, FrameByFrameTheDecodersSound) {
  struct Case {
    KivoTestSoundCoding coding;
    std::vector<std::pair<uint32_t, uint32_t>> tracks;  // rate, channels
  } cases[] = {
      {KIVO_TEST_CODING_10, {{44100, 2}}},
      {KIVO_TEST_CODING_11, {{48000, 1}, {44100, 2}}},
      {KIVO_TEST_CODING_2, {{48000, 2}, {48000, 2}, {44100, 1}, {44100, 1}, {48000, 1}, {44100, 2}}},
      {KIVO_TEST_CODING_11, {{48000, 1}, {48000, 1}, {48000, 1}, {48000, 1}, {48000, 1}, {48000, 1}, {44100, 2}, {44100, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tracks.size()) + " tracks, coding " + std::to_string(c.coding));
    std::vector<KivoTestTrack> tracks;
    for (size_t t = 0; t < c.tracks.size(); ++t)
      tracks.push_back(Tone(uint32_t(t), c.tracks[t].first, c.tracks[t].second, 1, {200.0 + 100 * t, 250.0 + 100 * t}));
    const uint32_t frames = 12;
    const KivoTestSoundFile f = MakeFile(tracks, {.frames = frames, .coding = c.coding});
    // The image is exactly as long as the file: the last packets lie at its very end.
    const auto image = ExactImage(f);
    HKIVO h = KivoOpen(image.get(), KIVO_OPEN_MEMORY_IMAGE, f.bytes.size());
    ASSERT_NE(h, nullptr);
    std::vector<KivoTrackReader*> readers;
    for (uint32_t t = 0; t < tracks.size(); ++t) {
      readers.push_back(KivoOpenTrack(h, t));
      ASSERT_NE(readers.back(), nullptr);
      EXPECT_EQ(readers.back()->sampleRate, c.tracks[t].first);
      EXPECT_EQ(readers.back()->channels, c.tracks[t].second);
      EXPECT_GE(readers.back()->bufferBytes, h->trackMaxSizes[t] + 8192);
    }
    for (uint32_t n = 0; n < frames; ++n) {
      for (uint32_t t = 0; t < tracks.size(); ++t) {
        std::vector<int16_t> buffer(readers[t]->bufferBytes / 2);
        const uint32_t got = KivoReadTrackAudio(readers[t], buffer.data(), readers[t]->bufferBytes);
        const Pcm& want = f.framePcm[t][n];
        ASSERT_EQ(got, want.size() * 2) << "frame " << n << " track " << t;
        ASSERT_TRUE(std::equal(want.begin(), want.end(), buffer.begin())) << "frame " << n << " track " << t;
      }
      KivoAdvanceFrame(h);
    }
    for (KivoTrackReader* r : readers) KivoFreeTrack(r);
    KivoClose(h);
  }
}

TEST(KivoTrackReader, SmallBuffersAndBadArguments) {
  KivoTestTrack silent = Tone(3, 48000, 2);
  silent.noAudio = true;
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2), silent}, {.frames = 3});
  HKIVO h = KivoOpen(f.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, f.bytes.size());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KivoOpenTrack(nullptr, 0), nullptr);
  EXPECT_EQ(KivoOpenTrack(h, 2), nullptr) << "past the tracks";
  EXPECT_EQ(KivoOpenTrack(h, 1), nullptr) << "no audio";
  KivoTrackReader* r = KivoOpenTrack(h, 0);
  ASSERT_NE(r, nullptr);
  std::vector<int16_t> buffer(100000);
  EXPECT_EQ(KivoReadTrackAudio(nullptr, buffer.data(), 1000), 0u);
  EXPECT_EQ(KivoReadTrackAudio(r, nullptr, 1000), 0u);
  // Less room than the packet's sound: the buffer is filled and the rest lost.
  for (uint32_t bytes : {1000u, 3840u, 5000u}) {
    std::fill(buffer.begin(), buffer.end(), int16_t(0x5555));
    KivoTrackReader* fresh = KivoOpenTrack(h, 0);
    EXPECT_EQ(KivoReadTrackAudio(fresh, buffer.data(), bytes), bytes);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + bytes / 2, f.framePcm[0][0].begin()));
    EXPECT_EQ(buffer[bytes / 2], 0x5555) << "nothing past the buffer";
    KivoFreeTrack(fresh);
  }
  h->errorFlag = 1;
  EXPECT_EQ(KivoReadTrackAudio(r, buffer.data(), 100000), 0u) << "a failed handle";
  KivoFreeTrack(r);
  KivoFreeTrack(nullptr);
  KivoClose(h);
}

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  std::string name;
  ScopedEnv(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name.c_str()); }
};

// Power of a tone in a stereo file's left channel (Goertzel over n frames from `first`).
double TonePower(const Pcm& s, size_t first, size_t n, double hz, double rate) {
  const double w = 2 * std::cos(2 * M_PI * hz / rate);
  double a = 0, b = 0;
  for (size_t i = 0; i < n; ++i) {
    const double c = s[2 * (first + i)] + w * a - b;
    b = a;
    a = c;
  }
  return (a * a + b * b - w * a * b) / (double(n) * n);
}

TEST(KivoSoundEndToEnd, ATrackPlaysThroughTheDiskDriverOnTheSoundThread) {
  TestTempFolder folder;
  const std::string file = folder.Name("out.raw");
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv output("SDL_DISKAUDIOFILE", file);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "20");
  const KivoTestSoundFile f = MakeFile({Tone(0, 48000, 2, 4, {1000, 1000})}, {.frames = 90});
  ASSERT_EQ(NamedThreadsBecome("Kivo Snd", 0), true);
  ASSERT_EQ(KivoUseWasapi(nullptr, 48000, 2), 1);
  HKIVO h = KivoOpen(f.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, f.bytes.size());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->openedTrackCount, 1u);
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 1));
  // Frames as fast as the ring takes them; the sound thread mixes into the device meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int n = 1; n < 60 && std::chrono::steady_clock::now() < deadline; ++n) {
    ASSERT_EQ(KivoDecodeFrame(h), 1);
    KivoAdvanceFrame(h);
    while (SoundTestBuffered(h->trackStates[0].track) > 48000 * 4 / 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let the device write what is queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  KivoClose(h);
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 0)) << "it stops with the last handle";
  SoundRegisterDriver(nullptr, 48000, 2, 0, 0);

  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Pcm s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  // Windows of 10 ms (ten whole periods) that hold the tone at its level and nothing at another
  // frequency. A machine under load may let the sound run dry now and then, which restarts it after a
  // stretch of silence, so the tone is counted window by window: half a second of it in all.
  int toneWindows = 0;
  for (size_t at = 0; at + 480 <= s.size() / 2; at += 480) {
    const double tone = TonePower(s, at, 480, 1000, 48000), other = TonePower(s, at, 480, 1500, 48000);
    toneWindows += tone > 5e6 && tone < 2e7 && other < tone / 1000;  // 6000 / 2 squared is 9e6
  }
  EXPECT_GE(toneWindows, 50) << "half a second of the 1 kHz tone in " << s.size() / 2 << " frames";
}

}  // namespace
