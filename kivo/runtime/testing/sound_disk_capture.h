// Test support for playing through SDL's "disk" driver, which plays into a raw file of 16-bit stereo
// frames: an environment variable set for a scope, the file's samples, and a tone's level in them.
// Header-only; its users link FFTW.
#pragma once

#include <fftw3.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  std::string name;
  ScopedEnv(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name.c_str()); }
};

inline std::vector<int16_t> ReadSamples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);  // an empty vector's data may be null
  return samples;
}

// Amplitude of the tone at bin k of a rectangular-window FFT over n frames of one channel.
inline double ToneAmplitude(const std::vector<int16_t>& s, size_t first, size_t n, int channel, size_t k) {
  std::vector<double> in(n);
  for (size_t i = 0; i < n; ++i) in[i] = s[(first + i) * 2 + size_t(channel)];
  std::vector<fftw_complex> out(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(int(n), in.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  double power = 0;
  for (size_t j = k - 1; j <= k + 1; ++j) power += out[j][0] * out[j][0] + out[j][1] * out[j][1];
  return 2 * std::sqrt(power) / double(n);
}
