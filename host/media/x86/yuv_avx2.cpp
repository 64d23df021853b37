// AVX2 colour kernels: thirty-two pixels a step to B, G, R, A, sixteen of luma and eight chroma pairs,
// with the integer products and sums of their scalar twins (yuv_kernels.cpp), so the results are identical.
#include <immintrin.h>

#include <cstring>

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

// Sums of the two products of each pixel's halves, (B yB + G yG) + (R yR + X 0), of eight pixels in order.
__m256i LumaSums(__m256i pixels, __m256i k) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), k);  // pixels 0, 1 | 4, 5
  const __m256i b = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), k);  // pixels 2, 3 | 6, 7
  const __m256i sa = _mm256_add_epi32(a, _mm256_srli_epi64(a, 32)), sb = _mm256_add_epi32(b, _mm256_srli_epi64(b, 32));
  return _mm256_unpacklo_epi64(_mm256_shuffle_epi32(sa, _MM_SHUFFLE(3, 1, 2, 0)),
                               _mm256_shuffle_epi32(sb, _MM_SHUFFLE(3, 1, 2, 0)));
}

void Luma(const uint8_t* bgrx, uint32_t width, uint8_t* y, const HostRgbToYuv* k) {
  const __m256i coefficients = _mm256_setr_epi16(k->yB, k->yG, k->yR, 0, k->yB, k->yG, k->yR, 0, k->yB, k->yG, k->yR,
                                                 0, k->yB, k->yG, k->yR, 0);
  const __m256i offset = _mm256_set1_epi32((16 << 14) + (1 << 13));
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i* in = reinterpret_cast<const __m256i*>(bgrx + 4 * x);
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(LumaSums(_mm256_loadu_si256(in), coefficients), offset), 14);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_add_epi32(LumaSums(_mm256_loadu_si256(in + 1), coefficients), offset), 14);
    // The in-lane pack gives pixels 0-3, 8-11 | 4-7, 12-15; the permute puts them in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), bytes);
  }
  kHostYuvKernelsSse2.luma(bgrx + 4 * x, width - x, y + x, k);
}

// (B, G, R, X) sums of two outputs times the weights, one int32 per output, in lanes 0 and 2 of each half.
__m256i WeightedPairs(__m256i sums, __m256i k) {
  const __m256i m = _mm256_madd_epi16(sums, k);
  return _mm256_add_epi32(m, _mm256_srli_epi64(m, 32));
}

// Sixteen bytes of each row at `a` (low half) and `b` (high half), summed over the two rows in 16 bits:
// the first or last two pixels of each half.
__m256i RowSums(const uint8_t* row0, const uint8_t* row1, size_t a, size_t b, bool high) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i p = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row0 + b), reinterpret_cast<const __m128i*>(row0 + a));
  const __m256i q = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row1 + b), reinterpret_cast<const __m128i*>(row1 + a));
  return high ? _mm256_add_epi16(_mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(q, zero))
              : _mm256_add_epi16(_mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(q, zero));
}

// Eight chroma pairs a step, four in each half as the SSE2 kernel makes four: the two rows summed in
// 16 bits, then the 1, 2, 1 weights across.
void Chroma(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* cb, uint8_t* cr, const HostRgbToYuv* k) {
  const uint32_t pairs = (width + 1) / 2;
  if (!pairs) return;
  HostChromaPair(row0, row1, width, 0, cb, cr, k);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i kb = _mm256_setr_epi16(k->cbB, k->cbG, k->cbR, 0, k->cbB, k->cbG, k->cbR, 0, k->cbB, k->cbG, k->cbR, 0,
                                       k->cbB, k->cbG, k->cbR, 0);
  const __m256i kr = _mm256_setr_epi16(k->crB, k->crG, k->crR, 0, k->crB, k->crG, k->crR, 0, k->crB, k->crG, k->crR, 0,
                                       k->crB, k->crG, k->crR, 0);
  const __m256i offset = _mm256_set1_epi32((128 << 16) + (1 << 15));
  uint32_t p = 1;
  for (; 2 * p + 16 <= width; p += 8) {
    const size_t at = 4 * size_t(2 * p - 1), half = 32;  // pixels x - 1 to x + 7, and x + 7 to x + 15
    int32_t last[4];
    std::memcpy(&last[0], row0 + at + half, 4);
    std::memcpy(&last[1], row1 + at + half, 4);
    std::memcpy(&last[2], row0 + at + 2 * half, 4);
    std::memcpy(&last[3], row1 + at + 2 * half, 4);
    const __m256i v0 = RowSums(row0, row1, at, at + half, false), v1 = RowSums(row0, row1, at, at + half, true);
    const __m256i v2 = RowSums(row0, row1, at + 16, at + half + 16, false);
    const __m256i v3 = RowSums(row0, row1, at + 16, at + half + 16, true);
    const __m256i v4 = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_setr_epi32(last[0], 0, last[2], 0)),
                                        _mm256_cvtepu8_epi16(_mm_setr_epi32(last[1], 0, last[3], 0)));
    auto weighted = [](__m256i a, __m256i b, __m256i c) {
      const __m256i odd = _mm256_unpackhi_epi64(a, b);
      return _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_add_epi16(odd, odd)),
                              _mm256_unpacklo_epi64(b, c));
    };
    const __m256i s01 = weighted(v0, v1, v2), s23 = weighted(v2, v3, v4);
    auto plane = [&](__m256i kx, uint8_t* out) {
      const __m256i a = WeightedPairs(s01, kx), b = WeightedPairs(s23, kx);
      const __m256i four = _mm256_unpacklo_epi64(_mm256_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)),
                                                 _mm256_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
      const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(four, offset), 16);
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(v, zero), zero);
      const int32_t values[2] = {_mm256_cvtsi256_si32(bytes), _mm256_extract_epi32(bytes, 4)};
      std::memcpy(out + p, values, 8);
    };
    plane(kb, cb);
    plane(kr, cr);
  }
  for (; p < pairs; ++p) HostChromaPair(row0, row1, width, p, cb, cr, k);
}

}  // namespace

constinit const HostYuvKernelTable kHostYuvKernelsAvx2 = {ToBgra, Luma, Chroma};
