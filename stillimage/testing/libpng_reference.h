// libpng as the reference PNG codec of the tests and benchmarks, delivering and taking pixels in the
// still-image library's layout: 32-bit blue, green, red, alpha, top row first.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// libpng's decode: 16-bit samples as their high byte, palette and tRNS expanded, grey replicated,
// no gamma. ok is false when libpng refuses the file.
struct Reference {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  std::vector<uint32_t> pixels;  // top row first
};
Reference DecodeWithLibpng(const Bytes& file);

// libpng's encode of BGRA pixels as 8-bit RGB (alpha false) or RGBA, optionally Adam7.
Bytes EncodeWithLibpng(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, bool alpha, bool interlace,
                       int level = 6);
