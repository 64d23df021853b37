// A series of 200 1080p PNG stills read through the input reader as a list, with the read-ahead on
// one worker and on all, against libpng decoding the same files in a serial loop and under OpenMP
// "parallel for" (the ceiling: every core decoding, nothing else). A last run leaves the reader only
// 64 MB of the budget and reports the peak charge and the peak resident size while it reads.
//
// The frames are windows of a Debian wallpaper photo (plasma-workspace-wallpapers), each moved a few
// pixels, written once into a temporary folder that is removed when the program ends.
#include <benchmark/benchmark.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/frame_job.h"
#include "media/input.h"
#include "media/input_budget.h"
#include "media/input_read.h"
#include "platform/job_pool.h"
#include "platform/testing/test_temp_folder.h"
#include "stillimage/testing/libpng_reference.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kFrames = 200;
constexpr const char* kPhoto = "/usr/share/wallpapers/Altai/contents/images/5120x2880.png";

Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TestTempFolder* gFolder = nullptr;

// The names of the frames, written on first use.
const std::vector<std::string>& Files() {
  static const std::vector<std::string> files = [] {
    gFolder = new TestTempFolder;
    std::atexit([] { delete gFolder; });
    Reference photo = DecodeWithLibpng(ReadFile(kPhoto));
    if (!photo.ok || photo.width < kWidth + 2 * kFrames || photo.height < kHeight + kFrames) {
      std::fprintf(stderr, "%s is missing (Debian plasma-workspace-wallpapers); using a drawn picture\n", kPhoto);
      photo.width = kWidth + 2 * kFrames;
      photo.height = kHeight + kFrames;
      photo.pixels.resize(size_t(photo.width) * photo.height);
      for (size_t i = 0; i < photo.pixels.size(); ++i) photo.pixels[i] = uint32_t(i * 2654435761u >> 8) | 0xFF000000u;
    }
    std::vector<std::string> names;
    std::vector<uint32_t> window(size_t(kWidth) * kHeight);
    for (uint32_t n = 0; n < kFrames; ++n) {
      for (uint32_t y = 0; y < kHeight; ++y)
        std::copy_n(&photo.pixels[size_t(y + n) * photo.width + 2 * n], kWidth, &window[size_t(y) * kWidth]);
      const Bytes png = EncodeWithLibpng(window, kWidth, kHeight, false, false, 3);
      char name[32];
      std::snprintf(name, sizeof name, "f%03u.png", n + 1);
      gFolder->Write(name, std::string(png.begin(), png.end()));
      names.push_back(gFolder->Name(name));
    }
    return names;
  }();
  return files;
}

std::string SeriesName() {
  Files();
  return gFolder->Name("f???.png*1-200");
}

// threads 0: all of the pool.
void UsePool(int64_t threads) {
  static const uint32_t cores = JobsWorkerCount();
  JobsSetWorkerLimit(threads ? uint32_t(threads) : cores);
  InputSetParallelFor(JobsRunAll, JobsWorkerCount());
  InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield,
                     threads == 1 ? 1 : JobsDefaultWorkers(), 0);
#ifdef _OPENMP
  omp_set_num_threads(int(JobsWorkerCount()));
#endif
}

// Reads the whole series once; the largest reader charge seen.
uint64_t ReadSeries(benchmark::State& state) {
  InputRecord* r = InputOpen(SeriesName().c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
  if (!r) {
    state.SkipWithError("open failed");
    return 0;
  }
  uint64_t peak = 0;
  while (!r->end && InputReadFrame(r)) {
    benchmark::DoNotOptimize(r->outputBuffer);
    peak = std::max(peak, InputBudgetUsed(INPUT_SIDE_READER));
  }
  InputClose(r);
  return peak;
}

void BM_ListRead(benchmark::State& state) {
  UsePool(state.range(0));
  for (auto _ : state) ReadSeries(state);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

void BM_LibpngSerial(benchmark::State& state) {
  const std::vector<std::string>& files = Files();
  for (auto _ : state)
    for (const std::string& name : files) benchmark::DoNotOptimize(DecodeWithLibpng(ReadFile(name)).pixels.data());
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

void BM_LibpngOpenMP(benchmark::State& state) {
  const std::vector<std::string>& files = Files();
  UsePool(state.range(0));
  for (auto _ : state) {
#pragma omp parallel for schedule(dynamic)
    for (int i = 0; i < int(files.size()); ++i)
      benchmark::DoNotOptimize(DecodeWithLibpng(ReadFile(files[size_t(i)])).pixels.data());
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

// The peak resident size in MB since the last reset.
double PeakResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

void BM_ListReadSmallBudget(benchmark::State& state) {
  UsePool(0);
  // The writer's side takes all but 64 MB of the budget.
  const int64_t writer = int64_t(InputBudgetLimit()) - (int64_t{64} << 20);
  InputBudgetCharge(INPUT_SIDE_WRITER, writer);
  uint64_t peak = 0;
  double before = 0, after = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    before = PeakResidentMb();
    peak = std::max(peak, ReadSeries(state));
    after = PeakResidentMb();
  }
  InputBudgetCharge(INPUT_SIDE_WRITER, -writer);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
  state.counters["peak_charge_MB"] = double(peak) / (1 << 20);
  state.counters["peak_rss_growth_MB"] = after - before;
}

}  // namespace

BENCHMARK(BM_ListRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LibpngSerial)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LibpngOpenMP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ListReadSmallBudget)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
