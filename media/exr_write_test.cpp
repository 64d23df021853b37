// The OpenEXR writer: its file layout, the HALF rounding it stores, what OpenEXR's library and tools
// make of its files, reading them back, refusals and a full disk.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "media/exr_image.h"
#include "media/exr_internal.h"
#include "media/output_backends.h"
#include "media/testing/exr_test_files.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// Red, green, blue and white as x, y pairs. FileLayout compares all 32 bytes with the stored
// attribute.
constexpr ExrChromaticities kRec709 = {{0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}};

// Rows of random B, G, R, A floats (pitch in floats), many beyond the HALF range and below it.
std::vector<float> Pixels(int32_t height, int32_t pitch, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<float> pixels(size_t(pitch) * size_t(height));
  // The integer is -100000 to 100000 and the exponent -30 to -7, so the largest magnitude is
  // 100000 / 128 = 781.25, while the smallest values round to zero as HALF.
  for (float& f : pixels) f = std::ldexp(float(int32_t(random() % 200001) - 100000), int(random() % 24) - 30);
  return pixels;
}

// HALF steps just above 1 are 2^-10, so 1.00048828125 lies halfway between 0x3C00 and 0x3C01;
// rounding to even would give 0x3C00, the table wants 0x3C01. The same rule takes 2^-25, half the
// smallest subnormal, to 1 and the float just below it to 0, and sends 65520, halfway from 65504
// to 65536, to infinity. 1023.5 * 2^-24 carries from the subnormals into the smallest normal,
// 0x0400.
TEST(ExrWrite, FloatToHalf) {
  struct Case {
    float value;
    uint16_t half;
  } cases[] = {
      {1.0f, 0x3C00},          {1.00048828125f, 0x3C01},  // halfway: away from zero
      {-1.00048828125f, 0xBC01}, {std::ldexp(1.0f, -25), 0x0001},  {std::nextafter(std::ldexp(1.0f, -25), 0.0f), 0},
      {std::ldexp(3.0f, -25), 0x0002}, {std::ldexp(1.0f, -14), 0x0400}, {std::ldexp(1023.5f, -24), 0x0400},
      {65504.0f, 0x7BFF},       {65519.99f, 0x7BFF},         {65520.0f, 0x7C00},
      {1.0e6f, 0x7C00},         {INFINITY, 0x7C00},          {-INFINITY, 0xFC00},
      {NAN, 0x7E00},            {-NAN, 0xFE00},              {-0.0f, 0x8000},
      {1e-40f, 0},              {0.1f, 0x2E66},
  };
  // Comparing the 16 bits, not floats, lets the NaN and -0 rows check the sign too.
  for (const Case& c : cases) EXPECT_EQ(ExrFloatToHalf(c.value), c.half) << c.value;
}

TEST(ExrWrite, FileLayout) {
  TestTempFolder folder;
  for (int32_t alpha : {0, 1}) {
    const std::string path = folder.Name("a.exr");
    // A smooth picture, so that every chunk compresses.
    std::vector<float> pixels(1920 * 1080 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i % 7680) / 4096.0f + float(i / 7680) / 512.0f;
    ASSERT_EQ(ExrWriteImage(pixels.data(), 1920 * 16, 1920, 1080, alpha, &kRec709, path.c_str()), EXR_OK);
    const Bytes file = ExrTestLoad(path);
    auto header = std::make_unique<ExrHeader>();
    // Magic number and version field take the first 8 bytes, hence the 8 added to headerLength
    // below; file[5] is the second byte of the version field.
    ASSERT_EQ(ExrParseHeader(header.get(), file[5], file.data() + 8, file.size() - 8, nullptr), EXR_OK);
    // The extra 18 bytes are the A channel's list entry: 2 for the name and its null, 16 for type,
    // flags and sampling.
    const size_t headerBytes = alpha ? 397 : 379;
    EXPECT_EQ(8 + size_t(header->headerLength), headerBytes);
    EXPECT_EQ(header->screenWindowWidth, 1920.0f);
    EXPECT_EQ(header->compression, EXR_COMPRESSION_ZIP);
    EXPECT_STREQ(header->channels[0].name, alpha ? "A" : "B");
    ASSERT_EQ(header->customAttributeCount, 1);
    EXPECT_EQ(std::memcmp(header->customAttributes[0].value, kRec709.values, 32), 0);
    ExrFreeHeader(header.get());
    // 1080 lines in chunks of 16 make 67 full chunks and one of 8 lines; the 8-byte offsets start
    // right after the header.
    EXPECT_EQ(ExrLoadU64(&file[headerBytes]), headerBytes + 68 * 8) << "68 offsets, then the first chunk";
    // The last chunk: lines 1072 to 1079.
    const uint64_t last = ExrLoadU64(&file[headerBytes + 67 * 8]);
    EXPECT_EQ(ExrLoadI32(&file[last]), 1072);
    const int32_t size = ExrLoadI32(&file[last + 4]);
    EXPECT_EQ(last + 8 + uint64_t(size), file.size());
    // Eight lines of 2-byte samples, 8 * 1920 * 4 * 2 = 122880 bytes with alpha, and one spare
    // byte so that output one byte too long shows up in `produced`.
    std::vector<uint8_t> raw(8 * 1920 * (alpha ? 4 : 3) * 2 + 1);
    size_t produced = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    EXPECT_EQ(libdeflate_zlib_decompress(d, &file[last + 8], size_t(size), raw.data(), raw.size(), &produced),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(produced, raw.size() - 1);
  }
}

// OpenEXR checks our files, reads the HALF values we meant, and exrheader lists the attributes; our
// reader gives the same values back in its direct mode.
TEST(ExrWrite, OpenExrReadsOurFiles) {
  TestTempFolder folder;
  // 33 and 100 lines leave short last chunks of 1 and 4 lines. The 333 x 100 case must stay last,
  // because the exrheader check after the loop reads its file.
  for (auto [width, height, alpha] : {std::tuple{16, 16, 1}, {17, 33, 0}, {640, 480, 1}, {333, 100, 0}}) {
    const int32_t pitch = width * 4 + 12;  // rows with a gap between them
    const std::vector<float> pixels = Pixels(height, pitch, uint32_t(width));
    const std::string path = folder.Name("a.exr");
    ASSERT_EQ(ExrWriteImage(pixels.data(), pitch * 4, uint32_t(width), uint32_t(height), alpha, &kRec709, path.c_str()),
              EXR_OK);
    EXPECT_TRUE(ExrTestCheckFile(path));
    int32_t w = 0, h = 0;
    const std::vector<uint16_t> rgba = ExrTestReadRgbaHalves(path, &w, &h);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    std::vector<float> back(size_t(width) * size_t(height) * 4);
    ASSERT_EQ(ExrReadImage(back.data(), width, height, path.c_str(), nullptr), EXR_OK);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const float* p = &pixels[size_t(y) * size_t(pitch) + 4 * size_t(x)];
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
        // The source is B, G, R, A and OpenEXR's result R, G, B, A, so 2 and 0 swap; without alpha
        // the expected value is 1.0, 0x3C00.
        const uint16_t halves[4] = {ExrFloatToHalf(p[2]), ExrFloatToHalf(p[1]), ExrFloatToHalf(p[0]),
                                    alpha ? ExrFloatToHalf(p[3]) : uint16_t(0x3C00)};
        for (int c = 0; c < 4; ++c) ASSERT_EQ(rgba[at + size_t(c)], halves[c]) << x << "," << y << " " << c;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(back[at + size_t(c)], HalfToFloat(ExrFloatToHalf(p[c])));
        ASSERT_EQ(back[at + 3], alpha ? HalfToFloat(halves[3]) : 1.0f);
      }
  }
  const std::string list = folder.Name("header.txt");
  ASSERT_EQ(std::system(("exrheader " + folder.Name("a.exr") + " > " + list).c_str()), 0);
  const std::string text = folder.Read("header.txt");
  for (const char* expected : {"compression (type compression): zip, multi-scanline blocks",
                               "chromaticities (type chromaticities):", "red   (0.64 0.33)",
                               "screenWindowWidth (type float): 333", "dataWindow (type box2i): (0 0) - (332 99)",
                               "lineOrder (type lineOrder): increasing y", "B, 16-bit floating-point"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

TEST(ExrWrite, RefusalsAndFailures) {
  TestTempFolder folder;
  const std::vector<float> pixels = Pixels(16, 64, 2);
  for (auto [width, height] : {std::pair{15u, 16u}, {16u, 15u}, {0u, 0u}}) {
    EXPECT_EQ(ExrWriteImage(pixels.data(), 256, width, height, 0, &kRec709, folder.Name("s.exr").c_str()),
              EXR_ERR_ARGUMENT);
  }
  EXPECT_EQ(ExrWriteImage(pixels.data(), 256, 16, 16, 0, &kRec709, nullptr), EXR_ERR_ARGUMENT);
  // Refused arguments must be caught before a file is created; this check only works while the
  // folder is still unused.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path)) << "no file made";
  EXPECT_EQ(ExrWriteImage(pixels.data(), 256, 16, 16, 0, &kRec709, folder.Name("no/such.exr").c_str()), EXR_ERR_OPEN);
  EXPECT_EQ(ExrWriterAvailable(), 1);

  // A full disk (a file-size limit in a child): -5, the old file stays, no temporary is left.
  const std::string path = folder.Name("old.exr");
  folder.Write("old.exr", "old contents");
  const std::vector<float> big = Pixels(512, 2048, 3);
  // The limit is set in a child because it applies to the whole process and a lowered hard limit
  // cannot normally be raised again.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error that
    // ExrWriteImage can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit runs no destructors or exit handlers, which belong to the parent's copy of the test;
    // the result travels as the exit code.
    _exit(ExrWriteImage(big.data(), 2048 * 4, 512, 512, 1, &kRec709, path.c_str()) == EXR_ERR_FILE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(folder.Read("old.exr"), "old contents");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
  // Without the limit the file replaces the old one.
  ASSERT_EQ(ExrWriteImage(big.data(), 2048 * 4, 512, 512, 1, &kRec709, path.c_str()), EXR_OK);
  EXPECT_TRUE(ExrTestCheckFile(path));
}

// The writer's buffer entry: the same bytes as the file, and a reader of it.
TEST(ExrWrite, SaveToMemory) {
  TestTempFolder folder;
  const std::vector<float> pixels = Pixels(30, 160, 4);
  const ExrSaveImage image{pixels.data(), 640, 40, 30, 0, kRec709.values};
  uint8_t* buffer = nullptr;
  const size_t size = ExrSaveToMemory(&image, &buffer, nullptr);
  ASSERT_GT(size, 0u);
  ASSERT_EQ(ExrWriteImage(pixels.data(), 640, 40, 30, 0, &kRec709, folder.Name("a.exr").c_str()), EXR_OK);
  // Equality of two separate runs also needs output that depends on nothing but the image, so no
  // time or path may get into it.
  EXPECT_EQ(ExrTestLoad(folder.Name("a.exr")), Bytes(buffer, buffer + size));
  // The caller owns the buffer and releases it with std::free.
  std::free(buffer);
  EXPECT_EQ(ExrSaveToMemory(nullptr, &buffer, nullptr), 0u);
}

}  // namespace
