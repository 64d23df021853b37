// TIFF files made by ImageMagick and rewritten by tiffcp in every strip layout we read load to the
// pixels of their sources. Fixtures are made in the test's own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stillimage/png_test_util.h"
#include "stillimage/tiff.h"

namespace {

bool Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

bool HaveTools() { return Shell("command -v convert && command -v tiffcp"); }

std::vector<uint8_t> LoadRows(const std::string& path, int32_t* code) {
  ImgTiffInfo info{};
  if ((*code = ImgTiffGetInfo(path.c_str(), &info))) return {};
  std::vector<uint8_t> rows(size_t(info.width) * info.height * 4);
  *code = ImgTiffLoad(path.c_str(), rows.data(), info.width * 4, info.width, info.height);
  return rows;
}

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
    for (const char* layout : {"-c none", "-c packbits", "-c lzw", "-c lzw:2", "-c lzw:2 -B", "-c lzw -L",
                               "-c packbits -B", "-c none -r 1", "-c lzw:2 -r 7", "-c packbits -r 7", "-c lzw -s -r 100000",
                               "-c lzw:2 -f lsb2msb", "-c none -f lsb2msb", "-c lzw:2 -t -w 16 -l 16"}) {
      SCOPED_TRACE(std::string(s.name) + " tiffcp " + layout);
      std::string file = dir + "/x.tif";
      ASSERT_TRUE(Shell(std::string("tiffcp ") + layout + " '" + base + "' '" + file + "'"));
      int32_t code;
      std::vector<uint8_t> got = LoadRows(file, &code);
      if (std::string(layout).find("-t") != std::string::npos) {
        EXPECT_EQ(code, IMG_TIFF_BAD);  // tiles have no strips
        continue;
      }
      ASSERT_EQ(code, IMG_OK);
      EXPECT_EQ(got, expected);
    }
  }
}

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
      uint32_t k = p[3] * 24u / 32u;
      auto ink = [&](uint8_t v) { return uint8_t(255 - std::min(v + k, 255u)); };
      uint8_t want[4] = {ink(p[2]), ink(p[1]), ink(p[0]), 255};
      ASSERT_EQ(0, std::memcmp(&got[4 * i], want, 4)) << "pixel " << i;
    }
  }
}

}  // namespace
