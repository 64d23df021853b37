// AVX2 colour search: the SSE2 scheme on eight entries a step.
#include <immintrin.h>

#include "korvane/encode/korva_fit_kernel_sets.h"

namespace {

// Keeps a running minimum of the weighted sums over the n rows in each lane, then merges the eight
// lanes and passes the winner to the scalar search as its starting point. n must not exceed 16,
// the room in scale.
uint32_t BestColourAvx2(const uint32_t* const* rows, const uint32_t* weights, uint32_t n, uint32_t first, uint32_t end,
                        uint32_t* error) {
  if (end <= first) return KorvaBestColourFrom(rows, weights, n, first, end, first, 0xFFFFFFFFu, error);
  __m256 scale[16];
  for (uint32_t k = 0; k < n; ++k) scale[k] = _mm256_set1_ps(float(weights[k]));
  uint32_t e = first;
  __m256 best = _mm256_set1_ps(3.0e38f);
  __m256i bestAt = _mm256_setzero_si256();
  __m256i at = _mm256_add_epi32(_mm256_set1_epi32(int(first)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i eight = _mm256_set1_epi32(8);
  // Ends when fewer than eight entries are left, so no load reads a row past end.
  for (; e + 8 <= end; e += 8, at = _mm256_add_epi32(at, eight)) {
    __m256 sum = _mm256_setzero_ps();
    for (uint32_t k = 0; k < n; ++k) {
      const __m256 d = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + e)));
      sum = _mm256_add_ps(sum, _mm256_mul_ps(d, scale[k]));
    }
    const __m256i less = _mm256_castps_si256(_mm256_cmp_ps(sum, best, _CMP_LT_OQ));
    best = _mm256_min_ps(sum, best);
    bestAt = _mm256_blendv_epi8(bestAt, at, less);
  }
  alignas(32) float sums[8];
  alignas(32) uint32_t entries[8];
  _mm256_store_ps(sums, best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(entries), bestAt);
  uint32_t bestEntry = first, bestError = 0xFFFFFFFFu;
  for (int lane = 0; lane < 8; ++lane) {
    // A lane still at 3.0e38 has seen no entry, which happens when the range is shorter than
    // eight.
    if (sums[lane] > 2.0e38f) continue;
    const uint32_t s = uint32_t(sums[lane]);
    // Equal sums go to the lower entry: with first 0, lane 2 can offer entry 10 before lane 5
    // offers entry 5, and 5 must win.
    if (s < bestError || (s == bestError && entries[lane] < bestEntry)) bestError = s, bestEntry = entries[lane];
  }
  return KorvaBestColourFrom(rows, weights, n, e, end, bestEntry, bestError, error);
}

}  // namespace

constinit const KorvaFitKernelTable kKorvaFitKernelsAvx2 = {BestColourAvx2};
