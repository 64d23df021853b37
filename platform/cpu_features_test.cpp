/*
 * Checks the feature word from three sides: the live word against the compiler's own processor
 * checks, the decoder against made-up register values, and the forcing masks against the detected
 * word. The first and last tests work on the process-wide CpuFeatureWord, so the last one ends
 * with each bit it cleared turned on again. The decoder test touches no shared state.
 */
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

namespace {

TEST(CpuFeatures, AgreesWithTheCompilerForEveryBit) {
  CpuDetectFeatures(0, 0);
  struct Case {
    uint32_t bit;
    bool present;
  } cases[] = {
      {CPU_MMX, bool(__builtin_cpu_supports("mmx"))},     {CPU_SSE, bool(__builtin_cpu_supports("sse"))},
      {CPU_SSE2, bool(__builtin_cpu_supports("sse2"))},   {CPU_SSE3, bool(__builtin_cpu_supports("sse3"))},
      {CPU_SSSE3, bool(__builtin_cpu_supports("ssse3"))}, {CPU_AVX2, bool(__builtin_cpu_supports("avx2"))},
      {CPU_AVX, bool(__builtin_cpu_supports("avx"))},     {CPU_PROBED, true},                                 {0x2, false},
      {CPU_F16C, bool(__builtin_cpu_supports("f16c")) && bool(__builtin_cpu_supports("avx"))},
  };
  // The 0x2 entry belongs to no CPU_ constant and must read as clear on every processor.
  for (const Case& c : cases) EXPECT_EQ((CpuFeatureWord & c.bit) != 0, c.present) << std::hex << c.bit;
  // Every other bit stays clear.
  EXPECT_EQ(CpuFeatureWord & ~uint32_t(CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 | CPU_AVX | CPU_AVX2 |
                                       CPU_F16C | CPU_PROBED),
            0u);
}

TEST(CpuFeatures, DecodesRegisters) {
  constexpr uint32_t kLeaf1Edx = (1u << 23) | (1u << 25) | (1u << 26);
  constexpr uint32_t kLeaf1Ecx = 1u | (1u << 9) | (1u << 27) | (1u << 28);  // SSE3, SSSE3, OSXSAVE, AVX
  constexpr uint32_t kBase = CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 | CPU_PROBED;
  // The register values follow the field order of CpuIdRegisters: max_leaf, leaf1_ecx, leaf1_edx,
  // xcr0, leaf7_ebx. The decoder needs both bits of 0x6 in xcr0, so 0x7 passes while 0x3 (leaves
  // 0x2) and 0x5 (leaves 0x4) fail. In leaf1_ecx, 7u << 27 sets bits 27, 28 and 29, and 5u << 27
  // sets 27 and 29 but not the AVX bit 28.
  struct Case {
    const char* what;
    CpuIdRegisters regs;
    uint32_t word;
  } cases[] = {
      {"everything", {7, kLeaf1Ecx, kLeaf1Edx, 0x7, 1u << 5}, kBase | CPU_AVX | CPU_AVX2},
      {"no leaf 7", {6, kLeaf1Ecx, kLeaf1Edx, 0x7, 1u << 5}, kBase | CPU_AVX},
      {"no AVX bit", {7, kLeaf1Ecx & ~(1u << 28), kLeaf1Edx, 0x7, 1u << 5}, kBase | CPU_AVX2},
      {"no OSXSAVE", {7, kLeaf1Ecx & ~(1u << 27), kLeaf1Edx, 0x7, 1u << 5}, kBase},
      {"YMM state not enabled", {7, kLeaf1Ecx, kLeaf1Edx, 0x3, 1u << 5}, kBase},
      {"SSE state not enabled", {7, kLeaf1Ecx, kLeaf1Edx, 0x5, 1u << 5}, kBase},
      {"no AVX2", {7, kLeaf1Ecx, kLeaf1Edx, 0x7, ~(1u << 5)}, kBase | CPU_AVX},
      {"F16C with AVX", {1, kLeaf1Ecx | (7u << 27), kLeaf1Edx, 0x7, 0}, kBase | CPU_AVX | CPU_F16C},
      {"F16C without AVX", {1, (kLeaf1Ecx & ~(1u << 28)) | (5u << 27), kLeaf1Edx, 0x7, 0}, kBase},
      {"F16C, YMM state not enabled", {1, kLeaf1Ecx | (7u << 27), kLeaf1Edx, 0x3, 0}, kBase},
      {"only MMX and SSE2", {1, 0, (1u << 23) | (1u << 26), 0, 0}, CPU_MMX | CPU_SSE2 | CPU_PROBED},
      {"no leaf 1", {0, ~0u, ~0u, ~0u, ~0u}, CPU_PROBED},
  };
  for (const Case& c : cases) EXPECT_EQ(CpuFeaturesFromCpuid(c.regs), c.word) << c.what;
}

TEST(CpuFeatures, ForcingOnlyTurnsOnWhatTheProcessorHas) {
  CpuDetectFeatures(0, 0);
  // This equals the detected word only while no earlier call has left a bit forced off.
  const uint32_t detected = CpuFeatureWord;

  CpuDetectFeatures(0, CPU_AVX2);
  // Also holds on a processor without AVX2, where clearing the bit changes neither side.
  EXPECT_EQ(CpuFeatureWord, detected & ~uint32_t(CPU_AVX2));
  CpuDetectFeatures(0, 0);  // plain calls keep the forced word
  EXPECT_EQ(CpuFeatureWord, detected & ~uint32_t(CPU_AVX2));
  CpuDetectFeatures(CPU_AVX2, 0);
  EXPECT_EQ(CpuFeatureWord, detected);

  CpuDetectFeatures(0, CPU_SSE2 | CPU_SSSE3);
  EXPECT_EQ(CpuFeatureWord, detected & ~uint32_t(CPU_SSE2 | CPU_SSSE3));
  CpuDetectFeatures(~0u, 0);  // turns on every detected bit and nothing else
  EXPECT_EQ(CpuFeatureWord, detected);
}

}  // namespace
