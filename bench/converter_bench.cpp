// The converter side by side with the reference tools, in one run (pairs registered next to each
// other; run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=3 to interleave):
// a 10-minute 48,000 Hz stereo WAV copied and resampled to 44,100 Hz against sox doing the same, and
// 200 1080p PNG frames (a pan over a wallpaper photo) written as TGA stills against ImageMagick's
// mogrify -format tga on all cores. The inputs are made at the first run in the temporary folder and
// removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/switches.h"
#include "tools/converter/converter.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

const std::string& Folder() {
  static std::string folder;
  if (!folder.empty()) return folder;
  std::string pattern = (std::filesystem::temp_directory_path() / "zel-conv-bench-XXXXXX").string();
  folder = mkdtemp(pattern.data());
  std::atexit([] { std::filesystem::remove_all(folder); });
  return folder;
}

const std::string& Wav() {
  static std::string wav;
  if (wav.empty()) {
    wav = Folder() + "/ten.wav";
    if (!KivoCompSoxSynth(wav, "-r 48000 -c 2 -b 16", "600 sine 300 sine 500")) wav = "-";
  }
  return wav;
}

// The series shot001.png ... in a folder of its own, and a copy for mogrify to convert in place.
const std::string& Series() {
  static std::string series;
  if (series.empty()) {
    series = Folder() + "/series";
    std::filesystem::create_directory(series);
    KivoCompClip clip = KivoCompMakeSeries(series, 1920, 1080, 200);
    if (!clip.error.empty()) series = "-";
  }
  return series;
}

ToolExitCode Convert(const std::string& arguments) {
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "%s /O", arguments.c_str());
  return ConvWorker(text.data(), UI_NO_WINDOW);
}

void Shell(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_WavCopy_Converter(benchmark::State& state) {
  if (Wav() == "-") return state.SkipWithError("sox is missing");
  for (auto _ : state)
    if (Convert("\"" + Wav() + "\" \"" + Folder() + "/copy.wav\"") != 0) state.SkipWithError("conversion failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(Wav())));
}

void BM_WavCopy_Sox(benchmark::State& state) {
  if (Wav() == "-") return state.SkipWithError("sox is missing");
  for (auto _ : state) Shell(state, "sox '" + Wav() + "' '" + Folder() + "/sox-copy.wav'");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(Wav())));
}

void BM_WavTo44100_Converter(benchmark::State& state) {
  if (Wav() == "-") return state.SkipWithError("sox is missing");
  for (auto _ : state)
    if (Convert("\"" + Wav() + "\" \"" + Folder() + "/rate.wav\" /OutputSndRate44100") != 0)
      state.SkipWithError("conversion failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(Wav())));
}

void BM_WavTo44100_Sox(benchmark::State& state) {
  if (Wav() == "-") return state.SkipWithError("sox is missing");
  for (auto _ : state) Shell(state, "sox '" + Wav() + "' -r 44100 '" + Folder() + "/sox-rate.wav'");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(Wav())));
}

void BM_PngToTga_Converter(benchmark::State& state) {
  if (Series() == "-") return state.SkipWithError("the photo or ImageMagick is missing");
  for (auto _ : state)
    if (Convert("\"" + Series() + "/shot???.png\" \"" + Folder() + "/out.tga\" /NoAudio") != 0)
      state.SkipWithError("conversion failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}

void BM_PngToTga_Mogrify(benchmark::State& state) {
  if (Series() == "-") return state.SkipWithError("the photo or ImageMagick is missing");
  const std::string out = Folder() + "/mogrify";
  std::filesystem::create_directory(out);
  for (auto _ : state) Shell(state, "mogrify -path '" + out + "' -format tga '" + Series() + "'/shot*.png");
  state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}

BENCHMARK(BM_WavCopy_Converter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WavCopy_Sox)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WavTo44100_Converter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WavTo44100_Sox)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngToTga_Converter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PngToTga_Mogrify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
