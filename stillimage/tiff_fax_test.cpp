// Fax strips: bilevel pages written by libtiff and libtiff-tools in every CCITT coding (fax2tiff output
// from a raw G3 stream among them) load bit-exactly into 1-bit descriptors, and small hand-coded strips
// show the decoder's faults.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stillimage/testing/png_test_util.h"
#include "stillimage/tiff.h"
#include "stillimage/image_frame.h"

namespace {

bool Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// The bits of a PBM file (1 = black) turned into descriptor rows (1 = white).
std::vector<std::vector<uint8_t>> PbmRows(const Bytes& pbm, int32_t* width, int32_t* height) {
  std::string head(pbm.begin(), pbm.begin() + std::min<size_t>(pbm.size(), 64));
  size_t at = 0;
  auto number = [&]() {
    while (at < head.size() && !std::isdigit(static_cast<unsigned char>(head[at]))) ++at;
    int32_t v = 0;
    while (at < head.size() && std::isdigit(static_cast<unsigned char>(head[at]))) v = v * 10 + (head[at++] - '0');
    return v;
  };
  at = 2;
  *width = number();
  *height = number();
  ++at;  // the single white space before the bits
  size_t rowBytes = (size_t(*width) + 7) / 8;
  std::vector<std::vector<uint8_t>> rows;
  for (int32_t y = 0; y < *height; ++y) {
    std::vector<uint8_t> r(pbm.begin() + at + y * rowBytes, pbm.begin() + at + (y + 1) * rowBytes);
    for (uint8_t& b : r) b = uint8_t(~b);
    rows.push_back(r);
  }
  return rows;
}

// Compares the first width bits of every descriptor row.
void ExpectRows(const ImgDescriptor& d, const std::vector<std::vector<uint8_t>>& want, int32_t width) {
  for (size_t y = 0; y < want.size(); ++y) {
    const uint8_t* row = ImgDescriptorRow(&d, int32_t(y));
    for (int32_t x = 0; x < width; ++x) {
      int got = row[x / 8] >> (7 - x % 8) & 1, expected = want[y][x / 8] >> (7 - x % 8) & 1;
      if (got != expected) {
        ADD_FAILURE() << "pixel " << x << ", " << y;
        return;
      }
    }
  }
}

// Writes a bilevel page (rows with 1 = white) through libtiff, black stored as 1, in strips of
// `rowsPerStrip` rows.
bool LibtiffWrite(const std::string& path, uint16_t compression, const std::vector<std::vector<uint8_t>>& rows,
                  int32_t width, int32_t rowsPerStrip) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(rows.size()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
  bool ok = true;
  for (size_t y = 0; y < rows.size() && ok; ++y) {
    std::vector<uint8_t> black(rows[y]);
    for (uint8_t& b : black) b = uint8_t(~b);
    ok = TIFFWriteScanline(t, black.data(), uint32_t(y), 0) == 1;
  }
  TIFFClose(t);
  return ok;
}

// The coded bytes of a file's first strip.
Bytes LibtiffRawStrip(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return {};
  Bytes raw(size_t(TIFFRawStripSize(t, 0)));
  if (TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size())) != tmsize_t(raw.size())) raw.clear();
  TIFFClose(t);
  return raw;
}

TEST(TiffFaxTest, LibtiffFaxPagesLoadBitExact) {
  if (!Shell("command -v convert && command -v tiffcp && command -v pnmtotiff && command -v fax2tiff"))
    GTEST_SKIP() << "ImageMagick, netpbm or libtiff-tools missing";
  std::string dir = TestFolder("tiff_fax");
  // A page as wide as A4 at 300 dpi with blobs and long white runs (the extended make-up codes), and a
  // small dithered one with runs of one pixel.
  ASSERT_TRUE(Shell("cd '" + dir + "' && convert -size 700x50 -seed 3 plasma:fractal -colorspace gray -threshold 50% blob.png && "
                    "convert -size 2480x72 xc:white blob.png -geometry +900+11 -composite -fill black -draw 'rectangle 0,60 2479,61' wide.pbm && "
                    "convert -size 203x77 -seed 8 plasma:fractal -colorspace gray -ordered-dither o2x2 small.pbm"));
  for (const char* source : {"wide", "small"}) {
    Bytes pbm = ReadFile(dir + "/" + source + ".pbm");
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> want = PbmRows(pbm, &width, &height);
    ASSERT_TRUE(Shell("cd '" + dir + "' && pnmtotiff " + source + ".pbm > base.tif"));
    std::vector<std::string> files;
    for (const char* layout : {"-c g3", "-c g3:2d", "-c g3:2d:fill", "-c g4", "-c g4 -r 7", "-c g3:2d -r 5",
                               "-c g3 -r 1 -f lsb2msb", "-c g4 -f lsb2msb"}) {
      std::string file = dir + "/" + std::to_string(files.size()) + ".tif";
      ASSERT_TRUE(Shell("tiffcp " + std::string(layout) + " '" + dir + "/base.tif' '" + file + "'")) << layout;
      files.push_back(file);
    }
    // Modified Huffman, which tiffcp cannot write, through libtiff itself.
    std::string mh = dir + "/mh.tif";
    ASSERT_TRUE(LibtiffWrite(mh, COMPRESSION_CCITTRLE, want, width, 16));
    files.push_back(mh);
    // fax2tiff output from a raw G3 stream (libtiff's one-strip T.4 page without its TIFF around it),
    // least significant bit first: one-dimensional T.4, two-dimensional with and without EOLs ending on
    // byte boundaries, G4, and strips of 16 rows.
    ASSERT_TRUE(LibtiffWrite(dir + "/g3.tif", COMPRESSION_CCITTFAX3, want, width, height));
    Bytes raw = LibtiffRawStrip(dir + "/g3.tif");
    ASSERT_FALSE(raw.empty());
    WriteFile(dir + "/page.g3", raw);
    for (const char* options : {"-5", "-6", "-6 -a", "-8", "-r 16"}) {
      std::string file = dir + "/" + std::to_string(files.size()) + ".tif";
      ASSERT_TRUE(Shell("fax2tiff -M -X " + std::to_string(width) + " " + options + " -o '" + file + "' '" + dir + "/page.g3'"))
          << options;
      files.push_back(file);
    }
    for (const std::string& file : files) {
      SCOPED_TRACE(std::string(source) + " " + file);
      ImgDescriptor d;
      ASSERT_EQ(ImgDescriptorAlloc(&d, width, height, 1), IMG_OK);
      Bytes f = ReadFile(file);
      EXPECT_EQ(ImgTiffLoadDescriptor({nullptr, f.data(), uint32_t(f.size())}, &d, -1, 0, nullptr), IMG_OK);
      ExpectRows(d, want, width);
      ImgDescriptorFree(&d);
    }
  }
}

// A little-endian bilevel TIFF with photometric 0 and one strip of the given bits ('0' and '1', spaces
// ignored, zero-padded to a byte).
Bytes FaxFile(uint32_t compression, uint32_t width, uint32_t height, uint32_t t4Options, const std::string& bits) {
  Bytes strip;
  int filled = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (filled % 8 == 0) strip.push_back(0);
    if (c == '1') strip.back() |= uint8_t(0x80 >> (filled % 8));
    ++filled;
  }
  Bytes f(8 + strip.size());
  std::memcpy(f.data(), "II*\0\x08\0\0\0", 8);
  std::copy(strip.begin(), strip.end(), f.begin() + 8);
  if (f.size() & 1) f.push_back(0);
  uint32_t dirAt = uint32_t(f.size());
  f[4] = uint8_t(dirAt), f[5] = uint8_t(dirAt >> 8);
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 1},   {259, 3, 1, compression},
                 {262, 3, 1, 0},     {273, 4, 1, 8},      {277, 3, 1, 1},   {278, 4, 1, height},
                 {279, 4, 1, uint32_t(strip.size())},     {292, 4, 1, t4Options}};
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  put(uint32_t(std::size(entries)), 2);
  for (const E& e : entries) put(e.tag, 2), put(e.type, 2), put(e.count, 4), put(e.value, 4);
  put(0, 4);
  return f;
}

TEST(TiffFaxTest, HandCodedStrips) {
  const std::string H = "001 ", V0 = "1 ", VL3 = "0000010 ", VR1 = "011 ", W0 = "00110101 ", B0 = "0000110111 ";
  const std::string EOL = "000000000001 ";
  struct Case {
    const char* name;
    uint32_t compression, width, height, t4Options;
    std::string bits;
    int32_t code;
    std::vector<uint8_t> rows;  // one byte per row when the load succeeds
  } cases[] = {
      // white 3, black 2, white 3; the next row starts on a byte boundary: white 8
      {"modified Huffman", 2, 8, 2, 0, "1000 11 1000 000000 10011", IMG_OK, {0xE7, 0xFF}},
      // white 6, black 1 in horizontal mode, then vertical 0 onto the width; the next row follows it
      {"T.6", 4, 8, 2, 0, H + "1110 010 " + V0 + V0 + V0 + V0, IMG_OK, {0xFD, 0xFD}},
      {"T.4 one-dimensional", 3, 8, 2, 0, EOL + "1000 11 1000 " + EOL + "10011", IMG_OK, {0xE7, 0xFF}},
      // a one-dimensional row (tag 1), then a two-dimensional one (tag 0) copying it
      {"T.4 two-dimensional", 3, 8, 2, 1, EOL + "1 1000 11 1000 " + EOL + "0 " + V0 + V0 + V0, IMG_OK, {0xE7, 0xE7}},
      {"fill bits before the EOL", 3, 8, 1, 5, "0000" + EOL + "1 1000 11 1000", IMG_OK, {0xE7}},
      {"no mode code", 4, 8, 1, 0, "0000000 0000000", IMG_CORRUPT, {}},
      {"no run code", 2, 8, 1, 0, "0000000000000 1", IMG_CORRUPT, {}},
      {"run past the width", 4, 8, 1, 0, H + "10100 " + B0, IMG_CORRUPT, {}},
      {"change past the width", 4, 8, 1, 0, VR1, IMG_CORRUPT, {}},
      {"change backwards", 4, 8, 1, 0, H + "1110 010 " + VL3, IMG_CORRUPT, {}},
      {"data ending inside a row", 2, 8, 1, 0, "1000 11", IMG_CORRUPT, {}},
      {"too many changes", 4, 8, 1, 0, H + W0 + B0 + H + W0 + B0 + H + W0 + B0 + H + W0 + B0 + H + W0 + B0, IMG_TIFF_RUNS_FULL, {}},
      {"T.6 wider than 65535", 4, 70000, 1, 0, V0, IMG_TOO_LARGE, {}},
      {"T.4 2-D taller than 65535", 3, 8, 70000, 1, V0, IMG_TOO_LARGE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = FaxFile(c.compression, c.width, c.height, c.t4Options, c.bits);
    ImgDescriptor d;
    ASSERT_EQ(ImgDescriptorAlloc(&d, 8, 2, 1), IMG_OK);
    EXPECT_EQ(ImgTiffLoadDescriptor({nullptr, f.data(), uint32_t(f.size())}, &d, -1, 0, nullptr), c.code);
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(ImgDescriptorRow(&d, int32_t(y))[0], c.rows[y]) << "row " << y;
    ImgDescriptorFree(&d);
  }
}

}  // namespace
