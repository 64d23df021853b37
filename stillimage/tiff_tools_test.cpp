// TIFF files made by ImageMagick and rewritten by tiffcp in every strip layout we read load to the
// pixels of their sources. Fixtures are made in the test's own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stillimage/jpeg.h"
#include "stillimage/testing/png_test_util.h"
#include "stillimage/tiff.h"

namespace {

// The parentheses make the redirection cover a whole command list, so no part of it prints into
// the test log. Only exit status 0 counts as true.
bool Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

bool HaveTools() { return Shell("command -v convert && command -v tiffcp"); }

// Asks for the size first, then loads into tightly packed four-byte rows. A failed size query
// returns an empty vector, but a failed load still returns the buffer, so callers check code
// before comparing pixels.
std::vector<uint8_t> LoadRows(const std::string& path, int32_t* code) {
  ImgTiffInfo info{};
  if ((*code = ImgTiffGetInfo(path.c_str(), &info))) return {};
  std::vector<uint8_t> rows(size_t(info.width) * info.height * 4);
  *code = ImgTiffLoad(path.c_str(), rows.data(), info.width * 4, info.width, info.height);
  return rows;
}

// The reference comes from ImageMagick reading the same uncompressed base file that tiffcp
// rewrites, so whatever the grey or palette conversion lost is missing on both sides. The codecs
// used here are lossless, hence the exact comparison.
TEST(TiffToolsTest, TiffcpLayoutsLoadToTheSourcePixels) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or libtiff-tools missing";
  std::string dir = TestFolder("tiff_tiffcp");
  struct Source {
    const char* name;
    const char* convert;  // what turns the plasma into this kind of image
  } sources[] = {
      {"grey", "-colorspace gray -type Grayscale"},
      {"greyalpha", "-colorspace gray -type GrayscaleAlpha -alpha set -channel A -fx 'i/w' +channel"},
      {"palette", "-colors 50 -type Palette"},
      {"rgb", "-type TrueColor"},
      {"rgba", "-alpha set -channel A -fx 'j/h' +channel -type TrueColorAlpha"},
  };
  for (const Source& s : sources) {
    std::string base = dir + "/" + s.name + ".tif", want = dir + "/" + s.name + ".bgra";
    std::string make = std::string("convert -size 67x41 -seed 5 plasma:fractal ") + s.convert + " -depth 8";
    ASSERT_TRUE(Shell(make + " -compress none '" + base + "'")) << s.name;
    ASSERT_TRUE(Shell("convert '" + base + "' -depth 8 'bgra:" + want + "'")) << s.name;
    Bytes expected = ReadFile(want);
    // With 41 rows, -r 7 gives five full strips and a last one of 6, while -r 100000 puts the
    // whole image into one strip. The :2 suffix turns on horizontal differencing and -B writes
    // big-endian.
    for (const char* layout : {"-c none", "-c packbits", "-c lzw", "-c lzw:2", "-c lzw:2 -B", "-c lzw -L",
                               "-c packbits -B", "-c none -r 1", "-c lzw:2 -r 7", "-c packbits -r 7", "-c lzw -s -r 100000",
                               "-c lzw:2 -f lsb2msb", "-c none -f lsb2msb", "-c lzw:2 -t -w 16 -l 16"}) {
      SCOPED_TRACE(std::string(s.name) + " tiffcp " + layout);
      std::string file = dir + "/x.tif";
      ASSERT_TRUE(Shell(std::string("tiffcp ") + layout + " '" + base + "' '" + file + "'"));
      int32_t code;
      std::vector<uint8_t> got = LoadRows(file, &code);
      // Only the tiled layout contains -t. It must be refused, and LoadRows passes on the code of
      // whichever call refused it, so there are no pixels to compare.
      if (std::string(layout).find("-t") != std::string::npos) {
        EXPECT_EQ(code, IMG_TIFF_BAD);  // tiles have no strips
        continue;
      }
      ASSERT_EQ(code, IMG_OK);
      EXPECT_EQ(got, expected);
    }
  }
}

// The expected pixels are computed from the raw bytes instead of ImageMagick's own conversion, so
// the test fixes the loader's formula exactly, whether strips are plain, differenced or packed.
TEST(TiffToolsTest, CmykTakesTheBlackIntoEachComponent) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or libtiff-tools missing";
  std::string dir = TestFolder("tiff_cmyk");
  const int w = 16, h = 16;
  Bytes raw;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 4; ++c) raw.push_back(uint8_t((i * (37 + 13 * c) + c * 71) & 255));
  WriteFile(dir + "/in.cmyk", raw);
  ASSERT_TRUE(Shell("convert -size 16x16 -depth 8 'cmyk:" + dir + "/in.cmyk' -compress none '" + dir + "/c.tif'"));
  for (const char* layout : {"-c none", "-c lzw:2", "-c packbits -B"}) {
    SCOPED_TRACE(layout);
    ASSERT_TRUE(Shell(std::string("tiffcp ") + layout + " '" + dir + "/c.tif' '" + dir + "/x.tif'"));
    int32_t code;
    std::vector<uint8_t> got = LoadRows(dir + "/x.tif", &code);
    ASSERT_EQ(code, IMG_OK);
    for (int i = 0; i < w * h; ++i) {
      const uint8_t* p = &raw[4 * i];
      // Black counts for three quarters, rounded down, and is added to each ink before inverting,
      // with the sum capped at 255. Pixel 0 is C 0, M 71, Y 142, K 213: k is 159, so blue is 0,
      // green 255 - 230 = 25 and red 255 - 159 = 96.
      uint32_t k = p[3] * 24u / 32u;
      auto ink = [&](uint8_t v) { return uint8_t(255 - std::min(v + k, 255u)); };
      uint8_t want[4] = {ink(p[2]), ink(p[1]), ink(p[0]), 255};
      ASSERT_EQ(0, std::memcmp(&got[4 * i], want, 4)) << "pixel " << i;
    }
  }
}

}  // namespace

namespace {

uint32_t Le16(const Bytes& f, size_t at) { return f[at] | f[at + 1] << 8; }
uint32_t Le32(const Bytes& f, size_t at) { return Le16(f, at) | Le16(f, at + 2) << 16; }

// i / 4 / width is the row number, so each row adds another 3 to the ramp, and alpha is flipped
// with 0x5A. At width 100, i = 403 is the first alpha of row 1: 2821 + 3 is 8 modulo 256, and 8 ^
// 0x5A is 82.
std::vector<uint8_t> Pattern(int32_t width, int32_t height) {
  std::vector<uint8_t> rows(size_t(width) * height * 4);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i * 7 + i / 4 / width * 3) ^ (i % 4 == 3 ? 0x5A : 0));
  return rows;
}

TEST(TiffWriteTest, DirectoryLayout) {
  // A strip holds 65536 / row bytes rows, kept between 1 and the height. 200 RGB pixels take 600
  // bytes, giving strips of 109, 109 and 82 rows; a 30,000-pixel RGBA row exceeds 64 KiB and still
  // gets its own strip.
  struct Case {
    int32_t width, height;
    bool alpha;
    uint32_t rowsPerStrip, strips;
  } cases[] = {{100, 100, false, 100, 1}, {200, 300, false, 109, 3}, {30000, 2, true, 1, 2}, {17, 5, true, 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.alpha ? " RGBA" : " RGB"));
    std::vector<uint8_t> rows = Pattern(c.width, c.height);
    void* block = nullptr;
    uint32_t size = 0;
    // A successful save puts the thread's resolution back to 300, so it is set again for each
    // case.
    ImgThread().tiffResolutionX = 72, ImgThread().tiffResolutionY = 96;
    ASSERT_EQ(ImgTiffSaveFrom({nullptr, &block, &size}, rows.data(), c.width * 4, c.width, c.height, c.alpha), IMG_OK);
    EXPECT_EQ(ImgThread().tiffResolutionX, 300);
    Bytes f(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    uint32_t dir = Le32(f, 4), entries = Le16(f, dir), samples = c.alpha ? 4 : 3;
    EXPECT_EQ(dir % 2, 0u);
    EXPECT_EQ(entries, c.alpha ? 15u : 14u);
    // 196 is 2 for the entry count, 14 * 12 for entries, 4 for the next-directory offset, 6 for
    // BitsPerSample and 16 for two rationals. Alpha needs 14 more and is followed by two zero
    // bytes. A single strip leaves its 8 table bytes unused.
    EXPECT_EQ(size, dir + (c.alpha ? 212 : 196) + 8 * c.strips);
    std::vector<uint32_t> tags;
    for (uint32_t i = 0; i < entries; ++i) tags.push_back(Le16(f, dir + 2 + 12 * i));
    std::vector<uint32_t> want = {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296, 317};
    if (c.alpha) want.push_back(338);
    EXPECT_EQ(tags, want);
    auto value = [&](uint32_t i) { return Le32(f, dir + 2 + 12 * i + 8); };
    uint32_t bitsAt = dir + 2 + 12 * entries + 4;
    EXPECT_EQ(value(2), bitsAt);
    EXPECT_EQ(value(7), c.rowsPerStrip);
    if (c.strips == 1) {
      EXPECT_EQ(value(5), 8u);
      EXPECT_GE(dir - 8, value(8));  // the single strip's byte count, padded to an even offset
      EXPECT_LE(dir - 8, value(8) + 1);
    } else {
      // With several strips the entries hold positions of two arrays, offsets first and byte
      // counts after them. The first strip starts right behind the 8-byte header.
      EXPECT_EQ(value(5), bitsAt + 2 * samples);
      EXPECT_EQ(Le32(f, value(5)), 8u);
      EXPECT_EQ(value(8), value(5) + 4 * c.strips);
    }
    uint32_t resolution = value(9);
    EXPECT_EQ(Le32(f, resolution), 72u);
    EXPECT_EQ(Le32(f, resolution + 8), 96u);
    EXPECT_EQ(value(10), resolution + 8);
    if (c.alpha) {
      EXPECT_EQ(Le16(f, dir + 2 + 12 * 14 + 8), 2u);
    }
    // Our reader gives the rows back.
    std::vector<uint8_t> back(rows.size());
    ASSERT_EQ(ImgTiffLoadFrom({nullptr, f.data(), size}, back.data(), c.width * 4, c.width, c.height), IMG_OK);
    if (!c.alpha)
      for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;
    EXPECT_EQ(back, rows);
  }
}

TEST(TiffWriteTest, LibtiffReadsOurFiles) {
  if (!HaveTools() || !Shell("command -v tiff2rgba && command -v tiffinfo")) GTEST_SKIP() << "libtiff-tools missing";
  std::string dir = TestFolder("tiff_write");
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    const int32_t w = 233, h = 301;
    std::vector<uint8_t> rows = Pattern(w, h);
    std::string file = dir + "/ours.tif";
    ASSERT_EQ(ImgTiffSaveBuffer(file.c_str(), rows.data(), w * 4, w, h, alpha), IMG_OK);
    // The warn file must stay empty because libtiff can complain on stderr while tiffinfo still
    // exits with 0.
    EXPECT_TRUE(Shell("tiffinfo -D '" + file + "' 2>'" + dir + "/warn' >/dev/null && test ! -s '" + dir + "/warn'"));
    // tiff2rgba premultiplies unassociated alpha, so RGBA files are checked through ImageMagick.
    std::string decoded = alpha ? file : dir + "/back.tif";
    if (!alpha) {
      ASSERT_TRUE(Shell("tiff2rgba -c none '" + file + "' '" + decoded + "'"));
    }
    ASSERT_TRUE(Shell("convert '" + decoded + "' -depth 8 'bgra:" + dir + "/back.bgra'"));
    Bytes back = ReadFile(dir + "/back.bgra");
    if (!alpha)
      for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;
    EXPECT_EQ(back, rows);
  }
}

TEST(TiffWriteTest, FailedSaveKeepsTheOldFile) {
  std::string dir = TestFolder("tiff_write_fail");
  std::string file = dir + "/keep.tif";
  WriteFile(file, Bytes{1, 2, 3});
  std::vector<uint8_t> rows = Pattern(512, 512);
  std::mt19937 random(3);
  for (uint8_t& b : rows) b = uint8_t(random());  // incompressible
  // The image is 1,048,576 bytes of noise, which LZW cannot bring under a limit of 100,000, so the
  // save has to fail while writing.
  EXPECT_FALSE(RunUnderFileLimit(100000, [&] { return ImgTiffSaveBuffer(file.c_str(), rows.data(), 2048, 512, 512, 1) == IMG_OK; }));
  EXPECT_EQ(ReadFile(file), (Bytes{1, 2, 3}));
  // ls -A also lists dot files, so a temporary file left behind by the failed save would raise the
  // count above 1.
  EXPECT_TRUE(Shell("test $(ls -A '" + dir + "' | wc -l) -eq 1"));
  // Arguments are checked before any file is created. A pitch of 100 is less than the 512 * 4 =
  // 2,048 bytes a row needs.
  EXPECT_EQ(ImgTiffSaveBuffer(file.c_str(), rows.data(), 100, 512, 512, 1), IMG_BAD_SIZE);
  EXPECT_EQ(ImgTiffSaveBuffer(file.c_str(), nullptr, 2048, 512, 512, 1), IMG_NULL_POINTER);
}

}  // namespace

namespace {

// Mismatched or empty input scores 0 and so misses the threshold; identical input scores 99
// instead of dividing by zero. With every byte off by 2 the result is about 42.1, with every byte
// off by 3 about 38.6.
double Psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// JPEG decoders may round differently, so libtiff's decoding is the reference and closeness
// replaces equality. The strip heights all divide the 80 rows, and jpeg:r stores RGB without
// converting it to YCbCr.
TEST(TiffToolsTest, JpegStripsLoadCloseToLibtiff) {
  if (!HaveTools() || !Shell("command -v tiff2rgba && command -v cjpeg")) GTEST_SKIP() << "libtiff-tools or cjpeg missing";
  std::string dir = TestFolder("tiff_jpeg");
  for (const char* kind : {"-type TrueColor", "-colorspace gray -type Grayscale"}) {
    std::string base = dir + "/base.tif";
    ASSERT_TRUE(Shell(std::string("convert -size 96x80 -seed 9 plasma:fractal -blur 0x2 ") + kind + " -depth 8 -compress none '" + base + "'"));
    for (const char* layout : {"-c jpeg -r 80", "-c jpeg:r -r 80", "-c jpeg -r 16", "-c jpeg:r -r 8"}) {
      SCOPED_TRACE(std::string(kind) + " tiffcp " + layout);
      std::string file = dir + "/x.tif";
      ASSERT_TRUE(Shell(std::string("tiffcp ") + layout + " '" + base + "' '" + file + "'"));
      ASSERT_TRUE(Shell("tiff2rgba -c none '" + file + "' '" + dir + "/ref.tif' && convert '" + dir + "/ref.tif' -depth 8 'bgra:" + dir + "/ref.bgra'"));
      int32_t code;
      Bytes got = LoadRows(file, &code);
      ASSERT_EQ(code, IMG_OK);
      EXPECT_GE(Psnr(got, ReadFile(dir + "/ref.bgra")), 40.0);
    }
  }
  // A broken strip fails the load and leaves the caller's rows alone.
  std::string file = dir + "/x.tif";
  // base.tif is still the grey image from the loop's last round, here cut into five strips of 16
  // rows.
  ASSERT_TRUE(Shell("tiffcp -c jpeg -r 16 '" + dir + "/base.tif' '" + file + "'"));
  ImgTiffInfo info;
  ASSERT_EQ(ImgTiffGetInfo(file.c_str(), &info), IMG_OK);
  Bytes whole = ReadFile(file);
  for (size_t i = 300; i < whole.size() / 2; ++i) whole[i] = 0xFF;  // the entropy-coded data becomes fill bytes
  WriteFile(file, whole);
  // The rows start filled with 7 so that pixels written before the error was found show up in the
  // final comparison.
  std::vector<uint8_t> rows(size_t(info.width) * info.height * 4, 7);
  EXPECT_EQ(ImgTiffLoad(file.c_str(), rows.data(), info.width * 4, info.width, info.height), IMG_CORRUPT);
  EXPECT_EQ(rows, std::vector<uint8_t>(rows.size(), 7));
}

TEST(TiffToolsTest, OldStyleJpegLoadsLikeItsStream) {
  if (!Shell("command -v cjpeg && command -v convert")) GTEST_SKIP() << "cjpeg or ImageMagick missing";
  std::string dir = TestFolder("tiff_ojpeg");
  ASSERT_TRUE(Shell("convert -size 48x32 -seed 4 plasma:fractal -depth 8 'ppm:" + dir + "/in.ppm' && cjpeg -quality 90 '" +
                    dir + "/in.ppm' > '" + dir + "/in.jpg'"));
  Bytes jpeg = ReadFile(dir + "/in.jpg");
  // Header, the stream at 8, then a directory describing it.
  Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  f.insert(f.end(), jpeg.begin(), jpeg.end());
  if (f.size() & 1) f.push_back(0);
  uint32_t dirAt = uint32_t(f.size());
  for (int i = 0; i < 4; ++i) f[4 + i] = uint8_t(dirAt >> (8 * i));
  // Entries stand in ascending tag order. Compression 6 means old-style JPEG, and both the strip
  // offset (273) and the JPEG stream offset (513) point at byte 8.
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[] = {{256, 4, 1, 48}, {257, 4, 1, 32}, {258, 3, 1, 8}, {259, 3, 1, 6}, {262, 3, 1, 6}, {273, 4, 1, 8},
                 {277, 3, 1, 3}, {278, 4, 1, 32}, {279, 4, 1, uint32_t(jpeg.size())}, {513, 4, 1, 8}};
  // Writes the low byte first, so a SHORT value put as four bytes lands in the first two bytes of
  // its field, where a reader expects it.
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  put(uint32_t(std::size(entries)), 2);
  for (const E& e : entries) put(e.tag, 2), put(e.type, 2), put(e.count, 4), put(e.value, 4);
  put(0, 4);
  // One BitsPerSample value with three samples still makes 24-bit pixels.
  ImgDescriptor want, got;
  ASSERT_EQ(ImgDescriptorAlloc(&want, 48, 32, 24), IMG_OK);
  ASSERT_EQ(ImgDescriptorAlloc(&got, 48, 32, 24), IMG_OK);
  ASSERT_EQ(ImgJpegLoad((dir + "/in.jpg").c_str(), &want), IMG_OK);
  EXPECT_EQ(ImgTiffLoadDescriptor({nullptr, f.data(), uint32_t(f.size())}, &got, -1, 0, nullptr), IMG_OK);
  EXPECT_EQ(0, std::memcmp(want.pixels, got.pixels, size_t(want.rowBytes) * 32));
  ImgDescriptorFree(&want);
  ImgDescriptorFree(&got);
}

}  // namespace
