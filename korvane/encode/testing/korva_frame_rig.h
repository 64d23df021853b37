// Tests, fuzzing and benchmarks only: runs the frame encoder's first pass over frames held in memory,
// then writes the trees and every frame's video the way the compressor's second pass does, and
// decodes that video with the library's decoder into a picture kept across frames. It also makes a
// palettised pan over a photo with a scene cut.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/frame_job.h"
#include "korvane/encode/korva_comp_frame.h"

struct KorvaRigFrame {
  std::vector<uint8_t> picture;  // width x full height indices
  std::array<uint8_t, 768> palette{};
  bool paletteChanged = false;
  uint32_t windowFirst = 0, windowCount = 256;
};

struct KorvaRigOptions {
  uint32_t width = 64, height = 64;  // the pictures' size (full height)
  bool halfHeight = false;           // code the even rows only (interlaced or doubled)
  bool ring = false;                 // one more frame: the first again, coded against the last
  uint32_t fps = 30;
  int64_t dataRate = 0;              // bytes per second; 0 automatic, -1 lossless
  uint32_t keyFrameEvery = 0;
  uint32_t autoKey = 95;             // percent
  uint32_t previewFrames = 8;
  std::vector<uint32_t> keyFrames;   // key frames besides frame 0
  FrameJobDispatcher parallelFor = nullptr;
  uint32_t workers = 1;
  bool decode = true;                // keep the first pass's pictures and decode the second pass's video
  KorvaAudioEnc* audio = nullptr;    // bound to the temporary file by the rig
  std::string temporaryPath;         // empty: a file in a temporary folder
};

struct KorvaRigResult {
  uint32_t storedHeight = 0;
  std::vector<std::vector<uint8_t>> shown;   // per frame: the first pass's decoded picture, width x stored height
  std::vector<std::vector<uint8_t>> kinds;   // per frame: each block's final kind
  std::vector<uint8_t> key, intra;           // per frame
  std::vector<std::vector<uint8_t>> played;  // per frame: what the decoder made of the second pass's video
  std::vector<std::vector<uint8_t>> video;   // per frame: the second pass's video bytes
  std::vector<uint8_t> temporary;            // the whole temporary file
  std::vector<uint32_t> soundChunks;         // per frame: the length of its sound chunk
  std::vector<std::string> messages;
  uint64_t videoBytes = 0;
  int32_t treeSize[4] = {};
};

// False when a pass fails; the messages tell why.
bool KorvaRigRun(const KorvaRigOptions& options, const std::vector<KorvaRigFrame>& frames, KorvaRigResult* out);

// The stored picture of a full one: every row, or the even rows.
std::vector<uint8_t> KorvaRigStored(const std::vector<uint8_t>& picture, uint32_t width, uint32_t height,
                                    bool halfHeight);

// `count` frames of width x height panning over a wallpaper photo, with a cut to another part of the
// photo and another palette at frame count / 2. False when ImageMagick or the photo is missing.
bool KorvaRigPan(uint32_t width, uint32_t height, uint32_t count, std::vector<KorvaRigFrame>* frames);
