// Numbered stills from the output writer: 100 frames of 1920 x 1080 (an ImageMagick plasma, made
// once) written as PNG, TGA and JPEG, with the write-behind ring on every core of the job pool and
// without a ring (one thread), side by side with a plain one-thread loop of libpng + zlib writes at
// the writer's PNG level (2) and filter (Paeth on every row). Frames per second as items per second.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/frame_job.h"
#include "media/output_writer.h"
#include "platform/job_pool.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kFrames = 100;

// A folder for the files of one run, removed with its contents at the end.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-writer-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

// B, G, R, A rows of the plasma, made once.
const std::vector<uint8_t>& Frame() {
  static std::vector<uint8_t> frame = [] {
    Folder folder;
    const std::string raw = (folder.path / "plasma.bgra").string();
    const std::string command = "convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " -seed 3 plasma:fractal -blur 0x1 -alpha off -depth 8 'bgra:" + raw + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ImageMagick failed: %s\n", command.c_str());
      std::exit(1);
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != size_t(kWidth) * kHeight * 4) std::exit(1);
    return bytes;
  }();
  return frame;
}

int32_t Quiet(const char*, int32_t) { return 0; }

// Argument: the ring's workers; 0 no ring (one thread), -1 every core of the job pool.
void WriteStills(benchmark::State& state, const char* extension) {
  const std::vector<uint8_t>& frame = Frame();
  const bool ring = state.range(0) != 0;
  const uint32_t workers = state.range(0) < 0 ? JobsWorkerCount() : uint32_t(state.range(0));
  WriterSetThreadPool(ring ? JobsStartAsync : nullptr, ring ? JobsWait : nullptr);
  InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield, ring ? workers : 1, 0);
  for (auto _ : state) {
    Folder folder;
    const std::string path = (folder.path / (std::string("out") + extension)).string();
    WriterRecord* r = WriterOpen(nullptr, path.c_str(), kFrames, 25, 1, kWidth, kHeight, kWidth, Quiet,
                                 WRITER_NO_OVERWRITE_QUESTION);
    if (!r) state.SkipWithError("open failed");
    for (uint32_t i = 0; r && i < kFrames; ++i) WriterWriteFrame(r, frame.data());
    int32_t failed = 0;
    state.counters["MB"] = double(WriterClose(r, &failed)) / 1e6;
    if (failed) state.SkipWithError("write error");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  state.counters["threads"] = ring ? workers : 1;
  WriterSetThreadPool(nullptr, nullptr);
}

// One RGB PNG by libpng + zlib at level 2 with the Paeth filter, from B, G, R, A rows.
bool SaveWithLibpng(const std::string& path, png_bytep* rows) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 2);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// The same 100 files written one after another in one thread.
void LibpngLoop(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame();
  std::vector<png_bytep> rows(kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) rows[y] = const_cast<png_bytep>(frame.data() + size_t(y) * kWidth * 4);
  for (auto _ : state) {
    Folder folder;
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "out%03u.png", i);
      const std::string path = (folder.path / name).string();
      if (!SaveWithLibpng(path, rows.data())) state.SkipWithError("libpng failed");
      bytes += std::filesystem::file_size(path);
    }
    state.counters["MB"] = double(bytes) / 1e6;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  state.counters["threads"] = 1;
}

}  // namespace

BENCHMARK_CAPTURE(WriteStills, png, ".png")->Arg(-1)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibpngLoop)->Name("libpng_zlib_png_one_thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WriteStills, tga, ".tga")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WriteStills, jpg, ".jpg")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
