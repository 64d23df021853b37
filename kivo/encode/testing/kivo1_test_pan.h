// Tests and benchmarks only: frames of a pan in sub-pixel steps over a photo of Debian's wallpaper
// package, as 8-bit B, G, R, A pixels.
#pragma once

#include <cstdint>
#include <vector>

struct Kivo1TestPan {
  uint32_t width = 0, height = 0;        // of the frames
  uint32_t photoWidth = 0, photoHeight = 0;
  std::vector<uint8_t> photo;            // R, G, B
};

// The photo, scaled to leave room for the pan; empty photo when the wallpapers or ImageMagick are
// missing.
Kivo1TestPan Kivo1TestLoadPan(uint32_t width, uint32_t height);

// Frame n: the photo moved by (1.37 n, 0.41 n) pixels, bilinear; alpha by `alphaMode`: 0 opaque, 1 a
// moving gradient, 2 a constant 200.
std::vector<uint8_t> Kivo1TestPanFrame(const Kivo1TestPan& pan, uint32_t n, int alphaMode);
