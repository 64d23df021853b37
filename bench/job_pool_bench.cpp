// Row passes over a 1080p frame and empty passes on the job pool, side by side with OpenMP's
// "parallel for" on the same number of threads: the argument, or the machine's pool size for 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "platform/job_pool.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Frame {
  std::vector<uint8_t> in = std::vector<uint8_t>(size_t(kWidth) * kHeight);
  std::vector<uint8_t> out = std::vector<uint8_t>(size_t(kWidth) * kHeight);
  Frame() {
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + i / kWidth);
  }
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

// Cheap: a brightness lift, about a nanosecond per row's pixel group, bound by memory.
void CheapRow(Frame& frame, int y) {
  const uint8_t* in = &frame.in[size_t(y) * kWidth];
  uint8_t* out = &frame.out[size_t(y) * kWidth];
  for (int x = 0; x < kWidth; ++x) out[x] = uint8_t(in[x] > 239 ? 255 : in[x] + 16);
}

// Heavy: a gamma curve computed per pixel.
void HeavyRow(Frame& frame, int y) {
  const uint8_t* in = &frame.in[size_t(y) * kWidth];
  uint8_t* out = &frame.out[size_t(y) * kWidth];
  for (int x = 0; x < kWidth; ++x) out[x] = uint8_t(255.0f * std::pow(in[x] * (1.0f / 255), 1.0f / 2.2f));
}

// Sets the pool to `threads` participants (0: as many as the machine has cores) and returns the count.
int UseThreads(int64_t threads) {
  static const uint32_t cores = JobsWorkerCount();
  JobsSetWorkerLimit(threads ? uint32_t(threads) : cores);
#ifdef _OPENMP
  omp_set_num_threads(int(JobsWorkerCount()));
#endif
  return int(JobsWorkerCount());
}

// The pool's pass: every participant takes rows by an atomic next-index counter.
template <void (*Row)(Frame&, int)>
struct RowPass {
  Frame* frame;
  std::atomic<int> next{0};
  static void Run(void* argument, uint32_t) {
    auto* pass = static_cast<RowPass*>(argument);
    for (int y; (y = pass->next.fetch_add(1, std::memory_order_relaxed)) < kHeight;) Row(*pass->frame, y);
  }
};

template <void (*Row)(Frame&, int)>
void PoolRows(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  Frame& frame = TheFrame();
  for (auto _ : state) {
    RowPass<Row> pass;
    pass.frame = &frame;
    JobsRunAll(RowPass<Row>::Run, &pass);
  }
  benchmark::DoNotOptimize(frame.out.data());
  state.SetItemsProcessed(state.iterations() * kHeight);
}
BENCHMARK(PoolRows<CheapRow>)->Name("Pool/rows_cheap")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
BENCHMARK(PoolRows<HeavyRow>)->Name("Pool/rows_heavy")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

void PoolEmptyPass(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  for (auto _ : state) JobsRunAll([](void*, uint32_t) {}, nullptr);
}
BENCHMARK(PoolEmptyPass)->Name("Pool/empty_pass")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

void Serial(benchmark::State& state) {
  Frame& frame = TheFrame();
  for (auto _ : state)
    for (int y = 0; y < kHeight; ++y) state.range(0) ? HeavyRow(frame, y) : CheapRow(frame, y);
  benchmark::DoNotOptimize(frame.out.data());
  state.SetItemsProcessed(state.iterations() * kHeight);
}
BENCHMARK(Serial)->Name("Serial/rows_cheap")->Arg(0)->UseRealTime();
BENCHMARK(Serial)->Name("Serial/rows_heavy")->Arg(1)->UseRealTime();

#ifdef _OPENMP
template <void (*Row)(Frame&, int), bool kDynamic>
void OpenMpRows(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  Frame& frame = TheFrame();
  for (auto _ : state) {
    if (kDynamic) {
#pragma omp parallel for schedule(dynamic)
      for (int y = 0; y < kHeight; ++y) Row(frame, y);
    } else {
#pragma omp parallel for schedule(static)
      for (int y = 0; y < kHeight; ++y) Row(frame, y);
    }
  }
  benchmark::DoNotOptimize(frame.out.data());
  state.SetItemsProcessed(state.iterations() * kHeight);
}
BENCHMARK(OpenMpRows<CheapRow, false>)->Name("OpenMP/rows_cheap_static")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
BENCHMARK(OpenMpRows<CheapRow, true>)->Name("OpenMP/rows_cheap_dynamic")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
BENCHMARK(OpenMpRows<HeavyRow, false>)->Name("OpenMP/rows_heavy_static")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
BENCHMARK(OpenMpRows<HeavyRow, true>)->Name("OpenMP/rows_heavy_dynamic")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

void OpenMpEmptyPass(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  for (auto _ : state) {
#pragma omp parallel
    benchmark::ClobberMemory();
  }
}
BENCHMARK(OpenMpEmptyPass)->Name("OpenMP/empty_pass")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
#endif

}  // namespace
