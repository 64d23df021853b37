// One horizontal axis of a 2160-row float image (3840 -> 1920 and 1920 -> 3840, 3 and 4 channels)
// on one thread: our samplers and horizontal gather kernels (scalar and the process's level) against
// stb_image_resize doing the same one-axis job. stb has no one-axis entry: stbir_resize with the box
// filter on the unscaled vertical axis (one tap per row) is the same job; stbir_resize_float with its
// defaults (a four-tap cubic on the unscaled axis) is timed too. Plans are built outside the timed
// loop; stb sets its own up inside each call. Reports ns per output pixel.
#include <benchmark/benchmark.h>

#include <vector>

#include "filters/testing/resize_test_support.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace {

constexpr int kRows = 2160;

struct Job {
  int in_w, out_w, channels;
  std::vector<float> in, out;
};

Job& SharedJob(int in_w, int out_w, int channels) {
  static std::vector<Job*> jobs;
  for (Job* j : jobs)
    if (j->in_w == in_w && j->out_w == out_w && j->channels == channels) return *j;
  Job* j = new Job{in_w, out_w, channels, {}, {}};
  // Room after the last row for the last windows' zero-weight taps.
  j->in.resize(size_t(in_w) * kRows * size_t(channels) + 64 * size_t(channels));
  for (size_t i = 0; i < j->in.size(); ++i) j->in[i] = float((i * 2654435761u) >> 8) * 0x1p-24f;
  j->out.resize(size_t(out_w) * kRows * size_t(channels) + 4);
  jobs.push_back(j);
  return *j;
}

void SetPixelCounter(benchmark::State& state, const Job& job) {
  // Seconds per output pixel, shown with its prefix (for example "1.7ns").
  state.counters["per_px"] = benchmark::Counter(double(job.out_w) * kRows,
                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Ours(benchmark::State& state, int in_w, int out_w, int channels, bool scalar) {
  Job& job = SharedJob(in_w, out_w, channels);
  static ResizeHorizontalGatherTable scalar_table;
  ResizeHorizontalGatherTableFill(&scalar_table, 0);
  TestSampler t;
  TestSamplerBuild(&t, in_w, out_w, RESIZE_FILTER_DEFAULT, RESIZE_EDGE_CLAMP, true);
  TestHorizontalAxis axis;
  TestHorizontalAxisBuild(&axis, t, channels, scalar ? &scalar_table : ResizeHorizontalGatherKernels());
  // Clamped rows need no margin before pixel 0: the kernels read the image rows directly.
  if (axis.pad_before != 0) state.SkipWithError("unexpected margin");
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y)
      TestHorizontalAxisRun(axis, job.in.data() + size_t(y) * size_t(in_w) * size_t(channels),
                            job.out.data() + size_t(y) * size_t(out_w) * size_t(channels));
    benchmark::ClobberMemory();
  }
  SetPixelCounter(state, job);
}

void Stb(benchmark::State& state, int in_w, int out_w, int channels, bool defaults) {
  Job& job = SharedJob(in_w, out_w, channels);
  for (auto _ : state) {
    if (defaults)
      stbir_resize_float(job.in.data(), in_w, kRows, 0, job.out.data(), out_w, kRows, 0, channels);
    else
      stbir_resize(job.in.data(), in_w, kRows, 0, job.out.data(), out_w, kRows, 0, STBIR_TYPE_FLOAT, channels,
                   STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                   STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
    benchmark::ClobberMemory();
  }
  SetPixelCounter(state, job);
}

void Register() {
  for (auto [in_w, out_w] : {std::pair{3840, 1920}, std::pair{1920, 3840}})
    for (int c : {3, 4}) {
      const std::string tag = std::to_string(in_w) + "to" + std::to_string(out_w) + "/C" + std::to_string(c);
      benchmark::RegisterBenchmark(("ours_sse2/" + tag).c_str(), Ours, in_w, out_w, c, false)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("ours_scalar/" + tag).c_str(), Ours, in_w, out_w, c, true)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("stb_resize_box_vertical/" + tag).c_str(), Stb, in_w, out_w, c, false)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("stbir_resize_float/" + tag).c_str(), Stb, in_w, out_w, c, true)
          ->Unit(benchmark::kMillisecond);
    }
}

const int registered = (Register(), 0);

}  // namespace
