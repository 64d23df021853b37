// Decode speed of a 1920x1080 file in eight slices through the run-time library, in frames per
// second: on the asynchronous decode threads (1, 2, 4 and one per processor: KivoDecodeFrameAsync and
// its wait), beside the same frames split by a parallel pass of the job pool as kivo2_decode_bench
// splits them, and on the caller alone. No outside library decodes this format; the job pool is the
// reference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "platform/job_pool.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 8;
constexpr uint32_t kEightSlices = 3;

const KivoTestFile& File() {
  static const KivoTestFile file = KivoTestMakeFile(
      kWidth, kHeight, kFrames, 12,
      [](int n) {
        return Kivo2TestMakePicture(kWidth, kHeight, [n](int p, int x, int y) {
          const uint32_t noise = uint32_t(x * 7919 + y * 104729 + n) * 2654435761u;
          const double v = 128 + 70 * std::sin((x + 3 * n) / 23.0 + p) * std::cos(y / 31.0) + int(noise >> 28) - 8;
          return int(v < 0 ? 0 : v > 255 ? 255 : v);
        });
      },
      kEightSlices);
  return file;
}

uint32_t Processors() { return uint32_t(std::clamp<long>(sysconf(_SC_NPROCESSORS_ONLN), 1, KivoAsyncThreads)); }

// Decode threads 0 .. n - 1, started once for the whole run.
const std::vector<uint32_t>& StartThreads(uint32_t n) {
  static std::vector<uint32_t> running;
  while (running.size() < n && KivoStartAsyncThread(uint32_t(running.size()), 0)) running.push_back(uint32_t(running.size()));
  return running;
}

// Runs `decode` on each frame of the file in turn and reports frames per second.
template <class Decode>
void DecodeFrames(benchmark::State& state, Decode decode) {
  KivoInstallDecoders();
  const KivoTestFile& file = File();
  if (!file.error.empty()) return state.SkipWithError(file.error.c_str());
  HKIVO h = KivoOpen(file.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, file.bytes.size());
  if (!h) return state.SkipWithError(KivoLastError());
  for (auto _ : state) {
    if (!decode(h)) {
      state.SkipWithError(KivoLastError());
      break;
    }
    KivoAdvanceFrame(h);
  }
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  KivoClose(h);
}

// Arg: decode threads, 0 for one per processor.
void BM_AsyncDecode1080p(benchmark::State& state) {
  const uint32_t n = state.range(0) ? uint32_t(state.range(0)) : Processors();
  const std::vector<uint32_t>& running = StartThreads(n);
  if (running.size() < n) return state.SkipWithError(KivoLastError());
  state.counters["threads"] = n;
  DecodeFrames(state, [&](HKIVO h) {
    return KivoDecodeFrameAsync(h, running.data(), int32_t(n)) && KivoDecodeFrameAsyncWait(h, -1) && !h->errorFlag;
  });
}

// The frame begins and ends on the caller; a pass of every pool participant takes the slices one at
// a time.
void BM_JobPoolDecode1080p(benchmark::State& state) {
  state.counters["threads"] = JobsWorkerCount();
  DecodeFrames(state, [](HKIVO h) {
    if (!KivoDecodeDispatch(h, KIVO_DECODE_BEGIN)) return false;
    JobsRunAll(
        [](void* argument, uint32_t) {
          auto* handle = static_cast<HKIVO>(argument);
          for (uint32_t claim; (claim = KivoClaimWork(&handle->slices, 1, handle->slices.sliceCount)) != 0;)
            KivoDecodeDispatch(handle, claim);
        },
        h);
    return KivoDecodeDispatch(h, KIVO_DECODE_FINISH) == 1;
  });
}

void BM_CallerDecode1080p(benchmark::State& state) {
  state.counters["threads"] = 1;
  DecodeFrames(state, [](HKIVO h) { return KivoDecodeFrame(h) == 1; });
}

BENCHMARK(BM_AsyncDecode1080p)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JobPoolDecode1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CallerDecode1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
