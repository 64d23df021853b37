// The compositing kernel four pixels at a time: 16-bit lanes, one shade per group (a group of four
// starts at a multiple of 4, so it lies in one checkerboard column).
#include <emmintrin.h>

#include "player/player_composite.h"

void PlayerCompositeRowSse2(uint8_t* pixels, int32_t width, int32_t row, uint8_t shadeA, uint8_t shadeB) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(32897));
  const __m128i lightShade = _mm_set1_epi16(shadeA), darkShade = _mm_set1_epi16(shadeB);
  const int32_t groupEnd = PlayerCompositeGroupEnd(width);
  for (int32_t j = 0; j < groupEnd; j += 4) {
    uint8_t* p = pixels + 4 * j;
    const __m128i s = ((row ^ j) & 8) ? darkShade : lightShade;
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i halves[2] = {_mm_unpacklo_epi8(four, zero), _mm_unpackhi_epi8(four, zero)};
    for (__m128i& c : halves) {
      const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, 0xFF), 0xFF);
      const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(c, a), _mm_mullo_epi16(s, _mm_sub_epi16(full, a)));
      c = _mm_srli_epi16(_mm_mulhi_epu16(sum, scale), 7);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(halves[0], halves[1]));
  }
  PlayerCompositeTail(pixels, groupEnd, width, row, shadeA, shadeB);
}
