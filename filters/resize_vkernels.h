// Vertical gather and scatter kernels of the image resizer: whole float rows combined with weights,
// knowing nothing of channels or pixels. A gather computes one output row from n input rows, a
// scatter adds one weighted input row into n output rows (n = 1 to 8 per call).
//
// Single precision, each product rounded, sums strictly left to right (row 0 first; the accumulate
// gather adds the old output right after the first product), never fused: every processor variant
// and its scalar twin give the same bits. Rows need no alignment and may have any length, 0 too.
#pragma once

#include <cstddef>
#include <cstdint>

// out[i] = c0 x0[i] + c1 x1[i] + ... (store), or c0 x0[i] + out[i] + c1 x1[i] + ... (accumulate),
// for i in [0, row0_end - rows[0]); all rows advance together.
using ResizeVerticalGatherKernel = void (*)(float* out, const float* coeffs, const float* const* rows,
                                            const float* row0_end);
// out_rows[k][i] = ck x[i] (store), or ck x[i] + out_rows[k][i] (accumulate), for i in [0, in_end - in).
using ResizeVerticalScatterKernel = void (*)(float* const* out_rows, const float* coeffs, const float* in,
                                             const float* in_end);

constexpr int RESIZE_VERTICAL_MAX_ROWS = 8;

// Entry n - 1 of each form combines n rows.
struct ResizeVerticalKernelTable {
  const char* name;  // "c" or "sse2"
  ResizeVerticalGatherKernel gather_store[RESIZE_VERTICAL_MAX_ROWS];
  ResizeVerticalGatherKernel gather_accumulate[RESIZE_VERTICAL_MAX_ROWS];
  ResizeVerticalScatterKernel scatter_store[RESIZE_VERTICAL_MAX_ROWS];
  ResizeVerticalScatterKernel scatter_accumulate[RESIZE_VERTICAL_MAX_ROWS];
};

// Fills the table with the scalar kernels, then with those of the features of feature_word.
void ResizeVerticalKernelTableFill(ResizeVerticalKernelTable* table, uint32_t feature_word);

// The process's table, filled on first use from CpuFeatureWord.
const ResizeVerticalKernelTable* ResizeVerticalKernels();

// The one-row gather store copies its row unchanged (ResizeCopyFloats) when its weight lies in
// [0.999999, 1.000001] (the nearest floats of those decimals, both included).
constexpr float kResizeCopyLow = 0.999999f;
constexpr float kResizeCopyHigh = 1.000001f;
