/*
 * Checks the PNG writer by saving pixel buffers and descriptors and then taking the results apart
 * with other code: libpng decodes them, the library's own reader loads them, zlib inflates the
 * image stream and libdeflate compresses the filtered rows again. In-memory saves are copied into
 * a byte vector, which the chunk helpers split and join so that tests can look at single filter
 * bytes or chunk sizes. Pixels are 32-bit values with blue in the lowest byte and alpha in the
 * highest. The resolution a save writes lives in per-thread state that a successful save sets back
 * to its default, so tests that depend on it set it just before saving.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_temp_folder.h"
#include "stillimage/png.h"
#include "stillimage/png_internal.h"
#include "stillimage/testing/png_test_util.h"

namespace {

struct Chunk {
  std::string type;
  Bytes data;
};

// Walks the file from byte 8, just past the PNG signature. The stored length counts only the data,
// so a chunk takes 12 bytes more: 4 for the length, 4 for the type and 4 for the CRC, which is not
// verified here. An empty file, as a failed save gives, yields no chunks.
std::vector<Chunk> Chunks(const Bytes& file) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t length = ImgLoadBe32(&file[at]);
    chunks.push_back({std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                      Bytes(file.begin() + long(at + 8), file.begin() + long(at + 8 + length))});
    at += 12 + length;
  }
  return chunks;
}

// The IDAT chunks carry one zlib stream cut at arbitrary points, so their data must be joined in
// file order before it can be inflated.
Bytes IdatStream(const std::vector<Chunk>& chunks) {
  Bytes stream;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  return stream;
}

// The size must be the exact inflated size. A stream that is longer fails in uncompress, and one
// that is shorter is caught by the check on n.
Bytes Inflate(const Bytes& stream, size_t size) {
  Bytes out(size);
  uLongf n = size;
  EXPECT_EQ(uncompress(out.data(), &n, stream.data(), uLong(stream.size())), Z_OK);
  EXPECT_EQ(n, size);
  return out;
}

// The same size and seed give the same pixels, because mt19937 is fully specified. Blue and green
// are smooth patterns, red is a vertical ramp with about one pixel in four replaced by noise, and
// alpha falls from 255 at x = 0, so filters, compression and transparency all have something to
// work on.
std::vector<uint32_t> TestImage(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> pixels(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[size_t(y) * width + x] = (uint32_t(x * 5 + y) & 0xFF) | (uint32_t(x * y) & 0xFF) << 8 |
                                      (random() % 4 ? uint32_t(y * 3) & 0xFF : random() & 0xFF) << 16 |
                                      (uint32_t(255 - x) & 0xFF) << 24;
  return pixels;
}

// Returns an empty vector when the save fails, with the result in code if the caller asked for it.
// On success the library hands over a heap block, which is copied and then released with
// std::free. The row stride is width * 4 bytes, without padding.
Bytes SaveToMemory(const std::vector<uint32_t>& pixels, int width, int height, int32_t flags, bool alpha,
                   int32_t* code = nullptr) {
  void* block = nullptr;
  uint32_t size = 0;
  ImgPngRows rows{pixels.data(), width * 4, width, height, alpha};
  int32_t result = ImgPngSaveFrom({nullptr, &block, &size}, nullptr, &rows, flags, 0, nullptr);
  if (code) *code = result;
  if (result != IMG_OK) return {};
  Bytes file(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
  std::free(block);
  return file;
}

// Gives what a reader should return for an image saved without alpha: the same colours with alpha
// 255. The argument is taken by value, so the caller's image is unchanged.
std::vector<uint32_t> Opaque(std::vector<uint32_t> pixels) {
  for (uint32_t& p : pixels) p |= 0xFF000000;
  return pixels;
}

std::vector<uint32_t> LoadOurs(const Bytes& file, int width, int height) {
  std::vector<uint32_t> pixels(size_t(width) * height);
  EXPECT_EQ(ImgPngLoadFrom({nullptr, file.data(), uint32_t(file.size())}, pixels.data(), width * 4, width, height), IMG_OK);
  return pixels;
}

TEST(PngWriteTest, SavesReadBackExactlyThroughLibpngAndOurReader) {
  // Bit 0 asks for interlacing, the rest of the low four bits picks the filter and the bits above
  // them the compression level. For example, 42 is 0x2A: level 2 with filter bits 10, and 0xC4 is
  // level 12 with filter bits 4.
  const int32_t flagsList[] = {42, 0, 2, 4, 6, 8, 10, 12, 14, 42 | 1, 0 | 1, 0xC4, 0x16};
  // The narrow sizes matter for interlacing: an image one pixel wide or one pixel high leaves some
  // of the Adam7 passes empty, and those must add no rows to the stream.
  for (auto [width, height] : {std::pair{37, 23}, std::pair{1, 9}, std::pair{6, 1}}) {
    std::vector<uint32_t> image = TestImage(width, height, uint32_t(width));
    for (bool alpha : {false, true}) {
      for (int32_t flags : flagsList) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << " alpha " << alpha << " flags " << flags);
        Bytes file = SaveToMemory(image, width, height, flags, alpha);
        ASSERT_FALSE(file.empty());
        std::vector<uint32_t> expected = alpha ? image : Opaque(image);
        Reference ref = DecodeWithLibpng(file);
        ASSERT_TRUE(ref.ok);
        EXPECT_EQ(ref.interlace, flags & 1);
        // PNG colour type 6 is RGB with alpha and type 2 is RGB alone.
        EXPECT_EQ(ref.colourType, alpha ? 6 : 2);
        EXPECT_EQ(ref.pixels, expected);
        EXPECT_EQ(LoadOurs(file, width, height), expected);
      }
    }
  }
}

// Filter bytes and the compression level are visible in the file: the IDAT stream is exactly what
// libdeflate makes of the filtered rows at that level.
TEST(PngWriteTest, FlagsChooseFilterAndLevel) {
  struct Case {
    int32_t flags;
    int filterByte;  // -1: any (adaptive)
    // Level bits of 0 stand for level 6, as the cases from 2 to 12 show, while 0x9A gives 9 and
    // 0xC6 gives 12.
    int level;
  } cases[] = {{42, 4, 2}, {2, 0, 6}, {4, 1, 6}, {6, 2, 6}, {8, 3, 6}, {10, 4, 6}, {12, 0, 6}, {0x9A, 4, 9},
               {0xC6, 2, 12}, {0, -1, 6}};
  const int width = 19, height = 7;
  std::vector<uint32_t> image = TestImage(width, height, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Bytes file = SaveToMemory(image, width, height, c.flags, true);
    Bytes stream = IdatStream(Chunks(file));
    // Each filtered row is one filter byte followed by width * 4 sample bytes, here 77 bytes, so
    // the seven rows inflate to 539. Row y therefore has its filter byte at y * 77.
    Bytes filtered = Inflate(stream, size_t(height) * (width * 4 + 1));
    for (int y = 0; y < height && c.filterByte >= 0; ++y) {
      EXPECT_EQ(filtered[size_t(y) * (width * 4 + 1)], c.filterByte) << y;
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(c.level);
    // The buffer starts at the worst-case size and is cut to the length actually produced, since
    // the comparison below covers the size as well as the bytes.
    Bytes again(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    again.resize(libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), again.data(), again.size()));
    libdeflate_free_compressor(compressor);
    EXPECT_EQ(stream, again);
  }
}

TEST(PngWriteTest, AdaptiveChoiceTakesFirstCheapestFilter) {
  // Black rows cost 0 under every filter: None wins the tie. A horizontal ramp is cheapest as Sub,
  // rows repeating the one above as Up.
  const int width = 16, height = 4;
  // Counting the cost as the sum of absolute filtered bytes, row 1 costs 15 * 3 * 9 = 405 under
  // Sub. Paeth gives the same bytes there, because the row above is black, so Sub must win by
  // coming first. Row 2 repeats row 1 and costs 0 under both Up and Paeth, and again the lower
  // filter number must win.
  std::vector<uint32_t> image(width * height, 0);
  for (int x = 0; x < width; ++x) image[width + x] = image[2 * width + x] = 0x00010101u * uint32_t(x * 9) | 0xFF000000;
  image[3 * width + 5] = 0x00FFFFFF;
  Bytes file = SaveToMemory(image, width, height, 0, false);
  // Without alpha a row has three bytes per pixel, so rows are 49 bytes apart.
  Bytes filtered = Inflate(IdatStream(Chunks(file)), size_t(height) * (width * 3 + 1));
  EXPECT_EQ(filtered[0], 0);
  EXPECT_EQ(filtered[1 * (width * 3 + 1)], 1);
  EXPECT_EQ(filtered[2 * (width * 3 + 1)], 2);
}

TEST(PngWriteTest, ChunkLayoutAndResolution) {
  std::vector<uint32_t> image = TestImage(8, 8, 1);
  ImgThreadState& state = ImgThread();
  // These values serve just one save. The loop below does not set them again, so its second pass
  // shows that the first save put the defaults back.
  state.pngResolutionX = 2835, state.pngResolutionY = 5670, state.pngResolutionUnit = 0;
  // The data is two big-endian 32-bit numbers and a unit byte: 0x0B13 is 2835, 0x1626 is 5670 and
  // 0x2E24 is 11812. Unit 1 means per metre, unit 0 leaves the unit unknown.
  for (Bytes phys : {Bytes{0, 0, 0x0B, 0x13, 0, 0, 0x16, 0x26, 0}, Bytes{0, 0, 0x2E, 0x24, 0, 0, 0x2E, 0x24, 1}}) {
    Bytes file = SaveToMemory(image, 8, 8, 42, true);
    std::vector<Chunk> chunks = Chunks(file);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "pHYs");
    EXPECT_EQ(chunks[1].data, phys);  // the thread's values once, then 11812 x 11812 per metre again
    EXPECT_EQ(chunks[2].type, "IDAT");
    EXPECT_EQ(chunks[3].type, "IEND");
  }
}

TEST(PngWriteTest, LongStreamsSplitIntoIdatChunksOf8MiB) {
  // Noise does not compress: the stream runs a little past 8 MiB.
  const int width = 1500, height = 1400;
  std::vector<uint32_t> noise(size_t(width) * height);
  std::mt19937 random(9);
  for (uint32_t& p : noise) p = random();
  // Filter bits 2 select None and 0x10 selects level 1, which keeps the test quick, as neither
  // could shrink noise.
  Bytes file = SaveToMemory(noise, width, height, 2 | 0x10, true);
  std::vector<Chunk> chunks = Chunks(file);
  size_t total = 0;
  std::vector<size_t> sizes;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") sizes.push_back(c.data.size()), total += c.data.size();
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 8388608u);
  EXPECT_EQ(sizes[1], total - 8388608u);
  EXPECT_EQ(LoadOurs(file, width, height), noise);
}

TEST(PngWriteTest, FailedSaveLeavesTargetUntouched) {
  TestTempFolder folder;
  std::string dir = folder.path.string();
  std::string path = dir + "/still.png";
  WriteFile(path, {'o', 'l', 'd'});
  std::vector<uint32_t> image = TestImage(4, 4, 2);
  // A value other than the default shows whether the failed save below consumed the resolution.
  ImgThread().pngResolutionX = 1;
  // Level 13 cannot be made: the save fails after the target was opened.
  EXPECT_EQ(ImgPngSaveBuffer(path.c_str(), image.data(), 16, 4, 4, 0xD0, 1), IMG_NO_MEMORY);
  EXPECT_EQ(ImgThread().lastError, IMG_PNG_MEMORY);
  EXPECT_EQ(ImgThread().pngResolutionX, 1);  // kept until a save succeeds
  EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'}));
  // ls -A also lists hidden names, so a temporary file left beside the target would fail this
  // check.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir + "')\" = still.png").c_str()), 0);

  EXPECT_EQ(ImgPngSaveBuffer(path.c_str(), image.data(), 16, 4, 4, 42, 1), IMG_OK);
  EXPECT_EQ(ImgThread().pngResolutionX, 11812);
  EXPECT_EQ(DecodeWithLibpng(ReadFile(path)).pixels, image);
  // Saving over an existing file, and file and memory targets give the same bytes.
  EXPECT_EQ(ImgPngSaveBuffer(path.c_str(), image.data(), 16, 4, 4, 42, 1), IMG_OK);
  // The save that first succeeded wrote resolution 1. The repeated one wrote the default, as the
  // memory save does, so only from then on can the two files be equal byte for byte.
  EXPECT_EQ(ReadFile(path), SaveToMemory(image, 4, 4, 42, true));
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir + "')\" = still.png").c_str()), 0);

  EXPECT_EQ(ImgPngSaveBuffer((dir + "/missing/x.png").c_str(), image.data(), 16, 4, 4, 42, 1), IMG_CANNOT_CREATE);
  EXPECT_EQ(ImgPngSaveBuffer(path.c_str(), nullptr, 16, 4, 4, 42, 1), IMG_NULL_POINTER);
  // Four pixels need 16 bytes, so a stride of 15 is too short. The next call has no rows at all.
  EXPECT_EQ(ImgPngSaveBuffer(path.c_str(), image.data(), 15, 4, 4, 42, 1), IMG_BAD_SIZE);
  EXPECT_EQ(ImgPngSaveBuffer(path.c_str(), image.data(), 16, 4, 0, 42, 1), IMG_BAD_SIZE);
  // Upward rows: the top row is last in memory.
  EXPECT_EQ(ImgPngSaveBuffer(path.c_str(), &image[12], -16, 4, 4, 42, 0), IMG_OK);
  // The save started at image[12], the last of four rows, and stepped back 16 bytes per row, so
  // file row 0 is memory row 3. It was made without alpha, hence the forced 255.
  std::vector<uint32_t> flipped(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) flipped[y * 4 + x] = image[(3 - y) * 4 + x] | 0xFF000000;
  EXPECT_EQ(DecodeWithLibpng(ReadFile(path)).pixels, flipped);
}

// A write that fails part-way (here: the file size limit) reports a short write and leaves the
// existing file as it was. Runs in a child process, which alone gets the limit.
TEST(PngWriteTest, ShortWriteLeavesTargetUntouched) {
  TestTempFolder folder;
  std::string dir = folder.path.string();
  std::string path = dir + "/still.png";
  WriteFile(path, {'o', 'l', 'd'});
  std::vector<uint32_t> noise(64 * 64);
  std::mt19937 random(4);
  for (uint32_t& p : noise) p = random();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exceeding the limit raises SIGXFSZ, which would kill the child by default. With the signal
    // ignored the write itself fails, and the library gets to report it.
    std::signal(SIGXFSZ, SIG_IGN);
    // The image has 16384 bytes of noise, so the file cannot fit into 4000 bytes.
    rlimit limit{4000, 4000};
    setrlimit(RLIMIT_FSIZE, &limit);
    int32_t code = ImgPngSaveBuffer(path.c_str(), noise.data(), 64 * 4, 64, 64, 42, 1);
    // The exit status carries the verdict, since a failed expectation in the child would not reach
    // the parent. _exit also skips exit handlers and the destructors of the objects copied by
    // fork, such as the child's copy of folder.
    _exit(code == IMG_WRITE_SHORT && ImgThread().lastError == IMG_PNG_WRITE ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir + "')\" = still.png").c_str()), 0);
}

TEST(PngWriteTest, DescriptorsSaveAsRgbGreyOrPalette) {
  struct Case {
    int32_t depth;
    bool grey;
    int colourType, bitDepth;
  } cases[] = {{24, false, 2, 8}, {8, true, 0, 8}, {8, false, 3, 8}, {1, false, 3, 1}};
  for (const Case& c : cases) {
    for (int32_t flags : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.depth << " grey " << c.grey << " flags " << flags);
      ImgDescriptor d;
      ASSERT_EQ(ImgDescriptorAlloc(&d, 29, 11, c.depth), IMG_OK);
      std::mt19937 random(uint32_t(c.depth));
      for (int32_t i = 0; i < d.rowBytes * 11; ++i) d.pixels[i] = uint8_t(random());
      if (!c.grey && c.depth == 8)
        for (int i = 0; i < 1024; ++i) d.palette[i] = i % 4 == 3 ? 0 : uint8_t(random());
      // Clearing the flags makes the 8-bit case a palette image instead of a grey one. Only that
      // case fills its own palette; the grey and 1-bit cases are checked against the entries that
      // allocation left.
      if (!c.grey) d.flags = 0;
      // The bounds are inclusive: 25 - 3 + 1 = 23 columns and 9 - 2 + 1 = 8 rows. Starting at
      // column 3 makes 1-bit rows begin in the middle of a byte.
      d.left = 3, d.right = 25, d.top = 2, d.bottom = 9;  // 23 x 8
      void* block = nullptr;
      uint32_t size = 0;
      // The key is read by depth: for 24 bits it is the colour with blue 7 and no red or green,
      // otherwise it is index 7. A 1-bit image has no such index, so it stays opaque.
      uint32_t key = 7;
      ASSERT_EQ(ImgPngSaveFrom({nullptr, &block, &size}, &d, nullptr, flags, 1, &key), IMG_OK);
      Bytes file(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
      std::free(block);
      Reference ref = DecodeWithLibpng(file);
      ASSERT_TRUE(ref.ok);
      EXPECT_EQ(ref.colourType, c.colourType);
      EXPECT_EQ(ref.depth, c.bitDepth);
      ASSERT_EQ(ref.width, 23u);
      ASSERT_EQ(ref.height, 8u);
      for (int y = 0; y < 8; ++y) {
        const uint8_t* row = ImgDescriptorRow(&d, 2 + y);
        for (int x = 0; x < 23; ++x) {
          uint32_t b, g, r, a = 255;
          if (c.depth == 24) {
            const uint8_t* p = row + 3 * (3 + x);
            b = p[0], g = p[1], r = p[2];
            if (r == 0 && g == 0 && b == 7) a = 0;
          } else {
            // One-bit pixels run from the highest bit down. For x = 0 the pixel is column 3, so
            // byte 0 is shifted by 4; for x = 22 it is column 25, so byte 3 is shifted by 6.
            uint32_t index = c.depth == 8 ? row[3 + x] : (row[(3 + x) / 8] >> (7 - (3 + x) % 8)) & 1;
            b = d.palette[4 * index], g = d.palette[4 * index + 1], r = d.palette[4 * index + 2];
            if (index == key) a = 0;  // grey key or the palette entry the key names
          }
          ASSERT_EQ(ref.pixels[y * 23 + x], b | g << 8 | r << 16 | a << 24) << x << "," << y;
        }
      }
      ImgDescriptorFree(&d);
    }
  }
}

// Each thread has its own state: resolutions, last error and memory slots do not leak across threads.
TEST(PngWriteTest, ThreadsSaveAndLoadAtOnce) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the vector is read after
  // all joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<uint32_t> image = TestImage(31 + t, 17, uint32_t(t));
      for (int run = 0; run < 20; ++run) {
        // Must be set on every run, because the save puts the default back. The value differs per
        // thread, so state shared between threads would show up as a wrong number in the file.
        ImgThread().pngResolutionX = 1000 + t;
        Bytes file = SaveToMemory(image, 31 + t, 17, t % 2 ? 42 : 1, true);
        std::vector<Chunk> chunks = Chunks(file);
        ImgPngInfo info;
        // The size test comes first because a failed save leaves no chunks to index. Chunk 1 is
        // pHYs, whose first four bytes are the horizontal resolution.
        bool ok = chunks.size() > 1 && ImgLoadBe32(chunks[1].data.data()) == uint32_t(1000 + t) &&
                  ImgPngScan({nullptr, file.data(), uint32_t(file.size())}, &info, nullptr) == IMG_OK &&
                  info.physX == uint32_t(1000 + t) && LoadOurs(file, 31 + t, 17) == image;
        failures[t] += !ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
