// AVX2 colour kernels: thirty-two pixels a step to B, G, R, A and sixteen of luma, with the integer
// products and sums of their scalar twins (yuv_kernels.cpp), so the results are identical.
#include <immintrin.h>

#include "host/media/yuv_kernel_sets.h"

namespace {

// Sixteen chroma values in eighths, less 1024, for the thirty-two pixels from pair k on, as pixels
// 0-7 | 16-23 and 8-15 | 24-31 (the lanes of an in-lane unpack).
void Chroma16(const uint8_t* nearRow, const uint8_t* farRow, __m256i* a, __m256i* b) {
  auto v4 = [](const uint8_t* n, const uint8_t* f) {
    const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n)));
    const __m256i q = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f)));
    return _mm256_add_epi16(_mm256_add_epi16(p, _mm256_add_epi16(p, p)), q);
  };
  const __m256i v = v4(nearRow, farRow), next = v4(nearRow + 1, farRow + 1);
  const __m256i bias = _mm256_set1_epi16(1024);
  const __m256i even = _mm256_sub_epi16(_mm256_add_epi16(v, v), bias);
  const __m256i odd = _mm256_sub_epi16(_mm256_add_epi16(v, next), bias);
  *a = _mm256_unpacklo_epi16(even, odd);
  *b = _mm256_unpackhi_epi16(even, odd);
}

__m256i Channel(__m256i a, __m256i b, __m256i k, __m256i extra0, __m256i extra1) {
  const __m256i round = _mm256_set1_epi32(8192);
  const __m256i lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), extra0), round);
  const __m256i hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), extra1), round);
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 14), _mm256_srai_epi32(hi, 14));
}

__m256i Pair(int16_t a, int16_t b) {
  return _mm256_set1_epi32(int32_t(uint16_t(a)) | int32_t(uint32_t(uint16_t(b)) << 16));
}

void ToBgra(const uint8_t* y, const uint8_t* cbNear, const uint8_t* cbFar, const uint8_t* crNear, const uint8_t* crFar,
            uint32_t width, uint8_t* bgra, const HostYuvToRgb* k) {
  const uint32_t pairs = (width + 1) / 2;
  const __m256i zero = _mm256_setzero_si256(), black = _mm256_set1_epi16(k->black), alpha = _mm256_set1_epi8(-1);
  const __m256i kR = Pair(k->yScale, k->crR), kB = Pair(k->yScale, k->cbB), kG = Pair(k->yScale, k->cbG);
  const __m256i kGr = Pair(k->crG, 0);
  uint32_t x = 0;
  for (; x + 32 <= width && x / 2 + 16 < pairs; x += 32) {
    __m256i cb[2], cr[2];
    Chroma16(cbNear + x / 2, cbFar + x / 2, &cb[0], &cb[1]);
    Chroma16(crNear + x / 2, crFar + x / 2, &cr[0], &cr[1]);
    const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
    const __m256i luma[2] = {_mm256_sub_epi16(_mm256_unpacklo_epi8(yv, zero), black),
                             _mm256_sub_epi16(_mm256_unpackhi_epi8(yv, zero), black)};
    __m256i b16[2], g16[2], r16[2];
    for (int h = 0; h < 2; ++h) {
      r16[h] = Channel(luma[h], cr[h], kR, zero, zero);
      b16[h] = Channel(luma[h], cb[h], kB, zero, zero);
      const __m256i grLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(cr[h], zero), kGr);
      const __m256i grHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(cr[h], zero), kGr);
      g16[h] = Channel(luma[h], cb[h], kG, grLo, grHi);
    }
    // Packing the two halves puts the bytes back in pixel order within each lane.
    const __m256i b8 = _mm256_packus_epi16(b16[0], b16[1]), g8 = _mm256_packus_epi16(g16[0], g16[1]);
    const __m256i r8 = _mm256_packus_epi16(r16[0], r16[1]);
    const __m256i bgLo = _mm256_unpacklo_epi8(b8, g8), bgHi = _mm256_unpackhi_epi8(b8, g8);
    const __m256i raLo = _mm256_unpacklo_epi8(r8, alpha), raHi = _mm256_unpackhi_epi8(r8, alpha);
    const __m256i o0 = _mm256_unpacklo_epi16(bgLo, raLo), o1 = _mm256_unpackhi_epi16(bgLo, raLo);
    const __m256i o2 = _mm256_unpacklo_epi16(bgHi, raHi), o3 = _mm256_unpackhi_epi16(bgHi, raHi);
    __m256i* out = reinterpret_cast<__m256i*>(bgra + 4 * x);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(o0, o1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(o2, o3, 0x20));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(o0, o1, 0x31));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(o2, o3, 0x31));
  }
  if (x == width) return;
  kHostYuvKernelsSse2.toBgra(y + x, cbNear + x / 2, cbFar + x / 2, crNear + x / 2, crFar + x / 2, width - x,
                             bgra + 4 * x, k);
}

}  // namespace

constinit const HostYuvKernelTable kHostYuvKernelsAvx2 = {ToBgra, nullptr, nullptr};
