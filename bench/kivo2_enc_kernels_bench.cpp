// The encoder's metric kernels at every processor level this machine has, each called through the
// table the filler makes for that level, and the composed 32x32 luma metrics as the motion search
// calls them. The scalar kernels are the reference: no library on the system exports a block SATD
// (x264 keeps its own inside the encoder). The kernel check program's --bench mode prints the same
// comparison as speed-ups.
#include <benchmark/benchmark.h>

#include <vector>

#include "kivo/encode/kivo2_enc_kernels.h"
#include "testing/kernel_check.h"

namespace {

constexpr int kPitch = 256;

const std::vector<uint8_t>& Bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(size_t{kPitch} * 96);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 2654435761u >> 24);
    return b;
  }();
  return bytes;
}

const Kivo2EncKernelTable& Table(uint32_t feature_word) {
  static Kivo2EncKernelTable tables[kKernelCheckLevelCount];
  for (int level = 0; level < kKernelCheckLevelCount; ++level)
    if (kKernelCheckLevels[level].feature_word == feature_word) {
      Kivo2EncKernelTableFill(&tables[level], feature_word);
      return tables[level];
    }
  return tables[0];
}

void Metric(benchmark::State& state, uint32_t word, Kivo2EncSatdKernel Kivo2EncKernelTable::*entry) {
  if ((CpuFeatureWord & word) != word) return state.SkipWithError("processor level not available");
  const uint8_t* a = Bytes().data() + 8 * kPitch + 8;
  const Kivo2EncSatdKernel fn = Table(word).*entry;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(a, a + 3 * kPitch + 1, kPitch, kPitch));
    benchmark::ClobberMemory();
  }
}

void Shape(benchmark::State& state, Kivo2EncMetric metric, bool masked) {
  Kivo2EncSelectKernels();
  const uint8_t* base = Bytes().data() + 16 * kPitch + 16;
  const Kivo2EncHalfPlanes half{base + 1, base + kPitch, base + kPitch + 1};
  std::vector<uint8_t> mask(size_t{kPitch} * 40, 200);
  for (auto _ : state)
    benchmark::DoNotOptimize(metric(base + 5, &half, base, 7, 3, kPitch, masked ? mask.data() : nullptr));
}

void Register() {
  CpuDetectFeatures(0, 0);
  struct Kernel {
    const char* name;
    Kivo2EncSatdKernel Kivo2EncKernelTable::*entry;
  };
  for (const Kernel& k : {Kernel{"Satd8x8", &Kivo2EncKernelTable::satd8x8}, Kernel{"Sad16x16", &Kivo2EncKernelTable::sad16x16},
                          Kernel{"Sad8x8", &Kivo2EncKernelTable::sad8x8}})
    for (const KernelCheckLevel& level : kKernelCheckLevels)
      benchmark::RegisterBenchmark((std::string(k.name) + "/" + level.name).c_str(), Metric, level.feature_word, k.entry);
  benchmark::RegisterBenchmark("SatdLuma32x32", Shape, Kivo2EncSatdLuma32x32, false);
  benchmark::RegisterBenchmark("SatdLuma32x32/masked", Shape, Kivo2EncSatdLuma32x32, true);
  benchmark::RegisterBenchmark("LumaSad32x32", Shape, Kivo2EncLumaSad32x32, false);
  benchmark::RegisterBenchmark("ChromaSad16x16", Shape, Kivo2EncChromaSad16x16, false);
}

const int kRegistered = (Register(), 0);

}  // namespace
