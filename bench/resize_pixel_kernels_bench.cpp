// The resizer's pixel kernels over one 1920x1080 frame of four channels, scalar and SSE2 side by side:
// 8-bit values to floats beside libyuv's ByteToFloat (the same job: bytes times a scale), and half
// floats to floats and back beside a loop of the processor's F16C conversions (vcvtph2ps, vcvtps2ph).
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <libyuv.h>

#include <cstdint>
#include <random>
#include <vector>

#include "filters/resize_pixel_kernels.h"
#include "platform/cpu_features.h"

namespace {

// Times the table's decode and encode kernels on kValues values per iteration, next to outside
// conversions doing the same job. Each kernel benchmark takes its function pointer from Table,
// indexed by the benchmark argument: 0 for scalar, 1 for SSE2. Inputs come from fixed seeds and
// are built before the timed loop, so both variants convert identical data. SetValueRate reports
// them all in one comparable unit.
constexpr int64_t kValues = int64_t{1920} * 1080 * 4;

// The index must be 0 or 1. Both tables are filled on the first call and shared by later ones.
const ResizePixelKernelTable& Table(int sse2) {
  static ResizePixelKernelTable tables[2];
  static bool filled = false;
  if (!filled) {
    // Detection has to come first, because the second fill reads CpuFeatureWord.
    CpuDetectFeatures(0, 0);
    ResizePixelKernelTableFill(&tables[0], 0);
    // The mask passes on the SSE2 bit alone. On a processor without it the word is 0, and this
    // table is filled just like the scalar one.
    ResizePixelKernelTableFill(&tables[1], CpuFeatureWord & CPU_SSE2);
    filled = true;
  }
  return tables[sse2];
}

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(1);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

std::vector<float> WorkingFloats() {
  std::vector<float> v(kValues);
  std::mt19937 rng(2);
  // The remainder runs from 0 to 99999, so values span 0 to 1 with both ends included.
  for (float& f : v) f = float(rng() % 100000) / 99999;
  return v;
}

void SetValueRate(benchmark::State& state) {
  // The library multiplies this per-iteration figure, 8.2944 million, by the iterations and
  // divides by the time: 10 ms per iteration shows as about 829.
  state.counters["Mvalue/s"] =
      benchmark::Counter(double(kValues) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- 8-bit to float -----------------------------------------------------------------------------

void BM_DecodeU8(benchmark::State& state) {
  const std::vector<uint8_t> in = RandomBytes(kValues);
  std::vector<float> out(kValues);
  const ResizeDecodeKernel decode = Table(int(state.range(0))).decode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_U8)];
  for (auto _ : state) benchmark::DoNotOptimize(decode(out.data(), kValues, in.data()));
  SetValueRate(state);
}
BENCHMARK(BM_DecodeU8)->ArgName("sse2")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LibyuvByteToFloat(benchmark::State& state) {
  const std::vector<uint8_t> in = RandomBytes(kValues);
  std::vector<float> out(kValues);
  // The scale is about 1/255, so byte 255 becomes about 1.0.
  for (auto _ : state) libyuv::ByteToFloat(in.data(), out.data(), 0.003921569f, int(kValues));
  benchmark::DoNotOptimize(out.data());
  SetValueRate(state);
}
BENCHMARK(BM_LibyuvByteToFloat)->Unit(benchmark::kMillisecond);

// ---- Half floats --------------------------------------------------------------------------------

std::vector<uint16_t> RandomHalves() {
  std::vector<uint16_t> v(kValues);
  std::mt19937 rng(3);
  // The largest result, 0x7BFF, is 65504, the highest finite half. Subnormals (0x0001 to 0x03FF)
  // make up about 3% of the input.
  for (uint16_t& h : v) h = uint16_t(rng() % 0x7C00);  // finite, non-negative
  return v;
}

void BM_DecodeHalf(benchmark::State& state) {
  const std::vector<uint16_t> in = RandomHalves();
  std::vector<float> out(kValues);
  const ResizeDecodeKernel decode = Table(int(state.range(0))).decode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_HALF)];
  for (auto _ : state) benchmark::DoNotOptimize(decode(out.data(), kValues, in.data()));
  SetValueRate(state);
}
BENCHMARK(BM_DecodeHalf)->ArgName("sse2")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// F16C with the AVX register state saved by the operating system (its conversions use VEX encoding).
bool HasF16c() {
  const CpuIdRegisters r = CpuReadIdRegisters();
  // The leaf 1 bits are F16C, AVX and OSXSAVE; mask 6 requires both the SSE and AVX state bits in
  // XCR0.
  return (r.leaf1_ecx >> 29 & 1) && (r.leaf1_ecx >> 28 & 1) && (r.leaf1_ecx >> 27 & 1) && (r.xcr0 & 6) == 6;
}

// The target attribute enables these instructions for this function alone, so callers must check
// HasF16c first.
__attribute__((target("f16c,avx"))) void F16cHalfToFloat(float* out, const uint16_t* in, int64_t n) {
  // Only whole groups of eight are converted: n = 20 would stop after 16. kValues is a multiple of
  // 8, so nothing is left over here.
  for (int64_t i = 0; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
}

__attribute__((target("f16c,avx"))) void F16cFloatToHalf(uint16_t* out, const float* in, int64_t n) {
  // The rounding mode is fixed in the instruction, nearest with ties to even, whatever MXCSR
  // holds.
  for (int64_t i = 0; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
}

void BM_F16cHalfToFloat(benchmark::State& state) {
  if (!HasF16c()) return state.SkipWithError("no F16C on this processor");
  const std::vector<uint16_t> in = RandomHalves();
  std::vector<float> out(kValues);
  for (auto _ : state) F16cHalfToFloat(out.data(), in.data(), kValues);
  benchmark::DoNotOptimize(out.data());
  SetValueRate(state);
}
BENCHMARK(BM_F16cHalfToFloat)->Unit(benchmark::kMillisecond);

void BM_EncodeHalf(benchmark::State& state) {
  // Inputs from 0 to 1 encode to halves no larger than 0x3C00, so overflow to infinity is not
  // exercised.
  const std::vector<float> in = WorkingFloats();
  std::vector<uint16_t> out(kValues);
  const ResizeEncodeKernel encode = Table(int(state.range(0))).encode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_HALF)];
  for (auto _ : state) encode(out.data(), kValues, in.data());
  benchmark::DoNotOptimize(out.data());
  SetValueRate(state);
}
BENCHMARK(BM_EncodeHalf)->ArgName("sse2")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_F16cFloatToHalf(benchmark::State& state) {
  if (!HasF16c()) return state.SkipWithError("no F16C on this processor");
  const std::vector<float> in = WorkingFloats();
  std::vector<uint16_t> out(kValues);
  for (auto _ : state) F16cFloatToHalf(out.data(), in.data(), kValues);
  benchmark::DoNotOptimize(out.data());
  SetValueRate(state);
}
BENCHMARK(BM_F16cFloatToHalf)->Unit(benchmark::kMillisecond);

}  // namespace
