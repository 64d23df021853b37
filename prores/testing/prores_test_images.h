// Pictures for the ProRes tests, bench and test tool: a photo from Debian's wallpapers as 16-bit RGB
// at any size (through ImageMagick, read from its output stream: no files), and smooth gradients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prores/testing/prores_test_writer.h"

// The photo, for messages when it is missing.
extern const char kProResTestPhotoPath[];

// R, G, B 16-bit per pixel, width x height; empty when ImageMagick or the photo is missing.
std::vector<uint16_t> ProResTestPhoto16(int32_t width, int32_t height);

// A soft-edged mask, 16 bits per pixel: an opaque ellipse blurred into a transparent surround, drawn by
// ImageMagick; empty when ImageMagick is missing.
std::vector<uint16_t> ProResTestSoftMask16(int32_t width, int32_t height);

// A writer frame of the photo (the gradient below where it is missing) through the options' matrix and
// chroma format; with an alpha type, the soft mask (a ramp without ImageMagick) as 16-bit or, for
// type 1, 8-bit alpha.
ProResTestFrame ProResTestPhotoFrame(int32_t width, int32_t height, const ProResTestOptions& options);

// Smooth 13-bit gradients over the whole level range in each plane.
ProResTestImage ProResTestGradient(int32_t width, int32_t height, int32_t chromaFormat);

// 16-bit R, G, B from a PAM or PPM file (maxval 255 or 65535, depth 3 or 4 with alpha kept apart);
// false for anything else.
bool ProResTestReadPam(const std::string& path, int32_t* width, int32_t* height, std::vector<uint16_t>* rgb,
                       std::vector<uint16_t>* alpha);
