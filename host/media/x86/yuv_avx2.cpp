// AVX2 colour kernels: thirty-two pixels a step to B, G, R, A, and sixteen pixels of a row pair a step
// to luma and eight chroma pairs, each pixel loaded once for both; with the integer products and sums
// of their scalar twins (yuv_kernels.cpp), so the results are identical.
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

// A luma weight c (0 to 16319) as 128 h + l with h and l signed bytes, l from -64 to 63, so that byte
// multiply-adds give h and l sums of a pixel's (B, G) and (R, X) halves without saturating: a half's
// h sum stays under 128 x 255 as the weights add up to 219 / 255 of 2^14, its l sum as |l| <= 64.
int32_t HighBytes(const HostRgbToYuv* k) {
  auto h = [](int16_t c) { return uint32_t(uint8_t((c + 64) >> 7)); };
  return int32_t(h(k->yB) | h(k->yG) << 8 | h(k->yR) << 16);
}
int32_t LowBytes(const HostRgbToYuv* k) {
  auto l = [](int16_t c) { return uint32_t(uint8_t(int8_t(c - 128 * ((c + 64) >> 7)))); };
  return int32_t(l(k->yB) | l(k->yG) << 8 | l(k->yR) << 16);
}

struct I420Constants {
  __m256i lumaHigh, lumaLow, by128, ones16, lumaOffset;
  __m256i cbBgCrR, crBgCbR, chromaOffset;
  __m256i pairOrder, prevOrder, twoOne, lumaOrder, chromaOrder;
  __m128i chromaBytes;
};

// Luma of eight pixels as int32: 128 (h . pixel) + (l . pixel) is the scalar twin's exact sum.
__m256i Luma8(__m256i pixels, const I420Constants& c) {
  const __m256i high = _mm256_maddubs_epi16(pixels, c.lumaHigh), low = _mm256_maddubs_epi16(pixels, c.lumaLow);
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(high, c.by128), _mm256_madd_epi16(low, c.ones16));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, c.lumaOffset), 14);
}

// The 1, 2, 1 sums of one row for four chroma pairs (two per lane) as 16-bit B, G, R, X: twice the even
// pixel plus the odd one, from `pixels` (x to x + 7), plus the odd pixel before, from `before` (x - 1 to
// x + 6).
__m256i PairSums(__m256i pixels, __m256i before, const I420Constants& c) {
  return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, c.pairOrder), c.twoOne),
                          _mm256_shuffle_epi8(before, c.prevOrder));
}

// Sixteen pixels of both rows from column x: their luma, and chroma pairs x / 2 to x / 2 + 7. At x = 0
// the pixel before the first is the first itself.
void I420Block(const uint8_t* row0, const uint8_t* row1, uint32_t x, uint8_t* y0, uint8_t* y1, uint8_t* cb,
               uint8_t* cr, const I420Constants& c) {
  auto load = [](const uint8_t* row, size_t pixel) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * pixel));
  };
  const __m256i a0 = load(row0, x), a1 = load(row0, x + 8), b0 = load(row1, x), b1 = load(row1, x + 8);
  const __m256i firstOrder = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
  const __m256i a0Before = x ? load(row0, x - 1) : _mm256_permutevar8x32_epi32(a0, firstOrder);
  const __m256i b0Before = x ? load(row1, x - 1) : _mm256_permutevar8x32_epi32(b0, firstOrder);
  const __m256i a1Before = load(row0, x + 7), b1Before = load(row1, x + 7);

  // Luma: pixels 0-3, 8-11 | 4-7, 12-15 of each row after the packs, put in order by one permute.
  const __m256i w0 = _mm256_packs_epi32(Luma8(a0, c), Luma8(a1, c)), w1 = _mm256_packs_epi32(Luma8(b0, c), Luma8(b1, c));
  const __m256i luma = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w0, w1), c.lumaOrder);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm256_castsi256_si128(luma));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm256_extracti128_si256(luma, 1));

  // Chroma: sums of pairs 0, 1 | 2, 3 and 4, 5 | 6, 7. One multiply-add gives a pair's Cb of B and G
  // with its Cr of R, the other its Cr of B and G with its Cb of R; adding the second with its halves
  // swapped leaves Cb, Cr of each pair side by side.
  const __m256i s0 = _mm256_add_epi16(PairSums(a0, a0Before, c), PairSums(b0, b0Before, c));
  const __m256i s1 = _mm256_add_epi16(PairSums(a1, a1Before, c), PairSums(b1, b1Before, c));
  auto chromaOf = [&](__m256i sums) {
    const __m256i crossed = _mm256_shuffle_epi32(_mm256_madd_epi16(sums, c.crBgCbR), _MM_SHUFFLE(2, 3, 0, 1));
    const __m256i v = _mm256_add_epi32(_mm256_madd_epi16(sums, c.cbBgCrR), crossed);
    return _mm256_srai_epi32(_mm256_add_epi32(v, c.chromaOffset), 16);
  };
  // Bytes Cb, Cr of pairs 0 1 4 5 | 2 3 6 7: the dwords in pair order, then Cb and Cr apart.
  const __m256i words = _mm256_packs_epi32(chromaOf(s0), chromaOf(s1));
  const __m256i groups = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), c.chromaOrder);
  const __m128i chroma = _mm_shuffle_epi8(_mm256_castsi256_si128(groups), c.chromaBytes);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), chroma);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_unpackhi_epi64(chroma, chroma));
}

void ToI420(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0, uint8_t* y1, uint8_t* cb,
            uint8_t* cr, const HostRgbToYuv* k) {
  I420Constants c;
  c.lumaHigh = _mm256_set1_epi32(HighBytes(k));
  c.lumaLow = _mm256_set1_epi32(LowBytes(k));
  c.by128 = _mm256_set1_epi16(128);
  c.ones16 = _mm256_set1_epi16(1);
  c.lumaOffset = _mm256_set1_epi32((16 << 14) + (1 << 13));
  c.cbBgCrR = _mm256_setr_epi16(k->cbB, k->cbG, k->crR, 0, k->cbB, k->cbG, k->crR, 0, k->cbB, k->cbG, k->crR, 0,
                                 k->cbB, k->cbG, k->crR, 0);
  c.crBgCbR = _mm256_setr_epi16(k->crB, k->crG, k->cbR, 0, k->crB, k->crG, k->cbR, 0, k->crB, k->crG, k->cbR, 0,
                                 k->crB, k->crG, k->cbR, 0);
  c.chromaOffset = _mm256_set1_epi32((128 << 16) + (1 << 15));
  // Per lane of four pixels: the even and odd pixel of each pair side by side, channel by channel.
  c.pairOrder = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
  // Per lane of the pixels one before: pixels 0 and 2 (the odd ones before each pair) widened to 16 bits.
  c.prevOrder = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1));
  c.twoOne = _mm256_set1_epi16(0x0102);
  c.lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  c.chromaOrder = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
  c.chromaBytes = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) I420Block(row0, row1, x, y0, y1, cb, cr, c);
  for (uint32_t i = x; i < width; ++i) {
    y0[i] = HostLumaPixel(row0 + 4 * i, k);
    y1[i] = HostLumaPixel(row1 + 4 * i, k);
  }
  for (uint32_t p = x / 2; p < (width + 1) / 2; ++p) HostChromaPair(row0, row1, width, p, cb, cr, k);
}

}  // namespace

constinit const HostYuvKernelTable kHostYuvKernelsAvx2 = {ToBgra, ToI420};
