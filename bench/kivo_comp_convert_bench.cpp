// The compressor's input conversion of 1920x1080 8-bit B, G, R, A frames into planes, in Mpixel/s, on
// one pool thread and on all of them, beside libyuv's ARGBToI420 doing the same job (BT.601 limited
// range, 2 x 2 chroma) on one thread. Also the float and HDR conversions, and the frame complexity.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <vector>

#include "kivo/encode/kivo_comp_convert.h"
#include "kivo/encode/kivo_file_layout.h"
#include "platform/job_pool.h"

namespace {

// Times the compressor's pixel converters and its frame complexity measure on one fixed synthetic
// picture, with libyuv as the yardstick. Convert and BM_Complexity set the job pool's worker
// limit, do their work on buffers laid out by Planes, and put the earlier limit back before
// reporting through Rate. Buffers and input are prepared outside the timed loops, so allocation
// and picture making do not count.
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Each byte is bits 24 to 31 of its index times a large odd constant, which gives the same noisy
// picture on each call: index 1 gives 158, index 2 gives 60.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i * 2654435761u) >> 24);
  return p;
}

// Owns the plane memory and the arguments that point into it, so the object must outlive each use
// of args; a copy's args would still point at the planes of the original.
struct Planes {
  std::vector<uint8_t> store[KIVO_COMP_PLANES];
  KivoCompConvertArgs args{};
  Planes(bool alpha, bool high) {
    args.width = kWidth, args.height = kHeight;
    // Rows are rounded up to a multiple of 32, so 1080 becomes (1080 + 31) & ~31 = 1088, and each
    // chroma plane is 960 x 544.
    args.lumaWidth = kWidth, args.lumaHeight = (kHeight + 31) & ~31u;
    args.chromaWidth = args.lumaWidth / 2, args.chromaHeight = args.lumaHeight / 2;
    const size_t luma = size_t{args.lumaWidth} * args.lumaHeight;
    // Luma takes 1920 * 1088 = 2088960 bytes and each chroma plane a quarter, 522240. The last two
    // planes get size 0, and below a null pointer, unless alpha or high asks for them.
    const size_t sizes[KIVO_COMP_PLANES] = {luma, luma / 4, luma / 4, alpha ? luma : 0, high ? luma : 0};
    for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p) {
      store[p].resize(sizes[p]);
      args.planes[p] = sizes[p] ? store[p].data() : nullptr;
    }
    args.invPeak = float(1 / KivoCompPqCode(0.1));
    const KivoHdrToneRow tone = KivoHdrToneRowFor(1000);
    args.scaleT = tone.scaleT, args.offsetT = tone.offsetT, args.scaleP = tone.scaleP, args.offsetP = tone.offsetP;
  }
};

uint32_t Threads(bool all) { return all ? JobsSetWorkerLimit(0) : 1; }

void Rate(benchmark::State& state, uint32_t threads) {
  // Counts the 1080 picture rows, not the 1088 padded ones: 2.0736 Mpixel per iteration, so 10 ms
  // a frame reads as about 207 Mpixel/s.
  state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads;
}

// T is the sample type of the input and must match what the converter reads. The compiler cannot
// check this, because the pixels are passed as an untyped pointer.
template <class T>
void Convert(benchmark::State& state, void (*convert)(const KivoCompConvertArgs&), bool all, bool alpha, bool high) {
  // Threads is evaluated first, so its result is the limit that the second call sets; the value
  // this call returns is restored after the loop.
  const uint32_t threads = Threads(all), before = JobsSetWorkerLimit(threads);
  std::vector<uint8_t> bytes = Picture();
  std::vector<float> floats;
  if (sizeof(T) == 4) floats.assign(bytes.begin(), bytes.end());
  // Bytes 0 to 255 become 0 to 1.275, so the float converters also meet samples above 1.
  for (float& f : floats) f /= 200;
  Planes planes(alpha, high);
  planes.args.pixels = sizeof(T) == 4 ? static_cast<const void*>(floats.data()) : bytes.data();
  planes.args.pitchBytes = int64_t{kWidth} * 4 * sizeof(T);
  for (auto _ : state) {
    convert(planes.args);
    // Nothing reads the planes afterwards; this makes the compiler treat their contents as used.
    benchmark::ClobberMemory();
  }
  JobsSetWorkerLimit(before);
  Rate(state, threads);
}

void BM_Limited(benchmark::State& s, bool all) { Convert<uint8_t>(s, KivoCompConvertLimited, all, false, false); }
void BM_Full(benchmark::State& s, bool all) { Convert<uint8_t>(s, KivoCompConvertFull, all, false, false); }
void BM_FullAlpha(benchmark::State& s, bool all) { Convert<uint8_t>(s, KivoCompConvertFull, all, true, false); }
void BM_Float(benchmark::State& s, bool all) { Convert<float>(s, KivoCompConvertFloat, all, false, false); }
void BM_Hdr(benchmark::State& s, bool all) { Convert<uint8_t>(s, KivoCompConvertHdr, all, false, true); }
void BM_FloatHdr(benchmark::State& s, bool all) { Convert<float>(s, KivoCompConvertFloatHdr, all, false, true); }

void BM_LibyuvARGBToI420(benchmark::State& state) {
  std::vector<uint8_t> bytes = Picture();
  // Both sides are even, so a quarter of the luma size holds a 960 x 540 chroma plane exactly.
  // Unlike Planes, there are no padding rows.
  std::vector<uint8_t> y(size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4);
  for (auto _ : state) {
    libyuv::ARGBToI420(bytes.data(), kWidth * 4, y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth,
                       kHeight);
    benchmark::ClobberMemory();
  }
  Rate(state, 1);
}

void BM_Complexity(benchmark::State& state, bool key, bool all) {
  const uint32_t threads = Threads(all), before = JobsSetWorkerLimit(threads);
  Planes now(false, false), previous(false, false);
  std::vector<uint8_t> bytes = Picture();
  now.args.pixels = bytes.data();
  now.args.pitchBytes = int64_t{kWidth} * 4;
  KivoCompConvertFull(now.args);
  // The previous frame is the current one plus 0 to 6, repeating every seven bytes and wrapping at
  // 256: 254 + 3 becomes 1. The two frames thus differ in six of every seven samples.
  for (uint32_t p = 0; p < 3; ++p)
    for (size_t i = 0; i < previous.store[p].size(); ++i) previous.store[p][i] = uint8_t(now.store[p][i] + (i % 7));
  const uint32_t luma = now.args.lumaWidth * now.args.lumaHeight;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        KivoCompFrameComplexity(now.args.planes, previous.args.planes, key, false, false, true, luma, luma / 4));
  JobsSetWorkerLimit(before);
  Rate(state, threads);
}

BENCHMARK(BM_LibyuvARGBToI420)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time matters for the pool runs: the default CPU time covers the calling thread only and
// would leave out the work of the others.
BENCHMARK_CAPTURE(BM_Limited, one_thread, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Limited, all_threads, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Full, one_thread, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Full, all_threads, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FullAlpha, one_thread, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Float, one_thread, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Float, all_threads, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Hdr, one_thread, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Hdr, all_threads, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FloatHdr, one_thread, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FloatHdr, all_threads, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Complexity, key_one_thread, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Complexity, difference_one_thread, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Complexity, difference_all_threads, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
