// The reduced-size converters to 2vuy, r408 and y408: the source of every output byte on hand-made
// blocks at each reduction and chroma format, the mappings and alpha constants, the row contract; and
// writer frames through the decode at every internal scale and public scale against the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "prores/prores.h"
#include "prores/prores_internal.h"
#include "prores/prores_reduced.h"
#include "prores/testing/prores_model.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

namespace {

constexpr uint8_t kCanary = 0xA5;

struct Geometry {
  int32_t chroma, format, reduction;
  int32_t h() const { return kProResReductions[reduction][0]; }
  int32_t v() const { return kProResReductions[reduction][1]; }
  int32_t w() const { return 8 >> h(); }
  int32_t hb() const { return 8 >> v(); }
  int32_t rowLength() const { return (format == kProResReduced2vuy ? 4 : 8) * w(); }
  int32_t member() const { return ProResReducedMember(chroma, format, reduction); }
  std::string Name() const {
    return std::string(chroma == 2 ? "422" : "444") + " format " + std::to_string(format) + " (" + std::to_string(h()) +
           ", " + std::to_string(v()) + ")";
  }
};

// The member from the scalar and the process's table, general and aligned entries, which must agree:
// rows 0 .. rows - 1 of the output, the rows below checked untouched.
std::vector<uint8_t> Convert(const Geometry& g, const int16_t* samples, const uint8_t* alpha, int32_t rows) {
  ProResReducedKernels scalar;
  ProResReducedKernelsFill(&scalar, 0);
  const ProResReducedKernels* tables[2] = {&scalar, &ProResReducedKernelsOfProcess()};
  const int32_t length = g.rowLength(), rowBytes = length + 16, total = 2 * g.hb() + 1;
  std::vector<uint8_t> first;
  for (const ProResReducedKernels* table : tables)
    for (bool aligned : {true, false}) {
      std::vector<uint8_t> storage(size_t(rowBytes) * size_t(total) + 16, kCanary);
      uint8_t* base = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
      (aligned ? table->aligned : table->general)[g.member()](base, samples, rowBytes, rows, alpha, 16, 1, nullptr);
      for (int32_t r = 0; r < total; ++r)
        for (int32_t i = 0; i < rowBytes; ++i)
          if (r >= rows || i >= length) {
            EXPECT_EQ(base[r * rowBytes + i], kCanary) << g.Name() << " rows " << rows << " at " << r;
          }
      std::vector<uint8_t> out;
      for (int32_t r = 0; r < std::max(rows, 0); ++r) out.insert(out.end(), base + r * rowBytes, base + r * rowBytes + length);
      if (first.empty()) first = out;
      EXPECT_EQ(out, first) << g.Name() << (aligned ? " aligned" : " general");
    }
  return first;
}

// Where output pixel x of macroblock row r takes its luma (component 0), Cb (1) and Cr (2): block and
// index within the block, as the layouts of the two chroma formats place them.
struct Source {
  int32_t block, index;
};
Source SourceOf(const Geometry& g, int32_t x, int32_t r, int32_t component) {
  const int32_t w = g.w(), half = r / g.hb(), k = r % g.hb(), right = x / w;
  if (component == 0) return {2 * half + right, k * w + x % w};
  if (g.chroma == 2) return {4 + 2 * half + component - 1, k * w + x / 2};
  // 4:4:4: Cb/Cr pairs of the quarters top-left, bottom-left, top-right, bottom-right.
  return {4 + 4 * right + 2 * half + component - 1, k * w + x % w};
}

TEST(ProResReduced, EveryByteComesFromItsBlockAndAlphaPoint) {
  // One block at a time carries its own index in each sample, every other block -100: y408 and 2vuy
  // show which block and position each output byte read. The alpha plane holds row * 16 + column.
  alignas(16) uint8_t alpha[16 * 16];
  for (int i = 0; i < 256; ++i) alpha[i] = uint8_t(i);
  for (int32_t chroma : {2, 3})
    for (int32_t reduction = 0; reduction < kProResReductionCount; ++reduction)
      for (int32_t format : {kProResReduced2vuy, kProResReducedY408}) {
        const Geometry g{chroma, format, reduction};
        const int32_t blocks = chroma == 2 ? 8 : 12, size = g.w() * g.hb(), rows = 2 * g.hb();
        for (int32_t marked = 0; marked < blocks; ++marked) {
          std::vector<int16_t> samples(size_t(blocks * size), -100);
          for (int32_t i = 0; i < size; ++i) samples[size_t(marked * size + i)] = int16_t(i);
          const std::vector<uint8_t> out = Convert(g, samples.data(), alpha, rows);
          auto expect = [&](uint8_t got, int32_t x, int32_t r, int32_t component) {
            const Source s = SourceOf(g, x, r, component);
            const uint8_t want = uint8_t((s.block == marked ? s.index : -100) + 128);
            ASSERT_EQ(got, want) << g.Name() << " block " << marked << " pixel " << x << " row " << r << " component " << component;
          };
          for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* row = out.data() + size_t(r * g.rowLength());
            for (int32_t x = 0; x < 2 * g.w(); ++x) {
              if (format == kProResReduced2vuy) {
                // Unit x / 2: Cb, Y, Cr, Y; the chroma of the even pixel.
                const uint8_t* unit = row + 4 * (x / 2);
                expect(unit[x % 2 ? 3 : 1], x, r, 0);
                expect(unit[0], x & ~1, r, 1);
                expect(unit[2], x & ~1, r, 2);
              } else {
                expect(row[4 * x + 1], x, r, 0);
                expect(row[4 * x + 2], x, r, 1);
                expect(row[4 * x + 3], x, r, 2);
                if (marked == 0) {
                  ASSERT_EQ(row[4 * x], alpha[(r << g.v()) * 16 + (x << g.h())]) << g.Name() << " alpha " << x << "," << r;
                }
              }
            }
          }
        }
      }
}

TEST(ProResReduced, CasesOfTheLayout) {
  std::vector<int16_t> samples(12 * 64);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i % 97 - 48);
  alignas(16) uint8_t alpha[16 * 16];
  for (int i = 0; i < 256; ++i) alpha[i] = uint8_t(i);
  // (0, 1) with alpha: output row 1 from plane row 2, row 4 (the first bottom row) from plane row 8.
  const std::vector<uint8_t> halfHeight = Convert({2, kProResReducedR408, 1}, samples.data(), alpha, 8);
  EXPECT_EQ(halfHeight[64 * 1 + 4 * 5], alpha[2 * 16 + 5]);
  EXPECT_EQ(halfHeight[64 * 4 + 4 * 5], alpha[8 * 16 + 5]);
  // (1, 0): pixel 3 from plane column 6 of the same plane row.
  EXPECT_EQ(Convert({3, kProResReducedY408, 2}, samples.data(), alpha, 16)[32 * 7 + 4 * 3], alpha[7 * 16 + 6]);
  // 2vuy from 4:4:4 at (1, 1): unit 1 of row 0 carries column 2 of blocks 4 and 5.
  const std::vector<uint8_t> quarter = Convert({3, kProResReduced2vuy, 3}, samples.data(), nullptr, 8);
  EXPECT_EQ(quarter[4], uint8_t(samples[4 * 16 + 2] + 128));
  EXPECT_EQ(quarter[6], uint8_t(samples[5 * 16 + 2] + 128));
  // 2vuy from 4:4:4 at (3, 3): row 1 is chroma of blocks 6 and 7, luma of blocks 2 and 3.
  const std::vector<uint8_t> tiny = Convert({3, kProResReduced2vuy, 9}, samples.data(), nullptr, 2);
  const std::vector<uint8_t> row1 = {uint8_t(samples[6] + 128), uint8_t(samples[2] + 128), uint8_t(samples[7] + 128),
                                     uint8_t(samples[3] + 128)};
  EXPECT_EQ(std::vector<uint8_t>(tiny.begin() + 4, tiny.end()), row1);
  // (1, 1) with rows 5: rows 0-3 from the top blocks, row 4 from row 0 of the bottom ones; (2, 2) with
  // rows 3 leaves the fourth row untouched (Convert checks the rows below).
  for (int32_t chroma : {2, 3}) {
    const std::vector<uint8_t> all = Convert({chroma, kProResReducedY408Opaque, 3}, samples.data(), nullptr, 8);
    const std::vector<uint8_t> five = Convert({chroma, kProResReducedY408Opaque, 3}, samples.data(), nullptr, 5);
    EXPECT_EQ(five, std::vector<uint8_t>(all.begin(), all.begin() + 5 * 32));
    const std::vector<uint8_t> small = Convert({chroma, kProResReduced2vuy, 6}, samples.data(), nullptr, 4);
    EXPECT_EQ(Convert({chroma, kProResReduced2vuy, 6}, samples.data(), nullptr, 3),
              std::vector<uint8_t>(small.begin(), small.begin() + 3 * 8));
    EXPECT_TRUE(Convert({chroma, kProResReduced2vuy, 6}, samples.data(), nullptr, 0).empty());
  }
}

TEST(ProResReduced, MappingsAndOpaqueAlpha) {
  struct Case {
    int32_t format;
    int16_t s;
    uint8_t luma, chroma;
  } const cases[] = {
      {kProResReduced2vuy, -200, 1, 1},         {kProResReduced2vuy, 200, 254, 254},     {kProResReduced2vuy, 0, 128, 128},
      {kProResReducedR408Opaque, -112, 0, 16},  {kProResReducedR408Opaque, -500, 0, 0},  {kProResReducedR408Opaque, 127, 239, 255},
      {kProResReducedR408Opaque, 30000, 239, 255}, {kProResReducedR408Opaque, -111, 1, 17},
      {kProResReducedY408Opaque, -128, 0, 0},   {kProResReducedY408Opaque, -112, 16, 16}, {kProResReducedY408Opaque, 127, 255, 255},
      {kProResReducedY408Opaque, -32768, 0, 0},
  };
  for (const Case& c : cases)
    for (int32_t chroma : {2, 3})
      for (int32_t reduction = 0; reduction < kProResReductionCount; ++reduction) {
        const Geometry g{chroma, c.format, reduction};
        const std::vector<int16_t> samples(12 * 64, c.s);
        const std::vector<uint8_t> out = Convert(g, samples.data(), nullptr, 2 * g.hb());
        for (size_t i = 0; i < out.size(); ++i) {
          const size_t k = i % 4;
          const uint8_t want = c.format == kProResReduced2vuy ? (k % 2 ? c.luma : c.chroma)
                               : k == 0                       ? 255
                               : k == 1                       ? c.luma
                                                              : c.chroma;
          ASSERT_EQ(out[i], want) << g.Name() << " sample " << c.s << " byte " << i;
        }
      }
}

// ---- Whole frames ---------------------------------------------------------------------------------------

struct Decoder {
  ProResDecoderHandle handle = ProResDecoderCreate(3, nullptr);
  ~Decoder() { ProResDecoderDestroy(handle); }
};

struct FrameCase {
  int32_t width, height, chroma, alphaType, interlace;
  bool discard;
};

struct Format {
  const char* name;
  uint32_t code;
  int32_t bytes;
};
constexpr Format kFormats[] = {{"2vuy", ProResFourCc("2vuy"), 2}, {"r408", ProResFourCc("r408"), 4}, {"y408", ProResFourCc("y408"), 4}};

// A decode at an internal scale (public scale 0, 1, 2 as internal 1, 2, 6 through the public call when
// `viaPublic`) into an exact-size destination, checked pixel by pixel against the model at 8 bits.
void ExpectReducedFrame(Decoder& decoder, const ProResTestFrame& frame, const FrameCase& fc, const Format& f,
                        int32_t internalScale, int32_t publicScale) {
  static constexpr int8_t kShifts[12][2] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1},
                                            {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}};
  const int32_t h = kShifts[internalScale][0], v = kShifts[internalScale][1];
  const int32_t padded = ((fc.width + 15) & ~15) >> h, width = fc.width >> h, rows = fc.height >> v;
  const int32_t rowBytes = padded * f.bytes;
  const std::string what = std::string(f.name) + " " + std::to_string(fc.width) + "x" + std::to_string(fc.height) +
                           " chroma " + std::to_string(fc.chroma) + " alpha " + std::to_string(fc.alphaType) +
                           (fc.discard ? " discarded" : "") + " interlace " + std::to_string(fc.interlace) +
                           " scale " + std::to_string(internalScale) + (publicScale >= 0 ? " (public)" : "");
  std::vector<uint8_t> pixels(size_t(rowBytes) * size_t(rows), kCanary);
  int32_t result;
  if (publicScale >= 0) {
    const ProResPixelBuffer buffer{pixels.data(), rowBytes, f.code, width, rows};
    result = ProResDecodeFrame(decoder.handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, publicScale, fc.discard);
  } else {
    const ProResBufferChain chain{frame.bytes.data(), frame.bytes.size(), nullptr};
    const ProResDestination d{pixels.data(), rowBytes, f.code, width, rows, nullptr};
    result = ProResDecodeFrameInternal(decoder.handle->decoder, &chain, &d, internalScale, fc.discard, nullptr, nullptr);
  }
  if (fc.interlace == 0 && internalScale >= 3 && internalScale <= 5) {
    ASSERT_EQ(result, PRORES_ERR_UNSUPPORTED) << what;
    return;
  }
  ASSERT_EQ(result, int32_t(frame.bytes.size())) << what;
  const ProResModelImage model = ProResModelDecode(frame, internalScale, 8);
  const bool alphaKept = fc.alphaType != 0 && !fc.discard;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* row = pixels.data() + size_t(y) * size_t(rowBytes);
      double got[3];
      int32_t alpha = -1;
      if (f.bytes == 2) {
        const uint8_t* unit = row + 4 * (x / 2);
        got[0] = unit[x % 2 ? 3 : 1], got[1] = unit[0], got[2] = unit[2];
      } else {
        got[0] = row[4 * x + 1], got[1] = row[4 * x + 2], got[2] = row[4 * x + 3], alpha = row[4 * x];
      }
      for (int k = 0; k < 3; ++k) {
        const std::vector<double>& plane = k == 0 ? model.y : k == 1 ? model.cb : model.cr;
        const double want = ProResModelPacked(f.name, k == 0, model.At(plane, k > 0 && f.bytes == 2 ? x & ~1 : x, y));
        // The transforms' bound at 8 bits, and the rounding of the code.
        ASSERT_LE(std::fabs(got[k] - want), 1.5) << what << " at " << x << "," << y << " component " << k;
      }
      if (f.bytes == 2) continue;
      const int32_t wantAlpha =
          alphaKept ? int32_t(ProResModelAlpha(ProResModelPointAlpha(frame, internalScale, x, y), fc.alphaType, 8)) : 255;
      ASSERT_EQ(alpha, wantAlpha) << what << " alpha at " << x << "," << y;
    }
}

TEST(ProResReducedFrames, WriterFramesAtEveryScale) {
  Decoder decoder;
  const FrameCase cases[] = {
      {97, 63, 2, 2, 0, false}, {75, 41, 3, 1, 0, false}, {33, 17, 2, 1, 1, false},
      {50, 39, 3, 2, 2, false}, {97, 63, 3, 2, 0, true},  {16, 16, 2, 0, 0, false},
  };
  for (const FrameCase& fc : cases) {
    ProResTestOptions o;
    o.chromaFormat = fc.chroma;
    o.alphaType = fc.alphaType;
    o.interlaceMode = fc.interlace;
    o.quantIndexes = {2};
    const ProResTestFrame frame = ProResTestPhotoFrame(fc.width, fc.height, o);
    for (const Format& f : kFormats) {
      for (int32_t scale = 1; scale <= 11; ++scale) ExpectReducedFrame(decoder, frame, fc, f, scale, -1);
      // Public scales 0, 1, 2: internal 1, 2 and 6.
      ExpectReducedFrame(decoder, frame, fc, f, 1, 0);
      ExpectReducedFrame(decoder, frame, fc, f, 2, 1);
      ExpectReducedFrame(decoder, frame, fc, f, 6, 2);
    }
  }
}

// Each reduced y408 picture of the photo against the full-size y408 decode averaged over 2^h x 2^v
// boxes: the PSNR of Y', Cb and Cr together, printed for the record.
TEST(ProResReducedFrames, ReducedPicturesAgainstBoxesOfTheFullSize) {
  Decoder decoder;
  ProResTestOptions o;
  o.chromaFormat = 3;
  const int32_t width = 480, height = 272;
  const ProResTestFrame frame = ProResTestPhotoFrame(width, height, o);
  auto decode = [&](int32_t scale, int32_t* w, int32_t* rows) {
    int32_t h = 0, v = 0;
    ProResReductionShifts(scale, false, &h, &v);
    *w = width >> h, *rows = height >> v;
    std::vector<uint8_t> pixels(size_t(*w) * size_t(*rows) * 4);
    const ProResBufferChain chain{frame.bytes.data(), frame.bytes.size(), nullptr};
    const ProResDestination d{pixels.data(), *w * 4, ProResFourCc("y408"), *w, *rows, nullptr};
    EXPECT_GE(ProResDecodeFrameInternal(decoder.handle->decoder, &chain, &d, scale, 0, nullptr, nullptr), 0) << scale;
    return pixels;
  };
  int32_t fullWidth, fullRows;
  const std::vector<uint8_t> full = decode(1, &fullWidth, &fullRows);
  for (int32_t scale : {2, 6, 8, 9, 10, 11}) {
    int32_t w, rows;
    const std::vector<uint8_t> reduced = decode(scale, &w, &rows);
    const int32_t bw = width / w, bh = height / rows;
    double sum = 0;
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t k = 1; k < 4; ++k) {
          double box = 0;
          for (int32_t j = 0; j < bh; ++j)
            for (int32_t i = 0; i < bw; ++i) box += full[(size_t(y * bh + j) * size_t(width) + size_t(x * bw + i)) * 4 + size_t(k)];
          const double d = reduced[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(k)] - box / (bw * bh);
          sum += d * d;
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * w * rows / std::max(sum, 1e-9));
    std::printf("internal scale %d (%dx%d boxes): %.2f dB\n", scale, bw, bh, psnr);
    EXPECT_GE(psnr, 30.0) << scale;
  }
}

TEST(ProResReducedFrames, FullSizeOnlyFormatsRefuseReducedDecodes) {
  Decoder decoder;
  ProResTestOptions o;
  o.chromaFormat = 3;
  const ProResTestFrame frame = ProResTestPhotoFrame(32, 32, o);
  for (const char* name : {"v216", "w216", "y416", "r4fl", "v408", "v210", "b64a"}) {
    const uint32_t code = uint32_t(name[0]) << 24 | uint32_t(name[1]) << 16 | uint32_t(name[2]) << 8 | uint32_t(name[3]);
    std::vector<uint8_t> pixels(32 * 32 * 16, kCanary);
    for (int32_t scale : {1, 2}) {
      const ProResPixelBuffer buffer{pixels.data(), 32 * 16, code, 32, 32};
      EXPECT_EQ(ProResDecodeFrame(decoder.handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, scale, 0),
                PRORES_ERR_UNSUPPORTED)
          << name << " scale " << scale;
    }
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kCanary), ptrdiff_t(pixels.size())) << name;
  }
}

}  // namespace
