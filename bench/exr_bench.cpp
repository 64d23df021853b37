// OpenEXR speed on a 4096 x 2160 HALF RGBA photo, side by side with OpenEXR's library on one thread
// (setGlobalThreadCount(0), as this reader and writer work on the calling thread): reading the ZIP
// and PIZ files the library wrote (ours into float B, G, R, A; the library into its HALF Rgba pixels
// and, the same job as ours, into float slices) and writing ZIP (ours from float pixels, the library
// from its HALF pixels). MB/s count 8 bytes a pixel; "bytes" is the file's size.
#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media/exr_image.h"
#include "media/output_backends.h"
#include "media/testing/exr_test_files.h"
#include "platform/testing/test_temp_folder.h"

namespace {

constexpr int32_t kWidth = 4096, kHeight = 2160;
constexpr int64_t kPixelBytes = int64_t(kWidth) * kHeight * 8;

struct Inputs {
  TestTempFolder folder;
  std::vector<float> bgra;         // our writer's input
  std::vector<Imf::Rgba> rgba;     // the library's writer's input
  std::vector<float> floatOut;     // the float readers' output
  std::vector<Imf::Rgba> rgbaOut;  // the library's HALF reader's output
  bool ready = false;
};

Inputs& Shared() {
  static Inputs in;
  if (in.ready) return in;
  Imf::setGlobalThreadCount(0);
  const ExrTestImage photo = ExrTestPhoto(kWidth, kHeight, {"A", "B", "G", "R"}, 1);
  if (photo.samples.empty()) {
    std::fprintf(stderr, "plasma-workspace-wallpapers is missing\n");
    std::exit(1);
  }
  const size_t pixels = size_t(kWidth) * kHeight;
  in.bgra.resize(pixels * 4);
  in.rgba.resize(pixels);
  in.floatOut.resize(pixels * 4);
  in.rgbaOut.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const float a = photo.samples[0][i], b = photo.samples[1][i], g = photo.samples[2][i], r = photo.samples[3][i];
    in.bgra[4 * i] = b, in.bgra[4 * i + 1] = g, in.bgra[4 * i + 2] = r, in.bgra[4 * i + 3] = a;
    in.rgba[i] = Imf::Rgba(r, g, b, a);
  }
  for (auto [name, compression] : {std::pair{"zip.exr", Imf::ZIP_COMPRESSION}, {"piz.exr", Imf::PIZ_COMPRESSION}}) {
    Imf::RgbaOutputFile file(in.folder.Name(name).c_str(), kWidth, kHeight, Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1,
                             Imf::INCREASING_Y, compression);
    file.setFrameBuffer(in.rgba.data(), 1, kWidth);
    file.writePixels(kHeight);
  }
  in.ready = true;
  return in;
}

void Finish(benchmark::State& state, const std::string& path) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kPixelBytes);
  state.counters["bytes"] = double(std::filesystem::file_size(path));
}

void ReadOurs(benchmark::State& state, const char* name) {
  Inputs& in = Shared();
  const std::string path = in.folder.Name(name);
  std::vector<float>& out = in.floatOut;
  for (auto _ : state) {
    if (ExrReadImage(out.data(), kWidth, kHeight, path.c_str(), nullptr) != EXR_OK) state.SkipWithError("read");
    benchmark::ClobberMemory();
  }
  Finish(state, path);
}

void ReadLibraryRgba(benchmark::State& state, const char* name) {
  Inputs& in = Shared();
  const std::string path = in.folder.Name(name);
  std::vector<Imf::Rgba>& out = in.rgbaOut;
  for (auto _ : state) {
    Imf::RgbaInputFile file(path.c_str(), 1);
    file.setFrameBuffer(out.data(), 1, kWidth);
    file.readPixels(0, kHeight - 1);
    benchmark::ClobberMemory();
  }
  Finish(state, path);
}

void ReadLibraryFloat(benchmark::State& state, const char* name) {
  Inputs& in = Shared();
  const std::string path = in.folder.Name(name);
  std::vector<float>& out = in.floatOut;
  for (auto _ : state) {
    Imf::InputFile file(path.c_str(), 1);
    Imf::FrameBuffer frame;
    const char* names[4] = {"B", "G", "R", "A"};
    for (int s = 0; s < 4; ++s)
      frame.insert(names[s], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(out.data() + s), 16, 16 * kWidth));
    file.setFrameBuffer(frame);
    file.readPixels(0, kHeight - 1);
    benchmark::ClobberMemory();
  }
  Finish(state, path);
}

const ExrChromaticities kRec709 = {{0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}};

void WriteOurs(benchmark::State& state) {
  Inputs& in = Shared();
  const std::string path = in.folder.Name("ours.exr");
  for (auto _ : state)
    if (ExrWriteImage(in.bgra.data(), kWidth * 16, kWidth, kHeight, 1, &kRec709, path.c_str()) != EXR_OK)
      state.SkipWithError("write");
  Finish(state, path);
}

void WriteLibrary(benchmark::State& state) {
  Inputs& in = Shared();
  const std::string path = in.folder.Name("library.exr");
  for (auto _ : state) {
    Imf::RgbaOutputFile file(path.c_str(), kWidth, kHeight, Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1,
                             Imf::INCREASING_Y, Imf::ZIP_COMPRESSION, 1);
    file.setFrameBuffer(in.rgba.data(), 1, kWidth);
    file.writePixels(kHeight);
  }
  Finish(state, path);
}

BENCHMARK_CAPTURE(ReadOurs, zip, "zip.exr")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadLibraryRgba, zip, "zip.exr")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadLibraryFloat, zip, "zip.exr")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadOurs, piz, "piz.exr")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadLibraryRgba, piz, "piz.exr")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadLibraryFloat, piz, "piz.exr")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
