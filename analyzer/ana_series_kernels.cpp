// The scalar series kernel and the filler of the table.
#include "analyzer/ana_series_kernels.h"

#include <algorithm>

#include "analyzer/ana_series_kernel_sets.h"
#include "platform/cpu_features.h"

namespace {

// Computes the steady series one frame at a time and picks the kernel table for the processor. The
// window sum is seeded for frame first - 1, because each step slides it forward before use.
uint32_t SteadySeriesC(const uint32_t* sizes, int32_t first, int32_t end, float secondsPerFrame, AnaPoint* points,
                       AnaPoint* averages) {
  int64_t sum = AnaWindowSumBefore(sizes, first);
  uint32_t largest = 0;
  for (int32_t j = first; j < end; ++j)
    largest = std::max(largest, AnaSteadyFrame(sizes, j, secondsPerFrame, &sum, points, averages));
  return largest;
}

}  // namespace

const AnaSeriesKernelTable kAnaSeriesKernelsC = {SteadySeriesC};

AnaSeriesKernelTable AnaSeriesKernelsFor(uint32_t word) {
  AnaSeriesKernelTable t = kAnaSeriesKernelsC;
  // Levels go upwards, so where both vector tables have an entry the AVX2 one wins.
  if (CpuHasAll(word, CPU_SSE2)) CpuUpgradeKernel(t.steadySeries, kAnaSeriesKernelsSse2.steadySeries);
  if (CpuHasAll(word, CPU_AVX2)) CpuUpgradeKernel(t.steadySeries, kAnaSeriesKernelsAvx2.steadySeries);
  return t;
}

const AnaSeriesKernelTable& AnaSeriesKernels() {
  static const AnaSeriesKernelTable table = [] {
    // Runs once, inside the static's initialisation; the probe must come before the word is read
    // for the table.
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    return AnaSeriesKernelsFor(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
  }();
  return table;
}
