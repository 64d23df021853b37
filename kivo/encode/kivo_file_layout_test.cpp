/*
 * Checks the layout writer on its own, comparing the bytes it puts out with offsets and words
 * worked out by hand. A TestFile holds a layout and its arrays; most tests write the header into a
 * memory image, append frames, rewrite the header and then look at the image and at the state kept
 * in the layout. That order is required: appending and rewriting are refused until a header has
 * been written. Other sinks stand in for the image to cover real descriptors, failing writes and
 * files past 4 GB. The last tests check the HDR block and its tone table without a file.
 */
#include "kivo/encode/kivo_file_layout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Reads the low byte first, whatever the machine's byte order. The top byte is widened before its
// shift to keep it out of the sign bit of an int.
uint32_t rd32(const std::vector<uint8_t>& b, uint64_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t{b.at(at + 3)} << 24;
}
uint16_t rd16(const std::vector<uint8_t>& b, uint64_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
// Takes iterators without a bounds check, unlike the two readers above, so the size of the image
// has to be asserted before this is called.
std::string rdText(const std::vector<uint8_t>& b, uint64_t at, size_t n) {
  return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// A layout together with the arrays it points into.
struct TestFile {
  std::vector<uint8_t> text;
  std::vector<KivoCompTrackEntry> tracks;
  std::vector<uint32_t> index;
  KivoCompLayout layout;

  // Builds a layout that the writer accepts for the shapes used here; tests of refusals then
  // change one thing in it.
  TestFile(int32_t version, uint32_t flags, uint32_t sliceCode, size_t textLength, size_t trackCount,
           uint32_t frames) {
    for (size_t i = 0; i < textLength; ++i) text.push_back(static_cast<uint8_t>('a' + i % 26));
    // The largest decoded size starts with a stale 0xDEAD, so that the zeros expected in the file
    // at open must come from the writer and not from the array.
    for (size_t t = 0; t < trackCount; ++t)
      tracks.push_back({0xDEAD, 0x60000000u + 44100 + static_cast<uint32_t>(t), 100 + static_cast<uint32_t>(t)});
    // Filled with ones for the same purpose: the index in a new file has to be zero whatever this
    // array held.
    index.assign(frames + 1, 0xFFFFFFFF);
    layout.version = version;
    layout.flags = flags;
    layout.sliceCode = sliceCode;
    layout.width = 640;
    layout.height = 360;
    layout.rateNumerator = 30000;
    layout.rateDenominator = 1001;
    layout.indexFrames = frames;
    // The spans come after the vectors are filled. Tests that resize a vector later have to set
    // its span again.
    layout.text = text;
    layout.tracks = tracks;
    layout.frameIndex = index;
    // Six different values, so that a swapped pair shows. The negative offsets appear in the file
    // as two's complement: -0x444 is 0xFBBC.
    layout.hdrBlock = {0x1111, 0x2222, 0x3333, -0x444, -0x555, 0x666};
    for (size_t i = 0; i < layout.colorBlock.size(); ++i) layout.colorBlock[i] = static_cast<uint8_t>(0xC0 + i);
  }
};

// Header, extension, tables and index of every shape the writer produces, against offsets and words
// worked out by hand from the format.
TEST(KivoFileLayout, HeaderExtensionTablesAndIndexAtOpen) {
  struct Case {
    const char* name;
    int32_t version;
    uint32_t flags, sliceCode, textLength, tracks;
    const char* magic;
    uint32_t flagsWord, blockBytes, sliceReserved, sliceWord, trackTablePos;
  };
  // The top byte of the flags word counts the 32-bit words of padded text and slice table. Three
  // bytes of text pad to 4, and with a table of 28 bytes that is 32 bytes, or 8. The byte can hold
  // 255 words, which is the 1020-byte limit: 1000 + 20 just fits, while 1001 bytes pad to 1004 and
  // leave no room. The low two bits are the slice code, written from version 200 on.
  const Case cases[] = {
      // No extension; only the masked flags reach the file.
      {"v100", 100, 0x1A0000, 0, 0, 0, "KVOi", 0x120000, 0, 0, 0, 44},
      // Marker and padded text, never a slice code or table below 200.
      {"v101 text", 101, 0x10, 3, 5, 1, "KVOk", 0x02000010, 0, 0, 0, 56},
      {"v200 two slices", 200, 0x10, 0, 0, 3, "VK2j", 0x05000010, 0, 20, 0x05030200, 68},
      // Nine values get one zero u16 of padding.
      {"v200 three slices padded", 200, 0x10, 1, 3, 0, "VK2j", 0x08000011, 0, 28, 0x05030300, 80},
      {"v200 colour alpha", 200, 0x110000, 2, 0, 1, "VK2k", 0x0A110002, 24, 40, 0x05040400, 112},
      {"v200 hdr", 200, 0x14, 0, 0, 0, "VK2m", 0x06000014, 12, 24, 0x05040200, 84},
      // Both blocks flagged: the HDR block alone. 1000 + 88 > 1020: no table, top byte counts text.
      {"v200 no room for table", 200, 0x150004, 3, 1000, 1, "VK2n", 0xFA150007, 12, 0, 0, 1060},
      {"v200 table just fits", 200, 0, 0, 1000, 0, "VK2j", 0xFF000000, 0, 20, 0x05030200, 1068},
      {"v200 table one word short", 200, 0, 0, 1001, 0, "VK2j", 0xFB000000, 0, 0, 0, 1052},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t frames = 4;
    TestFile f(c.version, c.flags, c.sliceCode, c.textLength, c.tracks, frames);
    std::vector<uint8_t> img;
    ASSERT_EQ(KivoCompWriteHeader(&f.layout, KivoCompMemorySink(&img)), KivoCompLayoutOk);

    // Each track has three 4-byte entries, and the index has one entry more than there are frames.
    uint64_t end = c.trackTablePos + 12 * c.tracks + 4 * (frames + 1);
    ASSERT_EQ(img.size(), end);
    EXPECT_EQ(f.layout.trackTablePos, c.trackTablePos);
    EXPECT_EQ(f.layout.dataStart, end);
    EXPECT_EQ(f.layout.fileSize, end);
    EXPECT_EQ(f.layout.sliceTableReserved, c.sliceReserved);
    // Computing the size again from the layout must give what was reserved, since a rewrite
    // depends on the table still fitting.
    EXPECT_EQ(KivoCompSliceTableSize(&f.layout), c.sliceReserved);

    EXPECT_EQ(rdText(img, 0, 4), c.magic);
    // File size, frames written and largest frame are zero at open. That is how a reader knows
    // that the file has no frames yet.
    const uint32_t words[] = {0, 0, 0, frames, 640, 360, 30000, 1001, c.flagsWord, c.tracks};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(rd32(img, 4 + 4 * i), words[i]) << "header word " << i + 1;

    // Version 100 has no extension, so its track tables start right after the 44 header bytes.
    if (c.version > 100) {
      if (c.blockBytes == 12) {
        const uint16_t hdr[] = {0x1111, 0x2222, 0x3333, 0xFBBC, 0xFAAB, 0x666};
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(rd16(img, 44 + 2 * i), hdr[i]);
      }
      for (uint32_t i = 0; c.blockBytes == 24 && i < 24; ++i) EXPECT_EQ(img[44 + i], 0xC0 + i);
      // The marker follows whichever block the file has, 12 bytes for HDR or 24 for colour, or the
      // header itself.
      uint64_t marker = 44 + c.blockBytes;
      EXPECT_EQ(rd32(img, marker), 0x87EA0B00u);
      EXPECT_EQ(rdText(img, marker + 4, c.textLength), std::string(f.text.begin(), f.text.end()));
      uint64_t padded = (c.textLength + 3) / 4 * 4;
      for (uint64_t i = c.textLength; i < padded; ++i) EXPECT_EQ(img[marker + 4 + i], 0);
      EXPECT_EQ(marker + 4 + padded + c.sliceReserved, c.trackTablePos);
      if (c.sliceReserved) {
        uint64_t s = marker + 4 + padded;
        EXPECT_EQ(rd32(img, s), c.sliceWord);
        // Bits 8 to 15 hold the slice count and bits 16 to 23 the values per slice: 0x05030300
        // gives 3 x 3 = 9 values.
        uint32_t values = (c.sliceWord >> 8 & 0xFF) * (c.sliceWord >> 16 & 0xFF);
        // 0xFFFF means no limit, the right answer as long as nothing has been measured.
        for (uint32_t i = 0; i < values; ++i) EXPECT_EQ(rd16(img, s + 4 + 2 * i), 0xFFFF);
        // An odd number of 16-bit values would leave the tables after it off a 32-bit boundary.
        // Nine values take 18 bytes and 2 of padding, which with the word and the end mark makes
        // 28.
        if (values % 2) {
          EXPECT_EQ(rd16(img, s + 4 + 2 * values), 0);
        }
        EXPECT_EQ(rdText(img, c.trackTablePos - 4, 4), "ACMX");
      }
    }
    // Tables in order: largest decoded (0 at open), rate words, ids; then an all-zero index.
    for (uint32_t t = 0; t < c.tracks; ++t) {
      EXPECT_EQ(rd32(img, c.trackTablePos + 4 * t), 0u);
      EXPECT_EQ(rd32(img, c.trackTablePos + 4 * (c.tracks + t)), 0x60000000u + 44100 + t);
      EXPECT_EQ(rd32(img, c.trackTablePos + 4 * (2 * c.tracks + t)), 100 + t);
    }
    for (uint32_t i = 0; i <= frames; ++i) EXPECT_EQ(rd32(img, c.trackTablePos + 12 * c.tracks + 4 * i), 0u);
  }
}

const uint8_t kBlocks[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// Five bytes, so each frame's video needs three bytes of padding.
const uint8_t kVideo[5] = {0x51, 0x52, 0x53, 0x54, 0x55};

// Three frames of a three-track file (room for five), then the checkpoint rewrite.
void writeSampleFile(TestFile& f, KivoCompSink sink) {
  // Stops after the last frame and leaves KivoCompRewriteHeader to the caller, so a test can look
  // at the file before the checkpoint too. A fatal failure in here ends this helper, not the
  // calling test.
  ASSERT_EQ(KivoCompWriteHeader(&f.layout, sink), KivoCompLayoutOk);
  // One row per frame, one column per track. The largest decoded sizes are 4, 3000 and 2000, each
  // from a different frame, so a writer that kept just the last frame's values would fail.
  const KivoCompAudioPacket packets[3][3] = {
      {{0, {}}, {1000, {kBlocks, 6}}, {2000, {kBlocks, 8}}},
      {{0, {}}, {3000, {kBlocks, 2}}, {0, {}}},
      {{4, {kBlocks, 4}}, {0, {}}, {500, {kBlocks, 8}}},
  };
  const bool keys[3] = {true, false, true};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(KivoCompAppendFrame(&f.layout, sink, packets[i], kVideo, keys[i]), KivoCompLayoutOk);
}

TEST(KivoFileLayout, FramesIndexAndCheckpointRewriteInPlace) {
  TestFile f(200, 0x10, 0, 0, 3, 5);
  std::vector<uint8_t> img;
  writeSampleFile(f, KivoCompMemorySink(&img));
  const uint64_t d = f.layout.dataStart;
  // Header 44, marker 4, slice table 20, three tracks of 12 bytes and six index entries of 4
  // bytes: 128.
  ASSERT_EQ(d, 44 + 4 + 20 + 36 + 24u);

  // Frame 0: empty packet, packet of 6 block bytes padded to 8, packet of 8, video padded to 8.
  const uint64_t f0 = d, f1 = f0 + 4 + 16 + 16 + 8, f2 = f1 + 4 + 12 + 4 + 8, endAll = f2 + 12 + 4 + 16 + 8;
  ASSERT_EQ(img.size(), endAll);
  EXPECT_EQ(rd32(img, f0), 0u);
  // The length word counts what follows it, padding included: 4 bytes of decoded size and 8 of
  // blocks.
  EXPECT_EQ(rd32(img, f0 + 4), 12u);
  EXPECT_EQ(rd32(img, f0 + 8), 1000u);
  EXPECT_EQ(std::memcmp(&img[f0 + 12], kBlocks, 6), 0);
  EXPECT_EQ(rd16(img, f0 + 18), 0);
  EXPECT_EQ(rd32(img, f0 + 20), 12u);
  EXPECT_EQ(rd32(img, f0 + 24), 2000u);
  EXPECT_EQ(std::memcmp(&img[f0 + 36], kVideo, 5), 0);
  // The low byte of this word is the fifth video byte; the three above it are padding.
  EXPECT_EQ(rd32(img, f0 + 40) & 0xFFFFFF00, 0u);
  // Frame 2 begins with a packet of 4 decoded bytes.
  EXPECT_EQ(rd32(img, f2), 8u);
  EXPECT_EQ(rd32(img, f2 + 4), 4u);

  // Before the checkpoint the header still reads as at open.
  EXPECT_EQ(rd32(img, 8), 0u);
  EXPECT_EQ(rd32(img, f.layout.trackTablePos + 36), 0u);

  // Kept to show that the rewrite changes nothing outside the places it may patch.
  std::vector<uint8_t> before = img;
  ASSERT_EQ(KivoCompRewriteHeader(&f.layout, KivoCompMemorySink(&img)), KivoCompLayoutOk);
  ASSERT_EQ(img.size(), before.size());
  for (uint64_t i = 0; i < img.size(); ++i) {
    // The counts at 4 to 15, the flags word, and everything from the slice table to the first
    // frame. The size, the rate, the number of index entries, the text and the frames have to stay
    // as they are.
    bool patchable = (i >= 4 && i < 16) || (i >= 36 && i < 40) || (i >= f.layout.sliceTablePos && i < d);
    if (!patchable) {
      ASSERT_EQ(img[i], before[i]) << "byte " << i << " changed by the rewrite";
    }
  }

  EXPECT_EQ(rd32(img, 4), endAll - 8);
  EXPECT_EQ(rd32(img, 8), 3u);
  // Frame 0 is the largest, with 44 bytes against 28 and 40.
  EXPECT_EQ(rd32(img, 12), f1 - f0);
  EXPECT_EQ(rd32(img, 16), 5u);  // never patched
  const uint64_t t = f.layout.trackTablePos;
  const uint32_t largestDecoded[3] = {4, 3000, 2000};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rd32(img, t + 4 * i), largestDecoded[i]);
  // The end entry has no key bit, and the two entries for frames still to come stay zero.
  const uint32_t index[6] = {uint32_t(f0) | 1, uint32_t(f1), uint32_t(f2) | 1, uint32_t(endAll), 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rd32(img, t + 36 + 4 * i), index[i]) << "index entry " << i;
}

// The file sink writes the same bytes as the memory sink and leaves the descriptor's own position.
TEST(KivoFileLayout, RealFileMatchesMemoryImage) {
  // Two equal layouts, because writing updates the state inside a layout and each sink needs a
  // fresh one.
  TestFile a(200, 0x100010, 3, 7, 3, 5), b(200, 0x100010, 3, 7, 3, 5);
  std::vector<uint8_t> img;
  writeSampleFile(a, KivoCompMemorySink(&img));
  ASSERT_EQ(KivoCompRewriteHeader(&a.layout, KivoCompMemorySink(&img)), KivoCompLayoutOk);

  char path[] = "/tmp/kivo_layout_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The name goes at once; the data stays reachable through the descriptor until it is closed.
  unlink(path);
  writeSampleFile(b, KivoCompFileSink(fd));
  ASSERT_EQ(KivoCompRewriteHeader(&b.layout, KivoCompFileSink(fd)), KivoCompLayoutOk);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  // Sixteen bytes more than expected, so a file that came out too long shows in the number of
  // bytes read.
  std::vector<uint8_t> disk(img.size() + 16);
  EXPECT_EQ(pread(fd, disk.data(), disk.size(), 0), static_cast<ssize_t>(img.size()));
  disk.resize(img.size());
  EXPECT_EQ(disk, img);
  close(fd);
}

// Measured maxima in 32-byte units, then an alpha plane dropped at close.
TEST(KivoFileLayout, SliceTableMaximaAndAlphaDrop) {
  TestFile f(200, 0x100010, 1, 0, 0, 2);  // three slices, alpha: 4 values each, 32 bytes reserved
  std::vector<uint8_t> img;
  ASSERT_EQ(KivoCompWriteHeader(&f.layout, KivoCompMemorySink(&img)), KivoCompLayoutOk);
  ASSERT_EQ(f.layout.sliceTableReserved, 32u);
  // A reference, so the values set below go straight into the layout that the rewrite reads.
  auto& m = f.layout.sliceMaxBytes;
  // Values on both sides of each rounding step: 32 bytes are 1 unit, 33 are 2, 65 are 3. The
  // largest that fits is 0xFFFF units, and more is clipped to it. For 0xFFFFFFFF, adding 31 in 32
  // bits would wrap around and give 0 units, a limit far too low.
  const uint32_t bytes[4][3] = {{0, 1, 32}, {33, 64, 65}, {0xFFFF * 32, 0xFFFF * 32 + 1, 0xFFFFFFFF}, {100, 200, 300}};
  for (uint32_t p = 0; p < 4; ++p)
    for (uint32_t s = 0; s < 3; ++s) m[p * 13 + s] = bytes[p][s];
  m[3] = 999;        // slots past the slice count stay out of the table
  m[4 * 13] = 5000;  // so does the HDR plane of a file without one
  ASSERT_EQ(KivoCompRewriteHeader(&f.layout, KivoCompMemorySink(&img)), KivoCompLayoutOk);

  const uint64_t s = f.layout.sliceTablePos, t = f.layout.trackTablePos;
  EXPECT_EQ(rd32(img, 36), 0x08100011u);
  EXPECT_EQ(rd32(img, s), 0x05040300u);
  // The file groups the values by slice, while sliceMaxBytes groups them by plane, so this table
  // is the transpose of the one above. Four 16-bit values make each slice 8 bytes long.
  const uint16_t units[3][4] = {{0, 2, 0xFFFF, 4}, {1, 2, 0xFFFF, 7}, {1, 3, 0xFFFF, 10}};
  for (int slice = 0; slice < 3; ++slice)
    for (int p = 0; p < 4; ++p) EXPECT_EQ(rd16(img, s + 4 + 8 * slice + 2 * p), units[slice][p]);
  EXPECT_EQ(rdText(img, t - 4, 4), "ACMX");

  // Without alpha the table needs 28 bytes: 4 zero bytes first, same top byte in the flags word.
  f.layout.flags &= ~KivoCompFlagAlpha;
  ASSERT_EQ(KivoCompRewriteHeader(&f.layout, KivoCompMemorySink(&img)), KivoCompLayoutOk);
  EXPECT_EQ(rd32(img, 36), 0x08000011u);
  // The spare bytes go in front, so the end mark stays right before the track tables and those do
  // not move. The table word is now at s + 4, and each slice takes 6 bytes.
  EXPECT_EQ(rd32(img, s), 0u);
  EXPECT_EQ(rd32(img, s + 4), 0x05030300u);
  for (int slice = 0; slice < 3; ++slice)
    for (int p = 0; p < 3; ++p) EXPECT_EQ(rd16(img, s + 8 + 6 * slice + 2 * p), units[slice][p]);
  // Nine values from s + 8 end at s + 26, so one zero value fills the last word before the end
  // mark.
  EXPECT_EQ(rd16(img, s + 26), 0);
  EXPECT_EQ(rdText(img, t - 4, 4), "ACMX");
  EXPECT_EQ(s + 32, t);
}

// A sink that keeps small writes and only counts large ones, so a file past 4 GB is laid out without
// its frame bytes ever being touched.
struct SparseSink {
  // Keyed by offset with one entry per write, so a rewrite at the same place replaces the earlier
  // bytes. Looking something up needs the exact offset at which its write began, not an offset
  // inside it.
  std::map<uint64_t, std::vector<uint8_t>> small;
  uint64_t largeBytes = 0;
  // Static, because the sink takes a plain function pointer; the object comes back through the
  // context. The sink must not be used after the object is gone.
  static bool writeAt(void* context, uint64_t offset, const uint8_t* bytes, size_t count) {
    auto* self = static_cast<SparseSink*>(context);
    // Headers and tables of this test are far smaller than this and the video is far larger, so
    // the size alone tells them apart.
    if (count > 65536)
      self->largeBytes += count;
    else
      self->small[offset].assign(bytes, bytes + count);
    return true;
  }
  KivoCompSink sink() { return {this, writeAt}; }
};

TEST(KivoFileLayout, OffsetsWrapModulo4GB) {
  const size_t mapped = KivoCompMaxFrameBytes + 4096;
  // Read-only anonymous pages that are never read take up address space but hardly any memory. The
  // video spans may be a quarter of a gigabyte long for this reason, and a sink that copied them
  // would lose the benefit.
  void* mem = mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  TestFile f(200, 0x10, 0, 0, 1, 18);
  SparseSink sparse;
  ASSERT_EQ(KivoCompWriteHeader(&f.layout, sparse.sink()), KivoCompLayoutOk);
  const uint64_t d = f.layout.dataStart;

  // Frames of exactly the largest size a reader takes: an empty packet and 0x10000000 - 4 video bytes.
  std::span<const uint8_t> video(static_cast<const uint8_t*>(mem), KivoCompMaxFrameBytes - 4);
  for (int i = 0; i < 17; ++i)
    ASSERT_EQ(KivoCompAppendFrame(&f.layout, sparse.sink(), {}, video, i % 8 == 0), KivoCompLayoutOk) << i;
  // One byte more is padded to 0x10000000 video bytes, and the empty packet's 4 bytes push the
  // frame over the limit. The check must therefore count padding and packets, not the video alone.
  std::span<const uint8_t> tooLarge(static_cast<const uint8_t*>(mem), KivoCompMaxFrameBytes - 3);
  EXPECT_EQ(KivoCompAppendFrame(&f.layout, sparse.sink(), {}, tooLarge, false), KivoCompLayoutFrameTooLarge);
  ASSERT_EQ(KivoCompRewriteHeader(&f.layout, sparse.sink()), KivoCompLayoutOk);
  munmap(mem, mapped);

  // Widened before multiplying, because the product, 0x110000000, does not fit in 32 bits.
  const uint64_t fileSize = d + 17 * uint64_t{KivoCompMaxFrameBytes};
  EXPECT_EQ(f.layout.fileSize, fileSize);
  // Exactly the 17 accepted frames: the refused one must not have reached the sink.
  EXPECT_EQ(sparse.largeBytes, 17 * uint64_t{KivoCompMaxFrameBytes - 4});
  // The three counts are expected in a single write at offset 4, and below the track tables and
  // the index in a single write at trackTablePos. Splitting either in the writer would break these
  // lookups.
  const std::vector<uint8_t>& counts = sparse.small.at(4);
  // The size field keeps the low 32 bits for a file this large.
  EXPECT_EQ(rd32(counts, 0), static_cast<uint32_t>(fileSize - 8));
  EXPECT_EQ(rd32(counts, 4), 17u);
  EXPECT_EQ(rd32(counts, 8), KivoCompMaxFrameBytes);
  const std::vector<uint8_t>& tables = sparse.small.at(f.layout.trackTablePos);
  for (uint32_t i = 0; i <= 17; ++i) {
    // The end entry at 17 carries no key bit even where the pattern would allow one, and the
    // track's three table entries put the index 12 bytes in.
    uint32_t expected = static_cast<uint32_t>(d + uint64_t{i} * KivoCompMaxFrameBytes) | (i < 17 && i % 8 == 0);
    EXPECT_EQ(rd32(tables, 12 + 4 * i), expected) << "index entry " << i;
  }
  // Frame 16 begins 4 GB past frame 0: the same 32-bit offset.
  EXPECT_EQ(rd32(tables, 12 + 4 * 16), rd32(tables, 12));
  EXPECT_EQ(rd32(tables, 12 + 4 * 18), 0u);
}

// Values a reader refuses are refused before anything is written; the limits themselves pass.
TEST(KivoFileLayout, RefusesWhatTheReaderRefuses) {
  struct Case {
    const char* name;
    void (*change)(TestFile&);
    KivoCompLayoutError expected;
  };
  // Limits come in pairs, the last value that passes and the first that does not. The numerator
  // with the sign bit gives a rate of 3, far under the limit, so it has its own error code. Four
  // frames need five index entries, which is why an array of four is too short.
  const Case cases[] = {
      {"width 0", [](TestFile& f) { f.layout.width = 0; }, KivoCompLayoutBadSize},
      {"width 16385", [](TestFile& f) { f.layout.width = 16385; }, KivoCompLayoutBadSize},
      {"height 16385", [](TestFile& f) { f.layout.height = 16385; }, KivoCompLayoutBadSize},
      {"16384 x 16384", [](TestFile& f) { f.layout.width = f.layout.height = 16384; }, KivoCompLayoutOk},
      {"no frames", [](TestFile& f) { f.layout.indexFrames = 0; }, KivoCompLayoutBadFrameCount},
      {"1000001 frames",
       [](TestFile& f) {
         f.index.resize(1000002);
         f.layout.frameIndex = f.index;
         f.layout.indexFrames = 1000001;
       },
       KivoCompLayoutBadFrameCount},
      {"1000000 frames",
       [](TestFile& f) {
         f.index.resize(1000001);
         f.layout.frameIndex = f.index;
         f.layout.indexFrames = 1000000;
       },
       KivoCompLayoutOk},
      {"index array too short", [](TestFile& f) { f.layout.frameIndex = f.layout.frameIndex.first(4); },
       KivoCompLayoutIndexTooSmall},
      {"257 tracks",
       [](TestFile& f) {
         f.tracks.resize(257);
         f.layout.tracks = f.tracks;
       },
       KivoCompLayoutTooManyTracks},
      {"256 tracks",
       [](TestFile& f) {
         f.tracks.resize(256);
         f.layout.tracks = f.tracks;
       },
       KivoCompLayoutOk},
      {"rate 10001/1", [](TestFile& f) { f.layout.rateNumerator = 10001, f.layout.rateDenominator = 1; },
       KivoCompLayoutRateTooHigh},
      {"rate 10000/1", [](TestFile& f) { f.layout.rateNumerator = 10000, f.layout.rateDenominator = 1; },
       KivoCompLayoutOk},
      // The reader truncates 10000.5 to 10000 and takes it.
      {"rate 20001/2", [](TestFile& f) { f.layout.rateNumerator = 20001, f.layout.rateDenominator = 2; },
       KivoCompLayoutOk},
      {"rate 0/1", [](TestFile& f) { f.layout.rateNumerator = 0, f.layout.rateDenominator = 1; },
       KivoCompLayoutZeroRateTerm},
      {"rate 25/0", [](TestFile& f) { f.layout.rateNumerator = 25, f.layout.rateDenominator = 0; },
       KivoCompLayoutZeroRateTerm},
      // Read back as a negative numerator, that is as a pair stored the other way round.
      {"numerator with sign bit",
       [](TestFile& f) { f.layout.rateNumerator = 3000000001u, f.layout.rateDenominator = 1000000000; },
       KivoCompLayoutRateTooLarge},
      {"text 1021 bytes",
       [](TestFile& f) {
         f.text.resize(1021);
         f.layout.text = f.text;
       },
       KivoCompLayoutTextTooLong},
      {"text 1020 bytes",
       [](TestFile& f) {
         f.text.resize(1020);
         f.layout.text = f.text;
       },
       KivoCompLayoutOk},
      {"v100 hdr", [](TestFile& f) { f.layout.version = 100, f.layout.flags = KivoCompFlagHdr; },
       KivoCompLayoutNoExtension},
      {"v100 colour", [](TestFile& f) { f.layout.version = 100, f.layout.flags = KivoCompFlagColorBlock; },
       KivoCompLayoutNoExtension},
      {"v101 colour", [](TestFile& f) { f.layout.version = 101, f.layout.flags = KivoCompFlagColorBlock; },
       KivoCompLayoutOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile f(200, 0x10, 0, 0, 1, 4);
    c.change(f);
    std::vector<uint8_t> img;
    EXPECT_EQ(KivoCompWriteHeader(&f.layout, KivoCompMemorySink(&img)), c.expected);
    EXPECT_EQ(img.empty(), c.expected != KivoCompLayoutOk);
    // The position stays zero after a refusal, so the layout does not pass for one whose header is
    // in the file.
    EXPECT_EQ(f.layout.trackTablePos != 0, c.expected == KivoCompLayoutOk);
  }
}

// After the header is out: states a reader would refuse, and layouts that no longer match the file,
// are refused without touching it.
TEST(KivoFileLayout, RefusesLaterChanges) {
  struct Case {
    const char* name;
    void (*change)(TestFile&);
    bool append;  // try to append a frame, else rewrite
    KivoCompLayoutError expected;
  };
  // Dropping a track appears twice: the rewrite sees tables that no longer match the file, while
  // the append first sees two packets for one track. Slice code 3 would need a table of 56 bytes
  // where 20 were reserved, and version 101 has no table at all.
  const Case cases[] = {
      {"index full", [](TestFile& f) { f.layout.indexFrames = f.layout.framesWritten; }, true,
       KivoCompLayoutIndexFull},
      {"frames written past index", [](TestFile& f) { f.layout.framesWritten = 3; }, false, KivoCompLayoutIndexFull},
      {"largest frame too large", [](TestFile& f) { f.layout.largestFrame = KivoCompMaxFrameBytes + 1; }, false,
       KivoCompLayoutFrameTooLarge},
      {"alpha added", [](TestFile& f) { f.layout.flags |= KivoCompFlagAlpha; }, false, KivoCompLayoutChanged},
      {"hdr added", [](TestFile& f) { f.layout.flags |= KivoCompFlagHdr; }, false, KivoCompLayoutChanged},
      {"track dropped", [](TestFile& f) { f.layout.tracks = f.layout.tracks.first(1); }, false,
       KivoCompLayoutChanged},
      {"text changed", [](TestFile& f) { f.layout.text = {}; }, false, KivoCompLayoutChanged},
      {"slice code changed", [](TestFile& f) { f.layout.sliceCode = 3; }, false, KivoCompLayoutChanged},
      {"version without slice table", [](TestFile& f) { f.layout.version = 101; }, false, KivoCompLayoutChanged},
      {"packet count", [](TestFile& f) { f.layout.tracks = f.layout.tracks.first(1); }, true,
       KivoCompLayoutBadPackets},
  };
  // Value-initialised, so both are empty packets and the frame's content is its video.
  const KivoCompAudioPacket packets[2] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile f(200, 0x10, 0, 9, 2, 2);
    std::vector<uint8_t> img;
    ASSERT_EQ(KivoCompWriteHeader(&f.layout, KivoCompMemorySink(&img)), KivoCompLayoutOk);
    ASSERT_EQ(KivoCompAppendFrame(&f.layout, KivoCompMemorySink(&img), packets, kVideo, true), KivoCompLayoutOk);
    std::vector<uint8_t> before = img;
    // The change comes after a valid header and one frame, so each refusal is due to the change
    // and not to a layout that was bad from the start.
    c.change(f);
    KivoCompSink sink = KivoCompMemorySink(&img);
    auto result = c.append ? KivoCompAppendFrame(&f.layout, sink, std::span(packets, 2), kVideo, false)
                           : KivoCompRewriteHeader(&f.layout, sink);
    EXPECT_EQ(result, c.expected);
    // Compares contents as well as size, so a partial write before the refusal would be found.
    EXPECT_EQ(img, before);
  }

  // This layout never had a header, so the file has no place yet for tables or frames.
  TestFile fresh(200, 0x10, 0, 0, 0, 2);
  std::vector<uint8_t> img;
  EXPECT_EQ(KivoCompRewriteHeader(&fresh.layout, KivoCompMemorySink(&img)), KivoCompLayoutNoHeader);
  EXPECT_EQ(KivoCompAppendFrame(&fresh.layout, KivoCompMemorySink(&img), {}, kVideo, true), KivoCompLayoutNoHeader);
  EXPECT_TRUE(img.empty());
}

TEST(KivoFileLayout, WriteFailuresAreReported) {
  TestFile f(200, 0x10, 0, 0, 1, 2);
  // A lambda without captures converts to the function pointer that the sink needs.
  KivoCompSink failing = {nullptr, [](void*, uint64_t, const uint8_t*, size_t) { return false; }};
  EXPECT_EQ(KivoCompWriteHeader(&f.layout, failing), KivoCompLayoutWriteFailed);
  EXPECT_EQ(f.layout.trackTablePos, 0u);

  char path[] = "/tmp/kivo_layout_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // A second descriptor on the same file, opened before the name is removed. pwrite fails on it
  // because it is read-only, which gives a real write error on demand.
  int readOnly = open(path, O_RDONLY);
  unlink(path);
  ASSERT_GE(readOnly, 0);
  EXPECT_EQ(KivoCompWriteHeader(&f.layout, KivoCompFileSink(readOnly)), KivoCompLayoutWriteFailed);
  // The same layout succeeds after two failures, so a failed attempt leaves nothing behind that
  // stops a retry.
  ASSERT_EQ(KivoCompWriteHeader(&f.layout, KivoCompFileSink(fd)), KivoCompLayoutOk);
  EXPECT_EQ(KivoCompAppendFrame(&f.layout, KivoCompFileSink(readOnly), {}, kVideo, true), KivoCompLayoutWriteFailed);
  // A frame that did not reach the file must not be counted, or the next rewrite would announce it
  // to readers.
  EXPECT_EQ(f.layout.framesWritten, 0u);
  EXPECT_EQ(KivoCompRewriteHeader(&f.layout, KivoCompFileSink(readOnly)), KivoCompLayoutWriteFailed);
  close(readOnly);
  close(fd);
}

TEST(KivoFileLayout, HdrBlockValues) {
  struct Case {
    uint32_t nits;
    KivoCompHdrBlock expected;
  };
  // Worked out from the PQ curve and the tone rows of 80, 990 and 10000 nits.
  const Case cases[] = {
      {80, {7960, 22018, 19003, -12553, -6971, 80}},
      {40, {7960, 22018, 19003, -12553, -6971, 80}},
      {995, {12309, 26125, 23546, -15050, -9028, 995}},
      {10000, {16384, 26851, 24873, -15550, -9828, 10000}},
      {20000, {16384, 26851, 24873, -15550, -9828, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nits);
    KivoCompHdrBlock b = KivoCompMakeHdrBlock(c.nits);
    // Compared field by field, so a failure names the value that is off.
    EXPECT_EQ(b.pqCode, c.expected.pqCode);
    EXPECT_EQ(b.invScaleT, c.expected.invScaleT);
    EXPECT_EQ(b.invScaleP, c.expected.invScaleP);
    EXPECT_EQ(b.offsetT, c.expected.offsetT);
    EXPECT_EQ(b.offsetP, c.expected.offsetP);
    EXPECT_EQ(b.maxNits, c.expected.maxNits);
  }
}

// Rows 9, 10, 100 and 1001 as given; between them the scales fall and the offsets rise.
TEST(KivoFileLayout, ToneTableRows) {
  const KivoHdrToneRow* table = KivoHdrToneTable();
  // Row 10 serves 90 to 99 nits and row 100 serves 990 to 999. Exact comparison works because the
  // float literals are expected to be stored unchanged.
  EXPECT_EQ(table[10].scaleP, 1.701522f);
  EXPECT_EQ(table[100].offsetT, 0.576082f);
  // 0 clamps to 80 nits and so to row 9; 99999 clamps to 10000 and so to row 1001, the last one.
  EXPECT_EQ(KivoHdrToneRowFor(0).scaleT, 1.488177f);
  EXPECT_EQ(KivoHdrToneRowFor(99999).offsetP, 0.395149f);
  // Starts at 10 so that the first comparison is with row 9, the lowest row a clamped brightness
  // can reach.
  for (uint32_t row = 10; row < KivoHdrToneRows; ++row) {
    SCOPED_TRACE(row);
    EXPECT_LT(table[row].scaleT, table[row - 1].scaleT);
    EXPECT_LT(table[row].scaleP, table[row - 1].scaleP);
    EXPECT_GT(table[row].offsetT, table[row - 1].offsetT);
    EXPECT_GT(table[row].offsetP, table[row - 1].offsetP);
  }
}

}  // namespace
