// The OpenEXR header: required attributes and their texts, compressions refused, custom attributes,
// headers past 64 KB, large sparse files, and every kind of short or malformed attribute list.
#include "media/exr_header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "media/testing/exr_test_files.h"
#include "platform/testing/test_fifo.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// Channels are given as name and stored pixel type; type 1 is HALF.
const std::vector<ExrTestChannel> kBgr = {{"B", 1}, {"G", 1}, {"R", 1}};

// The header lives on the heap because its 128 attribute slots, with two 256-byte names each, make
// it larger than 64 KB. The unique_ptr releases only the struct itself, so a test that gets EXR_OK
// still has to call ExrFreeHeader for the arrays and values the header owns.
struct Parsed {
  ExrStatus status;
  std::string message;
  std::unique_ptr<ExrHeader> header;
};

// Hands the parser what it expects: byte 5, the flag byte of the version field, and the attribute
// list after the 8 bytes of magic number and version. The file must therefore hold at least 8
// bytes. When the parser stores no text the message stays empty, which is what "" stands for in
// the tables below.
Parsed Parse(const Bytes& file) {
  Parsed p{EXR_OK, "", std::make_unique<ExrHeader>()};
  const char* message = nullptr;
  p.status = ExrParseHeader(p.header.get(), file[5], file.data() + 8, file.size() - 8, &message);
  if (message) p.message = message;
  return p;
}

Parsed ParseAttributes(const std::vector<ExrTestAttribute>& attributes, uint8_t flags = 0) {
  return Parse(ExrTestHeaderBytes(attributes, flags));
}

TEST(ExrHeader, RequiredAttributesAndTheirTexts) {
  struct Case {
    const char* removed;
    ExrStatus status;
    const char* message;
  } cases[] = {
      {"compression", EXR_ERR_HEADER, "'compression' attributes not found in header."},
      {"channels", EXR_ERR_HEADER, "'channels' attributes not found in header."},
      {"lineOrder", EXR_ERR_HEADER, "'lineOrder' attributes not found in header."},
      {"displayWindow", EXR_ERR_HEADER, "'displayWindow' attributes not found in header."},
      {"dataWindow", EXR_ERR_HEADER, "'dataWindow' attributes not found in header."},
      {"screenWindowWidth", EXR_ERR_HEADER, "'screenWindowWidth' attributes not found in header."},
      {"screenWindowCenter", EXR_ERR_HEADER, "'screenWindowCenter' attributes not found in header."},
      {"pixelAspectRatio", EXR_OK, ""},
  };
  // Each round starts from a complete list, so exactly one attribute is missing. The aspect ratio
  // is the optional one: without it the parse succeeds and the field becomes 1.0.
  for (const Case& c : cases) {
    auto attributes = ExrTestRequiredAttributes(17, 9, kBgr, 3);
    ExrTestRemoveAttribute(&attributes, c.removed);
    Parsed p = ParseAttributes(attributes);
    EXPECT_EQ(p.status, c.status) << c.removed;
    EXPECT_EQ(p.message, c.message) << c.removed;
    if (p.status == EXR_OK) {
      EXPECT_EQ(p.header->pixelAspectRatio, 1.0f);
      ExrFreeHeader(p.header.get());
    }
  }
  // The first missing one in the parse's order is told.
  auto attributes = ExrTestRequiredAttributes(17, 9, kBgr, 3);
  // Two attributes are removed, and the expected text names lineOrder alone, so a parse reports
  // one missing attribute and stops there.
  ExrTestRemoveAttribute(&attributes, "screenWindowCenter");
  ExrTestRemoveAttribute(&attributes, "lineOrder");
  EXPECT_EQ(ParseAttributes(attributes).message, "'lineOrder' attributes not found in header.");
}

TEST(ExrHeader, FieldsOfAParsedHeader) {
  // The last two arguments place the window's corner at (-3, -10). With 17 x 9 pixels it spans x
  // -3 to 13 and y -10 to -2, so the sides come out right only if both ends are counted.
  auto attributes = ExrTestRequiredAttributes(17, 9, {{"A", 1}, {"B", 2}, {"G", 0}, {"R", 1}}, 4, -3, -10);
  // This one has its own header field, so it must not show up among the custom attributes: three
  // are appended here, and the count below is 2.
  attributes.push_back({"chunkCount", "int", ExrTestInt32s({5})});
  attributes.push_back({"chromaticities", "chromaticities", ExrTestFloats({0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f,
                                                                           0.3127f, 0.329f})});
  // 300 characters do not fit the 256-byte name field; 255 of them and the NUL are kept.
  std::string longName(300, 'n');
  attributes.push_back({longName, "string", {1, 2, 3}});
  Parsed p = ParseAttributes(attributes);
  ASSERT_EQ(p.status, EXR_OK) << p.message;
  const ExrHeader& h = *p.header;
  EXPECT_EQ(h.compression, EXR_COMPRESSION_PIZ);
  EXPECT_EQ(h.channelCount, 4);
  EXPECT_STREQ(h.channels[1].name, "B");
  EXPECT_EQ(h.pixelTypes[0], 1);
  EXPECT_EQ(h.pixelTypes[1], 2);
  EXPECT_EQ(h.requestedPixelTypes[2], 0);
  EXPECT_EQ(h.dataWindow[0], -3);
  EXPECT_EQ(h.dataWindow[3], -10 + 8);
  EXPECT_EQ(ExrDataWidth(&h), 17);
  EXPECT_EQ(h.chunkCount, 5);
  EXPECT_EQ(h.tileWidth, -1);
  EXPECT_EQ(h.customAttributeCount, 2);
  EXPECT_STREQ(h.customAttributes[0].name, "chromaticities");
  // Eight floats of 4 bytes.
  EXPECT_EQ(h.customAttributes[0].size, 32);
  EXPECT_EQ(std::strlen(h.customAttributes[1].name), 255u) << "long names are cut";
  // The length counts bytes as they stand in the file, so the long name enters with all its 300
  // characters although the stored copy is cut. The 8 bytes taken off are the magic number and the
  // version field.
  EXPECT_EQ(h.headerLength, int32_t(ExrTestHeaderBytes(attributes).size() - 8));
  EXPECT_EQ(ExrFreeHeader(p.header.get()), EXR_OK);
  EXPECT_EQ(ExrFreeHeader(nullptr), EXR_ERR_ARGUMENT);
}

TEST(ExrHeader, Compressions) {
  // 10 is the first value after the named ones, and 200 shows that 128 is matched as a single
  // value and not as the start of a range.
  const struct {
    int compression;
    const char* message;
  } refused[] = {
      {5, "PXR24 compression is not supported."}, {6, "B44 compression is not supported."},
      {7, "B44A compression is not supported."},  {8, "DWAA compression is not supported."},
      {9, "DWAB compression is not supported."},  {10, "Unknown compression type."},
      {128, "ZFP compression is not supported."}, {200, "Unknown compression type."},
  };
  for (const auto& r : refused) {
    // Nothing is released in this loop, since a failed parse leaves the header without arrays; the
    // accepted values in the next loop need the release.
    Parsed p = ParseAttributes(ExrTestRequiredAttributes(17, 9, kBgr, r.compression));
    EXPECT_EQ(p.status, EXR_ERR_COMPRESSION) << r.compression;
    EXPECT_EQ(p.message, r.message);
  }
  for (int compression = 0; compression <= 4; ++compression) {
    Parsed p = ParseAttributes(ExrTestRequiredAttributes(17, 9, kBgr, compression));
    EXPECT_EQ(p.status, EXR_OK) << compression;
    ExrFreeHeader(p.header.get());
  }
}

// Drops the final NUL that ends a channel list, so the entries are whole but nothing closes them.
// The list must not be empty, as pop_back needs an element.
Bytes Unended(Bytes list) {
  list.pop_back();
  return list;
}

// Lists that are short, values that do not hold their fields, and layouts the reader does not read.
TEST(ExrHeader, MalformedLists) {
  const Bytes good = ExrTestHeaderBytes(ExrTestRequiredAttributes(17, 9, kBgr, 3));
  // Cut at every byte: never a success, never a read past the bytes given (ASan watches the copy).
  for (size_t cut = 8; cut < good.size(); ++cut) {
    // The copy is exactly as long as the cut, so a read beyond it leaves the vector's bytes
    // instead of landing in the rest of the good header. The cuts run from an empty attribute list
    // to one that lacks only its final NUL. The null message pointer also exercises failures with
    // nowhere to store a text.
    const Bytes part(good.begin(), good.begin() + ptrdiff_t(cut));
    auto header = std::make_unique<ExrHeader>();
    const ExrStatus status = ExrParseHeader(header.get(), 0, part.data() + 8, part.size() - 8, nullptr);
    EXPECT_EQ(status, EXR_ERR_DATA) << cut;
  }
  struct Case {
    const char* what;
    std::string name;
    Bytes value;
    const char* message;
  };
  // Each value replaces that of one attribute in an otherwise good header. The six-byte channel
  // entry holds a name, its NUL and the pixel type, then ends before the sampling fields. Window
  // sides are max - min + 1: 10 to 9 gives height 0, 0 to 16384 gives 16385, and INT32_MIN to
  // INT32_MAX gives 2^32, which would wrap to 0 in 32 bits.
  const Case cases[] = {
      {"short data window", "dataWindow", ExrTestInt32s({0, 0, 16}), ""},
      {"short display window", "displayWindow", {1, 2}, ""},
      {"short compression", "compression", {}, ""},
      {"short aspect ratio", "pixelAspectRatio", {0, 0}, ""},
      {"short screen window center", "screenWindowCenter", ExrTestFloats({1}), ""},
      {"channel entry past the value", "channels", Bytes{'B', 0, 1, 0, 0, 0}, ""},
      {"channel list without its end", "channels", Unended(ExrTestChannelList(kBgr)), ""},
      {"no channels", "channels", Bytes{0}, "# of channels is zero."},
      {"pixel type 3", "channels", ExrTestChannelList({{"B", 3}, {"G", 1}, {"R", 1}}), ""},
      {"negative pixel type", "channels", ExrTestChannelList({{"B", -1}, {"G", 1}, {"R", 1}}), ""},
      {"max below min", "dataWindow", ExrTestInt32s({0, 10, 16, 9}), ""},
      {"width past int32", "dataWindow", ExrTestInt32s({INT32_MIN, 0, INT32_MAX, 9}), ""},
      {"width 16385", "dataWindow", ExrTestInt32s({0, 0, 16384, 9}), ""},
      {"height 16385", "dataWindow", ExrTestInt32s({5, -16384, 5, 0}), ""},
  };
  for (const Case& c : cases) {
    auto attributes = ExrTestRequiredAttributes(17, 9, kBgr, 3);
    // Only the value changes, while the name and type stay. A case whose name matches no attribute
    // would leave the header good and fail the status check below.
    for (ExrTestAttribute& a : attributes)
      if (a.name == c.name) a.value = c.value;
    Parsed p = ParseAttributes(attributes);
    EXPECT_EQ(p.status, EXR_ERR_DATA) << c.what;
    EXPECT_EQ(p.message, c.message) << c.what;
  }
  // A subsampled channel.
  Bytes subsampled = ExrTestChannelList(kBgr);
  // The name "B" and its NUL take 2 bytes, the pixel type 4, the linear flag and its padding 4, so
  // the x sampling starts at byte 10. Its low byte comes first, which turns 1 into 2.
  subsampled[2 + 8] = 2;  // x sampling of "B"
  auto attributes = ExrTestRequiredAttributes(17, 9, kBgr, 3);
  // Relies on the channel list being the first of the required attributes; the size patch further
  // down depends on the same order.
  attributes[0].value = subsampled;
  EXPECT_EQ(ParseAttributes(attributes).status, EXR_ERR_DATA);
  // 16384 is the largest side.
  attributes = ExrTestRequiredAttributes(16384, 16384, kBgr, 3);
  // Only a header is built, so the limit is tested without pixels of that size.
  Parsed largest = ParseAttributes(attributes);
  EXPECT_EQ(largest.status, EXR_OK);
  ExrFreeHeader(largest.header.get());
  // An attribute size past the list, and a negative one.
  for (int32_t size : {1000, -1}) {
    Bytes bytes = ExrTestHeaderBytes(ExrTestRequiredAttributes(17, 9, kBgr, 3));
    // Offset of the first attribute's size field: 8 + 9 for "channels" with its NUL + 7 for
    // "chlist" with its NUL = 24.
    const size_t at = 8 + std::strlen("channels") + 1 + std::strlen("chlist") + 1;
    std::memcpy(&bytes[at], &size, 4);
    EXPECT_EQ(Parse(bytes).status, EXR_ERR_DATA) << size;
  }
  // Flags: deep data and multi-part files are refused; an empty multi-part header is not initialised.
  EXPECT_EQ(ParseAttributes(ExrTestRequiredAttributes(17, 9, kBgr, 3), EXR_FLAG_NON_IMAGE).status, EXR_ERR_DATA);
  EXPECT_EQ(ParseAttributes(ExrTestRequiredAttributes(17, 9, kBgr, 3), EXR_FLAG_MULTI_PART).status, EXR_ERR_DATA);
  // The flag alone gives -4 when the list has attributes, as on the line above; with none the
  // status is -3 and a text comes with it.
  Parsed empty = ParseAttributes({}, EXR_FLAG_MULTI_PART);
  EXPECT_EQ(empty.status, EXR_ERR_ARGUMENT);
  EXPECT_EQ(empty.message, "EXRHeader is not initialized.");
  // Tiled without "tiles", or with a short one or zero-sized tiles.
  for (const Bytes& tiles : {Bytes{}, Bytes(8, 0), ExrTestInt32s({64, 0, 0})}) {
    auto tiled = ExrTestRequiredAttributes(64, 64, kBgr, 3);
    // An empty value stands for no "tiles" attribute at all. A tile description takes 9 bytes, two
    // 32-bit sides and a mode byte, so 8 are one too few, while the 12 bytes of {64, 0, 0} are
    // enough but give a tile height of 0.
    if (!tiles.empty()) tiled.push_back({"tiles", "tiledesc", tiles});
    EXPECT_EQ(ParseAttributes(tiled, EXR_FLAG_TILED).status, EXR_ERR_DATA) << tiles.size();
  }
}

TEST(ExrHeader, ReadingFiles) {
  TestTempFolder folder;
  // One header serves all the reads below. Failed reads leave nothing to release, but each
  // successful one is followed by ExrFreeHeader before the next read fills the struct again, or
  // its arrays would leak.
  auto header = std::make_unique<ExrHeader>();
  const char* message = nullptr;
  EXPECT_EQ(ExrReadHeader(header.get(), folder.Name("none.exr").c_str(), &message), EXR_ERR_OPEN);
  EXPECT_STREQ(message, "Cannot open file.");
  {
    // A named pipe is refused without waiting for a writer.
    TestFifo fifo(folder.Name("pipe.exr"));
    ASSERT_TRUE(fifo.Made());
    // The pipe must give the same text as the missing file, so the pointer is cleared first;
    // otherwise the earlier text would satisfy the check.
    message = nullptr;
    EXPECT_EQ(ExrReadHeader(header.get(), fifo.path.c_str(), &message), EXR_ERR_OPEN);
    EXPECT_STREQ(message, "Cannot open file.");
    EXPECT_FALSE(fifo.Waited());
  }
  folder.Write("empty.exr", "");
  EXPECT_EQ(ExrReadHeader(header.get(), folder.Name("empty.exr").c_str(), &message), EXR_ERR_FILE);
  EXPECT_STREQ(message, "File size is zero.");
  // These are the first three of the magic number's four bytes (0x76 0x2F 0x31 0x01), so the file
  // counts as short data, not as one with a wrong magic number.
  folder.Write("short.exr", "v/1");
  EXPECT_EQ(ExrReadHeader(header.get(), folder.Name("short.exr").c_str(), &message), EXR_ERR_DATA);
  EXPECT_EQ(ExrReadHeader(nullptr, "x", &message), EXR_ERR_ARGUMENT);
  EXPECT_STREQ(message, "Invalid argument.");
  EXPECT_EQ(ExrReadHeader(header.get(), nullptr, nullptr), EXR_ERR_ARGUMENT);

  // 200 custom attributes of 400 bytes: the header passes 64 KB and is read whole; 128 are kept.
  ExrTestImage image = ExrTestFill(17, 9, kBgr, [](size_t, int32_t x, int32_t) { return float(x); });
  ExrTestOptions options;
  // 200 x 400 = 80000 bytes of values alone, more than the 65536 read at first. The parse can
  // therefore succeed only after the whole file is read, even though attributes past the 128th are
  // dropped.
  options.customAttributes = 200;
  options.customBytes = 400;
  ASSERT_TRUE(ExrTestWrite(folder.Name("big.exr"), image, options));
  ASSERT_EQ(ExrReadHeader(header.get(), folder.Name("big.exr").c_str(), &message), EXR_OK);
  EXPECT_GT(header->headerLength, 65536);
  EXPECT_EQ(header->customAttributeCount, 128);
  EXPECT_EQ(header->customAttributes[127].size, 400);
  ExrFreeHeader(header.get());

  // OpenEXR's PXR24, B44 and DWAA files are refused by name.
  for (const auto& [compression, text] : {std::pair{5, "PXR24 compression is not supported."},
                                          std::pair{6, "B44 compression is not supported."},
                                          std::pair{8, "DWAA compression is not supported."}}) {
    // Fresh options, so the 200 custom attributes above do not carry over into these files.
    ExrTestOptions other;
    other.compression = compression;
    ASSERT_TRUE(ExrTestWrite(folder.Name("other.exr"), image, other));
    message = nullptr;
    EXPECT_EQ(ExrReadHeader(header.get(), folder.Name("other.exr").c_str(), &message), EXR_ERR_COMPRESSION);
    EXPECT_STREQ(message, text);
  }

  // A 2 GiB sparse file whose header lies in its first 64 KB is described.
  const Bytes small = ExrTestUncompressedFile(image);
  const std::string sparse = folder.Name("sparse.exr");
  ASSERT_TRUE(ExrTestSave(sparse, small));
  // Grows the file to 2^31 bytes, one more than an int32 holds, with a hole that needs no disk
  // space. The shift is done in off_t because it would overflow an int.
  ASSERT_EQ(truncate(sparse.c_str(), off_t(1) << 31), 0);
  ASSERT_EQ(ExrReadHeader(header.get(), sparse.c_str(), &message), EXR_OK);
  EXPECT_EQ(ExrDataWidth(header.get()), 17);
  ExrFreeHeader(header.get());
}

}  // namespace
