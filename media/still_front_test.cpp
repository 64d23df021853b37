// The still-image front: sniffing and description of every type, loading into rows against what the
// Debian tools decode, the rows a load fills, the savers, and the argument checks.
#include "media/still_front.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/input.h"
#include "media/input_read.h"
#include "media/testing/still_test_images.h"
#include "platform/testing/test_temp_folder.h"
#include "stillimage/tga.h"

namespace {

// A TGA header (18 bytes) with its colour map and pixels.
std::string Tga(uint8_t mapType, uint8_t imageType, uint16_t mapLength, uint8_t depth, uint16_t width,
                uint16_t height, const std::string& rest) {
  // The layout is little-endian: bytes 5 and 6 hold the colour map length (256 becomes 0, 1), byte
  // 7 the bits of a map entry, bytes 12 to 15 the width and height, byte 16 the depth. Byte 17 is
  // 0x20, which puts the first stored row at the top. Without a map the entry size is 0, so
  // callers need only pass a zero length.
  const uint8_t h[18] = {0,     mapType, imageType, 0, 0, uint8_t(mapLength), uint8_t(mapLength >> 8),
                         uint8_t(mapLength ? 24 : 0), 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8),
                         uint8_t(height), uint8_t(height >> 8), depth, 0x20};
  // The length 18 is given explicitly because the header contains zero bytes, which would end a
  // plain C string at once.
  return std::string(reinterpret_cast<const char*>(h), 18) + rest;
}

// Entry i of the map is the triple i, i, i, so an image that is stored as palette indices still
// has to be described as grey with 256 entries.
std::string GreyMappedTga() {
  std::string map, pixels;
  for (int i = 0; i < 256; ++i) map += std::string(3, char(i));
  // One index for each of the 4 × 3 pixels; the largest is 11 × 20 = 220, which fits a byte.
  for (int i = 0; i < 12; ++i) pixels += char(i * 20);
  return Tga(1, 1, 256, 8, 4, 3, map + pixels);
}

// The rows start as 0xCD so that bytes a load leaves alone can be told from bytes it wrote. A
// failed load gives an empty image, which callers detect with bgra.empty().
TestImage Load(const std::string& path, int32_t width, int32_t height, ImageInfo* info = nullptr) {
  TestImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 0xCD)};
  const int32_t result = StillLoad(path.c_str(), image.bgra.data(), width * 4, width, height, info);
  if (result != 0) return {};
  return image;
}

// The two commands run in order, make first. Each decode overwrites the same ref.pam, so a
// fixture's reference must be read before the next one starts.
struct Fixture {
  std::string name;
  std::string make;    // shell command that makes the file from in.pam (or in-grey.pam), in the folder
  std::string decode;  // shell command that decodes it to ref.pam (and alpha.pgm when `alphaFile`)
  bool alphaFile = false;
};

// Each test gets its own folder with three fresh source images. Their odd width matters for BMP:
// 37 pixels of 3 bytes are 111 bytes, so every 24-bit row needs a padding byte to reach a multiple
// of 4.
class StillFrontTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping inside SetUp also keeps the test body from running, so a machine without the tools
    // reports a skip and not a failure.
    if (!TestHaveStillTools()) GTEST_SKIP() << "netpbm, libtiff-tools, libjpeg-turbo-progs or ImageMagick missing";
    TestWritePam(folder.Name("in.pam"), TestPattern(37, 23, 1, true), true);
    TestWritePam(folder.Name("in-rgb.pam"), TestPattern(37, 23, 2, false), false);
    TestWritePam(folder.Name("in-grey.pam"), TestPattern(37, 23, 3, false, true), false);
  }
  // The quotes keep a folder path with spaces in one piece, and the change of folder lets the
  // commands use bare file names.
  std::string In(const std::string& command) { return "cd '" + folder.path.string() + "' && " + command; }
  TestTempFolder folder;
};

}  // namespace

// Files of every kind, made by ImageMagick and the Debian tools, load to the pixels the tools decode.
TEST_F(StillFrontTools, LoadsWhatTheToolsDecode) {
  // References are brought to the 8 bits a load delivers: the 16-bit grey PNG and the 1-bit BMP
  // pass through pamdepth 255. The djpeg references use the integer DCT and plain chroma
  // upsampling, so the loads are held to those settings.
  const std::vector<Fixture> fixtures = {
      {"a.png", "convert in.pam a.png", "pngtopam -alphapam a.png > ref.pam"},
      {"grey16.png", "pamdepth 65535 in-grey.pam | pamtopng > grey16.png", "pngtopam grey16.png | pamdepth 255 > ref.pam"},
      {"pal.png", "pnmquant 7 in-rgb.pam | pnmtopng > pal.png", "pngtopam pal.png > ref.pam"},
      {"a.tga", "convert in.pam a.tga", "tgatoppm -alphaout=alpha.pgm a.tga > ref.pam", true},
      {"rle.tga", "pamtotga -rle in-rgb.pam > rle.tga 2>/dev/null || convert in-rgb.pam -compress rle rle.tga",
       "tgatoppm rle.tga > ref.pam"},
      {"grey.tga", "pamtotga in-grey.pam > grey.tga", "tgatoppm grey.tga > ref.pam"},
      {"map.tga", "convert in-rgb.pam -colors 50 -type Palette map.tga", "tgatoppm map.tga > ref.pam"},
      // tifftopnm and tiff2rgba premultiply unassociated alpha; ImageMagick gives the samples as stored.
      {"lzw.tif", "convert in.pam -compress lzw lzw.tif", "convert lzw.tif ref.pam"},
      {"pack.tif", "convert in-rgb.pam -compress rle pack.tif", "tifftopnm pack.tif > ref.pam"},
      {"grey.tif", "convert in-grey.pam -compress none grey.tif", "tifftopnm grey.tif > ref.pam"},
      {"jpeg.tif", "convert in-rgb.pam -compress jpeg jpeg.tif", "tiff2rgba -c none jpeg.tif rgba.tif && tifftopnm rgba.tif > ref.pam"},
      {"a.bmp", "pamtopnm in-rgb.pam | ppmtobmp > a.bmp", "bmptopnm a.bmp > ref.pam"},
      {"four.bmp", "pnmquant 16 in-rgb.pam | ppmtobmp -bpp=4 > four.bmp", "bmptopnm four.bmp > ref.pam"},
      {"one.bmp", "pamditherbw in-grey.pam | pamtopnm | ppmtobmp -bpp=1 > one.bmp", "bmptopnm one.bmp | pamdepth 255 > ref.pam"},
      {"eight.bmp", "convert in-rgb.pam -colors 200 -type Palette -compress none BMP3:eight.bmp", "bmptopnm eight.bmp > ref.pam"},
      // bmptopnm refuses the run ImageMagick ends an odd-width RLE8 row with; ImageMagick reads it.
      {"rle8.bmp", "convert in-rgb.pam -colors 60 -compress rle BMP3:rle8.bmp", "convert rle8.bmp -alpha off ref.pam"},
      {"a.jpg", "pamtopnm in-rgb.pam | cjpeg -quality 85 > a.jpg", "djpeg -dct int -nosmooth a.jpg > ref.pam"},
      {"grey.jpg", "pamtopnm in-grey.pam | cjpeg > grey.jpg", "djpeg -dct int -nosmooth grey.jpg > ref.pam"},
      {"prog.jpg", "pamtopnm in-rgb.pam | cjpeg -progressive -sample 1x1 > prog.jpg",
       "djpeg -dct int -nosmooth prog.jpg > ref.pam"},
      {"im.jpg", "convert in-rgb.pam -quality 70 im.jpg", "djpeg -dct int -nosmooth im.jpg > ref.pam"},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    // An ASSERT leaves the whole test, not just this round of the loop, so a tool that fails here
    // hides the results of the fixtures after it.
    ASSERT_TRUE(TestRun(In(f.make))) << f.make;
    // Going on after a failed decode could compare the load with a reference left by the fixture
    // before.
    ASSERT_TRUE(TestRun(In(f.decode))) << f.decode;
    // tgatoppm writes alpha to a file of its own, so a.tga needs a second file to complete its
    // reference.
    const TestImage expected = TestReadPnm(folder.Name("ref.pam"), f.alphaFile ? folder.Name("alpha.pgm") : "");
    ASSERT_FALSE(expected.bgra.empty());
    // The zeroed type field means no hint, so each fixture also tests that its type is found from
    // its content.
    ImageInfo info{};
    // The buffer takes its size from the reference, so the load cannot be clipped when the sizes
    // agree; the two checks below catch a file described with another size.
    const TestImage actual = Load(folder.Name(f.name), expected.width, expected.height, &info);
    EXPECT_EQ(TestCompare(expected, actual), "");
    EXPECT_EQ(info.width, expected.width);
    EXPECT_EQ(info.height, expected.height);
  }
}

// What the description says of each layout, and the types found by content.
TEST_F(StillFrontTools, Describes) {
  // ImageMagick picks the output format from the extension, so the PNG is written under a .png
  // name first and then renamed to carry the misleading one.
  ASSERT_TRUE(TestRun(In("convert in.pam photo.tga.png && mv photo.tga.png photo.tga")));
  ASSERT_TRUE(TestRun(In("pamdepth 65535 in-grey.pam | pamtopng > grey16.png && pnmquant 3 in-rgb.pam | pnmtopng > pal.png")));
  ASSERT_TRUE(TestRun(In("convert in.pam -compress lzw a.tif && convert in-grey.pam g.tif")));
  ASSERT_TRUE(TestRun(In("pnmquant 16 in-rgb.pam | ppmtobmp -bpp=4 > four.bmp")));
  ASSERT_TRUE(TestRun(In("pamtopnm in-grey.pam | cjpeg > grey.jpg && pamtopnm in-rgb.pam | cjpeg > rgb.jpg")));
  folder.Write("greymap.tga", GreyMappedTga());
  // True-colour type 2 with 8 bits a pixel is a contradictory layout. The 12 data bytes cover all
  // 4 × 3 pixels, so the refusal is about the layout and not about missing data.
  folder.Write("eightbit.tga", Tga(0, 2, 0, 8, 4, 3, std::string(12, 'x')));
  // Offset 17 is the last header byte. Changing it from 0x20 to 0x40 sets an interleaving bit,
  // while the single 24-bit pixel stays complete.
  folder.Write("interleaved.tga", Tga(0, 2, 0, 24, 1, 1, "abc").replace(17, 1, 1, char(0x40)));
  struct Case {
    std::string name;
    int32_t hint, result, type, bits, alpha, grey, palette;
  };
  // Columns follow Case: hint, result, then the expected type, bits, alpha, grey and palette
  // count. Rows with a wrong hint, such as four.bmp hinted as PNG, show the fallback to content;
  // four.bmp has 2^4 = 16 palette entries.
  const std::vector<Case> cases = {
      {"photo.tga", STILL_TYPE_TGA, 0, STILL_TYPE_PNG, 8, 1, 0, 0},  // the TGA hint fails, the sniff finds PNG
      {"grey16.png", 0, 0, STILL_TYPE_PNG, 16, 0, 1, 0},
      {"pal.png", STILL_TYPE_PNG, 0, STILL_TYPE_PNG, 8, 0, 0, 4},  // 2-bit palette: 2^2 entries
      {"greymap.tga", STILL_TYPE_TGA, 0, STILL_TYPE_TGA, 8, 0, 1, 256},
      {"eightbit.tga", STILL_TYPE_TGA, STILL_ERROR_TGA, 0, 0, 0, 0, 0},
      {"interleaved.tga", 0, STILL_ERROR_TGA, 0, 0, 0, 0, 0},
      {"a.tif", 0, 0, STILL_TYPE_TIF, 8, 1, 0, 0},
      {"g.tif", STILL_TYPE_TIF, 0, STILL_TYPE_TIF, 8, 0, 1, 0},
      {"four.bmp", STILL_TYPE_PNG, 0, STILL_TYPE_BMP, 8, 0, 0, 16},
      {"grey.jpg", 0, 0, STILL_TYPE_JPEG, 8, 0, 1, 0},
      {"rgb.jpg", STILL_TYPE_JPEG, 0, STILL_TYPE_JPEG, 8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageInfo info;
    // Filling the record with 0x55 exposes a field that the description does not set: hasAlpha
    // would read 0x55555555 and not 0.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(StillGetInfo(folder.Name(c.name).c_str(), c.hint, &info), c.result);
    // After an expected failure the record's content is not checked.
    if (c.result) continue;
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.bitsPerChannel, c.bits);
    EXPECT_EQ(info.hasAlpha, c.alpha);
    EXPECT_EQ(info.isGrey, c.grey);
    EXPECT_EQ(info.paletteCount, c.palette);
    // The last entry is checked even for palettes of 4 or 16 colours, so the fourth byte must be
    // 255 throughout the table, beyond paletteCount too.
    if (c.palette) {
      EXPECT_EQ(info.palette[255][3], 255);
    }
  }
  // A grey JPEG loads as B = G = R with opaque alpha.
  const TestImage grey = Load(folder.Name("grey.jpg"), 37, 23);
  ASSERT_FALSE(grey.bgra.empty());
  for (size_t i = 0; i < grey.bgra.size(); i += 4) {
    ASSERT_EQ(grey.bgra[i], grey.bgra[i + 1]);
    ASSERT_EQ(grey.bgra[i], grey.bgra[i + 2]);
    ASSERT_EQ(grey.bgra[i + 3], 255);
  }
}

// A load fills min(image, buffer) rows and columns and nothing else; a negative pitch fills the
// rows bottom-up.
TEST_F(StillFrontTools, FillsTheRowsThatFit) {
  // At 100 × 50 the image is wider but lower than the 64 × 64 buffer used below, so one load tests
  // both limits: columns are cut at 64 and rows end at 50.
  TestWritePam(folder.Name("big.pam"), TestPattern(100, 50, 4, false), false);
  ASSERT_TRUE(TestRun(In("pamtopnm big.pam | ppmtobmp > big.bmp && pamtopnm big.pam | cjpeg > big.jpg")));
  for (const char* name : {"big.bmp", "big.jpg"}) {
    SCOPED_TRACE(name);
    const TestImage whole = Load(folder.Name(name), 100, 50);
    ASSERT_FALSE(whole.bgra.empty());
    const TestImage part = Load(folder.Name(name), 64, 64);
    ASSERT_FALSE(part.bgra.empty());
    // Rows 0 to 49 must equal the left 64 columns of the whole image; rows 50 to 63 must still
    // hold the 0xCD that Load put there.
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x)
        for (int32_t c = 0; c < 4; ++c)
          ASSERT_EQ(part.Row(y)[4 * x + c], y < 50 ? whole.Row(y)[4 * x + c] : 0xCD) << x << "," << y;
    std::vector<uint8_t> flipped(100 * 50 * 4);
    // The base is the last row in memory, at 49 × 400 = 19600. Image row 0 goes there, and row 49
    // lands at offset 0 after 49 steps of -400.
    ASSERT_EQ(StillLoad(folder.Name(name).c_str(), flipped.data() + 49 * 400, -400, 100, 50, nullptr), 0);
    for (int32_t y = 0; y < 50; ++y)
      ASSERT_EQ(std::memcmp(flipped.data() + (49 - y) * 400, whole.Row(y), 400), 0) << y;
  }
}

// Saved BMP and JPEG files read in the Debian tools without warnings; the BMP exactly, alpha dropped.
TEST_F(StillFrontTools, SavesBmpAndJpeg) {
  // The width 33 makes a BMP row of 99 bytes, which has to be padded to 100, and the pattern has
  // alpha for the savers to drop.
  const TestImage image = TestPattern(33, 17, 5, true);
  ASSERT_EQ(StillSaveBmp(folder.Name("s.bmp").c_str(), image.bgra.data(), 33 * 4, 33, 17), 0);
  ASSERT_TRUE(TestRun(In("bmptopnm -quiet s.bmp > ref.pam"), true));
  // A 24-bit file holds no alpha, so the expected copy gets 255 in each fourth byte before the
  // comparison.
  TestImage opaque = image;
  for (size_t i = 3; i < opaque.bgra.size(); i += 4) opaque.bgra[i] = 255;
  EXPECT_EQ(TestCompare(opaque, TestReadPnm(folder.Name("ref.pam"))), "");
  ASSERT_EQ(StillSaveJpeg(folder.Name("s.jpg").c_str(), image.bgra.data(), 33 * 4, 33, 17, 90), 0);
  ASSERT_TRUE(TestRun(In("djpeg -dct int -nosmooth s.jpg > ref.pam"), true));
  // JPEG loses detail, so the saved file is not compared with the source pattern; djpeg's decoding
  // of it is compared with the front's.
  EXPECT_EQ(TestCompare(TestReadPnm(folder.Name("ref.pam")), Load(folder.Name("s.jpg"), 33, 17)), "");
}

// The input reader's still probes take every type and deliver what the front loads.
TEST_F(StillFrontTools, InputReaderTakesEveryType) {
  ASSERT_TRUE(TestRun(In("convert in-rgb.pam a.tga && convert in-rgb.pam a.tif && pamtopnm in-rgb.pam | ppmtobmp > a.bmp "
                         "&& pamtopnm in-rgb.pam | cjpeg > a.jpg && convert in-rgb.pam a.png")));
  // Each file is paired with the exact format text the reader must report, which shows that the
  // matching probe took it.
  const std::pair<const char*, const char*> stills[] = {{"a.tga", "TGA still image"}, {"a.tif", "TIF still image"},
                                                        {"a.bmp", "BMP still image"}, {"a.jpg", "JPEG still image"},
                                                        {"a.png", "PNG still image"}};
  for (const auto& [name, text] : stills) {
    SCOPED_TRACE(name);
    InputRecord* r = InputOpen(folder.Name(name).c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->formatText, text);
    ASSERT_TRUE(InputReadFrame(r));
    ASSERT_EQ(r->outputWidth, 37u);
    ASSERT_EQ(r->outputHeight, 23u);
    // Without alpha asked for, the fourth byte is the reader's; B, G, R are the front's.
    const TestImage expected = Load(folder.Name(name), 37, 23);
    // Rows are found through the record's own pitch, which may be larger than 37 × 4.
    for (uint32_t y = 0; y < 23; ++y)
      for (uint32_t x = 0; x < 37; ++x)
        ASSERT_EQ(std::memcmp(static_cast<const uint8_t*>(r->outputBuffer) + size_t(y) * uint32_t(r->outputPitch) + 4 * x,
                              expected.Row(int32_t(y)) + 4 * x, 3),
                  0)
            << x << "," << y;
    InputClose(r);
  }
}

// Argument checks, unknown types, and files that are not what they say or are cut short.
TEST(StillFront, BadArgumentsAndFiles) {
  // This test uses no fixture and no outside tools, so it also runs where the StillFrontTools
  // tests are skipped.
  TestTempFolder folder;
  const std::string one = folder.Name("one.tga"), missing = folder.Name("missing.png");
  folder.Write("one.tga", "x");
  folder.Write("empty.bmp", "");
  // Room for four rows of 16 bytes, exactly a 4 × 4 image; the pitch checks below are measured
  // against that 16.
  uint8_t pixels[16 * 4] = {};
  ImageInfo info{};
  // A one-byte file and a missing file are sniffed as TGA and fail in the TGA reader.
  ImgTgaInfo tga;
  // The expected value is whatever the TGA reader itself answers, so the test pins down that its
  // code is passed on unchanged, without fixing the number.
  EXPECT_EQ(StillGetInfo(one.c_str(), 0, &info), ImgTgaGetInfo(one.c_str(), &tga));
  EXPECT_LT(StillGetInfo(one.c_str(), 0, &info), 0);
  // The PNG hint fails first, and the code that comes back is that of the second attempt, not of
  // the PNG one.
  EXPECT_EQ(StillGetInfo(missing.c_str(), STILL_TYPE_PNG, &info), ImgTgaGetInfo(missing.c_str(), &tga));
  EXPECT_LT(StillLoad(missing.c_str(), pixels, 16, 4, 4, nullptr), 0);
  struct Case {
    const char* what;
    int32_t result, expected;
  };
  const char* name = one.c_str();
  // The calls run while this array is built, in the order listed, and the loop below only
  // compares. The values sit just past the limits: types 0 and 6 around the valid 1 to 5, and
  // pitches of 15 and -15 where 4 pixels need 16.
  const Case cases[] = {
      {"info without a name", StillGetInfo(nullptr, 0, &info), STILL_ERROR_NULL},
      {"info without a record", StillGetInfo(name, 0, nullptr), STILL_ERROR_NULL},
      {"load without a name", StillLoad(nullptr, pixels, 16, 4, 4, nullptr), STILL_ERROR_NULL},
      {"load without rows", StillLoad(name, nullptr, 16, 4, 4, nullptr), STILL_ERROR_NULL},
      {"load of zero width", StillLoad(name, pixels, 16, 0, 4, nullptr), STILL_ERROR_SIZE},
      {"load of zero height", StillLoad(name, pixels, 16, 4, 0, nullptr), STILL_ERROR_SIZE},
      {"load with a short pitch", StillLoad(name, pixels, 15, 4, 4, nullptr), STILL_ERROR_SIZE},
      {"load with a short negative pitch", StillLoad(name, pixels + 48, -15, 4, 4, nullptr), STILL_ERROR_SIZE},
      {"unknown type", StillInfoByType(6, name, &info), STILL_ERROR_TYPE},
      {"type 0", StillInfoByType(0, name, &info), STILL_ERROR_TYPE},
      {"DIB load of a PNG", StillLoadDib(STILL_TYPE_PNG, name, &info, pixels, 16, 4, 4), STILL_ERROR_TYPE},
      {"BMP save without rows", StillSaveBmp(folder.Name("x.bmp").c_str(), nullptr, 16, 4, 4), STILL_ERROR_NULL},
      {"JPEG save with a short pitch", StillSaveJpeg(folder.Name("x.jpg").c_str(), pixels, 12, 4, 4, 90),
       STILL_ERROR_SIZE},
      {"BMP save of zero height", StillSaveBmp(folder.Name("x.bmp").c_str(), pixels, 16, 4, 0), STILL_ERROR_SIZE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // Both BMP saves above were refused, and a refused save must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(folder.Name("x.bmp")));

  // Zero-byte files, a folder, and every kind cut short answer a code without reading out of bounds.
  const TestImage image = TestPattern(40, 30, 6, true);
  // A folder with an image's name exists but cannot be read as a file, which is a different
  // failure from a missing name.
  std::filesystem::create_directory(folder.Name("folder.png"));
  std::vector<std::string> names = {"empty.bmp", "folder.png"};
  ASSERT_EQ(StillSaveBmp(folder.Name("whole.bmp").c_str(), image.bgra.data(), 160, 40, 30), 0);
  ASSERT_EQ(StillSaveJpeg(folder.Name("whole.jpg").c_str(), image.bgra.data(), 160, 40, 30, 80), 0);
  for (const char* whole : {"whole.bmp", "whole.jpg"}) {
    const std::string bytes = folder.Read(whole);
    // The cuts fall inside the first bytes, inside the BMP headers (20 bytes, where the file
    // header alone takes 14), in the middle, and just before the end, where a JPEG has its
    // two-byte end marker.
    for (size_t cut : {size_t(3), size_t(20), bytes.size() / 2, bytes.size() - 2}) {
      // The cut length goes in front, as in 3whole.bmp, so the names differ and keep their
      // extension.
      const std::string cutName = std::to_string(cut) + whole;
      folder.Write(cutName, bytes.substr(0, cut));
      names.push_back(cutName);
    }
  }
  std::vector<uint8_t> rows(40 * 30 * 4);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    ImageInfo described{};
    const int32_t result = StillLoad(folder.Name(n).c_str(), rows.data(), 160, 40, 30, &described);
    // Only the empty file and the folder must fail. A cut file may load in part or be refused, so
    // for those the test asks only that the call returns.
    if (n == "empty.bmp" || n == "folder.png") {
      EXPECT_LT(result, 0);
    }
  }
}
