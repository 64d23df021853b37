// The audio input's resampler: alignment and lengths, the decimator's choice, and the quality of sines
// against exact sines in double, beside libsoxr and libsamplerate on the same 16-bit input.
#include <gtest/gtest.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/audio_input.h"
#include "media/testing/audio_input_test_support.h"

namespace {

struct Opened {
  AudioInRecord* r;
  explicit Opened(AudioInRecord* record) : r(record) {}
  ~Opened() { AudioInClose(r); }
};

std::vector<int16_t> Sine(uint32_t rate, double hz, double seconds, double amplitude) {
  std::vector<int16_t> s(size_t(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
  return s;
}

TEST(AudioInResample, DoublingKeepsTheInputAndHalves) {
  TestTempFolder folder;
  const uint32_t n = 5001;
  std::vector<int16_t> ramp(2 * n);
  for (uint32_t i = 0; i < n; ++i) ramp[2 * i] = int16_t(4 * i - 9000), ramp[2 * i + 1] = int16_t(9000 - 2 * i);
  folder.Write("a.wav", Wav16(22050, 2, ramp));
  Opened in(AudioInOpen(folder.Name("a.wav").c_str(), 44100, 0, 0, 0, 0, nullptr));
  ASSERT_NE(in.r, nullptr);
  const std::vector<int16_t> out = ReadAll(in.r, 4000);
  ASSERT_EQ(out.size(), 2u * 2 * n);
  // Outputs between frames k and k + 1 see two frames before k: from k = 2 on, all of them are sound.
  for (uint32_t k = 0; k + 2 < n; ++k) {
    for (uint32_t c = 0; c < 2; ++c) {
      ASSERT_EQ(out[4 * k + c], ramp[2 * k + c]) << k;
      if (k >= 2) {
        ASSERT_EQ(out[4 * k + 2 + c], (ramp[2 * k + c] + ramp[2 * k + 2 + c]) / 2) << k;
      }
    }
  }
}

TEST(AudioInResample, DecimatorAndLengths) {
  TestTempFolder folder;
  const uint32_t n = 12345;
  const struct {
    uint32_t from, to, decimation, taps;
  } cases[] = {
      {96000, 44100, 2, 64},  {192000, 8000, 24, 768}, {48000, 44100, 1, 0}, {44100, 48000, 1, 0},
      {8000, 44100, 1, 0},    {44100, 22050, 2, 64},   {11025, 96000, 1, 0}, {44100, 44100, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    folder.Write("a.wav", Wav16(c.from, 1, Sine(c.from, 440, double(n) / c.from, 8000)));
    Opened in(AudioInOpen(folder.Name("a.wav").c_str(), c.to, 0, 0, 0, 0, nullptr));
    ASSERT_NE(in.r, nullptr);
    const std::vector<int16_t> out = ReadAll(in.r, 2222);
    const uint64_t step = ((uint64_t(c.from) << 23) + c.to / 2) / c.to;
    EXPECT_EQ(out.size(), ((uint64_t(n) << 23) + step - 1) / step);
    EXPECT_EQ(AudioInOutputBytes(in.r), out.size() * 2);
    EXPECT_EQ(in.r->decimation, c.decimation);
    EXPECT_EQ(in.r->taps, c.taps);
  }
}

// The 9.23 fixed-point step is the rate ratio rounded, so our output drifts from the exact sine by up to
// a few thousandths of a frame over a second: that, not the cubic, limits the figures at 1 kHz. The
// fitted column measures against the sine of the best fixed phase, which halves that drift.
// Signal to noise of `out` against the exact sine of the given amplitude at `rate`, over the middle
// (the first and last 50 ms left out). `fit` measures against the best-fitting sine of that frequency
// instead (for resamplers whose delay differs).
double Snr(const std::vector<float>& out, uint32_t rate, double hz, double amplitude, bool fit) {
  const size_t from = rate / 20, to = out.size() - rate / 20;
  double a = amplitude, b = 0;
  if (fit) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < to; ++i) {
      const double s = std::sin(2 * M_PI * hz * double(i) / rate), c = std::cos(2 * M_PI * hz * double(i) / rate);
      ss += s * s, sc += s * c, cc += c * c, ys += out[i] * s, yc += out[i] * c;
    }
    const double det = ss * cc - sc * sc;
    a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  }
  double signal = 0, noise = 0;
  for (size_t i = from; i < to; ++i) {
    const double want = a * std::sin(2 * M_PI * hz * double(i) / rate) + b * std::cos(2 * M_PI * hz * double(i) / rate);
    signal += want * want;
    noise += (out[i] - want) * (out[i] - want);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-30));
}

TEST(AudioInResample, SinesBesideSoxrAndSamplerate) {
  TestTempFolder folder;
  const double amplitude = 16000;
  const struct {
    uint32_t from, to;
    double minimum[3];  // ours, for 100 Hz, 1 kHz and 10 kHz
  } cases[] = {
      {44100, 48000, {85, 70, 18}},
      {48000, 44100, {85, 70, 18}},
      {22050, 44100, {85, 70, 0}},  // 10 kHz lies near the source's Nyquist frequency: its image stays
      {96000, 44100, {85, 70, 18}},
  };
  std::printf("%-16s %7s %8s %8s %8s %8s %8s\n", "rates", "Hz", "ours", "fitted", "soxr QQ", "soxr HQ", "SRC fast");
  for (const auto& c : cases) {
    for (int f = 0; f < 3; ++f) {
      const double hz = f == 0 ? 100 : f == 1 ? 1000 : 10000;
      SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " at " + std::to_string(hz));
      const std::vector<int16_t> input = Sine(c.from, hz, 1.0, amplitude);
      folder.Write("a.wav", Wav16(c.from, 1, input));
      Opened in(AudioInOpen(folder.Name("a.wav").c_str(), c.to, 0, 0, 0, 0, nullptr));
      ASSERT_NE(in.r, nullptr);
      const std::vector<int16_t> ours16 = ReadAll(in.r);
      const std::vector<float> ours(ours16.begin(), ours16.end());
      const double snr = Snr(ours, c.to, hz, amplitude, false);

      std::vector<float> in32(input.begin(), input.end());
      double reference[3];
      for (int q = 0; q < 2; ++q) {
        std::vector<float> out(size_t(double(in32.size()) * c.to / c.from) + 64);
        size_t done = 0;
        const soxr_quality_spec_t quality = soxr_quality_spec(q ? SOXR_HQ : SOXR_QQ, 0);
        ASSERT_EQ(soxr_oneshot(c.from, c.to, 1, in32.data(), in32.size(), nullptr, out.data(), out.size(), &done,
                               nullptr, &quality, nullptr),
                  nullptr);
        out.resize(done);
        reference[q] = Snr(out, c.to, hz, amplitude, true);
      }
      std::vector<float> scaled(in32.size()), out(size_t(double(in32.size()) * c.to / c.from) + 64);
      for (size_t i = 0; i < in32.size(); ++i) scaled[i] = in32[i] / 32768.0f;
      SRC_DATA data{};
      data.data_in = scaled.data();
      data.input_frames = long(scaled.size());
      data.data_out = out.data();
      data.output_frames = long(out.size());
      data.src_ratio = double(c.to) / c.from;
      ASSERT_EQ(src_simple(&data, SRC_SINC_FASTEST, 1), 0);
      out.resize(size_t(data.output_frames_gen));
      for (float& v : out) v *= 32768.0f;
      reference[2] = Snr(out, c.to, hz, amplitude, true);
      std::printf("%6u -> %6u %7.0f %8.1f %8.1f %8.1f %8.1f %8.1f\n", c.from, c.to, hz, snr,
                  Snr(ours, c.to, hz, amplitude, true), reference[0], reference[1], reference[2]);
      EXPECT_GE(snr, c.minimum[f]);
    }
  }
}

TEST(AudioInResample, AliasOfAToneAboveTheOutputBand) {
  TestTempFolder folder;
  const double amplitude = 16000;
  folder.Write("a.wav", Wav16(96000, 1, Sine(96000, 30000, 1.0, amplitude)));
  Opened in(AudioInOpen(folder.Name("a.wav").c_str(), 44100, 0, 0, 0, 0, nullptr));
  ASSERT_NE(in.r, nullptr);
  const std::vector<int16_t> out = ReadAll(in.r);
  double energy = 0;
  const size_t from = 4410, to = out.size() - 4410;
  for (size_t i = from; i < to; ++i) energy += double(out[i]) * out[i];
  const double rms = std::sqrt(energy / double(to - from));
  EXPECT_LE(20 * std::log10(std::max(rms, 1e-9) / (amplitude / std::sqrt(2.0))), -60.0);
}

}  // namespace
