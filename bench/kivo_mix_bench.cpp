// The track mixer on a file of about 500 MB (1000 frames of 500 KB at 25 frames per second, 40 s)
// with one new 44.1 kHz stereo track, side by side with `cp` of the same file: MB/s of input. And the
// audio coding alone (the track's packets for the same 40 s, nothing written) as a multiple of real
// time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo/encode/kivo_file_layout.h"
#include "kivo/encode/kivo_track_mixer.h"

namespace {

constexpr uint32_t kFrames = 1000, kFrameBytes = 500000, kRate = 25;

uint32_t ReadTones(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  auto* phase = static_cast<uint64_t*>(userData);
  auto* samples = reinterpret_cast<int16_t*>(buffer);
  for (uint32_t i = 0; i + 1 < bytes / 2; i += 2, ++*phase) {
    samples[i] = int16_t(8000 * std::sin(0.0627 * double(*phase)));
    samples[i + 1] = int16_t(6000 * std::sin(0.0231 * double(*phase)));
  }
  return bytes;
}

// The input file, made once, removed at exit.
struct BigFile {
  std::string folder, path, output;
  BigFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-mix-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    path = folder + "/in.kv2";
    output = folder + "/out.kv2";
    std::vector<uint32_t> index(kFrames + 1);
    KivoCompLayout layout;
    layout.version = 200;
    layout.width = 1920, layout.height = 1080;
    layout.rateNumerator = kRate, layout.rateDenominator = 1;
    layout.indexFrames = kFrames;
    layout.frameIndex = index;
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    KivoCompSink sink = KivoCompFileSink(fd);
    KivoCompWriteHeader(&layout, sink);
    std::vector<uint8_t> video(kFrameBytes);
    for (uint32_t n = 0; n < kFrames; ++n) {
      for (size_t i = 0; i < video.size(); i += 64) video[i] = uint8_t(n + i);
      KivoCompAppendFrame(&layout, sink, {}, video, n % 50 == 0);
    }
    KivoCompRewriteHeader(&layout, sink);
    close(fd);
  }
  ~BigFile() { std::filesystem::remove_all(folder); }
};

const BigFile& File() {
  static const BigFile file;
  return file;
}

void Mix(benchmark::State& state) {
  const BigFile& f = File();
  const uint64_t bytes = std::filesystem::file_size(f.path);
  for (auto _ : state) {
    uint64_t phase = 0;
    KivoCompSoundTrack track{1, 44100, 16, 2, 4, &phase, ReadTones};
    if (!KivoCompressMixTracks(f.path.c_str(), f.output.c_str(), 0, 0, 0, 0, 1, &track, nullptr))
      state.SkipWithError("the mix failed");
  }
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}
BENCHMARK(Mix)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void CopyWithCp(benchmark::State& state) {
  const BigFile& f = File();
  const uint64_t bytes = std::filesystem::file_size(f.path);
  const std::string command = "cp '" + f.path + "' '" + f.output + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}
BENCHMARK(CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The new track's coding alone: real-time factor = seconds of sound / seconds of coding.
void AudioCoding(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    uint64_t phase = 0;
    KivoCompSoundTrack sound{1, 44100, 16, 2, 4, &phase, ReadTones};
    KivoCompTrack track;
    KivoCompSetupTrack(&track, &sound, kFrames, kRate, 1, 0);
    for (uint32_t n = 0; n < kFrames; ++n) KivoCompWriteAudioPacket(&track, n, kRate, 1, nullptr);
    KivoCompFreeTrack(&track);
    seconds += double(kFrames) / kRate;
  }
  state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(AudioCoding)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
