/*
 * Runs the BMP reader and writer on small files built in memory and compares pixels, palettes,
 * headers and return codes with values worked out by hand. Descriptors start filled with a known
 * byte, so a test can tell which pixels a load left alone. Decoding tests feed hand-written bytes
 * to the loader, encoding tests check the exact RLE bytes, and the round trip saves a rectangle of
 * noise, checks the header and loads the file back. The last tests save to disk and also check
 * what a failed save leaves in the folder.
 */
#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stillimage/bmp.h"
#include "stillimage/testing/png_test_util.h"
#include "stillimage/testing/tga_bmp_test_files.h"

namespace {

// The source only points at the vector's bytes, so the vector must outlive the call that reads it.
// A temporary passed within the same full expression does.
ImgSource Memory(const Bytes& file) { return {nullptr, file.data(), uint32_t(file.size())}; }

// A descriptor of the depth and size, its pixels set to `fill`.
struct Descriptor {
  ImgDescriptor d{};
  // The default fill 0x5A marks pixels that no load has touched; tests look for it where data was
  // missing or skipped. EXPECT is used because ASSERT returns from the function, which a
  // constructor does not allow.
  Descriptor(int32_t width, int32_t height, int32_t depth, uint8_t fill = 0x5A) {
    EXPECT_EQ(ImgDescriptorAlloc(&d, width, height, depth), IMG_OK);
    std::memset(d.pixels, fill, size_t(d.rowBytes) * height);
  }
  ~Descriptor() { ImgDescriptorFree(&d); }
  // Bytes of row y (top-down) from column x, for `count` bytes.
  Bytes Row(int32_t y, int32_t from = 0, int32_t count = -1) const {
    // `from` and `count` are in bytes, not pixels, and a negative count runs to the end of the
    // row, padding included.
    const uint8_t* r = ImgDescriptorRow(&d, y);
    return Bytes(r + from, r + (count < 0 ? d.rowBytes : from + count));
  }
};

TEST(BmpTest, DepthsAndLayoutsLoad) {
  // 4-bit, 3 x 2, 16 palette entries (biClrUsed 0): one index per byte of an 8-bit descriptor.
  Bytes palette16;
  // Stored little-endian, entry i becomes blue 3i, green 2i, red i, 0, so entry 15 reads 45, 30,
  // 15, 0.
  for (uint32_t i = 0; i < 16; ++i) PutLe32(palette16, i * 0x010203);
  Descriptor four(3, 2, 8);
  // A row of 3 pixels is 12 bits, padded to 4 bytes. The nibbles of 0x12 0x30 give 1, 2, 3, and as
  // the file is bottom-up they land in row 1.
  ASSERT_EQ(ImgBmpLoadFrom(Memory(Bmp({3, 2, 4}, palette16, {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0})), &four.d), IMG_OK);
  EXPECT_EQ(four.Row(0, 0, 3), (Bytes{4, 5, 6}));
  EXPECT_EQ(four.Row(1, 0, 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(four.d.paletteCount, 16);
  EXPECT_EQ(Bytes(four.d.palette + 4 * 15, four.d.palette + 4 * 16), (Bytes{45, 30, 15, 0}));
  EXPECT_EQ(four.d.flags & IMG_DESCRIPTOR_GREY, 0);

  // Narrow fields repeat their bits: 0x4210 has 16 in each 5-bit field, giving 16 << 3 | 16 >> 2 =
  // 132, while 32 in the 6-bit green of 0x8410 gives 32 << 2 | 32 >> 4 = 130. The 3-bit value 101
  // becomes 10110110, or 0xB6. Wide fields drop low bits: 0x200 of 10 bits gives 0x200 >> 2 = 128.
  struct Case {
    const char* what;
    // Filled by position: width, height, bit count, compression, header size, colours used, masks.
    BmpHeader header;
    Bytes pixels;
    Bytes bgr;  // the loaded pixel
  } cases[] = {
      {"16-bit default masks: 0x7FFF is white", {1, 1, 16}, {0xFF, 0x7F, 0, 0}, {255, 255, 255}},
      {"16-bit default masks replicate", {1, 1, 16}, {0x10, 0x42, 0, 0}, {132, 132, 132}},
      {"32-bit default masks", {1, 1, 32}, {1, 2, 3, 4}, {1, 2, 3}},
      {"RGB565 after a 40-byte header", {1, 1, 16, 3, 40, 0, {0xF800, 0x07E0, 0x001F}}, {0x10, 0x84, 0, 0}, {132, 130, 132}},
      {"RGB565 inside a V5 header", {1, 1, 16, 3, 124, 0, {0xF800, 0x07E0, 0x001F}}, {0xFF, 0xFF, 0, 0}, {255, 255, 255}},
      {"ARGB4444 in a V4 header", {1, 1, 16, 3, 108, 0, {0x0F00, 0x00F0, 0x000F, 0xF000}}, {0x8F, 0x0F, 0, 0}, {255, 136, 255}},
      {"3-bit and 1-bit and empty fields", {1, 1, 16, 3, 40, 0, {0x7, 0x8, 0}}, {0x0D, 0, 0, 0}, {0, 255, 0xB6}},
      {"10-bit fields keep their top 8", {1, 1, 32, 3, 56, 0, {0x3FF00000, 0xFFC00, 0x3FF}}, {0xFF, 0x03, 0x08, 0x20}, {255, 128, 128}},
      {"32-bit fields below bit 7 are scaled up", {1, 1, 32, 3, 40, 0, {0x1F, 0x3E0, 0x7C00}}, {0x1F, 0, 0, 0}, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Descriptor d(1, 1, 24);
    ASSERT_EQ(ImgBmpLoadFrom(Memory(Bmp(c.header, {}, c.pixels)), &d.d), IMG_OK);
    EXPECT_EQ(d.Row(0, 0, 3), c.bgr);
    uint8_t palette[1024];
    // Files of 16 bits and more report no palette entries, even when masks follow the header.
    EXPECT_EQ(ImgBmpPaletteFrom(Memory(Bmp(c.header, {}, c.pixels)), palette), 0);
  }

  // Top-down 24-bit, 2 x 3: its first row is the top; a smaller rectangle takes the top rows.
  Bytes rows;
  // Two pixels take 6 bytes, so each row carries 2 bytes of padding. File row y holds the values y
  // and y + 10.
  for (uint8_t y = 0; y < 3; ++y) rows.insert(rows.end(), {y, y, y, uint8_t(y + 10), uint8_t(y + 10), uint8_t(y + 10), 0, 0});
  // The same bytes are read top-down and then bottom-up, so only the sign of the height decides
  // which file row is on top.
  for (int32_t height : {-3, 3}) {
    SCOPED_TRACE(height);
    Descriptor full(2, 3, 24);
    ASSERT_EQ(ImgBmpLoadFrom(Memory(Bmp({2, height, 24}, {}, rows)), &full.d), IMG_OK);
    uint8_t top = height < 0 ? 0 : 2;
    EXPECT_EQ(full.Row(0, 0, 6), (Bytes{top, top, top, uint8_t(top + 10), uint8_t(top + 10), uint8_t(top + 10)}));
    // The load covers the smaller of the two sizes, 2 columns and 2 rows, so the third column
    // keeps its fill. Row 1 is the middle file row in both directions.
    Descriptor part(3, 2, 24);  // one column more, one row fewer
    ASSERT_EQ(ImgBmpLoadFrom(Memory(Bmp({2, height, 24}, {}, rows)), &part.d), IMG_OK);
    EXPECT_EQ(part.Row(0, 0, 9), (Bytes{top, top, top, uint8_t(top + 10), uint8_t(top + 10), uint8_t(top + 10), 0x5A, 0x5A, 0x5A}));
    EXPECT_EQ(part.Row(1, 0, 1), (Bytes{1}));
  }

  // OS/2: 12-byte header, 3-byte palette entries.
  // (Padded: fewer than 40 header bytes is not a BMP even for the short header.)
  Bytes os2 = Bmp({9, 1, 1, 0, 12}, {1, 2, 3, 4, 5, 6}, {0xAA, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ImgBmpInfo info;
  // The short header has no colour count or image size: 1 bit gives 2 colours, and 9 pixels round
  // up to a 4-byte row.
  ASSERT_EQ(ImgBmpReadHeader(Memory(os2), &info), IMG_OK);
  EXPECT_EQ(info.size, 40u);
  EXPECT_EQ(info.width, 9);
  EXPECT_EQ(info.clrUsed, 2u);
  EXPECT_EQ(info.sizeImage, 4u);
  uint8_t palette[1024];
  ASSERT_EQ(ImgBmpPaletteFrom(Memory(os2), palette), 2);
  EXPECT_EQ(Bytes(palette, palette + 8), (Bytes{1, 2, 3, 0, 4, 5, 6, 0}));
  Descriptor mono(16, 1, 1, 0);
  // The 9 bits 10101010 1 move three places to the right: 00010101 01010000, or 0x15 0x50.
  mono.d.left = 3;  // 9 bits from bit 3
  ASSERT_EQ(ImgBmpLoadFrom(Memory(os2), &mono.d), IMG_OK);
  EXPECT_EQ(mono.Row(0, 0, 2), (Bytes{0x15, 0x50}));
  EXPECT_EQ(mono.d.paletteCount, 2);

  // biClrUsed beyond 256 reads 256 entries; a palette past the end reads as zeros.
  Bytes many = Bmp({1, 1, 8, 0, 40, 0xFFFFFFFF}, Bytes(8, 7), {0, 0, 0, 0});
  ASSERT_EQ(ImgBmpReadHeader(Memory(many), &info), IMG_OK);
  // The header keeps the file's count as it is; the limit of 256 applies only when entries are
  // read.
  EXPECT_EQ(info.clrUsed, 0xFFFFFFFFu);
  // A non-zero fill shows that the missing entries are really written as zeros.
  std::memset(palette, 0xEE, sizeof palette);
  ASSERT_EQ(ImgBmpPaletteFrom(Memory(many), palette), 256);
  // The 8 palette bytes make entries 0 and 1, the 4 pixel bytes become entry 2, and the file ends
  // before entry 3.
  EXPECT_EQ(palette[0], 7);
  EXPECT_EQ(palette[12], 0);  // past the file: the pixel bytes, then zeros
  EXPECT_EQ(palette[1020], 0);
  // A header size near 2^32 does not wrap the palette offset to the start of the file.
  Bytes huge = Bmp({1, 1, 8}, Bytes(1024, 9), {0, 0, 0, 0});
  // 0xFFFFFFF8 + 14 is 6 in 32 bits, which lies inside the file. In 64 bits it stays beyond the
  // seekable range, so the entries are zero-filled.
  huge[14] = 0xF8, huge[15] = huge[16] = huge[17] = 0xFF;
  ASSERT_EQ(ImgBmpPaletteFrom(Memory(huge), palette), 256);
  EXPECT_EQ(Bytes(palette, palette + 4), (Bytes{0, 0, 0, 0}));
}

TEST(BmpTest, BadInputIsRefused) {
  // The code depends on the order of the checks: header and sizes first, then whether the depths
  // match, then compression. So 2 bits fails as a bad depth, while RLE4 of 8 bits passes the depth
  // check and fails as unsupported. The budget case needs 300000 bytes for each of 100000 rows,
  // far over 2^31.
  struct Case {
    const char* what;
    Bytes file;
    int32_t depth;
    int32_t code;
  } cases[] = {
      {"no BM", [] { Bytes f = Bmp({}, {}, {1, 2, 3, 0}); f[1] = 'X'; return f; }(), 24, IMG_NOT_BMP},
      {"header cut short", [] { Bytes f = Bmp({}, {}, {}); f.resize(53); return f; }(), 24, IMG_NOT_BMP},
      {"negative width", Bmp({-1, 1}, {}, {1, 2, 3, 0}), 24, IMG_BAD_SIZE},
      {"zero width", Bmp({0, 1}, {}, {1, 2, 3, 0}), 24, IMG_BAD_SIZE},
      {"zero height", Bmp({1, 0}, {}, {1, 2, 3, 0}), 24, IMG_BAD_SIZE},
      {"height INT_MIN", Bmp({1, INT_MIN}, {}, {1, 2, 3, 0}), 24, IMG_BAD_SIZE},
      {"beyond the pixel budget", Bmp({100000, 100000}, {}, {1, 2, 3, 0}), 24, IMG_NO_MEMORY},
      {"24 bits of compression 4", Bmp({1, 1, 24, 4}, {}, {1, 2, 3, 0}), 24, IMG_UNSUPPORTED},
      {"RLE4 of 8 bits", Bmp({1, 1, 8, 2}, {}, {1, 2, 3, 0}), 8, IMG_UNSUPPORTED},
      {"16 bits of compression 1", Bmp({1, 1, 16, 1}, {}, {1, 2, 3, 0}), 24, IMG_UNSUPPORTED},
      {"2 bits", Bmp({1, 1, 2}, {}, {1, 2, 3, 0}), 8, IMG_BAD_DEPTH},
      {"8-bit file, 24-bit descriptor", Bmp({1, 1, 8}, {}, {1, 2, 3, 0}), 24, IMG_BAD_DEPTH},
      {"24-bit file, 1-bit descriptor", Bmp({1, 1, 24}, {}, {1, 2, 3, 0}), 1, IMG_BAD_DEPTH},
      {"1-bit file, 8-bit descriptor", Bmp({1, 1, 1}, {}, {1, 2, 3, 0}), 8, IMG_BAD_DEPTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Descriptor d(4, 4, c.depth);
    EXPECT_EQ(ImgBmpLoadFrom(Memory(c.file), &d.d), c.code);
    EXPECT_EQ(d.Row(3), Bytes(size_t(d.d.rowBytes), 0x5A));
  }
  Descriptor d(1, 1, 24);
  // With neither path nor memory the load stops before it tries to open anything, hence a code
  // other than IMG_CANNOT_OPEN.
  EXPECT_EQ(ImgBmpLoadFrom({nullptr, nullptr, 0}, &d.d), IMG_MEM_UNREADABLE);
  EXPECT_EQ(ImgBmpLoad("/nonexistent/x.bmp", &d.d), IMG_CANNOT_OPEN);
  ImgBmpInfo info;
  EXPECT_EQ(ImgBmpGetInfo("/nonexistent/x.bmp", &info), IMG_CANNOT_OPEN);
  // The descriptor is checked before the source is opened, so a zeroed one fails even with a good
  // file.
  ImgDescriptor empty{};
  EXPECT_EQ(ImgBmpLoadFrom(Memory(Bmp({}, {}, {1, 2, 3, 0})), &empty), IMG_NULL_POINTER);

  // Pixel data cut short: the rows it holds, the others as they were.
  Bytes rows = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3};
  Descriptor cut(1, 3, 24);
  // The third file row has 2 of its 3 data bytes, so decoding stops there and still returns
  // success. Being bottom-up, the missing row is picture row 0.
  ASSERT_EQ(ImgBmpLoadFrom(Memory(Bmp({1, 3, 24}, {}, rows)), &cut.d), IMG_OK);
  EXPECT_EQ(cut.Row(2, 0, 3), (Bytes{1, 1, 1}));
  EXPECT_EQ(cut.Row(1, 0, 3), (Bytes{2, 2, 2}));
  EXPECT_EQ(cut.Row(0, 0, 3), (Bytes{0x5A, 0x5A, 0x5A}));
  // Pixel data past the end of the file: nothing decoded, the palette still read.
  Bytes beyond = Bmp({1, 1, 8}, {9, 9, 9, 0}, {});
  // The pixel offset becomes at least 0x7F0000FF: still within the signed 32-bit range the loader
  // accepts for a seek, but far past the data.
  beyond[10] = 0xFF, beyond[13] = 0x7F;
  Descriptor none(1, 1, 8);
  ASSERT_EQ(ImgBmpLoadFrom(Memory(beyond), &none.d), IMG_OK);
  EXPECT_EQ(none.Row(0, 0, 1), (Bytes{0x5A}));
  // The file holds one entry; the next one reads as zeros.
  EXPECT_EQ(Bytes(none.d.palette, none.d.palette + 8), (Bytes{9, 9, 9, 0, 0, 0, 0, 0}));
}

TEST(BmpTest, RunLengthDecoding) {
  // RLE8, 6 x 4, bottom row first: runs and literals; a delta; an end of bitmap after row 2.
  Bytes rle8 = {3, 'a', 0, 3, 'b', 'c', 'd', 0, 0, 0,        //
                0, 2, 2, 0, 4, 'e', 0, 0,                    //
                2, 'f', 0, 1,                                //
                6, 'z', 0, 0};
  Descriptor d(6, 4, 8);
  ASSERT_EQ(ImgBmpLoadFrom(Memory(Bmp({6, 4, 8, 1}, {}, rle8)), &d.d), IMG_OK);
  EXPECT_EQ(d.Row(3, 0, 6), (Bytes{'a', 'a', 'a', 'b', 'c', 'd'}));
  // A delta leaves the skipped pixels as they were, because the row buffer is first loaded with
  // the descriptor's own row.
  EXPECT_EQ(d.Row(2, 0, 6), (Bytes{0x5A, 0x5A, 'e', 'e', 'e', 'e'}));
  // The end-of-bitmap code still stores the row decoded so far; the codes after it are never read,
  // so row 0 keeps its fill.
  EXPECT_EQ(d.Row(1, 0, 6), (Bytes{'f', 'f', 0x5A, 0x5A, 0x5A, 0x5A}));
  EXPECT_EQ(d.Row(0, 0, 6), Bytes(6, 0x5A));
  // RLE4, 5 x 1: a run alternates nibbles; a literal of 3 nibbles is padded to 2 bytes.
  Descriptor d4(8, 1, 8);
  // The run of 5 alternates 1, 2, 1, 2, 1. The 3 literal nibbles 3, 4, 5 take 2 bytes, already an
  // even number, so no further padding follows.
  ASSERT_EQ(ImgBmpLoadFrom(Memory(Bmp({8, 1, 4, 2}, {}, {5, 0x12, 0, 3, 0x34, 0x50, 0, 1})), &d4.d), IMG_OK);
  EXPECT_EQ(d4.Row(0, 0, 8), (Bytes{1, 2, 1, 2, 1, 3, 4, 5}));

  // Six pixels pad to 8 bytes at 8 bits and to 4 bytes at 4 bits, so both kinds of row may run to
  // 8 pixels but not 9. Data that simply ends is success, while a code that breaks the row is
  // unsupported. The zero deltas fill the whole 96 KiB work buffer without ending a row, and
  // decoding must then stop instead of refilling forever.
  struct Case {
    const char* what;
    uint16_t bits;
    Bytes data;
    int32_t code;
  } cases[] = {
      // Rows of 6 pixels end at the padded row: 8 pixels.
      {"run into the padding", 8, {8, 'a', 0, 0}, IMG_OK},
      {"run past the row", 8, {9, 'a', 0, 0}, IMG_UNSUPPORTED},
      {"literal past the row", 8, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, IMG_UNSUPPORTED},
      {"delta past the row", 8, {0, 2, 9, 0, 0, 0}, IMG_UNSUPPORTED},
      {"vertical delta", 8, {0, 2, 0, 1, 0, 0}, IMG_UNSUPPORTED},
      {"RLE4 delta", 4, {0, 2, 0, 0, 0, 0}, IMG_UNSUPPORTED},
      {"RLE4 run past the row", 4, {9, 0x11, 0, 0}, IMG_UNSUPPORTED},
      {"codes end inside a literal", 8, {0, 4, 1, 2}, IMG_OK},
      {"codes end inside an escape", 8, {0}, IMG_OK},
      {"endless zero deltas", 8, [] { Bytes b; for (int i = 0; i < 100000; ++i) b.insert(b.end(), {0, 2, 0, 0}); return b; }(), IMG_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Descriptor e(6, 2, 8);
    EXPECT_EQ(ImgBmpLoadFrom(Memory(Bmp({6, 2, c.bits, c.bits == 8 ? 1u : 2u}, {}, c.data)), &e.d), c.code);
    // The first file row is picture row 1, so the top row must keep its fill whether decoding
    // failed or ran out of data.
    EXPECT_EQ(e.Row(0, 0, 6), Bytes(6, 0x5A));
  }
}

std::vector<uint8_t> Noise(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(count);
  // About one byte in five is forced to zero, so runs turn up among the literals. The fixed seed
  // makes each run of the test use the same bytes.
  for (uint8_t& b : v) b = uint8_t(random() % 5 ? random() : 0);
  return v;
}

// The saved block belongs to the caller and is released with free. After a failed save the pointer
// is still null and the result is empty.
Bytes SaveToMemory(ImgDescriptor* d, int32_t rle, int32_t* code) {
  void* block = nullptr;
  uint32_t size = 0;
  *code = ImgBmpSaveFrom({nullptr, &block, &size}, d, rle);
  Bytes out(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + (block ? size : 0));
  std::free(block);
  return out;
}

TEST(BmpTest, SavesItsLayoutAndLoadsBack) {
  // Several rectangles start away from the corner, so the writer has to honour `left` and `top`;
  // for 1 bit, a left of 3 also means shifting bits across bytes.
  struct Case {
    int32_t depth, rle;
    int32_t left, top, right, bottom;
  } cases[] = {{24, 0, 0, 0, 20, 9}, {24, 0, 3, 2, 17, 8}, {8, 0, 1, 1, 18, 9}, {8, 1, 0, 0, 20, 9},
               {8, 1, 2, 3, 16, 9}, {1, 0, 0, 0, 20, 9}, {1, 0, 3, 1, 19, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " rle " << c.rle << " left " << c.left);
    Descriptor d(21, 10, c.depth);
    std::vector<uint8_t> noise = Noise(size_t(d.d.rowBytes) * 10, uint32_t(c.depth + c.left));
    std::memcpy(d.d.pixels, noise.data(), noise.size());
    if (c.depth == 8) {
      // Every fourth byte is the reserved one, which the reader always returns as 0, so it must be
      // 0 here for the palettes to compare equal.
      for (int i = 0; i < 1024; ++i) d.d.palette[i] = i % 4 == 3 ? 0 : uint8_t(i * 7);
      d.d.paletteCount = 200;
    }
    d.d.header->xPelsPerMeter = 1234;
    d.d.left = c.left, d.d.top = c.top, d.d.right = c.right, d.d.bottom = c.bottom;
    int32_t code;
    Bytes file = SaveToMemory(&d.d, c.rle, &code);
    ASSERT_EQ(code, IMG_OK);
    int32_t width = c.right - c.left + 1, height = c.bottom - c.top + 1;
    // The writer stores only the entries in use: 200 as set above, 2 for 1 bit and none for 24
    // bits.
    uint32_t entries = c.depth == 8 ? 200 : c.depth == 1 ? 2 : 0;
    uint32_t offBits = 54 + 4 * entries;
    Bytes expected = {'B', 'M'};
    PutLe32(expected, uint32_t(file.size())), PutLe32(expected, 0), PutLe32(expected, offBits), PutLe32(expected, 40);
    PutLe32(expected, uint32_t(width)), PutLe32(expected, uint32_t(height)), PutLe16(expected, 1), PutLe16(expected, uint32_t(c.depth));
    // `rle` doubles as the compression field, where 1 is RLE8. The image size is whatever follows
    // the palette, so it holds for compressed rows too.
    PutLe32(expected, uint32_t(c.rle)), PutLe32(expected, uint32_t(file.size()) - offBits), PutLe32(expected, 1234);
    PutLe32(expected, 0), PutLe32(expected, entries), PutLe32(expected, entries);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 54), expected);
    if (!c.rle) {
      // For 15 pixels of 24 bits, 360 bits round up to 12 words, or 48 bytes a row.
      EXPECT_EQ(file.size(), offBits + size_t(((width * c.depth + 31) / 32) * 4) * height);
    }
    if (c.rle) {
      // 0 1 ends the bitmap, after the 0 0 that ends the last row.
      EXPECT_EQ(Bytes(file.end() - 2, file.end()), (Bytes{0, 1}));
    }

    Descriptor back(width, height, c.depth, 0);
    ASSERT_EQ(ImgBmpLoadFrom(Memory(file), &back.d), IMG_OK);
    for (int32_t y = 0; y < height; ++y) {
      Bytes want(size_t(back.d.rowBytes));
      // Scaling position and width by the depth compares all depths as plain bits. Both sides are
      // copied into zeroed buffers, so bits outside the rectangle do not count.
      ImgBitsRead(want.data(), ImgDescriptorRow(&d.d, c.top + y), uint32_t(c.left * c.depth), uint32_t(width * c.depth));
      Bytes got(size_t(back.d.rowBytes));
      ImgBitsRead(got.data(), ImgDescriptorRow(&back.d, y), 0, uint32_t(width * c.depth));
      ASSERT_EQ(got, want) << y;
    }
    if (c.depth == 8) {
      EXPECT_EQ(Bytes(back.d.palette, back.d.palette + 800), Bytes(d.d.palette, d.d.palette + 800));
    }
    EXPECT_EQ(back.d.paletteCount, int32_t(entries));
  }
}

TEST(BmpTest, RunLengthEncoding) {
  // Runs are cut at 255, so 300 splits into 255 + 45. Literals need at least 3 bytes: two singles
  // become two runs of 1, while three give 0, 3, the bytes and a zero to make the length even. A
  // single between two runs is written as a run of 1.
  struct Case {
    const char* what;
    Bytes row;
    Bytes encoded;
  } cases[] = {
      {"300 equal bytes", Bytes(300, 'b'), {255, 'b', 45, 'b', 0, 0}},
      {"one byte", {'a'}, {1, 'a', 0, 0}},
      {"two singles", {'a', 'b'}, {1, 'a', 1, 'b', 0, 0}},
      {"three singles", {'a', 'b', 'c'}, {0, 3, 'a', 'b', 'c', 0, 0, 0}},
      {"four singles", {'a', 'b', 'c', 'd'}, {0, 4, 'a', 'b', 'c', 'd', 0, 0}},
      {"singles then a run", {'a', 'b', 'c', 'c'}, {1, 'a', 1, 'b', 2, 'c', 0, 0}},
      {"a single between runs", {'a', 'a', 'b', 'c', 'c'}, {2, 'a', 1, 'b', 2, 'c', 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The encoder does not check for room, so the buffer must hold its worst case; for 300 bytes
    // that is 2 * 300 + 2 * 2 + 2 = 606.
    Bytes out(2 * c.row.size() + 16);
    out.resize(ImgBmpRle8Row(out.data(), c.row.data(), uint32_t(c.row.size())));
    EXPECT_EQ(out, c.encoded);
  }
  // A whole file: 300 equal bytes, then the end of the bitmap.
  Descriptor d(300, 1, 8);
  int32_t code;
  Bytes file = SaveToMemory(&d.d, 1, &code);
  ASSERT_EQ(code, IMG_OK);
  // The rows start after 54 header bytes and 256 palette entries of 4 bytes.
  EXPECT_EQ(Bytes(file.begin() + 54 + 1024, file.end()), (Bytes{255, 0x5A, 45, 0x5A, 0, 0, 0, 1}));
  // RLE of another depth fails before anything is written: no file at all.
  std::string dir = TestFolder("bmp_rle24");
  Descriptor colour(4, 4, 24);
  EXPECT_EQ(ImgBmpSave((dir + "/x.bmp").c_str(), &colour.d, 1), IMG_UNSUPPORTED);
  // `ls -A` lists hidden names too, so a leftover temporary file would also fail the check.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()), 0);
  EXPECT_EQ(SaveToMemory(&colour.d, 1, &code), Bytes{});
  EXPECT_EQ(code, IMG_UNSUPPORTED);
}

// A failed save (the file size limit, in a child) gives IMG_WRITE_SHORT, keeps the existing file
// and leaves no other; a save that succeeds replaces it.
TEST(BmpTest, FailedSaveLeavesTargetUntouched) {
  std::string dir = TestFolder("bmp_short");
  std::string path = dir + "/s.bmp";
  WriteFile(path, {'o', 'l', 'd'});
  Descriptor d(300, 300, 24);
  // The image has 300 rows of 900 bytes, and the work buffer is flushed every 109 rows, or 98100
  // bytes. A limit of 100 stops the first flush; 200000 lets two through and stops the last write,
  // so both an early and a late failure are covered.
  for (uint64_t limit : {100, 200000}) {
    EXPECT_TRUE(RunUnderFileLimit(limit, [&] { return ImgBmpSave(path.c_str(), &d.d, 0) == IMG_WRITE_SHORT; })) << limit;
    EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(std::system(("test \"$(ls -A '" + dir + "')\" = s.bmp").c_str()), 0);
  }
  // A folder that does not exist fails when the file is created, before any write, and so has its
  // own code.
  EXPECT_EQ(ImgBmpSave((dir + "/missing/x.bmp").c_str(), &d.d, 0), IMG_CANNOT_CREATE);
  ASSERT_EQ(ImgBmpSave(path.c_str(), &d.d, 0), IMG_OK);
  int32_t code;
  // File and memory targets share the same writing code, so their bytes must be identical.
  EXPECT_EQ(ReadFile(path), SaveToMemory(&d.d, 0, &code));
  ImgBmpInfo info;
  ASSERT_EQ(ImgBmpGetInfo(path.c_str(), &info), IMG_OK);
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.bitCount, 24);
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir + "')\" = s.bmp").c_str()), 0);
}

}  // namespace
