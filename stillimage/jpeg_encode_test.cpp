#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "stillimage/testing/jpeg_test_util.h"

namespace {

// A descriptor holding an image: 8-bit grey (grey flag and ramp) or 24-bit.
struct Descriptor {
  ImgDescriptor d{};
  explicit Descriptor(const JpegTestImage& image) {
    EXPECT_EQ(ImgDescriptorAlloc(&d, image.width, image.height, image.channels == 1 ? 8 : 24), IMG_OK);
    for (int32_t y = 0; y < image.height; ++y) {
      uint8_t* row = ImgDescriptorRow(&d, y);
      const uint8_t* in = &image.pixels[size_t(y) * size_t(image.width) * size_t(image.channels)];
      for (int32_t x = 0; x < image.width; ++x) {
        if (image.channels == 1) {
          row[x] = in[x];
        } else {
          row[3 * x] = in[3 * x + 2], row[3 * x + 1] = in[3 * x + 1], row[3 * x + 2] = in[3 * x];
        }
      }
    }
  }
  ~Descriptor() { ImgDescriptorFree(&d); }
};

Bytes Encode(ImgDescriptor* d, int32_t quality) {
  void* block = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(ImgJpegEncode({nullptr, &block, &size}, d, quality, 0), IMG_OK);
  const auto* bytes = static_cast<const uint8_t*>(block);
  Bytes file(bytes, bytes + size);
  std::free(block);
  return file;
}

// The parts of a file: segments by marker (in order) and the entropy-coded bytes after the SOS
// header up to and including EOI.
struct Parts {
  std::vector<std::pair<uint8_t, Bytes>> segments;  // marker, bytes after the length
  Bytes scan;
  // Table contents: DQT tables by precision-and-index byte, DHT tables by class-and-index byte.
  std::map<uint8_t, Bytes> quant, huffman;
};
Parts Split(const Bytes& f) {
  Parts p;
  for (size_t i = 2; i + 3 < f.size() && f[i] == 0xFF;) {
    const uint8_t marker = f[i + 1];
    const size_t length = size_t(f[i + 2]) << 8 | f[i + 3];
    const Bytes body(f.begin() + long(i + 4), f.begin() + long(std::min(f.size(), i + 2 + length)));
    p.segments.push_back({marker, body});
    for (size_t at = 0; marker == 0xDB && at < body.size();) {
      const size_t bytes = 1 + 64 * (1 + (body[at] >> 4));
      p.quant[body[at]] = Bytes(body.begin() + long(at + 1), body.begin() + long(std::min(body.size(), at + bytes)));
      at += bytes;
    }
    for (size_t at = 0; marker == 0xC4 && at + 17 <= body.size();) {
      size_t n = 0;
      for (int l = 0; l < 16; ++l) n += body[at + 1 + l];
      p.huffman[body[at]] = Bytes(body.begin() + long(at + 1), body.begin() + long(std::min(body.size(), at + 17 + n)));
      at += 17 + n;
    }
    i += 2 + length;
    if (marker == 0xDA) {
      p.scan.assign(f.begin() + long(i), f.end());
      break;
    }
  }
  return p;
}

class JpegEncodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    missing_ = JpegToolsMissing();
    if (missing_.empty()) folder_ = TestFolder("jpeg_encode");
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << "needs " << missing_;
  }
  static JpegTestImage Photo(int32_t width, int32_t height, bool grey) {
    return JpegTestReadPnm(JpegTestPhoto(folder_, width, height, grey));
  }
  static Bytes Cjpeg(int32_t width, int32_t height, bool grey, int32_t quality) {
    const std::string out = folder_ + "/cjpeg.jpg";
    EXPECT_EQ(JpegTestRun("cjpeg -dct int -quality " + std::to_string(quality) + " -outfile " + out + " " +
                          JpegTestPhoto(folder_, width, height, grey) + " 2>/dev/null"),
              0);
    return ReadFile(out);
  }
  static std::string folder_, missing_;
};
std::string JpegEncodeTest::folder_, JpegEncodeTest::missing_;

TEST_F(JpegEncodeTest, EntropyDataAndTablesEqualCjpeg) {
  struct Case {
    int32_t width, height;
    bool grey;
  } cases[] = {
      // Grey at any size; colour where width mod 16 is 0 or 9 to 15 and height mod 16 is 0, 9, 11, 13 or 15.
      {1, 1, true}, {17, 9, true}, {33, 20, true}, {100, 75, true},
      {16, 16, false}, {41, 25, false}, {47, 27, false}, {64, 29, false}, {30, 31, false}, {992, 560, false},
  };
  for (const Case& c : cases) {
    Descriptor d(Photo(c.width, c.height, c.grey));
    for (int32_t quality : {2, 33, 50, 75, 100}) {
      const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(quality);
      const Parts ours = Split(Encode(&d.d, quality)), theirs = Split(Cjpeg(c.width, c.height, c.grey, quality));
      EXPECT_TRUE(ours.scan == theirs.scan) << what;
      EXPECT_EQ(ours.quant, theirs.quant) << what;
      EXPECT_EQ(ours.huffman, theirs.huffman) << what;
      // Every 0xFF of the entropy-coded data is followed by a stuffed 0x00 (the last two bytes are EOI).
      for (size_t i = 0; i + 2 < ours.scan.size(); ++i) {
        if (ours.scan[i] == 0xFF) {
          ASSERT_EQ(ours.scan[i + 1], 0) << what << " at " << i;
        }
      }
    }
  }
}

TEST_F(JpegEncodeTest, OtherSizesDifferOnlyInPadding) {
  // libjpeg codes surplus blocks and rows differently; both files show the same picture when the
  // height is odd or a multiple of 16.
  struct Case {
    int32_t width, height;
  } cases[] = {{17, 9}, {20, 32}, {3, 5}, {1000, 563}, {20, 10}, {100, 62}};
  for (const Case& c : cases) {
    Descriptor d(Photo(c.width, c.height, false));
    const std::string ours = folder_ + "/ours.jpg", theirs = folder_ + "/theirs.jpg";
    WriteFile(ours, Encode(&d.d, 75));
    WriteFile(theirs, Cjpeg(c.width, c.height, false, 75));
    const int most = JpegTestMaxDifference(JpegTestDjpeg(ours), JpegTestDjpeg(theirs));
    if (c.height % 2 == 1 || c.height % 16 == 0) {
      EXPECT_EQ(most, 0) << c.width << "x" << c.height;
    } else {
      std::printf("%dx%d: largest difference of the decoded pictures %d\n", c.width, c.height, most);
    }
  }
}

TEST_F(JpegEncodeTest, QuantisationTablesByQuality) {
  Descriptor d(Photo(8, 8, false));
  struct Case {
    int32_t quality;
    uint8_t sof;        // C0 or C1
    uint32_t first[2];  // first written value of tables 0 and 1 (zigzag position 0)
    size_t valueBytes;  // 1 or 2
  } cases[] = {
      {100, 0xC0, {1, 1}, 1},       // all ones
      {50, 0xC0, {16, 17}, 1},      // Annex K unchanged
      {75, 0xC0, {8, 9}, 1},        // (b * 50 + 50) / 100
      {0, 0xC1, {800, 850}, 2},     // scale 5,000: 16-bit values
      {-3, 0xC1, {800, 850}, 2},
      {1, 0xC1, {800, 850}, 2},
  };
  for (const Case& c : cases) {
    const Parts p = Split(Encode(&d.d, c.quality));
    ASSERT_EQ(p.quant.size(), 2u) << c.quality;
    const uint8_t precision = c.valueBytes == 2 ? 0x10 : 0;
    for (uint8_t t = 0; t < 2; ++t) {
      const Bytes& values = p.quant.at(precision | t);
      const uint32_t first = c.valueBytes == 2 ? uint32_t(values[0]) << 8 | values[1] : values[0];
      EXPECT_EQ(first, c.first[t]) << c.quality;
    }
    if (c.quality == 100) {
      EXPECT_EQ(p.quant.at(0), Bytes(64, 1));
    }
    if (c.quality <= 1) {
      EXPECT_EQ(uint32_t(p.quant.at(0x10)[2 * 63]) << 8 | p.quant.at(0x10)[2 * 63 + 1], 4095u);
    }
    bool found = false;
    for (const auto& [marker, body] : p.segments) found = found || marker == c.sof;
    EXPECT_TRUE(found) << c.quality;
  }
}

TEST_F(JpegEncodeTest, PaddingRepeatsTheLastColumnAndRow) {
  // 17 x 9 is coded as the 32 x 16 picture whose columns 17-31 repeat column 16 and rows 9-15 row 8.
  const JpegTestImage small = Photo(17, 9, false);
  JpegTestImage padded{32, 16, 3, Bytes(32 * 16 * 3)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      std::memcpy(&padded.pixels[size_t(3 * (y * 32 + x))], &small.pixels[size_t(3 * (std::min(y, 8) * 17 + std::min(x, 16)))], 3);
  Descriptor a(small), b(padded);
  EXPECT_TRUE(Split(Encode(&a.d, 80)).scan == Split(Encode(&b.d, 80)).scan);
}

TEST_F(JpegEncodeTest, GreyAndPaletteDescriptors) {
  const JpegTestImage grey = Photo(20, 12, true);
  Descriptor g(grey);
  const Bytes file = Encode(&g.d, 75);
  const Parts p = Split(file);
  std::map<uint8_t, size_t> lengths;
  for (const auto& [marker, body] : p.segments) lengths[marker] = body.size() + 2;
  EXPECT_EQ(lengths[0xDB], 67u);
  EXPECT_EQ(lengths[0xC4], 210u);
  EXPECT_EQ(lengths[0xC0], 11u);
  EXPECT_EQ(lengths[0xDA], 8u);
  EXPECT_EQ(p.segments[0].second, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
  JpegTestImage back;
  ASSERT_EQ(JpegTestLoad({nullptr, file.data(), uint32_t(file.size())}, &back), IMG_OK);
  EXPECT_EQ(back.channels, 1);

  // An 8-bit descriptor without the grey flag is a colour picture through its palette.
  const JpegTestImage colour = Photo(20, 12, false);
  ImgDescriptor indexed;
  ASSERT_EQ(ImgDescriptorAlloc(&indexed, 20, 12, 8), IMG_OK);
  indexed.flags = 0;
  JpegTestImage expected = colour;
  for (int i = 0; i < 20 * 12; ++i) {
    uint8_t* entry = indexed.palette + 4 * (i % 256);
    const uint8_t* rgb = &colour.pixels[size_t(3 * i)];
    entry[0] = rgb[2], entry[1] = rgb[1], entry[2] = rgb[0];
    ImgDescriptorRow(&indexed, i / 20)[i % 20] = uint8_t(i % 256);
    std::memcpy(&expected.pixels[size_t(3 * i)], &colour.pixels[size_t(3 * (i % 256))], 3);
  }
  Descriptor direct(expected);
  EXPECT_EQ(Encode(&indexed, 75), Encode(&direct.d, 75));
  ImgDescriptorFree(&indexed);
}

TEST_F(JpegEncodeTest, SavedFilesDecodeCleanlyAndFailuresLeaveNothing) {
  Descriptor d(Photo(300, 200, false));
  const std::string path = folder_ + "/saved.jpg";
  ASSERT_EQ(ImgJpegSave(path.c_str(), &d.d, 90), IMG_OK);
  EXPECT_EQ(ReadFile(path), Encode(&d.d, 90));
  // djpeg reads it without a word on stderr, and our decoder reconstructs what djpeg does.
  EXPECT_EQ(JpegTestRun("djpeg -outfile /dev/null " + path + " 2>" + folder_ + "/stderr.txt"), 0);
  EXPECT_TRUE(ReadFile(folder_ + "/stderr.txt").empty());
  JpegTestImage ours;
  ASSERT_EQ(JpegTestLoad({path.c_str(), nullptr, 0}, &ours), IMG_OK);
  EXPECT_TRUE(ours == JpegTestDjpeg(path));

  // A full disk: the save fails and no file (nor a partial one) remains.
  const std::string full = folder_ + "/full/out.jpg";
  ASSERT_EQ(JpegTestRun("mkdir -p " + folder_ + "/full"), 0);
  EXPECT_FALSE(RunUnderFileLimit(1000, [&] { return ImgJpegSave(full.c_str(), &d.d, 90) == IMG_OK; }));
  EXPECT_EQ(JpegTestRun("test -z \"$(ls -A " + folder_ + "/full)\""), 0);
  EXPECT_EQ(ImgJpegSave((folder_ + "/missing/out.jpg").c_str(), &d.d, 90), IMG_CANNOT_CREATE);
  EXPECT_EQ(ImgJpegEncode({path.c_str(), nullptr, nullptr}, &d.d, 90, 1), IMG_UNSUPPORTED);
  ImgDescriptor wide;
  ASSERT_EQ(ImgDescriptorAlloc(&wide, 4, 4, 32), IMG_OK);
  EXPECT_EQ(ImgJpegSave(path.c_str(), &wide, 90), IMG_BAD_DEPTH);
  ImgDescriptorFree(&wide);
}

}  // namespace
