// Block distortion and motion search of the second-generation encoder. The step SAD kernels run at
// every processor level this machine has, through the table the filler makes for that level (the
// scalar kernel is the reference); the distortion functions and the motion search use the process
// table. No library on the system exports an encoder's block distortion or motion search (x264 and
// libvpx keep theirs inside the encoder), so the scalar kernels are the only comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kivo/encode/kivo2_block_distortion.h"
#include "kivo/encode/kivo2_enc_kernels.h"
#include "kivo/encode/kivo2_motion_search.h"
#include "testing/kernel_check.h"

namespace {

constexpr int kPitch = 64;

// A 16x16 source with texture and its reconstruction: one-level steps, flat parts and larger errors.
struct Blocks {
  std::vector<uint8_t> src, recon, vis;
  Blocks() : src(kPitch * 32), recon(kPitch * 32), vis(kPitch * 32) {
    for (int i = 0; i < kPitch * 32; ++i) {
      src[size_t(i)] = uint8_t(100 + 40 * std::sin(i * 0.37) + (i * 2654435761u >> 29));
      const int noise = int(i * 40503u >> 13) % 7 - 3;
      recon[size_t(i)] = uint8_t(std::abs(noise) < 2 ? src[size_t(i)] + noise : src[size_t(i)] + 2 * noise);
      vis[size_t(i)] = uint8_t(i * 97);
    }
  }
};

const Blocks& TestBlocks() {
  static const Blocks b;
  return b;
}

alignas(16) constexpr uint8_t kAll[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void StepSad(benchmark::State& state, uint32_t word, bool masked) {
  if ((CpuFeatureWord & word) != word) return state.SkipWithError("processor level not available");
  Kivo2EncKernelTable table;
  Kivo2EncKernelTableFill(&table, word);
  const Blocks& b = TestBlocks();
  uint32_t largest;
  for (auto _ : state) {
    benchmark::DoNotOptimize(masked ? table.stepSad16Masked(&largest, b.recon.data(), b.src.data(), kPitch, kPitch,
                                                            b.vis.data(), kAll, kAll)
                                    : table.stepSad16(&largest, b.recon.data(), b.src.data(), kPitch, kPitch, kAll, kAll));
    benchmark::ClobberMemory();
  }
}

void Distortion(benchmark::State& state, bool masked) {
  Kivo2EncSelectKernels();
  const Blocks& b = TestBlocks();
  Kivo2EncDistortionSource mb{};
  mb.src[0] = b.src.data();
  mb.vis[0] = b.vis.data();
  Kivo2EncSourceActivity(&mb, 0, kPitch);
  for (auto _ : state) {
    benchmark::DoNotOptimize(masked ? Kivo2EncDistortionMasked(b.recon.data(), kPitch, mb, 0, kPitch, 0)
                                    : Kivo2EncDistortion(b.recon.data(), kPitch, mb, 0, kPitch, 0));
  }
}

// A 1080p frame (1920 x 1088 decoded) of smooth texture and its reference moved by 5.5 pixels right
// and 3 up; every macroblock of a row band is searched with its neighbours' kept vectors.
struct Frame1080 {
  static constexpr int kWidth = 1920, kHeight = 1088, kMargin = 64;
  static constexpr int kPitchY = kWidth + 2 * kMargin, kPitchC = kPitchY / 2;
  std::vector<uint8_t> planes[3], refs[3], half[3];
  Kivo2EncSearchFrame frame{};

  Frame1080() {
    const int rows = kHeight + 2 * kMargin;
    auto texture = [](int x, int y) {
      return uint8_t(128 + 50 * std::sin(x * 0.11) * std::cos(y * 0.07) + 30 * std::sin((x + 2 * y) * 0.031) +
                     ((x * 7919 + y * 104729) * 2654435761u >> 29));
    };
    refs[0].resize(size_t(kPitchY) * rows);
    for (auto& h : half) h.resize(refs[0].size());
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < kPitchY; ++x) refs[0][size_t(y) * kPitchY + size_t(x)] = texture(x, y);
    for (int y = 0; y + 1 < rows; ++y)
      for (int x = 0; x + 1 < kPitchY; ++x) {
        const size_t i = size_t(y) * kPitchY + size_t(x);
        const int a = refs[0][i], b = refs[0][i + 1], c = refs[0][i + kPitchY], d = refs[0][i + kPitchY + 1];
        half[0][i] = uint8_t((a + b + 1) >> 1), half[1][i] = uint8_t((a + c + 1) >> 1);
        half[2][i] = uint8_t((a + b + c + d + 2) >> 2);
      }
    planes[0].resize(refs[0].size());
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < kPitchY; ++x) planes[0][size_t(y) * kPitchY + size_t(x)] = texture(x + 5, y - 3);
    for (int p = 1; p <= 2; ++p) {
      refs[p].resize(size_t(kPitchC) * rows / 2);
      planes[p].resize(refs[p].size());
      for (int y = 0; y < rows / 2; ++y)
        for (int x = 0; x < kPitchC; ++x) {
          refs[p][size_t(y) * kPitchC + size_t(x)] = texture(2 * x + p, 2 * y);
          planes[p][size_t(y) * kPitchC + size_t(x)] = texture(2 * x + p + 5, 2 * y - 3);
        }
    }
    const size_t originY = size_t(kMargin) * kPitchY + kMargin, originC = size_t(kMargin / 2) * kPitchC + kMargin / 2;
    for (int p = 0; p < 3; ++p) {
      frame.src[p] = planes[p].data() + (p ? originC : originY);
      frame.ref[p] = refs[p].data() + (p ? originC : originY);
    }
    frame.half[0] = {half[0].data() + originY, half[1].data() + originY, half[2].data() + originY};
    frame.lumaPitch = kPitchY, frame.chromaPitch = kPitchC;
    frame.width = kWidth, frame.height = kHeight;
  }
};

void MotionSearch(benchmark::State& state) {
  Kivo2EncSelectKernels();
  static const Frame1080 f;
  constexpr int kColumns = Frame1080::kWidth / 32, kRows = 4;
  std::vector<Kivo2EncVector> kept(size_t(kColumns) * kRows * 4);
  int64_t searched = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) {
        Kivo2EncSearchMb mb{};
        mb.px = 32 * c, mb.py = 32 * (r + 10);
        mb.neighbours.left = c ? &kept[size_t(r * kColumns + c - 1) * 4] : nullptr;
        mb.neighbours.above = r ? &kept[size_t((r - 1) * kColumns + c) * 4] : nullptr;
        mb.neighbours.aboveLeft = c && r ? &kept[size_t((r - 1) * kColumns + c - 1) * 4] : nullptr;
        benchmark::DoNotOptimize(Kivo2EncMotionSearchMB(&kept[size_t(r * kColumns + c) * 4], f.frame, mb, 0.25));
        ++searched;
      }
  }
  state.SetItemsProcessed(searched);
  state.counters["us_per_macroblock"] =
      benchmark::Counter(double(searched), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Register() {
  CpuDetectFeatures(0, 0);
  for (const KernelCheckLevel& level : kKernelCheckLevels) {
    benchmark::RegisterBenchmark((std::string("StepSad16/") + level.name).c_str(), StepSad, level.feature_word, false);
    benchmark::RegisterBenchmark((std::string("StepSad16Masked/") + level.name).c_str(), StepSad, level.feature_word,
                                 true);
  }
  benchmark::RegisterBenchmark("Distortion16x16", Distortion, false);
  benchmark::RegisterBenchmark("DistortionMasked16x16", Distortion, true);
  benchmark::RegisterBenchmark("MotionSearchMB/1080p", MotionSearch)->Unit(benchmark::kMicrosecond);
}

const int kRegistered = (Register(), 0);

}  // namespace
