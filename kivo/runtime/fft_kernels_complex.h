// The complex-product kernels that exist twice, plain SSE and SSE3, as templates over the product.
// Included by the plain kernel file and by x86/fft_kernels_sse3.cpp only; everything here has
// internal linkage, so the SSE3 build of it never stands in for the plain one.
#pragma once

#include <pmmintrin.h>

#include <cstdint>

#include "kivo/runtime/fft_kernels.h"

namespace {

// (+0, -0, +0, -0) and (-0, +0, -0, +0): sign masks of the real or the imaginary lanes.
inline __m128 SignImag() { return _mm_castsi128_ps(_mm_set_epi32(int(0x80000000), 0, int(0x80000000), 0)); }
inline __m128 SignReal() { return _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000), 0, int(0x80000000))); }

inline __m128 SwapReIm(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }
// i * v and -i * v for two complex values.
inline __m128 TimesI(__m128 v) { return _mm_xor_ps(SwapReIm(v), SignReal()); }
inline __m128 TimesMinusI(__m128 v) { return _mm_xor_ps(SwapReIm(v), SignImag()); }
inline __m128 Conj(__m128 v) { return _mm_xor_ps(v, SignImag()); }
// Exchanges the two complex values of a register.
inline __m128 SwapHalves(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); }

// w * z for two complex values each; with kConj, conj(w) * z.
template <bool kSse3, bool kConj>
inline __m128 Mul(__m128 w, __m128 z) {
  if constexpr (kSse3) {
    __m128 re = _mm_moveldup_ps(w);
    __m128 im = _mm_movehdup_ps(w);
    if constexpr (kConj) im = _mm_xor_ps(im, _mm_set1_ps(-0.0f));
    return _mm_addsub_ps(_mm_mul_ps(re, z), _mm_mul_ps(im, SwapReIm(z)));
  } else {
    __m128 re = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
    __m128 im = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
    __m128 cross = _mm_xor_ps(_mm_mul_ps(im, SwapReIm(z)), kConj ? SignImag() : SignReal());
    return _mm_add_ps(_mm_mul_ps(re, z), cross);
  }
}

// Scalar complex product with the same rounding as Mul: re = wr*zr - wi*zi, im = wr*zi + wi*zr.
struct Complex {
  float re, im;
};
inline Complex MulScalar(Complex w, Complex z) { return {w.re * z.re - w.im * z.im, w.re * z.im + w.im * z.re}; }
inline Complex ConjScalar(Complex v) { return {v.re, -v.im}; }
inline Complex Load(const float* p, uint32_t k) { return {p[2 * k], p[2 * k + 1]}; }
inline void Store(float* p, uint32_t k, Complex v) {
  p[2 * k] = v.re;
  p[2 * k + 1] = v.im;
}

// Split-radix combine step of quarter size m (m >= 2, even) on x with twiddles w = entries m..2m-1.
// kPositive uses conj(w) and turns +i into -i, which is the negative step with Z1 and Z2 exchanged.
template <bool kSse3, bool kPositive>
inline void CombineStep(float* x, const float* w, uint32_t m) {
  float* u0 = x;
  float* u1 = x + 2 * m;
  float* z1 = x + 4 * m;
  float* z2 = x + 6 * m;
  for (uint32_t j = 0; j < m; j += 2) {
    __m128 tw = _mm_loadu_ps(w + 2 * j);
    __m128 a = kPositive ? Mul<kSse3, false>(tw, _mm_loadu_ps(z2 + 2 * j)) : Mul<kSse3, false>(tw, _mm_loadu_ps(z1 + 2 * j));
    __m128 b = kPositive ? Mul<kSse3, true>(tw, _mm_loadu_ps(z1 + 2 * j)) : Mul<kSse3, true>(tw, _mm_loadu_ps(z2 + 2 * j));
    __m128 s = _mm_add_ps(a, b);
    __m128 d = TimesMinusI(_mm_sub_ps(a, b));  // sigma*i*D with sigma = -1
    __m128 p0 = _mm_loadu_ps(u0 + 2 * j);
    __m128 p1 = _mm_loadu_ps(u1 + 2 * j);
    _mm_storeu_ps(u0 + 2 * j, _mm_add_ps(p0, s));
    _mm_storeu_ps(z1 + 2 * j, _mm_sub_ps(p0, s));
    _mm_storeu_ps(u1 + 2 * j, _mm_add_ps(p1, d));
    _mm_storeu_ps(z2 + 2 * j, _mm_sub_ps(p1, d));
  }
}

template <bool kSse3, bool kPositive>
void Combine(float* x, const FftCombineStep* steps, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    CombineStep<kSse3, kPositive>(x + 2 * steps[i].offset, kFftTwiddles.data() + 2 * steps[i].m, steps[i].m);
}

// Real split of a length-n real transform (m = n/2 complex points) in place. Forward: A, B from
// Z[k] and conj Z[m-k]; out[k] = A - i conj(w) B, out[m-k] = conj(A + i conj(w) B). Inverse: pair 0
// is halved into (Re+Im, Re-Im); in[k] = A + i w B, in[m-k] = conj(A - i w B). w = entry n/4 + k.
template <bool kInverse>
inline void RealSplitPairScalar(float* x, const float* tw, uint32_t m, uint32_t k) {
  Complex zk = Load(x, k), zm = ConjScalar(Load(x, m - k));
  Complex a{(zk.re + zm.re) * 0.5f, (zk.im + zm.im) * 0.5f};
  Complex b{(zk.re - zm.re) * 0.5f, (zk.im - zm.im) * 0.5f};
  Complex w = Load(tw, k);
  Complex t = MulScalar(kInverse ? w : ConjScalar(w), b);
  Complex it{-t.im, t.re};  // i * t
  if constexpr (kInverse) {
    Store(x, k, {a.re + it.re, a.im + it.im});
    Store(x, m - k, ConjScalar({a.re - it.re, a.im - it.im}));
  } else {
    Store(x, k, {a.re - it.re, a.im - it.im});
    Store(x, m - k, ConjScalar({a.re + it.re, a.im + it.im}));
  }
}

template <bool kSse3, bool kInverse>
void RealSplit(float* x, const float* twiddles, uint32_t n) {
  uint32_t m = n / 2;
  const float* tw = twiddles + 2 * (n / 4);
  float re = x[0], im = x[1];
  float half = kInverse ? 0.5f : 1.0f;
  x[0] = (re + im) * half;
  x[1] = (re - im) * half;
  RealSplitPairScalar<kInverse>(x, tw, m, 1);
  __m128 halves = _mm_set1_ps(0.5f);
  for (uint32_t k = 2; k < n / 4; k += 2) {
    __m128 zk = _mm_loadu_ps(x + 2 * k);
    __m128 zm = Conj(SwapHalves(_mm_loadu_ps(x + 2 * (m - k - 1))));  // conj Z[m-k], conj Z[m-k-1]
    __m128 a = _mm_mul_ps(_mm_add_ps(zk, zm), halves);
    __m128 b = _mm_mul_ps(_mm_sub_ps(zk, zm), halves);
    __m128 it = TimesI(Mul<kSse3, !kInverse>(_mm_loadu_ps(tw + 2 * k), b));
    __m128 lo = kInverse ? _mm_add_ps(a, it) : _mm_sub_ps(a, it);
    __m128 hi = kInverse ? _mm_sub_ps(a, it) : _mm_add_ps(a, it);
    _mm_storeu_ps(x + 2 * k, lo);
    _mm_storeu_ps(x + 2 * (m - k - 1), SwapHalves(Conj(hi)));
  }
}

// DCT-II rotation: out[0] = V[0], out[n/2] = X[n/2] * sqrt(1/2); for k = 1..n/2-1 with
// conj(w_k) * V[k] = (p, q): out[k] = p, out[n-k] = q.
template <bool kSse3>
void DctPostTwiddle(float* out, const float* v, const float* w, uint32_t n) {
  out[0] = v[0];
  out[n / 2] = v[1] * 0.70710677f;
  uint32_t k = 1;
  for (; k < 4 && k < n / 2; ++k) {
    Complex r = MulScalar(ConjScalar(Load(w, k)), Load(v, k));
    out[k] = r.re;
    out[n - k] = r.im;
  }
  for (; k < n / 2; k += 4) {
    __m128 r0 = Mul<kSse3, true>(_mm_loadu_ps(w + 2 * k), _mm_loadu_ps(v + 2 * k));
    __m128 r1 = Mul<kSse3, true>(_mm_loadu_ps(w + 2 * k + 4), _mm_loadu_ps(v + 2 * k + 4));
    __m128 re = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 im = _mm_shuffle_ps(r1, r0, _MM_SHUFFLE(1, 3, 1, 3));  // reversed: k+3, k+2, k+1, k
    _mm_storeu_ps(out + k, re);
    _mm_storeu_ps(out + n - k - 3, im);
  }
}

}  // namespace
