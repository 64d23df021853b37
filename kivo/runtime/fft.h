// Fast transforms of the sound codec: forward and inverse real FFT, forward DCT-II and an inverse DCT
// (DCT-III) that delivers 16-bit samples, on 32-bit floats of a power-of-two length n from 8 to 4096.
//
// Sign and scale conventions (binding; the codec's streams depend on them):
//   FftForwardReal:  X[k] = sum_n in[n] * e^(+2*pi*i*n*k/n)            (positive exponent, unscaled)
//   FftInverseReal:  out[n] = 1/2 * sum_k Y[k] * e^(-2*pi*i*n*k/n)      so Inverse(Forward(x)) = (n/2)*x
//   FftForwardDct:   out[k] = sum_n in[n] * cos(pi*(2n+1)*k/(2n))       (unnormalised DCT-II)
//   FftInverseDct*:  dst[n] = S16(scale * sum_k C[k] * cos(pi*(2n+1)*k/(2n)))   (C[0] weight 1)
// A real spectrum is packed in n floats: pair 0 = (X[0], X[n/2]), pair k = (Re X[k], Im X[k]).
// S16 rounds to nearest, ties to even, and saturates to -32768..32767.
//
// FftSelectKernels must have run once before any transform. A length that is not a power of two
// from 8 to 4096 is a broken caller contract and stops the process.
#pragma once

#include <cstdint>

// Chooses the SSE3 kernels when the processor has SSE3, else the plain SSE ones; only the first
// call does anything.
void FftSelectKernels();

// in is left unchanged; out and in are distinct.
void FftForwardReal(float* out, const float* in, uint32_t n);
// in (the packed spectrum) is overwritten; out and in are distinct.
void FftInverseReal(float* out, float* in, uint32_t n);
// in is overwritten (it holds the spectrum afterwards); out and in are distinct.
void FftForwardDct(float* out, float* in, uint32_t n);
// work and coeffs are overwritten.
void FftInverseDctToS16(int16_t* dst, float scale, float* work, float* coeffs, uint32_t n);
// dst[2i] = first[i], dst[2i+1] = the inverse DCT of coeffs; first may lie in the second half of dst.
void FftInverseDctToS16Stereo(int16_t* dst, const int16_t* first, float scale, float* work, float* coeffs,
                              uint32_t n);
