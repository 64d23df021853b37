// The scalar frame-size kernel and the filler of the table.
#include "media/frame_size_kernels.h"

#include <utility>

#include "media/frame_size_kernel_sets.h"
#include "platform/cpu_features.h"

namespace {

void FromIndexC(const uint64_t* index, uint32_t frames, uint32_t* sizes) {
  // Each size needs the next entry too, so the index must hold frames + 1 entries.
  for (uint32_t i = 0; i < frames; ++i) sizes[i] = FrameSizeFromEntries(index[i], index[i + 1]);
}

}  // namespace

const FrameSizeKernelTable kFrameSizeKernelsC = {FromIndexC};

FrameSizeKernelTable FrameSizeKernelsFor(uint32_t word) {
  FrameSizeKernelTable t = kFrameSizeKernelsC;
  // AVX2 comes after SSE2 so that its kernel wins when the word has both.
  for (const auto& [bits, set] : {std::pair{uint32_t(CPU_SSE2), &kFrameSizeKernelsSse2},
                                  std::pair{uint32_t(CPU_AVX2), &kFrameSizeKernelsAvx2}}) {
    if (CpuHasAll(word, bits)) CpuUpgradeKernel(t.fromIndex, set->fromIndex);
  }
  return t;
}

const FrameSizeKernelTable& FrameSizeKernels() {
  // The static is initialised once, even with several threads calling; detection runs first if the
  // feature word is not probed yet.
  static const FrameSizeKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    return FrameSizeKernelsFor(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
  }();
  return table;
}
