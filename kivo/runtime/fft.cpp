// The transforms: one conjugate-pair split-radix complex FFT of n/2 points under every entry point.
#include "kivo/runtime/fft.h"

#include <cpuid.h>

#include <array>
#include <bit>

#include <cstdio>
#include <cstdlib>

#include "kivo/runtime/fft_kernels.h"

namespace {

// Runs real FFTs and DCTs by treating n real values as n/2 complex points. Forward, the complex
// FFT comes first and the real split turns its result into the packed spectrum; the inverse does
// the split first. The DCTs wrap these with a reordering and a rotation, passing data back and
// forth between the caller's two buffers, so nothing is allocated. The entry points without a
// table argument use the table kept here, which must be selected beforehand.
const FftKernelTable* selected_kernels = nullptr;
uint32_t kernels_selected = 0;

void CheckLength(uint32_t n) {
  // A power of two shares no bit with its predecessor; 48 & 47 gives 32, so 48 is rejected.
  if (n < 8 || n > 4096 || (n & (n - 1)) != 0) {
    std::fprintf(stderr, "FFT called with length %u: not a power of two from 8 to 4096\n", n);
    std::abort();
  }
}

// Number of schedule records that make up the steps of an m-point transform (m = 8..256).
uint32_t ScheduleLength(uint32_t m) {
  // The step that completes a transform starts at offset 0 and comes after all steps it depends
  // on, so its index plus one is the prefix length. A 32-point transform ends with record (0, 8),
  // the fifth, and therefore runs 5 steps.
  static const auto lengths = [] {
    std::array<uint8_t, 9> n{};  // by log2(m)
    for (uint32_t i = 0; i < kFftCombineSchedule.size() && kFftCombineSchedule[i].m; ++i)
      if (kFftCombineSchedule[i].offset == 0) n[std::countr_zero(uint32_t(kFftCombineSchedule[i].m * 4))] = uint8_t(i + 1);
    return n;
  }();
  return lengths[std::countr_zero(m)];
}

// Combine steps of an m-point transform whose outputs start at offset (complex points). Up to 256
// points they come from the schedule; above, the half and the two quarters run first.
void CombineSteps(const FftKernelTable& k, float* x, uint32_t m, uint32_t offset, int sign) {
  auto steps = sign > 0 ? k.combinePositive : k.combineNegative;
  // The leaf stage has already finished transforms this small.
  if (m <= 4) return;
  if (m <= 256) return steps(x + 2 * offset, kFftCombineSchedule.data(), ScheduleLength(m));
  // The final step works in place on the results of all three parts, so it must come last. For m =
  // 512 these are 256 points at offset, 128 at offset + 256 and 128 at offset + 384.
  CombineSteps(k, x, m / 2, offset, sign);
  CombineSteps(k, x, m / 4, offset + m / 2, sign);
  CombineSteps(k, x, m / 4, offset + 3 * m / 4, sign);
  const FftCombineStep own{0, uint16_t(m / 4)};
  steps(x + 2 * offset, &own, 1);
}

// Z[k] = sum_j z[j] e^(sign*2*pi*i*j*k/m), from in to the distinct out.
void ComplexFft(const FftKernelTable& k, float* out, const float* in, uint32_t m, int sign) {
  uint32_t d = m / 4;
  uint32_t third = d / 3;
  // The three calls cover groups 0..d-1 without gap or overlap: for m = 64, d is 16 and third is
  // 5, giving groups 0..5, 6..10 and 11..15. For m = 4 only the first call has work. The pair
  // kernel takes no sign because a 2-point transform is the same for both exponents.
  k.leafRadix4(out, in, m, 0, third + 1, false, sign);
  k.leafRadix2Pair(out, in, m, third + 1, d - third);
  k.leafRadix4(out, in, m, d - third, d, true, sign);
  CombineSteps(k, out, m, 0, sign);
}

const FftKernelTable& Selected() {
  const FftKernelTable* k = selected_kernels;
  if (!k) {
    std::fprintf(stderr, "FFT used before FftSelectKernels\n");
    std::abort();
  }
  return *k;
}

}  // namespace

void FftSelectKernels() {
  if (__atomic_load_n(&kernels_selected, __ATOMIC_ACQUIRE)) return;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Bit 0 of ecx in CPUID leaf 1 reports SSE3; if the leaf is not available, the plain table is
  // used.
  bool sse3 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & 1u);
  // Racing first callers store the same table.
  __atomic_store_n(&selected_kernels, sse3 ? &kFftKernelsSse3 : &kFftKernelsPlain, __ATOMIC_RELAXED);
  // Stored after the pointer with release order, so a caller that sees the flag set also sees the
  // table.
  __atomic_store_n(&kernels_selected, 1u, __ATOMIC_RELEASE);
}

const FftKernelTable* FftSelectedKernels() { return __atomic_load_n(&selected_kernels, __ATOMIC_ACQUIRE); }

void FftForwardRealWith(const FftKernelTable& k, float* out, const float* in, uint32_t n) {
  CheckLength(n);
  ComplexFft(k, out, in, n / 2, +1);
  k.realSplitForward(out, kFftTwiddles.data(), n);
}

void FftInverseRealWith(const FftKernelTable& k, float* out, float* in, uint32_t n) {
  CheckLength(n);
  // The split works in place, which is why the caller's spectrum is lost.
  k.realSplitInverse(in, kFftTwiddles.data(), n);
  ComplexFft(k, out, in, n / 2, -1);
}

void FftForwardDctWith(const FftKernelTable& k, float* out, float* in, uint32_t n) {
  CheckLength(n);
  // The data goes from in to out, back to in as the spectrum, and ends in out, so both buffers
  // need n floats.
  k.dctPermuteIn(out, in, n);
  FftForwardRealWith(k, in, out, n);
  k.dctPostTwiddle(out, in, FftDctTwiddles(n), n);
}

void FftInverseDctToS16With(const FftKernelTable& k, int16_t* dst, float scale, float* work, float* coeffs,
                            uint32_t n) {
  CheckLength(n);
  // The rotated spectrum goes to work and the samples return to coeffs, still in DCT order until
  // the last kernel. The rotation doubles C[0] and the real split halves it again, so a lone C[0]
  // = c makes every sample scale * c before rounding.
  k.dctPreTwiddle(work, coeffs, FftDctTwiddles(n), n);
  FftInverseRealWith(k, coeffs, work, n);
  k.toS16Unpermute(dst, coeffs, scale, n);
}

void FftInverseDctToS16StereoWith(const FftKernelTable& k, int16_t* dst, const int16_t* first, float scale,
                                  float* work, float* coeffs, uint32_t n) {
  CheckLength(n);
  k.dctPreTwiddle(work, coeffs, FftDctTwiddles(n), n);
  FftInverseRealWith(k, coeffs, work, n);
  // dst receives 2n values here, with the new channel in the odd positions.
  k.toS16UnpermuteInterleave(dst, first, coeffs, scale, n);
}

void FftForwardReal(float* out, const float* in, uint32_t n) { FftForwardRealWith(Selected(), out, in, n); }
void FftInverseReal(float* out, float* in, uint32_t n) { FftInverseRealWith(Selected(), out, in, n); }
void FftForwardDct(float* out, float* in, uint32_t n) { FftForwardDctWith(Selected(), out, in, n); }
void FftInverseDctToS16(int16_t* dst, float scale, float* work, float* coeffs, uint32_t n) {
  FftInverseDctToS16With(Selected(), dst, scale, work, coeffs, n);
}
void FftInverseDctToS16Stereo(int16_t* dst, const int16_t* first, float scale, float* work, float* coeffs,
                              uint32_t n) {
  FftInverseDctToS16StereoWith(Selected(), dst, first, scale, work, coeffs, n);
}
