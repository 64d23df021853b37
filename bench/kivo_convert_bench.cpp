// Conversion of a 1920x1080 picture to 4-byte B, G, R, A pixels: the whole KivoConvertFrame call,
// and its converter rows alone with the scalar, the SSE2 and the AVX2 kernels. Beside them libyuv's I420ToARGB
// (the same picture layout and output byte order, BT.601 limited range), the usual fast converter.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_header.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/cpu_features.h"

namespace {

// Times the conversion of one decoded picture to 4-byte pixels in three ways that share the same
// hand-built Frame. BM_ConvertFrameBgra goes through the full KivoConvertFrame call, ConvertRows
// drives one kernel table directly row by row, and libyuv converts the same planes. The difference
// between the first two shows what the call adds around its kernels.
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Stands in for an opened file whose first frame is decoded. The handle points to desc and desc to
// the planes, so a Frame must stay where it was constructed.
struct Frame {
  KivoHandle handle{};
  KivoFrameBufferDesc desc{};
  std::vector<uint8_t> planes[3];
  std::vector<uint8_t> out = std::vector<uint8_t>(size_t{kWidth} * kHeight * 4);

  Frame() {
    handle.width = kWidth;
    handle.height = kHeight;
    handle.frameCount = 1;
    handle.currentFrame = 1;
    handle.timeMark = -1;
    KivoReadColourBlock(KivoMagic("VK2n"), 0, 0, nullptr, &handle.colourMatrix);
    desc.bufferCount = 1;
    desc.lumaWidth = kWidth;
    desc.lumaHeight = 1088;
    desc.chromaWidth = kWidth / 2;
    desc.chromaHeight = 544;
    std::mt19937 rng(1);
    for (uint32_t p = 0; p < 3; ++p) {
      const uint32_t pitch = p ? 1088 : 1984, rows = p ? 544 : 1088;  // odd multiples of 64
      planes[p].resize(size_t{pitch} * rows);
      for (uint8_t& b : planes[p]) b = uint8_t(rng());
      desc.buffers[0][p] = {planes[p].data(), 1, pitch};
    }
    handle.frameBuffers = &desc;
  }
};

void SetPixelRate(benchmark::State& state) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ConvertFrameBgra(benchmark::State& state) {
  Frame f;
  for (auto _ : state) KivoConvertFrame(&f.handle, f.out.data(), kWidth * 4, kHeight, 0, 0, KIVO_SURFACE_BGRA);
  SetPixelRate(state);
}
BENCHMARK(BM_ConvertFrameBgra);

// The converter rows alone, with the table of one processor level.
void ConvertRows(benchmark::State& state, uint32_t featureWord) {
  Frame f;
  KivoConvertKernelTable table;
  // The table follows the given word, not the processor, so the caller must pass only features the
  // machine has; 0 selects the scalar kernels.
  KivoConvertKernelTableFill(&table, featureWord);
  const KivoConvertSetup setup = KivoConvertSetupBuild(f.handle.colourMatrix, KIVO_SURFACE_BGRA, 0);
  const KivoPlane* p = f.desc.buffers[0];
  for (auto _ : state) {
    for (uint32_t r = 0; r < kHeight; ++r) {
      // Two luma rows share a chroma row, and the second row to blend in lies on the side nearer
      // to the luma row. Row 5 takes chroma 2 and 3, row 6 takes 3 and 2. The ends repeat their
      // own row: row 0 uses 0 twice, row 1079 uses 539 twice.
      const uint32_t nearRow = r / 2, farRow = (r & 1) ? std::min(nearRow + 1, 539u) : (r ? nearRow - 1 : 0);
      const uint8_t* cr = p[KIVO_PLANE_CB].data;  // blue first
      const uint8_t* cb = p[KIVO_PLANE_CR].data;
      // The width is given in blocks of 16 pixels, 1920 / 16 = 120. Both chroma planes have a
      // pitch of 1088, so either pitch fits either plane.
      const KivoConvertRow row{p[0].data + size_t{r} * p[0].pitch, nullptr,
                               cr + nearRow * p[1].pitch, cr + farRow * p[1].pitch,
                               cb + nearRow * p[2].pitch, cb + farRow * p[2].pitch,
                               f.out.data() + size_t{r} * kWidth * 4, kWidth / 16, 1, int(r & 1)};
      table.convert[KIVO_CONVERT_FOUR_BYTE](&setup, &row);
    }
    benchmark::ClobberMemory();
  }
  SetPixelRate(state);
}
void BM_ConvertRowsScalar(benchmark::State& state) { ConvertRows(state, 0); }
void BM_ConvertRowsSse2(benchmark::State& state) { ConvertRows(state, CPU_SSE2); }
void BM_ConvertRowsAvx2(benchmark::State& state) {
  // Detection has to come before the AVX2 test, which would otherwise read a feature word that has
  // not been filled in.
  if (!(CpuFeatureWord & CPU_PROBED)) CpuDetectFeatures(0, 0);
  if (!(CpuFeatureWord & CPU_AVX2)) return state.SkipWithError("no AVX2");
  ConvertRows(state, CPU_SSE2 | CPU_AVX2);
}
BENCHMARK(BM_ConvertRowsScalar);
BENCHMARK(BM_ConvertRowsSse2);
BENCHMARK(BM_ConvertRowsAvx2);

void BM_LibyuvI420ToArgb(benchmark::State& state) {
  Frame f;
  const KivoPlane* p = f.desc.buffers[0];
  for (auto _ : state)
    libyuv::I420ToARGB(p[0].data, int(p[0].pitch), p[2].data, int(p[2].pitch), p[1].data, int(p[1].pitch), f.out.data(),
                       kWidth * 4, kWidth, kHeight);
  SetPixelRate(state);
}
BENCHMARK(BM_LibyuvI420ToArgb);

}  // namespace

BENCHMARK_MAIN();
