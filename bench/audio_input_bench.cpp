// The audio input's resampling and loudness measuring, in times real time, beside well-known
// libraries doing the same job on the same 16-bit sound: 10 s of stereo, 48 -> 44.1 kHz and
// 96 -> 44.1 kHz, ours (the whole read: the WAV file from the page cache, conversion, decimation,
// interpolation, 16-bit packing; the kernels' own speed-ups are in audio_input_kernels_check --bench)
// against libsamplerate
// SRC_SINC_FASTEST and libsoxr quick (QQ) and high quality (HQ), 16-bit in and out; and the BS.1770
// meter against libebur128's integrated loudness on 10 s of 48 kHz stereo.
#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <samplerate.h>
#include <soxr.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media/audio_input.h"
#include "media/audio_loudness.h"
#include "media/testing/wav_test_file.h"

namespace {

constexpr double kSeconds = 10;

std::vector<int16_t> Stereo(uint32_t rate) {
  std::vector<int16_t> s(size_t(rate * kSeconds) * 2);
  for (size_t i = 0; i < s.size() / 2; ++i) {
    s[2 * i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * double(i) / rate) +
                                   3000 * std::sin(2 * M_PI * 7000 * double(i) / rate)));
    s[2 * i + 1] = int16_t(std::lround(9000 * std::sin(2 * M_PI * 1250 * double(i) / rate)));
  }
  return s;
}

// A folder with the sound as a WAV for the life of the process.
struct SoundFiles {
  std::string folder;
  SoundFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
  }
  ~SoundFiles() { std::filesystem::remove_all(folder); }
  std::string Wav(uint32_t rate) {
    const std::string name = folder + "/s" + std::to_string(rate) + ".wav";
    if (!std::filesystem::exists(name)) {
      const std::string bytes = Wav16(rate, 2, Stereo(rate));
      FILE* f = std::fopen(name.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return name;
  }
};
SoundFiles gFiles;

void RealTime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Ours through AudioInRead.
void Ours(benchmark::State& state, uint32_t from) {
  const std::string name = gFiles.Wav(from);
  std::vector<uint8_t> buffer(65536);
  for (auto _ : state) {
    AudioInRecord* r = AudioInOpen(name.c_str(), 44100, 0, 0, 0, 0, nullptr);
    while (AudioInRead(r, buffer.data(), uint32_t(buffer.size()))) {
    }
    AudioInClose(r);
  }
  RealTime(state);
}

void SampleRateFastest(benchmark::State& state, uint32_t from) {
  const std::vector<int16_t> in = Stereo(from);
  std::vector<float> floats(in.size()), out(size_t(double(in.size()) * 44100 / from) + 64);
  std::vector<int16_t> out16(out.size());
  for (auto _ : state) {
    src_short_to_float_array(in.data(), floats.data(), int(in.size()));
    SRC_DATA data{};
    data.data_in = floats.data();
    data.input_frames = long(floats.size() / 2);
    data.data_out = out.data();
    data.output_frames = long(out.size() / 2);
    data.src_ratio = 44100.0 / from;
    src_simple(&data, SRC_SINC_FASTEST, 2);
    src_float_to_short_array(out.data(), out16.data(), int(data.output_frames_gen * 2));
    benchmark::DoNotOptimize(out16.data());
  }
  RealTime(state);
}

void Soxr(benchmark::State& state, uint32_t from, unsigned long recipe) {
  const std::vector<int16_t> in = Stereo(from);
  std::vector<int16_t> out(size_t(double(in.size()) * 44100 / from) + 64);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
  for (auto _ : state) {
    size_t done = 0;
    soxr_oneshot(from, 44100, 2, in.data(), in.size() / 2, nullptr, out.data(), out.size() / 2, &done, &io, &quality,
                 nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  RealTime(state);
}

void OurMeter(benchmark::State& state) {
  const std::vector<int16_t> in = Stereo(48000);
  for (auto _ : state) {
    LoudnessMeter* m = LoudnessMeterCreate(AUDIOIN_NORMALIZE_LOUDNESS, 48000, 2);
    LoudnessMeterFeed(m, in.data(), in.size() / 2);
    benchmark::DoNotOptimize(LoudnessMeterGated(m));
    LoudnessMeterFree(m);
  }
  RealTime(state);
}

void Ebur128(benchmark::State& state) {
  const std::vector<int16_t> in = Stereo(48000);
  for (auto _ : state) {
    ebur128_state* s = ebur128_init(2, 48000, EBUR128_MODE_I);
    ebur128_add_frames_short(s, in.data(), in.size() / 2);
    double loudness;
    ebur128_loudness_global(s, &loudness);
    benchmark::DoNotOptimize(loudness);
    ebur128_destroy(&s);
  }
  RealTime(state);
}

}  // namespace

BENCHMARK_CAPTURE(Ours, 48k_to_44k1, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SampleRateFastest, 48k_to_44k1, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Soxr, quick_48k_to_44k1, 48000, SOXR_QQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Soxr, high_48k_to_44k1, 48000, SOXR_HQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, 96k_to_44k1, 96000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SampleRateFastest, 96k_to_44k1, 96000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Soxr, quick_96k_to_44k1, 96000, SOXR_QQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Soxr, high_96k_to_44k1, 96000, SOXR_HQ)->Unit(benchmark::kMillisecond);
BENCHMARK(OurMeter)->Unit(benchmark::kMillisecond);
BENCHMARK(Ebur128)->Unit(benchmark::kMillisecond);
