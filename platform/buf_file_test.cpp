/*
 * Checks the buffered file against real files in a temporary folder: buffer allocation, packing of
 * bits, switching between reading and writing, seeking, line reading and the reporting of failed
 * writes. Some tests compare with bytes worked out by hand; others run random operations from
 * fixed seeds beside a simple model, or let libdeflate decode what was written. Written files are
 * closed or flushed before their contents are compared, because until then the bytes may exist
 * only in the buffer. The last test covers the rename, replace and delete functions for paths.
 */
#include "platform/buf_file.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_paths.h"
#include "platform/testing/test_temp_folder.h"

namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(BufFile, BufferSizeFollowsTheRequest) {
  TestTempFolder folder;
  folder.Write("f", "x");
  struct Case {
    int32_t requested;
    uint32_t size;
    bool allocatedAtOpen;
  } cases[] = {{-8192, 8192, false}, {1024, 4096, false}, {0, 4096, true}, {10000, 10000, false}};
  for (const Case& c : cases) {
    BufFile* file = BufFileOpen(c.requested, folder.Name("f").c_str(), BUF_FILE_READ_ONLY);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->bufferSize, c.size) << c.requested;
    EXPECT_EQ(file->rawBuffer != nullptr, c.allocatedAtOpen) << c.requested;
    // The first transfer makes the sizes other than 0 allocate their buffer, so rawBuffer is
    // checked before this read and the alignment after it.
    BufFileReadByte(file);
    ASSERT_NE(file->buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file->buffer) % 4096, 0u) << c.requested;
    EXPECT_TRUE(BufFileClose(file));
  }
}

TEST(BufFile, OpenRefusesMissingFilesFoldersAndNull) {
  TestTempFolder folder;
  EXPECT_EQ(BufFileOpen(0, folder.Name("missing").c_str(), BUF_FILE_READ_ONLY), nullptr);
  EXPECT_EQ(BufFileOpen(0, folder.path.c_str(), BUF_FILE_READ_ONLY), nullptr);
  EXPECT_EQ(BufFileOpen(0, nullptr, BUF_FILE_READ_ONLY), nullptr);
  EXPECT_EQ(BufFileCreate(0, nullptr), nullptr);
  // Creating a file does not create the folders above it.
  EXPECT_EQ(BufFileCreate(0, folder.Name("no/such/folder").c_str()), nullptr);
}

// A named pipe that nothing writes to opens at once and reads as empty; once open, reads wait for
// data as on any other file, and a writer's bytes arrive.
TEST(BufFile, NamedPipesOpenWithoutWaitingForAWriter) {
  TestTempFolder folder;
  const std::string pipe = folder.Name("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  BufFile* file = BufFileOpen(0, pipe.c_str(), BUF_FILE_READ_ONLY);
  ASSERT_NE(file, nullptr);
  uint8_t byte = 0;
  EXPECT_EQ(BufFileRead(file, &byte, 1), 0);
  BufFileClose(file);

  const int fd = PathOpenForReading(pipe.c_str());
  ASSERT_GE(fd, 0);
  // Reads on the descriptor must block, although opening it did not wait for a writer.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  std::thread writer([&] { std::ofstream(pipe) << "late"; });
  char text[8] = {};
  size_t got = 0;
  // A pipe that no writer has open reads as 0 bytes, so 0 does not end this loop; it runs until
  // the four bytes of the text are there or a read fails. The zero-filled array supplies the
  // terminator.
  for (ssize_t n; got < 4 && (n = read(fd, text + got, sizeof text - got)) >= 0;) got += size_t(n);
  writer.join();
  close(fd);
  EXPECT_STREQ(text, "late");
}

TEST(BufFile, NullFileIsClosed) {
  uint8_t byte = 7;
  EXPECT_EQ(BufFileReadBytes(nullptr, &byte, 1), 0);
  EXPECT_EQ(BufFileWriteBytes(nullptr, &byte, 1), 0);
  EXPECT_EQ(BufFileTell(nullptr), 0u);
  EXPECT_EQ(BufFileSize(nullptr), 0u);
  EXPECT_TRUE(BufFileAtEnd(nullptr));
  EXPECT_EQ(BufFileGetPath(nullptr, nullptr, 0), nullptr);
  EXPECT_TRUE(BufFileClose(nullptr));
}

// Writes a sequence of bit fields and returns the file's bytes.
std::string WriteBitFields(const std::vector<std::pair<uint32_t, uint32_t>>& fields, bool align) {
  TestTempFolder folder;
  BufFile* file = BufFileCreate(0, folder.Name("bits").c_str());
  for (auto [value, count] : fields) BufFileWriteBits(file, value, count);
  // Without the alignment, completing the last byte is left to the flush in BufFileClose.
  if (align) BufFileAlignByte(file);
  EXPECT_TRUE(BufFileClose(file));
  return folder.Read("bits");
}

TEST(BufFile, BitFieldsArePackedLeastSignificantFirst) {
  // The fields land at bits 0, 1 and 2 to 4: 1 + 0 + (5 << 2) is 0x15.
  EXPECT_EQ(WriteBitFields({{1, 1}, {0, 1}, {5, 3}}, true), Bytes({0x15}));
  // The 2 pending bits shift the last field: 0x01 << 2 | 3 gives 0x07, 0xEF gives 0xBC with 3 left
  // over, 0xCD gives 0x37, 0xAB gives 0xAF, and the remaining 2 becomes the final byte.
  EXPECT_EQ(WriteBitFields({{0xFFFFFFFF, 32}, {0x3, 2}, {0xABCDEF01, 32}}, false),
            Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0xBC, 0x37, 0xAF, 0x02}));
  // Closing completes a pending byte with zero bits.
  EXPECT_EQ(WriteBitFields({{0x7, 3}}, false), Bytes({0x07}));
}

TEST(BufFile, BytesAfterPendingBitsEnterTheStreamLate) {
  TestTempFolder folder;
  BufFile* file = BufFileCreate(0, folder.Name("bits").c_str());
  // Writes 0x56 and 0x34 and keeps the low 4 bits of 0x12. BufFileTell counts whole bytes only,
  // hence 2.
  BufFileWriteBits(file, 0x123456, 20);
  EXPECT_EQ(BufFileTell(file), 2u);
  EXPECT_EQ(file->bitCount, 4u);
  EXPECT_EQ(file->bitBuffer, 0x2u);
  EXPECT_EQ(BufFileWriteByte(file, 0x1FF), 0xFFu);
  EXPECT_EQ(file->bitCount, 4u);
  EXPECT_EQ(file->bitBuffer, 0xFu);
  // With 0xF pending, 0x5A gives 0x5AF, so 0xAF is stored and 5 kept; 0xA5 gives 0xA55, so 0x55 is
  // stored and 0xA kept. The block continues in the same way with 0x0A and 0x21, and closing
  // stores the last 3 as 0x03.
  BufFileWriteU16(file, 0xA55A);
  const uint8_t block[] = {0x10, 0x32};
  EXPECT_EQ(BufFileWrite(file, block, 2), 2);
  EXPECT_TRUE(BufFileClose(file));
  EXPECT_EQ(folder.Read("bits"), Bytes({0x56, 0x34, 0xF2, 0xAF, 0x55, 0x0A, 0x21, 0x03}));
}

// Reads count bits least significant first from a byte string.
struct BitReader {
  // Held by reference, so the string must outlive the reader.
  const std::string& bytes;
  uint64_t position = 0;
  // position counts bits over the whole string. Nothing checks the end, so callers must not ask
  // for more bits than were written.
  uint32_t Read(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i, ++position)
      value |= uint32_t((uint8_t(bytes[position / 8]) >> (position % 8)) & 1) << i;
    return value;
  }
};

TEST(BufFile, RandomBitFieldsAndValuesReadBack) {
  std::mt19937 random(5);
  std::vector<std::pair<uint32_t, uint32_t>> fields;  // value, bit count
  TestTempFolder folder;
  BufFile* file = BufFileCreate(4096, folder.Name("bits").c_str());
  // The fields average about 18 bits, so 20000 of them fill the 4096-byte buffer many times, with
  // bits pending across the writes.
  for (int i = 0; i < 20000; ++i) {
    uint32_t value = random();
    switch (random() % 5) {
      case 0: BufFileWriteByte(file, value); fields.push_back({value & 0xFF, 8}); break;
      case 1: BufFileWriteU16(file, value); fields.push_back({value & 0xFFFF, 16}); break;
      case 2: BufFileWriteU32(file, value); fields.push_back({value, 32}); break;
      default: {
        uint32_t count = 1 + random() % 32;
        BufFileWriteBits(file, value, count);
        // The mask mirrors what BufFileWriteBits keeps; 32 is separate because a shift by 32 is
        // undefined.
        fields.push_back({count == 32 ? value : value & ((1u << count) - 1), count});
      }
    }
  }
  ASSERT_TRUE(BufFileClose(file));
  std::string bytes = folder.Read("bits");
  BitReader reader{bytes};
  for (size_t i = 0; i < fields.size(); ++i)
    ASSERT_EQ(reader.Read(fields[i].second), fields[i].first) << "field " << i;
  // The file ends with the byte holding the last bit, with no extra byte behind it.
  EXPECT_EQ(bytes.size(), (reader.position + 7) / 8);
}

// Random reads, writes and seeks on one file, checked against the same operations on a byte vector.
TEST(BufFile, SwitchesBetweenReadingAndWritingAnywhere) {
  // Size 0 gives a 4096-byte buffer allocated at opening; 5000 gives one allocated at the first
  // transfer.
  for (int32_t bufferSize : {0, 5000}) {
    std::mt19937 random(uint32_t(bufferSize) + 11);
    TestTempFolder folder;
    std::string initial(30000, 0);
    for (char& c : initial) c = char(random());
    folder.Write("f", initial);
    std::vector<uint8_t> model(initial.begin(), initial.end());
    BufFile* file = BufFileOpen(bufferSize, folder.Name("f").c_str(), 0);
    ASSERT_NE(file, nullptr);
    uint64_t position = 0;
    for (int step = 0; step < 4000; ++step) {
      // About a quarter of the counts range up to 11999, beyond either buffer size, to reach the
      // direct transfers; the rest stay below 40 and exercise the buffer.
      uint32_t count = random() % 4 == 0 ? random() % 12000 : random() % 40;
      switch (random() % 6) {
        case 0: {
          // The + 1 lets the position be the very end, where reads give nothing and writes extend
          // the file.
          position = random() % (model.size() + 1);
          BufFileSeek(file, position);
          break;
        }
        case 1:
        case 2: {
          // The filler 0xEE shows that bytes past the end were really set to zero.
          std::vector<uint8_t> got(count, 0xEE);
          int32_t read = BufFileReadBytes(file, got.data(), int32_t(count));
          uint64_t available = std::min<uint64_t>(count, model.size() - position);
          ASSERT_EQ(uint64_t(read), available) << step;
          std::vector<uint8_t> expected(count, 0);
          std::copy_n(model.begin() + long(position), available, expected.begin());
          ASSERT_EQ(got, expected) << step;
          position += available;
          break;
        }
        case 3: {
          uint32_t value = BufFileReadU32(file);
          uint32_t expected = 0;
          for (uint32_t i = 0; i < 4 && position < model.size(); ++i) expected |= uint32_t(model[position++]) << (8 * i);
          ASSERT_EQ(value, expected) << step;
          break;
        }
        default: {
          std::vector<uint8_t> data(count);
          for (auto& b : data) b = uint8_t(random());
          ASSERT_EQ(BufFileWriteBytes(file, data.data(), int32_t(count)), int32_t(count));
          if (position + count > model.size()) model.resize(position + count);
          std::copy(data.begin(), data.end(), model.begin() + long(position));
          position += count;
        }
      }
      // The size is cached after the first step, so later steps also check that it follows writes
      // past the end and survives a seek back.
      ASSERT_EQ(BufFileTell(file), position) << step;
      ASSERT_EQ(BufFileSize(file), model.size()) << step;
      ASSERT_EQ(BufFileAtEnd(file), position == model.size()) << step;
    }
    ASSERT_TRUE(BufFileClose(file));
    std::string written = folder.Read("f");
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), model);
  }
}

TEST(BufFile, SeekBackInsideTheBufferNeedsNoSystemRead) {
  TestTempFolder folder;
  folder.Write("f", "0123456789");
  BufFile* file = BufFileOpen(0, folder.Name("f").c_str(), BUF_FILE_READ_ONLY);
  char got[4] = {};
  // Only 4 bytes are asked for, but the fill takes all 10. bufferOffset 4 is then below bufferEnd
  // 10, which a seek inside the buffer requires.
  BufFileReadBytes(file, got, 4);
  // Changing the file on disk shows where the bytes come from: the buffer still holds the old ones.
  folder.Write("f", "abcdefghij");
  EXPECT_EQ(BufFileSeek(file, 1), 4u);
  BufFileReadBytes(file, got, 3);
  EXPECT_EQ(std::string(got, 3), "123");
  BufFileClose(file);
}

TEST(BufFile, SeekToTheCurrentPositionKeepsPendingBits) {
  TestTempFolder folder;
  BufFile* file = BufFileCreate(0, folder.Name("f").c_str());
  BufFileWriteByte(file, 0xAA);
  BufFileWriteBits(file, 0x5, 3);
  // The position is 1, since the 3 pending bits do not count, so this seek moves nothing. The 5
  // bits that follow complete the byte: 5 | 0x1F << 3 is 0xFD.
  EXPECT_EQ(BufFileSeek(file, 1), 1u);
  EXPECT_EQ(file->bitCount, 3u);
  BufFileWriteBits(file, 0x1F, 5);
  EXPECT_TRUE(BufFileClose(file));
  EXPECT_EQ(folder.Read("f"), Bytes({0xAA, 0xFD}));
}

TEST(BufFile, WrittenBytesReadBackAfterSeekingToTheStart) {
  TestTempFolder folder;
  BufFile* file = BufFileCreate(0, folder.Name("f").c_str());
  BufFileWriteBytes(file, "0123456789", 10);
  EXPECT_EQ(folder.Read("f"), "");  // still in the buffer
  BufFileFlush(file, true);
  EXPECT_EQ(folder.Read("f"), "0123456789");
  EXPECT_EQ(file->error, 0);
  BufFileSeek(file, 0);
  // The position is back at 0, so the 10 comes from the size on disk, which the flush has brought
  // up to date.
  EXPECT_EQ(BufFileSize(file), 10u);
  char got[16];
  EXPECT_EQ(BufFileReadBytes(file, got, 16), 10);
  EXPECT_EQ(std::string(got, 10), "0123456789");
  EXPECT_EQ(std::string(got + 10, 6), std::string(6, '\0'));
  EXPECT_TRUE(BufFileAtEnd(file));
  EXPECT_TRUE(BufFileClose(file));
}

TEST(BufFile, ReadsPastTheEndGiveZeros) {
  TestTempFolder folder;
  folder.Write("f", "\x01\x02\x03");
  BufFile* file = BufFileOpen(0, folder.Name("f").c_str(), BUF_FILE_READ_ONLY);
  BufFileReadByte(file);
  // Only 0x02 and 0x03 are left; the two missing bytes count as 0.
  EXPECT_EQ(BufFileReadU32(file), 0x0302u);
  EXPECT_EQ(BufFileReadByte(file), 0u);
  EXPECT_EQ(BufFileReadU32(file), 0u);
  // Reads past the end do not move the position.
  EXPECT_EQ(BufFileTell(file), 3u);
  BufFileClose(file);
}

TEST(BufFile, ReadLineHandlesLineEndsAndShortCapacity) {
  struct Case {
    std::string text;
    int32_t capacity;
    // With capacity 3 a read stores at most two bytes: "ab", then "c\r", which is stripped to "c",
    // then "\n", which becomes an empty line.
    std::vector<std::string> lines;  // what successive reads give until the end
  } cases[] = {
      {"abc\r\n", 100, {"abc"}},
      {"abc\r\n", 3, {"ab", "c", ""}},
      {"one\ntwo\n", 100, {"one", "two"}},
      {"one\r\n\r\ntwo", 100, {"one", "", "two"}},
      {"last line without end", 100, {"last line without end"}},
      {"x\r\r\n", 100, {"x"}},
      {"abc", 1, {""}},
  };
  for (const Case& c : cases) {
    TestTempFolder folder;
    folder.Write("f", c.text);
    BufFile* file = BufFileOpen(0, folder.Name("f").c_str(), BUF_FILE_READ_ONLY);
    std::vector<std::string> lines;
    char line[128];
    // The limit of 10 is needed for capacity 1, which stores nothing and so does not advance; the
    // ten empty lines are then cut to one.
    for (int i = 0; i < 10 && !BufFileAtEnd(file); ++i) lines.push_back(BufFileReadLine(file, line, c.capacity));
    if (c.capacity < 2) lines.resize(1);
    EXPECT_EQ(lines, c.lines) << c.text << " capacity " << c.capacity;
    BufFileClose(file);
  }
}

TEST(BufFile, GetPathKeepsLongNamesWhole) {
  TestTempFolder folder;
  std::string name = folder.Name(std::string(200, 'n') + "/" + std::string(200, 'm'));
  std::filesystem::create_directory(folder.path / std::string(200, 'n'));
  BufFile* file = BufFileCreate(0, name.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(BufFileGetPath(file, nullptr, 0), name);
  char small[16] = "unchanged";
  BufFileGetPath(file, small, sizeof small);
  EXPECT_STREQ(small, "");
  // Exactly the path and its terminator, the smallest size that fits.
  std::vector<char> big(name.size() + 1);
  BufFileGetPath(file, big.data(), uint32_t(big.size()));
  EXPECT_EQ(std::string(big.data()), name);
  EXPECT_TRUE(BufFileClose(file));
}

// /dev/full takes no byte: every write fails as on a full disk.
TEST(BufFile, FullDiskIsReportedAtWriteOrAtClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  BufFile* buffered = BufFileCreate(0, "/dev/full");
  ASSERT_NE(buffered, nullptr);
  EXPECT_EQ(BufFileWriteBytes(buffered, "0123456789", 10), 10);  // still in the buffer
  EXPECT_EQ(buffered->error, 0);
  // The flush inside BufFileClose is the first write to reach the device, so the failure appears
  // only here.
  EXPECT_FALSE(BufFileClose(buffered));

  BufFile* direct = BufFileCreate(0, "/dev/full");
  std::vector<uint8_t> large(100000, 1);
  // Larger than the empty buffer, so the data goes straight to the system, which takes none of it.
  EXPECT_EQ(BufFileWriteBytes(direct, large.data(), int32_t(large.size())), 0);
  EXPECT_EQ(direct->error, 1);
  EXPECT_FALSE(BufFileClose(direct));

  BufFile* flushed = BufFileCreate(0, "/dev/full");
  BufFileWriteU32(flushed, 1);
  BufFileFlush(flushed, true);
  EXPECT_EQ(flushed->error, 1);
  // The flush has already emptied the buffer; the result is false because error stays set.
  EXPECT_FALSE(BufFileClose(flushed));
}

TEST(BufFile, WritingAReadOnlyFileFails) {
  TestTempFolder folder;
  folder.Write("f", "abc");
  BufFile* file = BufFileOpen(0, folder.Name("f").c_str(), BUF_FILE_READ_ONLY);
  // The byte is accepted into the buffer; writing it out fails when the file is closed.
  BufFileWriteByte(file, 'x');
  EXPECT_FALSE(BufFileClose(file));
  EXPECT_EQ(folder.Read("f"), "abc");
}

// A fixed-Huffman DEFLATE block written field by field must inflate with libdeflate: DEFLATE packs
// its fields least significant bit first, exactly the order of BufFileWriteBits.
struct DeflateWriter {
  // Not owned: the caller opens and closes it.
  BufFile* file;

  // Huffman codes are defined most significant bit first: reverse them into the bit stream.
  void Code(uint32_t code, uint32_t length) {
    uint32_t reversed = 0;
    // Bit i moves to length - 1 - i: code 0x30 with 8 bits becomes 0x0C.
    for (uint32_t i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (length - 1 - i);
    BufFileWriteBits(file, reversed, length);
  }
  void Symbol(uint32_t symbol) {
    // Symbol 65 becomes code 0x71 in 8 bits, and 256, the end of the block, seven zero bits.
    if (symbol < 144) Code(0x30 + symbol, 8);
    else if (symbol < 256) Code(0x190 + symbol - 144, 9);
    else if (symbol < 280) Code(symbol - 256, 7);
    else Code(0xC0 + symbol - 280, 8);
  }
  void Match(uint32_t length, uint32_t distance) {
    static const uint32_t lengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint32_t lengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const uint32_t distanceBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                            33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    // The searches run down to the last base not above the value, so length must be at least 3 and
    // distance at least 1. Length 20 finds base 19 at index 12: symbol 269 and an extra 1 in 2
    // bits.
    uint32_t l = 28;
    while (lengthBase[l] > length) --l;
    Symbol(257 + l);
    // Extra bits are plain numbers, so unlike codes they are not reversed.
    if (lengthExtra[l]) BufFileWriteBits(file, length - lengthBase[l], lengthExtra[l]);
    uint32_t d = 29;
    while (distanceBase[d] > distance) --d;
    Code(d, 5);
    // Distance 100 finds base 97 at index 13, which takes 13 / 2 - 1 = 5 extra bits holding 3.
    uint32_t distanceExtra = d < 4 ? 0 : d / 2 - 1;
    if (distanceExtra) BufFileWriteBits(file, distance - distanceBase[d], distanceExtra);
  }
};

TEST(BufFile, FixedHuffmanDeflateStreamInflatesWithLibdeflate) {
  TestTempFolder folder;
  BufFile* file = BufFileCreate(4096, folder.Name("deflate").c_str());
  DeflateWriter writer{file};
  std::mt19937 random(3);
  std::string expected;
  BufFileWriteBits(file, 1, 1);  // final block
  BufFileWriteBits(file, 1, 2);  // fixed Huffman codes
  while (expected.size() < 200000) {
    // A match needs earlier output to copy from, so the first bytes are literals.
    if (expected.size() < 3 || random() % 3 == 0) {
      uint32_t literal = random() % 256;
      writer.Symbol(literal);
      expected += char(literal);
    } else {
      uint32_t distance = 1 + random() % std::min<size_t>(expected.size(), 32768);
      uint32_t length = random() % 2 ? 3 + random() % 256 : 3 + random() % 10;
      writer.Match(length, distance);
      // Copied byte by byte because length may exceed distance: with distance 1 the last byte
      // repeats. The size grows with each append, so the source moves along too.
      for (uint32_t i = 0; i < length; ++i) expected += expected[expected.size() - distance];
    }
  }
  writer.Symbol(256);
  ASSERT_TRUE(BufFileClose(file));

  std::string compressed = folder.Read("deflate");
  // The spare 16 bytes let output that is slightly too long show up in the comparison.
  std::string inflated(expected.size() + 16, '\0');
  size_t inflatedSize = 0;
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  libdeflate_result result = libdeflate_deflate_decompress(decompressor, compressed.data(), compressed.size(),
                                                           inflated.data(), inflated.size(), &inflatedSize);
  libdeflate_free_decompressor(decompressor);
  ASSERT_EQ(result, LIBDEFLATE_SUCCESS);
  inflated.resize(inflatedSize);
  // A plain truth test, so a mismatch does not print both long strings.
  EXPECT_TRUE(inflated == expected);
}

TEST(FilePaths, DeleteAndRenameReportTheirOutcome) {
  TestTempFolder folder;
  folder.Write("a", "A");
  folder.Write("b", "B");
  std::filesystem::create_directory(folder.path / "dir");
  // The temporary string lives until the end of the full expression, so its c_str() stays valid
  // during the call it is passed to.
  auto name = [&](const char* n) { return folder.Name(n); };

  // The new name comes first and the existing file second.
  EXPECT_EQ(PathRenameFile(name("b").c_str(), name("a").c_str()), PATH_FAILED);  // never replaces
  EXPECT_EQ(folder.Read("a"), "A");
  EXPECT_EQ(folder.Read("b"), "B");
  EXPECT_EQ(PathRenameFile(name("c").c_str(), name("missing").c_str()), PATH_NOT_FOUND);
  // The source exists, so a missing target folder counts as a failure and not as not found.
  EXPECT_EQ(PathRenameFile(name("no/c").c_str(), name("a").c_str()), PATH_FAILED);
  EXPECT_EQ(PathRenameFile(name("c").c_str(), name("a").c_str()), PATH_DONE);
  EXPECT_EQ(folder.Read("c"), "A");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "a"));

  folder.Write("d", "D");
  EXPECT_EQ(PathReplaceFile(name("c").c_str(), name("d").c_str()), PATH_DONE);  // replaces
  EXPECT_EQ(folder.Read("c"), "D");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "d"));
  EXPECT_EQ(PathReplaceFile(name("c").c_str(), name("d").c_str()), PATH_NOT_FOUND);
  EXPECT_EQ(PathReplaceFile(name("dir").c_str(), name("c").c_str()), PATH_FAILED);  // a folder stays
  EXPECT_EQ(PathReplaceFile(name("no/e").c_str(), name("c").c_str()), PATH_FAILED);
  EXPECT_EQ(folder.Read("c"), "D");

  EXPECT_EQ(PathDeleteFile(name("c").c_str()), PATH_DONE);
  EXPECT_EQ(PathDeleteFile(name("c").c_str()), PATH_NOT_FOUND);
  // A missing file in an existing folder is not found, but a missing folder on the way is a
  // failure.
  EXPECT_EQ(PathDeleteFile(name("no/c").c_str()), PATH_FAILED);
  EXPECT_EQ(PathDeleteFile(name("dir").c_str()), PATH_FAILED);
}

}  // namespace
