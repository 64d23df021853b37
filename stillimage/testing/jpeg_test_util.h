// Test helpers of the JPEG tests: photos from Debian's wallpapers at any size (through ImageMagick),
// the libjpeg-turbo programs as references, PNM files, and our decoder into plain pixel rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stillimage/jpeg.h"
#include "stillimage/testing/png_test_util.h"

// Pixels top-down, 3 bytes red, green, blue per pixel, or 1 grey byte.
struct JpegTestImage {
  int32_t width = 0, height = 0, channels = 0;
  Bytes pixels;
  bool operator==(const JpegTestImage&) const = default;
};

// Empty when cjpeg, djpeg, jpegtran, ImageMagick and the photo are all there, else what is missing.
std::string JpegToolsMissing();
// The photo at width x height as a PPM (or PGM for grey) in the folder; returns its path.
std::string JpegTestPhoto(const std::string& folder, int32_t width, int32_t height, bool grey);
// Runs a shell command; its exit status.
int JpegTestRun(const std::string& command);
JpegTestImage JpegTestReadPnm(const std::string& path);
// djpeg -dct int -nosmooth.
JpegTestImage JpegTestDjpeg(const std::string& jpeg);
// Our decoder into a descriptor of the depth the image needs; the result code.
int32_t JpegTestLoad(const ImgSource& source, JpegTestImage* image);
// The largest difference of two images of the same size (256 when the sizes differ).
int JpegTestMaxDifference(const JpegTestImage& a, const JpegTestImage& b);
