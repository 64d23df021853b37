// 1080p denoise, temporal denoise, deinterlace, flips and rotations, on one thread and on the whole job
// pool (the argument is the thread count, 0 for the pool size):
// - FlipH, FlipV and RotateLeft of 8-bit B, G, R, A frames side by side with libyuv (ARGBMirror, ARGBCopy
//   of a bottom-up source, ARGBRotate by 270 degrees; one thread);
// - denoise (radius 2, strength 0.05) of 8-bit B, G, R, A and of float frames, deinterlace (mode 9) and
//   temporal denoise in Mpixel/s, without a reference.
// The frames are smooth gradients with a little noise, as a denoise sees them.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <random>
#include <vector>

#include "filters/filter_convert.h"
#include "filters/frame_job.h"
#include "filters/frame_passes.h"
#include "platform/job_pool.h"

namespace {

// Measures the frame filters on one shared set of 1080p buffers, in 8-bit and in float, with
// libyuv doing the same flips and rotation for comparison. Each filter benchmark first sets up the
// job pool for its thread argument, then fetches the buffers, and only then enters the timed loop,
// so neither step is timed. The buffers are built once and outlive each run, so outputs and the
// temporal history carry over from one benchmark to the next. Speed is reported as megapixels per
// second of wall time.
constexpr uint32_t kWidth = 1920, kHeight = 1080;

struct Frames {
  std::vector<uint8_t> bgra = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
  std::vector<uint8_t> bgraOut = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
  std::vector<float> floats = std::vector<float>(size_t(kWidth) * kHeight * 4);
  std::vector<float> floatsOut = std::vector<float>(size_t(kWidth) * kHeight * 4);
  std::vector<float> history = std::vector<float>(size_t(kWidth) * kHeight * 4);
  // The fixed seed gives the same noise in each run, so timings compare like with like. The
  // vectors above are already sized when this body starts.
  Frames() {
    std::mt19937 random(1);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        for (uint32_t c = 0; c < 4; ++c) {
          // Colour stays within 20 to 219, so noise of -3 to 3 can't wrap the byte. With x = 800,
          // y = 400, c = 1: 200 + 100 = 300, modulo 200 is 100, plus 20 gives 120. Alpha is a
          // constant 255 without noise.
          const int base = c == 3 ? 255 : int((x * (c + 1) / 8 + y / 4) % 200) + 20;
          bgra[4 * (size_t(y) * kWidth + x) + c] = uint8_t(c == 3 ? base : base + int(random() % 7) - 3);
        }
    // The float frame is the same picture converted, with 16 bytes per pixel (four floats). Format
    // code 4 marks float here and 2 marks 8-bit, as in the filter calls below.
    FilterConvertFrame(reinterpret_cast<uint8_t*>(floats.data()), kWidth * 16, 4, bgra.data(), kWidth * 4, 2, kWidth,
                       kHeight);
  }
};

Frames& TheFrames() {
  static Frames frames;
  return frames;
}

void UseThreads(benchmark::State& state) {
  // Read once, before the first limit is set here, so that argument 0 after a one-thread run
  // returns to the starting count.
  static const uint32_t cores = JobsWorkerCount();
  const uint32_t threads = state.range(0) ? uint32_t(state.range(0)) : cores;
  JobsSetWorkerLimit(threads);
  InputSetParallelFor(JobsRunAll, JobsWorkerCount());
  InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield, JobsDefaultWorkers(), 0);
  state.counters["threads"] = double(threads);
}

void SetPixelRate(benchmark::State& state) {
  // The library multiplies this by the iterations and divides by the time: 2.0736 Mpixel per frame
  // at 10 ms each gives about 207.
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

uint8_t* Bytes(std::vector<float>& v) { return reinterpret_cast<uint8_t*>(v.data()); }

void BM_Denoise8(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    FilterDenoise(f.bgraOut.data(), kWidth * 4, f.bgra.data(), kWidth, kHeight, kWidth * 4, 2, 0, 0.05f, 2, 1);
  SetPixelRate(state);
}

void BM_DenoiseFloat(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    FilterDenoise(Bytes(f.floatsOut), kWidth * 16, Bytes(f.floats), kWidth, kHeight, kWidth * 16, 4, 0, 0.05f, 2, 1);
  SetPixelRate(state);
}

void BM_FlipRotate(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  const int32_t flip = int32_t(state.range(1)), rotation = int32_t(state.range(2));
  // A quarter turn swaps the sides, so rows shrink from 7680 to 4320 bytes. There are then 1920 of
  // them, which fills bgraOut exactly.
  const int32_t pitch = int32_t(rotation ? kHeight : kWidth) * 4;
  for (auto _ : state)
    FilterFlipRotate(f.bgraOut.data(), pitch, f.bgra.data(), kWidth, kHeight, kWidth * 4, 2, flip, rotation);
  SetPixelRate(state);
}

// Argument: 1 FlipH, 2 FlipV, 3 RotateLeft (a quarter turn counterclockwise); libyuv runs on one thread.
void BM_Libyuv_FlipRotate(benchmark::State& state) {
  Frames& f = TheFrames();
  const int w = int(kWidth), h = int(kHeight);
  for (auto _ : state) {
    if (state.range(0) == 1)
      libyuv::ARGBMirror(f.bgra.data(), w * 4, f.bgraOut.data(), w * 4, w, h);
    else if (state.range(0) == 2)
      libyuv::ARGBCopy(f.bgra.data(), w * 4, f.bgraOut.data(), w * 4, w, -h);
    else
      libyuv::ARGBRotate(f.bgra.data(), w * 4, f.bgraOut.data(), h * 4, w, h, libyuv::kRotate270);
  }
  SetPixelRate(state);
}

void BM_Deinterlace8(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    FilterDeinterlace(f.bgraOut.data(), kWidth * 4, f.bgra.data(), kWidth, kHeight, kWidth * 4, 2, 0, 9, 1);
  SetPixelRate(state);
}

void BM_DeinterlaceFloat(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    FilterDeinterlace(Bytes(f.floatsOut), kWidth * 16, Bytes(f.floats), kWidth, kHeight, kWidth * 16, 4, 0, 9, 1);
  SetPixelRate(state);
}

void BM_TemporalDenoise8(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  // The history starts as zeros and isn't reset between iterations.
  for (auto _ : state)
    FilterTemporalDenoise(f.bgraOut.data(), kWidth * 4, f.bgra.data(), kWidth, kHeight, kWidth * 4, 2, 0, 0.03f,
                          f.history.data(), 1, 1);
  SetPixelRate(state);
}

void BM_TemporalDenoiseFloat(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    FilterTemporalDenoise(Bytes(f.floatsOut), kWidth * 16, Bytes(f.floats), kWidth, kHeight, kWidth * 16, 4, 0, 0.03f,
                          f.history.data(), 1, 1);
  SetPixelRate(state);
}

}  // namespace

// Wall time is needed because the default CPU time covers just the calling thread and would miss
// work done by pool threads.
BENCHMARK(BM_Denoise8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenoiseFloat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arguments are threads, flip, rotation. The first three match libyuv's 1, 2 and 3 in order; the
// last two repeat the horizontal flip and the rotation on the whole pool.
BENCHMARK(BM_FlipRotate)->Args({1, 1, 0})->Args({1, 2, 0})->Args({1, 0, 1})->Args({0, 1, 0})->Args({0, 0, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libyuv_FlipRotate)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Deinterlace8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeinterlaceFloat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemporalDenoise8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemporalDenoiseFloat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
