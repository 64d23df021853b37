// The real FFT and the DCT-II of the sound codec against FFTW's single-precision measured plans, and
// the plain against the SSE3 kernel table.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

#include "kivo/runtime/fft.h"
#include "kivo/runtime/fft_kernels.h"
#include "platform/cpu_features.h"

namespace {

// The fixed seed gives the same samples for the same n, so all the transforms work on equal input.
std::vector<float> Noise(int n) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> v(n);
  for (float& x : v) x = dist(random);
  return v;
}

void RealForward(benchmark::State& state, const FftKernelTable* table) {
  CpuDetectFeatures(0, 0);
  // Detection has to come first, since it sets the word tested here. Running SSE3 instructions on
  // a processor without them would end the program.
  if (table == &kFftKernelsSse3 && !(CpuFeatureWord & CPU_SSE3)) return state.SkipWithError("no SSE3");
  int n = int(state.range(0));
  std::vector<float> in = Noise(n), out(n);
  for (auto _ : state) {
    FftForwardRealWith(*table, out.data(), in.data(), uint32_t(n));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void ForwardDct(benchmark::State& state) {
  // FftForwardDct takes no table argument, so the kernels are selected before the loop.
  FftSelectKernels();
  int n = int(state.range(0));
  // x keeps the noise; in is refilled from it before each transform, and that copy is part of the
  // measured time.
  std::vector<float> x = Noise(n), in(n), out(n);
  for (auto _ : state) {
    in = x;
    FftForwardDct(out.data(), in.data(), uint32_t(n));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Times one FFTW plan made by plan(n, in, out) over noise; out holds n + 2 floats.
template <typename MakePlan>
void FftwPlan(benchmark::State& state, MakePlan plan) {
  int n = int(state.range(0));
  float* in = fftwf_alloc_real(n);
  // A real transform of n samples gives n / 2 + 1 complex values: for 512 that is 257 pairs, or
  // 514 floats.
  float* out = fftwf_alloc_real(n + 2);
  fftwf_plan p = plan(n, in, out);
  std::vector<float> x = Noise(n);
  // The noise goes in after planning because FFTW_MEASURE overwrites both arrays while it tries
  // out plans.
  std::copy(x.begin(), x.end(), in);
  for (auto _ : state) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * n);
  fftwf_destroy_plan(p);
  fftwf_free(in);
  fftwf_free(out);
}

void FftwRealForward(benchmark::State& state) {
  FftwPlan(state, [](int n, float* in, float* out) {
    return fftwf_plan_dft_r2c_1d(n, in, reinterpret_cast<fftwf_complex*>(out), FFTW_MEASURE);
  });
}

void FftwDct2(benchmark::State& state) {
  // REDFT10 is FFTW's name for the DCT-II; it fills n floats and leaves the two spare ones alone.
  FftwPlan(state, [](int n, float* in, float* out) { return fftwf_plan_r2r_1d(n, in, out, FFTW_REDFT10, FFTW_MEASURE); });
}

}  // namespace

BENCHMARK_CAPTURE(RealForward, plain, &kFftKernelsPlain)->RangeMultiplier(2)->Range(512, 4096);
BENCHMARK_CAPTURE(RealForward, sse3, &kFftKernelsSse3)->RangeMultiplier(2)->Range(512, 4096);
BENCHMARK(FftwRealForward)->RangeMultiplier(2)->Range(512, 4096);
BENCHMARK(ForwardDct)->RangeMultiplier(2)->Range(512, 4096);
BENCHMARK(FftwDct2)->RangeMultiplier(2)->Range(512, 4096);
