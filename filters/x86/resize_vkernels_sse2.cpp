// SSE2 vertical kernels: blocks of 16 floats while 16 remain (the gathers prefetch each input row
// 256 bytes ahead once per block), then blocks of 4, then single floats, every block computing the
// scalar expression lane by lane.
#include <emmintrin.h>

#include "filters/resize_kernel_sets.h"

namespace {

// Adds in a fixed order: row 0's product, then the old output when accumulating, then rows 1 to
// N-1. Float addition is not associative, so the single-float tail of Gather repeats this order;
// changing one alone would make a pixel's value depend on which loop reached it.
template <int N, bool kAccumulate>
__m128 GatherFour(const __m128* c, const float* const* r, const float* out, ptrdiff_t i) {
  __m128 sum = _mm_mul_ps(c[0], _mm_loadu_ps(r[0] + i));
  if constexpr (kAccumulate) sum = _mm_add_ps(sum, _mm_loadu_ps(out + i));
  for (int k = 1; k < N; ++k) sum = _mm_add_ps(sum, _mm_mul_ps(c[k], _mm_loadu_ps(r[k] + i)));
  return sum;
}

// With c = 0.5, x = 4 and 1 already in out, a lane gives 3 when accumulating and 2 otherwise; out
// is read only in the first case.
template <bool kAccumulate>
__m128 ScatterFour(__m128 c, __m128 x, const float* out) {
  const __m128 p = _mm_mul_ps(c, x);
  return kAccumulate ? _mm_add_ps(p, _mm_loadu_ps(out)) : p;
}

// The SSE2 kernels, one template per table.
struct Sse2 {
  template <int N, bool kAccumulate>
  static void Gather(float* out, const float* coeffs, const float* const* rows, const float* row0_end) {
    // The length comes from row 0 alone, so every other row and out must hold at least as many
    // floats.
    const ptrdiff_t count = row0_end - rows[0];
    if constexpr (N == 1 && !kAccumulate) {
      // A true result ends the call here, so the shortcut must then have dealt with the whole row.
      if (ResizeVerticalCopyShortcut(out, coeffs[0], rows[0], count)) return;
    }
    __m128 c[N];
    const float* r[N];
    for (int k = 0; k < N; ++k) c[k] = _mm_set1_ps(coeffs[k]), r[k] = rows[k];
    ptrdiff_t i = 0;
    // For count = 23 this loop runs once, the next one once, and the last handles the 3 floats
    // left.
    for (; count - i >= 16; i += 16) {
      // Near the end of a row this address lies past it, which is harmless because a prefetch does
      // not fault.
      for (int k = 0; k < N; ++k) _mm_prefetch(reinterpret_cast<const char*>(r[k] + i) + 256, _MM_HINT_T0);
      // All four sums are formed before the first store, so a block never reads back its own
      // results.
      const __m128 s0 = GatherFour<N, kAccumulate>(c, r, out, i);
      const __m128 s1 = GatherFour<N, kAccumulate>(c, r, out, i + 4);
      const __m128 s2 = GatherFour<N, kAccumulate>(c, r, out, i + 8);
      const __m128 s3 = GatherFour<N, kAccumulate>(c, r, out, i + 12);
      _mm_storeu_ps(out + i, s0);
      _mm_storeu_ps(out + i + 4, s1);
      _mm_storeu_ps(out + i + 8, s2);
      _mm_storeu_ps(out + i + 12, s3);
    }
    for (; count - i >= 4; i += 4) _mm_storeu_ps(out + i, GatherFour<N, kAccumulate>(c, r, out, i));
    // The _ss loads and stores touch one float each, so nothing beyond count is read or written.
    for (; i < count; ++i) {
      __m128 sum = _mm_mul_ss(c[0], _mm_load_ss(r[0] + i));
      if constexpr (kAccumulate) sum = _mm_add_ss(sum, _mm_load_ss(out + i));
      for (int k = 1; k < N; ++k) sum = _mm_add_ss(sum, _mm_mul_ss(c[k], _mm_load_ss(r[k] + i)));
      _mm_store_ss(out + i, sum);
    }
  }

  template <int N, bool kAccumulate>
  static void Scatter(float* const* out_rows, const float* coeffs, const float* in, const float* in_end) {
    const ptrdiff_t count = in_end - in;
    __m128 c[N];
    float* o[N];
    for (int k = 0; k < N; ++k) c[k] = _mm_set1_ps(coeffs[k]), o[k] = out_rows[k];
    ptrdiff_t i = 0;
    for (; count - i >= 16; i += 16) {
      const __m128 x0 = _mm_loadu_ps(in + i), x1 = _mm_loadu_ps(in + i + 4), x2 = _mm_loadu_ps(in + i + 8),
                   x3 = _mm_loadu_ps(in + i + 12);
      // Each row's old values are loaded after the previous row's stores.
      for (int k = 0; k < N; ++k) {
        float* d = o[k] + i;
        const __m128 s0 = ScatterFour<kAccumulate>(c[k], x0, d), s1 = ScatterFour<kAccumulate>(c[k], x1, d + 4),
                     s2 = ScatterFour<kAccumulate>(c[k], x2, d + 8), s3 = ScatterFour<kAccumulate>(c[k], x3, d + 12);
        _mm_storeu_ps(d, s0);
        _mm_storeu_ps(d + 4, s1);
        _mm_storeu_ps(d + 8, s2);
        _mm_storeu_ps(d + 12, s3);
      }
    }
    for (; count - i >= 4; i += 4) {
      const __m128 x = _mm_loadu_ps(in + i);
      for (int k = 0; k < N; ++k) _mm_storeu_ps(o[k] + i, ScatterFour<kAccumulate>(c[k], x, o[k] + i));
    }
    for (; i < count; ++i) {
      const __m128 x = _mm_load_ss(in + i);
      for (int k = 0; k < N; ++k) {
        // Same product-then-output order as ScatterFour, using the lowest lane of the broadcast
        // coefficient.
        __m128 p = _mm_mul_ss(c[k], x);
        if constexpr (kAccumulate) p = _mm_add_ss(p, _mm_load_ss(o[k] + i));
        _mm_store_ss(o[k] + i, p);
      }
    }
  }
};

}  // namespace

void ResizeVerticalFillSse2(ResizeVerticalKernelTable* table) {
  ResizeFillVertical<Sse2>(table, "sse2");
}
