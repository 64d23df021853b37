// AVX2 QuickTime row kernels: sixteen pixels of 8-bit 4:2:2 YCbCr at a time, in 32-bit sums, and
// 'v210' eight groups (48 pixels) at a time; the rest by the SSE2 kernels.
#include <immintrin.h>

#include "media/mov_kernel_sets.h"
#include "media/x86/mov_yuv_simd.h"

namespace {

// Eight pairs at a time, each colour as one 32-bit sum per pixel: the luma product of the pair's even
// or odd pixel plus the pair's chroma products and bias, whose high half is the colour
// (MovYuv422Lanes). The chroma products serve both pixels of a pair; the high halves of the even and
// odd sums blend into the colour's 16 pixels in order.
template <bool kFlip>
uint32_t Yuv422LanesAvx2(uint8_t* bgra, const uint8_t* pairs, uint32_t width, MovPairOrder o, const MovYuv422Lanes& l) {
  // Each pair's sample at byte s as a 32-bit value.
  auto widen = [](uint8_t s) {
    alignas(32) uint8_t b[32];
    for (int i = 0; i < 32; i += 4) {
      b[i] = uint8_t((i & 15) + s);
      b[i + 1] = b[i + 2] = b[i + 3] = 0x80;
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(b));
  };
  const __m256i evenLuma = widen(o.y0), oddLuma = widen(o.y1), cbWiden = widen(o.cb), crWiden = widen(o.cr);
  const __m256i flip = _mm256_set1_epi32(int32_t(uint32_t(o.chromaFlip) << (8 * o.cb) | uint32_t(o.chromaFlip) << (8 * o.cr)));
  const __m256i gain = _mm256_set1_epi32(l.gain);
  const __m256i bMul = _mm256_set1_epi32(l.cbToB), rMul = _mm256_set1_epi32(l.crToR);
  const __m256i gbMul = _mm256_set1_epi32(l.cbToG), grMul = _mm256_set1_epi32(l.crToG);
  const __m256i bBias = _mm256_set1_epi32(l.bBias), gBias = _mm256_set1_epi32(l.gBias), rBias = _mm256_set1_epi32(l.rBias);
  const __m256i alpha = _mm256_set1_epi16(255);
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16, pairs += 32, bgra += 64) {
    // Pairs 0, 1, 4, 5 in the low lane and 2, 3, 6, 7 in the high one, so that the packed lanes come out
    // in pixel order.
    __m256i v = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs)), 0xD8);
    if constexpr (kFlip) v = _mm256_xor_si256(v, flip);
    const __m256i even = _mm256_mullo_epi32(_mm256_shuffle_epi8(v, evenLuma), gain);
    const __m256i odd = _mm256_mullo_epi32(_mm256_shuffle_epi8(v, oddLuma), gain);
    const __m256i cb = _mm256_shuffle_epi8(v, cbWiden), cr = _mm256_shuffle_epi8(v, crWiden);
    auto colour = [&](__m256i chroma) {
      return _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(even, chroma), 16), _mm256_add_epi32(odd, chroma), 0xAA);
    };
    const __m256i b16 = colour(_mm256_add_epi32(_mm256_mullo_epi32(cb, bMul), bBias));
    const __m256i r16 = colour(_mm256_add_epi32(_mm256_mullo_epi32(cr, rMul), rBias));
    const __m256i g16 = colour(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, gbMul), _mm256_mullo_epi32(cr, grMul)), gBias));
    const __m256i br = _mm256_packus_epi16(b16, r16), ga = _mm256_packus_epi16(g16, alpha);
    const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgra), _mm256_unpacklo_epi16(bg, ra));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgra + 32), _mm256_unpackhi_epi16(bg, ra));
  }
  return x;
}

void Yuv422RowAvx2(uint8_t* bgra, const uint8_t* pairs, uint32_t width, MovPairOrder o, const MovYuvCoefficients& c) {
  MovYuv422Lanes l;
  uint32_t x = 0;
  if (MovYuv422LanesOf(c, &l))
    x = o.chromaFlip ? Yuv422LanesAvx2<true>(bgra, pairs, width, o, l) : Yuv422LanesAvx2<false>(bgra, pairs, width, o, l);
  if (x < width) kMovKernelsSse2.yuv422Row(bgra + size_t(x) * 4, pairs + size_t(x) * 2, width - x, o, c);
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
