// The Korvane compressor beside ImageMagick and gifsicle making an optimised 256-colour GIF of the same
// frames, in one run: 60 frames of 640 x 480 (a pan over a wallpaper photo) as a PNG series. The
// compressor's run is split into shares: reading the frames and choosing their palettes (both done
// once per pass, so twice) against the whole command; the rest is the two passes' own work. Each
// side reports its seconds, its file's bytes and the mean PSNR of its frames against the series.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvane/encode/korva_comp_palette.h"
#include "korvane/testing/korva_test_decode.h"
#include "media/input.h"
#include "media/input_read.h"
#include "shell/switches.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"
#include "tools/korva_compress/korva_comp_read.h"
#include "tools/korva_compress/korva_compress_command.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 60;

struct Series {
  std::string folder;
  KivoCompClip clip;
};

// A non-empty folder marks the series as made, so the PNG files are written on the first call
// only. A failure to make them stays in clip.error, which Ready turns into a skipped benchmark.
const Series& TheSeries() {
  static Series series;
  if (!series.folder.empty()) return series;
  std::string pattern = (std::filesystem::temp_directory_path() / "zel-korva-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs a writable string.
  series.folder = mkdtemp(pattern.data());
  // Registered after the static series was constructed, so at exit it runs before that object is
  // destroyed and the folder name is still there to read.
  std::atexit([] { std::filesystem::remove_all(series.folder); });
  series.clip = KivoCompMakeSeries(series.folder, kWidth, kHeight, kFrames);
  InputUseJobPool(JobsDefaultWorkers(), 0);  // as the command reads
  return series;
}

std::string Pattern() { return TheSeries().folder + "/shot???.png"; }

// A file that does not open gives an empty vector, which the size test in
// BM_ImageMagickAndGifsicle rejects.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// PSNR of R, G, B pixels against frame n of the series (B, G, R, A).
double Psnr(const uint8_t* rgb, uint32_t n) {
  const std::vector<uint8_t> source = KivoCompClipFrame(TheSeries().clip, n);
  double sum = 0;
  // The two pixel orders run opposite ways: c = 0 (red) is at offset 2 of the source pixel and c =
  // 2 (blue) at offset 0. The fourth source byte is left out of the sum.
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
    for (int c = 0; c < 3; ++c) sum += std::pow(double(rgb[3 * i + c]) - source[4 * i + 2 - c], 2);
  const double mse = sum / (3.0 * kWidth * kHeight);
  // Identical pictures would divide by zero, so they count as 99 dB. A mean square error of 65.025
  // gives a ratio of 1000, which is 30 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// On false the error is already recorded in the state, and the caller has to return before it
// touches the series.
bool Ready(benchmark::State& state) {
  if (TheSeries().clip.error.empty()) return true;
  state.SkipWithError(TheSeries().clip.error.c_str());
  return false;
}

// Carried from one benchmark to the next: BM_KorvaReadFrames sets the first,
// BM_KorvaReadAndChoosePalettes subtracts it to get the second, and BM_KorvaCompressCommand uses
// both. They must run in the order they are registered; if a filter leaves out the first two, both
// stay 0 and passesShare comes out as 1.
double readSeconds = 0, paletteSeconds = 0;

int32_t Quiet(const char*, int32_t) { return 0; }

void BM_KorvaReadFrames(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    // A clock of its own, because the later benchmarks need this duration and cannot get at the
    // library's timing.
    const auto start = std::chrono::steady_clock::now();
    InputRecord* input = InputOpen(Pattern().c_str(), INPUT_DELIVER_8BIT, 0, 0, 0, 0, nullptr, 0, nullptr, "", Quiet);
    if (!input) return state.SkipWithError("the series does not open");
    for (uint32_t n = 0; n < kFrames; ++n) InputReadFrame(input);
    InputClose(input);
    readSeconds = Seconds(start);
  }
}
BENCHMARK(BM_KorvaReadFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KorvaReadAndChoosePalettes(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    InputRecord* input = InputOpen(Pattern().c_str(), INPUT_DELIVER_8BIT, 0, 0, 0, 0, nullptr, 0, nullptr, "", Quiet);
    if (!input) return state.SkipWithError("the series does not open");
    const std::string pattern = Pattern();
    KorvaCompPaletteReader reader{};
    // The reader keeps a bare pointer into the string, hence the named local instead of the
    // temporary that Pattern() returns.
    reader.inputPath = pattern.c_str();
    reader.flags = INPUT_DELIVER_8BIT;
    reader.message = Quiet;
    KorvaCompPaletteState* palette = KorvaCompPaletteCreate(KorvaPaletteSwitches{}, kWidth, kHeight, JobsRunAll,
                                                            JobsWorkerCount(), Quiet, KorvaCompPaletteSourceOf(&reader));
    bool changed;
    for (uint32_t n = 0; n < kFrames; ++n) KorvaCompReadFrame(input, palette, &changed);
    KorvaCompPaletteFree(palette);
    InputClose(input);
    // This loop reads the same frames as BM_KorvaReadFrames, so taking that time off leaves the
    // palettes' part: 2.0 s here and 0.5 s there give 1.5 s.
    paletteSeconds = Seconds(start) - readSeconds;
  }
}
BENCHMARK(BM_KorvaReadAndChoosePalettes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KorvaCompressCommand(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string output = TheSeries().folder + "/out.krv";
  double seconds = 0;
  for (auto _ : state) {
    // The command line is built before the clock starts, in a writable buffer of SWITCH_TEXT_SIZE
    // characters.
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "\"%s\" \"%s\" /o", Pattern().c_str(), output.c_str());
    const auto start = std::chrono::steady_clock::now();
    if (KorvaCompWork(text.data(), UI_NO_WINDOW) != 0) return state.SkipWithError("the command failed");
    seconds = Seconds(start);
  }
  // Decoding and comparing come after the loop, so they add nothing to the reported time.
  KorvaTestDecoded decoded;
  if (!KorvaTestDecodeFile(ReadAll(output), &decoded)) return state.SkipWithError("the output does not decode");
  double psnr = 0;
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  for (uint32_t n = 0; n < kFrames; ++n) {
    // Each frame has its own palette of three-byte entries: a pixel of index 7 takes bytes 21, 22
    // and 23.
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
      for (int c = 0; c < 3; ++c) rgb[3 * i + c] = decoded.palettes[n][3 * decoded.pictures[n][i] + c];
    // Averages the decibels of the frames, not their errors: frames of 30 and 40 dB give 35.
    psnr += Psnr(rgb.data(), n) / kFrames;
  }
  state.counters["seconds"] = seconds;
  state.counters["bytes"] = double(std::filesystem::file_size(output));
  state.counters["meanPSNR"] = psnr;
  // Doubled because the command does this work in both of its passes. With 0.5 s of reading, 1.5 s
  // of palettes and a command of 10 s, the shares are 0.1, 0.3 and 0.6.
  state.counters["readShare"] = 2 * readSeconds / seconds;
  state.counters["paletteShare"] = 2 * paletteSeconds / seconds;
  state.counters["passesShare"] = 1 - 2 * (readSeconds + paletteSeconds) / seconds;
}
BENCHMARK(BM_KorvaCompressCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ImageMagick: 256 colours without dithering, frames reduced to their changed rectangles; then
// gifsicle's strongest optimisation.
void BM_ImageMagickAndGifsicle(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string& folder = TheSeries().folder;
  double seconds = 0;
  for (auto _ : state) {
    // Changing the folder first lets the shell expand shot*.png there, in sorted order. The &&
    // chain stops at the first step that fails, and the status tested below shows it.
    const std::string command = "cd '" + folder + "' && convert shot*.png -colors 256 +dither -layers Optimize made.gif" +
                                " && gifsicle -O3 made.gif -o out.gif";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("convert or gifsicle failed");
    seconds = Seconds(start);
  }
  const std::string rgbName = folder + "/gif.rgb";
  // The optimised GIF holds only changed rectangles, so -coalesce rebuilds whole frames. They are
  // written as raw three-byte pixels, one frame after the other.
  if (std::system(("convert '" + folder + "/out.gif' -coalesce -depth 8 'rgb:" + rgbName + "'").c_str()) != 0)
    return state.SkipWithError("the GIF does not read back");
  const std::vector<uint8_t> rgb = ReadAll(rgbName);
  const size_t frameBytes = size_t(kWidth) * kHeight * 3;
  // 640 x 480 x 3 is 921600 bytes a frame, 55296000 for all 60. The exact match keeps the frame
  // offsets below inside the buffer and also fails a GIF whose frame count differs.
  if (rgb.size() != frameBytes * kFrames) return state.SkipWithError("the GIF has another size");
  double psnr = 0;
  for (uint32_t n = 0; n < kFrames; ++n) psnr += Psnr(rgb.data() + n * frameBytes, n) / kFrames;
  state.counters["seconds"] = seconds;
  state.counters["bytes"] = double(std::filesystem::file_size(folder + "/out.gif"));
  state.counters["meanPSNR"] = psnr;
}
// Real time is needed here because the work happens in child processes, whose processor time is
// not counted as this thread's.
BENCHMARK(BM_ImageMagickAndGifsicle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
