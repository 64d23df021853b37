// Inner kernels of the transforms in fft.h and the constant tables they run on. Two kernel tables
// exist: plain SSE and SSE3 (add-subtract for complex products); both give the same results up to
// float rounding. Only the transforms and their tests use this header.
#pragma once

#include <array>
#include <cstdint>

// One combine step: outputs from offset (complex points), quarter size m.
struct FftCombineStep {
  uint16_t offset;
  uint16_t m;
};

// Complex values are pairs of floats (real, imaginary); "pairs" below count them.
struct FftKernelTable {
  // Complex spectrum of the packed real input -> packed real spectrum, in place (n real points).
  void (*realSplitForward)(float* spectrum, const float* twiddles, uint32_t n);
  // Packed real spectrum -> complex spectrum to be inverted, in place.
  void (*realSplitInverse)(float* spectrum, const float* twiddles, uint32_t n);
  // Split-radix combine steps on x, in list order (negative, positive exponent); a step of quarter
  // size m works on x + 2 * offset with twiddle entries m..2m-1.
  void (*combineNegative)(float* x, const struct FftCombineStep* steps, uint32_t count);
  void (*combinePositive)(float* x, const struct FftCombineStep* steps, uint32_t count);
  // First-stage groups first..last-1 of an m-point complex FFT from in to out.
  void (*leafRadix4)(float* out, const float* in, uint32_t m, uint32_t first, uint32_t last, bool rotated,
                     int sign);
  void (*leafRadix2Pair)(float* out, const float* in, uint32_t m, uint32_t first, uint32_t last);
  // DCT reordering of n floats: even samples forward, odd samples backward; and its inverse.
  void (*dctPermuteIn)(float* out, const float* in, uint32_t n);
  void (*dctPermuteOut)(float* out, const float* in, uint32_t n);
  // Undoes the DCT reordering of y while scaling to 16-bit samples.
  void (*toS16Unpermute)(int16_t* dst, const float* y, float scale, uint32_t n);
  // The same into the odd positions of dst[2n]; the even positions are copied from first[n].
  void (*toS16UnpermuteInterleave)(int16_t* dst, const int16_t* first, const float* y, float scale, uint32_t n);
  // DCT-II rotation of the packed spectrum v into out; DCT-III rotation of coefficients c into work.
  void (*dctPostTwiddle)(float* out, const float* v, const float* w, uint32_t n);
  void (*dctPreTwiddle)(float* work, const float* c, const float* w, uint32_t n);
};

extern const FftKernelTable kFftKernelsPlain;
extern const FftKernelTable kFftKernelsSse3;

// 5120 complex twiddles: entries P..2P-1 hold e^(-i*pi*k/(2P)) for P = 1..1024, entries 2048..3071
// those of P = 2048 (k < 1024) and 3072..5119 those of P = 4096 (k < 2048). Entry 0 is unused.
extern const std::array<float, 5120 * 2> kFftTwiddles;
// First-stage output position of group a of an m-point complex FFT: kFftLeafPositions[m/4 + a].
extern const std::array<uint16_t, 1024> kFftLeafPositions;

// The 42 combine steps of a 256-point complex FFT in post-order, then two (0, 0) records; the steps
// of every smaller size m form the prefix that ends with (0, m/4).
extern const std::array<FftCombineStep, 44> kFftCombineSchedule;

// The DCT rotation w_k of length n (k < n/2): entry n + k for n <= 1024, 1024 + n/2 + k above.
inline const float* FftDctTwiddles(uint32_t n) { return kFftTwiddles.data() + 2 * (n <= 1024 ? n : 1024 + n / 2); }

// The table FftSelectKernels chose, or null before it ran.
const FftKernelTable* FftSelectedKernels();
// The transforms of fft.h on a given kernel table.
void FftForwardRealWith(const FftKernelTable& k, float* out, const float* in, uint32_t n);
void FftInverseRealWith(const FftKernelTable& k, float* out, float* in, uint32_t n);
void FftForwardDctWith(const FftKernelTable& k, float* out, float* in, uint32_t n);
void FftInverseDctToS16With(const FftKernelTable& k, int16_t* dst, float scale, float* work, float* coeffs,
                            uint32_t n);
void FftInverseDctToS16StereoWith(const FftKernelTable& k, int16_t* dst, const int16_t* first, float scale,
                                  float* work, float* coeffs, uint32_t n);
