// The logo's kernels, four pixels a step. The final conversion: the four premultiplied pixels are
// turned into planes, unpremultiplied, rounded and clamped as the scalar kernel does, and stored as
// one 16-byte group; pixels too faint to show become zero.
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

// A polygon group's span, four pixels a step: the four coverages are gathered into one vector for
// the mask, the visibility test and the weights; each pixel is then blended as one vector of red,
// green, blue and alpha (the colour's alpha lane 1, so that lane gives a + alpha x (1 - a) exactly)
// and kept where it is not shown.
void KorvaLogoBlendSpanSse2(float* canvas, float* mask, const float* coverage, uint32_t width, const float* colour,
                            float opacity, uint32_t maskFlags) {
  const __m128 visible = _mm_set1_ps(0.002f), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(opacity);
  const __m128 paint = _mm_setr_ps(colour[0], colour[1], colour[2], 1.0f);
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128 high01 = _mm_unpackhi_ps(_mm_loadu_ps(coverage + 4 * x), _mm_loadu_ps(coverage + 4 * x + 4));
    const __m128 high23 = _mm_unpackhi_ps(_mm_loadu_ps(coverage + 4 * x + 8), _mm_loadu_ps(coverage + 4 * x + 12));
    __m128 c = _mm_movehl_ps(high23, high01);
    if (maskFlags & 2) _mm_storeu_ps(mask + x, c);
    const __m128 shown = _mm_cmpnlt_ps(c, visible);
    if (!_mm_movemask_ps(shown)) continue;
    if (maskFlags & 1) c = _mm_mul_ps(c, _mm_loadu_ps(mask + x));
    const __m128 a = _mm_mul_ps(c, scale);
    float* pixel = canvas + 4 * x;
    // Pixel k: its weight and its shown flag in every lane; a pixel not shown keeps its value.
    auto blend = [&](float* at, __m128 weight, __m128 keep) {
      const __m128 old = _mm_loadu_ps(at);
      const __m128 mixed = _mm_add_ps(_mm_mul_ps(paint, weight), _mm_mul_ps(old, _mm_sub_ps(one, weight)));
      _mm_storeu_ps(at, _mm_or_ps(_mm_and_ps(keep, mixed), _mm_andnot_ps(keep, old)));
    };
    blend(pixel, _mm_shuffle_ps(a, a, 0x00), _mm_shuffle_ps(shown, shown, 0x00));
    blend(pixel + 4, _mm_shuffle_ps(a, a, 0x55), _mm_shuffle_ps(shown, shown, 0x55));
    blend(pixel + 8, _mm_shuffle_ps(a, a, 0xAA), _mm_shuffle_ps(shown, shown, 0xAA));
    blend(pixel + 12, _mm_shuffle_ps(a, a, 0xFF), _mm_shuffle_ps(shown, shown, 0xFF));
  }
  KorvaLogoBlendSpan(canvas + 4 * x, mask + x, coverage + 4 * x, width - x, colour, opacity, maskFlags);
}
