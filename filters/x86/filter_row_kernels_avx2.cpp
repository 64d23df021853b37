// AVX2 byte moves: 32 pixels a step, the last step placed to end at the last pixel; shorter rows go to
// the SSE2 and SSSE3 kernels. The expansion builds each register from two 16-byte loads 12 bytes
// apart (4 pixels a lane); the last load of a step starts 4 bytes early and its lane's shuffle skips
// them, so no byte past the step's 96 is read.
#include <immintrin.h>

#include "filters/filter_row_kernels.h"

namespace {

__m256i TwoLoads(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

}  // namespace

void FilterExpandBgrAvx2(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth) {
  if (count < 32) {
    FilterExpandBgrSsse3(out, in, count, fourth);
    return;
  }
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i spreadLast = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                              4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m256i top = _mm256_set1_epi32(int32_t(fourth));
  for (uint32_t i = 0;; i += 32) {
    if (i + 32 > count) i = count - 32;
    const uint8_t* src = in + 3 * i;
    __m256i* dst = reinterpret_cast<__m256i*>(out + 4 * i);
    _mm256_storeu_si256(dst, _mm256_or_si256(_mm256_shuffle_epi8(TwoLoads(src, src + 12), spread), top));
    _mm256_storeu_si256(dst + 1, _mm256_or_si256(_mm256_shuffle_epi8(TwoLoads(src + 24, src + 36), spread), top));
    _mm256_storeu_si256(dst + 2, _mm256_or_si256(_mm256_shuffle_epi8(TwoLoads(src + 48, src + 60), spread), top));
    _mm256_storeu_si256(dst + 3, _mm256_or_si256(_mm256_shuffle_epi8(TwoLoads(src + 72, src + 80), spreadLast), top));
    if (i + 32 == count) return;
  }
}

void FilterSetFourthAvx2(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth) {
  if (count < 32) {
    FilterSetFourthSse2(out, in, count, fourth);
    return;
  }
  const __m256i keep = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i top = _mm256_set1_epi32(int32_t(fourth));
  for (uint32_t i = 0;; i += 32) {
    if (i + 32 > count) i = count - 32;
    // All loads before the stores, so an in-place step reads only unchanged pixels.
    const __m256i* src = reinterpret_cast<const __m256i*>(in + 4 * i);
    const __m256i v0 = _mm256_loadu_si256(src), v1 = _mm256_loadu_si256(src + 1);
    const __m256i v2 = _mm256_loadu_si256(src + 2), v3 = _mm256_loadu_si256(src + 3);
    __m256i* dst = reinterpret_cast<__m256i*>(out + 4 * i);
    _mm256_storeu_si256(dst, _mm256_or_si256(_mm256_and_si256(v0, keep), top));
    _mm256_storeu_si256(dst + 1, _mm256_or_si256(_mm256_and_si256(v1, keep), top));
    _mm256_storeu_si256(dst + 2, _mm256_or_si256(_mm256_and_si256(v2, keep), top));
    _mm256_storeu_si256(dst + 3, _mm256_or_si256(_mm256_and_si256(v3, keep), top));
    if (i + 32 == count) return;
  }
}
