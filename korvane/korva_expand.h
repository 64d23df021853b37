// The player's expansion of 8-bit palette indices into B, G, R, 0 pixels through a 256-entry colour
// table (four bytes an entry, as KorvaPaletteToBgra writes it), one row at a time. The scalar kernel
// is the reference; the SSE2 one reads eight indices at once and assembles four pixels a store. (An
// AVX2 gather of eight measured slower than the scalar lookups, so there is none.)
#pragma once

#include <cstdint>

using KorvaExpandRowKernel = void (*)(const uint8_t* indices, uint8_t* bgra, int32_t width, const uint32_t* colours);

struct KorvaExpandKernelTable {
  const char* name;  // "c" or "sse2"
  KorvaExpandRowKernel row;
};

// Fills the table with the scalar kernel, then with those of the CPU_* bits of featureWord.
void KorvaExpandKernelTableFill(KorvaExpandKernelTable* table, uint32_t featureWord);
// The process's table, filled on first use from CpuFeatureWord.
const KorvaExpandKernelTable* KorvaExpandKernels();

void KorvaExpandRow(const uint8_t* indices, uint8_t* bgra, int32_t width, const uint32_t* colours);
void KorvaExpandRowSse2(const uint8_t* indices, uint8_t* bgra, int32_t width, const uint32_t* colours);

// A picture of `height` rows (pitches in bytes) with the process's kernel.
void KorvaExpand(const uint8_t* indices, int32_t indexPitch, uint8_t* bgra, int32_t bgraPitch, int32_t width,
                 int32_t height, const uint32_t* colours);
