// The colour search of block fitting, reached through one table: the scalar twin first, replaced by
// the variants the processor offers. Every variant gives exactly the scalar result.
#pragma once

#include <cstdint>

// The window entry e in [first, end) with the least sum over k < n of weights[k] x rows[k][e], the
// first of equal ones, and that sum in *error. Rows are 256-entry rows of the distance table; sums
// stay below 2^24 (16 pixels, distances up to 44200). An empty window gives first and an error of
// 0xFFFFFFFF.
using KorvaBestColourKernel = uint32_t (*)(const uint32_t* const* rows, const uint32_t* weights, uint32_t n,
                                           uint32_t first, uint32_t end, uint32_t* error);

struct KorvaFitKernelTable {
  KorvaBestColourKernel bestColour;
};

void KorvaFitKernelTableFill(KorvaFitKernelTable* table, uint32_t feature_word);
// The process's table, filled on first use from CpuFeatureWord and never changed.
const KorvaFitKernelTable& KorvaFitKernels();
