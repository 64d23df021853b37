/*
 * Drives the macroblock coder and the decoder against each other, one frame at a time. Code calls
 * SetUp, which copies the picture and rebuilds the context and macroblock records, and then codes
 * each macroblock into its own piece of bitStore_. DecodeAndCompare packs those bits, decodes them
 * and compares the result with the encoder's reconstruction. It then swaps the buffers, so the
 * decoded picture serves as reference for the next Code. The remaining functions cut test pictures
 * from a photo.
 */
#include "kivo/encode/testing/kivo2_mb_test_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2_pipeline.h"
#include "kivo/decode/kivo2_slice_parser.h"
#include "kivo/decode/testing/kivo2_test_support.h"
#include "kivo/encode/kivo2_block_distortion.h"
#include "kivo/encode/kivo2_frame_fields.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// A plane with a pitch wider than its rows and a few spare rows, so that reads past the row ends show.
struct Plane {
  std::vector<uint8_t> data;
  int32_t pitch = 0;
  void Make(int width, int rows) {
    // A width of 128 gets a pitch of 160 and its chroma width of 64 a pitch of 96, so the chroma
    // pitch is not always half the luma pitch and must be carried separately.
    pitch = width + (width >= 64 ? 32 : 16);
    data.assign(size_t(pitch) * size_t(rows + 8), uint8_t(0x5A));
  }
  uint8_t* Row(int y) { return data.data() + ptrdiff_t(pitch) * y; }
  bool Empty() const { return data.empty(); }
};

}  // namespace

struct Kivo2TestMbEncoder::Planes {
  Plane source[kKivo2Planes];
  Plane picture[2][kKivo2Planes];  // the decoder's reference and target, swapped per frame
  Plane recon[2][kKivo2Planes];    // the encoder's reconstructions, swapped per frame
  Plane half[3][3];                // half-pel planes of the reference: luma, alpha, fifth plane
  Plane lumaMask, chromaMask;      // alpha masks of masked-alpha mode
  int reference = 0, current = 0;
};

// Planes, records and bit storage are sized once here and not resized later, so the pointers SetUp
// hands out stay valid for the object's life.
Kivo2TestMbEncoder::Kivo2TestMbEncoder(const Kivo2TestMbEncoderOptions& options)
    : o_(options), ctx_(new Kivo2EncContext{}), planes_(new Planes) {
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(o_.width, o_.height);
  Kivo2EncContext& c = *ctx_;
  c.lumaWidth = uint32_t(grid.lumaWidth);
  c.lumaHeight = uint32_t(grid.rows * 32);
  c.decodedHeight = uint32_t(grid.decodedHeight);
  c.chromaWidth = c.lumaWidth / 2;
  c.chromaHeight = c.lumaHeight / 2;
  c.visibleWidth = uint32_t(o_.width);
  c.visibleHeight = uint32_t(o_.height);
  c.columns = uint32_t(grid.columns);
  c.rows = uint32_t(grid.rows);
  c.mbCount = c.columns * c.rows;
  c.alphaPresent = o_.alpha;
  c.hdrPresent = o_.hdr;
  c.lambdaFactor = 1.0;
  c.vaqMode = o_.vaqMode;
  c.distortion = Kivo2EncDistortion;
  for (int p = 0; p < kKivo2Planes; ++p) {
    // Absent planes stay empty, and later loops use Empty() as the test for presence.
    if ((p == kKivo2PlaneAlpha && !o_.alpha) || (p == kKivo2PlaneHdr && !o_.hdr)) continue;
    const int w = Kivo2PlaneIsChroma(p) ? grid.lumaWidth / 2 : grid.lumaWidth;
    const int rows = Kivo2PlaneIsChroma(p) ? grid.rows * 16 : grid.rows * 32;
    planes_->source[p].Make(w, rows);
    for (int b = 0; b < 2; ++b) {
      planes_->picture[b][p].Make(w, rows);
      planes_->recon[b][p].Make(w, rows);
    }
  }
  // Make derives the pitch from the width alone, so planes of one size share a pitch, and one
  // offset addresses source, reconstruction and mask alike.
  c.lumaPitch = uint32_t(planes_->source[0].pitch);
  c.chromaPitch = uint32_t(planes_->source[1].pitch);
  static constexpr int kHalfOf[3] = {kKivo2PlaneLuma, kKivo2PlaneAlpha, kKivo2PlaneHdr};
  for (int i = 0; i < 3; ++i) {
    if (planes_->source[kHalfOf[i]].Empty()) continue;
    for (Plane& h : planes_->half[i]) h.Make(grid.lumaWidth, grid.rows * 32);
  }
  if (o_.maskedAlpha && o_.alpha) {
    planes_->lumaMask.Make(grid.lumaWidth, grid.rows * 32);
    planes_->chromaMask.Make(grid.lumaWidth / 2, grid.rows * 16);
  }
  mbs_.resize(c.mbCount);
  bitStore_.assign(size_t(c.mbCount) * kKivo2EncMbBitUnits, 0);
  scratch_ = new (std::align_val_t(64)) Kivo2EncWorkerScratch{};
  Kivo2SelectKernels();
  Kivo2EncSelectKernels();
}

// The scratch came from the aligned form of new, so it must be released with the same 64-byte
// alignment.
Kivo2TestMbEncoder::~Kivo2TestMbEncoder() { ::operator delete(scratch_, std::align_val_t(64)); }

void Kivo2TestMbEncoder::SetUp(const Kivo2TestPicture& source, bool key) {
  Kivo2EncContext& c = *ctx_;
  Planes& pl = *planes_;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (pl.source[p].Empty()) continue;
    // The bounds come from the picture, not from the plane, so source must have the size given in
    // the options.
    for (int y = 0; y < source.Height(p); ++y) std::memcpy(pl.source[p].Row(y), source.Row(p, y), size_t(source.Width(p)));
  }
  // Until DecodeAndCompare has stored a decoded picture there is nothing to predict from, so the
  // frame is coded as a key frame whatever the caller asks.
  c.key = key || !haveReference_;
  // Alpha whose visible bytes are all one value is not coded.
  c.alphaCoded = false;
  c.constantAlpha = false;
  if (o_.alpha) {
    const uint8_t first = source.Row(kKivo2PlaneAlpha, 0)[0];
    bool constant = true;
    for (int y = 0; y < o_.height && constant; ++y)
      for (int x = 0; x < o_.width; ++x) constant &= source.Row(kKivo2PlaneAlpha, y)[x] == first;
    c.constantAlpha = constant;
    c.constantAlphaValue = first;
    c.alphaCoded = !constant;
  }
  for (int p = 0; p < kKivo2Planes; ++p) {
    c.reference[p] = pl.picture[pl.reference][p].Empty() ? nullptr : pl.picture[pl.reference][p].data.data();
  }
  // Needs c.reference, set just above; key frames do not use these planes.
  if (!c.key) BuildHalfPel();
  // Decided anew for each frame: a picture with constant alpha codes no alpha plane and so turns
  // masking off, even when the options ask for it.
  const bool masked = o_.maskedAlpha && c.alphaCoded;
  c.maskedAlpha = c.fillTransparent = c.blendPrediction = masked;
  c.distortion = masked ? Kivo2EncDistortionMasked : Kivo2EncDistortion;
  c.lumaMask = masked ? pl.lumaMask.data.data() : nullptr;
  c.chromaMask = masked ? pl.chromaMask.data.data() : nullptr;
  if (masked) BuildMasks();
  Kivo2EncSearchFrame& s = c.search;
  s = {};
  for (int p = 0; p < kKivo2Planes; ++p) {
    s.src[p] = pl.source[p].Empty() ? nullptr : pl.source[p].data.data();
    s.ref[p] = c.reference[p];
  }
  for (int i = 0; i < 3; ++i) {
    if (pl.half[i][0].Empty()) continue;
    c.halfPel[i] = {pl.half[i][0].data.data(), pl.half[i][1].data.data(), pl.half[i][2].data.data()};
    s.half[i] = c.halfPel[i];
  }
  s.lumaPitch = int32_t(c.lumaPitch);
  s.chromaPitch = int32_t(c.chromaPitch);
  s.width = int32_t(c.lumaWidth);
  s.height = int32_t(c.decodedHeight);
  s.alpha = c.alphaCoded;
  s.lumaMask = c.lumaMask;
  s.chromaMask = c.chromaMask;
  s.fifth = c.hdrPresent;

  std::vector<bool> sliceStart(c.rows, false);
  sliceStart[0] = true;
  // Row 0 always starts a slice and is not listed; the listed rows must lie below c.rows.
  for (int r : o_.sliceStartRows) sliceStart[size_t(r)] = true;
  for (uint32_t i = 0; i < c.mbCount; ++i) {
    Kivo2EncMacroblock& mb = mbs_[i];
    const uint32_t column = i % c.columns, row = i / c.columns;
    // Clears what the previous frame left, so results read through Macroblock() last only until
    // the next SetUp.
    mb = {};
    mb.x = 32 * column;
    mb.y = 32 * row;
    mb.index = i;
    mb.left = column ? &mbs_[i - 1] : nullptr;
    // Links stop at slice borders, so nothing is predicted across them. With two columns and a
    // slice starting at row 1, macroblock 2 has no upper neighbour and macroblock 0 no lower one.
    // Slices start at column 0, so left needs no such test.
    mb.above = sliceStart[row] ? nullptr : &mbs_[i - c.columns];
    mb.below = row + 1 < c.rows && !sliceStart[row + 1] ? &mbs_[i + c.columns] : nullptr;
    mb.firstInSlice = column == 0 && sliceStart[row];
    mb.kind = kKivo2EncKindUnset;
    // One bit for each 16x16 quarter that lies wholly outside the visible area: 10 marks the two
    // right ones, 12 the two lower ones. With a visible size of 40x40, the macroblock at 32,32
    // gets 10 | 12 = 14, which leaves only the upper left quarter.
    mb.quarterMask = uint8_t((mb.x + 16 >= c.visibleWidth ? 10 : 0) | (mb.y + 16 >= c.visibleHeight ? 12 : 0));
    mb.distortion = c.distortion;
    mb.bits = bitStore_.data() + size_t(i) * kKivo2EncMbBitUnits;
    for (int p = 0; p < kKivo2Planes; ++p) {
      if (pl.source[p].Empty()) continue;
      const bool chroma = Kivo2PlaneIsChroma(p);
      const ptrdiff_t at = chroma ? ptrdiff_t(pl.source[p].pitch) * (mb.y / 2) + mb.x / 2
                                  : ptrdiff_t(pl.source[p].pitch) * mb.y + mb.x;
      mb.source.src[p] = pl.source[p].data.data() + at;
      mb.recon[p] = pl.recon[pl.current][p].data.data() + at;
      // The other buffer of the pair, which holds the previous frame's reconstruction once
      // DecodeAndCompare has swapped them.
      mb.previousRecon[p] = pl.recon[pl.current ^ 1][p].data.data() + at;
    }
    if (masked) {
      mb.lumaMask = c.lumaMask + ptrdiff_t(c.lumaPitch) * mb.y + mb.x;
      mb.chromaMask = c.chromaMask + ptrdiff_t(c.chromaPitch) * (mb.y / 2) + mb.x / 2;
      // The fifth plane has luma size and so shares the luma mask; alpha itself gets none.
      mb.source.vis[kKivo2PlaneLuma] = mb.source.vis[kKivo2PlaneHdr] = mb.lumaMask;
      mb.source.vis[kKivo2PlaneU] = mb.source.vis[kKivo2PlaneV] = mb.chromaMask;
    }
  }
  // A constant alpha is not coded by macroblocks, so its reconstruction is painted whole here for
  // the comparison with the decoder's plane.
  if (c.constantAlpha) {
    Plane& a = pl.recon[pl.current][kKivo2PlaneAlpha];
    std::fill(a.data.begin(), a.data.end(), c.constantAlphaValue);
  }
}

// The full-size mask: alpha, with zero alpha next to non-zero alpha raised to 20; the half-size one the
// rounded means of its 2x2 squares.
void Kivo2TestMbEncoder::BuildMasks() {
  const Kivo2EncContext& c = *ctx_;
  Planes& pl = *planes_;
  Plane& alpha = pl.source[kKivo2PlaneAlpha];
  const int w = int(c.lumaWidth), h = int(c.lumaHeight);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t v = alpha.Row(y)[x];
      if (!v) {
        bool near = false;
        // Neighbours are read from the source alpha, not from the mask being written, so a raised
        // value does not spread: where all rows read 255, 0, 0 the mask reads 255, 20, 0.
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            near |= alpha.Row(std::clamp(y + dy, 0, h - 1))[std::clamp(x + dx, 0, w - 1)] != 0;
        v = near ? 20 : 0;
      }
      pl.lumaMask.Row(y)[x] = v;
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      const uint8_t* a = pl.lumaMask.Row(2 * y) + 2 * x;
      const uint8_t* b = pl.lumaMask.Row(2 * y + 1) + 2 * x;
      // For example 255, 20 over 255, 20 gives (550 + 2) >> 2 = 138.
      pl.chromaMask.Row(y)[x] = uint8_t((a[0] + a[1] + b[0] + b[1] + 2) >> 2);
    }
  }
}

void Kivo2TestMbEncoder::BuildHalfPel() {
  const Kivo2EncContext& c = *ctx_;
  static constexpr int kHalfOf[3] = {kKivo2PlaneLuma, kKivo2PlaneAlpha, kKivo2PlaneHdr};
  const int w = int(c.lumaWidth), h = int(c.decodedHeight);
  for (int i = 0; i < 3; ++i) {
    Plane* half = planes_->half[i];
    if (half[0].Empty()) continue;
    const uint8_t* ref = c.reference[kHalfOf[i]];
    const int32_t pitch = int32_t(c.lumaPitch);
    // As the frame driver builds them: every block position held 2 pixels from the left and top edges
    // and 19 from the right and bottom ones, in all three planes.
    for (int by = 0; by < h; by += 16) {
      for (int bx = 0; bx < w; bx += 16) {
        // With w = 64 the block at 48 moves to 45 and overlaps its left neighbour. Columns 2 to 60
        // get written; 0, 1 and 61 to 63 keep their old bytes.
        const int x = std::max(2, std::min(bx, w - 19)), y = std::max(2, std::min(by, h - 19));
        const ptrdiff_t at = ptrdiff_t(pitch) * y + x;
        // Positions are in half pixels, so the odd coordinate selects the half step: right for
        // plane 0, down for plane 1, both for plane 2. Each result is stored at the whole pixel it
        // starts from.
        Kivo2MotionHalf16(half[0].data.data() + at, ref, 2 * x + 1, 2 * y, pitch, pitch);
        Kivo2MotionHalf16(half[1].data.data() + at, ref, 2 * x, 2 * y + 1, pitch, pitch);
        Kivo2MotionHalf16(half[2].data.data() + at, ref, 2 * x + 1, 2 * y + 1, pitch, pitch);
      }
    }
  }
}

Kivo2TestMbFrame Kivo2TestMbEncoder::Code(const Kivo2TestPicture& source, double quality, bool key) {
  SetUp(source, key);
  ctx_->quality = quality;
  Kivo2TestMbFrame frame;
  // Raster order finishes the left and upper neighbours of a macroblock before it is coded.
  for (Kivo2EncMacroblock& mb : mbs_) {
    Kivo2EncCodeMacroblock(ctx_.get(), &mb, scratch_);
    frame.bits += mb.bestBits;
    frame.distortion += mb.bestDistortion;
    if (mb.kind < 4) ++frame.kinds[mb.kind];
  }
  return frame;
}

void Kivo2TestMbEncoder::Pack() {
  const Kivo2EncContext& c = *ctx_;
  const int slices = int(o_.sliceStartRows.size()) + 1;
  // Word 0 holds the flags and word n the byte offset of slice n. There are at least two words, so
  // a single slice leaves word 1 at zero.
  const int headerWords = std::max(slices, 2);
  size_t bits = 0;
  for (const Kivo2EncMacroblock& mb : mbs_) bits += mb.bestBits;
  // A generous size with spare bytes for every slice end; the block is cut to its real length
  // after the last flush.
  block_.assign(4 * size_t(headerWords) + bits / 8 + 4 * size_t(slices) + 8, 0);
  uint32_t word = kKivo2FrameFixedBits | kKivo2FrameVerticalOff | kKivo2FrameHorizontalOff;
  if (c.constantAlpha) word |= kKivo2FrameConstantAlpha | uint32_t(c.constantAlphaValue) << 24;
  std::memcpy(block_.data(), &word, 4);
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, block_.data() + 4 * headerWords, block_.size() - 4 * size_t(headerWords));
  int slice = 0;
  for (uint32_t row = 0; row < c.rows; ++row) {
    // Expects the start rows in ascending order, since only the next one is compared.
    if (slice + 1 < slices && o_.sliceStartRows[size_t(slice)] == int(row)) {
      // The flush closes the slice, and its byte count plus the header gives the next slice's
      // offset: with two slices and 40 bytes written, word 1 becomes 8 + 40 = 48.
      const uint32_t offset = uint32_t(4 * headerWords + Kivo2EncFlush(&w));
      ++slice;
      std::memcpy(block_.data() + 4 * slice, &offset, 4);
    }
    for (uint32_t column = 0; column < c.columns; ++column) {
      const Kivo2EncMacroblock& mb = mbs_[row * c.columns + column];
      // Macroblocks are joined bit by bit without alignment, so bestBits must be the exact length
      // of mb.bits.
      Kivo2EncWriteBits16(&w, mb.bits, mb.bestBits);
    }
  }
  block_.resize(4 * size_t(headerWords) + Kivo2EncFlush(&w));
}

std::string Kivo2TestMbEncoder::DecodeAndCompare() {
  Pack();
  const Kivo2EncContext& c = *ctx_;
  Planes& pl = *planes_;
  const std::vector<uint32_t> ends = Kivo2TestSliceEnds(uint32_t(o_.height), o_.sliceStartRows);
  Kivo2TestState st(uint32_t(o_.width), uint32_t(o_.height), o_.alpha, o_.hdr, ends);
  if (!st.state) return "no decoder state";
  KivoFrameBufferDesc desc{};
  desc.bufferCount = 2;
  desc.lumaWidth = c.lumaWidth;
  desc.lumaHeight = c.decodedHeight;
  desc.chromaWidth = c.lumaWidth / 2;
  desc.chromaHeight = c.decodedHeight / 2;
  const int target = pl.reference ^ 1;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (pl.source[p].Empty()) continue;
    for (int b = 0; b < 2; ++b) {
      Plane& plane = pl.picture[b == 0 ? pl.reference : target][p];
      // For the decoder, buffer 0 is always the reference and buffer 1 the target, whichever of
      // the two pictures plays that part in this frame.
      desc.buffers[b][p] = KivoPlane{plane.data.data(), 1, uint32_t(plane.pitch)};
    }
  }
  const uint8_t* data = block_.data();
  Kivo2PrepareFrame(st.state, data, data + block_.size());
  const int result = Kivo2DecodeFrame(st.state, &desc, data, data + block_.size(), c.key,
                                      Kivo2DecodeFlags(0, uint32_t(ends.size())));
  // Returns before the buffers are swapped, so after a refused frame the old reference and decoded
  // picture still stand. A mere difference in pixels does not stop the swap.
  if (result != kKivo2ResultOk) return "the decoder refused the frame (" + std::to_string(result) + ")";

  std::string error;
  for (int p = 0; p < kKivo2Planes && error.empty(); ++p) {
    if (pl.source[p].Empty()) continue;
    const bool chroma = Kivo2PlaneIsChroma(p);
    const int shift = chroma ? 1 : 0, n = chroma ? 2 : 4;
    Plane& got = pl.picture[target][p];
    Plane& want = pl.recon[pl.current][p];
    const int rows = int(c.decodedHeight) >> shift, cols = int(c.lumaWidth) >> shift;
    for (int y = 0; y < rows && error.empty(); ++y) {
      for (int x = 0; x < cols; ++x) {
        const uint8_t g = got.Row(y)[x], e = want.Row(y)[x];
        if (g == e) continue;
        // A level-only block of an intra macroblock: flat at its DC.
        const Kivo2EncMacroblock& mb = mbs_[size_t(y / (32 >> shift)) * c.columns + size_t(x / (32 >> shift))];
        const int gx = (x >> 3) % n, gy = (y >> 3) % n;
        // Luma-size blocks are numbered by 16x16 quarter first and then within it: gx = 3, gy = 1
        // gives 1 * 4 + 2 + 1 = 7. Chroma has only four blocks, in raster order.
        const int bit = chroma ? gy * 2 + gx : ((gy >> 1) * 2 + (gx >> 1)) * 4 + (gy & 1) * 2 + (gx & 1);
        const bool alphaCoded = p != kKivo2PlaneAlpha || c.alphaCoded;
        // The DC is compared after rounding to a pixel value: 804 gives (804 + 4) >> 3 = 101. Only
        // the decoder's pixel is checked, as the encoder's may differ here.
        if (mb.kind == kKivo2MbIntra && alphaCoded && !(mb.pattern[0][p] >> bit & 1) &&
            g == std::min(255, (mb.dc[p][gy * 4 + gx] + 4) >> 3)) {
          continue;
        }
        error = "plane " + std::to_string(p) + " at " + std::to_string(x) + "," + std::to_string(y) + " (kind " +
                std::to_string(mb.kind) + "): decoded " + std::to_string(g) + ", encoder " + std::to_string(e);
        break;
      }
    }
  }
  // The decoded picture becomes the reference; the encoder's reconstruction the previous one.
  decoded_ = {};
  decoded_.lumaWidth = int(c.lumaWidth);
  decoded_.lumaHeight = int(c.lumaHeight);
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (pl.source[p].Empty()) continue;
    // The planes were emptied above, so resizing fills them with zeros, and rows that are not
    // copied below stay 0.
    decoded_.planes[p].resize(size_t(decoded_.Width(p)) * size_t(decoded_.Height(p)));
    const int rows = Kivo2PlaneIsChroma(p) ? int(c.decodedHeight) / 2 : int(c.decodedHeight);
    for (int y = 0; y < rows; ++y) {
      std::memcpy(decoded_.Row(p, y), pl.picture[target][p].Row(y), size_t(decoded_.Width(p)));
    }
  }
  // Only this step moves on to the next frame. Calling Code again without it reuses the same
  // reference and overwrites the same reconstruction, so one picture can be tried at several
  // qualities.
  pl.reference = target;
  pl.current ^= 1;
  haveReference_ = true;
  return error;
}

const char* Kivo2TestPhotoPath() { return "/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg"; }

Kivo2TestPhoto Kivo2TestLoadPhoto(const std::string& path, int width, int height) {
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    return {};
  }
  TestTempFolder tmp;
  const std::string raw = tmp.Name("photo.ycc");
  // The exclamation mark forces the exact size without keeping the aspect ratio, which the size
  // check below relies on.
  const std::string cmd = "MAGICK_THREAD_LIMIT=1 convert '" + path + "' -resize " + std::to_string(width) + "x" +
                          std::to_string(height) + "! -colorspace YCbCr -depth 8 'rgb:" + raw + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string bytes = tmp.Read("photo.ycc");
  const size_t n = size_t(width) * size_t(height);
  // Three interleaved bytes for each pixel, so 64x64 must give 12288; any other length yields an
  // empty photo.
  if (bytes.size() != 3 * n) return {};
  Kivo2TestPhoto photo;
  photo.width = width;
  photo.height = height;
  photo.y.resize(n), photo.cb.resize(n), photo.cr.resize(n);
  for (size_t i = 0; i < n; ++i) {
    photo.y[i] = uint8_t(bytes[3 * i]);
    photo.cb[i] = uint8_t(bytes[3 * i + 1]);
    photo.cr[i] = uint8_t(bytes[3 * i + 2]);
  }
  return photo;
}

Kivo2TestPicture Kivo2TestPanFrame(const Kivo2TestPhoto& photo, const Kivo2TestPanOptions& o, int t) {
  // With dy = 1, halfDy = 1 and t = 3 the shift is 4.5 rows: oy = 3 + 1 = 4, and half = 1 makes
  // at() average two rows.
  const int ox = t * o.dx, oy = t * o.dy + (t * o.halfDy) / 2, half = (t * o.halfDy) & 1;
  auto sample = [&](const std::vector<uint8_t>& plane, int x, int y) {
    // A window that leaves the photo repeats its border pixels.
    x = std::clamp(x + ox, 0, photo.width - 1);
    y = std::clamp(y + oy, 0, photo.height - 1);
    return int(plane[size_t(y) * size_t(photo.width) + size_t(x)]);
  };
  auto at = [&](const std::vector<uint8_t>& plane, int x, int y) {
    return half ? (sample(plane, x, y) + sample(plane, x, y + 1) + 1) / 2 : sample(plane, x, y);
  };
  // A disc of radius 0.4 x the height around the photo's centre-left, with a soft rim.
  const double cx = photo.width * 0.4, cy = photo.height * 0.5, radius = 0.4 * std::min(photo.height, photo.width);
  return Kivo2TestMakePicture(
      o.width, o.height,
      [&](int p, int x, int y) {
        switch (p) {
          case kKivo2PlaneLuma:
            return at(photo.y, x, y);
          case kKivo2PlaneU:
          case kKivo2PlaneV: {
            // Plane U is filled from Cr and plane V from Cb.
            const std::vector<uint8_t>& c = p == kKivo2PlaneU ? photo.cr : photo.cb;
            return (at(c, 2 * x, 2 * y) + at(c, 2 * x + 1, 2 * y) + at(c, 2 * x, 2 * y + 1) + at(c, 2 * x + 1, 2 * y + 1) + 2) / 4;
          }
          case kKivo2PlaneAlpha: {
            if (o.alphaKind == 2) return int(o.constantAlpha);
            // Distance from the rim in photo coordinates, negative inside, so the disc moves with
            // the content by whole pixels.
            const double d = std::hypot(x + ox - cx, y + oy - cy) - radius;
            // Alpha is 128 on the rim and falls by 16 per pixel outwards: 4 pixels outside give
            // 64, 8 give 0, and 8 inside reach 255.
            return int(std::clamp(128.0 - 16.0 * d, 0.0, 255.0));
          }
          default:
            // Luma 200 at x + y = 21 gives 150 + 5 = 155. The diagonal ramp uses window
            // coordinates, so it stays still while the photo moves.
            return std::min(255, at(photo.y, x, y) * 3 / 4 + (x + y) % 16);
        }
      },
      o.alphaKind != 0, o.hdr);
}
