// Tests and benchmarks only: a second-generation file image of frames made by the test frame writer
// (a key frame, then delta frames of intra, copy and motion macroblocks), sliced as the file's header
// makes the reader slice it, with the slice table the frames need.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kivo/encode/testing/kivo2_test_pictures.h"
#include "kivo/encode/kivo_comp_sound.h"

struct KivoTestFile {
  std::vector<uint8_t> bytes;
  std::vector<Kivo2TestPicture> recon;  // what each frame decodes to
  std::string error;                    // empty when the file was made
};

// What else the file holds: its rate, the HDR block's brightness when the pictures carry the fifth
// plane (alpha and the fifth plane are in the file when the first picture has them), and sound tracks,
// whose packets are coded by the compressor library's track code (sound coding 1.1 or 1.0 by the
// level) from their read callbacks, which get a null context.
struct KivoTestFileExtras {
  uint32_t rateNumerator = 25, rateDenominator = 1;
  uint32_t maxNits = 1000;
  std::span<const KivoCompSoundTrack> tracks = {};
  // Changes the writer's options of each frame (key, plan, smoothing, edge filters) before it is
  // written; without it frame 0 is a key frame and the others delta frames of mixed macroblocks.
  // A frame written with smoothing or edge filters is decoded, and what the decoder makes of it is
  // its recon and the next frame's reference.
  std::function<void(int frame, Kivo2TestFrameOptions* options)> frameOptions = {};
};

// scene(frame) gives the picture of each frame (0-based). The slice code (0 to 3) asks for 2, 3, 4 or
// 8 slices; a frame of fewer than 97 rows has one slice whatever the code.
KivoTestFile KivoTestMakeFile(int width, int height, int frames, int quantiser,
                              const std::function<Kivo2TestPicture(int)>& scene, uint32_t sliceCode = 1,
                              const KivoTestFileExtras& extras = {});
