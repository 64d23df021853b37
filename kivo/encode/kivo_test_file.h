// Tests and benchmarks only: a second-generation file image of frames made by the test frame writer
// (a key frame, then delta frames of intra, copy and motion macroblocks), sliced as the file's header
// makes the reader slice it, with the slice table the frames need.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kivo/encode/kivo2_test_pictures.h"
#include "kivo/encode/kivo_comp_sound.h"

struct KivoTestFile {
  std::vector<uint8_t> bytes;
  std::vector<Kivo2TestPicture> recon;  // what each frame decodes to
  std::string error;                    // empty when the file was made
};

// scene(frame) gives the picture of each frame (0-based). The slice code (0 to 3) asks for 2, 3, 4 or
// 8 slices; a frame of fewer than 97 rows has one slice whatever the code. The file runs at 25 frames
// per second; each sound track's packets are coded by the compressor library's track code (sound
// coding 1.1 or 1.0 by the level) from its read callback, which gets a null context.
KivoTestFile KivoTestMakeFile(int width, int height, int frames, int quantiser,
                              const std::function<Kivo2TestPicture(int)>& scene, uint32_t sliceCode = 1,
                              std::span<const KivoCompSoundTrack> tracks = {});
