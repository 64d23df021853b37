// SSE2 colour kernels: sixteen pixels a step to B, G, R, A, and a row pair to 4:2:0 as eight pixels a
// step of luma for each row, then four chroma pairs a step while the rows are still in the cache; with
// the integer products and sums of their scalar twins (yuv_kernels.cpp), so the results are identical.
#include <emmintrin.h>

#include <cstring>

#include "host/media/yuv_kernel_sets.h"

namespace {

// Eight chroma values in eighths, less 1024, for the sixteen pixels from pair k on: low and high half.
void Chroma8(const uint8_t* nearRow, const uint8_t* farRow, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  auto v4 = [&](const uint8_t* n, const uint8_t* f) {
    const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(n)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f)), zero);
    return _mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(a, a)), b);
  };
  const __m128i v = v4(nearRow, farRow), next = v4(nearRow + 1, farRow + 1);
  const __m128i bias = _mm_set1_epi16(1024);
  const __m128i even = _mm_sub_epi16(_mm_add_epi16(v, v), bias), odd = _mm_sub_epi16(_mm_add_epi16(v, next), bias);
  *lo = _mm_unpacklo_epi16(even, odd);
  *hi = _mm_unpackhi_epi16(even, odd);
}

// ((a, b) . (ka, kb) + 8192) >> 14 for eight pixels, packed to 16 bits.
__m128i Channel(__m128i a, __m128i b, __m128i k, __m128i extra0, __m128i extra1) {
  const __m128i round = _mm_set1_epi32(8192);
  const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), extra0), round);
  const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), extra1), round);
  return _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
}

__m128i Pair(int16_t a, int16_t b) { return _mm_set1_epi32(int32_t(uint16_t(a)) | int32_t(uint32_t(uint16_t(b)) << 16)); }

void ToBgra(const uint8_t* y, const uint8_t* cbNear, const uint8_t* cbFar, const uint8_t* crNear, const uint8_t* crFar,
            uint32_t width, uint8_t* bgra, const HostYuvToRgb* k) {
  const uint32_t pairs = (width + 1) / 2;
  const __m128i zero = _mm_setzero_si128(), black = _mm_set1_epi16(k->black), alpha = _mm_set1_epi8(-1);
  const __m128i kR = Pair(k->yScale, k->crR), kB = Pair(k->yScale, k->cbB), kG = Pair(k->yScale, k->cbG);
  const __m128i kGr = Pair(k->crG, 0);
  uint32_t x = 0;
  for (; x + 16 <= width && x / 2 + 8 < pairs; x += 16) {
    __m128i cb[2], cr[2];
    Chroma8(cbNear + x / 2, cbFar + x / 2, &cb[0], &cb[1]);
    Chroma8(crNear + x / 2, crFar + x / 2, &cr[0], &cr[1]);
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i luma[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(yv, zero), black),
                             _mm_sub_epi16(_mm_unpackhi_epi8(yv, zero), black)};
    __m128i b16[2], g16[2], r16[2];
    for (int h = 0; h < 2; ++h) {
      r16[h] = Channel(luma[h], cr[h], kR, zero, zero);
      b16[h] = Channel(luma[h], cb[h], kB, zero, zero);
      const __m128i grLo = _mm_madd_epi16(_mm_unpacklo_epi16(cr[h], zero), kGr);
      const __m128i grHi = _mm_madd_epi16(_mm_unpackhi_epi16(cr[h], zero), kGr);
      g16[h] = Channel(luma[h], cb[h], kG, grLo, grHi);
    }
    const __m128i b8 = _mm_packus_epi16(b16[0], b16[1]), g8 = _mm_packus_epi16(g16[0], g16[1]);
    const __m128i r8 = _mm_packus_epi16(r16[0], r16[1]);
    const __m128i bgLo = _mm_unpacklo_epi8(b8, g8), bgHi = _mm_unpackhi_epi8(b8, g8);
    const __m128i raLo = _mm_unpacklo_epi8(r8, alpha), raHi = _mm_unpackhi_epi8(r8, alpha);
    __m128i* out = reinterpret_cast<__m128i*>(bgra + 4 * x);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(bgHi, raHi));
  }
  if (x == width) return;
  // The rest, with the chroma pairs as they lie (x is even).
  kHostYuvKernelsC.toBgra(y + x, cbNear + x / 2, cbFar + x / 2, crNear + x / 2, crFar + x / 2, width - x, bgra + 4 * x,
                          k);
}

// Sums of the two products of each pixel's halves: (B yB + G yG) + (R yR + X 0), four pixels.
__m128i LumaSums(__m128i pixels, __m128i k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), k);  // p0 low, p0 high, p1 low, p1 high
  const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), k);
  const __m128i sa = _mm_add_epi32(a, _mm_srli_epi64(a, 32)), sb = _mm_add_epi32(b, _mm_srli_epi64(b, 32));
  const __m128i pa = _mm_shuffle_epi32(sa, _MM_SHUFFLE(3, 1, 2, 0)), pb = _mm_shuffle_epi32(sb, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_unpacklo_epi64(pa, pb);
}

void Luma(const uint8_t* bgrx, uint32_t width, uint8_t* y, const HostRgbToYuv* k) {
  const __m128i coefficients = _mm_set_epi16(0, k->yR, k->yG, k->yB, 0, k->yR, k->yG, k->yB);
  const __m128i offset = _mm_set1_epi32((16 << 14) + (1 << 13));
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i* in = reinterpret_cast<const __m128i*>(bgrx + 4 * x);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(LumaSums(_mm_loadu_si128(in), coefficients), offset), 14);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(LumaSums(_mm_loadu_si128(in + 1), coefficients), offset), 14);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), packed);
  }
  for (; x < width; ++x) y[x] = HostLumaPixel(bgrx + 4 * x, k);
}

// (B, G, R, X) sums of two outputs times the weights, one int32 per output, in lanes 0 and 2.
__m128i WeightedPairs(__m128i sums, __m128i k) {
  const __m128i m = _mm_madd_epi16(sums, k);
  return _mm_add_epi32(m, _mm_srli_epi64(m, 32));
}

// Four chroma pairs a step: the two rows summed in 16 bits, then the 1, 2, 1 weights across.
void Chroma(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* cb, uint8_t* cr, const HostRgbToYuv* k) {
  const uint32_t pairs = (width + 1) / 2;
  if (!pairs) return;
  HostChromaPair(row0, row1, width, 0, cb, cr, k);
  const __m128i zero = _mm_setzero_si128();
  const __m128i kb = _mm_set_epi16(0, k->cbR, k->cbG, k->cbB, 0, k->cbR, k->cbG, k->cbB);
  const __m128i kr = _mm_set_epi16(0, k->crR, k->crG, k->crB, 0, k->crR, k->crG, k->crB);
  const __m128i offset = _mm_set1_epi32((128 << 16) + (1 << 15));
  uint32_t p = 1;
  for (; 2 * p + 8 <= width; p += 4) {
    const size_t at = 4 * size_t(2 * p - 1);  // pixels x - 1 to x + 7
    auto sum = [&](size_t byte, bool high) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + byte));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + byte));
      return high ? _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero))
                  : _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    };
    int32_t last0, last1;
    std::memcpy(&last0, row0 + at + 32, 4);
    std::memcpy(&last1, row1 + at + 32, 4);
    const __m128i v0 = sum(at, false), v1 = sum(at, true), v2 = sum(at + 16, false), v3 = sum(at + 16, true);
    const __m128i v4 = _mm_add_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(last0), zero),
                                     _mm_unpacklo_epi8(_mm_cvtsi32_si128(last1), zero));
    auto weighted = [](__m128i a, __m128i b, __m128i c) {
      const __m128i odd = _mm_unpackhi_epi64(a, b);
      return _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_add_epi16(odd, odd)), _mm_unpacklo_epi64(b, c));
    };
    const __m128i s01 = weighted(v0, v1, v2), s23 = weighted(v2, v3, v4);
    auto plane = [&](__m128i kx, uint8_t* out) {
      const __m128i a = WeightedPairs(s01, kx), b = WeightedPairs(s23, kx);
      const __m128i four = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)),
                                              _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
      const __m128i v = _mm_srai_epi32(_mm_add_epi32(four, offset), 16);
      const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, zero), zero));
      std::memcpy(out + p, &bytes, 4);
    };
    plane(kb, cb);
    plane(kr, cr);
  }
  for (; p < pairs; ++p) HostChromaPair(row0, row1, width, p, cb, cr, k);
}

void ToI420(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0, uint8_t* y1, uint8_t* cb,
            uint8_t* cr, const HostRgbToYuv* k) {
  Luma(row0, width, y0, k);
  Luma(row1, width, y1, k);
  Chroma(row0, row1, width, cb, cr, k);
}

}  // namespace

constinit const HostYuvKernelTable kHostYuvKernelsSse2 = {ToBgra, ToI420};
