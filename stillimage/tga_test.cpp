/*
 * Checks the TGA reader, writer and row codecs against hand-built bytes and round trips, without
 * outside image tools. For reading, a header and payload are joined into file bytes, LoadBytes
 * writes them to disk and loads them, and the code and pixels are compared with literal values.
 * Prefilled buffers reveal which pixels the loader left alone. For saving, generated pixels are
 * written, the raw file is inspected and then loaded back, while the encoder and decoder are also
 * called directly on rows in memory. The saving tests list their folder afterwards, so they must
 * put nothing but the expected file there.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stillimage/testing/png_test_util.h"
#include "stillimage/testing/tga_bmp_test_files.h"
#include "stillimage/tga.h"

namespace {

struct Loaded {
  int32_t code;
  std::vector<uint32_t> pixels;
};

// Loads a file's bytes into a width x height buffer prefilled with `fill`.
Loaded LoadBytes(const Bytes& file, int32_t width, int32_t height, uint32_t fill = 0x5A5A5A5A) {
  // Gives each call in this process a file name of its own.
  static int counter = 0;
  std::string path = TestFolder("tga_load") + "/f" + std::to_string(counter++) + ".tga";
  WriteFile(path, file);
  // The default fill has alpha 0x5A, which no opaque pixel has, so an untouched pixel cannot pass
  // for a loaded one in most cases here.
  Loaded l{0, std::vector<uint32_t>(size_t(width) * height, fill)};
  // Pitch and size describe the buffer, not the image in the file; the two may differ.
  l.code = ImgTgaLoad(path.c_str(), l.pixels.data(), width * 4, width, height);
  return l;
}

// Drops the top byte: 0xABCDEF gives EF, CD, AB.
Bytes Bgr(uint32_t p) { return {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)}; }

TEST(TgaTest, PixelAndPaletteConversions) {
  struct Case {
    const char* what;
    // Filled by position: image type, pixel depth, descriptor, width, height, map type, bits per
    // map entry, map length, id length. Values left out take the struct's defaults.
    TgaHeader header;
    // The colour map, if there is one, followed by the pixel data.
    Bytes rest;
    // 16-bit pixels and 16-bit map entries expand differently. A pixel component repeats its top
    // bits, so 16 becomes 16 << 3 | 16 >> 2 = 132 (0x84) and 31 becomes 255; a map component is
    // just shifted, so 31 becomes 248.
    uint32_t pixel;
  } cases[] = {
      {"16-bit 0x7FFF is white", {2, 16}, {0xFF, 0x7F}, 0xFFFFFFFF},
      {"16-bit red", {2, 16}, {0x00, 0x7C}, 0xFFFF0000},
      {"16-bit components replicate their top bits", {2, 16}, {0x10, 0x02}, 0xFF008484},
      {"24-bit", {2, 24}, {1, 2, 3}, 0xFF030201},
      {"32-bit without alpha bits is opaque", {2, 32, 0}, {1, 2, 3, 4}, 0xFF030201},
      {"32-bit with alpha bits keeps alpha", {2, 32, 8}, {1, 2, 3, 4}, 0x04030201},
      {"grey", {3, 8}, {77}, 0xFF4D4D4D},
      {"16-bit map entry 0x7FFF is 248", {1, 8, 0, 1, 1, 1, 16, 2}, {0, 0, 0xFF, 0x7F, 1}, 0xFFF8F8F8},
      {"24-bit map", {1, 8, 0, 1, 1, 1, 24, 2}, {1, 2, 3, 4, 5, 6, 1}, 0xFF060504},
      {"32-bit map drops its fourth byte", {1, 8, 0, 1, 1, 1, 32, 1}, {7, 8, 9, 10, 0}, 0xFF090807},
      {"index past the map is black", {1, 8, 0, 1, 1, 1, 24, 1}, {7, 8, 9, 200}, 0xFF000000},
      {"id bytes are skipped", {2, 24, 0, 1, 1, 0, 0, 0, 5}, {1, 2, 3}, 0xFF030201},
      {"RLE grey", {11, 8}, {0x80, 9}, 0xFF090909},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = LoadBytes(Tga(c.header, c.rest), 1, 1);
    EXPECT_EQ(l.code, IMG_OK);
    EXPECT_EQ(l.pixels[0], c.pixel);
  }
  std::string path = TestFolder("tga_palette") + "/p.tga";
  // 300 entries of 2 bytes make 600 bytes, more than the 256 entries a caller's 1024-byte palette
  // can take. The count returned has to be capped, and bytes 1020 to 1023 are the last entry.
  WriteFile(path, Tga({1, 8, 0, 1, 1, 1, 16, 300}, Bytes(600, 0xFF)));
  uint8_t palette[1024] = {};
  EXPECT_EQ(ImgTgaGetPalette(path.c_str(), palette), 256);
  EXPECT_EQ(palette[1020], 248);
  EXPECT_EQ(palette[1023], 0);
  WriteFile(path, Tga({2, 24, 0, 1, 1, 1, 24, 2}, Bytes(9, 1)));
  EXPECT_EQ(ImgTgaGetPalette(path.c_str(), palette), 0);  // a map beside true colour is not a palette
  ImgTgaInfo info;
  // Type 9 is colour-mapped (1) plus the run-length bit (8). Descriptor 0x28 splits into 8 alpha
  // bits and 0x28 >> 4 = 2, the top-left origin. After the map just 3 bytes are left for 300 x 200
  // pixels, so reading the header does not depend on complete pixel data.
  WriteFile(path, Tga({9, 8, 0x28, 300, 200, 1, 24, 2}, Bytes(9, 1)));
  ASSERT_EQ(ImgTgaGetInfo(path.c_str(), &info), IMG_OK);
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.height, 200);
  EXPECT_EQ(info.imageType, 9);
  EXPECT_EQ(info.alphaBits, 8);
  EXPECT_EQ(info.descriptorHigh, 2);
  EXPECT_EQ(info.descriptorDepth, 8);
  ImgTgaLayout layout;
  ASSERT_EQ(ImgTgaReadHeader(path.c_str(), &info, &layout), IMG_OK);
  EXPECT_EQ(layout.colourMapOffset, 18);
  // 18 header bytes plus 2 map entries of 3 bytes.
  EXPECT_EQ(layout.pixelOffset, 24);
}

TEST(TgaTest, BadHeadersAreRefused) {
  struct Case {
    const char* what;
    TgaHeader header;
    int32_t code;
  } cases[] = {
      {"no image", {0, 24}, IMG_TGA_BAD},
      {"type 4", {4, 24}, IMG_TGA_BAD},
      {"type 8", {8, 24}, IMG_TGA_BAD},
      {"type 12", {12, 24}, IMG_TGA_BAD},
      {"interleaved", {2, 24, 0x40}, IMG_TGA_BAD},
      {"width 0", {2, 24, 0, 0, 1}, IMG_TGA_BAD},
      {"height 0", {2, 24, 0, 1, 0}, IMG_TGA_BAD},
      {"depth 15", {2, 15}, IMG_TGA_BAD},
      {"true colour of 8 bits", {2, 8}, IMG_TGA_BAD},
      {"grey of 16 bits", {3, 16}, IMG_TGA_BAD},
      {"colour-mapped of 16 bits", {1, 16, 0, 1, 1, 1, 24, 1}, IMG_TGA_BAD},
      {"colour-mapped without a map", {1, 8}, IMG_TGA_BAD},
      {"map entries of 8 bits", {1, 8, 0, 1, 1, 1, 8, 1}, IMG_TGA_BAD},
      {"map entries of 0 bits", {1, 8, 0, 1, 1, 1, 0, 1}, IMG_TGA_BAD},
      {"map cut short", {1, 8, 0, 1, 1, 1, 24, 40}, IMG_TGA_BAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 16 payload bytes are more than one pixel needs, so the header is what gets refused. The
    // exception is the cut map, whose 40 entries of 3 bytes would need 120.
    Loaded l = LoadBytes(Tga(c.header, Bytes(16, 1)), 1, 1);
    EXPECT_EQ(l.code, c.code);
    // A refused file must not touch the destination.
    EXPECT_EQ(l.pixels[0], 0x5A5A5A5Au);
  }
  // Shorter than the 18-byte header.
  EXPECT_EQ(LoadBytes({1, 2, 3}, 1, 1).code, IMG_TGA_BAD);
  EXPECT_EQ(LoadBytes(Tga({2, 24}, {}), 1, 1).code, IMG_TGA_BAD);  // no pixel data at all
  uint32_t pixel;
  EXPECT_EQ(ImgTgaLoad("/nonexistent/x.tga", &pixel, 4, 1, 1), IMG_CANNOT_OPEN);
  // The path does not exist here either, so this result and the next show that arguments are
  // checked before the file is opened. A pitch of 3 is too small for one 4-byte pixel.
  EXPECT_EQ(ImgTgaLoad("/nonexistent/x.tga", nullptr, 4, 1, 1), IMG_NULL_POINTER);
  EXPECT_EQ(ImgTgaLoad("/nonexistent/x.tga", &pixel, 3, 1, 1), IMG_BAD_SIZE);
}

// 50-pixel rows: a literal packet and a repeat packet that both cross row ends.
TEST(TgaTest, RlePacketsSpanRows) {
  // A packet's first byte holds its pixel count less one, and adding 128 marks a repeat, so 29
  // announces 30 literal pixels.
  Bytes rle = {29};  // 30 literal pixels 0..29
  for (uint32_t i = 0; i < 30; ++i) rle.insert(rle.end(), {uint8_t(i), 0, 0});
  rle.push_back(128 + 99);  // 100 pixels of X from column 30 of row 0
  Bytes x = Bgr(0xABCDEF);
  rle.insert(rle.end(), x.begin(), x.end());
  rle.push_back(39);  // 40 literal pixels from column 30 of row 2, 20 into row 3
  for (uint32_t i = 0; i < 40; ++i) rle.insert(rle.end(), {0, uint8_t(i), 0});
  rle.push_back(128 + 29);  // the rest of row 3
  rle.insert(rle.end(), {1, 1, 1});
  Loaded l = LoadBytes(Tga({10, 24, 0x20, 50, 4}, rle), 50, 4);
  ASSERT_EQ(l.code, IMG_OK);
  for (uint32_t i = 0; i < 200; ++i) {
    // The packets end at pixels 30, 130, 170 and 200. The second literal packet counts in green,
    // hence the shift by 8, so it cannot be mistaken for the first, which counts in blue.
    uint32_t expected = i < 30 ? 0xFF000000 | i : i < 130 ? 0xFFABCDEF : i < 170 ? 0xFF000000 | (i - 130) << 8 : 0xFF010101;
    ASSERT_EQ(l.pixels[i], expected) << i;
  }
  // The decoder's split: the rest of the repeat packet keeps its header position.
  Bytes packet = {128 + 99, 1, 2, 3};
  std::vector<uint8_t> row(60 * 3);
  // 20 of 100 pixels are taken. The header and its colour must serve again, so nothing counts as
  // consumed and the header now says 80 pixels, 128 + 79.
  EXPECT_EQ(ImgTgaUnRleRow(row.data(), packet.data(), packet.size(), 20, 3), 0);
  EXPECT_EQ(packet[0], 128 + 79);
  Bytes literal = {3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  // Three of four pixels use 1 + 9 = 10 bytes, but 9 are reported: the last byte already used, at
  // index 9, becomes the header of the remaining pixel. Its value 0 means one literal pixel.
  EXPECT_EQ(ImgTgaUnRleRow(row.data(), literal.data(), literal.size(), 3, 3), 9);
  EXPECT_EQ(literal[9], 0);
  // Continues at the returned offset, with 4 bytes left: the new header and one pixel.
  EXPECT_EQ(ImgTgaUnRleRow(row.data(), literal.data() + 9, 4, 1, 3), 4);
  EXPECT_EQ(row[0], 4);
  EXPECT_EQ(ImgTgaUnRleRow(row.data(), literal.data(), 3, 3, 3), -1);  // input ends first
}

TEST(TgaTest, RleRowEncoding) {
  struct Case {
    const char* what;
    std::vector<uint8_t> pixels;  // one-byte pixels for short expectations
    // Pins the exact choice of packets, not just that they decode. `A B B A` stays one 5-byte
    // literal, while the pair in `A B C C D` becomes a repeat of its own.
    Bytes encoded;
  } cases[] = {
      {"A B B A is one literal", {'A', 'B', 'B', 'A'}, {3, 'A', 'B', 'B', 'A'}},
      {"A A A B is a repeat and a literal", {'A', 'A', 'A', 'B'}, {130, 'A', 0, 'B'}},
      {"A B C", {'A', 'B', 'C'}, {2, 'A', 'B', 'C'}},
      {"A B C C D", {'A', 'B', 'C', 'C', 'D'}, {1, 'A', 'B', 129, 'C', 0, 'D'}},
      {"A B B B", {'A', 'B', 'B', 'B'}, {0, 'A', 130, 'B'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two bytes per pixel is the stated upper bound for one-byte pixels; 4 are spare.
    Bytes out(c.pixels.size() * 2 + 4);
    out.resize(ImgTgaRleRow(out.data(), c.pixels.data(), uint32_t(c.pixels.size()), 1));
    EXPECT_EQ(out, c.encoded);
  }
  std::vector<uint8_t> same(300 * 3, 7);
  Bytes out(2000);
  out.resize(ImgTgaRleRow(out.data(), same.data(), 300, 3));
  // 300 splits into 128 + 128 + 44, so the headers are 128 + 127 = 255 twice and 128 + 43 = 171.
  EXPECT_EQ(out, (Bytes{255, 7, 7, 7, 255, 7, 7, 7, 171, 7, 7, 7}));
  // Random rows of few colours decode back to themselves.
  std::mt19937 random(3);
  for (uint32_t bpp : {3u, 4u}) {
    std::vector<uint8_t> pixels(1000 * bpp);
    for (size_t i = 0; i < 1000; ++i) {
      // With three values, equal neighbours are common enough to mix repeat and literal packets.
      uint8_t v = uint8_t(random() % 3);
      for (uint32_t b = 0; b < bpp; ++b) pixels[i * bpp + b] = v;
    }
    Bytes encoded(1000 * (bpp + 1));
    encoded.resize(ImgTgaRleRow(encoded.data(), pixels.data(), 1000, bpp));
    std::vector<uint8_t> back(pixels.size());
    // The whole input must be consumed, so the encoder may leave no surplus bytes and no packet
    // that runs past the row.
    EXPECT_EQ(ImgTgaUnRleRow(back.data(), encoded.data(), encoded.size(), 1000, bpp), int64_t(encoded.size()));
    EXPECT_EQ(back, pixels);
  }
}

// Without `levels` the words are fully random, alpha included. With 3 levels they are 0,
// 0x01010101 or 0x02020202, which gives run-length encoding something to shorten. A seed always
// yields the same data.
std::vector<uint32_t> Noise(size_t count, uint32_t seed, uint32_t levels = 0) {
  std::mt19937 random(seed);
  std::vector<uint32_t> v(count);
  for (uint32_t& p : v) p = levels ? (random() % levels) * 0x01010101u : random();
  return v;
}

TEST(TgaTest, SavesItsLayoutAndLoadsBack) {
  std::string dir = TestFolder("tga_save");
  std::string path = dir + "/s.tga";
  for (int32_t rle : {0, 1}) {
    for (int32_t alpha : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "rle " << rle << " alpha " << alpha);
      int32_t width = 300, height = 7;
      std::vector<uint32_t> image = Noise(size_t(width) * height, 5, rle ? 3 : 0);
      ASSERT_EQ(ImgTgaSaveBuffer(path.c_str(), image.data(), width * 4, width, height, rle, alpha), IMG_OK);
      Bytes file = ReadFile(path);
      ASSERT_GT(file.size(), 64u + 26u);
      // Width 300 is stored low byte first as 44, 1. The descriptor has no top-left bit, so the
      // file's first row is the bottom one.
      EXPECT_EQ(Bytes(file.begin(), file.begin() + 18),
                (Bytes{46, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1, 7, 0, uint8_t(alpha ? 32 : 24),
                       uint8_t(alpha ? 8 : 0)}));
      Bytes id(46, 0);
      std::memcpy(id.data(), "Palmet Image", 12);
      EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 64), id);
      // Eight zero bytes are the two footer offsets, meaning no extension area and no developer
      // directory. With 17 characters and a final zero that makes 26 bytes.
      Bytes footer(8, 0);
      for (char c : std::string("TRUEVISION-XFILE.")) footer.push_back(uint8_t(c));
      footer.push_back(0);
      EXPECT_EQ(Bytes(file.end() - 26, file.end()), footer);
      if (!rle) {
        // Rows have no padding: without alpha, 90 + 300 * 7 * 3 = 6390 bytes.
        EXPECT_EQ(file.size(), 64u + 26u + size_t(width) * height * (alpha ? 4 : 3));
      }
      std::vector<uint32_t> back(image.size());
      ASSERT_EQ(ImgTgaLoad(path.c_str(), back.data(), width * 4, width, height), IMG_OK);
      for (size_t i = 0; i < image.size(); ++i) ASSERT_EQ(back[i], alpha ? image[i] : image[i] | 0xFF000000) << i;
    }
  }
  // Upward rows and a wide image that needs several flushes.
  std::vector<uint32_t> big = Noise(size_t(2000) * 100, 6);
  // With a negative pitch the pointer names the top row, which here lies last in memory. The load
  // below uses the same arrangement, so the vectors must match element by element.
  ASSERT_EQ(ImgTgaSaveBuffer(path.c_str(), &big[size_t(2000) * 99], -8000, 2000, 100, 1, 1), IMG_OK);
  std::vector<uint32_t> back(big.size());
  ASSERT_EQ(ImgTgaLoad(path.c_str(), back.data() + size_t(2000) * 99, -8000, 2000, 100), IMG_OK);
  EXPECT_EQ(back, big);

  uint32_t pixel = 0;
  std::string wide = dir + "/wide.tga";
  // One more than the 16-bit size fields in the header can hold. It serves as a single wide row
  // and, with a pitch of 4, as a one-pixel column.
  std::vector<uint32_t> row(65536);
  EXPECT_EQ(ImgTgaSaveBuffer(wide.c_str(), row.data(), 65536 * 4, 65536, 1, 1, 0), IMG_TOO_LARGE);
  EXPECT_EQ(ImgTgaSaveBuffer(wide.c_str(), row.data(), 4, 1, 65536, 1, 0), IMG_TOO_LARGE);
  EXPECT_EQ(ImgTgaSaveBuffer(wide.c_str(), nullptr, 4, 1, 1, 1, 0), IMG_NULL_POINTER);
  EXPECT_EQ(ImgTgaSaveBuffer(wide.c_str(), &pixel, 3, 1, 1, 1, 0), IMG_BAD_SIZE);
  EXPECT_EQ(ImgTgaSaveBuffer(wide.c_str(), &pixel, 4, 0, 1, 1, 0), IMG_BAD_SIZE);
  EXPECT_EQ(ImgTgaSaveBuffer((dir + "/missing/x.tga").c_str(), &pixel, 4, 1, 1, 1, 0), IMG_CANNOT_CREATE);
  // None of the refused saves may leave a file behind. `ls -A` lists dot files as well, so a
  // leftover temporary would show up.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir + "')\" = s.tga").c_str()), 0);
}

// A write that fails (the file size limit, at the header or in the rows) gives IMG_WRITE_SHORT and
// leaves the existing file and no other. Runs in a child, which alone gets the limit.
TEST(TgaTest, ShortWriteLeavesTargetUntouched) {
  std::string dir = TestFolder("tga_short");
  std::string path = dir + "/s.tga";
  WriteFile(path, {'o', 'l', 'd'});
  // Fully random pixels hardly shrink under run-length encoding, so the file would be about 256 *
  // 256 * 4 = 262144 bytes, well past the larger limit.
  std::vector<uint32_t> image = Noise(256 * 256, 7);
  // 10 bytes cut the 18-byte header short; 150000 run out among the rows.
  for (uint64_t limit : {10, 150000}) {
    EXPECT_TRUE(RunUnderFileLimit(limit, [&] {
      return ImgTgaSaveBuffer(path.c_str(), image.data(), 1024, 256, 256, 1, 1) == IMG_WRITE_SHORT;
    })) << limit;
    // Checked in the parent, after the child has ended: the old content must have survived the
    // failed save.
    EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(std::system(("test \"$(ls -A '" + dir + "')\" = s.tga").c_str()), 0);
  }
}

// Buffers smaller and larger than the image, both origins, and files cut in their pixels.
TEST(TgaTest, BufferSizesOriginsAndMissingData) {
  // Pixels are numbered 1 to 16 in file order, so an expected value tells which file position it
  // came from.
  Bytes pixels;
  for (uint32_t i = 0; i < 16; ++i) {
    Bytes p = Bgr(i + 1);
    pixels.insert(pixels.end(), p.begin(), p.end());
  }
  // 4 x 4 with file rows 1..4, 5..8, ...: bottom-left puts the first file row at the bottom.
  Loaded half = LoadBytes(Tga({2, 24, 0, 4, 4}, pixels), 4, 2, 0);
  EXPECT_EQ(half.code, IMG_OK);
  // A buffer of two rows receives the first two file rows, flipped within it: 5..8 above 1..4, the
  // bottom half of the image.
  EXPECT_EQ(half.pixels, (std::vector<uint32_t>{0xFF000005, 0xFF000006, 0xFF000007, 0xFF000008, 0xFF000001,
                                                0xFF000002, 0xFF000003, 0xFF000004}));
  Loaded topLeft = LoadBytes(Tga({2, 24, 0x20, 4, 4}, pixels), 2, 2, 0);
  // Two columns of the first two rows; the rest of each file row has to be skipped, so the second
  // row starts at 5.
  EXPECT_EQ(topLeft.pixels, (std::vector<uint32_t>{0xFF000001, 0xFF000002, 0xFF000005, 0xFF000006}));
  Loaded larger = LoadBytes(Tga({2, 24, 0x20, 2, 1}, pixels), 3, 2, 0);
  // The third column and the second row lie outside the image and keep their fill of 0.
  EXPECT_EQ(larger.pixels, (std::vector<uint32_t>{0xFF000001, 0xFF000002, 0, 0, 0, 0}));
  // Cut after 1.5 rows of 4: the second row ends within 4 x 4 bytes of the end and reads zeros;
  // the third would end beyond and is not written.
  Bytes cut(pixels.begin(), pixels.begin() + 18);
  // Row two ends at byte 24, within 18 + 16 = 34; row three would end at 36. The fill of 9 marks
  // what was not written.
  Loaded truncated = LoadBytes(Tga({2, 24, 0x20, 4, 4}, cut), 4, 4, 9);
  EXPECT_EQ(truncated.code, IMG_OK);
  EXPECT_EQ(std::vector<uint32_t>(truncated.pixels.begin(), truncated.pixels.begin() + 9),
            (std::vector<uint32_t>{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006,
                                   0xFF000000, 0xFF000000, 9}));
  // RLE data that runs out: rows so far, and never a read past the padded buffer.
  Bytes rle = {128 + 3, 1, 2, 3, 127};
  // The first packet fills row 0 with four equal pixels. The byte 127 then announces 128 literal
  // pixels, but no data follows, so the last row must keep its fill.
  Loaded ended = LoadBytes(Tga({10, 24, 0x20, 4, 3}, rle), 4, 3, 9);
  EXPECT_EQ(ended.code, IMG_OK);
  EXPECT_EQ(ended.pixels[3], 0xFF030201u);
  EXPECT_EQ(ended.pixels[11], 9u);
}

}  // namespace
