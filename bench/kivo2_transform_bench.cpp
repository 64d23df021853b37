// The second-generation inverse transform and residual stores at every processor level this machine
// has, each called through the table the filler makes for that level. The scalar kernels are the
// reference: no outside library offers this 16-bit wrapping transform. The transform check program's
// --bench mode prints the same comparison as speed-ups.
#include <benchmark/benchmark.h>

#include <string>

#include "kivo/decode/kivo2_transform_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Two decoder-like coefficient blocks (DC term, a few low and high frequencies), residual rows of
// 32 values and a prediction.
struct Inputs {
  alignas(32) int16_t coefs[2][64];
  alignas(32) int16_t residual[8][32];
  alignas(32) uint8_t pred[8][16];
  alignas(32) uint8_t dst[8][32];
};

Inputs& SharedInputs() {
  static Inputs in = [] {
    Inputs in{};
    for (int b = 0; b < 2; ++b) {
      in.coefs[b][0] = int16_t(8 * (900 + 100 * b) + 32);
      for (int i = 1; i < 64; i += 5 + b) in.coefs[b][i] = int16_t((i * 37 % 61) - 30);
    }
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 32; ++c) in.residual[r][c] = int16_t((r * 31 + c * 17) % 300 - 40);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 16; ++c) in.pred[r][c] = uint8_t(r * 29 + c * 13);
    return in;
  }();
  return in;
}

const Kivo2TransformTable& TableFor(int level) {
  static Kivo2TransformTable tables[kKernelCheckLevelCount];
  Kivo2TransformTableFill(&tables[level], kKernelCheckLevels[level].feature_word);
  return tables[level];
}

void Idct(benchmark::State& state, int level) {
  Inputs& in = SharedInputs();
  const Kivo2IdctKernel fn = TableFor(level).idct8;
  for (auto _ : state) {
    fn(in.residual[0], 64, in.coefs[0]);
    benchmark::ClobberMemory();
  }
}

// Two blocks per iteration, side by side.
void IdctPair(benchmark::State& state, int level) {
  Inputs& in = SharedInputs();
  const Kivo2IdctPairKernel fn = TableFor(level).idct8_pair;
  for (auto _ : state) {
    fn(in.residual[0], in.residual[0] + 8, 64, in.coefs[0], in.coefs[1]);
    benchmark::ClobberMemory();
  }
}

void Store(benchmark::State& state, int level) {
  Inputs& in = SharedInputs();
  const Kivo2StoreResidualKernel fn = TableFor(level).store_residual;
  for (auto _ : state) {
    fn(in.dst[0], 32, in.residual[0], 64);
    benchmark::ClobberMemory();
  }
}

void Add(benchmark::State& state, int level) {
  Inputs& in = SharedInputs();
  const Kivo2AddResidualKernel fn = TableFor(level).add_residual;
  for (auto _ : state) {
    fn(in.dst[0], 32, in.residual[0], 64, in.pred[0], 16);
    benchmark::ClobberMemory();
  }
}

// One benchmark per kernel and level, named kernel/level.
int RegisterAll() {
  CpuDetectFeatures(0, 0);
  struct Kernel {
    const char* name;
    void (*run)(benchmark::State&, int);
  } kernels[] = {{"Idct8", Idct}, {"Idct8Pair", IdctPair}, {"StoreResidual16x8", Store}, {"AddResidual16x8", Add}};
  for (const Kernel& k : kernels)
    for (int level = 0; level < kKernelCheckLevelCount; ++level)
      if (KernelCheckLevelAvailable(level))
        benchmark::RegisterBenchmark((std::string(k.name) + "/" + kKernelCheckLevels[level].name).c_str(), k.run,
                                     level);
  return 0;
}

const int registered = RegisterAll();

}  // namespace
