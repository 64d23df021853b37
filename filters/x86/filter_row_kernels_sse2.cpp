// SSE2 fourth-byte replacement: 16 pixels a step, the last step placed to end at the last pixel (the
// operation gives the same bytes when a pixel is done twice, in place too); fewer than 16 pixels go
// 4 at a time, then one at a time.
#include <emmintrin.h>

#include "filters/filter_row_kernels.h"

void FilterSetFourthSse2(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth) {
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  const __m128i top = _mm_set1_epi32(int32_t(fourth));
  auto four = [&](uint32_t i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_or_si128(_mm_and_si128(v, keep), top));
  };
  if (count >= 16) {
    for (uint32_t i = 0;; i += 16) {
      if (i + 16 > count) i = count - 16;
      // All four loads before the stores, so an in-place step reads only unchanged pixels.
      const __m128i* src = reinterpret_cast<const __m128i*>(in + 4 * i);
      const __m128i v0 = _mm_loadu_si128(src), v1 = _mm_loadu_si128(src + 1);
      const __m128i v2 = _mm_loadu_si128(src + 2), v3 = _mm_loadu_si128(src + 3);
      __m128i* dst = reinterpret_cast<__m128i*>(out + 4 * i);
      _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(v0, keep), top));
      _mm_storeu_si128(dst + 1, _mm_or_si128(_mm_and_si128(v1, keep), top));
      _mm_storeu_si128(dst + 2, _mm_or_si128(_mm_and_si128(v2, keep), top));
      _mm_storeu_si128(dst + 3, _mm_or_si128(_mm_and_si128(v3, keep), top));
      if (i + 16 == count) return;
    }
  }
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) four(i);
  FilterSetFourth(out + 4 * i, in + 4 * i, count - i, fourth);
}
