// 1080p frame conversion and the tone pass, on one thread and on the whole job pool (the argument is
// the thread count, 0 for the pool size), side by side with a well-known library doing the same job:
// - code 0 -> 2 (B, G, R to B, G, R, A with alpha 255) against libyuv RGB24ToARGB;
// - code 2 -> 2 against libyuv ARGBCopy;
// - code 2 <-> 4 (8-bit sRGB to linear float and back) against stb_image_resize's scalar sRGB paths
//   (its decode table with alpha x 1/255, and stbir__linear_to_srgb_uchar with alpha rounded);
// - the tone pass (gamma on the sRGB signal of a float frame) against a per-pixel powf loop.
// The references run per row on the same frame-job core, so the thread counts compare like with like.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "filters/filter_convert.h"
#include "filters/filter_tone.h"
#include "filters/frame_job.h"
#include "platform/job_pool.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

struct Frames {
  std::vector<uint8_t> bgr = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3);
  std::vector<uint8_t> bgra = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
  std::vector<uint8_t> bgraOut = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
  std::vector<float> floats = std::vector<float>(size_t(kWidth) * kHeight * 4);
  std::vector<float> floatsOut = std::vector<float>(size_t(kWidth) * kHeight * 4);
  Frames() {
    std::mt19937 random(1);
    for (auto& b : bgr) b = uint8_t(random());
    for (auto& b : bgra) b = uint8_t(random());
    FilterConvertFrame(reinterpret_cast<uint8_t*>(floats.data()), kWidth * 16, 4, bgra.data(), kWidth * 4, 2, kWidth,
                       kHeight);
  }
};

Frames& TheFrames() {
  static Frames frames;
  return frames;
}

void UseThreads(benchmark::State& state) {
  static const uint32_t cores = JobsWorkerCount();
  JobsSetWorkerLimit(state.range(0) ? uint32_t(state.range(0)) : cores);
  InputSetParallelFor(JobsRunAll, JobsWorkerCount());
  InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield, JobsDefaultWorkers(), 0);
  state.counters["threads"] = double(JobsWorkerCount());
}

void SetPixelRate(benchmark::State& state) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Runs row(y) for every row on the registered dispatcher.
template <typename Row>
void EveryRow(const Row& row) {
  FrameJob job{"Reference rows", [](FrameJob* j, uint32_t y) { (*static_cast<const Row*>(j->params))(y); }, kHeight,
               &row, 0};
  FrameJobRun(&job);
}

uint8_t* Bytes(std::vector<float>& v) { return reinterpret_cast<uint8_t*>(v.data()); }

void BM_Convert0To2(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state) FilterConvertFrame(f.bgraOut.data(), kWidth * 4, 2, f.bgr.data(), kWidth * 3, 0, kWidth, kHeight);
  SetPixelRate(state);
}

void BM_Libyuv_RGB24ToARGB(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    EveryRow([&](uint32_t y) {
      libyuv::RGB24ToARGB(f.bgr.data() + size_t(y) * kWidth * 3, kWidth * 3, f.bgraOut.data() + size_t(y) * kWidth * 4,
                          kWidth * 4, kWidth, 1);
    });
  SetPixelRate(state);
}

void BM_Convert2To2(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state) FilterConvertFrame(f.bgraOut.data(), kWidth * 4, 2, f.bgra.data(), kWidth * 4, 2, kWidth, kHeight);
  SetPixelRate(state);
}

void BM_Libyuv_ARGBCopy(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    EveryRow([&](uint32_t y) {
      libyuv::ARGBCopy(f.bgra.data() + size_t(y) * kWidth * 4, kWidth * 4, f.bgraOut.data() + size_t(y) * kWidth * 4,
                       kWidth * 4, kWidth, 1);
    });
  SetPixelRate(state);
}

void BM_Convert2To4(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    FilterConvertFrame(Bytes(f.floatsOut), kWidth * 16, 4, f.bgra.data(), kWidth * 4, 2, kWidth, kHeight);
  SetPixelRate(state);
}

void BM_Stb_Srgb8ToFloat(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    EveryRow([&](uint32_t y) {
      const uint8_t* in = f.bgra.data() + size_t(y) * kWidth * 4;
      float* out = f.floatsOut.data() + size_t(y) * kWidth * 4;
      for (uint32_t x = 0; x < kWidth; ++x) {
        for (int c = 0; c < 3; ++c) out[4 * x + c] = stbir__srgb_uchar_to_linear_float[in[4 * x + c]];
        out[4 * x + 3] = float(in[4 * x + 3]) / stbir__max_uint8_as_float;
      }
    });
  SetPixelRate(state);
}

void BM_Convert4To2(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    FilterConvertFrame(f.bgraOut.data(), kWidth * 4, 2, Bytes(f.floats), kWidth * 16, 4, kWidth, kHeight);
  SetPixelRate(state);
}

void BM_Stb_FloatToSrgb8(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    EveryRow([&](uint32_t y) {
      const float* in = f.floats.data() + size_t(y) * kWidth * 4;
      uint8_t* out = f.bgraOut.data() + size_t(y) * kWidth * 4;
      for (uint32_t x = 0; x < kWidth; ++x) {
        for (int c = 0; c < 3; ++c) out[4 * x + c] = stbir__linear_to_srgb_uchar(in[4 * x + c]);
        out[4 * x + 3] = uint8_t(stbir__saturate(in[4 * x + 3]) * stbir__max_uint8_as_float + 0.5f);
      }
    });
  SetPixelRate(state);
}

void BM_ToneGamma(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    FilterTone(Bytes(f.floatsOut), kWidth * 16, Bytes(f.floats), kWidth, kHeight, kWidth * 16, 4, 0, 0, TONE_OP_GAMMA,
               0.8f, 1);
  SetPixelRate(state);
}

// Gamma on the sRGB signal the direct way: encode, power, decode, each channel of each pixel.
void BM_PowfLoopGamma(benchmark::State& state) {
  UseThreads(state);
  Frames& f = TheFrames();
  for (auto _ : state)
    EveryRow([&](uint32_t y) {
      const float* in = f.floats.data() + size_t(y) * kWidth * 4;
      float* out = f.floatsOut.data() + size_t(y) * kWidth * 4;
      for (uint32_t x = 0; x < kWidth; ++x) {
        for (int c = 0; c < 3; ++c) {
          float v = std::min(std::max(in[4 * x + c], 0.0f), 1.0f);
          out[4 * x + c] = FilterSrgbToLinear(std::pow(FilterLinearToSrgb(v), 0.8f));
        }
        out[4 * x + 3] = in[4 * x + 3];
      }
    });
  SetPixelRate(state);
}

#define ZEL_THREADS(name) BENCHMARK(name)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond)
ZEL_THREADS(BM_Convert0To2);
ZEL_THREADS(BM_Libyuv_RGB24ToARGB);
ZEL_THREADS(BM_Convert2To2);
ZEL_THREADS(BM_Libyuv_ARGBCopy);
ZEL_THREADS(BM_Convert2To4);
ZEL_THREADS(BM_Stb_Srgb8ToFloat);
ZEL_THREADS(BM_Convert4To2);
ZEL_THREADS(BM_Stb_FloatToSrgb8);
ZEL_THREADS(BM_ToneGamma);
ZEL_THREADS(BM_PowfLoopGamma);

}  // namespace
