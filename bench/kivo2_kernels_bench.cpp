// The second-generation prediction and fill kernels at every processor level this machine has, each
// called through the table the filler makes for that level. The scalar kernels are the reference:
// no outside library offers these filters (the six-tap rounding and the fill surfaces are the
// format's own). The kernel check program's --bench mode prints the same comparison as speed-ups.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "kivo/decode/kivo2_kernels.h"
#include "testing/kernel_check.h"

namespace {

constexpr int kPitch = 256;

// A plane with room around the block for every kernel's support, and block words of a smooth area.
struct Inputs {
  uint8_t src[24 * kPitch];
  uint8_t dst[16 * kPitch];
  uint16_t words[3][8];
  int16_t threshold[8];
};

Inputs& SharedInputs() {
  static Inputs in = [] {
    Inputs in;
    for (size_t i = 0; i < sizeof(in.src); ++i) in.src[i] = uint8_t(i * 2654435761u >> 24);
    std::memset(in.dst, 0, sizeof(in.dst));
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 8; ++i) in.words[r][i] = uint16_t(0xE000 + 800 + 40 * r + 17 * i);
    for (int16_t& t : in.threshold) t = 200;
    return in;
  }();
  return in;
}

const Kivo2KernelEntry* Slots(uint32_t feature_word) {
  static Kivo2KernelTable tables[kKernelCheckLevelCount];
  for (int level = 0; level < kKernelCheckLevelCount; ++level)
    if (kKernelCheckLevels[level].feature_word == feature_word) {
      Kivo2KernelTableFill(&tables[level], feature_word);
      return Kivo2SlotBase(tables[level]);
    }
  return nullptr;
}

void Predict(benchmark::State& state, uint32_t word, int slot) {
  Inputs& in = SharedInputs();
  const Kivo2PredictKernel fn = Slots(word)[slot].predict;
  for (auto _ : state) {
    fn(in.src + 4 * kPitch + 4, in.dst, kPitch, kPitch);
    benchmark::ClobberMemory();
  }
}

void PairPredict(benchmark::State& state, uint32_t word, int slot) {
  Inputs& in = SharedInputs();
  const Kivo2PairPredictKernel fn = Slots(word)[slot].pair_predict;
  for (auto _ : state) {
    fn(in.src + 4 * kPitch + 4, in.dst, kPitch, kPitch, in.src + 4 * kPitch + 36, in.dst + 16);
    benchmark::ClobberMemory();
  }
}

void Fill(benchmark::State& state, uint32_t word, int slot) {
  Inputs& in = SharedInputs();
  const Kivo2FillKernel fn = Slots(word)[slot].fill;
  for (auto _ : state) {
    fn(in.words[0], in.words[1], in.words[2], in.threshold, in.dst, kPitch);
    benchmark::ClobberMemory();
  }
}

void PairFill(benchmark::State& state, uint32_t word, int slot) {
  Inputs& in = SharedInputs();
  const Kivo2PairFillKernel fn = Slots(word)[slot].pair_fill;
  for (auto _ : state) {
    fn(in.words[0], in.words[1], in.words[2], in.threshold, in.dst, kPitch, in.words[0], in.words[1], in.words[2],
       in.threshold, in.dst + 16);
    benchmark::ClobberMemory();
  }
}

// One benchmark per kernel and level, named kernel/level.
int RegisterAll() {
  CpuDetectFeatures(0, 0);
  struct Kernel {
    const char* name;
    void (*run)(benchmark::State&, uint32_t, int);
    int slot;
  } kernels[] = {
      {"Bilinear8Copy", Predict, 4},          {"Bilinear8Quarter", Predict, 4 + 5},
      {"Bilinear8Half", Predict, 4 + 10},     {"Bilinear8PairQuarter", PairPredict, -20 + 5},
      {"SixTap16Copy", Predict, 20},          {"SixTap16Vertical", Predict, 21},
      {"SixTap16Horizontal", Predict, 22},    {"SixTap16Both", Predict, 23},
      {"SixTap16PairCopy", PairPredict, 28},  {"SixTap16PairVertical", PairPredict, 29},
      {"SixTap16PairHorizontal", PairPredict, 30}, {"SixTap16PairBoth", PairPredict, 31},
      {"DcFillBoth", Fill, 3},                {"DcFillPairBoth", PairFill, -1},
      {"RevisionFFillBoth", Fill, 37},
  };
  for (const Kernel& k : kernels)
    for (int level = 0; level < kKernelCheckLevelCount; ++level)
      if (KernelCheckLevelAvailable(level))
        benchmark::RegisterBenchmark((std::string(k.name) + "/" + kKernelCheckLevels[level].name).c_str(), k.run,
                                     kKernelCheckLevels[level].feature_word, k.slot);
  return 0;
}

const int registered = RegisterAll();

}  // namespace
