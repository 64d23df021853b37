// Single-threaded test driver of the macroblock coder: a small context set up by hand, macroblocks coded
// in raster order, a frame block packed from their bits (smoothing and edge filters off, so that the
// player's picture is the encoder's reconstruction), the player's decoder run on it, and the decoded
// picture kept as the next frame's reference. For tests and benchmarks; the real encoder runs the
// frame driver and the wavefront instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo/encode/kivo2_enc_context.h"
#include "kivo/encode/testing/kivo2_test_pictures.h"

struct Kivo2TestMbEncoderOptions {
  int width = 64, height = 64;      // visible size
  bool alpha = false, hdr = false;  // planes present
  std::vector<int> sliceStartRows;  // macroblock rows where slices 1.. begin
  uint32_t vaqMode = 0;
  bool maskedAlpha = false;  // colours under zero alpha need not be kept (with a coded alpha plane)
};

// What one coded frame came to.
struct Kivo2TestMbFrame {
  uint64_t bits = 0;        // macroblock bits
  double distortion = 0;    // sum of the macroblocks' distortions
  int kinds[4] = {};        // macroblocks of each kind
};

class Kivo2TestMbEncoder {
 public:
  explicit Kivo2TestMbEncoder(const Kivo2TestMbEncoderOptions& options);
  ~Kivo2TestMbEncoder();

  // Codes every macroblock of source (a picture of the options' visible size) at quality.
  Kivo2TestMbFrame Code(const Kivo2TestPicture& source, double quality, bool key);
  // Packs the coded macroblocks into a frame block, decodes it against the reference, compares the
  // decoded picture with the encoder's reconstruction and keeps it as the next reference. Returns ""
  // or where the first difference lies. Level-only blocks of intra macroblocks may differ: the player
  // paints them flat from their DC (checked), where the encoder may keep a smoothed form.
  std::string DecodeAndCompare();

  const std::vector<uint8_t>& FrameBlock() const { return block_; }
  // The last decoded picture (visible rows of every present plane), for quality measures.
  const Kivo2TestPicture& Decoded() const { return decoded_; }
  Kivo2EncContext& Context() { return *ctx_; }
  Kivo2EncMacroblock& Macroblock(int index) { return mbs_[size_t(index)]; }
  Kivo2EncWorkerScratch* Scratch() { return scratch_; }
  // Sets the macroblock records up for a frame of source (pointers, neighbours, cleared state); Code
  // does it too.
  void SetUp(const Kivo2TestPicture& source, bool key);

 private:
  struct Planes;
  void BuildHalfPel();
  void BuildMasks();
  void Pack();

  Kivo2TestMbEncoderOptions o_;
  std::unique_ptr<Kivo2EncContext> ctx_;
  std::vector<Kivo2EncMacroblock> mbs_;
  std::vector<uint16_t> bitStore_;
  Kivo2EncWorkerScratch* scratch_ = nullptr;
  std::unique_ptr<Planes> planes_;
  std::vector<uint8_t> block_;
  Kivo2TestPicture decoded_;
  bool haveReference_ = false;
};

// A photo of the wallpaper package in Y, Cr and Cb at full resolution, from which pans are cut.
struct Kivo2TestPhoto {
  int width = 0, height = 0;
  std::vector<uint8_t> y, cr, cb;
  bool Empty() const { return y.empty(); }
};
// Converts the photo at path to width x height with ImageMagick; empty when the file or the tool is
// missing.
Kivo2TestPhoto Kivo2TestLoadPhoto(const std::string& path, int width, int height);
// The default photo of the tests ("Autumn").
const char* Kivo2TestPhotoPath();

// Frame t of a pan over the photo: the visible width x height window at (t x dx, t x dy + t x halfDy / 2) pixels,
// chroma averaged over 2x2. With alpha: a soft disc that moves with the content, transparent outside
// (alphaKind 1), or one constant value (alphaKind 2 with constantAlpha). With hdr: a fifth plane made
// from luma.
struct Kivo2TestPanOptions {
  int width = 64, height = 64;
  int dx = 0, dy = 0;
  int halfDy = 0;     // further half pixels down per frame (odd sums average two rows)
  int alphaKind = 0;  // 0 none, 1 a disc, 2 constant
  uint8_t constantAlpha = 255;
  bool hdr = false;
};
Kivo2TestPicture Kivo2TestPanFrame(const Kivo2TestPhoto& photo, const Kivo2TestPanOptions& options, int t);
