// AVX2 QuickTime row kernels: sixteen pixels of 8-bit 4:2:2 YCbCr at a time (each 128-bit lane holds
// eight) and 'v210' eight groups (48 pixels) at a time; the rest by the SSE2 kernels.
#include <immintrin.h>

#include "media/mov_kernel_sets.h"
#include "media/x86/mov_yuv_simd.h"

namespace {

// Exact 32-bit sums of pairs: (pairs . high) << 15 + pairs . low + 0x8000, then >> 16.
inline __m256i Channel(__m256i pairs, __m256i high, __m256i low, __m256i extra, __m256i extraHigh,
                       __m256i extraLow) {
  __m256i h = _mm256_madd_epi16(pairs, high), l = _mm256_madd_epi16(pairs, low);
  h = _mm256_add_epi32(h, _mm256_madd_epi16(extra, extraHigh));
  l = _mm256_add_epi32(l, _mm256_madd_epi16(extra, extraLow));
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(h, 15), l), _mm256_set1_epi32(0x8000));
  return _mm256_srai_epi32(sum, 16);
}

void Yuv422RowAvx2(uint8_t* bgra, const uint8_t* pairs, uint32_t width, MovPairOrder o, const MovYuvCoefficients& c) {
  const MovYuvPairs m = MovYuvPairsOf(c);
  const __m256i rHigh = _mm256_set1_epi32(int32_t(m.rHigh)), rLow = _mm256_set1_epi32(int32_t(m.rLow));
  const __m256i bHigh = _mm256_set1_epi32(int32_t(m.bHigh)), bLow = _mm256_set1_epi32(int32_t(m.bLow));
  const __m256i gHigh = _mm256_set1_epi32(int32_t(m.gHigh)), gLow = _mm256_set1_epi32(int32_t(m.gLow));
  const __m256i gCrHigh = _mm256_set1_epi32(int32_t(m.gCrHigh)), gCrLow = _mm256_set1_epi32(int32_t(m.gCrLow));
  const __m256i zero = _mm256_setzero_si256(), byteMask = _mm256_set1_epi16(0xFF), wordMask = _mm256_set1_epi32(0xFFFF);
  const __m256i lumaOffset = _mm256_set1_epi16(int16_t(c.lumaOffset));
  const __m256i chromaZero = _mm256_set1_epi16(int16_t(c.chromaZero)), flip = _mm256_set1_epi16(o.chromaFlip);
  const __m256i alpha = _mm256_set1_epi16(255);
  const bool lumaOdd = o.y0 == 1;
  const bool known = o.cb + 2 == o.cr && (lumaOdd ? o.cb == 0 : o.cb == 1);
  uint32_t x = 0;
  for (; known && x + 16 <= width; x += 16, pairs += 32, bgra += 64) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs));
    const __m256i y = _mm256_sub_epi16(lumaOdd ? _mm256_srli_epi16(v, 8) : _mm256_and_si256(v, byteMask), lumaOffset);
    const __m256i chroma = _mm256_sub_epi16(
        _mm256_xor_si256(lumaOdd ? _mm256_and_si256(v, byteMask) : _mm256_srli_epi16(v, 8), flip), chromaZero);
    const __m256i cb = _mm256_and_si256(chroma, wordMask), cr = _mm256_srli_epi32(chroma, 16);
    const __m256i cbTwice = _mm256_or_si256(cb, _mm256_slli_epi32(cb, 16));
    const __m256i crTwice = _mm256_or_si256(cr, _mm256_slli_epi32(cr, 16));
    const __m256i ycrLo = _mm256_unpacklo_epi16(y, crTwice), ycrHi = _mm256_unpackhi_epi16(y, crTwice);
    const __m256i ycbLo = _mm256_unpacklo_epi16(y, cbTwice), ycbHi = _mm256_unpackhi_epi16(y, cbTwice);
    const __m256i cr0Lo = _mm256_unpacklo_epi16(crTwice, zero), cr0Hi = _mm256_unpackhi_epi16(crTwice, zero);
    const __m256i r16 = _mm256_packs_epi32(Channel(ycrLo, rHigh, rLow, zero, zero, zero),
                                           Channel(ycrHi, rHigh, rLow, zero, zero, zero));
    const __m256i b16 = _mm256_packs_epi32(Channel(ycbLo, bHigh, bLow, zero, zero, zero),
                                           Channel(ycbHi, bHigh, bLow, zero, zero, zero));
    const __m256i g16 = _mm256_packs_epi32(Channel(ycbLo, gHigh, gLow, cr0Lo, gCrHigh, gCrLow),
                                           Channel(ycbHi, gHigh, gLow, cr0Hi, gCrHigh, gCrLow));
    const __m256i bg = _mm256_packus_epi16(b16, g16), ra = _mm256_packus_epi16(r16, alpha);
    const __m256i bgPairs = _mm256_unpacklo_epi8(bg, _mm256_srli_si256(bg, 8));
    const __m256i raPairs = _mm256_unpacklo_epi8(ra, _mm256_srli_si256(ra, 8));
    const __m256i low = _mm256_unpacklo_epi16(bgPairs, raPairs), high = _mm256_unpackhi_epi16(bgPairs, raPairs);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgra), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgra + 32), _mm256_permute2x128_si256(low, high, 0x31));
  }
  if (x < width) kMovKernelsSse2.yuv422Row(bgra, pairs, width - x, o, c);
}

// (32768 T + L + 0x8000) >> 16 for pair sums T (high) and L (low) of 10-bit samples, exactly.
inline __m256i Channel10(__m256i pairs, __m256i high, __m256i low, __m256i extra, __m256i extraHigh,
                         __m256i extraLow) {
  const __m256i t = _mm256_add_epi32(_mm256_madd_epi16(pairs, high), _mm256_madd_epi16(extra, extraHigh));
  const __m256i l = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, low), _mm256_madd_epi16(extra, extraLow)),
                                     _mm256_set1_epi32(0x8000));
  const __m256i odd = _mm256_and_si256(_mm256_slli_epi32(t, 15), _mm256_set1_epi32(0x8000));
  return _mm256_add_epi32(_mm256_srai_epi32(t, 1), _mm256_srai_epi32(_mm256_add_epi32(odd, l), 16));
}

// Two vectors of 32-bit values clamped to 0..65535 as big-endian 16-bit lanes (lane order kept).
inline __m256i BigEndian16(__m256i low, __m256i high) {
  const __m256i v = _mm256_packus_epi32(low, high);
  return _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
}

void V210RowAvx2(uint8_t* out, const uint8_t* groups, uint32_t width, const MovYuvCoefficients& c) {
  const MovYuvPairs m = MovYuvPairsOf(c);
  const __m256i rHigh = _mm256_set1_epi32(int32_t(m.rHigh)), rLow = _mm256_set1_epi32(int32_t(m.rLow));
  const __m256i bHigh = _mm256_set1_epi32(int32_t(m.bHigh)), bLow = _mm256_set1_epi32(int32_t(m.bLow));
  const __m256i gHigh = _mm256_set1_epi32(int32_t(m.gHigh)), gLow = _mm256_set1_epi32(int32_t(m.gLow));
  const __m256i gCrHigh = _mm256_set1_epi32(int32_t(m.gCrHigh)), gCrLow = _mm256_set1_epi32(int32_t(m.gCrLow));
  const __m256i zero = _mm256_setzero_si256(), alpha = _mm256_set1_epi16(-1);
  alignas(32) int16_t y[48], cb[48], cr[48];
  uint32_t x = 0;
  for (; x + 48 <= width; x += 48, groups += 128) {
    MovV210Samples(groups, 8, c, y, cb, cr);
    for (int i = 0; i < 48; i += 16, out += 128) {
      const __m256i yv = _mm256_load_si256(reinterpret_cast<const __m256i*>(y + i));
      const __m256i cbv = _mm256_load_si256(reinterpret_cast<const __m256i*>(cb + i));
      const __m256i crv = _mm256_load_si256(reinterpret_cast<const __m256i*>(cr + i));
      const __m256i ycrLo = _mm256_unpacklo_epi16(yv, crv), ycrHi = _mm256_unpackhi_epi16(yv, crv);
      const __m256i ycbLo = _mm256_unpacklo_epi16(yv, cbv), ycbHi = _mm256_unpackhi_epi16(yv, cbv);
      const __m256i cr0Lo = _mm256_unpacklo_epi16(crv, zero), cr0Hi = _mm256_unpackhi_epi16(crv, zero);
      const __m256i r = BigEndian16(Channel10(ycrLo, rHigh, rLow, zero, zero, zero),
                                    Channel10(ycrHi, rHigh, rLow, zero, zero, zero));
      const __m256i g = BigEndian16(Channel10(ycbLo, gHigh, gLow, cr0Lo, gCrHigh, gCrLow),
                                    Channel10(ycbHi, gHigh, gLow, cr0Hi, gCrHigh, gCrLow));
      const __m256i b = BigEndian16(Channel10(ycbLo, bHigh, bLow, zero, zero, zero),
                                    Channel10(ycbHi, bHigh, bLow, zero, zero, zero));
      // Per 128-bit lane: pixels 0-3 and 4-7 of its eight as A R G B.
      const __m256i arLo = _mm256_unpacklo_epi16(alpha, r), arHi = _mm256_unpackhi_epi16(alpha, r);
      const __m256i gbLo = _mm256_unpacklo_epi16(g, b), gbHi = _mm256_unpackhi_epi16(g, b);
      const __m256i p01 = _mm256_unpacklo_epi32(arLo, gbLo), p23 = _mm256_unpackhi_epi32(arLo, gbLo);
      const __m256i p45 = _mm256_unpacklo_epi32(arHi, gbHi), p67 = _mm256_unpackhi_epi32(arHi, gbHi);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p01, p23, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(p45, p67, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(p01, p23, 0x31));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_permute2x128_si256(p45, p67, 0x31));
    }
  }
  if (x < width) kMovKernelsSse2.v210Row(out, groups, width - x, c);
}

}  // namespace

const MovKernelTable kMovKernelsAvx2 = {Yuv422RowAvx2, V210RowAvx2, nullptr};
