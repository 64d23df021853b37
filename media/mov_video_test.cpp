/*
 * Builds small QuickTime movies in memory, reads them through the video reader and compares the
 * delivered frames with values worked out separately. Known pixels are packed into samples,
 * wrapped as a movie, opened as an Opened, read in order or after a seek, and checked by position.
 * 8-bit frames are checked as B, G, R, A bytes, float frames against the sRGB table or a
 * double-precision HDR model. A read delivers into video->frame and moves on to the next frame, so
 * pixels have to be checked before the next read. Random input comes from fixed seeds, which makes
 * a failure repeatable.
 */
#include "media/mov_video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filters/hdr_transfer.h"
#include "host/media/iso_box.h"
#include "media/testing/mov_test_file.h"
#include "platform/testing/test_temp_folder.h"
#include "prores/prores.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"
#include "stillimage/jpeg.h"
#include "stillimage/png.h"

namespace {

// A video opened from bytes in memory, which live as long as it.
struct Opened {
  // Declared before the video and kept unchanged afterwards, because the byte source is given a
  // pointer into this string.
  std::string bytes;
  MovVideo* video = nullptr;
  explicit Opened(std::string b) : bytes(std::move(b)) {
    // Takes the pointer from the member, not from the parameter, which has already been moved from
    // at this point.
    MovFile* f = MovParseSource(HostByteSourceMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    // The video takes over the parsed file even when opening fails, so nothing is freed here. A
    // null video is a valid outcome that the refusal tests look for.
    video = f ? MovOpenVideoFile(f, 1) : nullptr;
  }
  // Runs before the members are destroyed, so the bytes still exist while the video closes. After
  // a refused open this passes null.
  ~Opened() { MovCloseVideo(video); }
  // For 8-bit frames only: four bytes per pixel, rows stepped by the output pitch.
  const uint8_t* Pixel(uint32_t x, uint32_t y) const { return video->frame + size_t(y) * video->outputPitch + x * 4; }
  // For float frames: the row offset is in bytes and is applied before the cast, then x * 4 counts
  // floats.
  const float* FloatPixel(uint32_t x, uint32_t y) const {
    return reinterpret_cast<const float*>(video->frame + size_t(y) * video->outputPitch) + x * 4;
  }
};

std::string VideoFile(const char* format, uint32_t width, uint32_t height, uint16_t depth,
                      const std::vector<std::string>& samples, const std::string& atoms = "") {
  // The size goes in twice, as 16 bits in the sample entry and in full in the track, and the two
  // have to agree for an ordinary movie.
  MovTestTrack t;
  t.entry = MovTestVideoEntry(format, uint16_t(width), uint16_t(height), depth, atoms);
  t.samples = samples;
  t.width = width;
  t.height = height;
  return MovTestFile({t});
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same bytes come out on every
  // platform.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

TEST(MovVideo, RgbFormatsGiveTheirPixels) {
  const struct {
    const char* format;
    uint16_t depth;
    uint32_t width, rowAlign;
    bool alpha;
  } cases[] = {{"raw ", 24, 7, 1, false}, {"raw ", 24, 62, 4, false}, {"raw ", 32, 5, 1, true},
               {"raw ", 16, 9, 1, false}, {"ARGB", 32, 5, 1, true},  {"ABGR", 32, 5, 1, true},
               {"BGRA", 32, 5, 1, true},  {"RGBA", 32, 5, 1, true}};
  for (const auto& c : cases) {
    const uint32_t height = 4;
    // Four bytes per pixel in B, G, R, A order whatever the format, so that one array serves as
    // source and as expectation.
    const std::vector<uint8_t> pixels = RandomBytes(size_t(c.width) * height * 4, c.width);
    Opened o(VideoFile(c.format, c.width, height, c.depth,
                       {MovTestPackRgb8(c.format, c.depth, pixels, c.width, height, c.rowAlign)}));
    ASSERT_TRUE(o.video) << c.format;
    EXPECT_STREQ(o.video->codecName, "Uncompressed RGB");
    EXPECT_EQ(o.video->alpha, c.alpha ? 1 : 0) << c.format;
    ASSERT_EQ(MovReadVideoFrame(o.video), 1) << c.format;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint8_t* want = &pixels[(size_t(y) * c.width + x) * 4];
        const uint8_t* got = o.Pixel(x, y);
        for (int i = 0; i < 3; ++i) {
          // A 16-bit pixel keeps five bits per channel, and the top three are repeated below them
          // to fill the byte. For example 200 becomes 25, then 25 << 3 | 6 = 206, and 255 comes
          // back as 255.
          const uint8_t expected = c.depth == 16 ? uint8_t((want[i] >> 3) << 3 | want[i] >> 5) : want[i];
          ASSERT_EQ(got[i], expected) << c.format << " " << c.width << " " << x << "," << y;
        }
        ASSERT_EQ(got[3], c.alpha ? want[3] : 255) << c.format;
      }
    }
  }
}

// Y'CbCr to R, G, B in double precision, each rounded and clamped to 0..maximum.
void ModelRgb(double y, double cb, double cr, int bits, bool bt709, bool fullRange, double maximumOut, double out[3]) {
  // Blue and red luma weights of BT.709 or BT.601; green's weight is what remains to 1.
  const double kb = bt709 ? 0.0722 : 0.114, kr = bt709 ? 0.2126 : 0.299;
  // Limited-range limits are defined for 8 bits and grow with the depth: the factor is 1 for 8
  // bits and 4 for 10.
  const double scale = double(1 << (bits - 8));
  const double lumaRange = fullRange ? (1 << bits) - 1 : 219 * scale, chromaRange = fullRange ? (1 << bits) - 1 : 224 * scale;
  // Brings luma to 0..1. In limited range 8-bit 235 gives (235 - 16) / 219 = 1, and 10-bit 64
  // gives 0.
  const double yy = (y - (fullRange ? 0 : 16 * scale)) / lumaRange;
  // Chroma is centred on half the code range, 128 for 8 bits and 512 for 10, so a neutral grey
  // gives 0 for both.
  const double u = (cb - (1 << (bits - 1))) / chromaRange, v = (cr - (1 << (bits - 1))) / chromaRange;
  const double r = yy + 2 * (1 - kr) * v;
  const double b = yy + 2 * (1 - kb) * u;
  // Green follows from solving Y = kr R + kg G + kb B for G, with kg = 1 - kr - kb.
  const double g = yy - (2 * kb * (1 - kb) * u + 2 * kr * (1 - kr) * v) / (1 - kr - kb);
  // Random Y'CbCr often lies outside the RGB cube, so clamping is part of the expected result. The
  // order is R, G, B, the reverse of a delivered frame.
  for (int i = 0; i < 3; ++i) {
    const double value = (i == 0 ? r : i == 1 ? g : b) * maximumOut;
    out[i] = std::min(std::max(std::round(value), 0.0), maximumOut);
  }
}

TEST(MovVideo, EightBitYCbCrAgainstTheModel) {
  const struct {
    const char* format;
    uint32_t width, height;
    std::string colr;
    // Without a colour atom the height decides: 4 lines expect BT.601 and 720 expect BT.709. The
    // odd widths 7 and 9 end a row in the middle of a chroma pair.
    bool bt709, fullRange;
  } cases[] = {{"2vuy", 8, 4, "", false, false},
               {"2vuy", 7, 720, "", true, false},
               {"yuvs", 9, 3, MovTestColr("nclx", 1, 1, 1, 1), true, true},
               {"yuv2", 6, 2, "", false, false},
               {"v308", 5, 2, MovTestColr("nclc", 1, 1, 1), true, false},
               {"v408", 5, 2, "", false, false}};
  for (const auto& c : cases) {
    const size_t n = size_t(c.width) * c.height;
    std::vector<uint8_t> y = RandomBytes(n, 1), cb = RandomBytes(n, 2), cr = RandomBytes(n, 3), a = RandomBytes(n, 4);
    // v308 and v408 carry chroma for every pixel; the other formats listed share one Cb and Cr
    // between two neighbours.
    const bool subsampled = c.format[0] != 'v';
    Opened o(VideoFile(c.format, c.width, c.height, 24,
                       {MovTestPackYuv8(c.format, y, cb, cr, a, c.width, c.height)}, c.colr));
    ASSERT_TRUE(o.video) << c.format;
    EXPECT_STREQ(o.video->codecName, "Uncompressed 8-bit YCbCr");
    ASSERT_EQ(MovReadVideoFrame(o.video), 1);
    for (uint32_t row = 0; row < c.height; ++row) {
      for (uint32_t x = 0; x < c.width; ++x) {
        // Steps back to the even pixel of the pair: x = 5 uses the chroma of x = 4. The model
        // repeats that chroma and does not interpolate.
        const size_t i = size_t(row) * c.width + x, chroma = subsampled ? i - x % 2 : i;
        double want[3];
        ModelRgb(y[i], cb[chroma], cr[chroma], 8, c.bt709, c.fullRange, 255, want);
        const uint8_t* got = o.Pixel(x, row);
        // The index 2 - k sets B, G, R against the model's R, G, B. One step of difference is
        // allowed for rounding.
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(got[2 - k], want[k], 1) << c.format << " " << x << "," << row << " channel " << k;
        // Comparing with a std::string compares the text; two plain char pointers would only
        // compare addresses.
        ASSERT_EQ(got[3], c.format == std::string("v408") ? a[i] : 255);
      }
    }
  }
}

TEST(MovVideo, LimitedRangeWhiteAndBlack) {
  // Neutral chroma of 128 leaves only luma: 235 has to reach exactly 255 and 16 exactly 0. The
  // general test above tolerates one step and would let 254 pass.
  for (const auto& [luma, value] : {std::pair{235, 255}, std::pair{16, 0}}) {
    std::vector<uint8_t> y(4, uint8_t(luma)), chroma(4, 128);
    Opened o(VideoFile("2vuy", 2, 2, 24, {MovTestPackYuv8("2vuy", y, chroma, chroma, {}, 2, 2)}));
    ASSERT_TRUE(o.video);
    ASSERT_EQ(MovReadVideoFrame(o.video), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.Pixel(1, 1)[i], value) << luma;
  }
}

// Every float frame value against the sRGB decoding of the expected 16-bit value.
void ExpectFloatFrame(const Opened& o, uint32_t width, uint32_t height, const std::vector<uint16_t>& argb,
                      double tolerance16, const char* what) {
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Expected pixels are stored A, R, G, B, so the alpha is want[0] and blue is want[3].
      const uint16_t* want = &argb[(size_t(y) * width + x) * 4];
      const float* got = o.FloatPixel(x, y);
      for (int k = 0; k < 3; ++k) {
        // B, G, R against R, G, B.
        const double low = MovSrgbTable()[uint32_t(std::max(0.0, want[3 - k] - tolerance16))];
        // The tolerance is applied to the 16-bit code before the table lookup, because one step
        // means a different linear distance in shadows and highlights. Clamping keeps the index
        // inside the 65536 entries.
        const double high = MovSrgbTable()[uint32_t(std::min(65535.0, want[3 - k] + tolerance16))];
        ASSERT_GE(got[k], low - 1e-7) << what << " " << x << "," << y << " channel " << k;
        ASSERT_LE(got[k], high + 1e-7) << what << " " << x << "," << y << " channel " << k;
      }
      // Alpha is a plain fraction and does not go through the sRGB curve.
      ASSERT_FLOAT_EQ(got[3], want[0] / 65535.0f) << what;
    }
  }
}

TEST(MovVideo, TenBitYCbCrChoosesItsMatrix) {
  const struct {
    uint32_t height;
    std::string colr;
    // The matrix named by a colour atom wins over the height: 576 lines with matrix 1 use BT.709,
    // and 720 lines with matrix 6 use BT.601. The first and last cases have no atom and fall back
    // to the height.
    bool bt709;
  } cases[] = {{576, "", false}, {576, MovTestColr("nclc", 1, 1, 1), true}, {720, MovTestColr("nclc", 1, 1, 6), false},
               {720, "", true}};
  // v210 packs six pixels into 16 bytes, so 50 pixels end in a group that holds only two.
  const uint32_t width = 50;
  for (const auto& c : cases) {
    const size_t n = size_t(width) * c.height;
    std::mt19937 rng(c.height);
    std::vector<uint16_t> y(n), cb(n), cr(n);
    for (size_t i = 0; i < n; ++i) {
      // Stays in the legal 10-bit range: 64 to 940 for luma, 64 to 960 for chroma.
      y[i] = uint16_t(64 + rng() % 877);
      cb[i] = uint16_t(64 + rng() % 897);
      cr[i] = uint16_t(64 + rng() % 897);
    }
    Opened o(VideoFile("v210", width, c.height, 24, {MovTestPackV210(y, cb, cr, width, c.height)}, c.colr));
    ASSERT_TRUE(o.video);
    EXPECT_EQ(o.video->pixelSize, 128);
    ASSERT_EQ(MovReadVideoFrame(o.video), 1);
    std::vector<uint16_t> argb(n * 4);
    for (uint32_t row = 0; row < c.height; ++row) {
      for (uint32_t x = 0; x < width; ++x) {
        const size_t i = size_t(row) * width + x, chroma = i - x % 2;
        double rgb[3];
        ModelRgb(y[i], cb[chroma], cr[chroma], 10, c.bt709, false, 65535, rgb);
        argb[i * 4] = 65535;
        // The cast loses nothing, since the model has already rounded and clamped to 0..65535.
        for (int k = 0; k < 3; ++k) argb[i * 4 + 1 + k] = uint16_t(rgb[k]);
      }
    }
    ExpectFloatFrame(o, width, c.height, argb, 1, c.colr.empty() ? "no colour" : "colour");
  }
}

TEST(MovVideo, TenAndSixteenBitRgb) {
  const uint32_t width = 70, height = 3;
  const size_t n = size_t(width) * height;
  std::mt19937 rng(5);
  std::vector<uint16_t> rgb10(n * 3), argb16(n * 4);
  for (uint16_t& v : rgb10) v = uint16_t(rng() % 1024);
  for (uint16_t& v : argb16) v = uint16_t(rng());
  for (const char* format : {"r210", "R10k", "R10g", "b64a", "b48r"}) {
    // Tells the families apart by first letter: b64a and b48r hold 16 bits per channel, the others
    // 10.
    const bool ten = format[0] != 'b';
    const std::string sample = ten ? MovTestPackRgb10(format, rgb10, width, height)
                                   : MovTestPackRgb16(format, argb16, width, height);
    Opened o(VideoFile(format, width, height, 24, {sample}));
    ASSERT_TRUE(o.video) << format;
    ASSERT_EQ(MovReadVideoFrame(o.video), 1) << format;
    std::vector<uint16_t> want(n * 4);
    for (size_t i = 0; i < n; ++i) {
      // Only b64a stores alpha; the other formats have to read as fully opaque.
      want[i * 4] = format == std::string("b64a") ? argb16[i * 4] : 65535;
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = rgb10[i * 3 + k];
        // Widens 10 bits to 16 by repeating the top bits below, so that 1023 becomes exactly 65535
        // and 512 becomes 32768 | 32 = 32800.
        want[i * 4 + 1 + k] = ten ? uint16_t(v << 6 | v >> 4) : argb16[i * 4 + 1 + k];
      }
    }
    // Tolerance 0: these formats need no matrix, so the 16-bit values have to arrive exactly.
    ExpectFloatFrame(o, width, height, want, 0, format);
    EXPECT_EQ(o.video->alpha, format == std::string("b64a") ? 1 : 0);
  }
}

std::string PngBytes(const std::vector<uint8_t>& bgra, int32_t width, int32_t height) {
  void* memory = nullptr;
  uint32_t size = 0;
  const ImgPngRows rows{bgra.data(), width * 4, width, height, 1};
  // The encoder hands back memory that it allocated, which is copied into the string and released
  // with free.
  EXPECT_EQ(ImgPngSaveFrom({nullptr, &memory, &size}, nullptr, &rows, IMG_PNG_DEFAULT_FLAGS, 0, nullptr), 0);
  std::string s(static_cast<const char*>(memory), size);
  std::free(memory);
  return s;
}

TEST(MovVideo, PngFramesAndTheirSize) {
  const uint32_t width = 13, height = 5;
  const std::vector<uint8_t> pixels = RandomBytes(size_t(width) * height * 4, 9);
  // The second picture is 14 x 4 and needs 224 bytes, so it still fits into the 260 bytes of
  // pixels while differing from the track's 13 x 5.
  Opened o(VideoFile("png ", width, height, 32, {PngBytes(pixels, width, height), PngBytes(pixels, width + 1, height - 1)}));
  ASSERT_TRUE(o.video);
  EXPECT_STREQ(o.video->codecName, "PNG");
  EXPECT_EQ(o.video->alpha, 1);
  ASSERT_EQ(MovReadVideoFrame(o.video), 1);
  // One memcmp covers the whole picture because the pitch of an 8-bit frame is exactly width * 4,
  // without padding.
  EXPECT_EQ(std::memcmp(o.video->frame, pixels.data(), pixels.size()), 0);
  // The second frame's picture has another size: refused, the frame stays.
  EXPECT_EQ(MovReadVideoFrame(o.video), 0);
  EXPECT_EQ(std::memcmp(o.video->frame, pixels.data(), pixels.size()), 0);
}

// djpeg's decode of a JPEG as B, G, R, A.
std::vector<uint8_t> Djpeg(const TestTempFolder& folder, const std::string& jpeg) {
  folder.Write("frame.jpg", jpeg);
  // -nosmooth makes djpeg repeat subsampled chroma instead of interpolating it.
  const std::string command = "djpeg -nosmooth -pnm -outfile '" + folder.Name("frame.ppm") + "' '" + folder.Name("frame.jpg") + "'";
  // An empty result stands for any failure to run djpeg or read its output, and the caller skips
  // the test on it.
  if (std::system(command.c_str()) != 0) return {};
  const std::string ppm = folder.Read("frame.ppm");
  int width = 0, height = 0, maximum = 0, used = 0;
  // %n stores the header length but is not counted by sscanf, hence 3 and not 4.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &used) != 3) return {};
  std::vector<uint8_t> bgra;
  // Exactly one whitespace byte separates the maximum value from the pixels, hence the + 1.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(ppm.data()) + used + 1;
  for (int i = 0; i < width * height; ++i, p += 3) bgra.insert(bgra.end(), {p[2], p[1], p[0], 255});
  return bgra;
}

TEST(MovVideo, JpegFramesAgainstDjpeg) {
  const int32_t width = 40, height = 24;
  ImgDescriptor dib;
  ASSERT_EQ(ImgDescriptorAlloc(&dib, width, height, 24), 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = ImgDescriptorRow(&dib, y) + 3 * x;
      // The factors keep every channel inside a byte at the far corner (234, 230 and 248), so the
      // gradients never wrap into a hard edge.
      p[0] = uint8_t(x * 6);
      p[1] = uint8_t(y * 10);
      p[2] = uint8_t((x + y) * 4);
    }
  void* memory = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(ImgJpegEncode({nullptr, &memory, &size}, &dib, 80, 0), 0);
  ImgDescriptorFree(&dib);
  const std::string jpeg(static_cast<const char*>(memory), size);
  std::free(memory);
  TestTempFolder folder;
  const std::vector<uint8_t> reference = Djpeg(folder, jpeg);
  if (reference.empty()) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
  Opened o(VideoFile("jpeg", width, height, 24, {jpeg}));
  ASSERT_TRUE(o.video);
  EXPECT_STREQ(o.video->codecName, "JPEG");
  ASSERT_EQ(MovReadVideoFrame(o.video), 1);
  // Two JPEG decoders may round differently, so a few steps of difference are accepted.
  for (size_t i = 0; i < reference.size(); ++i) ASSERT_NEAR(o.video->frame[i], reference[i], 3) << i;
}

// Frames of a moving block over a still background.
std::vector<std::vector<uint8_t>> MovingFrames(uint32_t width, uint32_t height, uint32_t count) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> base = RandomBytes(size_t(width) * height * 4, 11);
  for (uint32_t f = 0; f < count; ++f) {
    // Starts from the background and not from the previous frame, so a delta also has to restore
    // what the last block covered.
    std::vector<uint8_t> frame = base;
    // The block is three rows high and moves down one row per frame, clipped at the bottom: with 7
    // rows, frame 6 has only row 6. Its right edge grows by one pixel per frame.
    for (uint32_t y = f % height; y < std::min(height, f % height + 3); ++y)
      for (uint32_t x = 2; x < std::min(width, 9u + f); ++x)
        std::memset(&frame[(size_t(y) * width + x) * 4], int(f * 20), 4);
    frames.push_back(frame);
  }
  return frames;
}

TEST(MovVideo, AnimationFromTheNearestSyncSample) {
  // 300 pixels are more than a single Animation run or skip code can cover, so rows need several
  // codes.
  const uint32_t width = 300, height = 7, count = 14;
  const auto frames = MovingFrames(width, height, count);
  for (uint16_t depth : {16, 24, 32}) {
    MovTestTrack t;
    t.entry = MovTestVideoEntry("rle ", uint16_t(width), uint16_t(height), depth);
    t.samples = MovTestEncodeAnimation(frames, width, height, depth, 6);
    // Frame 12 is a repeat of 11: an 8-byte sample.
    t.samples[12] = t.samples[12].substr(0, 0) + std::string("\0\0\0\x08\0\0\0\0", 8);
    // Sync samples are numbered from 1, so these are frames 0, 6 and 12, in step with the interval
    // of 6 given to the encoder.
    t.syncSamples = {1, 7, 13};
    t.width = width;
    t.height = height;
    Opened o(MovTestFile({t}));
    ASSERT_TRUE(o.video) << depth;
    EXPECT_STREQ(o.video->codecName, "QuickTime Animation");
    EXPECT_EQ(o.video->alpha, depth == 32);
    // f is the frame asked for and only labels a failure; shown is the picture expected on screen.
    auto expectFrame = [&](uint32_t f, uint32_t shown) {
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* want = &frames[shown][(size_t(y) * width + x) * 4];
          const uint8_t* got = o.Pixel(x, y);
          for (int i = 0; i < 3; ++i)
            ASSERT_EQ(got[i], depth == 16 ? uint8_t((want[i] >> 3) << 3 | want[i] >> 5) : want[i])
                << depth << " frame " << f << " at " << x << "," << y;
          ASSERT_EQ(got[3], depth == 32 ? want[3] : 255);
        }
    };
    // Jumps into the middle of a group before anything was read: frame 10 is a delta, so the
    // picture has to be built up from frame 6.
    MovSetVideoFrame(o.video, 10);
    ASSERT_EQ(MovReadVideoFrame(o.video), 1);
    expectFrame(10, 10);
    ASSERT_EQ(MovReadVideoFrame(o.video), 1);
    expectFrame(11, 11);
    ASSERT_EQ(MovReadVideoFrame(o.video), 1);
    // The repeat sample changes nothing, so the picture of frame 11 has to stay in place.
    expectFrame(12, 11);
    // Going back behind sync frame 6 has to restart from frame 0; deltas applied to the picture
    // now in the buffer would give a wrong result.
    MovSetVideoFrame(o.video, 3);
    ASSERT_EQ(MovReadVideoFrame(o.video), 1);
    expectFrame(3, 3);
  }
}

TEST(MovVideo, HdrFramesAgainstTheModel) {
  const uint32_t width = 9, height = 2;
  std::mt19937 rng(3);
  std::vector<uint16_t> argb(size_t(width) * height * 4);
  for (uint16_t& v : argb) v = uint16_t(rng());
  const struct {
    uint16_t primaries, transfer;
  } cases[] = {{1, 16}, {9, 16}, {1, 18}, {9, 18}, {12, 18}};
  for (const auto& c : cases) {
    Opened o(VideoFile("b64a", width, height, 32, {MovTestPackRgb16("b64a", argb, width, height)},
                       MovTestColr("nclc", c.primaries, c.transfer, 9)));
    ASSERT_TRUE(o.video);
    EXPECT_EQ(o.video->hdr, 1);
    EXPECT_EQ(o.video->whiteLevel, c.transfer == 18 ? 1000 : 10000);
    ASSERT_EQ(MovReadVideoFrame(o.video), 1);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
      double rgb[3];
      for (int k = 0; k < 3; ++k) {
        // Skips the alpha at the start of each pixel; this test compares colour only.
        const double signal = argb[i * 4 + 1 + k] / 65535.0;
        if (c.transfer == 16) {
          // SMPTE ST 2084 in double, 1.0 = 80 nits.
          const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                       c3 = 2392.0 / 4096 * 32;
          const double p = std::pow(signal, 1 / m2);
          // The max keeps pow from getting a negative base near black. At signal 1 the fraction is
          // 1, giving 125, which is 10000 nits on the 80-nit scale.
          rgb[k] = std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1) * 125;
        } else {
          const double a = 0.17883277, b = 1 - 4 * a, cc = 0.5 - a * std::log(4 * a);
          // The two branches meet at 0.5: the square gives 0.25 / 3 = 1/12, and the exponential
          // gives (4a + 1 - 4a) / 12, the same.
          rgb[k] = signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - cc) / a) + b) / 12;
        }
      }
      if (c.transfer == 18) {
        const double w[3][3] = {{0.2126, 0.7152, 0.0722}, {0.2627, 0.6780, 0.0593}, {0.228975, 0.691739, 0.079287}};
        const double* weights = w[c.primaries == 1 ? 0 : c.primaries == 9 ? 1 : 2];
        const double luminance = weights[0] * rgb[0] + weights[1] * rgb[1] + weights[2] * rgb[2];
        // The HLG system gamma of 1.2 scales all channels by luminance to the power 0.2. White has
        // luminance 1 and gets 12.5, which is 1000 nits / 80.
        const double gain = luminance > 0 ? 12.5 * std::pow(std::min(luminance, 1.0), 0.2) : 0;
        for (double& v : rgb) v *= gain;
      }
      // Comes after the HLG gain because the luminance weights belong to the file's own primaries.
      // Each matrix row sums to about 1, so white stays white.
      if (c.primaries == 1) {
        const double m[3][3] = {{0.627404, 0.329283, 0.043313}, {0.069097, 0.919540, 0.011362},
                                {0.016391, 0.088013, 0.895595}};
        // Copies are needed because the loop overwrites rgb while it still needs all three inputs.
        const double r = rgb[0], g = rgb[1], b = rgb[2];
        for (int k = 0; k < 3; ++k) rgb[k] = m[k][0] * r + m[k][1] * g + m[k][2] * b;
      }
      const float* got = o.FloatPixel(uint32_t(i % width), uint32_t(i / width));
      // Allows 1 % of the value, but at least 0.0005, so that values near black are not held to an
      // impossibly small margin.
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(got[2 - k], rgb[k], 0.01 * std::max(rgb[k], 0.05))
            << c.primaries << "/" << c.transfer << " pixel " << i << " channel " << k;
    }
  }
}

TEST(MovVideo, SrgbTableFollowsTheStandard) {
  const float* table = MovSrgbTable();
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_FLOAT_EQ(table[65535], 1.0f);
  // The linear segment ends at 0.04045 (2650.8 / 65535); the curve beyond it.
  EXPECT_FLOAT_EQ(table[2650], float(2650 / 65535.0 / 12.92));
  EXPECT_FLOAT_EQ(table[2651], float(std::pow((2651 / 65535.0 + 0.055) / 1.055, 2.4)));
  // A fixed figure for mid grey, which does not depend on the formula being repeated correctly in
  // the test.
  EXPECT_NEAR(table[32768], 0.214041, 1e-5);
}

// A ProRes track reads as the decoder's 16-bit frame would as a 'b64a' track: the same float frame.
// 1998 pixels is not a whole number of macroblocks: the staging rows must still hold 2000.
TEST(MovVideo, ProResReadsAsItsSixteenBitFrame) {
  for (const auto& [w, h] : {std::pair{64, 32}, std::pair{1998, 18}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const ProResTestImage image = ProResTestGradient(w, h, 2);
    const ProResTestFrame frame = ProResWriteTestFrame(image, ProResTestOptions{});
    const std::vector<uint8_t> movie = ProResTestMovie({frame}, "apcn");
    Opened prores(std::string(movie.begin(), movie.end()));
    ASSERT_TRUE(prores.video);
    ASSERT_EQ(MovReadVideoFrame(prores.video), 1);

    const uint32_t b64a = HostFourcc("b64a");
    // The decoder itself names the row size it needs, which can be larger than w * 8.
    const int32_t pitch = ProResMinRowBytes(w, b64a, 0);
    std::vector<uint8_t> rows(size_t(pitch) * size_t(h));
    ProResDecoderHandle decoder = ProResDecoderCreate(1, nullptr);
    ASSERT_NE(decoder, nullptr);
    const ProResPixelBuffer buffer{rows.data(), pitch, b64a, w, h};
    ASSERT_GE(ProResDecodeFrame(decoder, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, 0, 0), 0);
    ProResDecoderDestroy(decoder);
    std::string sample;
    // Keeps only the w * 8 visible bytes of each row, so the padding of the staging rows does not
    // end up in the b64a sample.
    for (int32_t y = 0; y < h; ++y) sample.append(reinterpret_cast<const char*>(&rows[size_t(y) * size_t(pitch)]), size_t(w) * 8);
    Opened same(VideoFile("b64a", uint32_t(w), uint32_t(h), 32, {sample}));
    ASSERT_TRUE(same.video);
    ASSERT_EQ(MovReadVideoFrame(same.video), 1);
    // Compares the floats bit for bit, without a tolerance.
    for (uint32_t y = 0; y < uint32_t(h); ++y)
      ASSERT_EQ(std::memcmp(prores.FloatPixel(0, y), same.FloatPixel(0, y), size_t(w) * 16), 0) << "row " << y;
  }
}

TEST(MovVideo, BadInputIsRefusedOrFailsTheRead) {
  const std::vector<uint8_t> pixels = RandomBytes(4 * 4 * 4, 1);
  const std::string good = MovTestPackRgb8("raw ", 24, pixels, 4, 4);
  // Refused at open: no width or no height, an unknown codec, a depth the codec does not know.
  for (const auto& [format, width, height, depth] :
       {std::tuple{"raw ", 0u, 4u, 24}, std::tuple{"raw ", 4u, 0u, 24}, std::tuple{"avc1", 4u, 4u, 24},
        std::tuple{"raw ", 4u, 4u, 8}, std::tuple{"rle ", 4u, 4u, 8}}) {
    MovTestTrack t;
    t.entry = MovTestVideoEntry(format, uint16_t(width), uint16_t(height), uint16_t(depth));
    t.samples = {good};
    t.width = width;
    t.height = height;
    Opened o(MovTestFile({t}));
    EXPECT_FALSE(o.video) << format << " " << width << "x" << height << " " << depth;
  }
  // A sample said to lie past the end of the file, by its size or its chunk's offset: refused at open
  // or by the read, before anything is allocated for it.
  const std::string file = VideoFile("raw ", 4, 4, 24, {good});
  // The pattern spans type, version and flags, a common size of 0, a count of 1 and the first
  // size, 0x30 = 48 bytes for 4 x 4 pixels of 3 bytes. The explicit length is needed because the
  // text contains zero bytes.
  const size_t sizeAt = file.find(std::string("stsz\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\x30", 20));
  const size_t offsetAt = file.find(std::string("stco\0\0\0\0\0\0\0\1", 12));
  ASSERT_NE(sizeAt, std::string::npos);
  ASSERT_NE(offsetAt, std::string::npos);
  auto patched = [&](size_t at, uint32_t value) {
    // Overwrites four bytes in big-endian order, as QuickTime stores numbers, in a copy that
    // leaves the file itself unchanged.
    return std::string(file).replace(at, 4, {char(value >> 24), char(value >> 16), char(value >> 8), char(value)});
  };
  for (const auto& [what, bytes] : {std::pair{"size", patched(sizeAt + 16, 0xFFFFFFF0)},
                                    std::pair{"offset", patched(offsetAt + 12, 0x7FFFFFF0)},
                                    std::pair{"last byte", patched(offsetAt + 12, uint32_t(file.size() - 47))}}) {
    Opened o(bytes);
    // Refusing the file at open is as acceptable as failing the read, so a null video is not an
    // error here.
    if (o.video) {
      EXPECT_EQ(MovReadVideoFrame(o.video), 0) << what;
    }
  }
  // Short samples and Animation runs past the width or the data fail or stop the read.
  Opened shortRaw(VideoFile("raw ", 4, 4, 24, {good.substr(0, good.size() - 1)}));
  ASSERT_TRUE(shortRaw.video);
  EXPECT_EQ(MovReadVideoFrame(shortRaw.video), 0);
  // A failed read must not advance, so the same frame is still the next one.
  EXPECT_EQ(shortRaw.video->nextFrame, 0u);
  // Four bytes of chunk size and two of flags; with no flags set, no line range follows and the
  // codes start at the first row. The \1 after it in each sample is a skip code that skips
  // nothing.
  const std::string header = std::string("\0\0\0\0\0\0", 6);
  for (const std::string& sample : {header + "\1\x05" + std::string(15, 'x') + "\xFF",   // 5 pixels in a row of 4
                                    header + "\1\x7F" + std::string(9, 'x'),              // past the data
                                    header + "\1\xF0x"}) {                                  // a repeat without its pixel
    Opened o(VideoFile("rle ", 4, 4, 24, {sample}));
    ASSERT_TRUE(o.video);
    // Unlike a short raw sample, a broken run only ends the decoding, and the frame still counts
    // as delivered.
    EXPECT_EQ(MovReadVideoFrame(o.video), 1);
  }
  // Reads past the last frame fail.
  Opened one(VideoFile("raw ", 4, 4, 24, {good}));
  ASSERT_TRUE(one.video);
  EXPECT_EQ(MovReadVideoFrame(one.video), 1);
  // The file has one frame, which the first read used up.
  EXPECT_EQ(MovReadVideoFrame(one.video), 0);
}

}  // namespace
