// The process-wide CPU feature word from which callers choose their processor-specific kernels.
//
// Call CpuDetectFeatures(0, 0) once before the first read of CpuFeatureWord; later calls with the
// same masks leave the word untouched, so threads that read it are never raced.
#pragma once

#include <cstdint>

enum : uint32_t {
  CPU_MMX = 0x1,
  CPU_SSE = 0x4,
  CPU_SSE2 = 0x8,
  CPU_SSE3 = 0x10,
  CPU_SSSE3 = 0x20,
  CPU_AVX2 = 0x40,  // only when the operating system saves the YMM state
  CPU_AVX = 0x100,  // likewise
  CPU_F16C = 0x200,  // half-float conversion with AVX, only when the operating system saves the YMM state
  CPU_PROBED = 0x80000000,
};

// The live word the kernels read.
extern uint32_t CpuFeatureWord;

// Whether a feature word has every one of `bits`.
inline bool CpuHasAll(uint32_t word, uint32_t bits) { return (word & bits) == bits; }

// A kernel table's entry takes a processor variant's kernel where that variant has one.
template <class T>
void CpuUpgradeKernel(T& entry, T candidate) {
  if (candidate) entry = candidate;
}

// Probes the processor once, then sets the live word to
// (live | (on & detected)) & ~(off & detected): bits go on only where the processor has them.
void CpuDetectFeatures(uint32_t on, uint32_t off);

// The registers the probe reads. xcr0 is XGETBV(0), read only when leaf 1 reports OSXSAVE;
// leaf7_ebx is leaf 7 sub-leaf 0, read only when max_leaf is at least 7.
struct CpuIdRegisters {
  uint32_t max_leaf;
  uint32_t leaf1_ecx;
  uint32_t leaf1_edx;
  uint32_t xcr0;
  uint32_t leaf7_ebx;
};

// Reads the registers from this processor.
CpuIdRegisters CpuReadIdRegisters();

// The detected feature word (CPU_PROBED included) for the given register values.
uint32_t CpuFeaturesFromCpuid(const CpuIdRegisters& regs);

// The L2 cache size in KB from extended leaf 0x80000006 (ECX bits 16 to 31), or 0 when the processor
// does not report the leaf.
uint32_t CpuL2CacheKb();
