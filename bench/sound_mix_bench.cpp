// The sound mixer's resampling against libsamplerate: speed of each resampling kernel (scalar and
// SSE2) beside src_process (SRC_LINEAR, SRC_SINC_FASTEST) on 44.1 -> 48 kHz; the SNR of a 1 kHz tone
// taken 44.1 -> 48 kHz and back, every stage in 16-bit samples, against the exact sine, ours beside
// SRC_LINEAR, SRC_SINC_FASTEST and SRC_SINC_BEST_QUALITY; and whole mix passes of 8 tracks at mixed
// rates into 2 and 8 channels, in CPU milliseconds per second of sound: with the process's kernels, with
// the older-format player's per-pass choice (SSE2 bit on, and off: its scalar path), and the same
// eight tracks through SRC_LINEAR mixed into a stereo float buffer.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kivo/runtime/sound_mix_kernels.h"
#include "kivo/runtime/sound_mixer.h"
#include "kivo/runtime/testing/sound_test_driver.h"
#include "platform/cpu_features.h"

namespace {

constexpr uint32_t kOutFrames = 4800;  // 0.1 s at 48 kHz per call

uint32_t Step(uint32_t from, uint32_t to) { return uint32_t(((uint64_t(from) << 23) + to / 2) / to); }

std::vector<int16_t> Sine(uint32_t frames, int channels, double hz, uint32_t rate, double amplitude) {
  std::vector<int16_t> s(size_t(frames) * size_t(channels));
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[size_t(i) * size_t(channels) + size_t(c)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return s;
}

// One resampling kernel: kOutFrames output frames of 44.1 kHz sound into 48 kHz.
void Kernel(benchmark::State& state, uint32_t featureWord, int channels, int layout) {
  CpuDetectFeatures(0, 0);
  if ((CpuFeatureWord & featureWord) != featureWord) return state.SkipWithError("not on this processor");
  SoundMixKernelTable table;
  SoundMixKernelTableFill(&table, featureWord);
  static constexpr uint32_t kOut[SOUND_LAYOUTS] = {1, 2, 6, 8};
  const std::vector<int16_t> src = Sine(4500, channels, 1000, 44100, 12000);
  std::vector<float> mix(size_t(kOutFrames) * kOut[layout]);
  SoundMixWeights w{};
  for (int s = 0; s < 8; ++s) w.left[s] = w.right[s] = 0.5f;
  const uint32_t step = Step(44100, 48000);
  for (auto _ : state) {
    uint32_t fraction = 0;
    benchmark::DoNotOptimize(table.resample[channels - 1][layout](src.data(), mix.data(), kOutFrames / 4, step,
                                                                  &fraction, &w));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kOutFrames);
}

// libsamplerate on the same stereo sound, as floats, streaming.
void Libsamplerate(benchmark::State& state, int converter) {
  int error = 0;
  SRC_STATE* src = src_new(converter, 2, &error);
  const std::vector<int16_t> s16 = Sine(4410, 2, 1000, 44100, 12000);
  std::vector<float> in(s16.size()), out(size_t(kOutFrames + 64) * 2);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(s16[i]) / 32768;
  int64_t produced = 0;
  for (auto _ : state) {
    SRC_DATA data{in.data(), out.data(), 4410, long(kOutFrames + 64), 0, 0, 0, 48000.0 / 44100};
    src_process(src, &data);
    produced += data.output_frames_gen;
    benchmark::ClobberMemory();
  }
  src_delete(src);
  state.SetItemsProcessed(produced);
}

// ---- Round trip 44.1 -> 48 -> 44.1 kHz ---------------------------------------------------------------

constexpr double kToneHz = 1000;
constexpr double kAmplitude = 16000;
constexpr uint32_t kToneFrames = 2 * 44100;

int16_t Round16(double v) { return int16_t(std::clamp<double>(std::floor(v + 0.5), -32768, 32767)); }

// Ours: the mono kernel through whole buffers, each stage's output clamped and rounded to 16 bits by
// the mixer's conversion.
std::vector<int16_t> OursStage(const std::vector<int16_t>& in, uint32_t from, uint32_t to) {
  const SoundMixKernelTable* k = SoundMixKernels();
  const uint32_t step = Step(from, to);
  // Blocks whose last window stays inside the input.
  const uint64_t blocks = ((uint64_t(in.size() - 4) << 23) / step) / 4 - 1;
  std::vector<float> mix(blocks * 4, 0.0f);
  SoundMixWeights w{};
  w.left[0] = 1.0f;
  uint32_t fraction = 0;
  k->resample[0][0](in.data(), mix.data(), blocks, step, &fraction, &w);
  const uint32_t count = uint32_t(mix.size());
  k->floatToS16(mix.data(), count & ~7u);
  SoundFloatToS16Tail(mix.data(), count & ~7u, count);
  std::vector<int16_t> out(count);
  std::memcpy(out.data(), mix.data(), size_t(count) * 2);
  return out;
}

std::vector<int16_t> SrcStage(const std::vector<int16_t>& in, int converter, double ratio) {
  std::vector<float> fin(in.size()), fout(size_t(double(in.size()) * ratio) + 64);
  for (size_t i = 0; i < in.size(); ++i) fin[i] = float(in[i]) / 32768;
  SRC_DATA data{fin.data(), fout.data(), long(fin.size()), long(fout.size()), 0, 0, 1, ratio};
  src_simple(&data, converter, 1);
  std::vector<int16_t> out(size_t(data.output_frames_gen));
  for (size_t i = 0; i < out.size(); ++i) out[i] = Round16(double(fout[i]) * 32768);
  return out;
}

// SNR of y against a sine of the tone's frequency (times `scale`) and true amplitude whose phase is
// fitted over the middle second (a resampler may delay the sound; any gain or shape error counts as
// noise).
double Snr(const std::vector<int16_t>& y, double frequencyScale) {
  const size_t first = y.size() / 2 - 22050, n = 44100;
  const double omega = 2 * M_PI * kToneHz / 44100 * frequencyScale;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = first; i < first + n; ++i) {
    const double s = std::sin(omega * double(i)), c = std::cos(omega * double(i));
    ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  const double scale = kAmplitude / std::hypot(a, b);
  double signal = 0, noise = 0;
  for (size_t i = first; i < first + n; ++i) {
    const double r = scale * (a * std::sin(omega * double(i)) + b * std::cos(omega * double(i)));
    signal += r * r;
    noise += (y[i] - r) * (y[i] - r);
  }
  return 10 * std::log10(signal / noise);
}

// converter -1: ours against the exact sine; -2: ours against the sine at the frequency the 9.23
// fixed-point steps give (they are rounded to 2^-23, so the tone comes back 0.086 ppm off, which
// alone limits the first figure to about 76 dB).
void RoundTripSnr(benchmark::State& state, int converter) {
  const std::vector<int16_t> tone = Sine(kToneFrames, 1, kToneHz, 44100, kAmplitude);
  const double stepped = double(Step(44100, 48000)) * double(Step(48000, 44100)) / std::ldexp(1.0, 46);
  double snr = 0;
  for (auto _ : state) {
    const std::vector<int16_t> back = converter < 0 ? OursStage(OursStage(tone, 44100, 48000), 48000, 44100)
                                                    : SrcStage(SrcStage(tone, converter, 48000.0 / 44100), converter,
                                                               44100.0 / 48000);
    snr = Snr(back, converter == -2 ? stepped : 1.0);
  }
  state.counters["SNR_dB"] = snr;
}

// ---- Whole mix passes ----------------------------------------------------------------------------------

// 8 tracks at mixed rates (one at the output rate, on the unit-step path), one second of output per
// iteration: the time per iteration is CPU time per second of sound.
constexpr struct {
  uint32_t rate;
  int32_t channels;
} kTracks[8] = {{44100, 2}, {32000, 1}, {22050, 2}, {48000, 2}, {11025, 1}, {96000, 2}, {24000, 1}, {16000, 2}};

// Kernel modes of a pass: the process's table, the per-pass choice with the SSE2 bit on, and off.
enum MixMode { MIX_ONCE = 0, MIX_PER_PASS_SSE2 = 1, MIX_PER_PASS_SCALAR = 2 };

void MixEightTracks(benchmark::State& state) {
  const uint32_t outChannels = uint32_t(state.range(0));
  const int64_t mode = state.range(1);
  CpuDetectFeatures(0, 0);
  const uint32_t word = CpuFeatureWord;
  SoundSetKernelChoicePerPass(mode != MIX_ONCE);
  if (mode == MIX_PER_PASS_SCALAR) CpuDetectFeatures(0, CPU_SSE2);
  std::vector<std::vector<int16_t>> rings;
  std::vector<SoundTrack> tracks;
  for (const auto& t : kTracks) rings.push_back(Sine(2 * t.rate, t.channels, 440, t.rate, 3000));
  for (size_t i = 0; i < 8; ++i) {
    tracks.push_back(SoundTestTrack(rings[i], kTracks[i].channels, kTracks[i].rate));
    for (float& g : tracks.back().speakerGains) g = 0.7f;
  }
  soundTestDrivers[0] = SoundTestDriver{};
  soundTestDrivers[0].blockBytes = 240 * outChannels * 2;
  SoundRegisterDriver(SoundTestDriverOps<0>(), 48000, outChannels, 5, 40);
  SoundSetSource(SoundTestSourceOps());
  SoundStartTracks(tracks.data(), 8);
  soundTestSource = SoundTestSource{};
  for (SoundTrack& t : tracks) soundTestSource.tracks.push_back(&t);
  for (auto _ : state) {
    for (SoundTrack& t : tracks) {  // a full ring: two seconds ahead
      t.ringRead = t.ringStart;
      t.ringWrite = t.ringEnd - t.channels * 2;
    }
    soundTestDrivers[0].blocks.clear();
    soundTestDrivers[0].blocksWanted = 200;  // 200 blocks of 5 ms
    SoundMixService();
  }
  SoundEndTracks();
  SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
  SoundSetSource(nullptr);
  SoundSetKernelChoicePerPass(false);
  CpuFeatureWord = word;
}

// The same eight tracks, one second each, through SRC_LINEAR to 48 kHz and added into a stereo mix.
void MixEightTracksLibsamplerate(benchmark::State& state) {
  std::vector<std::vector<float>> sources;
  std::vector<SRC_STATE*> states;
  for (const auto& t : kTracks) {
    const std::vector<int16_t> ring = Sine(t.rate, t.channels, 440, t.rate, 3000);
    sources.emplace_back(ring.size());
    src_short_to_float_array(ring.data(), sources.back().data(), int(ring.size()));
    int error = 0;
    states.push_back(src_new(SRC_LINEAR, t.channels, &error));
  }
  std::vector<float> converted(2 * 48000 + 256), mix(2 * 48000);
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (size_t i = 0; i < 8; ++i) {
      src_reset(states[i]);
      const int channels = kTracks[i].channels;
      SRC_DATA data{sources[i].data(), converted.data(), long(kTracks[i].rate), 48000 + 128 / channels, 0, 0, 0,
                    48000.0 / kTracks[i].rate};
      src_process(states[i], &data);
      for (long f = 0; f < data.output_frames_gen; ++f) {
        const float left = converted[size_t(f * channels)], right = converted[size_t(f * channels + channels - 1)];
        mix[size_t(2 * f)] += 0.7f * left;
        mix[size_t(2 * f + 1)] += 0.7f * right;
      }
    }
    benchmark::DoNotOptimize(mix.data());
  }
  for (SRC_STATE* s : states) src_delete(s);
}

int Register() {
  static constexpr const char* kLayout[SOUND_LAYOUTS] = {"1", "2", "6", "8"};
  for (int channels = 1; channels <= 2; ++channels)
    for (int layout = 0; layout < SOUND_LAYOUTS; ++layout)
      for (const auto& [name, word] : {std::pair{"c", 0u}, std::pair{"sse2", uint32_t(CPU_SSE2)}}) {
        const std::string title = std::string("Resample/") + (channels == 1 ? "MonoTo" : "StereoTo") + kLayout[layout] +
                                  "/" + name;
        benchmark::RegisterBenchmark(title.c_str(), Kernel, word, channels, layout);
      }
  benchmark::RegisterBenchmark("Libsamplerate/SRC_LINEAR/stereo", Libsamplerate, SRC_LINEAR);
  benchmark::RegisterBenchmark("Libsamplerate/SRC_SINC_FASTEST/stereo", Libsamplerate, SRC_SINC_FASTEST);
  benchmark::RegisterBenchmark("RoundTripSnr/ours", RoundTripSnr, -1)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RoundTripSnr/ours_at_stepped_frequency", RoundTripSnr, -2)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RoundTripSnr/SRC_LINEAR", RoundTripSnr, SRC_LINEAR)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RoundTripSnr/SRC_SINC_FASTEST", RoundTripSnr, SRC_SINC_FASTEST)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RoundTripSnr/SRC_SINC_BEST_QUALITY", RoundTripSnr, SRC_SINC_BEST_QUALITY)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MixEightTracks/outputChannels/mode", MixEightTracks)
      ->ArgsProduct({{2, 8}, {MIX_ONCE, MIX_PER_PASS_SSE2, MIX_PER_PASS_SCALAR}})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MixEightTracks/SRC_LINEAR/stereo", MixEightTracksLibsamplerate)
      ->Unit(benchmark::kMillisecond);
  return 0;
}

const int registered = Register();

}  // namespace
