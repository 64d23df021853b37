// Test support for the still-image front and the output writers: patterned frames, the Debian tools
// that make and decode stills, and netpbm files read back as frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Top-down rows of B, G, R, A bytes, width × 4 bytes each.
struct TestImage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
  const uint8_t* Row(int32_t y) const { return bgra.data() + size_t(y) * width * 4; }
};

// Pixels that vary in every channel and byte; alpha 255 unless `alpha`. Grey images have B = G = R.
TestImage TestPattern(int32_t width, int32_t height, uint32_t seed, bool alpha, bool grey = false);
// A PAM file (RGB or RGB_ALPHA, or GRAYSCALE for grey patterns) that the tools convert from.
void TestWritePam(const std::string& path, const TestImage& image, bool alpha);
// Runs a shell command; true when it ended with 0 and, when `quiet` is asked, wrote nothing to stderr.
bool TestRun(const std::string& command, bool quiet = false);
// True when netpbm, libtiff-tools, libjpeg-turbo-progs and ImageMagick are installed.
bool TestHaveStillTools();
// A PNM or PAM file of maxval 255 (P5, P6, P7 of depth 1 to 4) as B, G, R, A; an alpha PGM, when
// given, replaces the alpha. Empty on any other form.
TestImage TestReadPnm(const std::string& path, const std::string& alphaPath = "");
// The first mismatching pixel as text, or empty when both are equal in size and every byte.
std::string TestCompare(const TestImage& expected, const TestImage& actual);
