// The OpenEXR reader against OpenEXR's own reading of the files its library writes (every
// compression, HALF and FLOAT, three and four channels, sizes from 1 x 1 to 4096 x 2160), channel
// picking by name and by position, data windows, line order, offset tables, tiles, damaged and cut
// files, and the input reader's OpenEXR record with its buffer cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "media/exr_image.h"
#include "media/exr_internal.h"
#include "media/input.h"
#include "media/input_read.h"
#include "media/testing/exr_test_files.h"
#include "platform/cpu_features.h"
#include "platform/testing/test_fifo.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// Slot order of a pixel in the reader's output. The reference read asks for the channels in this
// same order, so the two float arrays can be compared index by index.
const char* const kBgra[4] = {"B", "G", "R", "A"};

struct Read {
  ExrStatus status = EXR_OK;
  std::string message;
  std::vector<float> pixels;
  // Starts at a count that no test expects, so a call that left it unwritten would fail the
  // comparisons with 0, 16 or 40 lines.
  uint32_t badLines = 12345;
};

// Reads through the path entry point. The buffer is filled with -7 beforehand, so a pixel the
// reader leaves alone shows up in a comparison instead of passing as black. A message pointer that
// stays null gives an empty string, which is what the tests compare with on success.
Read ReadFile(const std::string& path, int32_t width, int32_t height) {
  Read r;
  r.pixels.assign(size_t(width) * size_t(height) * 4, -7.0f);
  const char* message = nullptr;
  r.status = ExrReadImage(r.pixels.data(), width, height, path.c_str(), &message, &r.badLines);
  if (message) r.message = message;
  return r;
}

// The in-memory counterpart of ReadFile, for bytes a test has damaged, cut or built by hand. The
// order string names the channel wanted in each of the four slots.
Read LoadBytes(const Bytes& bytes, int32_t width, int32_t height, const char* order = "B;G;R;A") {
  Read r;
  r.pixels.assign(size_t(width) * size_t(height) * 4, -7.0f);
  const char* message = nullptr;
  r.status =
      ExrLoadFromMemory(r.pixels.data(), width, height, bytes.data(), bytes.size(), order, &message, &r.badLines);
  if (message) r.message = message;
  return r;
}

// Bit-equal floats; two NaNs count as equal when only their quiet bit differs (OpenEXR keeps
// signalling NaNs signalling, this reader quiets them as the processor's conversion does).
bool SameBits(const std::vector<float>& a, const std::vector<float>& b, size_t* first) {
  // The comma expression stores the index and then yields false; the index is written only on a
  // mismatch, so callers set it themselves beforehand.
  if (a.size() != b.size()) return *first = 0, false;
  for (size_t i = 0; i < a.size(); ++i) {
    uint32_t x, y;
    std::memcpy(&x, &a[i], 4);
    std::memcpy(&y, &b[i], 4);
    // 0x400000 is the quiet bit of a float NaN: 0x7FA00000 and 0x7FE00000 count as equal. The
    // isnan tests are needed because the same bit is plain mantissa in a number: 1.0f (0x3F800000)
    // and 1.5f (0x3FC00000) differ in nothing else.
    if (x != y && !(std::isnan(a[i]) && std::isnan(b[i]) && (x | 0x400000) == (y | 0x400000))) return *first = i, false;
  }
  return true;
}

// The core comparison: OpenEXR's pixels for the file against ours, bit for bit. The ASSERT lines
// return from this function alone, so a caller goes on with its next case after a failure here.
void ExpectLikeOpenExr(const std::string& path, int32_t width, int32_t height, const std::string& what) {
  const std::vector<float> reference = ExrTestReadReference(path, kBgra);
  ASSERT_FALSE(reference.empty()) << what;
  const Read ours = ReadFile(path, width, height);
  ASSERT_EQ(ours.status, EXR_OK) << what << ": " << ours.message;
  size_t first = 0;
  EXPECT_TRUE(SameBits(ours.pixels, reference, &first))
      << what << ": float " << first << " is " << ours.pixels[first] << ", OpenEXR reads " << reference[first];
}

// Forces F16C off for the object's life (and back to what the processor has afterwards).
struct WithoutF16c {
  // The switch acts on the process rather than on one read, so the object has to live for as long
  // as the reads it is meant for.
  WithoutF16c() { CpuDetectFeatures(0, CPU_F16C); }
  ~WithoutF16c() { CpuDetectFeatures(CPU_F16C, 0); }
};

// One row of a photo test: a channel layout and the compressions to write it with. The numbers are
// OpenEXR's own: 0 none, 1 RLE, 2 ZIPS, 3 ZIP, 4 PIZ.
struct PhotoCase {
  int32_t type;  // 1 HALF, 2 FLOAT
  bool alpha;    // A, B, G, R; else B, G, R
  std::vector<int32_t> compressions;
};

// The cases' files of a photo of this size through OpenEXR and through our reader.
void ExpectPhotosLikeOpenExr(int32_t width, int32_t height, const std::vector<PhotoCase>& cases) {
  TestTempFolder folder;
  for (const PhotoCase& c : cases) {
    const std::vector<std::string> names = c.alpha ? std::vector<std::string>{"A", "B", "G", "R"}
                                                   : std::vector<std::string>{"B", "G", "R"};
    const ExrTestImage image = ExrTestPhoto(width, height, names, c.type);
    // The skip leaves this helper only; a test that calls it for several sizes still makes its
    // remaining calls.
    if (image.samples.empty()) GTEST_SKIP() << "plasma-workspace-wallpapers is missing";
    for (int32_t compression : c.compressions) {
      const std::string what = std::to_string(width) + "x" + std::to_string(height) + " type " +
                               std::to_string(c.type) + (c.alpha ? " ABGR" : " BGR") + " compression " +
                               std::to_string(compression);
      // Each pass writes the same name again, so the file has to be read before the next
      // compression replaces it.
      const std::string path = folder.Name("photo.exr");
      ExrTestOptions options;
      options.compression = compression;
      ASSERT_TRUE(ExrTestWrite(path, image, options)) << what;
      ExpectLikeOpenExr(path, width, height, what);
      // F16C converts HALF to float, so FLOAT files have nothing to gain from a second read. The
      // inner block ends the override before the next compression is read.
      if (c.type == 1 && width == 17) {
        WithoutF16c off;
        ExpectLikeOpenExr(path, width, height, what + " without F16C");
      }
    }
  }
}

// Every compression, HALF and FLOAT, three and four channels; at 1080p and 4K the cases that differ
// most (what a chunk holds does not change with the size; the large sizes show the whole-frame work).
TEST(ExrRead, EqualsOpenExrOnSmallPhotos) {
  const std::vector<int32_t> all = {0, 1, 2, 3, 4};
  const std::vector<PhotoCase> cases = {{1, false, all}, {1, true, all}, {2, false, all}, {2, true, all}};
  // One pixel; an image lower than a 16-line ZIP chunk; and one whose last chunk is partly filled:
  // 170 lines make ten ZIP chunks of 16 and one of 10, or five PIZ chunks of 32 and one of 10.
  for (auto [width, height] : {std::pair{1, 1}, {17, 9}, {301, 170}}) ExpectPhotosLikeOpenExr(width, height, cases);
}
TEST(ExrRead, EqualsOpenExrOn1080pPhotos) {
  ExpectPhotosLikeOpenExr(1920, 1080, {{1, true, {0, 1, 2, 3, 4}}, {2, false, {3, 4}}});
}
TEST(ExrRead, EqualsOpenExrOn4kPhotos) { ExpectPhotosLikeOpenExr(4096, 2160, {{1, true, {3, 4}}, {2, false, {3}}}); }

// Every HALF value, subnormals, infinities and NaNs among them, with F16C on and off: the same as
// OpenEXR and the same on both paths, NaNs included.
TEST(ExrRead, EveryHalfValue) {
  TestTempFolder folder;
  const int32_t width = 256, height = 256;
  std::vector<ExrTestChannel> channels = {{"B", 1}, {"G", 1}, {"R", 1}};
  Bytes file = ExrTestHeaderBytes(ExrTestRequiredAttributes(width, height, channels, 0));
  // The offset table starts right after the header. Without compression a chunk is one line, so
  // there are 256 entries of 8 bytes, filled in as the chunks are appended.
  const size_t table = file.size();
  file.resize(table + 8 * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint64_t offset = file.size();
    std::memcpy(&file[table + 8 * size_t(y)], &offset, 8);
    // A chunk opens with its line number and the size of its data: 256 pixels x 3 channels x 2
    // bytes = 1536, hence width * 6.
    const Bytes fields = ExrTestInt32s({y, width * 6});
    file.insert(file.end(), fields.begin(), fields.end());
    for (int c = 0; c < 3; ++c)
      for (int32_t x = 0; x < width; ++x) {
        // B counts up through the patterns, G has the sign bit flipped and R is mixed with 0x5555.
        // XOR with a constant maps different inputs to different outputs, so each channel still
        // holds every value exactly once, while the three differ at every pixel.
        const uint16_t h = uint16_t((y * width + x) ^ (c == 1 ? 0x8000 : c == 2 ? 0x5555 : 0));
        // Low byte first, as OpenEXR stores samples.
        file.push_back(uint8_t(h));
        file.push_back(uint8_t(h >> 8));
      }
  }
  const std::string path = folder.Name("all.exr");
  ASSERT_TRUE(ExrTestSave(path, file));
  ExpectLikeOpenExr(path, width, height, "with F16C where the processor has it");
  const Read on = ReadFile(path, width, height);
  // Lives to the end of the test, so the read kept in "on" has to come before it.
  WithoutF16c off;
  ExpectLikeOpenExr(path, width, height, "without F16C");
  const Read without = ReadFile(path, width, height);
  // A byte comparison, because NaN never equals itself as a float and SameBits would let a
  // differing quiet bit pass.
  EXPECT_EQ(std::memcmp(on.pixels.data(), without.pixels.data(), on.pixels.size() * 4), 0);
  const float sNan = on.pixels[4 * 0x7C01];  // B of pixel 0x7C01 holds the HALF 0x7C01
  uint32_t bits;
  std::memcpy(&bits, &sNan, 4);
  // HALF 0x7C01 has all exponent bits set and mantissa 1. Widening moves the mantissa up 13 bits,
  // to 0x2000, under the float exponent 0x7F800000; the added quiet bit 0x400000 makes 0x7FC02000.
  EXPECT_EQ(bits, 0x7FC02000u) << "a signalling NaN comes out quiet";
}

// OpenEXR's PIZ files of HALF noise with more than 16,384 distinct values (the 16-bit wavelet), of
// FLOAT and UINT channels, and of one line and one column.
TEST(ExrRead, PizNoiseFloatAndUint) {
  TestTempFolder folder;
  // A fixed seed, so each run produces the same noise and a failure can be repeated.
  std::mt19937 random(79);
  std::vector<ExrTestChannel> half = {{"B", 1}, {"G", 1}, {"R", 1}};
  ExrTestImage noise = ExrTestFill(300, 200, half, [&](size_t, int32_t, int32_t) {
    uint16_t h;
    // All five exponent bits set means infinity or NaN; such draws are repeated, which leaves
    // 63,488 possible patterns. A PIZ chunk of 32 lines holds 300 x 32 x 3 = 28,800 samples of
    // them, enough to pass 16,384 distinct values.
    do h = uint16_t(random()); while ((h & 0x7C00) == 0x7C00);  // finite values
    return HalfToFloat(h);
  });
  ExrTestOptions piz;
  piz.compression = 4;
  ASSERT_TRUE(ExrTestWrite(folder.Name("noise.exr"), noise, piz));
  ExpectLikeOpenExr(folder.Name("noise.exr"), 300, 200, "HALF noise");
  // Type 0 is UINT, so 4-byte samples of two kinds stand side by side in a line.
  const std::vector<ExrTestChannel> mixed = {{"B", 2}, {"G", 0}, {"R", 2}};
  // One column, one line, and 33 x 33, which leaves a single line for the last chunk with ZIP (16
  // + 16 + 1) as well as with PIZ (32 + 1).
  for (auto [w, h] : {std::pair{300, 200}, {1, 77}, {77, 1}, {33, 33}}) {
    ExrTestImage image = ExrTestFill(w, h, mixed, [&](size_t c, int32_t x, int32_t y) {
      // UINT values stay below 100,000, which a float holds exactly. The FLOAT values are scaled
      // by powers of two from -29 to 39, so their exponents vary along the line and from line to
      // line.
      return c == 1 ? float(random() % 100000) : std::ldexp(float(int32_t(random() % 2000000) - 1000000), x % 40 - y % 30);
    });
    for (int32_t compression : {0, 1, 2, 3, 4}) {
      ExrTestOptions options;
      options.compression = compression;
      ASSERT_TRUE(ExrTestWrite(folder.Name("float.exr"), image, options));
      ExpectLikeOpenExr(folder.Name("float.exr"), w, h,
                        "FLOAT and UINT " + std::to_string(w) + "x" + std::to_string(h) + " c" + std::to_string(compression));
    }
  }
}

TEST(ExrRead, ChannelPicking) {
  TestTempFolder folder;
  // The channel's index adds its own quarter step, so a sample taken from the wrong channel
  // differs from the expected one at the same pixel. All values here are multiples of 0.25 between
  // -2.75 and 23, exact in HALF, which is why the HALF and FLOAT files must give equal pixels.
  auto value = [](size_t c, int32_t x, int32_t y) { return float(c + 1) * 0.25f + float(x) - float(y) * 0.5f; };
  const std::vector<ExrTestChannel> abgr = {{"A", 1}, {"B", 1}, {"G", 1}, {"R", 1}};
  const std::vector<ExrTestChannel> abgrFloat = {{"A", 2}, {"B", 2}, {"G", 2}, {"R", 2}};
  // Direct (all HALF) and planes (FLOAT) agree for the same values.
  ASSERT_TRUE(ExrTestWrite(folder.Name("h.exr"), ExrTestFill(23, 7, abgr, value)));
  ASSERT_TRUE(ExrTestWrite(folder.Name("f.exr"), ExrTestFill(23, 7, abgrFloat, value)));
  const Read h = ReadFile(folder.Name("h.exr"), 23, 7), f = ReadFile(folder.Name("f.exr"), 23, 7);
  ASSERT_EQ(h.status, EXR_OK);
  EXPECT_EQ(h.pixels, f.pixels);
  // The list is alphabetical, so index 1 is B and lands in slot 0 (0.5 here), while index 0 is A
  // and lands in slot 3 (0.25).
  EXPECT_EQ(h.pixels[0], value(1, 0, 0));
  EXPECT_EQ(h.pixels[3], value(0, 0, 0)) << "A";

  // One channel layout with its expected outcome. A non-empty message means the file must be
  // refused, and sources is then not looked at. For example {1, 2, 3, 0} with W, X, Y, Z fills the
  // slots from X, Y, Z and takes alpha from W.
  struct Case {
    const char* what;
    std::vector<ExrTestChannel> channels;
    bool fixedOrder;
    int sources[4];  // channel index per slot, -1: alpha 1.0
    const char* message;
  } cases[] = {
      {"B, G, R alone", {{"B", 1}, {"G", 1}, {"R", 1}}, false, {0, 1, 2, -1}, ""},
      {"Z ignored", {{"B", 1}, {"G", 1}, {"R", 1}, {"Z", 2}}, false, {0, 1, 2, -1}, ""},
      {"FLOAT B with HALF G, R", {{"B", 2}, {"G", 1}, {"R", 1}}, false, {0, 1, 2, -1}, ""},
      {"HALF A, B with FLOAT G, R", {{"A", 1}, {"B", 1}, {"G", 2}, {"R", 2}}, false, {1, 2, 3, 0}, ""},
      {"lower case", {{"b", 1}, {"g", 1}, {"r", 1}}, false, {}, "Three initial channels not found\n"},
      {"layers", {{"layer.B", 1}, {"layer.G", 1}, {"layer.R", 1}}, false, {}, "Three initial channels not found\n"},
      {"fixed order, A B G R", {{"A", 1}, {"B", 1}, {"G", 1}, {"R", 1}}, true, {1, 2, 3, 0}, ""},
      {"fixed order, W X Y Z", {{"W", 1}, {"X", 1}, {"Y", 1}, {"Z", 1}}, true, {1, 2, 3, 0}, ""},
      {"fixed order, three channels", {{"B", 1}, {"G", 1}, {"R", 1}}, true, {}, "Three initial channels not found\n"},
  };
  for (const Case& c : cases) {
    const ExrTestImage image = ExrTestFill(17, 5, c.channels, value);
    ASSERT_TRUE(ExrTestWrite(folder.Name("c.exr"), image)) << c.what;
    // The variable is set anew before each read and removed right after it, so that a case cannot
    // influence the next one or another test in the process.
    if (c.fixedOrder)
      setenv("ZEL_USE_FIXED_EXR_ORDER", "1", 1);
    else
      setenv("ZEL_USE_FIXED_EXR_ORDER", "", 1);
    const Read r = ReadFile(folder.Name("c.exr"), 17, 5);
    unsetenv("ZEL_USE_FIXED_EXR_ORDER");
    EXPECT_EQ(r.message, c.message) << c.what;
    if (*c.message) {
      EXPECT_EQ(r.status, EXR_ERR_DATA) << c.what;
      continue;
    }
    ASSERT_EQ(r.status, EXR_OK) << c.what;
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 17; ++x)
        for (int s = 0; s < 4; ++s) {
          const int source = c.sources[s];
          // Slots without a source must be opaque. A HALF channel is compared after the same trip
          // to HALF and back that its file made; FLOAT is compared as it is.
          const float expected = source < 0 ? 1.0f
                                 : c.channels[size_t(source)].type == 1
                                     ? HalfToFloat(ExrFloatToHalf(value(size_t(source), x, y)))
                                     : value(size_t(source), x, y);
          ASSERT_EQ(r.pixels[size_t(y * 17 + x) * 4 + size_t(s)], expected) << c.what << " " << x << "," << y << " slot " << s;
        }
  }
}

TEST(ExrRead, WindowsOrderTablesAndTiles) {
  TestTempFolder folder;
  const std::vector<ExrTestChannel> bgr = {{"B", 1}, {"G", 1}, {"R", 1}};
  // Every row and column changes the value, so a misplaced line is noticed. The steps of 1/8 up to
  // 75.875 are exact in HALF.
  auto value = [](size_t c, int32_t x, int32_t y) { return float(c) + float(x) * 0.125f + float(y); };
  ExrTestImage image = ExrTestFill(40, 70, bgr, value);
  ASSERT_TRUE(ExrTestWrite(folder.Name("increasing.exr"), image));
  const Read increasing = ReadFile(folder.Name("increasing.exr"), 40, 70);
  ASSERT_EQ(increasing.status, EXR_OK);
  // Chunks of 1, 16 and 32 lines: the 70 lines make 70, 5 and 3 chunks. Under decreasing order the
  // lowest lines come first in the file, so rows must be placed by the chunk's line number and not
  // by its position.
  for (int32_t compression : {0, 3, 4}) {
    ExrTestOptions decreasing;
    decreasing.lineOrder = 1;
    decreasing.compression = compression;
    ASSERT_TRUE(ExrTestWrite(folder.Name("decreasing.exr"), image, decreasing));
    EXPECT_EQ(ReadFile(folder.Name("decreasing.exr"), 40, 70).pixels, increasing.pixels) << compression;
  }
  // A data window at (5, -10): line -10 is row 0.
  image.xMin = 5;
  image.yMin = -10;
  ASSERT_TRUE(ExrTestWrite(folder.Name("offset.exr"), image));
  EXPECT_EQ(ReadFile(folder.Name("offset.exr"), 40, 70).pixels, increasing.pixels);
  ExpectLikeOpenExr(folder.Name("offset.exr"), 40, 70, "offset window");
  // An offset table of zeros: rebuilt from the chunks that follow one another.
  EXPECT_EQ(LoadBytes(ExrTestUncompressedFile(image, true), 40, 70).pixels, increasing.pixels);
  Bytes broken = ExrTestUncompressedFile(image, true);
  // With its last byte gone, the final chunk runs past the end, so walking the chunks cannot
  // account for all 70 lines.
  broken.resize(broken.size() - 1);
  const Read rebuilt = LoadBytes(broken, 40, 70);
  EXPECT_EQ(rebuilt.status, EXR_ERR_DATA);
  EXPECT_EQ(rebuilt.message, "Cannot reconstruct lineOffset table.");
  // An offset at the end of the file, and a table past it.
  Bytes bad = ExrTestUncompressedFile(image);
  // Counted back from the end: 70 chunks of 8 header bytes and 40 x 6 sample bytes, preceded by 70
  // table entries of 8 bytes, 17,920 bytes together.
  const size_t table = bad.size() - 70 * (8 + 40 * 6) - 70 * 8;
  const uint64_t end = bad.size();
  std::memcpy(&bad[table + 8], &end, 8);
  const Read offset = LoadBytes(bad, 40, 70);
  EXPECT_EQ(offset.status, EXR_ERR_DATA);
  EXPECT_EQ(offset.message, "Invalid offset value.");
  // Keeps 20 bytes of the table, which ends the file in the middle of its third entry.
  EXPECT_EQ(LoadBytes(Bytes(bad.begin(), bad.begin() + ptrdiff_t(table + 20)), 40, 70).status, EXR_ERR_DATA);
  // Tiles: one 64 x 64 tile of a 64 x 64 window reads; 32 x 32 tiles are refused.
  ExrTestImage square = ExrTestFill(64, 64, bgr, value);
  ASSERT_TRUE(ExrTestWrite(folder.Name("scan.exr"), square));
  for (int32_t compression : {0, 1, 3, 4}) {
    ExrTestOptions tiled;
    tiled.compression = compression;
    // The tile covers the whole 64 x 64 window here, so the file holds a single tile; at 32 x 32
    // the same window needs four.
    tiled.tileWidth = tiled.tileHeight = 64;
    ASSERT_TRUE(ExrTestWrite(folder.Name("tiled.exr"), square, tiled));
    EXPECT_EQ(ReadFile(folder.Name("tiled.exr"), 64, 64).pixels, ReadFile(folder.Name("scan.exr"), 64, 64).pixels);
    tiled.tileWidth = tiled.tileHeight = 32;
    ASSERT_TRUE(ExrTestWrite(folder.Name("tiles.exr"), square, tiled));
    const Read refused = ReadFile(folder.Name("tiles.exr"), 64, 64);
    EXPECT_EQ(refused.status, EXR_ERR_DATA);
    EXPECT_EQ(refused.message, "Image is an unsupported tile format\n");
  }
}

TEST(ExrRead, BadFilesAndDamagedChunks) {
  TestTempFolder folder;
  const std::vector<ExrTestChannel> bgr = {{"B", 1}, {"G", 1}, {"R", 1}};
  ExrTestImage image = ExrTestFill(33, 40, bgr, [](size_t c, int32_t x, int32_t y) { return float(c + x + y); });
  ExrTestOptions zip;
  ASSERT_TRUE(ExrTestWrite(folder.Name("zip.exr"), image, zip));
  const Bytes good = ExrTestLoad(folder.Name("zip.exr"));
  const Read whole = LoadBytes(good, 33, 40);
  ASSERT_EQ(whole.status, EXR_OK);

  const char* message = nullptr;
  // Room for the one pixel of the 1 x 1 call below, which passes 7 bytes, one short of the magic
  // and version fields, and also shows that the message pointer may be null.
  float pixel[4];
  EXPECT_EQ(ExrLoadFromMemory(nullptr, 33, 40, good.data(), good.size(), "B;G;R;A", &message), EXR_ERR_ARGUMENT);
  EXPECT_STREQ(message, "Invalid argument.\n");
  EXPECT_EQ(ExrLoadFromMemory(pixel, 1, 1, good.data(), 7, "B;G;R;A", nullptr), EXR_ERR_DATA);
  Bytes magic = good;
  magic[0] ^= 1;
  EXPECT_EQ(LoadBytes(magic, 33, 40).status, EXR_ERR_MAGIC);
  Bytes version = good;
  // Byte 4 is the low byte of the version field, the version number itself; byte 5 holds flags.
  version[4] = 1;
  EXPECT_EQ(LoadBytes(version, 33, 40).status, EXR_ERR_VERSION);
  EXPECT_EQ(LoadBytes(good, 33, 41).status, EXR_ERR_DATA) << "a buffer of another size";
  EXPECT_EQ(ReadFile(folder.Name("missing.exr"), 1, 1).message, "Cannot open file.");
  {
    // An ordinary open of a pipe for reading blocks until a writer turns up. The reader has to
    // refuse it at once, with the message it gives for a file that cannot be opened.
    TestFifo fifo(folder.Name("pipe.exr"));
    ASSERT_TRUE(fifo.Made());
    EXPECT_EQ(ReadFile(fifo.path, 1, 1).message, "Cannot open file.");
    EXPECT_FALSE(fifo.Waited());
  }
  folder.Write("empty.exr", "");
  EXPECT_EQ(ReadFile(folder.Name("empty.exr"), 1, 1).status, EXR_ERR_FILE);

  // A damaged second chunk (lines 16 to 31): its lines are 0 and counted, the others read.
  Bytes damaged = good;
  auto header = std::make_unique<ExrHeader>();
  // The parser takes the flag byte and the bytes after the 8-byte preamble. It is used here only
  // for the header's length, which tells where the offset table begins.
  ASSERT_EQ(ExrParseHeader(header.get(), good[5], good.data() + 8, good.size() - 8, nullptr), EXR_OK);
  // Skips the preamble, the header and the first 8-byte entry to reach the offset of chunk 1.
  const uint64_t second = ExrLoadU64(&good[8 + size_t(header->headerLength) + 8]);
  ExrFreeHeader(header.get());
  // Past the chunk's 8-byte line number and size, and 10 bytes into its data, so the chunk is
  // still found and placed, and only its contents are spoiled.
  damaged[second + 8 + 10] ^= 0x55;
  const Read broken = LoadBytes(damaged, 33, 40);
  ASSERT_EQ(broken.status, EXR_OK);
  EXPECT_EQ(broken.badLines, 16u);
  EXPECT_EQ(whole.badLines, 0u);
  EXPECT_EQ(LoadBytes(version, 33, 40).badLines, 40u) << "a failed read counts every line";
  for (size_t i = 0; i < broken.pixels.size(); ++i) {
    // 33 pixels of 4 floats make 132 per row: float 2112 is the first of row 16, where the black
    // lines begin.
    const size_t row = i / (33 * 4);
    ASSERT_EQ(broken.pixels[i], row >= 16 && row < 32 ? 0.0f : whole.pixels[i]) << i;
  }
  // Cut at every length: a result code, never a read past the bytes.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    // A copy of exactly the kept bytes, so a memory checker can see a read beyond the cut. At
    // length 0 the data pointer may be null.
    const Bytes part(good.begin(), good.begin() + ptrdiff_t(cut));
    std::vector<float> out(33 * 40 * 4);
    ExrLoadFromMemory(out.data(), 33, 40, part.data(), part.size(), "B;G;R;A", nullptr);
  }
  // 2 GiB: does not fit the reader's sizes.
  const std::string sparse = folder.Name("sparse.exr");
  ASSERT_TRUE(ExrTestSave(sparse, good));
  // Lengthens the valid file to 2,147,483,648 bytes, one more than a signed 32-bit size can hold.
  // The start of the file stays good, so the refusal comes from the size alone.
  ASSERT_EQ(truncate(sparse.c_str(), off_t(1) << 31), 0);
  const Read huge = ReadFile(sparse, 33, 40);
  EXPECT_EQ(huge.status, EXR_ERR_ALLOC);
  EXPECT_EQ(huge.message, "exr_malloc failed.");
}

// Global because the callback receives nothing but the text and the kind. It grows across tests,
// so a test clears it just before the step whose messages it compares.
std::vector<std::string> gMessages;
// Puts the kind in front of the text, so one string comparison checks both, as in "2 Error
// opening: ...".
int32_t Collect(const char* text, int32_t kind) {
  gMessages.push_back(std::to_string(kind) + " " + text);
  return 0;
}

TEST(ExrRead, InputRecords) {
  TestTempFolder folder;
  // The BT.2020 primaries and D65 white as x, y pairs for red, green, blue and white: eight
  // floats, the 32 bytes compared below.
  const float chromaticities[8] = {0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f};
  ExrTestImage image = ExrTestFill(1920, 1080, {{"A", 1}, {"B", 1}, {"G", 1}, {"R", 1}},
                                   [](size_t c, int32_t x, int32_t) { return float(c) * 0.5f + float(x % 7); });
  ExrTestOptions options;
  options.chromaticities = chromaticities;
  ASSERT_TRUE(ExrTestWrite(folder.Name("a.exr"), image, options));
  ASSERT_TRUE(ExrTestWrite(folder.Name("b.exr"), image));
  InputRecord* a = InputOpen(folder.Name("a.exr").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  ASSERT_NE(a, nullptr) << (gMessages.empty() ? "" : gMessages.back());
  EXPECT_STREQ(a->formatText, "OpenEXR still image");
  EXPECT_EQ(a->formatCode, INPUT_FORMAT_EXR);
  // Four channels of 32-bit float per pixel as delivered, although the file stores 16-bit HALF.
  EXPECT_EQ(a->sourceBits, 128);
  EXPECT_EQ(a->hdr, 1);
  EXPECT_EQ(a->isFloat, 1);
  EXPECT_EQ(a->whiteLevelNits, 10000);
  EXPECT_EQ(a->hasAlpha, 1);
  EXPECT_EQ(a->sourceWidth, 1920u);
  EXPECT_EQ(a->sourceFrameCount, 1u);
  EXPECT_EQ(a->chromaticitiesPresent, 1);
  EXPECT_EQ(std::memcmp(a->chromaticities, chromaticities, 32), 0);
  ASSERT_TRUE(InputReadFrame(a));
  ASSERT_NE(a->exrPixels, nullptr);
  EXPECT_EQ(a->currentBits, 128);
  const float* pixels = static_cast<const float*>(a->exrPixels);
  // R is channel 3 of the file, 3 x 0.5 = 1.5, and column 5 adds 5 % 7 = 5, so 6.5 is expected in
  // slot 2.
  EXPECT_EQ(pixels[4 * 5 + 2], 1.5f + 5.0f) << "R of pixel 5";
  EXPECT_EQ(a->exrBadLines, 0u);
  // Remembered before the close, for comparing addresses with the next record; the close has to
  // come first for the buffer to be free for reuse.
  void* buffer = a->exrPixels;
  InputClose(a);
  // A second record of the size takes the closed one's buffer.
  InputRecord* b = InputOpen(folder.Name("b.exr").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->chromaticitiesPresent, 0);
  ASSERT_TRUE(InputReadFrame(b));
  EXPECT_EQ(b->exrPixels, buffer);
  // A file that changed size since the open reads as an error, its frame zeros (not the picture the
  // buffer held).
  ExrTestImage smaller = ExrTestFill(64, 64, {{"B", 1}, {"G", 1}, {"R", 1}}, [](size_t, int32_t, int32_t) { return 1.0f; });
  // Replaces the file while b is open, so b still expects 1920 x 1080 but finds 64 x 64.
  ASSERT_TRUE(ExrTestWrite(folder.Name("b.exr"), smaller));
  InputSkipTo(b, 0);
  // The notice about unreadable lines is shown once until this reset, so an earlier showing would
  // otherwise leave only one message below.
  InputResetNotices();
  gMessages.clear();
  // With no line readable the read itself reports failure and readErrorSeen is set, unlike a
  // partly damaged frame, which is delivered.
  EXPECT_TRUE(InputReadSourceFrame(b) == 0);
  EXPECT_EQ(b->readErrorSeen, 1);
  EXPECT_EQ(b->exrBadLines, 1080u);
  ASSERT_EQ(gMessages.size(), 2u);
  // rfind with start 0 can match only at the beginning, so this tests a prefix.
  EXPECT_EQ(gMessages[0].rfind("4 Couldn't read 1080 of the 1080 lines of the EXR file " + folder.Name("b.exr"), 0), 0u)
      << gMessages[0];
  EXPECT_EQ(gMessages[1], std::string("0 ") + kInputErrorStatus);
  // "pixels" was taken from record a, but b now holds that same buffer, as the address comparison
  // above established; b must still be open here.
  EXPECT_TRUE(std::all_of(pixels, pixels + 1920 * 1080 * 4, [](float v) { return v == 0.0f; }));
  InputClose(b);
  // Refused: no file, a broken header.
  folder.Write("c.exr", "v/1\x01\x02");
  EXPECT_EQ(InputOpen(folder.Name("c.exr").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr), nullptr);
}

// A compression the reader does not decode is named in the open's message; a damaged chunk gives
// black lines, counted in a notice shown once, and the status line at every read.
TEST(ExrRead, RefusalsAndDamageAreTold) {
  TestTempFolder folder;
  ExrTestImage image = ExrTestFill(33, 40, {{"B", 1}, {"G", 1}, {"R", 1}},
                                   [](size_t c, int32_t x, int32_t y) { return float(c + x + y) / 64.0f; });
  for (const auto& [compression, reason] : {std::pair{5, "PXR24 compression is not supported."},
                                            std::pair{7, "B44A compression is not supported."},
                                            std::pair{9, "DWAB compression is not supported."}}) {
    ExrTestOptions options;
    options.compression = compression;
    const std::string name = folder.Name("refused.exr");
    ASSERT_TRUE(ExrTestWrite(name, image, options));
    gMessages.clear();
    EXPECT_EQ(InputOpen(name.c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect), nullptr);
    // Comparing the whole vector also requires that this is the only message of the failed open.
    EXPECT_EQ(gMessages, std::vector<std::string>{"2 Error opening: " + name + "\n\n" + reason});
  }

  ASSERT_TRUE(ExrTestWrite(folder.Name("good.exr"), image));
  const Read whole = ReadFile(folder.Name("good.exr"), 33, 40);
  ASSERT_EQ(whole.status, EXR_OK);
  Bytes damaged = ExrTestLoad(folder.Name("good.exr"));
  auto header = std::make_unique<ExrHeader>();
  ASSERT_EQ(ExrParseHeader(header.get(), damaged[5], damaged.data() + 8, damaged.size() - 8, nullptr), EXR_OK);
  const uint64_t second = ExrLoadU64(&damaged[8 + size_t(header->headerLength) + 8]);
  ExrFreeHeader(header.get());
  damaged[second + 8 + 10] ^= 0x55;  // lines 16 to 31
  ASSERT_TRUE(ExrTestSave(folder.Name("damaged.exr"), damaged));

  // Done once before both passes, not inside the loop: the first pass must see the notice and the
  // second must not.
  InputResetNotices();
  for (int pass = 0; pass < 2; ++pass) {
    const std::string name = folder.Name("damaged.exr");
    InputRecord* r = InputOpen(name.c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
    ASSERT_NE(r, nullptr);
    // Drops whatever the open reported, leaving the messages of the read alone.
    gMessages.clear();
    InputReadSourceFrame(r);
    EXPECT_EQ(r->exrBadLines, 16u);
    EXPECT_EQ(r->readErrorSeen, 0) << "the lines that decoded are delivered as any frame";
    // The status line is expected in both passes; in the first, the notice is inserted ahead of it
    // because it is sent first.
    std::vector<std::string> told = {std::string("0 ") + kInputErrorStatus};
    if (pass == 0)
      told.insert(told.begin(), "4 Couldn't read 16 of the 40 lines of the EXR file " + name +
                                    " (possibly corrupted)!!\n\nThe ZEL Video Tools will use black lines in their "
                                    "place.");
    EXPECT_EQ(gMessages, told) << "pass " << pass;
    // The pixels belong to the record, so they are compared before it is closed.
    const float* pixels = static_cast<const float*>(r->exrPixels);
    for (size_t i = 0; i < whole.pixels.size(); ++i) {
      const size_t row = i / (33 * 4);
      ASSERT_EQ(pixels[i], row >= 16 && row < 32 ? 0.0f : whole.pixels[i]) << i;
    }
    InputClose(r);
  }
}

}  // namespace
