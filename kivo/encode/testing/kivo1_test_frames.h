// Tests and benchmarks only: first-generation frames ("KVOf" to "KVOk") of chosen content, and the
// planes they must decode to.
//
// A frame is planned block by block (every block kind, scaled sub-kinds, block types that draw
// nothing, motion references outside the plane, over-long runs, truncated residues) and written from
// that plan the way an encoder writes it: values go to the nine bundles, cut into chunks of whole
// block rows, each chunk written in a randomly chosen one of the forms the syntax allows (single-value
// flags, run codes, group widths, the ways of ending a bundle); code tables through
// Kivo1EncWriteCodeTable, coefficients and residues through the coefficient writers. The expected
// planes come from a plain model of the reconstruction kept here (run scans, multiplier rule, inverse
// transform, residue updates), which shares nothing with the decoder but the coefficient scan order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A plane as the frame buffers hold it: width x height pixels (multiples of 8) in rows of pitch bytes.
// The bytes past the width are padding that decoding never writes (motion may read them).
struct Kivo1ModelPlane {
  uint32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> bytes;

  uint8_t* Row(uint32_t y) { return bytes.data() + size_t(y) * pitch; }
  const uint8_t* Row(uint32_t y) const { return bytes.data() + size_t(y) * pitch; }
};

// Planes Y, Cr (the first chroma stream), Cb (the second), alpha.
struct Kivo1ModelPicture {
  Kivo1ModelPlane planes[4];
};

// A picture of the library's first-generation frame-buffer geometry for a picture size, every byte
// (padding included) `fill`: luma and alpha rounded up to 8 with the width as pitch; chroma half the
// size (rounded up) rounded up to 8, its pitch rounded up to 16.
Kivo1ModelPicture Kivo1ModelBlankPicture(uint32_t width, uint32_t height, uint8_t fill);

// Block-type values. 10 and 11 are types above 9: the block stays as it was.
enum Kivo1TestKind : uint8_t {
  kKivo1TestSkip = 0,
  kKivo1TestScaled = 1,
  kKivo1TestMotion = 2,
  kKivo1TestRun = 3,
  kKivo1TestResidue = 4,
  kKivo1TestIntra = 5,
  kKivo1TestFill = 6,
  kKivo1TestInter = 7,
  kKivo1TestPattern = 8,
  kKivo1TestRaw = 9,
};

struct Kivo1TestBlock {
  uint8_t type = 0;     // the block-type value (0 to 11)
  uint8_t subType = 0;  // scaled block on an even block row: 3, 5, 6, 8, 9 draw; 0 to 11 others draw nothing
  int8_t dx = 0, dy = 0;  // motion, residue, inter: -15 to 15
  uint8_t level = 0;      // intra, inter: quantiser 0 to 15; residue: update limit 0 to 127
  uint8_t scan = 0;       // run: scan order 0 to 15
  std::vector<uint8_t> runs;     // run: lengths 1 to 16; the last may be longer than the positions left
  std::vector<uint8_t> oneColour;  // run: per run taken, 1 when one colour covers the run
  // Fill: 1; pattern: c0, c1; raw: 64 in raster order; run: as the runs take them (and one for
  // position 63 when the runs end just before it). "KVOf" to "KVOh" cannot code the colour 0.
  std::vector<uint8_t> colours;
  uint8_t rows[8] = {};     // pattern: a byte per pixel row, bit j set where column j takes c1
  int16_t coefs[64] = {};   // intra, inter: raster coefficients (magnitudes to 32767), entry 0 the DC
  int8_t residue[64] = {};  // residue: raster differences
};

struct Kivo1TestPlanePlan {
  uint32_t width = 0, height = 0;      // multiples of 8
  std::vector<Kivo1TestBlock> blocks;  // (width / 8) x (height / 8), row-major; positions a 16-pixel step passes over are not read
  uint32_t typesEndRow = UINT32_MAX;   // from this block row on the block-type bundle is closed and every block stays
  uint32_t typeChunkRows = 0;          // block-type chunks span this many rows (0: chosen at random)
  // "KVOk" only: the plane's first bit is 1. The alpha plane is then solid, `solid` everywhere; any
  // other plane is decoded as usual after that bit.
  bool firstBitSet = false;
  uint8_t solid = 0;
};

struct Kivo1TestFramePlan {
  uint32_t magic = 0;            // "KVOf", "KVOg", "KVOh", "KVOi" or "KVOk" as a little-endian word
  bool alpha = false;            // the file has an alpha plane (header flag 0x100000)
  Kivo1TestPlanePlan planes[4];  // Y, Cr, Cb, alpha
  uint64_t seed = 1;             // the writer's choice of forms
};

// How often each form was written, so tests can show that frames cover all of them.
struct Kivo1TestCoverage {
  uint32_t kinds[12] = {};     // 8x8 blocks drawn (or left) by type
  uint32_t subKinds[12] = {};  // scaled blocks by sub-type, drawn or not
  uint32_t scaledOdd = 0, scaledNarrow = 0, scaledLastRow = 0;
  uint32_t rejectedReferences = 0, leftColumnReferences = 0;  // outside the plane; (-1, y) at x = 0
  uint32_t overlongRuns = 0, lastPositionColours = 0, truncatedResidues = 0;
  uint32_t typeForms[3] = {};  // single-value flag, literals only, with run codes
  uint32_t runCodes[4] = {};   // symbols 12 to 15
  uint32_t colourForms[2] = {};  // single value, every value
  uint32_t motionForms[2] = {};  // single value, coded
  uint32_t runForms[2] = {};     // single value, coded
  uint32_t dcGroups[2] = {};     // width 0 (repeats), width above 0
  uint32_t closes[3] = {};       // count 0, count above the limit, "KVOk" block-type count 0xBB
  uint32_t multiRowChunks = 0, count187 = 0;
  uint32_t tables[16] = {};  // code tables chosen
  uint32_t solidPlanes = 0, firstBitPlanes = 0, typesEnded = 0;
  uint32_t lookAheadWords = 0;  // planes whose last word only a tree code's look-ahead loaded
};

// Writes the video data of one frame and computes the planes it decodes to: `expected` starts as
// `before` (what the buffer being written held) and takes every decoded plane, predicted from
// `reference` (the previous frame's buffer; its pitches decide which motion references are inside).
// The forms written are added to `coverage`. Returns an empty string or what is wrong with the plan.
std::string Kivo1TestWriteFrame(const Kivo1TestFramePlan& plan, const Kivo1ModelPicture& reference,
                                const Kivo1ModelPicture& before, std::vector<uint8_t>* video,
                                Kivo1ModelPicture* expected, Kivo1TestCoverage* coverage = nullptr);

struct Kivo1TestFrameOptions {
  uint32_t width = 0, height = 0;  // picture size
  uint32_t magic = 0;              // revision
  bool alpha = false;
  bool solidAlpha = false;  // "KVOk": the alpha plane is written solid
  uint64_t seed = 1;
  // Relative weights of the block types 0 to 11.
  uint32_t weights[12] = {4, 3, 3, 3, 3, 3, 3, 3, 3, 2, 1, 1};
};

// A plan of random content drawing on every kind and edge the weights allow.
Kivo1TestFramePlan Kivo1TestRandomFrame(const Kivo1TestFrameOptions& options);

// A file (version 100 "KVOi" or 101 "KVOk" through the layout writer, the magic patched for "KVOf" to
// "KVOh"; no sound) of random frames, and what each decodes to when both frame buffers start as
// `fill` everywhere. The forms written are added to `coverage`.
struct Kivo1TestFile {
  std::vector<uint8_t> bytes;
  std::vector<Kivo1ModelPicture> expected;
  std::string error;  // empty when the file was made
};

Kivo1TestFile Kivo1TestMakeFile(const Kivo1TestFrameOptions& options, int frames, uint8_t fill,
                                Kivo1TestCoverage* coverage = nullptr);
