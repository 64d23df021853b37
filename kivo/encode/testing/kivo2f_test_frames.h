// Tests and benchmarks only: revision-f ("VK2f") frames of chosen random content and the planes they
// must decode to. The writer picks every coded value (block types, vectors, masks in each of their
// forms, quantiser changes, DCs, coefficient levels and runs in both code sets), writes its bits, and
// runs a plain model of the whole frame alongside: every macroblock reconstructed in raster order,
// then every DC-only block filled, then every vertical edge, then every horizontal edge filtered. The
// model has its own transform, fills, block sums and edge filter; it shares only the motion
// predictions with the decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Planes of the size of the frame buffers: Y, Cr, Cb and (with alpha) alpha; luma width a multiple
// of 32, height of 16, chroma half of each; the pitch is the width.
struct Kivo2FTestPlanes {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> planes[4];

  uint32_t Width(int p) const { return p == 1 || p == 2 ? width / 2 : width; }
  uint32_t Height(int p) const { return p == 1 || p == 2 ? height / 2 : height; }
  const uint8_t* Row(int p, uint32_t y) const { return planes[p].data() + size_t(y) * Width(p); }
};

struct Kivo2FTestFrameOptions {
  uint32_t width = 0, height = 0;  // header size
  bool key = true;
  bool alpha = false;  // the file declares an alpha plane
  uint32_t threshold = 12;  // frame word bits 0..7
  bool verticalOff = false, horizontalOff = false;  // frame word bits 14 and 15
  uint64_t seed = 1;
  // How busy the content is: 0 mostly DC-only blocks and short blocks, 1 long blocks of levels.
  double detail = 0.3;
  // Weights of intra, skip, motion and motion-with-residual macroblocks in delta frames.
  uint32_t typeWeights[4] = {2, 2, 3, 3};
};

// How often each form of the syntax was written, to show that frames cover all of them.
struct Kivo2FTestCoverage {
  uint32_t blockTypes[4] = {};
  uint32_t vectorWidths[11] = {};
  uint32_t vectorBase = 0;        // the 5-bit base of a macroblock without neighbours, non-zero
  uint32_t lumaMaskForms[3] = {};    // predictor kept, predictor's mask with new code-set bits, nibbles
  uint32_t nibbleRepeats = 0;
  uint32_t codeSetForms[2] = {};     // kept from the running prediction, one bit per block
  uint32_t chromaMaskForms[3] = {};  // predictor kept, predictor's nibble, four bits
  uint32_t chromaCodeSetKept = 0;
  uint32_t codeSets[2] = {};  // coded blocks by code set
  uint32_t quantDeltaMagnitudes[16] = {};
  uint32_t levelSymbols[2][13] = {};
  uint32_t runSymbols[2][14] = {};
  uint32_t levelsAt63 = 0;
  uint32_t dcWidths[11] = {};
  uint32_t intraBases[3] = {};  // base bits with v = 0, with v non-zero, none (t >= 10)
};

// Writes the video data of one frame (frame word, slice offset, both slices) into video and the planes
// it decodes to into expected. Delta frames predict from reference (the previous frame's planes).
// Returns an empty string or what is wrong.
std::string Kivo2FTestWriteFrame(const Kivo2FTestFrameOptions& options, const Kivo2FTestPlanes* reference,
                                 std::vector<uint8_t>* video, Kivo2FTestPlanes* expected,
                                 Kivo2FTestCoverage* coverage = nullptr);

// A "VK2f" file (44-byte header without extension, frame index, no sound) of a key frame followed by
// delta frames made with the options (seed varied per frame), and what each frame decodes to.
struct Kivo2FTestFile {
  std::vector<uint8_t> bytes;
  std::vector<Kivo2FTestPlanes> expected;
  std::string error;  // empty when the file was made
};

Kivo2FTestFile Kivo2FTestMakeFile(const Kivo2FTestFrameOptions& options, int frames);

// The model's transform and position clamp, for tests of their values.
// Four blocks' samples (sample (y, x) of block i at 32y + 4x + i) from interleaved levels (coefficient k
// of block i at 4k + i) and DCs; weights 0 luma intra, 1 luma inter, 2 chroma.
void Kivo2FTestTransform(int16_t* out, const int32_t* levels, int q, int weights, const float* dcs);
// A clamped half-sample motion position (limit twice the buffer side).
int32_t Kivo2FTestClampPosition(int32_t p, int32_t limit);
