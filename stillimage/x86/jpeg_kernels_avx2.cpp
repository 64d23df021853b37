// AVX2 kernels of the JPEG codec: the colour conversions, 16 and 32 pixels at a time with the
// three-byte pixels (de)interleaved by byte shuffles. The transforms keep their SSE2 members.
// Each equals its scalar twin byte for byte.
#include <immintrin.h>

#include <array>

#include "stillimage/jpeg_internal.h"

namespace {

inline __m256i Pair(int16_t a, int16_t b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(b)) << 16 | uint16_t(a)));
}

struct Wide {
  __m256i lo, hi;  // the low and high four 16-bit lanes of each 128-bit half, as 32 bits
};
inline Wide Madd(__m256i x, __m256i y, __m256i pair) {
  return {_mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), pair), _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), pair)};
}
inline Wide Add(Wide a, Wide b) { return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)}; }
inline Wide AddConstant(Wide a, int32_t c) {
  const __m256i k = _mm256_set1_epi32(c);
  return {_mm256_add_epi32(a.lo, k), _mm256_add_epi32(a.hi, k)};
}
// (v >> 16) of each lane, back in 16-bit lane order.
inline __m256i High(Wide v) { return _mm256_packs_epi32(_mm256_srai_epi32(v.lo, 16), _mm256_srai_epi32(v.hi, 16)); }

// Byte shuffles between three planes of 16 bytes and 48 bytes of three-byte pixels: for output
// vector k and plane c, the source index of each byte (0x80: none).
using Masks = std::array<std::array<std::array<uint8_t, 16>, 3>, 3>;
constexpr Masks InterleaveMasks() {
  Masks m{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) {
        const int j = 16 * k + i;
        m[k][c][i] = j % 3 == c ? uint8_t(j / 3) : 0x80;
      }
  return m;
}
// For plane c and input vector k, the byte of that vector each plane byte comes from (0x80: none).
constexpr Masks DeinterleaveMasks() {
  Masks m{};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k)
      for (int p = 0; p < 16; ++p) {
        const int j = 3 * p + c;
        m[c][k][p] = j / 16 == k ? uint8_t(j % 16) : 0x80;
      }
  return m;
}
constexpr Masks kInterleave = InterleaveMasks(), kDeinterleave = DeinterleaveMasks();

inline __m128i Mask(const std::array<uint8_t, 16>& m) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())); }

// 16 pixels from three planes of 16 bytes to 48 bytes.
inline void Interleave(__m128i p0, __m128i p1, __m128i p2, uint8_t* out) {
  for (int k = 0; k < 3; ++k) {
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p0, Mask(kInterleave[k][0])),
                                                _mm_shuffle_epi8(p1, Mask(kInterleave[k][1]))),
                                   _mm_shuffle_epi8(p2, Mask(kInterleave[k][2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
  }
}

// 32 bytes of 16-bit lanes (two rows of 16 values from pack order) to 32 bytes in pixel order.
inline __m256i PackBytes(__m256i first16, __m256i second16) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(first16, second16), 0xD8);
}

void YcbcrToBgrAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
  const __m256i centre = _mm256_set1_epi16(128), two = _mm256_set1_epi16(2);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32, bgr += 96) {
    __m256i b[2], g[2], r[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i vy = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i + 16 * h)));
      const __m256i vb = _mm256_sub_epi16(
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + i + 16 * h))), centre);
      const __m256i vr = _mm256_sub_epi16(
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + i + 16 * h))), centre);
      // As the scalar tables: Cr -> R = x + ((26345 x + 32768) >> 16), Cb -> B = 2x + ((-14942 x + 32768) >> 16),
      // G adds -cr + ((-22554 cb + 18734 cr + 32768) >> 16).
      r[h] = _mm256_add_epi16(_mm256_add_epi16(vy, vr), High(Madd(vr, two, Pair(26345, 16384))));
      b[h] = _mm256_add_epi16(_mm256_add_epi16(vy, _mm256_add_epi16(vb, vb)), High(Madd(vb, two, Pair(-14942, 16384))));
      g[h] = _mm256_add_epi16(_mm256_sub_epi16(vy, vr), High(AddConstant(Madd(vb, vr, Pair(-22554, 18734)), 32768)));
    }
    const __m256i bb = PackBytes(b[0], b[1]), gg = PackBytes(g[0], g[1]), rr = PackBytes(r[0], r[1]);
    Interleave(_mm256_castsi256_si128(bb), _mm256_castsi256_si128(gg), _mm256_castsi256_si128(rr), bgr);
    Interleave(_mm256_extracti128_si256(bb, 1), _mm256_extracti128_si256(gg, 1), _mm256_extracti128_si256(rr, 1),
               bgr + 48);
  }
  ImgJpegKernels sse2;
  ImgJpegKernelsScalar(&sse2);
  ImgJpegKernelsSse2(&sse2);
  if (i < count) sse2.ycbcrToBgr(y + i, cb + i, cr + i, bgr, count - i);
}

void BgrToYcbcrAvx2(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, bgr += 48) {
    __m128i in[3], plane[3];
    for (int k = 0; k < 3; ++k) in[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 16 * k));
    for (int c = 0; c < 3; ++c)
      plane[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], Mask(kDeinterleave[c][0])),
                                           _mm_shuffle_epi8(in[1], Mask(kDeinterleave[c][1]))),
                              _mm_shuffle_epi8(in[2], Mask(kDeinterleave[c][2])));
    const __m256i b = _mm256_cvtepu8_epi16(plane[0]), g = _mm256_cvtepu8_epi16(plane[1]), r = _mm256_cvtepu8_epi16(plane[2]);
    // Y = (19595 R + 38470 G + 7471 B + 32768) >> 16 with 38470 = 32767 + 5703;
    // Cb = (32768 B - 11059 R - 21709 G + 8421375) >> 16; Cr = (32768 R - 27439 G - 5329 B + 8421375) >> 16.
    const Wide yw = AddConstant(Add(Madd(r, g, Pair(19595, 32767)), Madd(g, b, Pair(5703, 7471))), 32768);
    const Wide cbw = AddConstant(Add(Madd(r, g, Pair(-11059, -21709)), Madd(b, b, Pair(16384, 16384))), 8421375);
    const Wide crw = AddConstant(Add(Madd(r, r, Pair(16384, 16384)), Madd(g, b, Pair(-27439, -5329))), 8421375);
    const __m256i yy = PackBytes(High(yw), High(yw)), bb = PackBytes(High(cbw), High(cbw)), rr = PackBytes(High(crw), High(crw));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm256_castsi256_si128(yy));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + i), _mm256_castsi256_si128(bb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + i), _mm256_castsi256_si128(rr));
  }
  ImgJpegKernels scalar;
  ImgJpegKernelsScalar(&scalar);
  if (i < count) scalar.bgrToYcbcr(bgr, y + i, cb + i, cr + i, count - i);
}

}  // namespace

void ImgJpegKernelsAvx2(ImgJpegKernels* k) {
  k->ycbcrToBgr = YcbcrToBgrAvx2;
  k->bgrToYcbcr = BgrToYcbcrAvx2;
}
