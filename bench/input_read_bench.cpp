// Frames of a 1080p main-format file delivered as B, G, R, A: by InputReadFrame (the reader's cost on
// top of the decode and conversion) against the run-time library's own decode-and-convert loop, both on
// the calling thread; and InputReadFrame on the pool. Then the "Kivo to BGRA" bands on the pool against
// libyuv's I420ToARGB over the same 32-row bands of the same planes under OpenMP "parallel for", on 1
// thread and on all (argument 0). The file (8 frames of the test frame writer) is written once and
// removed when the program ends.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "media/input.h"
#include "media/input_passes.h"
#include "media/input_read.h"
#include "platform/job_pool.h"
#include "platform/testing/test_temp_folder.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 8;

const std::string& FileName() {
  static TestTempFolder* folder = [] {
    KivoInstallDecoders();
    auto* f = new TestTempFolder;
    std::atexit([] { delete folder; });
    return f;
  }();
  static const std::string name = [] {
    const KivoTestFile file = KivoTestMakeFile(kWidth, kHeight, kFrames, 12, [](int n) {
      return Kivo2TestMakePicture(kWidth, kHeight, [n](int p, int x, int y) {
        return 128 + int(90 * std::sin((x + 7 * n) * 0.021 + p) * std::cos(y * 0.017 + n * 0.1));
      });
    });
    if (!file.error.empty()) std::abort();
    folder->Write("film.kv2", std::string(file.bytes.begin(), file.bytes.end()));
    return folder->Name("film.kv2");
  }();
  return name;
}

void UsePool(int64_t threads) {
  static const uint32_t cores = JobsWorkerCount();
  JobsSetWorkerLimit(threads ? uint32_t(threads) : cores);
  InputSetParallelFor(JobsRunAll, JobsWorkerCount());
#ifdef _OPENMP
  omp_set_num_threads(int(JobsWorkerCount()));
#endif
}

void NoPool() { InputSetParallelFor(nullptr, 1); }

void Reader(benchmark::State& state) {
  InputRecord* r = InputOpen(FileName().c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
  if (!r) return state.SkipWithError("open failed");
  for (auto _ : state) {
    if (r->end) InputRewind(r);
    InputReadFrame(r);
    benchmark::DoNotOptimize(r->outputBuffer);
  }
  InputClose(r);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReaderOneThread(benchmark::State& state) {
  NoPool();
  Reader(state);
}

void BM_ReaderOnThePool(benchmark::State& state) {
  UsePool(state.range(0));
  Reader(state);
  InputStopDecodeThreads();
  NoPool();
}

void BM_LibraryLoopOneThread(benchmark::State& state) {
  NoPool();
  HKIVO h = KivoOpen(FileName().c_str(), KIVO_OPEN_NO_IO_THREAD);
  if (!h) return state.SkipWithError("open failed");
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    KivoDecodeFrame(h);
    KivoConvertFrame(h, pixels.data(), kWidth * 4, kHeight, 0, 0, 5);
    KivoAdvanceFrame(h);
    benchmark::DoNotOptimize(pixels.data());
  }
  KivoClose(h);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A decoded key frame for the band comparisons.
HKIVO DecodedFrame() {
  HKIVO h = KivoOpen(FileName().c_str(), KIVO_OPEN_NO_IO_THREAD);
  if (h) KivoDecodeFrame(h);
  return h;
}

void BM_KivoToBgraBands(benchmark::State& state) {
  HKIVO h = DecodedFrame();
  if (!h) return state.SkipWithError("open failed");
  UsePool(state.range(0));
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    InputKivoToBgra(h, pixels.data(), kWidth * 4, kHeight);
    benchmark::DoNotOptimize(pixels.data());
  }
  NoPool();
  KivoClose(h);
  state.counters["threads"] = double(state.range(0) ? state.range(0) : JobsWorkerCount());
}

void BM_LibyuvI420ToARGBBands(benchmark::State& state) {
  HKIVO h = DecodedFrame();
  if (!h) return state.SkipWithError("open failed");
  UsePool(state.range(0));
  const KivoPlane* p = h->frameBuffers->buffers[h->frameBuffers->currentBuffer];
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  const int bands = (kHeight + 31) / 32;
  for (auto _ : state) {
#pragma omp parallel for schedule(dynamic)
    for (int b = 0; b < bands; ++b) {
      const int y = 32 * b, rows = std::min(32, kHeight - y);
      libyuv::I420ToARGB(p[KIVO_PLANE_Y].data + size_t(y) * p[KIVO_PLANE_Y].pitch, int(p[KIVO_PLANE_Y].pitch),
                         p[KIVO_PLANE_CB].data + size_t(y / 2) * p[KIVO_PLANE_CB].pitch, int(p[KIVO_PLANE_CB].pitch),
                         p[KIVO_PLANE_CR].data + size_t(y / 2) * p[KIVO_PLANE_CR].pitch, int(p[KIVO_PLANE_CR].pitch),
                         pixels.data() + size_t(y) * kWidth * 4, kWidth * 4, kWidth, rows);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  NoPool();
  KivoClose(h);
}

BENCHMARK(BM_ReaderOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryLoopOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderOnThePool)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KivoToBgraBands)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LibyuvI420ToARGBBands)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
