// Scalar vertical kernels (the reference the SSE2 ones are held equal to) and the filler.
#include "filters/resize_vkernels.h"

#include "filters/resize_kernel_sets.h"
#include "filters/resize_pixel_kernels.h"
#include "platform/cpu_features.h"

namespace {

// The scalar kernels, one template per table.
struct Scalar {
  template <int N, bool kAccumulate>
  static void Gather(float* out, const float* coeffs, const float* const* rows, const float* row0_end) {
    // The length comes from the first row alone, so each of the N rows must hold at least as many
    // floats.
    const ptrdiff_t count = row0_end - rows[0];
    if constexpr (N == 1 && !kAccumulate) {
      // Copying is limited to a single row that overwrites; an accumulating call must keep what is
      // in out.
      if (ResizeVerticalCopyShortcut(out, coeffs[0], rows[0], count)) return;
    }
    for (ptrdiff_t i = 0; i < count; ++i) {
      // Float addition depends on order: first row, then the old output, then the remaining rows.
      // Kernels held equal to this one need the same order.
      float sum = coeffs[0] * rows[0][i];
      if constexpr (kAccumulate) sum = sum + out[i];
      for (int k = 1; k < N; ++k) sum = sum + coeffs[k] * rows[k][i];
      out[i] = sum;
    }
  }

  template <int N, bool kAccumulate>
  static void Scatter(float* const* out_rows, const float* coeffs, const float* in, const float* in_end) {
    const ptrdiff_t count = in_end - in;
    for (int k = 0; k < N; ++k)
      for (ptrdiff_t i = 0; i < count; ++i)
        out_rows[k][i] = kAccumulate ? coeffs[k] * in[i] + out_rows[k][i] : coeffs[k] * in[i];
  }
};

}  // namespace

bool ResizeVerticalCopyShortcut(float* out, float weight, const float* row, ptrdiff_t count) {
  // Written as a negated range test so that a NaN weight is refused too.
  if (!(weight >= kResizeCopyLow && weight <= kResizeCopyHigh)) return false;
  ResizeCopyFloats(out, row, size_t(count) * sizeof(float));
  return true;
}

void ResizeVerticalFillScalar(ResizeVerticalKernelTable* table) {
  ResizeFillVertical<Scalar>(table, "c");
}

void ResizeVerticalKernelTableFill(ResizeVerticalKernelTable* table, uint32_t feature_word) {
  ResizeVerticalFillScalar(table);
  // Runs after the scalar fill, so an entry it does not set keeps its scalar kernel.
  if (feature_word & CPU_SSE2) ResizeVerticalFillSse2(table);
}

const ResizeVerticalKernelTable* ResizeVerticalKernels() {
  static const ResizeVerticalKernelTable table = [] {
    // The table is built once, on the first call, so detection must come before the feature word
    // is read for the fill.
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    ResizeVerticalKernelTable t;
    ResizeVerticalKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}
