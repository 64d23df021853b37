// Test support for the system media reader and writer: the reference tools' answers, and frames and
// sound our writer takes. Files of another encoder come from host/media/testing/x264_test_stream.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Runs a command; true when it exits with 0.
inline bool MfTestRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The first number after `"key":"` in mediainfo's JSON for the track of that type.
inline double MfTestMediaInfo(const std::string& path, const std::string& type, const std::string& key) {
  FILE* pipe = popen(("mediainfo --Output=JSON \"" + path + "\" 2>/dev/null").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  std::string compact;
  for (char c : text)
    if (c != ' ' && c != '\n') compact += c;
  const size_t track = compact.find("\"@type\":\"" + type + "\"");
  if (track == std::string::npos) return -1;
  const size_t at = compact.find("\"" + key + "\":\"", track);
  return at == std::string::npos ? -1 : std::atof(compact.c_str() + at + key.size() + 4);
}

// B, G, R, A frames of a moving gradient with alpha.
inline std::vector<uint8_t> MfTestFrame(uint32_t width, uint32_t height, uint32_t n) {
  std::vector<uint8_t> frame(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &frame[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x * 3 + n * 5);
      p[1] = uint8_t(y * 4 + n);
      p[2] = uint8_t((x + y) * 2);
      p[3] = uint8_t(x * 7 + y);
    }
  }
  return frame;
}

// Luma PSNR between two B, G, R rows of width x height (BT.709 weights).
inline double MfTestLumaPsnr(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height, int32_t pitchA,
                             int32_t pitchB) {
  double error = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = a + ptrdiff_t(y) * pitchA + 4 * x;
      const uint8_t* q = b + ptrdiff_t(y) * pitchB + 4 * x;
      const double d = 0.0722 * (p[0] - q[0]) + 0.7152 * (p[1] - q[1]) + 0.2126 * (p[2] - q[2]);
      error += d * d;
    }
  }
  error /= double(width) * height;
  return error > 0 ? 10 * std::log10(255.0 * 255.0 / error) : 99;
}
