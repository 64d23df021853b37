/*
 * Builds the kernel tables by layering: the scalar set goes in first, then the SSE2, SSSE3 and
 * AVX2 sets overwrite just the entries they have a kernel for, so a gap in a higher set keeps the
 * best lower one. The slot table and the edge kernels are each built once from CpuFeatureWord and
 * stay fixed. Kivo2SelectKernels then picks from the finished table into two globals, and can run
 * again after the feature word changes.
 */
#include "kivo/decode/kivo2_kernels.h"

#include "kivo/decode/kivo2_kernel_sets.h"
#include "platform/cpu_features.h"

// Null until Kivo2SelectKernels has run, so the selection must come before the first call through
// it.
Kivo2PredictKernel Kivo2HalfSampleKernels[4];
int Kivo2PairKernelsOn;

void Kivo2KernelNone(const uint16_t*, const uint16_t*, const uint16_t*, const int16_t*, uint8_t*, int32_t) {}
void Kivo2KernelNone(const uint16_t*, const uint16_t*, const uint16_t*, const int16_t*, uint8_t*, int32_t,
                     const uint16_t*, const uint16_t*, const uint16_t*, const int16_t*, uint8_t*) {}

namespace {

// Puts the non-null kernels of one variant into their slots. The SSSE3 and AVX2 six-tap sets live
// only in slots 20..23; slots 24..27 keep the SSE2 set that Kivo2SelectKernels falls back to.
void Apply(Kivo2KernelEntry* slot, const Kivo2KernelSet& set, bool above_sse2) {
  for (int phase = 0; phase < 16; ++phase) {
    CpuUpgradeKernel(slot[4 + phase].predict, set.bilinear8[phase]);
    CpuUpgradeKernel(slot[-20 + phase].pair_predict, set.bilinear8_pair[phase]);
  }
  for (int phase = 0; phase < 4; ++phase) {
    CpuUpgradeKernel(slot[20 + phase].predict, set.six_tap16[phase]);
    if (!above_sse2) CpuUpgradeKernel(slot[24 + phase].predict, set.six_tap16[phase]);
    CpuUpgradeKernel(slot[28 + phase].pair_predict, set.six_tap16_pair[phase]);
  }
  // Pattern 0 fills no block, so the loop starts at 1 and leaves slots 0, -4 and 34 to the empty
  // kernels.
  for (int pattern = 1; pattern < 4; ++pattern) {
    CpuUpgradeKernel(slot[pattern].fill, set.dc_fill[pattern]);
    CpuUpgradeKernel(slot[-4 + pattern].pair_fill, set.dc_fill_pair[pattern]);
    CpuUpgradeKernel(slot[34 + pattern].fill, set.revision_f_fill[pattern]);
  }
}

}  // namespace

void Kivo2KernelTableFill(Kivo2KernelTable* table, uint32_t feature_word) {
  *table = {};
  // Biased so that signed slot numbers index directly: slot[-20] is entries[0] and slot[37] is
  // entries[57].
  Kivo2KernelEntry* slot = table->entries - kKivo2FirstSlot;
  slot[-4].pair_fill = Kivo2KernelNone;
  slot[0].fill = Kivo2KernelNone;
  slot[34].fill = Kivo2KernelNone;
  for (int i = 0; i < 8; ++i) slot[32].data[i] = slot[33].data[i] = 4;

  Apply(slot, kKivo2KernelsC, false);
  if (CpuHasAll(feature_word, CPU_SSE2)) Apply(slot, kKivo2KernelsSse2, false);
  // Each level also demands the bits below it: a word with AVX2 but no SSSE3 stops at the SSE2
  // set.
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_SSSE3)) Apply(slot, kKivo2KernelsSsse3, true);
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2)) Apply(slot, kKivo2KernelsAvx2, true);
}

const Kivo2KernelEntry* Kivo2KernelSlots() {
  static const Kivo2KernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    Kivo2KernelTable t;
    Kivo2KernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return Kivo2SlotBase(table);
}

void Kivo2EdgeKernelsFill(Kivo2EdgeKernels* kernels, uint32_t feature_word) {
  auto apply = [&](const Kivo2EdgeKernels& set) {
    CpuUpgradeKernel(kernels->edge_v, set.edge_v);
    CpuUpgradeKernel(kernels->edge_h, set.edge_h);
    CpuUpgradeKernel(kernels->codes8, set.codes8);
    CpuUpgradeKernel(kernels->codes16, set.codes16);
    CpuUpgradeKernel(kernels->edge_v_pair, set.edge_v_pair);
    CpuUpgradeKernel(kernels->edge_h_pair, set.edge_h_pair);
  };
  *kernels = kKivo2KernelsC.edges;
  if (CpuHasAll(feature_word, CPU_SSE2)) apply(kKivo2KernelsSse2.edges);
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_SSSE3)) apply(kKivo2KernelsSsse3.edges);
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2)) apply(kKivo2KernelsAvx2.edges);
}

const Kivo2EdgeKernels& Kivo2EdgeKernelsSelected() {
  static const Kivo2EdgeKernels kernels = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    Kivo2EdgeKernels k;
    Kivo2EdgeKernelsFill(&k, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return k;
  }();
  return kernels;
}

void Kivo2SelectKernels() {
  // This call must stay ahead of the load below: on first use it probes the processor, and an
  // earlier load could see a word without feature bits.
  const Kivo2KernelEntry* slot = Kivo2KernelSlots();
  const uint32_t word = __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED);
  // Without the SSSE3 bit the choice falls on 24..27, even if the table was built with SSSE3
  // kernels in 20..23.
  const int first = (word & CPU_SSSE3) ? 20 : 24;
  for (int phase = 0; phase < 4; ++phase)
    __atomic_store_n(&Kivo2HalfSampleKernels[phase], slot[first + phase].predict, __ATOMIC_RELAXED);
  __atomic_store_n(&Kivo2PairKernelsOn, (word & CPU_AVX2) ? 1 : 0, __ATOMIC_RELAXED);
}

void Kivo2SelectKernelsOnce() {
  // Initialising a local static makes concurrent first callers wait until the relaxed stores are
  // done and visible to them.
  static const bool selected = (Kivo2SelectKernels(), true);
  (void)selected;
}
