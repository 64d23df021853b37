// Playback of a 1920x1080 file made by the test frame writer on one thread, as a player's 2D path
// runs it: decode the frame, convert it to 4-byte B, G, R, A pixels, step to the next; in frames per
// second. Beside it the decode alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 8;

const KivoTestFile& File() {
  static const KivoTestFile file = KivoTestMakeFile(kWidth, kHeight, kFrames, 12, [](int n) {
    return Kivo2TestMakePicture(kWidth, kHeight, [n](int p, int x, int y) {
      const uint32_t h = uint32_t(x * 7919 + y * 104729 + n) * 2654435761u;
      const double v = 128 + 70 * std::sin((x + 3 * n) / 23.0 + p) * std::cos(y / 31.0) + int(h >> 28) - 8;
      return int(v < 0 ? 0 : v > 255 ? 255 : v);
    });
  });
  return file;
}

void Play(benchmark::State& state, bool convert) {
  KivoInstallDecoders();
  const KivoTestFile& file = File();
  if (!file.error.empty()) return state.SkipWithError(file.error.c_str());
  HKIVO h = KivoOpen(file.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, file.bytes.size());
  if (!h) return state.SkipWithError(KivoLastError());
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    if (!KivoDecodeFrame(h)) return state.SkipWithError(KivoLastError());
    if (convert) KivoConvertFrame(h, pixels.data(), kWidth * 4, kHeight, 0, 0, KIVO_SURFACE_BGRA);
    KivoAdvanceFrame(h);
  }
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  KivoClose(h);
}

void BM_DecodeAndConvert1080p(benchmark::State& state) { Play(state, true); }
void BM_Decode1080p(benchmark::State& state) { Play(state, false); }
BENCHMARK(BM_DecodeAndConvert1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
