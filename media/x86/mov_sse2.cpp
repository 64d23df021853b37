// SSE2 QuickTime row kernels: eight pixels of 8-bit 4:2:2 YCbCr at a time, and 'v210' four groups
// (24 pixels) at a time, their samples unpacked by the shared scalar step and converted eight pixels a
// pass; the rest by the scalar kernels.
#include <emmintrin.h>

#include "media/mov_kernel_sets.h"
#include "media/x86/mov_yuv_simd.h"

namespace {

void Yuv422RowSse2(uint8_t* bgra, const uint8_t* pairs, uint32_t width, MovPairOrder o, const MovYuvCoefficients& c) {
  // Pairs of Cb before Cr with luma in the even or the odd bytes ('2vuy', 'yuvs', 'yuv2'); any other
  // order, or coefficients outside the 16-bit scheme, go to the scalar kernel whole.
  const bool lumaOdd = o.y0 == 1;
  const bool known = o.cb + 2 == o.cr && (lumaOdd ? o.cb == 0 : o.cb == 1) && MovYuvFitsPairs(c);
  const __m128i gainExtra = _mm_set1_epi16(int16_t(c.lumaGain - 65536));
  const __m128i bMul = _mm_set1_epi32(int32_t(MovChromaPair(c.cbToB))), rMul = _mm_set1_epi32(int32_t(MovChromaPair(c.crToR)));
  const __m128i gbMul = _mm_set1_epi32(int32_t(MovChromaPair(-c.cbToG))), grMul = _mm_set1_epi32(int32_t(MovChromaPair(-c.crToG)));
  const __m128i byteMask = _mm_set1_epi16(0xFF), wordMask = _mm_set1_epi32(0xFFFF), sign = _mm_set1_epi16(int16_t(0x8000));
  const __m128i lumaOffset = _mm_set1_epi16(int16_t(c.lumaOffset)), round = _mm_set1_epi32(0x8000);
  const __m128i chromaZero = _mm_set1_epi16(int16_t(c.chromaZero)), flip = _mm_set1_epi16(o.chromaFlip);
  const __m128i alpha = _mm_set1_epi16(255);
  uint32_t x = 0;
  for (; known && x + 8 <= width; x += 8, pairs += 16, bgra += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
    const __m128i y = _mm_sub_epi16(lumaOdd ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, byteMask), lumaOffset);
    // Cb, Cr of each pair as one 32-bit lane, and the pairs (128 Cb, Cb) and (128 Cr, Cr).
    const __m128i chroma =
        _mm_sub_epi16(_mm_xor_si128(lumaOdd ? _mm_and_si128(v, byteMask) : _mm_srli_epi16(v, 8), flip), chromaZero);
    const __m128i scaled = _mm_slli_epi16(chroma, 7);
    const __m128i cbPair = _mm_or_si128(_mm_and_si128(scaled, wordMask), _mm_slli_epi32(chroma, 16));
    const __m128i crPair = _mm_or_si128(_mm_srli_epi32(scaled, 16), _mm_andnot_si128(wordMask, chroma));
    // The luma products' halves, the low half biased for a signed compare.
    const __m128i yLowBiased = _mm_xor_si128(_mm_mullo_epi16(y, gainExtra), sign);
    const __m128i yHigh = _mm_add_epi16(y, _mm_mulhi_epi16(y, gainExtra));
    // One colour from its pairs' chroma terms: each pair's halves repeated for its two pixels.
    auto colour = [&](__m128i term) {
      term = _mm_add_epi32(term, round);
      const __m128i low = _mm_shufflehi_epi16(_mm_shufflelo_epi16(term, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
      const __m128i high = _mm_shufflehi_epi16(_mm_shufflelo_epi16(term, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
      const __m128i sumBiased = _mm_add_epi16(yLowBiased, low);  // the bias carries through the sum
      const __m128i carry = _mm_cmpgt_epi16(yLowBiased, sumBiased);
      return _mm_sub_epi16(_mm_add_epi16(yHigh, high), carry);
    };
    const __m128i b16 = colour(_mm_madd_epi16(cbPair, bMul)), r16 = colour(_mm_madd_epi16(crPair, rMul));
    const __m128i g16 = colour(_mm_add_epi32(_mm_madd_epi16(cbPair, gbMul), _mm_madd_epi16(crPair, grMul)));
    const __m128i bg = _mm_packus_epi16(b16, g16), ra = _mm_packus_epi16(r16, alpha);
    const __m128i bgPairs = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));
    const __m128i raPairs = _mm_unpacklo_epi8(ra, _mm_srli_si128(ra, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra), _mm_unpacklo_epi16(bgPairs, raPairs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 16), _mm_unpackhi_epi16(bgPairs, raPairs));
  }
  if (x < width) kMovKernelsC.yuv422Row(bgra, pairs, width - x, o, c);
}

// (32768 T + L + 0x8000) >> 16 for pair sums T (high) and L (low) of 10-bit samples, exactly.
inline __m128i Channel10(__m128i pairs, __m128i high, __m128i low, __m128i extra, __m128i extraHigh,
                         __m128i extraLow) {
  const __m128i t = _mm_add_epi32(_mm_madd_epi16(pairs, high), _mm_madd_epi16(extra, extraHigh));
  const __m128i l = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, low), _mm_madd_epi16(extra, extraLow)),
                                  _mm_set1_epi32(0x8000));
  const __m128i odd = _mm_and_si128(_mm_slli_epi32(t, 15), _mm_set1_epi32(0x8000));
  return _mm_add_epi32(_mm_srai_epi32(t, 1), _mm_srai_epi32(_mm_add_epi32(odd, l), 16));
}

// Two vectors of 32-bit values clamped to 0..65535, byte-swapped to big-endian 16-bit lanes.
inline __m128i BigEndian16(__m128i low, __m128i high) {
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i v = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(low, bias), _mm_sub_epi32(high, bias)),
                                  _mm_set1_epi16(int16_t(0x8000)));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

void V210RowSse2(uint8_t* out, const uint8_t* groups, uint32_t width, const MovYuvCoefficients& c) {
  const MovYuvPairs m = MovYuvPairsOf(c);
  const __m128i rHigh = _mm_set1_epi32(int32_t(m.rHigh)), rLow = _mm_set1_epi32(int32_t(m.rLow));
  const __m128i bHigh = _mm_set1_epi32(int32_t(m.bHigh)), bLow = _mm_set1_epi32(int32_t(m.bLow));
  const __m128i gHigh = _mm_set1_epi32(int32_t(m.gHigh)), gLow = _mm_set1_epi32(int32_t(m.gLow));
  const __m128i gCrHigh = _mm_set1_epi32(int32_t(m.gCrHigh)), gCrLow = _mm_set1_epi32(int32_t(m.gCrLow));
  const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi16(-1);
  alignas(16) int16_t y[24], cb[24], cr[24];
  uint32_t x = 0;
  for (; x + 24 <= width; x += 24, groups += 64) {
    MovV210Samples(groups, 4, c, y, cb, cr);
    for (int i = 0; i < 24; i += 8, out += 64) {
      const __m128i yv = _mm_load_si128(reinterpret_cast<const __m128i*>(y + i));
      const __m128i cbv = _mm_load_si128(reinterpret_cast<const __m128i*>(cb + i));
      const __m128i crv = _mm_load_si128(reinterpret_cast<const __m128i*>(cr + i));
      const __m128i ycrLo = _mm_unpacklo_epi16(yv, crv), ycrHi = _mm_unpackhi_epi16(yv, crv);
      const __m128i ycbLo = _mm_unpacklo_epi16(yv, cbv), ycbHi = _mm_unpackhi_epi16(yv, cbv);
      const __m128i cr0Lo = _mm_unpacklo_epi16(crv, zero), cr0Hi = _mm_unpackhi_epi16(crv, zero);
      const __m128i r = BigEndian16(Channel10(ycrLo, rHigh, rLow, zero, zero, zero), Channel10(ycrHi, rHigh, rLow, zero, zero, zero));
      const __m128i g = BigEndian16(Channel10(ycbLo, gHigh, gLow, cr0Lo, gCrHigh, gCrLow),
                                    Channel10(ycbHi, gHigh, gLow, cr0Hi, gCrHigh, gCrLow));
      const __m128i b = BigEndian16(Channel10(ycbLo, bHigh, bLow, zero, zero, zero), Channel10(ycbHi, bHigh, bLow, zero, zero, zero));
      const __m128i arLo = _mm_unpacklo_epi16(alpha, r), arHi = _mm_unpackhi_epi16(alpha, r);
      const __m128i gbLo = _mm_unpacklo_epi16(g, b), gbHi = _mm_unpackhi_epi16(g, b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(arLo, gbLo));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi32(arLo, gbLo));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi32(arHi, gbHi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi32(arHi, gbHi));
    }
  }
  if (x < width) kMovKernelsC.v210Row(out, groups, width - x, c);
}

}  // namespace

const MovKernelTable kMovKernelsSse2 = {Yuv422RowSse2, V210RowSse2, nullptr};
