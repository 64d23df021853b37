/*
 * Compares the PNG reader with two references: libpng's decode of the same bytes, and pixels or
 * error codes worked out by hand. Test files come either from a conformance suite on disk or from
 * chunks put together in memory, where one field can be made wrong while the rest stays valid.
 * Most loads go through LoadMemory, which hands back the return code, the detail code and the
 * pixel buffer together. The buffer starts with a known fill, so a test can also prove which
 * pixels were left alone. Tests that need the suite skip themselves when its folder yields no
 * files.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/test_temp_folder.h"
#include "stillimage/png.h"
#include "stillimage/testing/png_test_util.h"

namespace {

const std::string kSuite = std::string(ZEL_TESTDATA_DIR) + "/pngsuite";

// An unreadable folder gives an empty list, which the callers take as the sign to skip. The names
// are sorted because readdir returns them in no fixed order.
std::vector<std::string> SuiteFiles() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(kSuite.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      // The length test keeps the subtraction from wrapping below zero and also drops a file named
      // just ".png".
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Loaded {
  int32_t code;
  int32_t lastError;
  std::vector<uint32_t> pixels;
};

// Loads with tightly packed rows, a pitch of width * 4 bytes. Pixels the reader does not write
// keep the fill value, which the failure and clipping tests rely on.
Loaded LoadMemory(const Bytes& file, int32_t width, int32_t height, uint32_t fill = 0x5A5A5A5A) {
  Loaded l{0, 0, std::vector<uint32_t>(size_t(width) * height, fill)};
  l.code = ImgPngLoadFrom({nullptr, file.data(), uint32_t(file.size())}, l.pixels.data(), width * 4, width, height);
  // Read straight after the load, before another library call can replace the shared value.
  l.lastError = ImgThread().lastError;
  return l;
}

TEST(PngReadTest, SuiteLoadsAsLibpngDecodes) {
  std::vector<std::string> names = SuiteFiles();
  if (names.empty()) GTEST_SKIP() << "PNG conformance suite not found in " << kSuite;
  int compared = 0;
  for (const std::string& name : names) {
    // Names starting with x are the suite's damaged files; the next test covers those it expects a
    // particular result for.
    if (name[0] == 'x') continue;
    SCOPED_TRACE(name);
    Bytes file = ReadFile(kSuite + "/" + name);
    Reference ref = DecodeWithLibpng(file);
    ASSERT_TRUE(ref.ok);
    ImgPngInfo info;
    ASSERT_EQ(ImgPngGetInfo((kSuite + "/" + name).c_str(), &info), IMG_OK);
    EXPECT_EQ(uint32_t(info.width), ref.width);
    EXPECT_EQ(uint32_t(info.height), ref.height);
    EXPECT_EQ(info.bitDepth, ref.depth);
    EXPECT_EQ(info.colourType, ref.colourType);
    EXPECT_EQ(info.interlaced, ref.interlace);
    // Through the file path and from memory alike.
    std::vector<uint32_t> pixels(ref.pixels.size());
    ASSERT_EQ(ImgPngLoad((kSuite + "/" + name).c_str(), pixels.data(), int32_t(ref.width) * 4, int32_t(ref.width),
                         int32_t(ref.height)), IMG_OK);
    EXPECT_EQ(pixels, ref.pixels);
    Loaded l = LoadMemory(file, int32_t(ref.width), int32_t(ref.height));
    ASSERT_EQ(l.code, IMG_OK);
    EXPECT_EQ(l.pixels, ref.pixels);
    ++compared;
  }
  // Guards against a pass on a nearly empty folder, where the loop would compare little or
  // nothing.
  EXPECT_GT(compared, 150);
}

TEST(PngReadTest, CorruptSuiteFilesGiveTheirDetailCodes) {
  struct Case {
    const char* name;
    int32_t code, lastError;
  } cases[] = {
      {"xs1n0g01.png", IMG_PNG_FAULT, IMG_PNG_SIGNATURE},  {"xs2n0g01.png", IMG_PNG_FAULT, IMG_PNG_SIGNATURE},
      {"xs4n0g01.png", IMG_PNG_FAULT, IMG_PNG_SIGNATURE},  {"xs7n0g01.png", IMG_PNG_FAULT, IMG_PNG_SIGNATURE},
      {"xcrn0g04.png", IMG_PNG_FAULT, IMG_PNG_SIGNATURE},  {"xlfn0g04.png", IMG_PNG_FAULT, IMG_PNG_SIGNATURE},
      {"xhdn0g08.png", IMG_PNG_FAULT, IMG_PNG_CRC},        {"xc1n0g08.png", IMG_PNG_FAULT, IMG_PNG_COLOUR_TYPE},
      {"xc9n2c08.png", IMG_PNG_FAULT, IMG_PNG_COLOUR_TYPE}, {"xd0n2c08.png", IMG_PNG_FAULT, IMG_PNG_BIT_DEPTH},
      {"xd3n2c08.png", IMG_PNG_FAULT, IMG_PNG_BIT_DEPTH},  {"xd9n2c08.png", IMG_PNG_FAULT, IMG_PNG_BIT_DEPTH},
      {"xdtn0g01.png", IMG_PNG_FAULT, IMG_PNG_INFLATE},
      // IDAT chunk CRCs are never compared; the zlib stream inside is intact, so this one loads.
      {"xcsn0g01.png", IMG_OK, 0},
  };
  if (SuiteFiles().empty()) GTEST_SKIP() << "PNG conformance suite not found in " << kSuite;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = ReadFile(kSuite + "/" + c.name);
    // ReadFile returns no bytes for a missing file; stopping here keeps that from looking like a
    // reader error.
    ASSERT_FALSE(file.empty());
    // The size must be that of the suite images, since the one case that loads is compared with
    // the whole 32 x 32 reference.
    Loaded l = LoadMemory(file, 32, 32);
    EXPECT_EQ(l.code, c.code);
    EXPECT_EQ(l.lastError, c.lastError);
    if (c.code == IMG_OK) {
      // The file with the bad IDAT CRC must give the same picture as its undamaged counterpart.
      EXPECT_EQ(l.pixels, DecodeWithLibpng(ReadFile(kSuite + "/basn0g01.png")).pixels);
    }
  }
}

// Truncating a file anywhere, at chunk boundaries and inside chunks, ends in an error.
TEST(PngReadTest, TruncatedFilesFail) {
  Bytes raw;
  for (int y = 0; y < 8; ++y) {
    // The filter byte runs 0, 1, 2, 3, 4, 0, 1, 2 over the eight rows, so each PNG filter type is
    // used.
    raw.push_back(uint8_t(y % 5));
    for (int x = 0; x < 8 * 3; ++x) raw.push_back(uint8_t(x * 7 + y));
  }
  // The two extra chunks stand before IDAT, so the cuts below also fall inside ancillary chunks
  // and between them.
  Bytes file = PngFile(PngIhdr(8, 8, 8, 2), raw, {{"tEXt", {'K', 0, 'v'}}, {"gAMA", {0, 0, 0xB1, 0x8F}}});
  // The whole file has to load first; otherwise the failures below would prove nothing about
  // truncation.
  ASSERT_EQ(LoadMemory(file, 8, 8).code, IMG_OK);
  // IEND ends the walk at its header: the CRC after it is not read.
  for (size_t size = 0; size < file.size() - 4; ++size) {
    SCOPED_TRACE(size);
    std::vector<uint32_t> pixels(64);
    EXPECT_EQ(ImgPngLoadFrom({nullptr, file.data(), uint32_t(size)}, pixels.data(), 32, 8, 8), IMG_PNG_FAULT);
    ImgPngInfo info;
    // The scan must fail at the same cuts, including those after IDAT, so it cannot stop once it
    // has the header.
    EXPECT_EQ(ImgPngScan({nullptr, file.data(), uint32_t(size)}, &info, nullptr), IMG_PNG_FAULT);
  }
}

// Gives height * (1 + rowBytes) bytes, each row led by its filter byte. Rows(2, 4, 0, 1) is 0, 1,
// 32, 63, 94, then 0, 18, 49, 80, 111; larger values wrap at 256.
Bytes Rows(int height, int rowBytes, uint8_t filter, uint8_t seed) {
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(filter);
    for (int x = 0; x < rowBytes; ++x) raw.push_back(uint8_t(seed + x * 31 + y * 17));
  }
  return raw;
}

// Each case spoils one thing in a 4 x 2 grey image of 8 bits, whose correct filtered data is 10
// bytes. PngChunk computes length and CRC from the data it is given, so a bad field is not masked
// by a CRC error.
TEST(PngReadTest, BadStructureGivesItsDetailCode) {
  Bytes ihdr = PngIhdr(4, 2, 8, 0);
  Bytes raw = Rows(2, 4, 0, 1);
  struct Case {
    const char* what;
    Bytes file;
    int32_t lastError;
  };
  std::vector<Case> cases;
  {
    Bytes f = PngSignature();
    PngChunk(f, "IHDR", ihdr);
    Bytes z = Zlib(raw);
    // The stream is cut after 5 bytes and continues after tIME. Both parts are intact, so the
    // error comes from the IDAT chunks not being consecutive.
    PngChunk(f, "IDAT", Bytes(z.begin(), z.begin() + 5));
    PngChunk(f, "tIME", Bytes(7, 1));
    PngChunk(f, "IDAT", Bytes(z.begin() + 5, z.end()));
    PngChunk(f, "IEND", {});
    cases.push_back({"IDAT run broken by another chunk", f, IMG_PNG_INFLATE});
  }
  // One row is 5 filtered bytes where the header calls for 10.
  cases.push_back({"stream one row short", PngFile(ihdr, Rows(1, 4, 0, 1)), IMG_PNG_INFLATE});
  // The 11th byte lies beyond the image, and surplus data is refused just as missing data is.
  cases.push_back({"stream one byte long", PngFile(ihdr, [&] { Bytes r = raw; r.push_back(0); return r; }()),
                   IMG_PNG_INFLATE});
  // An upper-case first letter marks a chunk as critical, so a reader that does not know it may
  // not skip it.
  cases.push_back({"unknown critical chunk", PngFile(ihdr, raw, {{"CRIT", {1, 2}}}), IMG_PNG_UNKNOWN_CRITICAL});
  cases.push_back({"IHDR of 12 bytes", PngFile(Bytes(ihdr.begin(), ihdr.end() - 1), raw), IMG_PNG_IHDR_LENGTH});
  cases.push_back({"zero width", PngFile(PngIhdr(0, 2, 8, 0), raw), IMG_PNG_ZERO_SIZE});
  // Depth 16 is legal for other colour types, so this has a different code from a depth that is
  // never valid.
  cases.push_back({"16-bit palette", PngFile(PngIhdr(4, 2, 16, 3), raw), IMG_PNG_DEPTH_FOR_TYPE});
  cases.push_back({"interlace method 2", PngFile(PngIhdr(4, 2, 8, 0, 2), raw), IMG_PNG_INTERLACE});
  {
    Bytes h = ihdr;
    h[10] = 1;
    cases.push_back({"compression method 1", PngFile(h, raw), IMG_PNG_COMPRESSION});
    // Starts again from the good header, so that the filter method is the one wrong byte.
    h = ihdr;
    h[11] = 1;
    cases.push_back({"filter method 1", PngFile(h, raw), IMG_PNG_FILTER_METHOD});
  }
  {
    Bytes f = PngFile(ihdr, raw, {{"gAMA", {0, 0, 0xB1, 0x8F}}});
    // Counted from the end: 12 bytes of IEND, then IDAT with 12 bytes of framing around its
    // stream, then one more byte back.
    f[f.size() - 12 - 12 - Zlib(raw).size() - 1] ^= 1;  // last byte of gAMA's CRC
    cases.push_back({"ancillary CRC mismatch", f, IMG_PNG_CRC});
  }
  // The chunk's CRC is correct, but it has 4 bytes where pHYs needs 9; this is reported under the
  // CRC code as well.
  cases.push_back({"pHYs shorter than its fields", PngFile(ihdr, raw, {{"pHYs", {0, 0, 0, 1}}}), IMG_PNG_CRC});
  {
    Bytes f = PngFile(ihdr, raw);
    // An empty IEND takes exactly 12 bytes: length, type and CRC.
    f.resize(f.size() - 12);
    cases.push_back({"no IEND", f, IMG_PNG_READ});
    f = PngSignature();
    PngChunk(f, "IEND", {});
    // Without an IHDR the size stays zero, so the expected code is the one for zero width.
    cases.push_back({"no IHDR", f, IMG_PNG_ZERO_SIZE});
  }
  {
    // IDAT claims 2 GiB: bounded by the file, never allocated.
    Bytes f = PngFile(ihdr, raw);
    // Offset 33 is the high byte of the IDAT length: 8 bytes of signature plus 25 of IHDR chunk.
    f[33] = 0x7F;
    cases.push_back({"IDAT longer than the file", f, IMG_PNG_READ});
  }
  // 60000 x 60000 RGBA: refused before any allocation (over the budget, and too little data).
  cases.push_back({"huge header", PngFile(PngIhdr(60000, 60000, 8, 6), raw), IMG_PNG_MEMORY});
  // The header asks for 20000 * 20001 filtered bytes and the stream holds 10; the expected
  // complaint is about the stream, not about memory.
  cases.push_back({"large header, tiny stream", PngFile(PngIhdr(20000, 20000, 8, 0), raw), IMG_PNG_INFLATE});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = LoadMemory(c.file, 4, 2);
    // Running out of the memory budget has its own return code; the other cases share the general
    // one and differ in lastError.
    EXPECT_EQ(l.code, c.lastError == IMG_PNG_MEMORY ? IMG_NO_MEMORY : IMG_PNG_FAULT);
    EXPECT_EQ(l.lastError, c.lastError);
    // A failed load must not have written a single pixel.
    EXPECT_EQ(l.pixels, std::vector<uint32_t>(8, 0x5A5A5A5A));
  }
}

// Blue sits in the lowest byte: Bgra(1, 3, 5, 0) is 0x00010305.
uint32_t Bgra(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return b | g << 8 | r << 16 | a << 24; }

// The byte 0b00011011 holds the 2-bit samples 0, 1, 2, 3, high bits first. As grey they scale by
// 85 to 0, 85, 170, 255; as palette data they are indexes. In the Adam7 case the stream order is
// 11, 33, 22, because pass 1 carries row 0, pass 5 row 2 and pass 7 row 1.
TEST(PngReadTest, SamplesConvertByLayout) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"grey 2-bit ramp", PngFile(PngIhdr(4, 1, 2, 0), {0, 0b00011011}),
       {Bgra(0, 0, 0, 255), Bgra(85, 85, 85, 255), Bgra(170, 170, 170, 255), Bgra(255, 255, 255, 255)}},
      // Three palette entries, two tRNS bytes: index 2 is opaque, index 3 (no entry) black.
      {"palette with short tRNS",
       PngFile(PngIhdr(4, 1, 2, 3), {0, 0b00011011}, {{"PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}}, {"tRNS", {0, 128}}}),
       {Bgra(10, 20, 30, 0), Bgra(40, 50, 60, 128), Bgra(70, 80, 90, 255), Bgra(0, 0, 0, 255)}},
      // The key compares all 16 bits though only high bytes are delivered.
      {"16-bit RGB key", PngFile(PngIhdr(2, 1, 16, 2), {0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7}, {{"tRNS", {1, 2, 3, 4, 5, 6}}}),
       {Bgra(1, 3, 5, 0), Bgra(1, 3, 5, 255)}},
      {"grey 8 key", PngFile(PngIhdr(2, 1, 8, 0), {0, 9, 10}, {{"tRNS", {0, 9}}}), {Bgra(9, 9, 9, 0), Bgra(10, 10, 10, 255)}},
      {"filter byte 5 leaves the row", PngFile(PngIhdr(2, 1, 8, 4), {5, 1, 2, 3, 4}), {Bgra(1, 1, 1, 2), Bgra(3, 3, 3, 4)}},
      {"grey and alpha 16", PngFile(PngIhdr(1, 1, 16, 4), {0, 0xAB, 0xCD, 0x12, 0x34}), {Bgra(0xAB, 0xAB, 0xAB, 0x12)}},
      // Unknown ancillary chunk skipped; Adam7 of width 1: passes 2, 4 and 6 are empty.
      {"Adam7 width 1", PngFile(PngIhdr(1, 3, 8, 0, 1), {0, 11, 0, 33, 0, 22}, {{"zzZz", {1, 2, 3}}}),
       {Bgra(11, 11, 11, 255), Bgra(22, 22, 22, 255), Bgra(33, 33, 33, 255)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three pixels stand for the 1 x 3 Adam7 image and other counts for a single row, so a new
    // case of one row with three pixels would need its own size.
    int32_t width = int32_t(c.expected.size()) == 3 ? 1 : int32_t(c.expected.size());
    int32_t height = int32_t(c.expected.size()) / width;
    Loaded l = LoadMemory(c.file, width, height);
    ASSERT_EQ(l.code, IMG_OK);
    EXPECT_EQ(l.pixels, c.expected);
    Reference ref = DecodeWithLibpng(c.file);
    // libpng may refuse a file that the reader accepts, such as the row with filter byte 5; then
    // the values written by hand are the sole check.
    if (ref.ok) {
      EXPECT_EQ(l.pixels, ref.pixels);
    }
  }
}

TEST(PngReadTest, LoadFillsOnlyTheCommonPartOfBufferAndImage) {
  std::vector<uint32_t> image(25);
  // Pixel i gets alpha i + 1 and red, green and blue at 2, 3 and 4 times that. With i up to 24 no
  // byte overflows, so pixels are distinct and swapped channels show.
  for (int i = 0; i < 25; ++i) image[i] = 0x01020304u * uint32_t(i + 1);
  for (bool interlace : {false, true}) {
    Bytes file = EncodeWithLibpng(image, 5, 5, true, interlace);
    Reference ref = DecodeWithLibpng(file);
    ASSERT_TRUE(ref.ok);
    // One buffer is smaller than the 5 x 5 image and one larger in both directions: the image must
    // be clipped, not scaled, and the surplus must keep its fill.
    for (auto [w, h] : {std::pair{3, 2}, std::pair{7, 6}}) {
      SCOPED_TRACE(testing::Message() << interlace << " " << w << "x" << h);
      Loaded l = LoadMemory(file, w, h);
      ASSERT_EQ(l.code, IMG_OK);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(l.pixels[y * w + x], x < 5 && y < 5 ? ref.pixels[y * 5 + x] : 0x5A5A5A5Au) << x << "," << y;
    }
    // Rows running upwards in memory.
    std::vector<uint32_t> up(25);
    // The pointer names the first pixel of the last row and the pitch of -20 bytes steps back one
    // row of 5 pixels, so image row y lands in buffer row 4 - y.
    ASSERT_EQ(ImgPngLoadFrom({nullptr, file.data(), uint32_t(file.size())}, &up[20], -20, 5, 5), IMG_OK);
    for (int y = 0; y < 5; ++y) {
      EXPECT_TRUE(std::equal(&up[(4 - y) * 5], &up[(4 - y) * 5 + 5], &ref.pixels[y * 5]));
    }
  }
}

TEST(PngReadTest, ArgumentsAndSourcesAreChecked) {
  Bytes file = PngFile(PngIhdr(2, 2, 8, 0), Rows(2, 2, 0, 0));
  ImgSource memory{nullptr, file.data(), uint32_t(file.size())};
  uint32_t pixels[4];
  EXPECT_EQ(ImgPngLoadFrom(memory, nullptr, 8, 2, 2), IMG_NULL_POINTER);
  EXPECT_EQ(ImgPngLoadFrom(memory, pixels, 8, 0, 2), IMG_BAD_SIZE);
  EXPECT_EQ(ImgPngLoadFrom(memory, pixels, 8, 2, 0), IMG_BAD_SIZE);
  // Two pixels take 8 bytes, so a pitch of 7 bytes is too small in either direction.
  EXPECT_EQ(ImgPngLoadFrom(memory, pixels, -7, 2, 2), IMG_BAD_SIZE);
  EXPECT_EQ(ImgPngLoad("/nonexistent/a.png", pixels, 8, 2, 2), IMG_CANNOT_OPEN);
  ImgPngInfo info;
  EXPECT_EQ(ImgPngGetInfo("/nonexistent/a.png", &info), IMG_CANNOT_OPEN);
  // A source with neither path nor data gives the same code as a file that cannot be opened.
  EXPECT_EQ(ImgPngLoadFrom({nullptr, nullptr, 0}, pixels, 8, 2, 2), IMG_CANNOT_OPEN);
}

TEST(PngReadTest, ScanFillsInfoPaletteAndText) {
  // These 6 filtered bytes are fewer than the 9 that an interlaced 3 x 2 image of 4 bits needs.
  // The scan must still return IMG_OK, as it does not measure the stream.
  Bytes file = PngFile(PngIhdr(3, 2, 4, 3, 1), Rows(2, 2, 0, 0),
                       {{"PLTE", {1, 2, 3, 4, 5, 6}},
                        {"tRNS", {200, 7, 9}},
                        {"pHYs", {0, 0, 0x0B, 0xB8, 0, 0, 0x0B, 0xB9, 1}},
                        {"oFFs", {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 3, 0}},
                        {"gAMA", {0, 0, 0xB1, 0x8F}},
                        {"sBIT", {4, 5, 6}},
                        {"tEXt", {'A', 'u', 't', 'h', 'o', 'r', 0, 'm', 'e'}},
                        {"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'P', 'i', 'c'}}});
  ImgPngInfo info;
  ImgPngScanRecord scan = {};
  // Picks the text chunk to report; the Author chunk comes first and has to be passed over.
  scan.textKeyword = "Title";
  ASSERT_EQ(ImgPngScan({nullptr, file.data(), uint32_t(file.size())}, &info, &scan), IMG_OK);
  EXPECT_EQ(info.layout, IMG_PNG_PALETTE4);
  EXPECT_EQ(info.descriptorDepth, 8);
  EXPECT_EQ(info.bitsPerPixel, 4);
  // Three pixels of 4 bits are 12 bits, rounded up to 2 bytes.
  EXPECT_EQ(info.rowBytes, 2);
  EXPECT_EQ(info.interlaced, 1);
  EXPECT_EQ(info.trnsValues[0], 1);  // index of the lowest alpha
  EXPECT_EQ(info.trnsCount, 1);
  EXPECT_EQ(scan.paletteTrnsCount, 3u);
  EXPECT_EQ(info.physX, 3000u);
  EXPECT_EQ(info.physY, 3001u);
  // Offsets are signed: 0xFFFFFFFE reads as -2.
  EXPECT_EQ(info.offsX, -2);
  EXPECT_EQ(info.gamma, 45455u);
  EXPECT_EQ(info.sbit[2], 6);
  EXPECT_EQ(scan.textLength, 3u);
  // textOffset counts from the start of the file and points past the keyword and its zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[scan.textOffset]), 3), "Pic");
  EXPECT_STREQ(scan.textKeyword, "Title");

  TestTempFolder folder;
  std::string path = folder.Name("p.png");
  WriteFile(path, file);
  uint8_t palette[1024];
  ASSERT_EQ(ImgPngGetPalette(path.c_str(), palette), 2);
  // Entries come out as blue, green, red, zero, so the file's 1, 2, 3 becomes 3, 2, 1, 0; the tRNS
  // values do not appear in the fourth byte.
  EXPECT_EQ(std::vector<uint8_t>(palette, palette + 8), (std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 0}));
  WriteFile(path, PngFile(PngIhdr(2, 2, 8, 0), Rows(2, 2, 0, 0)));
  // A grey image has no palette, which counts as zero entries and not as an error.
  EXPECT_EQ(ImgPngGetPalette(path.c_str(), palette), 0);
}

}  // namespace
