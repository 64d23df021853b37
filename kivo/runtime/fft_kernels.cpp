// The plain SSE kernel table and the kernels that both tables share.
#include <emmintrin.h>

#include "kivo/runtime/fft_kernels.h"
#include "kivo/runtime/fft_kernels_complex.h"
#include "kivo/runtime/fft_shared_kernels.h"

namespace {

// Eight floats to 16-bit: rounded to nearest (ties to even, the default rounding mode) and saturated.
// The clamp comes first because the 32-bit conversion turns out-of-range values into INT_MIN; max
// before min turns NaN into -32768.
inline __m128i ToS16Eight(__m128 a, __m128 b) {
  __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  a = _mm_min_ps(_mm_max_ps(a, lo), hi);
  b = _mm_min_ps(_mm_max_ps(b, lo), hi);
  return _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
}

inline __m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Eight samples of the unpermuted signal starting at sample 2i, scaled, as 16-bit values.
inline __m128i UnpermuteEight(const float* y, uint32_t i, __m128 scale, uint32_t n) {
  __m128 even = _mm_loadu_ps(y + i);
  __m128 odd = Reverse(_mm_loadu_ps(y + n - 4 - i));
  return ToS16Eight(_mm_mul_ps(_mm_unpacklo_ps(even, odd), scale), _mm_mul_ps(_mm_unpackhi_ps(even, odd), scale));
}

}  // namespace

// 4-point transforms of groups first..last-1: inputs z[a], z[a+d], z[a+2d], z[a+3d] (the rotated kind
// starts at z[a+3d]); outputs y0..y3 at the group's leaf position.
void FftLeafRadix4(float* out, const float* in, uint32_t m, uint32_t first, uint32_t last, bool rotated, int sign) {
  uint32_t d = m / 4;
  const uint16_t* leaves = kFftLeafPositions.data() + d;
  for (uint32_t a = first; a < last; ++a) {
    const float* z = in + 2 * a;
    __m128 x0, x1, x2, x3;  // complex values in the low halves
    __m128 za = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z)));
    __m128 zb = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z + 2 * d)));
    __m128 zc = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z + 4 * d)));
    __m128 zd = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z + 6 * d)));
    if (rotated) {
      x0 = zd, x1 = za, x2 = zb, x3 = zc;
    } else {
      x0 = za, x1 = zb, x2 = zc, x3 = zd;
    }
    __m128 lo = _mm_movelh_ps(x0, x1);  // x0, x1
    __m128 hi = _mm_movelh_ps(x2, x3);  // x2, x3
    __m128 s = _mm_add_ps(lo, hi);      // t0 = x0+x2, t2 = x1+x3
    __m128 df = _mm_sub_ps(lo, hi);     // t1 = x0-x2, t3 = x1-x3
    __m128 rot = sign > 0 ? TimesI(df) : TimesMinusI(df);
    __m128 p = _mm_movelh_ps(s, df);    // t0, t1
    __m128 q = _mm_movehl_ps(rot, s);   // t2, sigma*i*t3
    float* y = out + 2 * leaves[a];
    _mm_storeu_ps(y, _mm_add_ps(p, q));
    _mm_storeu_ps(y + 4, _mm_sub_ps(p, q));
  }
}

// Two 2-point transforms per group: z[a]+z[a+2d], z[a]-z[a+2d], z[a+d]+z[a+3d], z[a+3d]-z[a+d].
void FftLeafRadix2Pair(float* out, const float* in, uint32_t m, uint32_t first, uint32_t last) {
  uint32_t d = m / 4;
  const uint16_t* leaves = kFftLeafPositions.data() + d;
  for (uint32_t a = first; a < last; ++a) {
    const float* z = in + 2 * a;
    __m128 za = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z)));
    __m128 zb = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z + 2 * d)));
    __m128 zc = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z + 4 * d)));
    __m128 zd = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z + 6 * d)));
    __m128 first2 = _mm_movelh_ps(za, zd);   // z[a], z[a+3d]
    __m128 second2 = _mm_movelh_ps(zc, zb);  // z[a+2d], z[a+d]
    __m128 s = _mm_add_ps(first2, second2);
    __m128 df = _mm_sub_ps(first2, second2);
    float* y = out + 2 * leaves[a];
    _mm_storeu_ps(y, _mm_movelh_ps(s, df));
    _mm_storeu_ps(y + 4, _mm_movehl_ps(df, s));
  }
}

// out[i] = in[2i], out[n-1-i] = in[2i+1].
void FftDctPermuteIn(float* out, const float* in, uint32_t n) {
  for (uint32_t i = 0; i < n / 2; i += 4) {
    __m128 v0 = _mm_loadu_ps(in + 2 * i);
    __m128 v1 = _mm_loadu_ps(in + 2 * i + 4);
    _mm_storeu_ps(out + i, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(out + n - 4 - i, Reverse(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1))));
  }
}

// out[2i] = in[i], out[2i+1] = in[n-1-i].
void FftDctPermuteOut(float* out, const float* in, uint32_t n) {
  for (uint32_t i = 0; i < n / 2; i += 4) {
    __m128 even = _mm_loadu_ps(in + i);
    __m128 odd = Reverse(_mm_loadu_ps(in + n - 4 - i));
    _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(even, odd));
    _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(even, odd));
  }
}

void FftToS16Unpermute(int16_t* dst, const float* y, float scale, uint32_t n) {
  __m128 s = _mm_set1_ps(scale);
  for (uint32_t i = 0; i < n / 2; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), UnpermuteEight(y, i, s, n));
}

// Walks the output eight samples at a time and reads first[j..j+7] before it writes dst[2j..2j+15],
// so first may lie in the second half of dst.
void FftToS16UnpermuteInterleave(int16_t* dst, const int16_t* first, const float* y, float scale, uint32_t n) {
  __m128 s = _mm_set1_ps(scale);
  for (uint32_t i = 0; i < n / 2; i += 4) {
    uint32_t j = 2 * i;
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + j));
    __m128i b = UnpermuteEight(y, i, s, n);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * j), _mm_unpacklo_epi16(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * j + 8), _mm_unpackhi_epi16(a, b));
  }
}

// DCT-III rotation: pair 0 = (2 C[0], sqrt(2) C[n/2]); pair k = (C[k] + i C[n-k]) * w_k.
void FftDctPreTwiddle(float* work, const float* c, const float* w, uint32_t n) {
  work[0] = 2.0f * c[0];
  work[1] = c[n / 2] * 1.4142135f;
  uint32_t k = 1;
  for (; k < 4 && k < n / 2; ++k) {
    Complex r = MulScalar(Load(w, k), Complex{c[k], c[n - k]});
    Store(work, k, r);
  }
  for (; k < n / 2; k += 4) {
    __m128 w0 = _mm_loadu_ps(w + 2 * k);
    __m128 w1 = _mm_loadu_ps(w + 2 * k + 4);
    __m128 wr = _mm_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 wi = _mm_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 ck = _mm_loadu_ps(c + k);
    __m128 cn = Reverse(_mm_loadu_ps(c + n - k - 3));
    __m128 re = _mm_sub_ps(_mm_mul_ps(wr, ck), _mm_mul_ps(wi, cn));
    __m128 im = _mm_add_ps(_mm_mul_ps(wr, cn), _mm_mul_ps(wi, ck));
    _mm_storeu_ps(work + 2 * k, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(work + 2 * k + 4, _mm_unpackhi_ps(re, im));
  }
}

const FftKernelTable kFftKernelsPlain = {
    RealSplit<false, false>, RealSplit<false, true>, Combine<false, false>, Combine<false, true>,
    FftLeafRadix4,           FftLeafRadix2Pair,      FftDctPermuteIn,       FftDctPermuteOut,
    FftToS16Unpermute,       FftToS16UnpermuteInterleave, DctPostTwiddle<false>, FftDctPreTwiddle,
};
