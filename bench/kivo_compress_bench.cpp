// What the compressor library itself costs: 1920x1080 frames of 8-bit B, G, R, A pixels through
// GetFrame (conversion into planes), SubmitFrame and Frame (window, test encoder writing a 50,000-byte
// payload, file writing with checkpoints), in frames per second, on one pool thread and on all of them;
// with GetFrame of the next frame on a pool worker while the caller codes, as the compressor command
// runs it; and without the conversion (buffers straight from the pool), the library's own share.
// Beside them the same job done with libyuv's ARGBToI420 and a plain write(2) of the same bytes, the
// floor a pipeline of this kind can reach on one thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libyuv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/encode/testing/kivo_comp_test_encoder.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/encode/kivo_compressor_internal.h"
#include "platform/job_pool.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kFrames = 300, kTarget = 50000;

std::vector<uint8_t> Picture(uint32_t n) {
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* px = &p[(size_t{y} * kWidth + x) * 4];
      px[0] = uint8_t(x + n);
      px[1] = uint8_t(y * 3 + n);
      px[2] = uint8_t(x ^ y);
      px[3] = 255;
    }
  return p;
}

std::string OutputPath() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/zel-compress-bench-" + std::to_string(getpid()) + ".kv2";
}

struct Take {
  KivoCompressor* c;
  const uint8_t* pixels;
  KivoCompInputFrame* frame;
};

void TakeFrame(void* argument, uint32_t) {
  auto* t = static_cast<Take*>(argument);
  t->frame = KivoCompressGetFrame(t->c, t->pixels, kWidth * 4, false, false, false);
}

enum class Taking { Convert, ConvertMeanwhile, NoConversion };

// One iteration is one frame; the compressor is made for exactly the frames the run codes.
void Pipeline(benchmark::State& state, uint32_t threads, Taking taking) {
  const bool overlap = taking == Taking::ConvertMeanwhile;
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivoCompTestEncoder);
  uint32_t before = JobsSetWorkerLimit(threads);
  const std::vector<uint8_t> pictures[2] = {Picture(0), Picture(1)};
  std::string path = OutputPath();
  KivoCompressor* c = KivoCompressOpen(path.c_str(), 0, 200, kWidth, kHeight, kFrames, 0, nullptr, 0, 30, 1, 0,
                                       nullptr, 1000, nullptr, 0, 0.0f, nullptr);
  if (!c) return state.SkipWithError("open failed");
  uint32_t n = 0;
  Take next{c, pictures[0].data(), nullptr};
  if (overlap) TakeFrame(&next, 0);
  for (auto _ : state) {
    KivoCompInputFrame* frame;
    if (overlap) {
      // This frame was taken while the one before was coded; take the next one meanwhile.
      frame = next.frame;
      next.pixels = pictures[(n + 1) & 1].data();
      JobsDoneHandle done = nullptr;
      if (!JobsStartAsync(TakeFrame, &next, &done)) TakeFrame(&next, 0);
      KivoCompressSubmitFrame(c, kTarget, 4 * kTarget, n == 0, frame);
      KivoCompressFrame(c);
      JobsWait(&done);
    } else {
      frame = taking == Taking::NoConversion ? KivoCompTakeInputFrame(c)
                                             : KivoCompressGetFrame(c, pictures[n & 1].data(), kWidth * 4, false, false, false);
      KivoCompressSubmitFrame(c, kTarget, 4 * kTarget, n == 0, frame);
      KivoCompressFrame(c);
    }
    n++;
  }
  if (overlap && next.frame) KivoCompressSubmitFrame(c, 0, 0, 0, next.frame);
  if (KivoCompressClose(c, 0) == 0) state.SkipWithError("close failed");
  unlink(path.c_str());
  JobsSetWorkerLimit(before);
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads;
}

void BM_Pipeline1080pOneThread(benchmark::State& state) { Pipeline(state, 1, Taking::Convert); }
void BM_Pipeline1080pAllThreads(benchmark::State& state) { Pipeline(state, JobsSetWorkerLimit(0), Taking::Convert); }
void BM_Pipeline1080pAllThreadsNextFrameMeanwhile(benchmark::State& state) {
  Pipeline(state, JobsSetWorkerLimit(0), Taking::ConvertMeanwhile);
}
void BM_Pipeline1080pWithoutConversion(benchmark::State& state) { Pipeline(state, 1, Taking::NoConversion); }
BENCHMARK(BM_Pipeline1080pOneThread)->Iterations(kFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline1080pAllThreads)->Iterations(kFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline1080pAllThreadsNextFrameMeanwhile)->Iterations(kFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline1080pWithoutConversion)->Iterations(kFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: libyuv's conversion into I420 planes and one write(2) of the payload per frame.
void BM_LibyuvAndWrite1080p(benchmark::State& state) {
  const std::vector<uint8_t> pictures[2] = {Picture(0), Picture(1)};
  std::vector<uint8_t> y(size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4), payload(kTarget, 7);
  std::string path = OutputPath();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return state.SkipWithError("open failed");
  uint32_t n = 0;
  for (auto _ : state) {
    libyuv::ARGBToI420(pictures[n & 1].data(), kWidth * 4, y.data(), kWidth, u.data(), kWidth / 2, v.data(),
                       kWidth / 2, kWidth, kHeight);
    if (write(fd, payload.data(), payload.size()) != ssize_t(payload.size())) state.SkipWithError("write failed");
    n++;
  }
  fsync(fd);
  close(fd);
  unlink(path.c_str());
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LibyuvAndWrite1080p)->Iterations(kFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
