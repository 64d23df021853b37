// TIFF files built entry by entry: layouts and faults that tools do not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stillimage/tiff.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One directory entry as the builder will write it. The tag, type and values need not agree with
// each other or with the image, which is how the tests make faults. For type 5 (RATIONAL), two
// consecutive values form one element.
struct Entry {
  uint16_t tag, type;
  std::vector<uint32_t> values;
};

// Writes a whole TIFF in memory in either byte order. Every multi-byte number goes through Put16
// or Put32, so the one flag switches the header, entries and out-of-line values; `data` is copied
// as given, so 16-bit samples must already be in the file's order.
struct Builder {
  bool bigEndian = false;
  void Put16(Bytes& b, uint32_t v) const {
    // The comma keeps both pushes under the one `if`. The casts drop all higher bits, so Put32 can
    // pass its full value here and get the low half.
    if (bigEndian) b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
    else b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
  }
  void Put32(Bytes& b, uint32_t v) const {
    // 0x12345678 becomes 12 34 56 78 in big-endian order and 78 56 34 12 in little-endian order.
    if (bigEndian) Put16(b, v >> 16), Put16(b, v);
    else Put16(b, v), Put16(b, v >> 16);
  }
  // Header, `data` from offset 8, then the directory (next offset `next`) and the values that do not
  // fit in their entries.
  Bytes File(const std::vector<Entry>& entries, const Bytes& data, uint32_t next = 0) const {
    Bytes f = bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    Put16(f, 42);
    // The directory must start on an even offset, so odd data gets one byte of padding: 4 data
    // bytes put it at 12, 5 put it at 14. The header stores this offset before the padding is
    // written, so both places must use the same parity test.
    uint32_t dirOffset = uint32_t(8 + data.size() + (data.size() & 1));
    Put32(f, dirOffset);
    f.insert(f.end(), data.begin(), data.end());
    if (data.size() & 1) f.push_back(0);
    // Offset of the first byte after the directory: a 2-byte count, 12 bytes per entry and the
    // 4-byte next offset. With 4 data bytes and 9 entries that is 12 + 2 + 108 + 4 = 126.
    uint32_t extra = dirOffset + 2 + 12 * uint32_t(entries.size()) + 4;
    Bytes values;
    Put16(f, uint32_t(entries.size()));
    for (const Entry& e : entries) {
      // The count is in elements, not bytes, and a RATIONAL has two numbers per element, so {4, 1}
      // is written with count 1.
      Put16(f, e.tag), Put16(f, e.type), Put32(f, e.type == 5 ? uint32_t(e.values.size() / 2) : uint32_t(e.values.size()));
      uint32_t size = e.type == 3 ? 2 : 4;
      Bytes v;
      for (uint32_t x : e.values) size == 2 ? Put16(v, x) : Put32(v, x);
      // Values of up to 4 bytes sit in the entry itself, left-justified: a single SHORT takes the
      // first two bytes in both byte orders and zeros follow. An empty list gives count 0 and four
      // zero bytes. Three SHORTs take 6 bytes and go out of line.
      if (v.size() <= 4) {
        v.resize(4);
        f.insert(f.end(), v.begin(), v.end());
      } else {
        // `values` is appended only after the next offset, so its current size plus `extra` is
        // where this entry's values will land.
        Put32(f, extra + uint32_t(values.size()));
        values.insert(values.end(), v.begin(), v.end());
      }
    }
    Put32(f, next);
    f.insert(f.end(), values.begin(), values.end());
    return f;
  }
};

constexpr uint16_t kShort = 3, kLong = 4;

// A one-strip image of `samples` samples of `bits` at offset 8.
std::vector<Entry> Strip(uint32_t width, uint32_t height, uint32_t bits, uint32_t compression, uint32_t photometric,
                         uint32_t bytes, uint32_t samples = 1) {
  // Entries are in ascending tag order, as TIFF requires. RowsPerStrip (278) equals the height,
  // which makes it one strip, and BitsPerSample (258) is repeated once per sample. `bytes` is only
  // what the file declares; it is not compared with the data passed to File.
  return {{256, kLong, {width}},       {257, kLong, {height}},   {258, kShort, std::vector<uint32_t>(samples, bits)},
          {259, kShort, {compression}}, {262, kShort, {photometric}}, {273, kLong, {8}},
          {277, kShort, {samples}},     {278, kLong, {height}},   {279, kLong, {bytes}}};
}

// Works on its own copy, so the caller's list can be reused for other cases. An existing tag is
// replaced in place; a new one is sorted in to keep the tags ascending.
std::vector<Entry> With(std::vector<Entry> entries, Entry e) {
  for (Entry& x : entries)
    if (x.tag == e.tag) {
      x = e;
      return entries;
    }
  entries.push_back(e);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  return entries;
}

std::vector<Entry> Without(std::vector<Entry> entries, uint16_t tag) {
  std::erase_if(entries, [&](const Entry& e) { return e.tag == tag; });
  return entries;
}

// LZW codes packed most significant bit first.
Bytes Codes(const std::vector<std::pair<uint32_t, uint32_t>>& codes) {
  Bytes out;
  uint64_t acc = 0;
  uint32_t bits = 0;
  for (auto [code, width] : codes) {
    // Old bits are never masked off `acc`; they shift out at the top, and the cast keeps just the
    // byte wanted. Codes 256 and 65 at 9 bits give 0x80, 0x10 and leave two bits, 01, for the next
    // code.
    acc = acc << width | code, bits += width;
    while (bits >= 8) out.push_back(uint8_t(acc >> (bits -= 8)));
  }
  // The last partial byte is filled with zero bits on the low side.
  if (bits) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

// Decodes the first `size` bytes of an LZW strip into up to `rows` rows of `rowBytes`, read a few
// bytes at a time; the rows go to out.
int64_t DecodeLzw(const Bytes& strip, uint32_t size, uint32_t rowBytes, uint32_t rows, Bytes* out) {
  auto decoder = ImgTiffLzwDecoderCreate(rowBytes);
  uint32_t at = 0;
  auto read = [&](uint8_t* buffer, uint32_t bytes) {
    // Handing over at most 37 bytes makes the decoder refill in the middle of its codes. The limit
    // is `size`, not the vector's length, because callers pass oversized buffers or cut the stream
    // short on purpose; at the end this returns 0.
    uint32_t n = std::min({bytes, size - at, 37u});
    std::memcpy(buffer, strip.data() + at, n);
    at += n;
    return n;
  };
  out->clear();
  uint32_t next = 0;
  // The row callback also checks that rows arrive in order from 0 with no gaps or repeats.
  int64_t got = ImgTiffLzwDecodeStrip(decoder.get(), read, rows, [&](uint32_t row, uint8_t* bytes) {
    EXPECT_EQ(row, next++);
    out->insert(out->end(), bytes, bytes + rowBytes);
  });
  return got;
}

// Loads into a descriptor of `depth` and returns the code and the rows' bytes (width × depth / 8 each).
int32_t Load(const Bytes& file, int32_t depth, Bytes* pixels = nullptr, int32_t page = -1, int32_t mode = 0) {
  ImgTiffDirectory dir{};
  int32_t code = ImgTiffReadDirectoryFrom({nullptr, file.data(), uint32_t(file.size())}, &dir, page, mode);
  // A directory error is returned before anything is allocated, so a test's expected code can come
  // from either the directory or the load.
  if (code) return code;
  ImgDescriptor d;
  // The lower bound of 1 still gives a descriptor when the directory reports a zero dimension.
  if (ImgDescriptorAlloc(&d, std::max(dir.width, 1), std::max(dir.height, 1), depth)) return 1;
  code = ImgTiffLoadDescriptor({nullptr, file.data(), uint32_t(file.size())}, &d, page, mode, nullptr);
  if (pixels) {
    pixels->clear();
    for (int32_t y = 0; y < dir.height; ++y) {
      const uint8_t* row = ImgDescriptorRow(&d, y);
      // Rounds up to whole bytes and leaves out any row padding: 8 pixels of 1 bit are 1 byte, 2
      // pixels of 24 bits are 6.
      pixels->insert(pixels->end(), row, row + (dir.width * depth + 7) / 8);
    }
  }
  ImgDescriptorFree(&d);
  return code;
}

TEST(TiffReadTest, StripsDecodeToTheirSamples) {
  Builder le, be{true};
  Bytes grey = {0, 100, 200, 255};
  // After Clear (256) and 65, code 258 arrives before its entry is complete, so it must be the
  // previous string plus its own first byte. The output is 65, then 65 65, then 66; 257 ends the
  // data.
  Bytes lzwKwK = Codes({{256, 9}, {65, 9}, {258, 9}, {66, 9}, {257, 9}});  // A, AA (the code being defined), B
  // Clear, 254 single bytes in 9 bits (the count reaches 512), then the 255th code in 10 bits.
  std::vector<std::pair<uint32_t, uint32_t>> wide = {{256, 9}};
  Bytes wideWant;
  // Each byte after the first defines one entry, so 254 of them fill 258 to 510. TIFF widens one
  // code early, so the next code already takes 10 bits.
  for (int i = 0; i < 254; ++i) wide.push_back({uint32_t(i & 1 ? 7 : 9), 9}), wideWant.push_back(i & 1 ? 7 : 9);
  wide.push_back({258, 10}), wide.push_back({257, 10});  // 258 = 9, 7
  wideWant.push_back(9), wideWant.push_back(7);
  // Worked values: white-is-zero inverts, so 100 becomes 155. 4-bit samples move to the high half
  // of a byte, so 0x84 gives 0x80 and 0x40. A PackBits header of 253 means 257 - 253 = 4 repeats,
  // of which a 3-byte row keeps 3; a header of 4 means 5 literal bytes. 16-bit samples are
  // expected low byte first whatever the file's order.
  struct Case {
    const char* name;
    Bytes file;
    int32_t depth;
    Bytes want;
  } cases[] = {
      {"grey, black is zero", le.File(Strip(4, 1, 8, 1, 1, 4), grey), 8, grey},
      {"grey, white is zero", le.File(Strip(4, 1, 8, 1, 0, 4), grey), 8, {255, 155, 55, 0}},
      {"no photometric tag: black is zero", le.File(Without(Strip(4, 1, 8, 1, 1, 4), 262), grey), 8, grey},
      {"single strip with a wrong byte count", le.File(Strip(4, 1, 8, 1, 1, 1), grey), 8, grey},
      {"big-endian grey", be.File(Strip(4, 1, 8, 1, 1, 4), grey), 8, grey},
      {"16-bit little-endian", le.File(Strip(2, 1, 16, 1, 1, 4), {0x34, 0x12, 0xCD, 0xAB}), 16, {0x34, 0x12, 0xCD, 0xAB}},
      {"16-bit big-endian", be.File(Strip(2, 1, 16, 1, 1, 4), {0x12, 0x34, 0xAB, 0xCD}), 16, {0x34, 0x12, 0xCD, 0xAB}},
      {"4-bit grey", le.File(Strip(4, 1, 4, 1, 1, 2), {0x0F, 0x84}), 8, {0x00, 0xF0, 0x80, 0x40}},
      {"PackBits 128 is a no-op", le.File(Strip(4, 1, 8, 32773, 1, 6), {128, 3, 1, 2, 3, 4}), 8, {1, 2, 3, 4}},
      {"PackBits repeat cut at the row", le.File(Strip(3, 1, 8, 32773, 1, 2), {253, 7}), 8, {7, 7, 7}},
      {"PackBits copy cut at the row", le.File(Strip(3, 1, 8, 32773, 1, 6), {4, 1, 2, 3, 4, 5}), 8, {1, 2, 3}},
      {"LZW code being defined", le.File(Strip(4, 1, 8, 5, 1, 6), lzwKwK), 8, {65, 65, 65, 66}},
      {"LZW widens at the 255th code", le.File(Strip(256, 1, 8, 5, 1, 400), Codes(wide)), 8, wideWant},
      {"RGB to blue, green, red", le.File(Strip(2, 1, 8, 1, 2, 6, 3), {1, 2, 3, 4, 5, 6}), 24, {3, 2, 1, 6, 5, 4}},
      {"CMYK black", le.File(Strip(1, 1, 8, 1, 5, 4, 4), {0, 0, 0, 255}), 24, {64, 64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes got;
    // Fatal on purpose: pixels from a failed load would say nothing, though the remaining cases
    // are then not run.
    ASSERT_EQ(Load(c.file, c.depth, &got), IMG_OK);
    EXPECT_EQ(got, c.want);
  }
}

TEST(TiffReadTest, LzwStripsEachStartFresh) {
  Builder le;
  // Two strips of one row; the second lacks its Clear and would decode against the first one's table.
  Bytes first = Codes({{256, 9}, {65, 9}, {258, 9}, {257, 9}});
  Bytes second = Codes({{258, 9}, {257, 9}});
  Bytes data = first;
  data.insert(data.end(), second.begin(), second.end());
  // Height 2 with one row per strip makes two strips. The first packs 36 bits into 5 bytes, so the
  // strips start at 8 and 13. The first is complete (65, then 65 65), so the error has to come
  // from the second.
  auto entries = With(With(With(Strip(3, 2, 8, 5, 1, 0), {278, kLong, {1}}), {273, kLong, {8, 8 + uint32_t(first.size())}}),
                      {279, kLong, {uint32_t(first.size()), uint32_t(second.size())}});
  EXPECT_EQ(Load(le.File(entries, data), 8), IMG_CORRUPT);
  Bytes zeroFirst = Codes({{0, 9}, {257, 9}});  // a first code of 0 is not a Clear either
  EXPECT_EQ(Load(le.File(Strip(3, 1, 8, 5, 1, 4), zeroFirst), 8), IMG_CORRUPT);
  // With one literal read, the next free code is 258, which would still be valid as the code being
  // defined; 259 has no meaning yet.
  Bytes ahead = Codes({{256, 9}, {65, 9}, {259, 9}, {257, 9}});  // a code beyond the next free one
  EXPECT_EQ(Load(le.File(Strip(3, 1, 8, 5, 1, 5), ahead), 8), IMG_CORRUPT);
}

TEST(TiffReadTest, BadFilesGiveTheirCodes) {
  Builder le;
  Bytes grey = {0, 100, 200, 255};
  auto good = Strip(4, 1, 8, 1, 1, 4);
  std::vector<Entry> many = good;
  // Adds 504 entries to the 9 good ones. Their tags ascend from 40000 without duplicates, so the
  // count is the only thing unusual.
  for (uint16_t t = 0; many.size() < 513; ++t) many.push_back({uint16_t(40000 + t), kShort, {1}});
  Bytes loop = le.File(good, grey);
  // Point the directory's next offset back at itself.
  uint32_t dir = loop[4] | loop[5] << 8;
  // Skips the count and the entries to reach the next offset: 12 + 2 + 108 = 122 here.
  uint32_t nextAt = dir + 2 + 12 * uint32_t(good.size());
  // Copies the header's directory offset as raw bytes, which are already in the file's byte order.
  std::memcpy(&loop[nextAt], &loop[4], 4);
  Bytes truncated = le.File(good, grey);
  // Leaves the count, one whole entry and 6 bytes of the second, while the count still says 9.
  truncated.resize(dir + 20);
  // Malformed directories expect IMG_TIFF_BAD, while an offset past the end of the file is
  // IMG_CORRUPT and a valid but unhandled layout IMG_UNSUPPORTED. The last case must load: one
  // strip needs just the first of its ten offsets.
  struct Case {
    const char* name;
    Bytes file;
    int32_t depth, page, mode, code;
  } cases[] = {
      {"not a TIFF", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}, 8, -1, 0, IMG_TIFF_BAD},
      {"513 entries", le.File(many, grey), 8, -1, 0, IMG_TIFF_BAD},
      {"truncated entries", truncated, 8, -1, 0, IMG_TIFF_BAD},
      {"width of type RATIONAL", le.File(With(good, {256, 5, {4, 1}}), grey), 8, -1, 0, IMG_TIFF_BAD},
      {"page beyond the chain", le.File(good, grey), 8, 3, 1, IMG_TIFF_NO_PAGE},
      {"chain that loops", loop, 8, 3, 1, IMG_TIFF_BAD},
      {"chain that loops, page mode 0", loop, 8, 7, 0, IMG_TIFF_BAD},
      {"bilevel into 8 bits", le.File(Strip(8, 1, 1, 1, 1, 1), {0x55}), 8, -1, 0, IMG_BAD_DEPTH},
      {"2-bit grey into 1 bit", le.File(Strip(8, 1, 2, 1, 1, 2), {0x55, 0x55}), 1, -1, 0, IMG_BAD_DEPTH},
      // Its rows are 7/8 as long as the 8-bit rows they would be read as.
      {"7-bit grey into 8 bits", le.File(Strip(128, 1, 7, 1, 1, 112), Bytes(112, 0x55)), 8, -1, 0, IMG_BAD_DEPTH},
      {"deflate", le.File(Strip(4, 1, 8, 8, 1, 4), grey), 8, -1, 0, IMG_UNSUPPORTED},
      {"planar configuration 2", le.File(With(Strip(1, 1, 8, 1, 2, 3, 3), {284, kShort, {2}}), {1, 2, 3}), 24, -1, 0, IMG_UNSUPPORTED},
      {"16-bit RGB", le.File(Strip(1, 1, 16, 1, 2, 6, 3), {1, 2, 3, 4, 5, 6}), 24, -1, 0, IMG_UNSUPPORTED},
      {"sample sizes that differ", le.File(With(Strip(4, 1, 8, 1, 2, 3, 3), {258, kShort, {4, 4, 8}}), {1, 2, 3}), 24, -1, 0, IMG_UNSUPPORTED},
      {"YCbCr", le.File(Strip(1, 1, 8, 1, 6, 3, 3), {1, 2, 3}), 24, -1, 0, IMG_UNSUPPORTED},
      {"strip offset past the end", le.File(With(good, {273, kLong, {90000}}), grey), 8, -1, 0, IMG_CORRUPT},
      {"StripOffsets without values", le.File(With(good, {273, kLong, {}}), grey), 8, -1, 0, IMG_TIFF_BAD},
      {"JPEG StripOffsets without values", le.File(With(With(good, {259, kShort, {7}}), {273, kLong, {}}), grey), 8, -1, 0, IMG_TIFF_BAD},
      {"more strip offsets than byte counts", le.File(With(good, {273, kLong, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8}}), grey)
                                              , 8, -1, 0, IMG_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.file, c.depth, nullptr, c.page, c.mode), c.code);
  }
  // The rows form of a bilevel image needs a 1-bit descriptor.
  Bytes bilevel = le.File(Strip(8, 1, 1, 1, 1, 1), {0x55});
  Bytes got;
  EXPECT_EQ(Load(bilevel, 1, &got), IMG_OK);
  EXPECT_EQ(got, Bytes{0x55});
}

// No JPEG strip is being decoded here, so the call has to be refused.
TEST(TiffReadTest, RecordedJpegTablesAreReadOnlyWhileJpegStripsDecode) {
  ImgJpegTableSlot slot{nullptr, 8, 0};
  uint8_t bytes[4];
  EXPECT_EQ(ImgTiffReadRecorded(&slot, bytes, sizeof bytes), IMG_TIFF_BAD);
}

TEST(TiffReadTest, PaletteComesFromTheColorMap) {
  Builder le;
  std::vector<uint32_t> map(768);
  // A ColorMap holds all reds, then all greens, then all blues, as 16-bit values whose high byte
  // becomes the palette byte. Entry 3 is therefore red 3, green 252, blue 0x40, and the palette
  // stores it blue first, 4 bytes per entry.
  for (uint32_t i = 0; i < 256; ++i) map[i] = i << 8, map[256 + i] = (255 - i) << 8, map[512 + i] = 0x4000;
  Bytes file = le.File(With(Strip(2, 1, 8, 1, 3, 2), {320, kShort, map}), {3, 200});
  uint8_t palette[1024];
  ASSERT_EQ(ImgTiffPaletteFrom({nullptr, file.data(), uint32_t(file.size())}, palette, -1, 0), 256);
  EXPECT_EQ(palette[4 * 3 + 0], 0x40);
  EXPECT_EQ(palette[4 * 3 + 1], 252);
  EXPECT_EQ(palette[4 * 3 + 2], 3);
  // 8-bit samples need exactly 3 × 256 values, so even one extra is refused.
  map.push_back(0);  // 769 values
  Bytes tooMany = le.File(With(Strip(2, 1, 8, 1, 3, 2), {320, kShort, map}), {3, 200});
  EXPECT_EQ(ImgTiffPaletteFrom({nullptr, tooMany.data(), uint32_t(tooMany.size())}, palette, -1, 0), IMG_TIFF_BAD);
}

TEST(TiffReadTest, LzwEncodingRoundTrips) {
  // The same state serves every encode below, so each call must start without leftovers from the
  // one before.
  auto state = std::make_unique<ImgTiffLzwState>();
  uint8_t one = 65;
  Bytes out(64);
  out.resize(ImgTiffLzwEncode(state.get(), &one, 1, out.data()));
  EXPECT_EQ(out, Codes({{256, 9}, {65, 9}, {257, 9}}));
  // Long enough to fill the table several times; runs, noise and repeats of an earlier stretch.
  Bytes data;
  // A fixed seed gives the same noise on every run.
  uint32_t seed = 7;
  for (int i = 0; i < 300000; ++i) {
    seed = seed * 1664525 + 1013904223;
    // In each 5000 bytes, the first 1500 are runs, the next 1500 noise taken from the generator's
    // better-mixed top byte, and the last 2000 a copy from 2000 bytes back. The copy first happens
    // at i = 3000, so the index never goes below 1000.
    data.push_back(i % 5000 < 1500 ? uint8_t(i / 700) : i % 5000 < 3000 ? uint8_t(seed >> 24) : data[i - 2000]);
  }
  // Decoded into rows of one byte, of 7 (strings span several rows), of 5000 and of the whole stream.
  for (uint32_t size : {1u, 2u, 3u, 600u, 300000u}) {
    // At worst each byte becomes a 12-bit code, which is 1.5 bytes; the 32 leaves room for control
    // codes and very short inputs.
    Bytes packed(size * 3 / 2 + 32);
    uint32_t n = ImgTiffLzwEncode(state.get(), data.data(), size, packed.data());
    ASSERT_LE(n, packed.size());
    for (uint32_t rowBytes : {1u, 7u, 5000u, size}) {
      if (rowBytes > size) continue;
      SCOPED_TRACE(std::to_string(size) + " bytes in rows of " + std::to_string(rowBytes));
      Bytes back;
      // Division drops a partial last row: 600 bytes in rows of 7 are 85 rows, 595 bytes. This
      // check matters for the next one, which compares only as many bytes as were delivered.
      EXPECT_EQ(DecodeLzw(packed, n, rowBytes, size / rowBytes, &back), int64_t(size / rowBytes));
      EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    }
  }
}

TEST(TiffReadTest, LzwDecoderStopsAtTheRowsAndTheData) {
  auto state = std::make_unique<ImgTiffLzwState>();
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * i >> 3);
  Bytes packed(data.size() * 3 / 2 + 32);
  uint32_t n = ImgTiffLzwEncode(state.get(), data.data(), uint32_t(data.size()), packed.data());
  Bytes back;
  // More data than rows: only the rows asked for. Fewer: only complete rows, the partial one is not
  // delivered. Data cut short: the rows it holds.
  EXPECT_EQ(DecodeLzw(packed, n, 100, 3, &back), 3);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  // 1000 bytes hold three rows of 300; the remaining 100 bytes are not delivered and are not an
  // error.
  EXPECT_EQ(DecodeLzw(packed, n, 300, 10, &back), 3);
  EXPECT_EQ(back.size(), 900u);
  int64_t rows = DecodeLzw(packed, n / 2, 100, 10, &back);
  // How many rows half the stream holds depends on the compression, so the test checks that the
  // returned count matches the delivered bytes and that some rows, but not all, came through.
  EXPECT_EQ(uint64_t(rows) * 100, back.size());
  EXPECT_GT(rows, 0);
  EXPECT_LT(back.size(), 1000u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
}

}  // namespace
