/*
 * Tests the JPEG decoder by making small files at run time with command-line tools, decoding them
 * and comparing the pixels with what djpeg gives. A shared fixture prepares the folder and skips
 * its tests when a tool is missing. Helpers find segments by offset, so that tests can patch,
 * insert or cut bytes and then check the result code and, where it matters, the detail code. The
 * information reader, descriptors, strip rows and parallel decoding are covered in the same way.
 * The last two tests call the table functions directly on bytes in memory and need no tools.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "stillimage/jpeg_internal.h"
#include "stillimage/testing/jpeg_test_util.h"

namespace {

// The source only carries a pointer into the caller's bytes, so those bytes must stay alive and
// unresized while it is in use. The null first member marks it as having no path.
ImgSource Memory(const Bytes& file) { return {nullptr, file.data(), uint32_t(file.size())}; }

// All state is static because SetUpTestSuite and the path helpers are static; the tests of a suite
// share one folder, so each output needs its own name or it overwrites another test's file.
class JpegDecodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    missing_ = JpegToolsMissing();
    // The folder is made only when every tool is present. Otherwise folder_ stays empty, which
    // does no harm because SetUp skips each test before its body runs.
    if (missing_.empty()) folder_ = TestFolder("jpeg_decode");
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << "needs " << missing_;
  }
  // cjpeg with the switches on the photo at a size; the file's path.
  static std::string Cjpeg(int32_t width, int32_t height, bool grey, const std::string& switches,
                           const std::string& name) {
    // The greyscale choice is made in the source photo, so switches such as -sample act on an
    // input that already has the wanted number of channels.
    const std::string photo = JpegTestPhoto(folder_, width, height, grey);
    const std::string out = folder_ + "/" + name + ".jpg";
    EXPECT_FALSE(photo.empty());
    // The integer DCT is fixed for all files, and switches come after it. A failed run is recorded
    // but does not stop the test: the path is returned regardless, and the later read or decode
    // then fails too.
    EXPECT_EQ(JpegTestRun("cjpeg -dct int " + switches + " -outfile " + out + " " + photo), 0) << switches;
    return out;
  }
  static std::string Path(const std::string& name) { return folder_ + "/" + name; }

  static std::string missing_, folder_;
};
std::string JpegDecodeTest::missing_, JpegDecodeTest::folder_;

// Offsets of the segments of a file up to and including its first SOS (index of each FF).
std::vector<size_t> Segments(const Bytes& f, size_t from = 2) {
  // A segment's length field counts its own two bytes but not the marker, hence the step of 2 plus
  // length: a DRI with length 4 takes 6 bytes. The default start of 2 skips SOI, which has no
  // length. The walk ends at the first SOS, since entropy-coded data follows it, or at a byte that
  // is not FF.
  std::vector<size_t> at;
  for (size_t i = from; i + 3 < f.size() && f[i] == 0xFF;) {
    at.push_back(i);
    if (f[i + 1] == 0xDA) break;
    i += 2 + (size_t(f[i + 2]) << 8 | f[i + 3]);
  }
  return at;
}
size_t FindSegment(const Bytes& f, uint8_t marker) {
  // Gives the first match up to and including SOS, or npos. Callers add field offsets to the
  // result, so a marker that might be absent has to be checked for npos first.
  for (size_t at : Segments(f))
    if (f[at + 1] == marker) return at;
  return std::string::npos;
}
// Offsets of every SOS marker in the file (scan headers of all scans).
std::vector<size_t> ScanHeaders(const Bytes& f) {
  // A plain byte search works across scan data because an FF there is followed by a stuffed 00 or
  // a restart marker. Segment contents are not skipped, so an FF DA inside one would be counted as
  // well.
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xDA) at.push_back(i);
  return at;
}
Bytes Insert(Bytes f, size_t at, const Bytes& bytes) {
  // The file is taken by value, so the caller's copy keeps its offsets. In the result, everything
  // from the insertion point on moves up by the length of the inserted bytes.
  f.insert(f.begin() + long(at), bytes.begin(), bytes.end());
  return f;
}

struct PhotoSize {
  int32_t width, height;
};
class JpegDjpegTest : public JpegDecodeTest, public testing::WithParamInterface<PhotoSize> {};

TEST_P(JpegDjpegTest, DecodesExactlyLikeDjpeg) {
  // Scan scripts for cjpeg. Each line names the components and may add a coefficient range and the
  // high and low bit positions. This one makes a sequential file of two scans: the first component
  // alone, then the other two interleaved.
  JpegTestRun("printf '0;\\n1 2;\\n' > " + Path("sequential.scans"));
  // DC is sent first without its two lowest bits and then refined twice, 2 to 1 and 1 to 0. The AC
  // scans mix full-precision bands with bands that need a refinement pass, so first and refining
  // scans of both kinds are decoded.
  JpegTestRun("printf '0 1 2: 0-0, 0, 2;\\n0: 1-9, 0, 0;\\n2: 1-63, 0, 1;\\n1: 1-63, 0, 0;\\n0: 10-63, 0, 1;\\n"
              "0 1 2: 0-0, 2, 1;\\n0 1 2: 0-0, 1, 0;\\n2: 1-63, 1, 0;\\n0: 10-63, 1, 0;\\n' > " +
              Path("progressive.scans"));
  JpegTestRun("printf '0: 0-0, 0, 1;\\n0: 1-63, 0, 2;\\n0: 1-63, 2, 1;\\n0: 0-0, 1, 0;\\n0: 1-63, 1, 0;\\n' > " +
              Path("grey.scans"));
  struct Variant {
    // Becomes part of the output file name and is what the filter for large sizes compares with.
    const char* name;
    bool grey;
    std::string switches;  // for cjpeg, or "jpegtran ..." applied to the 2x2 file
  } variants[] = {
      {"444", false, "-sample 1x1"},
      {"422", false, "-sample 2x1"},
      {"420", false, "-sample 2x2 -quality 90"},
      {"440", false, "-sample 1x2"},
      {"grey", true, "-quality 60"},
      {"grey_from_colour", false, "-grayscale"},
      {"restart1", false, "-restart 1"},
      {"restart3b", false, "-restart 3B"},
      {"grey_restart", true, "-restart 2B"},
      {"progressive", false, "-progressive"},
      {"grey_progressive", true, "-progressive"},
      {"multiscan", false, "-scans " + Path("sequential.scans")},
      {"progressive_script", false, "-scans " + Path("progressive.scans")},
      {"grey_progressive_script", true, "-scans " + Path("grey.scans")},
      {"rgb", false, "-rgb -quality 95"},
      {"jpegtran_progressive", false, "jpegtran -progressive"},
      {"jpegtran_restart", false, "jpegtran -restart 2"},
  };
  const PhotoSize size = GetParam();
  // Of the sizes below only 3840 x 2160 counts as big; 1000 x 562 is not above the limit and still
  // runs every variant.
  const bool big = size.width > 1000;
  for (const Variant& v : variants) {
    // At 4K only the common kinds, to keep the test fast.
    const std::string kind = v.name;
    if (big && kind != "420" && kind != "444" && kind != "grey" && kind != "progressive") continue;
    // The size is in the name, as in 420_17x9, so the runs for different parameters do not
    // overwrite each other's files.
    const std::string name = kind + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
    std::string file;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Such a variant is first encoded as a 2x2 colour file, and jpegtran then rearranges its
    // coefficients without re-encoding.
    if (v.switches.rfind("jpegtran", 0) == 0) {
      const std::string base = Cjpeg(size.width, size.height, false, "-sample 2x2", name + "_base");
      file = Path(name + ".jpg");
      ASSERT_EQ(JpegTestRun(v.switches + " -outfile " + file + " " + base), 0);
    } else {
      file = Cjpeg(size.width, size.height, v.grey, v.switches, name);
    }
    JpegTestImage ours;
    ASSERT_EQ(JpegTestLoad({file.c_str(), nullptr, 0}, &ours), IMG_OK) << name << " detail " << ImgJpegLastDetail();
    const JpegTestImage reference = JpegTestDjpeg(file);
    // Stops here on a different channel count, because a pixel difference between grey and colour
    // buffers would say nothing useful.
    ASSERT_EQ(ours.channels, reference.channels) << name;
    EXPECT_TRUE(ours == reference) << name << ": largest difference " << JpegTestMaxDifference(ours, reference);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegDjpegTest,
                         testing::Values(PhotoSize{1, 1}, PhotoSize{3, 3}, PhotoSize{17, 9}, PhotoSize{1000, 562},
                                         PhotoSize{3840, 2160}),
                         [](const testing::TestParamInfo<PhotoSize>& info) {
                           // Test names may hold only letters, digits and underscores, which a
                           // form such as 17x9 satisfies.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(JpegDecodeTest, InformationAndMarkerWalk) {
  const Bytes baseline = ReadFile(Cjpeg(17, 9, false, "", "info"));
  const Bytes progressive = ReadFile(Cjpeg(17, 9, false, "-progressive", "info_progressive"));
  // Arithmetic coding is refused by the decoder, as a later test checks, but its header can still
  // be read for information.
  const Bytes arithmetic = ReadFile(Cjpeg(17, 9, false, "-arithmetic", "info_arithmetic"));
  ImgJpegInfo info;
  ASSERT_EQ(ImgJpegReadInfo(Memory(baseline), &info), IMG_OK);
  // The frame type is the low half of the SOF marker: C0 gives 0, C2 gives 2 and C9 gives 9.
  EXPECT_EQ(info.frameType, 0);
  EXPECT_EQ(info.width, 17);
  EXPECT_EQ(info.height, 9);
  EXPECT_EQ(info.components, 3);
  EXPECT_EQ(info.precision, 8);
  EXPECT_EQ(info.sampling[0], 0x22);
  EXPECT_EQ(info.sampling[1], 0x11);
  EXPECT_EQ(info.bitsPerPixel, 24);
  ASSERT_EQ(ImgJpegReadInfo(Memory(progressive), &info), IMG_OK);
  EXPECT_EQ(info.frameType, 2);
  ASSERT_EQ(ImgJpegReadInfo(Memory(arithmetic), &info), IMG_OK);
  EXPECT_EQ(info.frameType, 9);

  const Bytes soi = {0xFF, 0xD8};
  // Two rows start with an empty file and are filled in by index after the table, so adding or
  // moving a row means changing those indexes as well.
  struct Case {
    const char* what;
    Bytes file;
    int32_t info;
  } cases[] = {
      {"stray bytes before the first marker", Insert(baseline, 0, {'a', 'b', 'c'}), IMG_OK},
      {"first marker is not SOI", Insert(baseline, 0, {0xFF, 0xE0}), IMG_BAD_DATA},
      {"EOI before any SOS", {0xFF, 0xD8, 0xFF, 0xD9}, IMG_BAD_DATA},
      {"end of data before any SOS", soi, IMG_BAD_DATA},
      {"five components", {}, IMG_BAD_DATA},
      {"lossless kind C7 is skipped as a segment", {}, IMG_OK},
  };
  // Five components: the count byte of the frame header.
  cases[4].file = baseline;
  // In a frame header, counted from its FF, precision is at 4, height at 5 and 6, width at 7 and
  // 8, the component count at 9 and the first sampling byte at 11. Further sampling bytes follow
  // every three bytes.
  cases[4].file[FindSegment(baseline, 0xC0) + 9] = 5;
  // A C7 segment ahead of the frame: the frame type stays the SOF0's.
  cases[5].file = Insert(baseline, 2, {0xFF, 0xC7, 0x00, 0x04, 0x01, 0x02});
  for (const Case& c : cases) {
    ImgJpegInfo got;
    EXPECT_EQ(ImgJpegReadInfo(Memory(c.file), &got), c.info) << c.what;
    if (c.info == IMG_OK) {
      EXPECT_EQ(got.frameType, 0) << c.what;
    }
  }
  EXPECT_EQ(ImgJpegReadInfo({nullptr, nullptr, 0}, &info), IMG_MEM_UNREADABLE);
  EXPECT_EQ(ImgJpegGetInfo(Path("missing.jpg").c_str(), &info), IMG_CANNOT_OPEN);
}

// The decode result and detail code of bytes into a descriptor of the image's depth.
struct Decoded {
  int32_t code;
  int32_t detail;
  JpegTestImage image;
};
Decoded Decode(const Bytes& file) {
  Decoded d{};
  d.code = JpegTestLoad(Memory(file), &d.image);
  // Read straight after the load, since the call takes no argument and reports on the most recent
  // decode.
  d.detail = ImgJpegLastDetail();
  return d;
}

TEST_F(JpegDecodeTest, SegmentsAndTablesDecodeOrAreRefused) {
  const std::string greyPath = Cjpeg(40, 24, true, "", "segments_grey");
  const Bytes grey = ReadFile(greyPath);
  const JpegTestImage greyRef = JpegTestDjpeg(greyPath);
  const size_t sos = FindSegment(grey, 0xDA), sof = FindSegment(grey, 0xC0);
  ASSERT_NE(sos, std::string::npos);
  // For a one-component scan the table selectors are the byte 6 past the FF of SOS, DC table in
  // the upper half and AC table in the lower. 0x20 picks DC table 2, which the file lacks until a
  // test inserts one. The patch must come before any insertion, because sos is an offset into the
  // unshifted file.
  auto withScanSelector = [&](uint8_t selectors) {
    Bytes f = grey;
    f[sos + 6] = selectors;
    return f;
  };
  // A DHT with a DC table 2 of 300 values, and one whose counts over-fill the code space.
  Bytes tooMany = {0xFF, 0xC4, 0, 0, 0x02};
  // Fifteen counts of 20 give 300 values, more than the 256 a table can hold.
  for (int i = 0; i < 16; ++i) tooMany.push_back(i < 15 ? 20 : 0);
  tooMany.resize(tooMany.size() + 300, 0);
  // The length leaves out the marker: 5 + 16 + 300 = 321 bytes in all, so 319 is stored as 01 3F.
  tooMany[2] = uint8_t((tooMany.size() - 2) >> 8), tooMany[3] = uint8_t(tooMany.size() - 2);
  // Three codes of one bit, where only two can exist. The length of 22 is 2 for itself, 1 for the
  // table number, 16 counts and 3 values.
  const Bytes overfull = {0xFF, 0xC4, 0, 22, 0x02, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
  // An APP2 of the full length 65,535 (ICC profile chunks as libjpeg writes them).
  Bytes app2 = {0xFF, 0xE2, 0xFF, 0xFF};
  // 65,535 bytes as the length field counts them, plus the two of the marker.
  app2.resize(65537, 0x41);
  app2[100] = 0xFF;  // marker-like bytes inside a skipped segment
  app2[101] = 0xD9;
  // A DC table whose only code stands for category 17, and a DHT whose segment ends inside its table.
  const Bytes category17 = {0xFF, 0xC4, 0, 20, 0x02, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17};
  Bytes cutTable = overfull;
  // With a length of 18 only 16 bytes follow the length field: the table number and 15 of the 16
  // counts.
  cutTable[3] = 18;
  // A detail of 0 in a failing row means that only the code is compared. Rows that must succeed
  // are also compared with the untouched file's image, so the added segment must have no effect on
  // the pixels. Rows 11 to 14 are filled in by index below.
  struct Case {
    const char* what;
    Bytes file;
    int32_t code, detail;  // detail checked when the code is not IMG_OK
  } cases[] = {
      {"restart interval 0", Insert(grey, 2, {0xFF, 0xDD, 0, 4, 0, 0}), IMG_OK, 0},
      {"DRI of another length is a bare marker", Insert(grey, 2, {0xFF, 0xDD, 0, 5, 0, 9, 0}), IMG_OK, 0},
      {"APP2 of 65,535 bytes", Insert(grey, 2, app2), IMG_OK, 0},
      {"COM and fill bytes", Insert(grey, 2, {0xFF, 0xFF, 0xFF, 0xFE, 0, 3, 'x'}), IMG_OK, 0},
      {"table of more than 256 values", Insert(withScanSelector(0x20), sos, tooMany), IMG_CORRUPT, IMG_JPEG_HUFFMAN},
      {"over-full code lengths", Insert(withScanSelector(0x20), sos, overfull), IMG_CORRUPT, IMG_JPEG_HUFFMAN},
      {"undefined table", withScanSelector(0x11), IMG_CORRUPT, IMG_JPEG_HUFFMAN},
      {"DC category above 16", Insert(withScanSelector(0x20), sos, category17), IMG_CORRUPT, IMG_JPEG_HUFFMAN},
      {"table running past its segment", Insert(withScanSelector(0x20), sos, cutTable), IMG_CORRUPT, IMG_JPEG_HUFFMAN},
      {"DC selector above 3", withScanSelector(0x40), IMG_BAD_DATA, IMG_JPEG_LAYOUT},
      {"AC selector above 3", withScanSelector(0x0F), IMG_BAD_DATA, IMG_JPEG_LAYOUT},
      {"12-bit samples", {}, IMG_BAD_DATA, IMG_JPEG_PRECISION},
      {"width 0", {}, IMG_BAD_SIZE, 0},
      {"height 32768", {}, IMG_BAD_SIZE, 0},
      {"garbled restarts", {}, IMG_CORRUPT, 0},
  };
  cases[11].file = grey, cases[11].file[sof + 4] = 12;
  cases[12].file = grey, cases[12].file[sof + 7] = 0, cases[12].file[sof + 8] = 0;
  // 0x8000 is 32,768, one more than a signed 16-bit value can hold.
  cases[13].file = grey, cases[13].file[sof + 5] = 0x80, cases[13].file[sof + 6] = 0;
  // A restart interval over data that holds no restart markers: the search runs off the end.
  cases[14].file = Insert(grey, 2, {0xFF, 0xDD, 0, 4, 0, 1});
  for (const Case& c : cases) {
    const Decoded d = Decode(c.file);
    EXPECT_EQ(d.code, c.code) << c.what;
    if (c.code != IMG_OK && c.detail) {
      EXPECT_EQ(d.detail, c.detail) << c.what;
    }
    if (c.code == IMG_OK) {
      EXPECT_TRUE(d.image == greyRef) << c.what;
    }
  }
}

TEST_F(JpegDecodeTest, ScanCutShortIsZeroFilledUpTo4096Bytes) {
  // A small image cut inside its scan decodes with the rest zero-filled; a large one needs more than
  // 4,096 zero bytes and fails.
  const Bytes small = ReadFile(Cjpeg(40, 24, true, "", "cut_small"));
  const Bytes large = ReadFile(Cjpeg(1000, 562, true, "", "cut_large"));
  const size_t smallScan = FindSegment(small, 0xDA), largeScan = FindSegment(large, 0xDA);
  // The scan header of a grey file is 10 bytes, so 10 bytes of coded data remain. With the
  // standard luminance tables a block of zero bits takes 2 + 63 x 3 = 191 bits, almost 24 bytes.
  // The 15 blocks of this image therefore need at most about 360 filled bytes.
  EXPECT_EQ(Decode(Bytes(small.begin(), small.begin() + long(smallScan + 20))).code, IMG_OK);
  // At the same rate 4,096 zero bytes last for about 171 blocks, while this picture has 125 x 71 =
  // 8,875 and keeps only about a tenth of its data.
  const Decoded cut = Decode(Bytes(large.begin(), large.begin() + long(largeScan + large.size() / 10)));
  EXPECT_EQ(cut.code, IMG_CORRUPT);
  EXPECT_EQ(cut.detail, IMG_JPEG_END);
}

TEST_F(JpegDecodeTest, FramesAndScansThatAreRefused) {
  const Bytes progressive = ReadFile(Cjpeg(48, 32, false, "-progressive", "frames_progressive"));
  const Bytes baseline = ReadFile(Cjpeg(48, 32, false, "-sample 1x1", "frames_444"));
  const size_t sof = FindSegment(baseline, 0xC0);
  const std::vector<size_t> scans = ScanHeaders(progressive);
  // Scans up to index 3 are used as offsets below, so a file with too few must stop the test here.
  ASSERT_GT(scans.size(), 4u);
  // The frame header again in front of the second scan.
  const size_t progressiveSof = FindSegment(progressive, 0xC2);
  const size_t sofLength = 2 + (size_t(progressive[progressiveSof + 2]) << 8 | progressive[progressiveSof + 3]);
  const Bytes sofBytes(progressive.begin() + long(progressiveSof), progressive.begin() + long(progressiveSof + sofLength));
  Bytes badScan = progressive;
  // The scan header ends with the first coefficient, the last one and the bit positions, one byte
  // each, which puts the last coefficient at the marker plus the length. With one component the
  // length is 8 and the byte is at offset 8.
  badScan[scans[1] + 2 + (size_t(progressive[scans[1] + 2]) << 8 | progressive[scans[1] + 3]) - 2] = 0x40;  // Se 64
  Bytes huge = progressive;
  // 0x7530 is 30,000, within the allowed dimensions, so the refusal comes from the memory such a
  // frame would need and not from the size check.
  huge[progressiveSof + 5] = 0x75, huge[progressiveSof + 6] = 0x30;  // 30000 x 30000
  huge[progressiveSof + 7] = 0x75, huge[progressiveSof + 8] = 0x30;
  Bytes notWhole = baseline;
  // The sampling bytes of the first two components. A ratio of 3 to 2 would need scaling by one
  // and a half.
  notWhole[sof + 11] = 0x31, notWhole[sof + 14] = 0x21;  // H of 3 and 2
  // The two cut rows differ in where the data ends. Thirty bytes into the first scan leaves 16
  // bytes after its 14-byte header and must fail, while a file that ends between scans decodes
  // from the scans it has.
  struct Case {
    const char* what;
    Bytes file;
    int32_t code, detail;
  } cases[] = {
      {"a second frame header after a scan", Insert(progressive, scans[1], sofBytes), IMG_BAD_DATA, IMG_JPEG_LAYOUT},
      {"progressive scan past coefficient 63", badScan, IMG_BAD_DATA, IMG_JPEG_SCAN},
      {"huge frame in a tiny file", huge, IMG_NO_MEMORY, 0},
      {"sampling ratios that are not whole", notWhole, IMG_BAD_DATA, IMG_JPEG_LAYOUT},
      {"cut inside the first scan", Bytes(progressive.begin(), progressive.begin() + long(scans[0] + 30)), IMG_CORRUPT,
       IMG_JPEG_END},
      {"cut after the third scan", Bytes(progressive.begin(), progressive.begin() + long(scans[3])), IMG_OK, 0},
      {"arithmetic coding", ReadFile(Cjpeg(17, 9, false, "-arithmetic", "frames_arithmetic")), IMG_BAD_DATA,
       IMG_JPEG_FRAME_TYPE},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.file);
    EXPECT_EQ(d.code, c.code) << c.what;
    if (c.code != IMG_OK && c.detail) {
      EXPECT_EQ(d.detail, c.detail) << c.what;
    }
  }
}

TEST_F(JpegDecodeTest, AdobeTransformInAnyCase) {
  const std::string rgbPath = Cjpeg(24, 16, false, "-rgb", "adobe_rgb");
  Bytes rgb = ReadFile(rgbPath);
  const size_t app14 = FindSegment(rgb, 0xEE);
  ASSERT_NE(app14, std::string::npos);
  // The name starts after the marker and the length, 4 bytes in. Five bytes are copied, without
  // the terminating zero, so the version that follows is untouched.
  std::memcpy(rgb.data() + app14 + 4, "aDoBe", 5);
  const Decoded d = Decode(rgb);
  ASSERT_EQ(d.code, IMG_OK);
  // The reference comes from the file on disk, which still has the usual spelling; equal pixels
  // show that the changed letters were accepted.
  EXPECT_TRUE(d.image == JpegTestDjpeg(rgbPath));
  // The same file without its APP14 segment is taken as YCbCr and looks different.
  Bytes noAdobe = rgb;
  noAdobe.erase(noAdobe.begin() + long(app14), noAdobe.begin() + long(app14 + 2 + (rgb[app14 + 2] << 8 | rgb[app14 + 3])));
  const Decoded y = Decode(noAdobe);
  ASSERT_EQ(y.code, IMG_OK);
  EXPECT_FALSE(y.image == d.image);
}

TEST_F(JpegDecodeTest, DescriptorsAndRectangles) {
  const std::string colourPath = Cjpeg(100, 60, false, "", "rect_colour");
  const std::string greyPath = Cjpeg(3, 3, true, "", "rect_grey");
  const JpegTestImage colour = JpegTestDjpeg(colourPath);

  // 3 x 3 grey: 8-bit rows and the grey palette.
  ImgDescriptor g;
  ASSERT_EQ(ImgDescriptorAlloc(&g, 3, 3, 8), IMG_OK);
  // Palette and flags are cleared so that the values checked below can only come from the load.
  std::memset(g.palette, 0, 1024);
  g.flags = 0;
  ASSERT_EQ(ImgJpegLoad(greyPath.c_str(), &g), IMG_OK);
  EXPECT_EQ(g.flags & IMG_DESCRIPTOR_GREY, IMG_DESCRIPTOR_GREY);
  EXPECT_EQ(g.palette[4 * 200], 200);
  const JpegTestImage greyRef = JpegTestDjpeg(greyPath);
  // Compares row by row and only 3 bytes each, because the reference rows are packed while
  // descriptor rows may be padded.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(ImgDescriptorRow(&g, y), &greyRef.pixels[size_t(3 * y)], 3));
  ImgDescriptorFree(&g);

  // A colour image into an 8-bit descriptor, a grey one into 24 bits.
  ImgDescriptor small;
  ASSERT_EQ(ImgDescriptorAlloc(&small, 4, 4, 8), IMG_OK);
  // A depth that does not suit the picture is refused in both directions; the loader does not
  // convert between grey and colour.
  EXPECT_EQ(ImgJpegLoad(colourPath.c_str(), &small), IMG_BAD_DEPTH);
  ImgDescriptorFree(&small);
  ASSERT_EQ(ImgDescriptorAlloc(&small, 4, 4, 24), IMG_OK);
  EXPECT_EQ(ImgJpegLoad(greyPath.c_str(), &small), IMG_BAD_DEPTH);
  ImgDescriptorFree(&small);

  // A 30 x 20 rectangle at (5, 7) of a 50 x 40 descriptor takes the picture's top-left 30 x 20; the
  // rest stays as it was.
  ImgDescriptor d;
  ASSERT_EQ(ImgDescriptorAlloc(&d, 50, 40, 24), IMG_OK);
  std::memset(d.pixels, 0x5A, size_t(d.rowBytes) * 40);
  // Right and bottom are inclusive: 34 - 5 + 1 = 30 columns and 26 - 7 + 1 = 20 rows.
  d.left = 5, d.top = 7, d.right = 34, d.bottom = 26;
  ASSERT_EQ(ImgJpegLoad(colourPath.c_str(), &d), IMG_OK);
  for (int y = 0; y < 40; ++y) {
    const uint8_t* row = ImgDescriptorRow(&d, y);
    for (int x = 0; x < 50; ++x) {
      const bool inside = x >= 5 && x < 35 && y >= 7 && y < 27;
      const uint8_t* ref = &colour.pixels[size_t(3 * ((y - 7) * 100 + (x - 5)))];
      // The descriptor stores the channels in the opposite order to the reference, so ref[2] is
      // expected first. Pixels outside the rectangle must still hold the fill byte.
      const uint8_t expect[3] = {inside ? ref[2] : uint8_t(0x5A), inside ? ref[1] : uint8_t(0x5A),
                                 inside ? ref[0] : uint8_t(0x5A)};
      ASSERT_EQ(0, std::memcmp(row + 3 * x, expect, 3)) << x << "," << y;
    }
  }
  ImgDescriptorFree(&d);
  EXPECT_EQ(ImgJpegLoadMemory(nullptr, 0, &d, 0), IMG_MEM_UNREADABLE);
}

TEST_F(JpegDecodeTest, StripRowsRealignAndResetPredictions) {
  // Restart markers every two MCU rows (16 pixel rows) removed, with the DRI segment: what a JPEG
  // TIFF strip without markers looks like. With strip rows 16 it decodes as the marked file does.
  const std::string path = Cjpeg(40, 48, true, "-restart 2", "strips");
  const Bytes marked = ReadFile(path);
  Bytes bare;
  const size_t dri = FindSegment(marked, 0xDD), sos = FindSegment(marked, 0xDA);
  ASSERT_NE(dri, std::string::npos);
  for (size_t i = 0; i < marked.size(); ++i) {
    // The DRI segment is 6 bytes: marker, length and a two-byte interval.
    if (i >= dri && i < dri + 6) continue;
    // Restart markers D0 to D7 are looked for only past the SOS, so equal bytes in earlier
    // segments stay. The stuffed FF 00 pairs are kept too. The extra step and the loop's own
    // together drop both bytes.
    if (i > sos && marked[i] == 0xFF && i + 1 < marked.size() && marked[i + 1] >= 0xD0 && marked[i + 1] <= 0xD7) {
      ++i;
      continue;
    }
    bare.push_back(marked[i]);
  }
  const JpegTestImage reference = JpegTestDjpeg(path);
  // Has to come right before the decode it is meant for, because the next decode uses the setting
  // up.
  ImgJpegSetStripRows(16);
  const Decoded strips = Decode(bare);
  ASSERT_EQ(strips.code, IMG_OK);
  EXPECT_TRUE(strips.image == reference);
  // The setting held for one decode only.
  const Decoded plain = Decode(bare);
  // Without the setting, the padding bits before each removed marker are read as codes and the DC
  // predictions carry on across the strips. Either an error or a wrong picture is accepted here.
  EXPECT_FALSE(plain.code == IMG_OK && plain.image == reference);
}

TEST_F(JpegDecodeTest, FourComponentsProgressiveAndBaselineAlike) {
  // ImageMagick writes CMYK as YCCK (Adobe transform 2); jpegtran keeps its coefficients in a
  // progressive file whose first scan carries the DC of all four components.
  const std::string photo = JpegTestPhoto(Path(""), 40, 24, false);
  const std::string cmyk = Path("cmyk.jpg"), progressive = Path("cmyk_progressive.jpg");
  ASSERT_EQ(JpegTestRun("convert " + photo + " -colorspace CMYK " + cmyk), 0);
  ASSERT_EQ(JpegTestRun("jpegtran -progressive -outfile " + progressive + " " + cmyk), 0);
  const Bytes baseline = ReadFile(cmyk), layered = ReadFile(progressive);
  // The component count is the byte after the marker and length of the scan header.
  ASSERT_EQ(layered[ScanHeaders(layered)[0] + 4], 4);
  const Decoded a = Decode(baseline), b = Decode(layered);
  ASSERT_EQ(a.code, IMG_OK);
  ASSERT_EQ(b.code, IMG_OK);
  EXPECT_TRUE(a.image == b.image);
  // Transform 0 takes the first three planes as they are.
  Bytes plain = baseline;
  const size_t app14 = FindSegment(plain, 0xEE);
  ASSERT_NE(app14, std::string::npos);
  // The transform is the last byte of the Adobe segment: 4 bytes of marker and length, 5 of name,
  // 2 of version and 4 of flags put it at offset 15.
  ASSERT_EQ(plain[app14 + 15], 2);
  plain[app14 + 15] = 0;
  const Decoded c = Decode(plain);
  ASSERT_EQ(c.code, IMG_OK);
  EXPECT_FALSE(c.image == a.image);
  // Without an Adobe segment four components are YCCK.
  Bytes bare = baseline;
  bare.erase(bare.begin() + long(app14), bare.begin() + long(app14 + 2 + (bare[app14 + 2] << 8 | bare[app14 + 3])));
  const Decoded d = Decode(bare);
  ASSERT_EQ(d.code, IMG_OK);
  EXPECT_TRUE(d.image == a.image);
}

TEST_F(JpegDecodeTest, ThreadsDecodeAtOnce) {
  const Bytes files[2] = {ReadFile(Cjpeg(200, 120, false, "-progressive", "threads_progressive")),
                          ReadFile(Cjpeg(200, 120, false, "-restart 1", "threads_restart"))};
  // Decoded on one thread before the others start, so the workers are checked against undisturbed
  // results.
  const JpegTestImage expected[2] = {Decode(files[0]).image, Decode(files[1]).image};
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const Decoded d = Decode(files[t % 2]);
        if (d.code != IMG_OK || !(d.image == expected[t % 2])) ++mismatches;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(JpegTablesTest, TiffHooksRecordTables) {
  // A DHT with DC table 1 (2 values) and a table of class 0 index 4 (bits 2-3 set: not recorded), and a
  // DQT with an 8-bit table 0 and a 16-bit table 2.
  Bytes dht = {0xFF, 0xC4, 0, 39, 0x01, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6,
               0x04, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  ImgJpegTableSlot dc[4] = {}, ac[4] = {}, quant[4] = {};
  // The return value is the whole segment with its marker, 2 + 39 = 41. The 39 is 2 for the
  // length, 1 + 16 + 2 for the first table and 1 + 16 + 1 for the second.
  EXPECT_EQ(ImgJpegRecordHuffmanTables(dht.data(), uint32_t(dht.size()), 1000, dc, ac), 41);
  // Offsets point at the 16 counts, past marker, length and table number, and include the base
  // passed in: 1000 + 5.
  EXPECT_EQ(dc[1].offset, 1005);
  EXPECT_EQ(dc[1].count, 2);
  EXPECT_EQ(dc[0].offset, 0);
  EXPECT_EQ(ImgJpegRecordHuffmanTables(dht.data(), 20, 1000, dc, ac), 0);  // not all held
  Bytes dqt = {0xFF, 0xDB, 0, 2 + 65 + 129, 0x00};
  dqt.resize(dqt.size() + 64, 1);
  // The upper half of this byte is the precision, 1 for 16-bit values, and the lower half is the
  // table number.
  dqt.push_back(0x12);
  dqt.resize(dqt.size() + 128, 2);
  EXPECT_EQ(ImgJpegRecordQuantTables(dqt.data(), uint32_t(dqt.size()), 0, quant), 2 + 2 + 65 + 129);
  EXPECT_EQ(quant[0].offset, 5);
  // For quantization tables the count field holds the precision, 0 for 8-bit and 1 for 16-bit
  // values, not a number of entries.
  EXPECT_EQ(quant[0].count, 0);
  // The first table's 64 values start at 5, the second table's number byte is at 69, and its
  // values start at 70.
  EXPECT_EQ(quant[2].offset, 5 + 65);
  EXPECT_EQ(quant[2].count, 1);
}

TEST(JpegTablesTest, HuffmanConstruction) {
  ImgJpegHuffTable t{};
  // The constant holds the 16 counts followed by the 12 values, one for each DC category from 0 to
  // 11.
  std::memcpy(t.counts, ImgJpegLumaDcCodes, 16);
  std::memcpy(t.values, ImgJpegLumaDcCodes + 16, 12);
  ASSERT_EQ(ImgJpegBuildHuffman(&t, false), IMG_OK);
  // Annex K.3: category 0 is 00, 5 is 110, 11 is 111111110.
  EXPECT_EQ(t.size[0], 2);
  EXPECT_EQ(t.code[0], 0);
  EXPECT_EQ(t.size[5], 3);
  EXPECT_EQ(t.code[5], 6);
  EXPECT_EQ(t.size[11], 9);
  EXPECT_EQ(t.code[11], 0x1FE);
  ImgJpegHuffTable over{};
  // Three one-bit codes again. Called directly, the builder answers IMG_BAD_DATA, whereas decoding
  // a file with such a table gives IMG_CORRUPT. The -1 checked next shows that the refused table
  // offers no one-bit codes.
  over.counts[0] = 3;
  EXPECT_EQ(ImgJpegBuildHuffman(&over, true), IMG_BAD_DATA);
  EXPECT_EQ(over.maxcode[1], -1);
}

}  // namespace
