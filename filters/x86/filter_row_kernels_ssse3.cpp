// SSSE3 B, G, R expansion: 16 pixels (48 bytes, three loads) a step, each group of 4 pixels moved into
// place with one byte shuffle; the last step is placed to end at the last pixel. Fewer than 16 pixels
// go through the scalar kernel.
#include <tmmintrin.h>

#include "filters/filter_row_kernels.h"

void FilterExpandBgrSsse3(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth) {
  if (count < 16) {
    FilterExpandBgr(out, in, count, fourth);
    return;
  }
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i top = _mm_set1_epi32(int32_t(fourth));
  for (uint32_t i = 0;; i += 16) {
    if (i + 16 > count) i = count - 16;
    const __m128i* src = reinterpret_cast<const __m128i*>(in + 3 * i);
    const __m128i v0 = _mm_loadu_si128(src), v1 = _mm_loadu_si128(src + 1), v2 = _mm_loadu_si128(src + 2);
    __m128i* dst = reinterpret_cast<__m128i*>(out + 4 * i);
    _mm_storeu_si128(dst, _mm_or_si128(_mm_shuffle_epi8(v0, spread), top));
    _mm_storeu_si128(dst + 1, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 12), spread), top));
    _mm_storeu_si128(dst + 2, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(v2, v1, 8), spread), top));
    _mm_storeu_si128(dst + 3, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(v2, 4), spread), top));
    if (i + 16 == count) return;
  }
}
