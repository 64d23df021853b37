// A ProRes frame writer for tests, written from the format's writing side: a forward DCT in double, a
// rounding quantiser, codewords as the exact inverse of the codeword rule with its codebook switching,
// the alpha codes, both frame layouts, both field orders. It keeps what it coded, so tests can compare
// the decoder's coefficients with it and a reference model can compute the samples it should produce.
// Also: frames from 16-bit RGB, a raw stream of frames, and a minimal QuickTime file around them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Planes of 13-bit levels (0..8191; 4096 is the middle). Chroma planes are (width + 1) / 2 wide for
// 4:2:2 and width wide for 4:4:4; alpha, when present, holds 8- or 16-bit values per pixel.
struct ProResTestImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t chromaFormat = 2;
  std::vector<int32_t> y, cb, cr;
  std::vector<uint16_t> alpha;
  int32_t ChromaWidth() const { return chromaFormat == 2 ? (width + 1) / 2 : width; }
};

struct ProResTestOptions {
  int32_t chromaFormat = 2;  // 2 = 4:2:2, 3 = 4:4:4
  int32_t interlaceMode = 0;  // 0 progressive, 1 top field first, 2 bottom field first
  bool secondLayout = false;  // the 24-byte frame header without alpha or matrices
  int32_t log2SliceWidth = 3;
  std::vector<int32_t> quantIndexes = {4};  // per slice, cycling (written as given, so 0 and 225+ too)
  bool loadLuma = false, loadChroma = false;
  uint8_t lumaMatrix[64] = {};
  uint8_t chromaMatrix[64] = {};
  int32_t matrixCode = 1, primaries = 1, transfer = 1;
  int32_t alphaType = 0;  // 0, 1 (8-bit) or 2 (16-bit); the image's alpha plane is coded when not 0
  int32_t bitstreamVersion = 0;
  int32_t frameHeaderPadding = 0;  // extra bytes after the matrices, counted in the header size
  bool sliceHeader7F = false;      // slice headers start with 0x7F (8 bytes)
  uint64_t randomBlocksSeed = 0;   // not 0: random coefficients instead of the image's transform
};

struct ProResTestSlice {
  int32_t mbX = 0, mbY = 0, mbCount = 0;  // in the picture's macroblocks
  int32_t quantIndex = 0;
  // Quantised coefficients in the decoder's coefficient-area order: 4 x mbCount luma blocks, then Cb
  // and Cr blocks interleaved; 64 values in raster order each.
  std::vector<int16_t> coefficients;
  size_t offset = 0, size = 0;  // in the frame's bytes
  size_t lumaOffset = 0, lumaSize = 0, cbOffset = 0, cbSize = 0, crOffset = 0, crSize = 0, alphaOffset = 0,
         alphaSize = 0;
  std::vector<uint16_t> alpha;  // the alpha values coded, 16 x mbCount per row, 16 rows (or fewer at the end)
};

struct ProResTestPicture {
  bool bottomField = false;  // for interlaced frames: which field this picture holds
  int32_t height = 0;        // lines of this picture
  int32_t mbColumns = 0, mbRows = 0;
  size_t offset = 0, size = 0;
  std::vector<ProResTestSlice> slices;
};

struct ProResTestFrame {
  std::vector<uint8_t> bytes;
  ProResTestOptions options;
  int32_t width = 0, height = 0;
  uint8_t lumaMatrix[64] = {}, chromaMatrix[64] = {};  // the matrices in effect
  std::vector<ProResTestPicture> pictures;             // in stream order
};

// qscale of a quantisation index as the decoder computes it (index clamped to 1..224).
int32_t ProResTestQscale(int32_t quantIndex);

// Writes one frame. Throws std::invalid_argument for a slice that does not fit its 16-bit size.
ProResTestFrame ProResWriteTestFrame(const ProResTestImage& image, const ProResTestOptions& options);

// 16-bit R, G, B pixels (interleaved) to 13-bit video-range Y'CbCr through matrix 1 (BT.709), 9
// (BT.2020) or any other (BT.601), chroma averaged over pixel pairs for 4:2:2.
ProResTestImage ProResTestImageFromRgb16(const uint16_t* rgb, int32_t width, int32_t height, int32_t matrixCode,
                                         int32_t chromaFormat);

// A raw stream: frames back to back (each starts with its own size).
std::vector<uint8_t> ProResTestRawStream(const std::vector<ProResTestFrame>& frames);

// A minimal QuickTime file: one video track whose sample entry is `codec` ('apcn', 'ap4h', ...) with a
// 'fiel' atom from the first frame's field order and a 'colr' atom from its colour fields.
std::vector<uint8_t> ProResTestMovie(const std::vector<ProResTestFrame>& frames, const std::string& codec);
