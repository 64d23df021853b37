// A 1080p row pass (cheap and heavy rows) run as a frame job through FrameJobWorker on the job pool,
// side by side in one run with the same pass as bare JobsRunAll participants and as OpenMP's
// "parallel for" (libgomp with gcc), on the same number of threads: the argument, or the machine's
// pool size for 0. Also the same rows on one thread with no pool, and the latency of an empty pass.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "filters/frame_job.h"
#include "platform/job_pool.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// The input is a fixed pattern that the passes only read, while each pass rewrites the whole
// output, so every iteration does the same work.
struct Frame {
  std::vector<uint8_t> in = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
  std::vector<uint8_t> out = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
  Frame() {
    // The sum is cut to its low byte: i = 1920 gives 13440 + 1 = 13441, stored as 129.
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + i / kWidth);
  }
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

// Cheap: a brightness lift over a 32-bit row, bound by memory.
void CheapRow(Frame& frame, int y) {
  const uint8_t* in = &frame.in[size_t(y) * kWidth * 4];
  uint8_t* out = &frame.out[size_t(y) * kWidth * 4];
  // The test keeps the sum within a byte: 239 becomes 255, and 240 would wrap to 0 without it.
  for (int x = 0; x < kWidth * 4; ++x) out[x] = uint8_t(in[x] > 239 ? 255 : in[x] + 16);
}

// Heavy: a gamma curve computed per sample.
void HeavyRow(Frame& frame, int y) {
  const uint8_t* in = &frame.in[size_t(y) * kWidth * 4];
  uint8_t* out = &frame.out[size_t(y) * kWidth * 4];
  // The sample is scaled to 0..1, raised to 1 / 2.2 and scaled back, with the fraction cut off:
  // 128 gives about 186.4, stored as 186.
  for (int x = 0; x < kWidth * 4; ++x) out[x] = uint8_t(255.0f * std::pow(in[x] * (1.0f / 255), 1.0f / 2.2f));
}

// Sets the pool, the frame-job dispatcher and OpenMP to one thread count. Returns the count the
// pool reports, which is what the "threads" counter shows, rather than the number asked for.
int UseThreads(int64_t threads) {
  // Read once, before the first limit is set here, so that an argument of 0 can go back to the
  // full count after a run with 2 or 4.
  static const uint32_t cores = JobsWorkerCount();
  JobsSetWorkerLimit(threads ? uint32_t(threads) : cores);
  // These take the worker count as a value, so they have to follow the change of the limit.
  InputSetParallelFor(JobsRunAll, JobsWorkerCount());
  InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield, JobsDefaultWorkers(), 0);
#ifdef _OPENMP
  omp_set_num_threads(int(JobsWorkerCount()));
#endif
  return int(JobsWorkerCount());
}

// Adapts a row function to the item signature of a frame job. The const_cast is valid because
// params points to the frame of TheFrame, which is not a const object.
template <void (*Row)(Frame&, int)>
void FrameJobRow(FrameJob* job, uint32_t index) {
  Row(*const_cast<Frame*>(static_cast<const Frame*>(job->params)), int(index));
}

template <void (*Row)(Frame&, int)>
void FrameJobRows(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  Frame& frame = TheFrame();
  for (auto _ : state) {
    FrameJob job{"Bench rows", FrameJobRow<Row>, kHeight, &frame, 0};
    FrameJobRun(&job);
  }
  benchmark::DoNotOptimize(frame.out.data());
  state.SetItemsProcessed(state.iterations() * kHeight);
}
// Wall time is what counts here, since the processor time of the calling thread alone would leave
// out the work of the others.
BENCHMARK(FrameJobRows<CheapRow>)->Name("FrameJob/rows_cheap")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
BENCHMARK(FrameJobRows<HeavyRow>)->Name("FrameJob/rows_heavy")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

// The same rows as bare JobsRunAll participants with their own counter and no poll.
template <void (*Row)(Frame&, int)>
struct BarePass {
  Frame* frame;
  // Hands out each row once. Relaxed order is enough because the counter passes on only an index
  // and no two rows write the same bytes.
  std::atomic<int> next{0};
  static void Run(void* argument, uint32_t) {
    auto* pass = static_cast<BarePass*>(argument);
    // Each participant stops at its first index past the end, so four of them leave the counter at
    // 1084.
    for (int y; (y = pass->next.fetch_add(1, std::memory_order_relaxed)) < kHeight;) Row(*pass->frame, y);
  }
};

template <void (*Row)(Frame&, int)>
void BareRows(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  Frame& frame = TheFrame();
  for (auto _ : state) {
    // A new pass for each iteration starts the counter at 0; a used one would offer no rows. It
    // lives on this stack, so JobsRunAll must not return while a participant still uses it.
    BarePass<Row> pass;
    pass.frame = &frame;
    JobsRunAll(BarePass<Row>::Run, &pass);
  }
  benchmark::DoNotOptimize(frame.out.data());
  state.SetItemsProcessed(state.iterations() * kHeight);
}
BENCHMARK(BareRows<CheapRow>)->Name("JobsRunAll/rows_cheap")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
BENCHMARK(BareRows<HeavyRow>)->Name("JobsRunAll/rows_heavy")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

// Here the argument picks the row function, 0 for cheap and 1 for heavy, not a thread count. The
// rows run on the calling thread without the pool.
void Serial(benchmark::State& state) {
  Frame& frame = TheFrame();
  for (auto _ : state)
    for (int y = 0; y < kHeight; ++y) state.range(0) ? HeavyRow(frame, y) : CheapRow(frame, y);
  benchmark::DoNotOptimize(frame.out.data());
  state.SetItemsProcessed(state.iterations() * kHeight);
}
BENCHMARK(Serial)->Name("Serial/rows_cheap")->Arg(0)->UseRealTime();
BENCHMARK(Serial)->Name("Serial/rows_heavy")->Arg(1)->UseRealTime();

void EmptyItem(FrameJob*, uint32_t) {}

void FrameJobEmptyPass(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  for (auto _ : state) {
    // With a count of zero there are no rows to work on, which leaves the cost of starting and
    // ending a job.
    FrameJob job{"Empty", EmptyItem, 0, nullptr, 0};
    FrameJobRun(&job);
  }
}
BENCHMARK(FrameJobEmptyPass)->Name("FrameJob/empty_pass")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

void BareEmptyPass(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  // The participants ignore their argument, so null will do.
  for (auto _ : state) JobsRunAll([](void*, uint32_t) {}, nullptr);
}
BENCHMARK(BareEmptyPass)->Name("JobsRunAll/empty_pass")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

#ifdef _OPENMP
template <void (*Row)(Frame&, int)>
void OpenMpRows(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  Frame& frame = TheFrame();
  for (auto _ : state) {
#pragma omp parallel for schedule(dynamic)
    // Dynamic scheduling without a chunk size hands out one row at a time, the closest match to
    // the shared counter of BarePass.
    for (int y = 0; y < kHeight; ++y) Row(frame, y);
  }
  benchmark::DoNotOptimize(frame.out.data());
  state.SetItemsProcessed(state.iterations() * kHeight);
}
BENCHMARK(OpenMpRows<CheapRow>)->Name("OpenMP/rows_cheap_dynamic")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
BENCHMARK(OpenMpRows<HeavyRow>)->Name("OpenMP/rows_heavy_dynamic")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

template <void (*Row)(Frame&, int)>
void OpenMpStaticRows(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  Frame& frame = TheFrame();
  for (auto _ : state) {
#pragma omp parallel for schedule(static)
    // Static scheduling divides the rows in advance, 270 in a block for each of four threads. No
    // counter is shared, but a slow thread holds up the end of the loop.
    for (int y = 0; y < kHeight; ++y) Row(frame, y);
  }
  benchmark::DoNotOptimize(frame.out.data());
  state.SetItemsProcessed(state.iterations() * kHeight);
}
BENCHMARK(OpenMpStaticRows<CheapRow>)->Name("OpenMP/rows_cheap_static")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
BENCHMARK(OpenMpStaticRows<HeavyRow>)->Name("OpenMP/rows_heavy_static")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

void OpenMpEmptyPass(benchmark::State& state) {
  state.counters["threads"] = UseThreads(state.range(0));
  for (auto _ : state) {
#pragma omp parallel
    // Each thread of the team runs this compiler barrier, so the region has a body and the time is
    // that of starting and joining the team.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(OpenMpEmptyPass)->Name("OpenMP/empty_pass")->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
#endif

}  // namespace
