// SSE2 colour search: four entries a step, the weighted sums in floats (exact: every sum is below
// 2^24), the least and its first entry found after the pass; the entries left over go to the scalar
// search.
#include <emmintrin.h>

#include "korvane/encode/korva_fit_kernel_sets.h"

namespace {

uint32_t BestColourSse2(const uint32_t* const* rows, const uint32_t* weights, uint32_t n, uint32_t first, uint32_t end,
                        uint32_t* error) {
  if (end <= first) return KorvaBestColourFrom(rows, weights, n, first, end, first, 0xFFFFFFFFu, error);
  __m128 scale[16];
  for (uint32_t k = 0; k < n; ++k) scale[k] = _mm_set1_ps(float(weights[k]));
  uint32_t e = first;
  __m128 best = _mm_set1_ps(3.0e38f);
  __m128i bestAt = _mm_setzero_si128();
  __m128i at = _mm_setr_epi32(int(first), int(first + 1), int(first + 2), int(first + 3));
  const __m128i four = _mm_set1_epi32(4);
  for (; e + 4 <= end; e += 4, at = _mm_add_epi32(at, four)) {
    __m128 sum = _mm_setzero_ps();
    for (uint32_t k = 0; k < n; ++k) {
      const __m128 d = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + e)));
      sum = _mm_add_ps(sum, _mm_mul_ps(d, scale[k]));
    }
    // Per lane the first least: only a strictly smaller sum replaces.
    const __m128i less = _mm_castps_si128(_mm_cmplt_ps(sum, best));
    best = _mm_min_ps(sum, best);
    bestAt = _mm_or_si128(_mm_and_si128(less, at), _mm_andnot_si128(less, bestAt));
  }
  alignas(16) float sums[4];
  alignas(16) uint32_t entries[4];
  _mm_store_ps(sums, best);
  _mm_store_si128(reinterpret_cast<__m128i*>(entries), bestAt);
  uint32_t bestEntry = first, bestError = 0xFFFFFFFFu;
  for (int lane = 0; lane < 4; ++lane) {
    if (sums[lane] > 2.0e38f) continue;
    const uint32_t s = uint32_t(sums[lane]);
    if (s < bestError || (s == bestError && entries[lane] < bestEntry)) bestError = s, bestEntry = entries[lane];
  }
  return KorvaBestColourFrom(rows, weights, n, e, end, bestEntry, bestError, error);
}

}  // namespace

constinit const KorvaFitKernelTable kKorvaFitKernelsSse2 = {BestColourSse2};
