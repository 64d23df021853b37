// SSE2 kernels of the JPEG codec: inverse transform, YCbCr to blue-green-red, forward transform with
// quantisation, and blue-green-red to YCbCr. Each equals its scalar twin byte for byte.
#include "stillimage/x86/jpeg_idct_sse2.h"

#include <cmath>

#include "stillimage/jpeg_internal.h"

namespace {

using namespace jpeg_x86;

void IdctSse2(const int16_t* coefficients, const uint16_t* quant, uint8_t* out, ptrdiff_t stride) {
  Idct(coefficients, quant, out, stride);
}

void YcbcrToBgrSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
  const __m128i zero = _mm_setzero_si128();
  alignas(16) uint8_t planes[3][16];
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, bgr += 48) {
    const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + i));
    const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + i));
    __m128i b[2], g[2], r[2];
    YcbcrToBgr8(_mm_unpacklo_epi8(vy, zero), _mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(vr, zero), &b[0], &g[0], &r[0]);
    YcbcrToBgr8(_mm_unpackhi_epi8(vy, zero), _mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(vr, zero), &b[1], &g[1], &r[1]);
    _mm_store_si128(reinterpret_cast<__m128i*>(planes[0]), _mm_packus_epi16(b[0], b[1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(planes[1]), _mm_packus_epi16(g[0], g[1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(planes[2]), _mm_packus_epi16(r[0], r[1]));
    for (int k = 0; k < 16; ++k) bgr[3 * k] = planes[0][k], bgr[3 * k + 1] = planes[1][k], bgr[3 * k + 2] = planes[2][k];
  }
  ImgJpegKernels scalar;
  ImgJpegKernelsScalar(&scalar);
  if (i < count) scalar.ycbcrToBgr(y + i, cb + i, cr + i, bgr, count - i);
}

// Four pairs of 16-bit inputs times a row of eight 16-bit constants: sum of x_j * c_j.
struct Pairs {
  __m128i lo[4], hi[4];
};
inline Pairs MakePairs(const __m128i p[8]) {
  Pairs s;
  for (int j = 0; j < 4; ++j) {
    s.lo[j] = _mm_unpacklo_epi16(p[2 * j], p[2 * j + 1]);
    s.hi[j] = _mm_unpackhi_epi16(p[2 * j], p[2 * j + 1]);
  }
  return s;
}
inline Wide Form(const Pairs& s, const int16_t c[8]) {
  Wide w{_mm_setzero_si128(), _mm_setzero_si128()};
  for (int j = 0; j < 4; ++j) {
    const __m128i k = Pair(c[2 * j], c[2 * j + 1]);
    w.lo = _mm_add_epi32(w.lo, _mm_madd_epi16(s.lo[j], k));
    w.hi = _mm_add_epi32(w.hi, _mm_madd_epi16(s.hi[j], k));
  }
  return w;
}

// The forward transform's outputs 0 to 7 as linear forms of the eight inputs.
const int16_t kForward[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},
    {11363, 9633, 6437, 2260, -2260, -6437, -9633, -11363},
    {10703, 4433, -4433, -10703, -10703, -4433, 4433, 10703},
    {9633, -2259, -11362, -6436, 6436, 11362, 2259, -9633},
    {1, -1, -1, 1, 1, -1, -1, 1},
    {6437, -11362, 2261, 9633, -9633, -2261, 11362, -6437},
    {4433, -10704, 10704, -4433, -4433, 10704, -10704, 4433},
    {2260, -6436, 9633, -11363, 11363, -9633, 6436, -2260},
};

inline __m128i Times4(Wide w) { return _mm_packs_epi32(_mm_slli_epi32(w.lo, 2), _mm_slli_epi32(w.hi, 2)); }

void FdctQuantizeSse2(const uint8_t* samples, ptrdiff_t stride, const uint16_t* divisors, int16_t* out) {
  const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128);
  __m128i v[8];
  for (int r = 0; r < 8; ++r)
    v[r] = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + r * stride)), zero), centre);
  // Rows: v[c] holds column c of every row, and w[k] receives output k of every row.
  Transpose8x8(v);
  Pairs s = MakePairs(v);
  __m128i w[8];
  for (int k = 0; k < 8; ++k) w[k] = k == 0 || k == 4 ? Times4(Form(s, kForward[k])) : Round(Form(s, kForward[k]), 1024, 11);
  // Columns: w[r] holds the outputs of row r, and output k of the pass is row k of the coefficients.
  Transpose8x8(w);
  s = MakePairs(w);
  alignas(16) int16_t coefficients[64];
  for (int k = 0; k < 8; ++k) {
    const __m128i c = k == 0 || k == 4 ? Round(Form(s, kForward[k]), 2, 2) : Round(Form(s, kForward[k]), 16384, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(coefficients + 8 * k), c);
  }
  // (|c| + d / 2) / d with the sign of c, through doubles: the quotient is below 2^13 and at least
  // 1 / d from the next integer unless it is one, so the product with the reciprocal plus 2^-20 truncates to it.
  const __m128d bias = _mm_set1_pd(1.0 / 1048576.0);
  for (int i = 0; i < 64; i += 2) {
    const int32_t c0 = coefficients[i], c1 = coefficients[i + 1];
    const int32_t d0 = divisors[i], d1 = divisors[i + 1];
    const __m128d a = _mm_set_pd(double(std::abs(c1) + d1 / 2), double(std::abs(c0) + d0 / 2));
    const __m128d q = _mm_add_pd(_mm_mul_pd(a, _mm_set_pd(1.0 / d1, 1.0 / d0)), bias);
    const __m128i t = _mm_cvttpd_epi32(q);
    const int32_t q0 = _mm_cvtsi128_si32(t), q1 = _mm_cvtsi128_si32(_mm_srli_si128(t, 4));
    out[i] = int16_t(c0 < 0 ? -q0 : q0);
    out[i + 1] = int16_t(c1 < 0 ? -q1 : q1);
  }
}

void BgrToYcbcrSse2(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count) {
  // Eight pixels at a time: blue, green, red as 16 bits, then the three sums through pmaddwd
  // over (red, green) and (blue, 1) pairs, with the rounding constants split to fit 16 bits.
  const __m128i half = _mm_set1_epi32(32768);
  int32_t i = 0;
  alignas(16) int16_t planes[3][8];
  for (; i + 8 <= count; i += 8, bgr += 24) {
    for (int k = 0; k < 8; ++k) planes[0][k] = bgr[3 * k], planes[1][k] = bgr[3 * k + 1], planes[2][k] = bgr[3 * k + 2];
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[0]));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[1]));
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[2]));
    // Y = (19595 R + 38470 G + 7471 B + 32768) >> 16, 38470 = 32767 + 5703.
    Wide yw = Add(Madd(r, g, Pair(19595, 32767)), Madd(g, b, Pair(5703, 7471)));
    yw.lo = _mm_add_epi32(yw.lo, half), yw.hi = _mm_add_epi32(yw.hi, half);
    // Cb = (32768 B - 11059 R - 21709 G + 8421375) >> 16; Cr = (32768 R - 27439 G - 5329 B + 8421375) >> 16.
    const __m128i offset = _mm_set1_epi32(8421375);
    Wide cbw = Add(Madd(r, g, Pair(-11059, -21709)), Madd(b, b, Pair(16384, 16384)));
    Wide crw = Add(Madd(r, r, Pair(16384, 16384)), Madd(g, b, Pair(-27439, -5329)));
    cbw.lo = _mm_add_epi32(cbw.lo, offset), cbw.hi = _mm_add_epi32(cbw.hi, offset);
    crw.lo = _mm_add_epi32(crw.lo, offset), crw.hi = _mm_add_epi32(crw.hi, offset);
    auto bytes = [&](Wide w) {
      const __m128i v = _mm_packs_epi32(_mm_srai_epi32(w.lo, 16), _mm_srai_epi32(w.hi, 16));
      return _mm_packus_epi16(v, v);
    };
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + i), bytes(yw));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + i), bytes(cbw));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + i), bytes(crw));
  }
  ImgJpegKernels scalar;
  ImgJpegKernelsScalar(&scalar);
  if (i < count) scalar.bgrToYcbcr(bgr, y + i, cb + i, cr + i, count - i);
}

}  // namespace

void ImgJpegKernelsSse2(ImgJpegKernels* k) {
  k->idct = IdctSse2;
  k->ycbcrToBgr = YcbcrToBgrSse2;
  k->fdctQuantize = FdctQuantizeSse2;
  k->bgrToYcbcr = BgrToYcbcrSse2;
}
