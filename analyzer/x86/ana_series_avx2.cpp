// AVX2 series kernel: eight frames a pass. The window sums run in 64-bit lanes, two vectors of four:
// the eight changes become prefix sums within the pass, so only one addition (of the pass's total)
// links a pass to the one before. Sums, means and sizes become floats as in the SSE2 kernel. The points
// go out as three vectors per array: each of time, value and key is permuted once so that every output
// vector is a blend of the three.
#include <immintrin.h>

#include "analyzer/ana_series_kernel_sets.h"

namespace {

// The permutations that bring the eight times, values and keys to the lanes where the three output
// vectors {t0 v0 k0 t1 v1 k1 t2 v2}, {k2 t3 v3 k3 t4 v4 k4 t5} and {v5 k5 t6 v6 k6 t7 v7 k7} want them.
inline __m256i TimeOrder() { return _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5); }
inline __m256i ValueOrder() { return _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2); }
inline __m256i KeyOrder() { return _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7); }

// Stores eight points from the permuted times, values and keys.
inline void StorePoints(AnaPoint* out, __m256 t, __m256 v, __m256 k) {
  float* f = reinterpret_cast<float*>(out);
  _mm256_storeu_ps(f, _mm256_blend_ps(_mm256_blend_ps(t, v, 0x92), k, 0x24));
  _mm256_storeu_ps(f + 8, _mm256_blend_ps(_mm256_blend_ps(t, v, 0x24), k, 0x49));
  _mm256_storeu_ps(f + 16, _mm256_blend_ps(_mm256_blend_ps(t, v, 0x49), k, 0x92));
}

// Running totals of four 64-bit lanes.
inline __m256i PrefixSum(__m256i x) {
  const __m256i zero = _mm256_setzero_si256();
  x = _mm256_add_epi64(x, _mm256_blend_epi32(_mm256_permute4x64_epi64(x, _MM_SHUFFLE(2, 1, 0, 0)), zero, 0x03));
  return _mm256_add_epi64(x, _mm256_blend_epi32(_mm256_permute4x64_epi64(x, _MM_SHUFFLE(1, 0, 0, 0)), zero, 0x0F));
}

// Four 64-bit sums, 0 <= s < 2^52, as floats of their means: 2^52 + s by its bits, less 2^52, times
// the double 1 / 24.
inline __m128 Means(__m256i sums) {
  const __m256i exponent = _mm256_set1_epi64x(0x4330000000000000);
  const __m256d exact = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(sums, exponent)), _mm256_set1_pd(4503599627370496.0));
  return _mm256_cvtpd_ps(_mm256_mul_pd(exact, _mm256_set1_pd(1.0 / 24)));
}

uint32_t SteadySeriesAvx2(const uint32_t* sizes, int32_t first, int32_t end, float secondsPerFrame, AnaPoint* points,
                          AnaPoint* averages) {
  int64_t sum = AnaWindowSumBefore(sizes, first);
  const __m256i wholeMask = _mm256_set1_epi32(~1), keyMask = _mm256_set1_epi32(1), eight = _mm256_set1_epi32(8);
  const __m256i timeOrder = TimeOrder(), valueOrder = ValueOrder(), keyOrder = KeyOrder();
  const __m256 rate = _mm256_set1_ps(secondsPerFrame), two = _mm256_set1_ps(2.0f), none = _mm256_setzero_ps();
  __m256i last = _mm256_set1_epi64x(sum);  // the window sum of the frame before, in every lane
  __m256i largest = _mm256_setzero_si256();
  __m256i frame = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  int32_t j = first;
  for (; j + 8 <= end; j += 8) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sizes + j));
    const __m256i whole = _mm256_and_si256(raw, wholeMask);
    const __m256i added = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sizes + j + 11)), wholeMask);
    const __m256i dropped = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sizes + j - 13)), wholeMask);
    const __m256i changeLow = _mm256_sub_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(added)),
                                               _mm256_cvtepu32_epi64(_mm256_castsi256_si128(dropped)));
    const __m256i changeHigh = _mm256_sub_epi64(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(added, 1)),
                                                _mm256_cvtepu32_epi64(_mm256_extracti128_si256(dropped, 1)));
    const __m256i runLow = PrefixSum(changeLow);
    const __m256i runHigh = _mm256_add_epi64(PrefixSum(changeHigh), _mm256_permute4x64_epi64(runLow, 0xFF));
    const __m256i sumsLow = _mm256_add_epi64(last, runLow), sumsHigh = _mm256_add_epi64(last, runHigh);
    last = _mm256_permute4x64_epi64(sumsHigh, 0xFF);
    const __m256 means = _mm256_insertf128_ps(_mm256_castps128_ps256(Means(sumsLow)), Means(sumsHigh), 1);

    const __m256 time = _mm256_permutevar8x32_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(frame), rate), timeOrder);
    const __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(whole, 1)), two);
    const __m256 key = _mm256_castsi256_ps(_mm256_and_si256(raw, keyMask));
    StorePoints(points + j, time, _mm256_permutevar8x32_ps(value, valueOrder), _mm256_permutevar8x32_ps(key, keyOrder));
    StorePoints(averages + j, time, _mm256_permutevar8x32_ps(means, valueOrder), none);
    largest = _mm256_max_epu32(largest, whole);
    frame = _mm256_add_epi32(frame, eight);
  }
  __m128i lanes = _mm_max_epu32(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
  lanes = _mm_max_epu32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2)));
  lanes = _mm_max_epu32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 3, 0, 1)));
  uint32_t result = uint32_t(_mm_cvtsi128_si32(lanes));
  sum = _mm256_extract_epi64(last, 0);
  for (; j < end; ++j) {
    const uint32_t whole = AnaSteadyFrame(sizes, j, secondsPerFrame, &sum, points, averages);
    if (whole > result) result = whole;
  }
  return result;
}

}  // namespace

const AnaSeriesKernelTable kAnaSeriesKernelsAvx2 = {SteadySeriesAvx2};
