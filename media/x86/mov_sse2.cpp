// SSE2 QuickTime row kernels: eight pixels of 8-bit 4:2:2 YCbCr at a time, the rest by the scalar kernel.
#include <emmintrin.h>

#include "media/mov_kernel_sets.h"
#include "media/x86/mov_yuv_simd.h"

namespace {

// Exact 32-bit sums of pairs: (pairs . high) << 15 + pairs . low + 0x8000, then >> 16.
inline __m128i Channel(__m128i pairs, __m128i high, __m128i low, __m128i extra, __m128i extraHigh,
                       __m128i extraLow) {
  __m128i h = _mm_madd_epi16(pairs, high), l = _mm_madd_epi16(pairs, low);
  h = _mm_add_epi32(h, _mm_madd_epi16(extra, extraHigh));
  l = _mm_add_epi32(l, _mm_madd_epi16(extra, extraLow));
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(h, 15), l), _mm_set1_epi32(0x8000));
  return _mm_srai_epi32(sum, 16);
}

void Yuv422RowSse2(uint8_t* bgra, const uint8_t* pairs, uint32_t width, MovPairOrder o, const MovYuvCoefficients& c) {
  const MovYuvPairs m = MovYuvPairsOf(c);
  const __m128i rHigh = _mm_set1_epi32(int32_t(m.rHigh)), rLow = _mm_set1_epi32(int32_t(m.rLow));
  const __m128i bHigh = _mm_set1_epi32(int32_t(m.bHigh)), bLow = _mm_set1_epi32(int32_t(m.bLow));
  const __m128i gHigh = _mm_set1_epi32(int32_t(m.gHigh)), gLow = _mm_set1_epi32(int32_t(m.gLow));
  const __m128i gCrHigh = _mm_set1_epi32(int32_t(m.gCrHigh)), gCrLow = _mm_set1_epi32(int32_t(m.gCrLow));
  const __m128i zero = _mm_setzero_si128(), byteMask = _mm_set1_epi16(0xFF), wordMask = _mm_set1_epi32(0xFFFF);
  const __m128i lumaOffset = _mm_set1_epi16(int16_t(c.lumaOffset));
  const __m128i chromaZero = _mm_set1_epi16(int16_t(c.chromaZero)), flip = _mm_set1_epi16(o.chromaFlip);
  const __m128i alpha = _mm_set1_epi16(255);
  // Pairs of Cb before Cr with luma in the even or the odd bytes ('2vuy', 'yuvs', 'yuv2'); any other
  // order goes to the scalar kernel whole.
  const bool lumaOdd = o.y0 == 1;
  const bool known = o.cb + 2 == o.cr && (lumaOdd ? o.cb == 0 : o.cb == 1);
  uint32_t x = 0;
  for (; known && x + 8 <= width; x += 8, pairs += 16, bgra += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
    const __m128i y = _mm_sub_epi16(lumaOdd ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, byteMask), lumaOffset);
    // Cb, Cr of each pair as one 32-bit lane.
    const __m128i chroma =
        _mm_sub_epi16(_mm_xor_si128(lumaOdd ? _mm_and_si128(v, byteMask) : _mm_srli_epi16(v, 8), flip), chromaZero);
    const __m128i cb = _mm_and_si128(chroma, wordMask), cr = _mm_srli_epi32(chroma, 16);
    const __m128i cbTwice = _mm_or_si128(cb, _mm_slli_epi32(cb, 16)), crTwice = _mm_or_si128(cr, _mm_slli_epi32(cr, 16));
    __m128i b16, g16, r16;
    {
      const __m128i ycrLo = _mm_unpacklo_epi16(y, crTwice), ycrHi = _mm_unpackhi_epi16(y, crTwice);
      const __m128i ycbLo = _mm_unpacklo_epi16(y, cbTwice), ycbHi = _mm_unpackhi_epi16(y, cbTwice);
      const __m128i cr0Lo = _mm_unpacklo_epi16(crTwice, zero), cr0Hi = _mm_unpackhi_epi16(crTwice, zero);
      r16 = _mm_packs_epi32(Channel(ycrLo, rHigh, rLow, zero, zero, zero), Channel(ycrHi, rHigh, rLow, zero, zero, zero));
      b16 = _mm_packs_epi32(Channel(ycbLo, bHigh, bLow, zero, zero, zero), Channel(ycbHi, bHigh, bLow, zero, zero, zero));
      g16 = _mm_packs_epi32(Channel(ycbLo, gHigh, gLow, cr0Lo, gCrHigh, gCrLow),
                            Channel(ycbHi, gHigh, gLow, cr0Hi, gCrHigh, gCrLow));
    }
    const __m128i bg = _mm_packus_epi16(b16, g16), ra = _mm_packus_epi16(r16, alpha);
    const __m128i bgPairs = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));
    const __m128i raPairs = _mm_unpacklo_epi8(ra, _mm_srli_si128(ra, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra), _mm_unpacklo_epi16(bgPairs, raPairs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 16), _mm_unpackhi_epi16(bgPairs, raPairs));
  }
  if (x < width) kMovKernelsC.yuv422Row(bgra, pairs, width - x, o, c);
}

}  // namespace

const MovKernelTable kMovKernelsSse2 = {Yuv422RowSse2, nullptr, nullptr};
