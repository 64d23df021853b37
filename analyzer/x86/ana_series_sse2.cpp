// SSE2 series kernel: four frames a pass. The window sums run in 64-bit lanes (each pass adds the four
// frames' changes as a prefix sum to the last sum) and become doubles exactly, as sums stay below
// 2^52; sizes become floats as halves (even, so halving is exact) converted and doubled, which rounds
// as the direct conversion does. The points go out as three vectors of {time, value, key} each.
#include <emmintrin.h>

#include <algorithm>

#include "analyzer/ana_series_kernel_sets.h"

namespace {

// Stores four points {t, v, k} interleaved: t0 v0 k0 t1 | v1 k1 t2 v2 | k2 t3 v3 k3.
inline void StorePoints(AnaPoint* out, __m128 t, __m128 v, __m128 k) {
  const __m128 tvLow = _mm_unpacklo_ps(t, v), tvHigh = _mm_unpackhi_ps(t, v);
  const __m128 ktLow = _mm_unpacklo_ps(k, t), ktHigh = _mm_unpackhi_ps(k, t);
  const __m128 vkLow = _mm_unpacklo_ps(v, k), vkHigh = _mm_unpackhi_ps(v, k);
  float* f = reinterpret_cast<float*>(out);
  _mm_storeu_ps(f, _mm_shuffle_ps(tvLow, ktLow, _MM_SHUFFLE(3, 0, 1, 0)));
  _mm_storeu_ps(f + 4, _mm_shuffle_ps(vkLow, tvHigh, _MM_SHUFFLE(1, 0, 3, 2)));
  _mm_storeu_ps(f + 8, _mm_shuffle_ps(ktHigh, vkHigh, _MM_SHUFFLE(3, 2, 3, 0)));
}

// Two 64-bit sums, 0 <= s < 2^52, as doubles: 2^52 + s by its bits, less 2^52.
inline __m128d SumsToDouble(__m128i sums) {
  const __m128i exponent = _mm_set1_epi64x(0x4330000000000000);
  return _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(sums, exponent)), _mm_set1_pd(4503599627370496.0));
}

uint32_t SteadySeriesSse2(const uint32_t* sizes, int32_t first, int32_t end, float secondsPerFrame, AnaPoint* points,
                          AnaPoint* averages) {
  int64_t sum = AnaWindowSumBefore(sizes, first);
  const __m128i wholeMask = _mm_set1_epi32(~1), keyMask = _mm_set1_epi32(1), zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi32(INT32_MIN), four = _mm_set1_epi32(4);
  const __m128 rate = _mm_set1_ps(secondsPerFrame), two = _mm_set1_ps(2.0f);
  const __m128d reciprocal = _mm_set1_pd(1.0 / 24);
  __m128i last = _mm_set1_epi64x(sum);             // the window sum of the frame before, in both lanes
  __m128i largest = bias;                          // sizes biased by 2^31, for signed comparisons
  __m128i frame = _mm_setr_epi32(first, first + 1, first + 2, first + 3);
  int32_t j = first;
  for (; j + 4 <= end; j += 4) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sizes + j));
    const __m128i whole = _mm_and_si128(raw, wholeMask);
    const __m128i added = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sizes + j + 11)), wholeMask);
    const __m128i dropped = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sizes + j - 13)), wholeMask);
    // Each frame's change of the window sum, then their running totals on the last sum.
    __m128i changeLow = _mm_sub_epi64(_mm_unpacklo_epi32(added, zero), _mm_unpacklo_epi32(dropped, zero));
    __m128i changeHigh = _mm_sub_epi64(_mm_unpackhi_epi32(added, zero), _mm_unpackhi_epi32(dropped, zero));
    changeLow = _mm_add_epi64(changeLow, _mm_slli_si128(changeLow, 8));
    changeHigh = _mm_add_epi64(changeHigh, _mm_slli_si128(changeHigh, 8));
    const __m128i sumsLow = _mm_add_epi64(last, changeLow);
    const __m128i sumsHigh = _mm_add_epi64(_mm_shuffle_epi32(sumsLow, _MM_SHUFFLE(3, 2, 3, 2)), changeHigh);
    last = _mm_shuffle_epi32(sumsHigh, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 meanLow = _mm_cvtpd_ps(_mm_mul_pd(SumsToDouble(sumsLow), reciprocal));
    const __m128 meanHigh = _mm_cvtpd_ps(_mm_mul_pd(SumsToDouble(sumsHigh), reciprocal));
    const __m128 means = _mm_movelh_ps(meanLow, meanHigh);

    const __m128 time = _mm_mul_ps(_mm_cvtepi32_ps(frame), rate);
    const __m128 value = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(whole, 1)), two);
    StorePoints(points + j, time, value, _mm_castsi128_ps(_mm_and_si128(raw, keyMask)));
    StorePoints(averages + j, time, means, _mm_setzero_ps());
    const __m128i biased = _mm_xor_si128(whole, bias);
    const __m128i greater = _mm_cmpgt_epi32(biased, largest);
    largest = _mm_or_si128(_mm_and_si128(greater, biased), _mm_andnot_si128(greater, largest));
    frame = _mm_add_epi32(frame, four);
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(largest, bias));
  uint32_t result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  sum = _mm_cvtsi128_si64(last);
  for (; j < end; ++j) result = std::max(result, AnaSteadyFrame(sizes, j, secondsPerFrame, &sum, points, averages));
  return result;
}

}  // namespace

const AnaSeriesKernelTable kAnaSeriesKernelsSse2 = {SteadySeriesSse2};
