/*
 * Checks the real FFT, its inverse and two DCTs against FFTW in double precision, over the lengths
 * in kLengths and the kernel tables that Tables() finds runnable. The Fftw helpers bring FFTW's
 * sign, packing and scale to the convention under test, and RelativeError reduces two results to
 * one number to hold against a tolerance. Functions ending in With take a table as an argument;
 * before the entry points without one, the tests call FftSelectKernels. Random inputs have fixed
 * seeds, so a failure can be repeated.
 */
#include "kivo/runtime/fft.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "kivo/runtime/fft_kernels.h"
#include "platform/cpu_features.h"

namespace {

using Complex = std::complex<double>;

// The kernel tables this processor can run: always the plain one, the SSE3 one when it has SSE3.
std::vector<std::pair<const char*, const FftKernelTable*>> Tables() {
  CpuDetectFeatures(0, 0);
  std::vector<std::pair<const char*, const FftKernelTable*>> t{{"plain", &kFftKernelsPlain}};
  if (CpuFeatureWord & CPU_SSE3) t.push_back({"sse3", &kFftKernelsSse3});
  return t;
}

std::vector<float> RandomFloats(uint32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(random);
  return v;
}

// Largest difference relative to the largest magnitude of the reference.
double RelativeError(const std::vector<double>& want, const float* got) {
  // The floor keeps the division defined for an all-zero reference; there an error of 1e-6 becomes
  // 1e24, far above the tolerances used here.
  double peak = 1e-30, err = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    peak = std::max(peak, std::abs(want[i]));
    err = std::max(err, std::abs(want[i] - double(got[i])));
  }
  return err / peak;
}

// FFTW's r2c uses e^(-2 pi i n k / N): our positive-exponent spectrum is its conjugate.
std::vector<double> FftwForwardPacked(const std::vector<float>& in) {
  int n = int(in.size());
  std::vector<double> x(in.begin(), in.end());
  std::vector<fftw_complex> spectrum(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, x.data(), spectrum.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> packed(n);
  // Bins 0 and n/2 of a real signal have no imaginary part, so they share the first pair. For n =
  // 8 the layout is re0, re4, re1, im1, re2, im2, re3, im3.
  packed[0] = spectrum[0][0];
  packed[1] = spectrum[n / 2][0];
  for (int k = 1; k < n / 2; ++k) {
    packed[2 * k] = spectrum[k][0];
    packed[2 * k + 1] = -spectrum[k][1];
  }
  return packed;
}

// Our inverse is half of FFTW's c2r (positive exponent) applied to the conjugate spectrum.
std::vector<double> FftwInverseFromPacked(const std::vector<float>& packed) {
  int n = int(packed.size());
  std::vector<fftw_complex> spectrum(n / 2 + 1);
  spectrum[0][0] = packed[0], spectrum[0][1] = 0;
  spectrum[n / 2][0] = packed[1], spectrum[n / 2][1] = 0;
  for (int k = 1; k < n / 2; ++k) spectrum[k][0] = packed[2 * k], spectrum[k][1] = -packed[2 * k + 1];
  std::vector<double> out(n);
  fftw_plan plan = fftw_plan_dft_c2r_1d(n, spectrum.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  for (double& v : out) v *= 0.5;
  return out;
}

// FFTW's REDFT10 is twice our unnormalised DCT-II.
std::vector<double> FftwDct2(const std::vector<float>& in) {
  int n = int(in.size());
  std::vector<double> x(in.begin(), in.end()), out(n);
  fftw_plan plan = fftw_plan_r2r_1d(n, x.data(), out.data(), FFTW_REDFT10, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  for (double& v : out) v *= 0.5;
  return out;
}

// FFTW's REDFT01 gives C[0] + 2 sum_{k>0} C[k] cos(...); ours weighs every term 1.
std::vector<double> FftwDct3(const std::vector<float>& c) {
  int n = int(c.size());
  std::vector<double> x(c.begin(), c.end()), out(n);
  fftw_plan plan = fftw_plan_r2r_1d(n, x.data(), out.data(), FFTW_REDFT01, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  // (C[0] + 2S + C[0]) / 2 = C[0] + S, where S is the sum over k > 0. With C[0] = 3 alone, v is 3
  // and stays 3.
  for (double& v : out) v = (v + c[0]) * 0.5;
  return out;
}

const uint32_t kLengths[] = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};

// Float rounding over log2(n) stages; the references are computed in double.
constexpr double kTolerance = 2e-6;

TEST(Fft, TablesHoldTheExactValuesAndTheSchedule) {
  for (int p = 1; p <= 4096; p *= 2) {
    // Set p starts at index p up to 1024 and holds p pairs. The two larger sets hold the first
    // half of their angles: 2048 occupies 2048 to 3071, so 4096 starts at 3072.
    int first = p <= 1024 ? p : p == 2048 ? 2048 : 3072;
    int count = p <= 1024 ? p : p / 2;
    for (int k = 0; k < count; ++k) {
      long double angle = 3.141592653589793238462643383279502884L * k / (2 * p);
      ASSERT_EQ(kFftTwiddles[2 * (first + k)], float(cosl(angle))) << p << " " << k;
      ASSERT_EQ(kFftTwiddles[2 * (first + k) + 1], float(-sinl(angle))) << p << " " << k;
    }
  }
  // The order counts too. If a step is taken to span 4m offsets, it follows the smaller steps
  // inside its span: {0, 8} covers 0 to 31 and comes after {0, 4}, {16, 2} and {24, 2}.
  const FftCombineStep start[] = {{0, 2}, {0, 4}, {16, 2}, {24, 2}, {0, 8}, {32, 2}, {32, 4}, {48, 2}, {48, 4}, {0, 16}};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(kFftCombineSchedule[i].offset, start[i].offset) << i;
    EXPECT_EQ(kFftCombineSchedule[i].m, start[i].m) << i;
  }
}

TEST(Fft, RealTransformsAgreeWithFftw) {
  for (auto [name, table] : Tables()) {
    for (uint32_t n : kLengths) {
      SCOPED_TRACE(testing::Message() << name << " n=" << n);
      std::vector<float> x = RandomFloats(n, n), in = x, spectrum(n), back(n);
      FftForwardRealWith(*table, spectrum.data(), in.data(), n);
      EXPECT_EQ(std::memcmp(in.data(), x.data(), n * sizeof(float)), 0) << "forward input changed";
      EXPECT_LT(RelativeError(FftwForwardPacked(x), spectrum.data()), kTolerance);

      // The reference starts from the spectrum just computed, so forward rounding isn't charged to
      // the inverse, and is taken before the inverse gets hold of that buffer.
      std::vector<double> wantBack = FftwInverseFromPacked(spectrum);
      FftInverseRealWith(*table, back.data(), spectrum.data(), n);
      EXPECT_LT(RelativeError(wantBack, back.data()), kTolerance);
      std::vector<double> scaled(n);
      // Neither direction normalises, which leaves a factor n/2: at n = 8 the round trip returns
      // 4x.
      for (uint32_t i = 0; i < n; ++i) scaled[i] = x[i] * (n / 2.0);
      EXPECT_LT(RelativeError(scaled, back.data()), kTolerance) << "inverse(forward(x)) != (n/2) x";
    }
  }
}

TEST(Fft, DctsAgreeWithFftw) {
  for (auto [name, table] : Tables()) {
    for (uint32_t n : kLengths) {
      SCOPED_TRACE(testing::Message() << name << " n=" << n);
      std::vector<float> x = RandomFloats(n, n + 1), in = x, out(n);
      FftForwardDctWith(*table, out.data(), in.data(), n);
      EXPECT_LT(RelativeError(FftwDct2(x), out.data()), kTolerance);

      // Samples spread over the 16-bit range; the few beyond it must saturate.
      std::vector<float> c = RandomFloats(n, n + 2), coeffs = c, work(n);
      std::vector<int16_t> dst(n);
      // A sum of n coefficients with variance 1/3, each times a cosine of mean square 1/2, has a
      // standard deviation near sqrt(n / 6). Dividing by sqrt(n) keeps that of the samples near
      // 20000 / 2.45 = 8165 at every length.
      float scale = 20000.0f / std::sqrt(float(n));
      FftInverseDctToS16With(*table, dst.data(), scale, work.data(), coeffs.data(), n);
      std::vector<double> want = FftwDct3(c);
      for (uint32_t i = 0; i < n; ++i) {
        double v = std::clamp(want[i] * scale, -32768.0, 32767.0);
        // Half a unit covers rounding to an integer; the relative part covers float error and
        // grows to about 3.3 units at full scale.
        ASSERT_NEAR(dst[i], v, 0.5 + 1e-4 * std::abs(v)) << i;
      }
    }
  }
}

TEST(Fft, KernelTablesAgree) {
  auto tables = Tables();
  if (tables.size() < 2) GTEST_SKIP() << "no SSE3 on this processor";
  for (uint32_t n : kLengths) {
    SCOPED_TRACE(n);
    // The DCT calls get separate copies, so neither table can see what the other may have left in
    // its input. The forward FFT shares x because it leaves its input unchanged, as
    // RealTransformsAgreeWithFftw checks.
    std::vector<float> x = RandomFloats(n, 7 * n), a(n), b(n), inA = x, inB = x;
    FftForwardRealWith(kFftKernelsPlain, a.data(), x.data(), n);
    FftForwardRealWith(kFftKernelsSse3, b.data(), x.data(), n);
    std::vector<double> ref(a.begin(), a.end());
    EXPECT_LT(RelativeError(ref, b.data()), 1e-6);
    FftForwardDctWith(kFftKernelsPlain, a.data(), inA.data(), n);
    FftForwardDctWith(kFftKernelsSse3, b.data(), inB.data(), n);
    ref.assign(a.begin(), a.end());
    EXPECT_LT(RelativeError(ref, b.data()), 1e-6);
    std::vector<float> outA(n), outB(n);
    FftInverseRealWith(kFftKernelsPlain, outA.data(), a.data(), n);
    FftInverseRealWith(kFftKernelsSse3, outB.data(), b.data(), n);
    ref.assign(outA.begin(), outA.end());
    EXPECT_LT(RelativeError(ref, outB.data()), 1e-6);
  }
}

// Even samples go to the front in order and odd ones to the back in reverse: for n = 8 that is 0 2
// 4 6 7 5 3 1. These integers are exact in float, so equality can be asked for.
TEST(Fft, DctReorderingAndItsInverse) {
  for (uint32_t n : kLengths) {
    std::vector<float> x(n), permuted(n), back(n);
    for (uint32_t i = 0; i < n; ++i) x[i] = float(i);
    kFftKernelsPlain.dctPermuteIn(permuted.data(), x.data(), n);
    for (uint32_t i = 0; i < n / 2; ++i) {
      ASSERT_EQ(permuted[i], float(2 * i)) << n;
      ASSERT_EQ(permuted[n - 1 - i], float(2 * i + 1)) << n;
    }
    kFftKernelsPlain.dctPermuteOut(back.data(), permuted.data(), n);
    EXPECT_EQ(back, x) << n;
  }
}

TEST(Fft, SelectionFollowsTheProcessor) {
  FftSelectKernels();
  FftSelectKernels();
  CpuDetectFeatures(0, 0);
  const FftKernelTable* want = (CpuFeatureWord & CPU_SSE3) ? &kFftKernelsSse3 : &kFftKernelsPlain;
  EXPECT_EQ(FftSelectedKernels(), want);
}

TEST(Fft, ConstantAndImpulseInputs) {
  FftSelectKernels();
  for (uint32_t n : kLengths) {
    SCOPED_TRACE(n);
    std::vector<float> ones(n, 1.0f), out(n);
    FftForwardReal(out.data(), ones.data(), n);
    EXPECT_FLOAT_EQ(out[0], float(n));
    // Slot 1 is included: it holds bin n/2, which is zero for a constant. The limit scales with
    // the sum, 0.0008 at n = 8 and 0.41 at 4096.
    for (uint32_t i = 1; i < n; ++i) ASSERT_NEAR(out[i], 0.0f, 1e-4f * n) << i;
    FftForwardDct(out.data(), ones.data(), n);
    EXPECT_FLOAT_EQ(out[0], float(n));
    for (uint32_t i = 1; i < n; ++i) ASSERT_NEAR(out[i], 0.0f, 1e-4f * n) << i;

    // An impulse at sample 1 gives e^(+2 pi i k / n): positive imaginary parts for small k.
    std::vector<float> impulse(n, 0.0f);
    impulse[1] = 1.0f;
    FftForwardReal(out.data(), impulse.data(), n);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
    for (uint32_t k = 1; k < n / 2; ++k) {
      ASSERT_NEAR(out[2 * k], std::cos(2 * M_PI * k / n), 1e-6) << k;
      ASSERT_NEAR(out[2 * k + 1], std::sin(2 * M_PI * k / n), 1e-6) << k;
    }
  }
}

TEST(Fft, InverseDctRoundsAndSaturates) {
  FftSelectKernels();
  // C[0] alone gives the constant c0 * scale. Ties go to the even integer (2.5 to 2, 3.5 to 4),
  // and 1e30 checks a value no 32-bit integer can hold. The last case is 3 * 1000 * 0.7071 =
  // 2121.3.
  struct Case {
    float c0, cHalf, scale;
    int16_t want;  // every sample, or its magnitude for the C[n/2] case
  } cases[] = {
      {1, 0, 1, 1}, {2.5f, 0, 1, 2}, {3.5f, 0, 1, 4}, {-2.5f, 0, 1, -2}, {40000, 0, 1, 32767},
      {-40000, 0, 1, -32768}, {1e30f, 0, 1, 32767}, {0, 1, 1, 1}, {0, 3, 1000, 2121},
  };
  for (uint32_t n : {8u, 64u, 4096u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " c0=" << c.c0 << " cHalf=" << c.cHalf);
      std::vector<float> coeffs(n, 0.0f), work(n);
      coeffs[0] = c.c0;
      coeffs[n / 2] = c.cHalf;
      std::vector<int16_t> dst(n);
      FftInverseDctToS16(dst.data(), c.scale, work.data(), coeffs.data(), n);
      // The signs repeat as + - - + since the angle grows by pi/2 per sample: pi/4, 3pi/4, 5pi/4,
      // 7pi/4.
      for (uint32_t i = 0; i < n; ++i) {
        // C[n/2] alone gives cos(pi (2i+1) / 4) = +-0.7071 times its value.
        int16_t want = c.cHalf == 0 ? c.want : ((i % 4 == 0 || i % 4 == 3) ? c.want : int16_t(-c.want));
        ASSERT_EQ(dst[i], want) << i;
      }
    }
  }
}

TEST(Fft, StereoInverseCopiesTheFirstChannelBitForBit) {
  FftSelectKernels();
  for (uint32_t n : {8u, 1024u}) {
    std::vector<float> c = RandomFloats(n, 3), coeffs = c, work(n);
    std::vector<int16_t> mono(n);
    FftInverseDctToS16(mono.data(), 1000.0f, work.data(), coeffs.data(), n);
    std::vector<int16_t> first(n);
    for (uint32_t i = 0; i < n; ++i) first[i] = int16_t(i * 37 - 20000);

    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << (inPlace ? " first in dst" : " first apart"));
      std::vector<int16_t> dst(2 * n, 0);
      const int16_t* firstPtr = first.data();
      if (inPlace) {
        // The first channel lies in the upper half of the output it is interleaved into. Front to
        // back, sample i must be read before pair i is written: for n = 8, pair 7 lands on 14 and
        // 15, and first[7] sits at 15.
        std::copy(first.begin(), first.end(), dst.begin() + n);
        firstPtr = dst.data() + n;
      }
      coeffs = c;
      FftInverseDctToS16Stereo(dst.data(), firstPtr, 1000.0f, work.data(), coeffs.data(), n);
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(dst[2 * i], first[i]) << i;
        ASSERT_EQ(dst[2 * i + 1], mono[i]) << i;
      }
    }
  }
}

TEST(FftDeathTest, BadLengthStopsTheProcess) {
  FftSelectKernels();
  // Large enough for both lengths, so the process ends by the length check and not by an access
  // past a buffer.
  std::vector<float> in(8192), out(8192);
  EXPECT_DEATH(FftForwardReal(out.data(), in.data(), 12), "length 12");
  EXPECT_DEATH(FftForwardReal(out.data(), in.data(), 8192), "length 8192");
}

}  // namespace
