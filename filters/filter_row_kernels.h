// Kernels of the byte moves of frame conversion between 8-bit codes: B, G, R rows expanded to 4-byte
// pixels, and 4-byte pixels with their fourth byte replaced. One table type holds them; the filler
// starts from the scalar kernels and upgrades them by the CPU feature word. Every variant writes the
// same bytes as the scalar one.
#pragma once

#include <cstdint>

// `count` pixels of 3 bytes into 4-byte pixels: the three bytes, then the top byte of `fourth`
// (fourth is 0 or 0xFF000000). Reads exactly 3 x count bytes; `out` and `in` do not overlap.
using FilterExpandBgrKernel = void (*)(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth);
// `count` 4-byte pixels with their fourth byte replaced by the top byte of `fourth`; `out` may be `in`.
using FilterSetFourthKernel = void (*)(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth);

struct FilterRowKernelTable {
  FilterExpandBgrKernel expandBgr;
  FilterSetFourthKernel setFourth;
};

// Fills the table with the scalar kernels, then with those of the processor features of
// feature_word (CPU_* bits).
void FilterRowKernelTableFill(FilterRowKernelTable* table, uint32_t featureWord);

// The process's table, filled on first use from CpuFeatureWord.
const FilterRowKernelTable* FilterRowKernels();

// Scalar kernels (the reference).
void FilterExpandBgr(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth);
void FilterSetFourth(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth);
// Processor-specific kernels (filters/x86/).
void FilterSetFourthSse2(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth);
void FilterExpandBgrSsse3(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth);
void FilterSetFourthAvx2(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth);
void FilterExpandBgrAvx2(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth);
