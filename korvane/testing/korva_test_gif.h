// Tests and benchmarks only: an independent source of palettised frames. ImageMagick quantises a pan
// over a photo of Debian's wallpaper package into GIFs, and giflib reads their indices and colour maps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvane/testing/korva_test_file.h"

struct KorvaTestGifSet {
  std::string path;
  bool sharedMap;          // one colour map for all frames (+map), else one per frame
  std::string extra = "";  // further ImageMagick options at the end, such as "-layers OptimizeFrame"
  bool dither = true;      // ImageMagick's error diffusion clears a table of over 100 MB for every frame
};

// Writes each GIF of `sets` (all at once): `frames` frames of width x height panning over the photo,
// quantised to 256 colours. False when ImageMagick or the photo is missing or a run fails.
bool KorvaTestMakePanGifs(const std::vector<KorvaTestGifSet>& sets, uint32_t width, uint32_t height, uint32_t frames);

// The frames of a GIF whose every frame covers the whole screen: indices and the colour map as 6-bit
// values (each 8-bit component >> 2). False when giflib cannot read it or a frame is partial.
bool KorvaTestReadGif(const std::string& path, std::vector<KorvaTestPicture>* frames, uint32_t* width,
                      uint32_t* height);
