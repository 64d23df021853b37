// Normalisation: the peak gain, the BS.1770 meter on the EBU Tech 3341 stimuli (made by sox) beside
// libebur128, and the measuring pass and measuring while reading through the audio input.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/audio_input.h"
#include "media/testing/audio_input_test_support.h"
#include "media/audio_loudness.h"

namespace {

struct Opened {
  AudioInRecord* r;
  explicit Opened(AudioInRecord* record) : r(record) {}
  ~Opened() { AudioInClose(r); }
};

double OurLoudness(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t channels) {
  LoudnessMeter* meter = LoudnessMeterCreate(AUDIOIN_NORMALIZE_LOUDNESS, rate, channels);
  EXPECT_NE(meter, nullptr);
  // In uneven pieces, as the reads deliver them.
  for (size_t at = 0, piece = 777; at < pcm.size() / channels; at += piece, piece = piece * 7 % 5000 + 1)
    LoudnessMeterFeed(meter, pcm.data() + at * channels, std::min(piece, pcm.size() / channels - at));
  const double loudness = LoudnessMeterGated(meter);
  LoudnessMeterFree(meter);
  return loudness;
}

double EburLoudness(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t channels) {
  ebur128_state* state = ebur128_init(channels, rate, EBUR128_MODE_I);
  EXPECT_NE(state, nullptr);
  ebur128_add_frames_short(state, pcm.data(), pcm.size() / channels);
  double loudness = 0;
  ebur128_loudness_global(state, &loudness);
  ebur128_destroy(&state);
  return loudness;
}

TEST(AudioInLoudness, EbuTech3341CasesBesideLibebur128) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  TestTempFolder folder;
  // Stereo 1 kHz sines at 48 kHz: (seconds, dBFS) segments; every case reads -23 LUFS but the second.
  const struct {
    std::vector<std::pair<double, double>> segments;
    double expected;
  } cases[] = {
      {{{20, -23}}, -23},
      {{{20, -33}}, -33},
      {{{10, -36}, {60, -23}, {10, -36}}, -23},
      {{{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23},
      {{{20, -26}, {20.1, -20}, {20, -26}}, -23},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(++number));
    std::string parts;
    for (size_t i = 0; i < c.segments.size(); ++i) {
      const std::string part = folder.Name("p" + std::to_string(i) + ".wav");
      ASSERT_TRUE(RunQuiet("sox -n -r 48000 -c 2 -b 16 '" + part + "' synth " + std::to_string(c.segments[i].first) +
                           " sine 1000 vol " + std::to_string(c.segments[i].second) + "dB"));
      parts += " '" + part + "'";
    }
    const std::string name = folder.Name("case.wav");
    ASSERT_TRUE(RunQuiet(c.segments.size() == 1 ? "cp" + parts + " '" + name + "'" : "sox" + parts + " '" + name + "'"));
    Opened in(AudioInOpen(name.c_str(), 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    const std::vector<int16_t> pcm = ReadAll(in.r, 65536);
    const double ours = OurLoudness(pcm, 48000, 2), theirs = EburLoudness(pcm, 48000, 2);
    EXPECT_NEAR(ours, c.expected, 0.1);
    EXPECT_NEAR(ours, theirs, 0.1);
    if (number == 1) {
      // Through the measuring pass: the default target of -16 LUFS is 7 dB up.
      Opened n(AudioInOpen(name.c_str(), 0, 0, AUDIOIN_NORMALIZE_LOUDNESS, 0, 0, nullptr));
      ASSERT_NE(n.r, nullptr);
      int16_t frame[2];
      ASSERT_EQ(AudioInRead(n.r, frame, 4), 4u);
      EXPECT_NEAR(20 * std::log10(n.r->gain), -16 - ours, 0.001);
    }
  }
}

TEST(AudioInLoudness, MeterEdges) {
  // A full-scale 1 kHz sine on one channel reads close to -3.01 LUFS.
  std::vector<int16_t> sine(48000 * 3);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = int16_t(std::lround(32767 * std::sin(2 * M_PI * 1000 * double(i) / 48000)));
  EXPECT_NEAR(OurLoudness(sine, 48000, 1), -3.01, 0.02);
  // Under 400 ms there is no block; silence passes no gate.
  EXPECT_EQ(OurLoudness(std::vector<int16_t>(sine.begin(), sine.begin() + 19199), 48000, 1), -100);
  EXPECT_EQ(OurLoudness(std::vector<int16_t>(48000, 0), 48000, 1), -100);
  EXPECT_EQ(LoudnessMeterCreate(AUDIOIN_NORMALIZE_PEAK, 48000, 2), nullptr);
  // Gains: a 16384 peak at the default target; -26 LUFS up to -16 unless the peak would clip.
  EXPECT_FLOAT_EQ(AudioInGainFor(AUDIOIN_NORMALIZE_PEAK, 0, 16384, nullptr), 29203.619f / 16384);
  EXPECT_NEAR(AudioInGainFor(AUDIOIN_NORMALIZE_PEAK, 0, 16384, nullptr), 1.78245, 0.00001);
  EXPECT_EQ(AudioInGainFor(AUDIOIN_NORMALIZE_PEAK, 0, 0, nullptr), 1.0f);
  EXPECT_EQ(AudioInGainFor(AUDIOIN_NORMALIZE_LOUDNESS, 0, 1000, nullptr), 1.0f);
}

// A 48 kHz mono sound: 4096 frames peaking at 8000, then a second of peaks at 30000.
std::string TwoLevels() {
  std::vector<int16_t> s;
  for (int i = 0; i < 4096; ++i) s.push_back(int16_t(i % 2 ? 8000 : -4000));
  for (int i = 0; i < 48000; ++i) s.push_back(int16_t(i % 100 == 0 ? 30000 : 100));
  return Wav16(48000, 1, s);
}

int32_t CancelAtOnce(const char* text, int32_t) { return std::string(text).find("Measuring") == 0; }

TEST(AudioInNormalize, PeakPassRewindCancelAndDuringRead) {
  TestTempFolder folder;
  folder.Write("a.wav", TwoLevels());
  const std::string name = folder.Name("a.wav");
  const float full = 29203.619f / 30000;
  {
    Opened in(AudioInOpen(name.c_str(), 0, 0, AUDIOIN_NORMALIZE_PEAK, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    const std::vector<int16_t> first = ReadAll(in.r);
    EXPECT_FLOAT_EQ(in.r->gain, full);
    EXPECT_EQ(first[1], int16_t(std::nearbyint(8000 * full)));
    EXPECT_EQ(*std::max_element(first.begin(), first.end()), 29204);
    AudioInRewind(in.r);
    EXPECT_EQ(ReadAll(in.r), first) << "the rewind keeps the gain";
  }
  {
    Opened in(AudioInOpen(name.c_str(), 0, 0, AUDIOIN_NORMALIZE_PEAK, 0, 0, CancelAtOnce));
    ASSERT_NE(in.r, nullptr);
    int16_t frame;
    ASSERT_EQ(AudioInRead(in.r, &frame, 2), 2u);
    EXPECT_FLOAT_EQ(in.r->gain, 29203.619f / 8000) << "what was measured before the cancel";
  }
  {
    // Measured while reading; the start offset shifts the output, not what is measured.
    Opened in(AudioInOpen(name.c_str(), 0, 0, AUDIOIN_NORMALIZE_PEAK, 0, -1000, nullptr));
    ASSERT_NE(in.r, nullptr);
    AudioInMeasureDuringRead(in.r);
    std::vector<int16_t> part(100);
    ASSERT_EQ(AudioInRead(in.r, part.data(), 200), 200u);
    AudioInFinishMeasure(in.r);
    EXPECT_FLOAT_EQ(in.r->gain, full);
  }
  {
    AudioInRecord* r = AudioInOpen(name.c_str(), 0, 0, AUDIOIN_NORMALIZE_LOUDNESS, 0, 0, nullptr);
    ASSERT_NE(r, nullptr);
    AudioInSetNormalizeTarget(r, -10);
    EXPECT_EQ(r->normalizeTarget, 10);
    ReadAll(r);
    EXPECT_LE(r->gain * 30000, 32767.01f) << "the peak never clips";
    AudioInClose(r);
  }
  // Shorter than 400 ms in loudness mode: gain 1.
  folder.Write("short.wav", Wav16(48000, 1, std::vector<int16_t>(19000, 1000)));
  Opened in(AudioInOpen(folder.Name("short.wav").c_str(), 0, 0, AUDIOIN_NORMALIZE_LOUDNESS, 0, 0, nullptr));
  ASSERT_NE(in.r, nullptr);
  ReadAll(in.r);
  EXPECT_EQ(in.r->gain, 1.0f);
}

}  // namespace
