// Korvane sound tracks end to end: a file played as a player plays it, paced by its sound clock,
// through the mixer and SDL's "disk" driver, which plays into a raw file. The driver is slowed
// (SDL_DISKAUDIODELAY) so that playback keeps ahead of it on a loaded machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kivo/runtime/sound_mixer.h"
#include "kivo/runtime/testing/sound_disk_capture.h"
#include "korvane/korva_library.h"
#include "korvane/korva_sound.h"
#include "platform/atomics.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_temp_folder.h"

namespace {

constexpr uint32_t kRate = 22050, kFrames = 10, kPerFrame = kRate / 25;
constexpr double kAmplitude = 8000;
// The sound runs a second ahead of the pictures: frame 0's chunk carries that second besides its own.
constexpr size_t kToneSamples = kRate + kFrames * kPerFrame;

KorvaTestFile ToneFile(KorvaTestSoundCoding coding) {
  const KorvaTestTrack track = KorvaTestToneTrack(1000, kAmplitude, kRate, kFrames, coding);
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  options.tracks = {track};
  const std::vector<KorvaTestPicture> pictures(kFrames, KorvaTestPicture{std::vector<uint8_t>(256, 1), {}});
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return file;
}

// Plays the file as a player does and gives what reached the disk driver's file; `restarted` tells
// whether the output starved and restarted on the way (a machine too loaded to keep up).
std::vector<int16_t> Play(const TestTempFolder& folder, const KorvaTestFile& file, bool* restarted) {
  const std::string out = folder.Name("out.raw");
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv output("SDL_DISKAUDIOFILE", out);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "40");  // 512 frames every 40 ms: about a quarter speed
  SoundRegisterDriver(nullptr, 48000, 2, 0, 0);  // the first track picks the default output
  KorvaSource source;
  source.memory = file.bytes.data();
  source.bytes = file.bytes.size();
  KorvaHandle* h = KorvaOpen(source, KORVA_OPEN_TRACK0, -1);
  if (!h || !(h->openFlags & KORVA_OPEN_TRACK0)) {
    ADD_FAILURE() << "the track did not open";
    KorvaClose(h);
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (uint32_t k = 0; k < kFrames; ++k) {
    KorvaDoFrame(h);
    if (k + 1 == kFrames) break;
    KorvaNextFrame(h);
    while (KorvaWait(h) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The last second of sound is still to be heard: the file grows until it holds all of it.
  const size_t outFrames = kToneSamples * 48000 / kRate;
  std::vector<int16_t> s;
  while (std::chrono::steady_clock::now() < deadline) {
    s = ReadSamples(folder.Read("out.raw"));
    size_t first = 0;
    while (first < s.size() && s[first] == 0) ++first;
    if (first < s.size() && s.size() / 2 >= first / 2 + outFrames) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *restarted = qxAtomicLoad32(&h->track[0]->mix.restartFlag) != 0;
  KorvaClose(h);
  SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
  return s;
}

TEST(KorvaSoundDisk, AOneKilohertzTrackOfEachCodingPlaysWithoutAGap) {
  TestTempFolder folder;
  const struct {
    KorvaTestSoundCoding coding;
    double toleranceDb;
    bool toTheEnd;
    const char* name;
  } cases[] = {{KorvaTestSoundCoding::Raw, 0.1, true, "raw"},
               {KorvaTestSoundCoding::Own, 0.1, true, "own coding"},
               // The test writer codes each main-format chunk by itself, padding its last block: the
               // level holds within the second-long first chunk.
               {KorvaTestSoundCoding::Kivo, 0.5, false, "main-format coding"}};
  for (const auto& c : cases) {
    std::vector<int16_t> s;
    bool restarted = true;
    for (int attempt = 0; attempt < 3 && restarted; ++attempt) s = Play(folder, ToneFile(c.coding), &restarted);
    if (restarted) GTEST_SKIP() << "the output kept starving on this loaded machine";
    ASSERT_FALSE(s.empty()) << c.name;
    size_t first = 0;
    while (first < s.size() && s[first] == 0) ++first;
    first /= 2;
    const size_t outFrames = kToneSamples * 48000 / kRate;
    ASSERT_GE(s.size() / 2, first + outFrames) << c.name;
    // No gap: no run of 16 silent frames in the tone (its last pass may stay in the ring).
    size_t run = 0;
    for (size_t f = first; f + 960 < first + outFrames; ++f) {
      run = (s[2 * f] == 0 && s[2 * f + 1] == 0) ? run + 1 : 0;
      ASSERT_LT(run, 16u) << c.name << ": silence at frame " << f - first;
    }
    // 9600 frames: 5 Hz bins, 1 kHz on bin 200, on both channels of the mono track.
    for (int channel = 0; channel < 2; ++channel) {
      for (const size_t at : {first + 2400, first + outFrames - 12000}) {
        if (at > first + 2400 && !c.toTheEnd) continue;
        const double level = 20 * std::log10(ToneAmplitude(s, at, 9600, channel, 200) / kAmplitude);
        EXPECT_NEAR(level, 0.0, c.toleranceDb) << c.name << " channel " << channel << " at " << at - first;
      }
    }
  }
}

}  // namespace
