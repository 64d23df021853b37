#include "platform/cpu_features.h"

#include <cpuid.h>

uint32_t CpuFeatureWord = 0;

namespace {

uint32_t detected_word = 0;

constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kXcr0SseYmm = 0x6;  // SSE and YMM state both enabled by the operating system

uint32_t ReadXcr0() {
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return eax;
}

}  // namespace

CpuIdRegisters CpuReadIdRegisters() {
  CpuIdRegisters regs{};
  uint32_t eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  regs.max_leaf = eax;
  if (regs.max_leaf >= 1) {
    __cpuid(1, eax, ebx, ecx, edx);
    regs.leaf1_ecx = ecx;
    regs.leaf1_edx = edx;
    if (ecx & kOsxsave) regs.xcr0 = ReadXcr0();
  }
  if (regs.max_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    regs.leaf7_ebx = ebx;
  }
  return regs;
}

uint32_t CpuFeaturesFromCpuid(const CpuIdRegisters& regs) {
  uint32_t word = 0;
  if (regs.max_leaf >= 1) {
    if (regs.leaf1_edx & (1u << 23)) word |= CPU_MMX;
    if (regs.leaf1_edx & (1u << 25)) word |= CPU_SSE;
    if (regs.leaf1_edx & (1u << 26)) word |= CPU_SSE2;
    if (regs.leaf1_ecx & (1u << 0)) word |= CPU_SSE3;
    if (regs.leaf1_ecx & (1u << 9)) word |= CPU_SSSE3;
  }
  const bool ymmSaved = (regs.leaf1_ecx & kOsxsave) && (regs.xcr0 & kXcr0SseYmm) == kXcr0SseYmm;
  if (regs.max_leaf >= 1 && ymmSaved && (regs.leaf1_ecx & (1u << 28))) word |= CPU_AVX;
  if (regs.max_leaf >= 7 && ymmSaved && (regs.leaf7_ebx & (1u << 5))) word |= CPU_AVX2;
  constexpr uint32_t kAvxF16c = 3u << 28;
  if (regs.max_leaf >= 1 && ymmSaved && (regs.leaf1_ecx & kAvxF16c) == kAvxF16c) word |= CPU_F16C;
  return word | CPU_PROBED;
}

void CpuDetectFeatures(uint32_t on, uint32_t off) {
  uint32_t detected = __atomic_load_n(&detected_word, __ATOMIC_ACQUIRE);
  if (detected == 0) {
    // The live word starts as the detected word; it is stored before the detected word is, so a
    // caller that sees the detected word also sees a live word. Concurrent first callers compute
    // the same value.
    detected = CpuFeaturesFromCpuid(CpuReadIdRegisters());
    __atomic_store_n(&CpuFeatureWord, detected & ~off, __ATOMIC_RELAXED);
    __atomic_store_n(&detected_word, detected, __ATOMIC_RELEASE);
    return;
  }
  uint32_t live = __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED);
  uint32_t next = (live | (on & detected)) & ~(off & detected);
  if (next != live) __atomic_store_n(&CpuFeatureWord, next, __ATOMIC_RELAXED);
}

uint32_t CpuL2CacheKb() {
  uint32_t eax, ebx, ecx, edx;
  __cpuid(0x80000000u, eax, ebx, ecx, edx);
  if (eax < 0x80000006u) return 0;
  __cpuid(0x80000006u, eax, ebx, ecx, edx);
  return ecx >> 16;
}
