// TGA and BMP files made by netpbm and ImageMagick load to the pixels those tools decode, and
// netpbm reads back what we save. Fixtures are made in the test's own folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stillimage/bmp.h"
#include "stillimage/testing/png_test_util.h"
#include "stillimage/tga.h"

namespace {

// The parentheses put the whole command, `&&` chains included, under one redirection, while a `>
// file` inside it still goes to its own file. Success means exit status 0 and nothing else.
bool Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// One absent program makes the `&&` chain fail, and the tests then skip instead of failing.
bool HaveTools() { return Shell("command -v convert && command -v ppmtobmp && command -v tgatoppm"); }

// A netpbm or PAM image as top-down BGRA pixels (grey and bits expanded, alpha 255 unless present).
struct Image {
  int32_t width = 0, height = 0;
  // Rows are packed without gaps, pixel (x, y) at y * width + x, as 0xAARRGGBB words. In
  // little-endian memory that is the blue, green, red, alpha order the TGA calls take.
  std::vector<uint32_t> pixels;
};

// Treats P4 and P7 by their own rules and other kinds as byte samples, three per pixel for P6 and
// one otherwise. A file without the leading `P`, with a maxval other than 255 or with too few
// pixel bytes gives an empty image of width 0.
Image ReadPnm(const std::string& path) {
  Bytes f = ReadFile(path);
  Image image;
  size_t at = 2;
  // Skips white space and `#` comments, then reads decimal digits and leaves `at` on the byte
  // after them. For "P6\n61 37\n255\n" three calls give 61, 37 and 255, and `at` rests on the last
  // newline.
  auto number = [&] {
    while (at < f.size() && (std::isspace(f[at]) || f[at] == '#')) {
      if (f[at] == '#')
        while (at < f.size() && f[at] != '\n') ++at;
      else
        ++at;
    }
    int v = 0;
    while (at < f.size() && std::isdigit(f[at])) v = v * 10 + (f[at++] - '0');
    return v;
  };
  if (f.size() < 3 || f[0] != 'P') return image;
  char kind = char(f[1]);
  // P4 has no maxval field, so the default of 1 stands for it; a PAM header replaces both values
  // below.
  int depth = kind == '6' ? 3 : 1, maxval = 1;
  if (kind == '7') {
    // PAM headers are keyword lines rather than bare numbers, so the fields are searched by name
    // and `number` is not used.
    std::string text(f.begin(), f.end());
    size_t end = text.find("ENDHDR\n");
    std::sscanf(text.c_str() + text.find("WIDTH"), "WIDTH %d", &image.width);
    std::sscanf(text.c_str() + text.find("HEIGHT"), "HEIGHT %d", &image.height);
    std::sscanf(text.c_str() + text.find("DEPTH"), "DEPTH %d", &depth);
    std::sscanf(text.c_str() + text.find("MAXVAL"), "MAXVAL %d", &maxval);
    // 7 is the length of "ENDHDR\n"; the pixels start right after it.
    at = end + 7;
  } else {
    image.width = number(), image.height = number();
    if (kind != '4') maxval = number();
    // Just one separator byte lies between header and pixels. Skipping all white space here would
    // swallow pixel bytes such as 10 or 32.
    ++at;
  }
  // Samples are used unscaled below, so another maxval would give wrong brightness rather than an
  // error.
  if (maxval != 255 && kind != '4') return {};
  image.pixels.resize(size_t(image.width) * image.height);
  // P4 rows are padded to whole bytes: 61 pixels take (61 + 7) / 8 = 8 bytes.
  size_t rowBytes = kind == '4' ? (size_t(image.width) + 7) / 8 : size_t(image.width) * depth;
  if (f.size() < at + rowBytes * image.height) return {};
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = f.data() + at + rowBytes * y;
    for (int32_t x = 0; x < image.width; ++x) {
      uint32_t r, g, b, a = 255;
      if (kind == '4') {
        // A set bit is black in P4, and the leftmost pixel is the highest bit of its byte.
        r = g = b = (row[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
      } else if (depth < 3) {
        r = g = b = row[x * depth];
        // Two samples per pixel are grey followed by alpha.
        if (depth == 2) a = row[x * 2 + 1];
      } else {
        const uint8_t* p = row + x * depth;
        r = p[0], g = p[1], b = p[2];
        if (depth == 4) a = p[3];
      }
      image.pixels[size_t(y) * image.width + x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return image;
}

// A BMP through a descriptor of the depth it needs, expanded through the palette.
Image LoadBmp(const std::string& path, int32_t* code) {
  ImgBmpInfo info;
  Image image;
  if ((*code = ImgBmpGetInfo(path.c_str(), &info))) return image;
  // Depths from 2 to 8 bits load as 8-bit indices, and everything above 8, 16 and 32 bits
  // included, as 24-bit colour. Alpha is lost that way, so the result is always opaque.
  int32_t depth = info.bitCount == 1 ? 1 : info.bitCount <= 8 ? 8 : 24;
  ImgDescriptor d;
  if ((*code = ImgDescriptorAlloc(&d, info.width, info.height, depth))) return image;
  if ((*code = ImgBmpLoad(path.c_str(), &d)) == IMG_OK) {
    // Set after the load succeeds, so a failed load returns an empty image.
    image.width = info.width, image.height = info.height;
    for (int32_t y = 0; y < info.height; ++y) {
      const uint8_t* row = ImgDescriptorRow(&d, y);
      for (int32_t x = 0; x < info.width; ++x) {
        // Indexed pixels go through palette entries of 4 bytes, blue first. For 1 bit, x = 10
        // takes bit 5 of byte 1.
        const uint8_t* p = depth == 24 ? row + 3 * x : d.palette + 4 * (depth == 8 ? row[x] : row[x / 8] >> (7 - x % 8) & 1);
        image.pixels.push_back(0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
      }
    }
  }
  ImgDescriptorFree(&d);
  return image;
}

// The header is read first to size the buffer, so the load is neither cropped nor padded. A failed
// load still returns a full-sized image, so `code` has to be checked before the pixels.
Image LoadTga(const std::string& path, int32_t* code) {
  ImgTgaInfo info;
  Image image;
  if ((*code = ImgTgaGetInfo(path.c_str(), &info))) return image;
  image.width = info.width, image.height = info.height;
  image.pixels.resize(size_t(info.width) * info.height);
  *code = ImgTgaLoad(path.c_str(), image.pixels.data(), info.width * 4, info.width, info.height);
  return image;
}

// A photo-like source of the given colours (0: all) and size, as a PPM (or PGM with grey).
std::string MakeSource(const std::string& dir, const std::string& name, int colours, bool grey = false, bool alpha = false) {
  std::string path = dir + "/" + name;
  // The fixed seed keeps the picture the same between calls. A width of 61 exercises row padding:
  // 183 bytes of 24-bit colour become 184 in a BMP, and 61 one-bit pixels do not fill their last
  // byte.
  std::string command = "convert -size 61x37 -seed 11 plasma:fractal";
  // The gradient's brightness becomes the alpha channel, giving many alpha levels instead of one
  // constant. The parentheses are escaped because the command passes through the shell.
  if (alpha) command += " \\( -size 61x37 radial-gradient: \\) -compose CopyOpacity -composite";
  if (grey) command += " -colorspace gray";
  if (colours) command += " -colors " + std::to_string(colours);
  // The prefix sets the format whatever the file's extension, which is how `t.pnm` can hold either
  // a PPM or a PGM.
  command += alpha ? " -depth 8 'pam:" + path + "'" : grey ? " -depth 8 'pgm:" + path + "'" : " -depth 8 'ppm:" + path + "'";
  // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded and
  // the path is returned anyway.
  EXPECT_TRUE(Shell(command)) << command;
  return path;
}

// Works on its own copy, leaving the caller's pixels with their alpha for later comparisons.
std::vector<uint32_t> Opaque(std::vector<uint32_t> pixels) {
  for (uint32_t& p : pixels) p |= 0xFF000000;
  return pixels;
}

TEST(TgaBmpToolsTest, NetpbmFilesLoadToTheirSources) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or netpbm missing";
  std::string dir = TestFolder("netpbm_in");
  for (int bpp : {1, 4, 8, 24}) {
    // Limits the source to 2, 16 or 256 colours so that it fits a palette of that depth; 0 leaves
    // 24-bit unlimited.
    std::string source = MakeSource(dir, "s" + std::to_string(bpp) + ".ppm", bpp == 24 ? 0 : 1 << bpp);
    Image want = ReadPnm(source);
    // Stops here if the source could not be read, since two empty images would compare equal.
    ASSERT_GT(want.width, 0);
    // The two variants differ in header size and in palette entries, 4 bytes for Windows and 3 for
    // OS/2, yet must give the same pixels.
    for (const char* kind : {"-windows", "-os2"}) {
      SCOPED_TRACE(testing::Message() << "ppmtobmp -bpp " << bpp << " " << kind);
      std::string bmp = dir + "/x.bmp";
      ASSERT_TRUE(Shell("ppmtobmp -bpp " + std::to_string(bpp) + " " + kind + " '" + source + "' > '" + bmp + "'"));
      int32_t code;
      Image got = LoadBmp(bmp, &code);
      ASSERT_EQ(code, IMG_OK);
      EXPECT_EQ(got.pixels, want.pixels);
    }
  }
  // The source has to suit the switch: 200 colours fit a 256-entry map, and `-mono` gets a grey
  // picture.
  struct TgaCase {
    const char* switches;
    int colours;
    bool grey;
  } tgaCases[] = {{"-cmap", 200, false}, {"-mono", 0, true}, {"-rgb", 0, false}};
  for (const TgaCase& c : tgaCases) {
    std::string source = MakeSource(dir, "t.pnm", c.colours, c.grey);
    Image want = ReadPnm(source);
    for (const char* rle : {"", " -norle"}) {
      SCOPED_TRACE(testing::Message() << "pamtotga " << c.switches << rle);
      std::string tga = dir + "/x.tga";
      ASSERT_TRUE(Shell(std::string("pamtotga ") + c.switches + rle + " '" + source + "' > '" + tga + "'"));
      int32_t code;
      Image got = LoadTga(tga, &code);
      ASSERT_EQ(code, IMG_OK);
      EXPECT_EQ(got.pixels, want.pixels);
    }
  }
  // -cmap16 stores 5 bits per component: from a source of maxval 31 each loads as value << 3.
  std::string source = MakeSource(dir, "c.ppm", 100);
  ASSERT_TRUE(Shell("pnmdepth 31 '" + source + "' > '" + dir + "/c31.ppm'"));
  ASSERT_TRUE(Shell("pnmdepth 255 '" + dir + "/c31.ppm' > '" + dir + "/c.ppm'"));  // only to read it back
  for (const char* rle : {"", " -norle"}) {
    SCOPED_TRACE(testing::Message() << "pamtotga -cmap16" << rle);
    ASSERT_TRUE(Shell(std::string("pamtotga -cmap16") + rle + " '" + dir + "/c31.ppm' > '" + dir + "/x.tga'"));
    int32_t code;
    Image got = LoadTga(dir + "/x.tga", &code);
    ASSERT_EQ(code, IMG_OK);
    Bytes raw = ReadFile(dir + "/c31.ppm");
    std::string header = "P6\n61 37\n31\n";
    // ReadPnm refuses maxval 31, so the raw samples are read directly, and their offset holds only
    // if the header has exactly this text.
    ASSERT_EQ(std::string(raw.begin(), raw.begin() + long(header.size())), header);
    for (size_t i = 0; i < got.pixels.size(); ++i) {
      const uint8_t* p = raw.data() + header.size() + 3 * i;
      // The shifts are 16 + 3, 8 + 3 and 3, so a sample of 31 must load as 248, not 255.
      ASSERT_EQ(got.pixels[i], 0xFF000000u | uint32_t(p[0]) << 19 | uint32_t(p[1]) << 11 | uint32_t(p[2]) << 3) << i;
    }
  }
}

TEST(TgaBmpToolsTest, NetpbmReadsWhatWeSave) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or netpbm missing";
  std::string dir = TestFolder("netpbm_out");
  // The source has varying alpha in all four runs, so those saved with alpha 0 also show that the
  // colours are stored without being blended.
  Image photo = ReadPnm(MakeSource(dir, "p.pam", 0, false, true));
  ASSERT_GT(photo.width, 0);
  for (int32_t rle : {0, 1}) {
    for (int32_t alpha : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "TGA rle " << rle << " alpha " << alpha);
      std::string tga = dir + "/o.tga";
      ASSERT_EQ(ImgTgaSaveBuffer(tga.c_str(), photo.pixels.data(), photo.width * 4, photo.width, photo.height, rle, alpha),
                IMG_OK);
      ASSERT_TRUE(Shell("tgatoppm -alphaout='" + dir + "/a.pgm' '" + tga + "' > '" + dir + "/o.ppm'"));
      Image colour = ReadPnm(dir + "/o.ppm");
      // A PPM carries no alpha and ReadPnm fills in 255, so the expected pixels are made opaque
      // too.
      EXPECT_EQ(colour.pixels, Opaque(photo.pixels));
      if (alpha) {
        Image a = ReadPnm(dir + "/a.pgm");
        ASSERT_EQ(a.pixels.size(), photo.pixels.size());
        // ReadPnm puts the grey value of the alpha file into all three colour bytes; the lowest is
        // compared with the source's top byte.
        for (size_t i = 0; i < a.pixels.size(); ++i) ASSERT_EQ(a.pixels[i] & 0xFF, photo.pixels[i] >> 24) << i;
      }
    }
  }
  struct BmpCase {
    int32_t depth, rle;
  } cases[] = {{24, 0}, {8, 0}, {8, 1}, {1, 0}};
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "BMP depth " << c.depth << " rle " << c.rle);
    ImgDescriptor d;
    ASSERT_EQ(ImgDescriptorAlloc(&d, photo.width, photo.height, c.depth), IMG_OK);
    std::vector<uint32_t> want;
    for (int32_t y = 0; y < photo.height; ++y) {
      uint8_t* row = ImgDescriptorRow(&d, y);
      for (int32_t x = 0; x < photo.width; ++x) {
        uint32_t p = photo.pixels[size_t(y) * photo.width + x];
        if (c.depth == 24) {
          // On a little-endian machine the first three bytes of the word are blue, green and red.
          std::memcpy(row + 3 * x, &p, 3);
          want.push_back(p | 0xFF000000);
        } else if (c.depth == 8) {
          // Few levels, so RLE has runs; the grey ramp palette.
          uint8_t v = uint8_t((p & 0xFF) / 32 * 32);
          row[x] = v;
          // The test sets no palette, so it relies on the descriptor's own one mapping index v to
          // grey v: blue 200 becomes index 192 and is expected as 0xFFC0C0C0.
          want.push_back(0xFF000000u | v * 0x010101u);
        } else {
          bool on = (p & 0xFF) > 128;
          // Only set bits are written, so the rows must start out zeroed. Column 10 sets 0x20 in
          // byte 1.
          if (on) row[x / 8] |= uint8_t(0x80 >> (x % 8));
          want.push_back(on ? 0xFFFFFFFF : 0xFF000000);
        }
      }
    }
    std::string bmp = dir + "/o.bmp";
    ASSERT_EQ(ImgBmpSave(bmp.c_str(), &d, c.rle), IMG_OK);
    ImgDescriptorFree(&d);
    ASSERT_TRUE(Shell("bmptopnm '" + bmp + "' > '" + dir + "/o.pnm'"));
    Image back = ReadPnm(dir + "/o.pnm");
    EXPECT_EQ(back.pixels, want);
  }
}

TEST(TgaBmpToolsTest, ImageMagickFilesLoadToItsColours) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or netpbm missing";
  std::string dir = TestFolder("magick_in");
  std::string photo = MakeSource(dir, "p.ppm", 0);
  std::string withAlpha = MakeSource(dir, "a.pam", 0, false, true);
  struct Case {
    const char* what;
    std::string make;  // writes x.bmp or x.tga
    std::string file;
    bool fourBits;     // ImageMagick reads 4-bit fields as value << 4; we repeat the bits
  } cases[] = {
      {"RLE8", "convert '" + photo + "' -colors 200 -compress RLE 'bmp3:" + dir + "/x.bmp'", "x.bmp", false},
      {"RGB565", "convert '" + photo + "' -define bmp:subtype=RGB565 '" + dir + "/x.bmp'", "x.bmp", false},
      {"ARGB1555", "convert '" + withAlpha + "' -define bmp:subtype=ARGB1555 '" + dir + "/x.bmp'", "x.bmp", false},
      {"32-bit with alpha", "convert '" + withAlpha + "' '" + dir + "/x.bmp'", "x.bmp", false},
      {"ARGB4444", "convert '" + withAlpha + "' -define bmp:subtype=ARGB4444 '" + dir + "/x.bmp'", "x.bmp", true},
      {"RLE TGA", "convert '" + photo + "' -compress RLE '" + dir + "/x.tga'", "x.tga", false},
      {"RLE TGA with alpha", "convert '" + withAlpha + "' -compress RLE '" + dir + "/x.tga'", "x.tga", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/" + c.file;
    ASSERT_TRUE(Shell(c.make)) << c.make;
    // The reference is decoded from the converted file, not taken from the source, because 200
    // colours or 5-bit fields have already lost detail. `-alpha off` keeps the colours unblended
    // in the PPM.
    ASSERT_TRUE(Shell("convert '" + path + "' -alpha off 'ppm:" + dir + "/want.ppm'"));
    Image want = ReadPnm(dir + "/want.ppm");
    ASSERT_GT(want.width, 0);
    int32_t code;
    bool tga = c.file == "x.tga";
    Image got = tga ? LoadTga(path, &code) : LoadBmp(path, &code);
    ASSERT_EQ(code, IMG_OK);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    for (size_t i = 0; i < got.pixels.size(); ++i) {
      // ImageMagick writes a TGA's top row first while its header says bottom-left origin, and
      // reads it back the same way; netpbm and we take the first row as the bottom one.
      size_t y = i / size_t(want.width), x = i % size_t(want.width);
      // With 37 rows, loaded row 0 is compared with reference row 36. BMP rows need no flip.
      uint32_t w = want.pixels[tga ? (size_t(want.height) - 1 - y) * size_t(want.width) + x : i];
      // Copies each colour's high four bits into its low four, so 0xA0 becomes 0xAA; the top byte
      // stays 0xFF.
      if (c.fourBits) w = (w & 0xFFF0F0F0) | (w >> 4 & 0x0F0F0F);
      // LoadTga keeps stored alpha while the reference is opaque, so alpha is forced to 255 here;
      // LoadBmp has already done so.
      ASSERT_EQ(tga ? got.pixels[i] | 0xFF000000 : got.pixels[i], w) << i;
    }
  }
}

}  // namespace
