// The logo's final conversion, four pixels a step: the four premultiplied pixels are turned into
// planes, unpremultiplied, rounded and clamped as the scalar kernel does, and stored as one 16-byte
// group; pixels too faint to show become zero.
#include <emmintrin.h>
#include <xmmintrin.h>

#include "korvane/korva_logo.h"

void KorvaLogoConvertRowSse2(const float* canvas, uint8_t* bgra, uint32_t width) {
  const __m128 visible = _mm_set1_ps(0.002f), full = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  const __m128 zero = _mm_setzero_ps();
  auto toBytes = [&](__m128 v) { return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), full)); };
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128 red = _mm_loadu_ps(canvas + 4 * x), green = _mm_loadu_ps(canvas + 4 * x + 4);
    __m128 blue = _mm_loadu_ps(canvas + 4 * x + 8), alpha = _mm_loadu_ps(canvas + 4 * x + 12);
    _MM_TRANSPOSE4_PS(red, green, blue, alpha);
    const __m128 shown = _mm_cmpge_ps(alpha, visible);
    const __m128 unpremultiply = _mm_div_ps(full, alpha);
    __m128i pixels = toBytes(_mm_add_ps(_mm_mul_ps(unpremultiply, blue), half));
    pixels = _mm_or_si128(pixels, _mm_slli_epi32(toBytes(_mm_add_ps(_mm_mul_ps(unpremultiply, green), half)), 8));
    pixels = _mm_or_si128(pixels, _mm_slli_epi32(toBytes(_mm_add_ps(_mm_mul_ps(unpremultiply, red), half)), 16));
    pixels = _mm_or_si128(pixels, _mm_slli_epi32(toBytes(_mm_add_ps(_mm_mul_ps(alpha, full), half)), 24));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 4 * x), _mm_and_si128(pixels, _mm_castps_si128(shown)));
  }
  KorvaLogoConvertRow(canvas + 4 * x, bgra + 4 * x, width - x);
}
