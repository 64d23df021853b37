/*
 * Exercises the shared frame of the still-image library through its public functions, with no
 * image format involved. Descriptors are allocated, checked, flipped and freed; bit rows are
 * compared with a slow model that looks at one bit at a time; memory slots and target files go
 * through open, transfer and close. The memory tests share the calling thread's slots, so each
 * closes what it opened before it ends, or a later test would find other slot numbers.
 */
#include "stillimage/image_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_fifo.h"
#include "platform/testing/test_temp_folder.h"

namespace {

TEST(ImgDescriptorTest, AllocLaysOutHeaderPaletteAndRows) {
  // Rows are padded to multiples of 4 bytes: 33 one-bit pixels need 5 bytes and take 8, 3 pixels
  // of 24 bits need 9 and take 12. A request for 4 bits yields an 8-bit image.
  struct Case {
    int32_t width, height, askedDepth, depth, paletteCount, rowBytes;
  } cases[] = {
      {3, 2, 1, 1, 2, 4},      {33, 1, 1, 1, 2, 8},       {5, 3, 4, 8, 256, 8},
      {4, 4, 8, 8, 256, 4},    {3, 2, 16, 16, 0, 8},      {3, 2, 24, 24, 0, 12},
      {1, 1, 32, 32, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.askedDepth);
    ImgDescriptor d;
    ASSERT_EQ(ImgDescriptorAlloc(&d, c.width, c.height, c.askedDepth), IMG_OK);
    EXPECT_EQ(d.header->bitCount, c.depth);
    EXPECT_EQ(d.header->height, c.height);
    EXPECT_EQ(d.paletteCount, c.paletteCount);
    EXPECT_EQ(d.rowBytes, c.rowBytes);
    EXPECT_EQ(d.header->sizeImage, uint32_t(c.rowBytes * c.height));
    // Header, palette and pixels lie in one block, so the pixels start at byte 48 for one bit,
    // 1064 for eight bits and 40 without a palette.
    EXPECT_EQ(d.pixels, reinterpret_cast<uint8_t*>(d.header) + 40 + 4 * c.paletteCount);
    EXPECT_EQ(d.right, c.width - 1);
    EXPECT_EQ(d.bottom, c.height - 1);
    EXPECT_EQ(ImgDescriptorIsGrey(&d), c.depth <= 16 ? 1 : 0);  // 32 bits carry the flag but no ramp
    if (c.paletteCount) {
      // Grey ramp: 0 and 255 for one bit, 0..255 for eight.
      uint8_t last = d.palette[4 * (c.paletteCount - 1)];
      EXPECT_EQ(last, 255);
      EXPECT_EQ(d.palette[3], 0);
      // For one bit, entry 1 is also the last entry, hence 255; for eight bits it is grey level 1.
      EXPECT_EQ(d.palette[4 * 1], c.depth == 1 ? 255 : 1);
    }
    ImgDescriptorFree(&d);
    EXPECT_EQ(d.header, nullptr);
  }
  ImgDescriptor d;
  EXPECT_EQ(ImgDescriptorAlloc(&d, 0, 5, 8), IMG_BAD_SIZE);
  EXPECT_EQ(ImgDescriptorAlloc(&d, 5, 5, 12), IMG_BAD_DEPTH);
  EXPECT_EQ(ImgDescriptorAlloc(&d, 5, 5, 2), IMG_BAD_DEPTH);
  // This asks for nearly 2^64 bytes. The size must not wrap to a small number on the way, or the
  // call would succeed with a block far too short.
  EXPECT_EQ(ImgDescriptorAlloc(&d, 0x7FFFFFFF, 0x7FFFFFFF, 32), IMG_NO_MEMORY);
}

// The check writes to the descriptor: swapped edges are stored back in order, so later code can
// rely on left <= right.
TEST(ImgDescriptorTest, ValidateOrdersTheRectangleThenChecksIt) {
  ImgDescriptor d;
  ASSERT_EQ(ImgDescriptorAlloc(&d, 10, 8, 8), IMG_OK);
  d.left = 7;
  d.right = 2;
  EXPECT_EQ(ImgDescriptorCheckBasic(&d), IMG_OK);
  EXPECT_EQ(d.left, 2);
  EXPECT_EQ(d.right, 7);
  // Edges are inclusive, so the last valid column of a 10-pixel row is 9 and the last valid row of
  // 8 is 7.
  d.right = 10;
  EXPECT_EQ(ImgDescriptorCheckBasic(&d), IMG_BAD_SIZE);
  d.right = 9;
  d.bottom = 8;
  EXPECT_EQ(ImgDescriptorCheckBasic(&d), IMG_BAD_SIZE);
  d.bottom = 7;
  EXPECT_EQ(ImgDescriptorCheckColour(&d), IMG_OK);
  d.header->compression = 1;
  EXPECT_EQ(ImgDescriptorCheckBasic(&d), IMG_COMPRESSED);
  d.header->compression = 0;
  // Byte 4 is the blue value of entry 1, which the ramp sets to 1. One differing entry is enough
  // for the palette to stop counting as grey.
  d.palette[4] = 9;
  EXPECT_EQ(ImgDescriptorIsGrey(&d), 0);
  ImgDescriptorFree(&d);

  ASSERT_EQ(ImgDescriptorAlloc(&d, 4, 4, 32), IMG_OK);
  EXPECT_EQ(ImgDescriptorCheckBasic(&d), IMG_BAD_DEPTH);
  EXPECT_EQ(ImgDescriptorCheckWide(&d), IMG_OK);
  ImgDescriptorFree(&d);
  ImgDescriptor empty = {};
  EXPECT_EQ(ImgDescriptorCheckBasic(&empty), IMG_NULL_POINTER);
}

// Bit i of a row, most significant bit first.
int Bit(const uint8_t* row, uint32_t i) { return row[i / 8] >> (7 - i % 8) & 1; }

// The fixed seed makes a failing run repeatable. The random ranges include counts of 0 and starts
// that are not on a byte boundary.
TEST(ImgBitsTest, ReadWriteAndFillMatchBitByBitModel) {
  std::mt19937 random(5);
  for (int run = 0; run < 500; ++run) {
    // The furthest bit touched is 39 + 69 - 1 = 107, inside the 128 bits of the 16-byte buffers.
    uint32_t first = random() % 40, count = random() % 70;
    std::vector<uint8_t> source(16), destination(16), before;
    for (auto& b : source) b = static_cast<uint8_t>(random());
    for (auto& b : destination) b = static_cast<uint8_t>(random());

    // At most 69 bits are read, which occupy 9 of the 10 bytes. The nonzero filling shows up tail
    // bits that the call fails to clear.
    std::vector<uint8_t> read(10, 0xA5);
    ImgBitsRead(read.data(), source.data(), first, count);
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(Bit(read.data(), i), Bit(source.data(), first + i));
    // For a count of 13 these are bits 13 to 15, the unused end of the second byte.
    for (uint32_t i = count; i < (count + 7) / 8 * 8; ++i) ASSERT_EQ(Bit(read.data(), i), 0);

    before = destination;
    ImgBitsWrite(destination.data(), source.data(), first, count);
    // All 128 bits are compared, so a write before or after the range is noticed too.
    for (uint32_t i = 0; i < 128; ++i) {
      bool inside = i >= first && i < first + count;
      ASSERT_EQ(Bit(destination.data(), i), inside ? Bit(source.data(), i - first) : Bit(before.data(), i)) << i;
    }

    // The limit may lie before the first bit; then nothing may be set.
    uint32_t limit = random() % 128;
    before = destination;
    ImgBitsFill(first, destination.data(), count, limit);
    for (uint32_t i = 0; i < 128; ++i) {
      bool set = i >= first && i < first + count && i < limit;
      ASSERT_EQ(Bit(destination.data(), i), set ? 1 : Bit(before.data(), i)) << i;
    }
  }
}

TEST(ImgDescriptorTest, FlipTurnsRectangleUpsideDown) {
  // At one bit per pixel the two-column shift falls inside bytes, while 8 and 24 bits move whole
  // bytes.
  for (int32_t depth : {1, 8, 24}) {
    SCOPED_TRACE(depth);
    ImgDescriptor a, b;
    ASSERT_EQ(ImgDescriptorAlloc(&a, 21, 5, depth), IMG_OK);
    ASSERT_EQ(ImgDescriptorAlloc(&b, 21, 5, depth), IMG_OK);
    std::mt19937 random(depth);
    for (int32_t i = 0; i < a.rowBytes * 5; ++i) a.pixels[i] = static_cast<uint8_t>(random());
    std::vector<uint8_t> original(a.pixels, a.pixels + a.rowBytes * 5);
    // Source columns 3..12, target columns 5..14: rows cross over and shift by two pixels.
    a.left = 3, a.right = 12, b.left = 5, b.right = 14;
    ASSERT_EQ(ImgDescriptorFlip(&a, &b), IMG_OK);
    // Target row 0 must hold source row 4. Columns are turned into bit positions, so one
    // comparison serves every depth.
    for (int32_t y = 0; y < 5; ++y)
      for (uint32_t bit = 0; bit < 10u * depth; ++bit)
        ASSERT_EQ(Bit(ImgDescriptorRow(&b, y), 5 * depth + bit), Bit(ImgDescriptorRow(&a, 4 - y), 3 * depth + bit));
    // In place twice gives back the original, bits outside the rectangle untouched.
    ASSERT_EQ(ImgDescriptorFlip(&a, &a), IMG_OK);
    ASSERT_EQ(ImgDescriptorFlip(&a, &a), IMG_OK);
    EXPECT_EQ(std::vector<uint8_t>(a.pixels, a.pixels + a.rowBytes * 5), original);
    ImgDescriptorFree(&a);
    ImgDescriptorFree(&b);
  }
  ImgDescriptor a, b;
  ASSERT_EQ(ImgDescriptorAlloc(&a, 4, 4, 8), IMG_OK);
  ASSERT_EQ(ImgDescriptorAlloc(&b, 4, 4, 24), IMG_OK);
  EXPECT_EQ(ImgDescriptorFlip(&a, &b), IMG_BAD_DEPTH);
  ImgDescriptorFree(&a);
  ImgDescriptorFree(&b);
}

TEST(ImgMemTest, SourcesReadSeekAndRunOutOfSlots) {
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  int32_t slots[4];
  // Slots are given out from the lowest free number, starting at 1.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slots[i] = ImgMemOpenSource(data, sizeof data, IMG_MEM_READ_ACCESS), i + 1);
  EXPECT_EQ(ImgMemOpenSource(data, sizeof data, IMG_MEM_READ_ACCESS), -1);
  // Slots are per thread: another thread still finds all four free.
  int32_t other = 0;
  // The thread closes its slot itself, because closing slot 1 from the main thread would act on
  // the main thread's own slot 1.
  std::thread([&] {
    other = ImgMemOpenSource(data, sizeof data, IMG_MEM_READ_ACCESS);
    ImgMemCloseSource(other);
  }).join();
  EXPECT_EQ(other, 1);
  ImgMemCloseSource(slots[1]);
  // Slot 2 is free here, so the refusal comes from the missing read access; the next call gets
  // that slot.
  EXPECT_EQ(ImgMemOpenSource(data, sizeof data, 0), -1);
  EXPECT_EQ(ImgMemOpenSource(data, sizeof data, IMG_MEM_READ_ACCESS), 2);

  uint8_t buffer[16];
  uint32_t got = 0;
  // Three bytes before the end of ten is position 7.
  EXPECT_EQ(ImgMemSeek(1, -3, 2), 7u);
  EXPECT_EQ(ImgMemRead(1, buffer, 16, &got), 1);
  EXPECT_EQ(got, 3u);  // stops at the end of the block
  EXPECT_EQ(buffer[0], 7);
  // The read left the position at 10, and 20 back from there would be negative.
  EXPECT_EQ(ImgMemSeek(1, -20, 1), IMG_SEEK_FAILED);
  EXPECT_EQ(ImgMemRead(9, buffer, 1, &got), 0);
  EXPECT_EQ(ImgMemSeek(0, 0, 0), IMG_SEEK_FAILED);
  for (int i = 1; i <= 4; ++i) ImgMemCloseSource(i);
}

TEST(ImgMemTest, TargetLaysLaterPiecesOverEarlierOnes) {
  int32_t slot = ImgMemOpenTarget();
  ASSERT_GT(slot, 0);
  void* block = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(ImgMemCollectTarget(slot, &block, &size), IMG_NO_MEMORY);  // empty
  uint32_t n = 0;
  // Starting at 4 leaves a gap at positions 0 to 3, which the second piece fills later.
  ASSERT_EQ(ImgMemSeekTarget(slot, 4, 0), 4u);
  ASSERT_TRUE(ImgMemWrite(slot, "body", 4, &n));
  EXPECT_EQ(ImgMemSeekTarget(slot, 1, 2), 8u);  // method 2 leaves the position
  ASSERT_EQ(ImgMemSeekTarget(slot, 0, 0), 0u);
  // These five bytes cover positions 0 to 4 and overlap the first piece by one. The size stays 8,
  // the highest position reached, not the 9 bytes written.
  ASSERT_TRUE(ImgMemWrite(slot, "HEADb", 5, &n));
  ASSERT_EQ(ImgMemCollectTarget(slot, &block, &size), IMG_OK);
  ASSERT_EQ(size, 8u);
  EXPECT_EQ(std::memcmp(block, "HEADbody", 8), 0);
  std::free(block);
  ImgMemCloseTarget(slot);
  EXPECT_EQ(ImgMemCollectTarget(slot, &block, &size), IMG_NO_MEMORY);
}

TEST(ImgFileTest, UnfinishedTargetLeavesExistingFileAndNoLeftovers) {
  TestTempFolder folder;
  std::string dir = folder.path.string();
  std::string path = dir + "/a.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("old", f);
  std::fclose(f);

  ImgIoCallbacks io;
  uint32_t n;
  // The discarded save has to run first, since it expects the old content that the kept save
  // replaces.
  for (bool keep : {false, true}) {
    ASSERT_EQ(ImgFileCreate(path.c_str(), &io), IMG_OK);
    io.write(io.handle, "new!", 4, &n);
    EXPECT_EQ(ImgFileFinish(&io, keep), keep);
    f = std::fopen(path.c_str(), "rb");
    // Seven bytes at most go into a zeroed buffer of eight, so the text stays terminated.
    char text[8] = {};
    std::fread(text, 1, 7, f);
    std::fclose(f);
    EXPECT_STREQ(text, keep ? "new!" : "old");
    std::string listing;
    // The -A option lists names that begin with a dot as well, so a hidden temporary file would
    // also be found.
    FILE* ls = popen(("ls -A '" + dir + "'").c_str(), "r");
    char line[256];
    while (std::fgets(line, sizeof line, ls)) listing += line;
    pclose(ls);
    EXPECT_EQ(listing, "a.bin\n");
  }
  EXPECT_EQ(ImgFileCreate((dir + "/missing/x.bin").c_str(), &io), IMG_CANNOT_CREATE);
  EXPECT_EQ(ImgFileOpenRead((dir + "/missing.bin").c_str(), &io), IMG_CANNOT_OPEN);
  EXPECT_EQ(ImgFileOpenRead(dir.c_str(), &io), IMG_CANNOT_OPEN);
  // A named pipe is no file to read: refused without waiting for a writer.
  TestFifo fifo(dir + "/pipe.png");
  ASSERT_TRUE(fifo.Made());
  EXPECT_EQ(ImgFileOpenRead(fifo.path.c_str(), &io), IMG_CANNOT_OPEN);
  EXPECT_FALSE(fifo.Waited());
}

}  // namespace
