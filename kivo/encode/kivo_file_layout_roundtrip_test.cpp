// Files from the layout writer opened by the run-time library: every field read back equals what was
// written, and damaged files give each numbered open error with its text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kivo/encode/kivo_file_layout.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_revision.h"

namespace {

// The top byte is widened to uint32_t before the shift because a byte promotes to int, and
// shifting one of 0x80 or more by 24 would reach the sign bit. at() throws beyond the end, so a
// file that is too short fails the test instead of reading stray memory.
uint32_t rd32(const std::vector<uint8_t>& b, uint64_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t{b.at(at + 3)} << 24;
}
// Overwrites four bytes in place, low byte first, and never grows the image. An offset beyond the
// end throws.
void wr32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// One kind of file to write and what the reader should make of it. The magic and sliceTable
// members are expectations, checked against the written bytes and sliceTableReserved. The height
// matters because the reader derives its slice count from it.
struct Shape {
  const char* name;
  int32_t version;
  uint32_t flags, sliceCode;
  size_t textLength, tracks;
  uint32_t height;
  const char* magic;
  bool sliceTable;
};

// A writer file of a shape: frames with audio packets and video, measured slice sizes, checkpoint.
struct WrittenFile {
  // The layout holds spans into these three vectors, so a vector that is resized later must be
  // assigned to its span again, and a copied layout still points into this object.
  std::vector<uint8_t> text;
  std::vector<KivoCompTrackEntry> tracks;
  std::vector<uint32_t> index;
  KivoCompLayout layout;
  std::vector<uint8_t> bytes;

  // By default two of the nine index entries stay unused, so the frame count and the index size
  // differ and a reader that mixes them up is noticed.
  explicit WrittenFile(const Shape& s, uint32_t frames = 7, uint32_t indexFrames = 9) {
    for (size_t i = 0; i < s.textLength; ++i) text.push_back(uint8_t('A' + i % 26));
    // Rates, ids and format bits differ between tracks so that swapped entries show: the ids run
    // 1, 4, 7, the rates 22050, 22051, 22052, and track 1 carries one more format bit.
    for (size_t t = 0; t < s.tracks; ++t)
      tracks.push_back({0, (t == 1 ? 0x20000000u : 0) | 0x10000000u | uint32_t(22050 + t), uint32_t(t * 3 + 1)});
    // One entry more than there are frames, because the entry after the last frame holds the end
    // of the data.
    index.resize(indexFrames + 1);
    layout.version = s.version;
    layout.flags = s.flags;
    layout.sliceCode = s.sliceCode;
    layout.width = 1280;
    layout.height = s.height;
    layout.rateNumerator = 30000;
    layout.rateDenominator = 1001;
    layout.indexFrames = indexFrames;
    // The spans are taken once the vectors have their final size; a later push_back could move the
    // storage from under them.
    layout.text = text;
    layout.tracks = tracks;
    layout.frameIndex = index;
    layout.hdrBlock = KivoCompMakeHdrBlock(1000);
    // The pattern gives negative 16-bit values too: bytes 4 and 5 are 153 and 190, which read as
    // 0xBE99, so the sign handling of the reader is covered.
    for (size_t i = 0; i < 24; ++i) layout.colorBlock[i] = uint8_t(i * 37 + 5);
    auto sink = KivoCompMemorySink(&bytes);
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(KivoCompWriteHeader(&layout, sink), KivoCompLayoutOk);
    // Frame n takes 12 + n of these bytes, 18 for the last of seven frames. More than 29 frames
    // would run past the array.
    static const uint8_t blocks[40] = {9, 8, 7};
    for (uint32_t n = 0; n < frames; ++n) {
      // Track 0 gets an empty packet in frames 1 and 4. Decoded sizes grow with the frame number,
      // so the largest of track t comes from frame 6: 4060 + t.
      std::vector<KivoCompAudioPacket> audio;
      for (size_t t = 0; t < s.tracks; ++t)
        audio.push_back(t == 0 && n % 3 == 1 ? KivoCompAudioPacket{0, {}} : KivoCompAudioPacket{4000 + n * 10 + uint32_t(t), {blocks, 12 + n}});
      // Lengths 100, 137, 174 and so on are mostly not multiples of four, which brings in the
      // padding. They are never zero, so a shape without tracks still has frames of some size.
      std::vector<uint8_t> video(100 + n * 37, uint8_t(n));
      EXPECT_EQ(KivoCompAppendFrame(&layout, sink, audio, video, n % 4 == 0), KivoCompLayoutOk);
    }
    // Made-up measurements, different in each slot, so that a plane or slice read from the wrong
    // place gives a wrong limit. Slot 1 holds 101 bytes, which is 4 units and reads back as 128.
    for (uint32_t i = 0; i < layout.sliceMaxBytes.size(); ++i) layout.sliceMaxBytes[i] = i * 100 + 1;
    layout.sliceMaxBytes[13 + 1] = 0xFFFFF * 32;  // clipped to 0xFFFF, which reads back as "no limit"
    // Without this rewrite the header would still say that there are no frames, and the reader
    // would refuse the file.
    EXPECT_EQ(KivoCompRewriteHeader(&layout, sink), KivoCompLayoutOk);
  }
};

// Owns a file on disk for the length of a scope; the destructor removes it, so a handle opened
// from it should be closed within that scope.
struct TempFile {
  std::string path;
  explicit TempFile(const std::vector<uint8_t>& bytes, const char* suffix = "") {
    // mkstemp replaces the six X characters in place, so the name must be a writable array and not
    // a string literal.
    char name[] = "/tmp/kivo_roundtripXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    path = std::string(name) + suffix;
    if (*suffix) rename(name, path.c_str());
  }
  ~TempFile() { unlink(path.c_str()); }
};

// Later tests pick shapes by position (5, 6, 7 and 9), so new rows belong at the end. In the last
// row 1000 bytes of text and a table of 56 bytes (3 planes x 8 slices x 2, plus 8) exceed the 1020
// bytes available, so the table is left out.
const Shape kShapes[] = {
    {"v100 no tracks", 100, 0x20000, 0, 0, 0, 360, "KVOi", false},
    {"v100 one track alpha", 100, 0x100000, 0, 0, 1, 360, "KVOi", false},
    {"v101 text three tracks", 101, 0x10, 0, 7, 3, 360, "KVOk", false},
    {"v101 hdr", 101, 0x14, 0, 0, 1, 360, "KVOk", false},
    {"v101 colour block", 101, 0x10000, 0, 3, 0, 360, "KVOk", false},
    {"v200 plain", 200, 0x10, 1, 0, 0, 720, "VK2j", true},
    {"v200 text alpha eight slices", 200, 0x100010, 3, 13, 3, 720, "VK2j", true},
    {"v200 colour block", 200, 0x10000, 2, 5, 1, 1080, "VK2k", true},
    {"v200 hdr alpha", 200, 0x100014, 0, 0, 3, 200, "VK2m", true},
    {"v200 sound 2 colour", 200, 0x50000, 1, 1, 1, 720, "VK2n", true},
    {"v200 no room for the table", 200, 0x10, 3, 1000, 1, 720, "VK2j", false},
};

// Every field the reader keeps against what the writer wrote.
void expectReadsBack(HKIVO h, const WrittenFile& w, const Shape& s, const uint8_t* image) {
  const KivoCompLayout& l = w.layout;
  // KivoMagic takes an array of five characters, and the cast gives it one. It holds because each
  // magic in the shapes is a literal of four characters and its terminator.
  EXPECT_EQ(h->magic, KivoMagic(*reinterpret_cast<const char(*)[5]>(s.magic)));
  EXPECT_EQ(h->width, l.width);
  EXPECT_EQ(h->height, l.height);
  EXPECT_EQ(h->frameCount, l.framesWritten);
  EXPECT_EQ(h->indexEntries, l.indexFrames);
  EXPECT_EQ(h->rateNumerator, l.rateNumerator);
  EXPECT_EQ(h->rateDenominator, l.rateDenominator);
  // The whole word is compared with the file's bytes, since the writer adds bits of its own to it.
  // Only the masked bits can be compared with the layout's flags.
  EXPECT_EQ(h->headerFlags, rd32(w.bytes, 36));
  EXPECT_EQ(h->headerFlags & KivoCompFileFlagsMask, l.flags & KivoCompFileFlagsMask);
  EXPECT_EQ(h->largestFrame, l.largestFrame);
  // The size field counts the bytes after itself and the magic, hence 8 less than the file.
  EXPECT_EQ(h->dataSize, l.fileSize - 8);
  // Fatal, because the loop below indexes the reader's arrays with the writer's track count.
  ASSERT_EQ(h->fileTrackCount, int32_t(l.tracks.size()));
  for (size_t t = 0; t < l.tracks.size(); ++t) {
    EXPECT_EQ(h->trackMaxSizes[t], l.tracks[t].largestDecoded);
    EXPECT_EQ(h->trackFormats[t], l.tracks[t].rateWord);
    EXPECT_EQ(h->trackIds[t], l.tracks[t].id);
  }
  // Runs through the entry after the last frame, which holds the end of the data. Entries are
  // compared whole, key bit included.
  for (uint32_t n = 0; n <= l.framesWritten; ++n) EXPECT_EQ(h->frameIndex[n], l.frameIndex[n]) << "index " << n;
  EXPECT_EQ(h->frameOffset, l.dataStart);

  // The extension after the colour block: marker word and padded text; the slice table is not part of it.
  if (s.version > 100) {
    // Text is padded to whole 32-bit words: 13 bytes become 16, so the extension is 20 bytes long
    // with its marker.
    uint32_t padded = uint32_t(s.textLength + 3) / 4 * 4;
    ASSERT_EQ(h->extensionLength, 4 + padded);
    EXPECT_EQ(rd32(std::vector<uint8_t>(h->extension, h->extension + 4), 0), KivoCompExtensionMarker);
    EXPECT_EQ(std::string(h->extension + 4, h->extension + 4 + s.textLength), std::string(w.text.begin(), w.text.end()));
  } else {
    EXPECT_EQ(h->extensionLength, 0u);
  }

  // Colour block, HDR block or the default matrix.
  const float* m = h->colourMatrix.m;
  // HDR is tested first because a file with both flags carries the HDR block alone.
  if (s.version > 100 && (s.flags & KivoCompFlagHdr)) {
    const KivoCompHdrBlock& b = l.hdrBlock;
    const int16_t values[5] = {int16_t(b.pqCode), int16_t(b.invScaleT), int16_t(b.invScaleP), b.offsetT, b.offsetP};
    // The factor is 1/32767, the unit of the first five values of the block; the brightness after
    // them is a plain number of nits.
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(m[i], values[i] * 3.0518509e-05f);
    EXPECT_EQ(m[5], float(b.maxNits));
  } else if (s.version > 100 && (s.flags & KivoCompFlagColorBlock)) {
    // Twelve signed little-endian values in units of 1/4096 go into rows of three, each row taking
    // four floats. Value 5 lands in m[6], and value 0, bytes 5 and 42, is 0x2A05 / 4096, about
    // 2.63.
    for (int i = 0; i < 12; ++i) {
      int16_t v = int16_t(l.colorBlock[2 * i] | l.colorBlock[2 * i + 1] << 8);
      EXPECT_FLOAT_EQ(m[i / 3 * 4 + i % 3], v / 4096.0f) << i;
    }
  } else {
    EXPECT_FLOAT_EQ(m[0], (h->headerFlags & KIVO_FLAG_FULL_RANGE) ? 1.402f : 1.5957947f);
  }

  // Per-slice limits in 32-byte units, for the planes the file has.
  if (KivoMagicIsSecondGen(h->magic)) {
    ASSERT_NE(h->sliceLimits, nullptr);
    bool alpha = s.flags & KivoCompFlagAlpha, hdr = s.flags & KivoCompFlagHdr;
    for (uint32_t plane = 0; plane < 5; ++plane) {
      bool present = plane < 3 || (plane == 3 && alpha) || (plane == 4 && hdr);
      for (uint32_t slice = 0; slice < 13; ++slice) {
        // No limit is the expectation for an absent plane, a slice beyond the count, a file
        // without a table and a clipped value. Otherwise the measured size is rounded up to 32
        // bytes.
        uint32_t expected = 0xFFFFFFFF;
        uint32_t measured = l.sliceMaxBytes[plane * 13 + slice];
        if (s.sliceTable && present && slice < h->slices.sliceCount && (measured + 31) / 32 < 0xFFFF)
          expected = (measured + 31) / 32 * 32;
        EXPECT_EQ(h->sliceLimits[plane * 13 + slice], expected) << "plane " << plane << " slice " << slice;
      }
    }
  }

  // With the data in memory the handle's first frame is the writer's first frame.
  if (image) {
    EXPECT_EQ(h->frameData, image + l.dataStart);
    // The low two bits are not part of an offset. Without the mask, the key bit of frame 0 would
    // make its size one byte too small.
    EXPECT_EQ(h->frameSize, (l.frameIndex[1] & ~3u) - (l.frameIndex[0] & ~3u));
    EXPECT_EQ(h->keyFrame, 1u);
  }
}

TEST(KivoFileRoundTrip, WriterFilesOpenAndEveryFieldReadsBack) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    WrittenFile w(s);
    ASSERT_EQ(std::string(w.bytes.begin(), w.bytes.begin() + 4), s.magic);
    ASSERT_EQ(w.layout.sliceTableReserved != 0, s.sliceTable);

    HKIVO h = KivoOpen(w.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, w.bytes.size());
    ASSERT_NE(h, nullptr) << KivoLastError();
    // Passing the image lets the frame pointer be checked. It points into w.bytes, which therefore
    // has to outlive the handle.
    expectReadsBack(h, w, s, w.bytes.data());
    KivoClose(h);

    TempFile file(w.bytes);
    h = KivoOpen(file.path.c_str(), 0);
    ASSERT_NE(h, nullptr) << KivoLastError();
    expectReadsBack(h, w, s, nullptr);
    KivoClose(h);
  }
}

// Heights of 96 rows and fewer decode as one slice, while the writer's table lists the slice code's
// count: the reader then finds no table of its shape and runs without limits.
TEST(KivoFileRoundTrip, SmallFramesReadNoSliceLimits) {
  Shape s{"v200 96 rows", 200, 0x10, 1, 0, 1, 96, "VK2j", true};
  WrittenFile w(s);
  HKIVO h = KivoOpen(w.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, w.bytes.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_EQ(h->slices.sliceCount, 1u);
  for (uint32_t i = 0; i < 65; ++i) EXPECT_EQ(h->sliceLimits[i], 0xFFFFFFFFu);
  // A table that does not match is not split off, so its 28 bytes count as extension data after
  // the 4-byte marker.
  EXPECT_EQ(h->extensionLength, 4 + w.layout.sliceTableReserved);
  KivoClose(h);
}

// A growing file opens at every checkpoint with the frames written so far.
TEST(KivoFileRoundTrip, PartlyWrittenFileOpensWithItsFramesSoFar) {
  // Three frames in an index for fifty, the state of a recording at an early checkpoint.
  WrittenFile w(kShapes[6], 3, 50);
  HKIVO h = KivoOpen(w.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, w.bytes.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_EQ(h->frameCount, 3u);
  EXPECT_EQ(h->indexEntries, 50u);
  KivoClose(h);
  // Before the first checkpoint the header says no frames yet.
  KivoCompLayout fresh = w.layout;
  std::vector<uint8_t> bytes;
  // The copied layout still says three frames were written, yet the new header must start with a
  // count of zero.
  ASSERT_EQ(KivoCompWriteHeader(&fresh, KivoCompMemorySink(&bytes)), KivoCompLayoutOk);
  EXPECT_EQ(KivoOpen(bytes.data(), KIVO_OPEN_MEMORY_IMAGE, bytes.size()), nullptr);
  EXPECT_STREQ(KivoLastError(), "The file doesn't contain any compressed frames yet.");
}

// Bits, so that a case can run on the memory image, on the file or on both.
enum Mode { kImage = 1, kFile = 2, kBoth = 3 };

// A damaged copy of a good writer file and the text of the open error it gives.
TEST(KivoFileRoundTrip, DamagedFilesGiveTheirOpenErrors) {
  const Shape& shape = kShapes[7];  // VK2k: extension with colour block and slice table, one track
  WrittenFile w(shape);
  const std::vector<uint8_t> good = w.bytes;
  // The index follows the tables by 12 bytes because this shape has one track with three 4-byte
  // entries. With its header, blocks and text the tables start at 112, the index at 124 and the
  // frames at 164.
  const uint64_t tracks = w.layout.trackTablePos, index = tracks + 12, data = w.layout.dataStart;
  const uint64_t extensionEnd = tracks;

  const char* const notKivo = "Not a Kivo file.";
  const char* const noFrames = "The file doesn't contain any compressed frames yet.";
  const char* const corrupt = "The file has a corrupt header.";
  const char* const readHeader = "Error reading Kivo header.";
  const char* const badFrames = "This file has bad frame size data.";

  using Change = std::function<void(std::vector<uint8_t>&)>;
  // The returned functions run after these helpers have returned, so they capture their arguments
  // by value.
  auto word = [](uint64_t at, uint32_t v) -> Change { return [=](std::vector<uint8_t>& b) { wr32(b, at, v); }; };
  auto cut = [](uint64_t size) -> Change { return [=](std::vector<uint8_t>& b) { b.resize(size); }; };
  struct Case {
    std::string name;
    Change change;
    int modes;
    const char* text;
  };
  // Each change breaks one rule of the good file with its 7 frames and 9 index entries. A cut
  // often needs separate cases: a file fails at the read that comes up short, while an image is
  // checked against its given length and reports a corrupt header or bad frame sizes.
  std::vector<Case> cases = {
      {"unknown magic", word(0, KivoMagic("VK2l")), kBoth, notKivo},
      {"first-generation revision j", word(0, KivoMagic("KVOj")), kBoth, notKivo},
      {"no frames", word(8, 0), kBoth, noFrames},
      {"index entries below frames", word(16, 6), kBoth, corrupt},
      {"index entries above 1000000", word(16, 1000001), kBoth, corrupt},
      {"257 tracks", word(40, 257), kBoth, corrupt},
      {"width 0", word(20, 0), kBoth, corrupt},
      {"width 16385", word(20, 16385), kBoth, corrupt},
      {"height 0", word(24, 0), kBoth, corrupt},
      {"height 16385", word(24, 16385), kBoth, corrupt},
      {"largest frame above 0x10000000", word(12, 0x10000001), kBoth, corrupt},
      {"rate numerator 0", word(28, 0), kBoth, corrupt},
      {"rate denominator 0", word(32, 0), kBoth, corrupt},
      {"rate 10001/1", [](std::vector<uint8_t>& b) { wr32(b, 28, 10001), wr32(b, 32, 1); }, kBoth, corrupt},
      {"colour block on a revision without extension", word(0, KivoMagic("VK2h")), kBoth, corrupt},
      {"track coding bit with rate 0", word(tracks + 4, 0x10000000), kBoth, corrupt},
      {"image size field too small for the tables", word(4, uint32_t(index)), kImage, corrupt},
      {"zero-size frame", [&](std::vector<uint8_t>& b) { wr32(b, index + 8, rd32(b, index + 4)); }, kBoth, badFrames},
      {"frame above the largest", word(12, 100), kBoth, badFrames},
      {"end beyond the file", word(4, uint32_t(good.size() - 12)), kBoth, badFrames},
      {"first frame inside the index", word(index, uint32_t(index + 8) | 1), kBoth, badFrames},
      {"first frame inside the header", word(index, 40), kBoth, badFrames},
      {"frames cut off (image length)", cut(good.size() - 4), kImage, badFrames},
      {"cut inside the header", cut(30), kBoth, notKivo},
      {"cut after the header", cut(44), kFile, readHeader},
      {"cut inside the extension", cut(60), kFile, readHeader},
      {"cut after the extension", cut(extensionEnd), kFile, readHeader},
      {"cut inside the track tables", cut(tracks + 6), kFile, readHeader},
      {"cut after the track tables", cut(index), kFile, readHeader},
      {"cut inside the index", cut(index + 12), kFile, readHeader},
      {"cut after the index", cut(data), kImage, badFrames},
      {"cut at the extension (image)", cut(extensionEnd), kImage, corrupt},
      {"ZIP entry with method 8",
       [](std::vector<uint8_t>& b) {
         // The start of a ZIP local file header: signature, version, flags, then method 8
         // (deflate) at offset 8. Its fixed part is 30 bytes, and the Kivo data follows it
         // unchanged, so the method is what makes the reader refuse.
         std::vector<uint8_t> zip = {0x50, 0x4B, 0x03, 0x04, 20, 0, 0, 0, 8, 0};
         zip.resize(30, 0);
         b.insert(b.begin(), zip.begin(), zip.end());
       },
       kFile, notKivo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the good bytes, so damage does not add up.
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    if (c.modes & kImage) {
      EXPECT_EQ(KivoOpen(bytes.data(), KIVO_OPEN_MEMORY_IMAGE, bytes.size()), nullptr) << "memory image";
      EXPECT_STREQ(KivoLastError(), c.text) << "memory image";
    }
    if (c.modes & kFile) {
      TempFile file(bytes);
      EXPECT_EQ(KivoOpen(file.path.c_str(), 0), nullptr) << "file";
      EXPECT_STREQ(KivoLastError(), c.text) << "file";
    }
  }

  // Frames cut off a file are found by the reads, not by the open; the same cut of a memory image
  // with its length is refused above.
  TempFile shortFile(std::vector<uint8_t>(good.begin(), good.end() - 4));
  HKIVO h = KivoOpen(shortFile.path.c_str(), 0);
  EXPECT_NE(h, nullptr);
  KivoClose(h);
}

// A video stored (method 0) in a ZIP archive by Info-ZIP opens from the archive's name.
TEST(KivoFileRoundTrip, StoredZipEntryOpensThroughTheArchive) {
  if (system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed (scripts/deps)";
  WrittenFile w(kShapes[9]);
  char folder[] = "/tmp/kivo_zipXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder, video = dir + "/clip.kv2", archive = dir + "/clip.zip";
  {
    int fd = open(video.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, w.bytes.data(), w.bytes.size()), ssize_t(w.bytes.size()));
    close(fd);
  }
  // The archive is made from inside the folder so that the entry is named clip.kv2 without a path,
  // and -0 stores it uncompressed.
  ASSERT_EQ(system(("cd " + dir + " && zip -0 -q clip.zip clip.kv2").c_str()), 0);

  HKIVO h = KivoOpen(archive.c_str(), 0);
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_GE(h->startOffset, 30u + 8);  // local header and the entry's name at least
  // The index and frameOffset are expected unchanged: offsets count from the start of the Kivo
  // data, and startOffset alone carries its place in the archive.
  expectReadsBack(h, w, kShapes[9], nullptr);
  KivoClose(h);

  // The same archive compressed (method 8) is not a video.
  ASSERT_EQ(system(("cd " + dir + " && zip -9 -q packed.zip clip.kv2").c_str()), 0);
  // The constant video bytes compress well, which matters because zip stores an entry that deflate
  // cannot shrink.
  EXPECT_EQ(KivoOpen((dir + "/packed.zip").c_str(), 0), nullptr);
  EXPECT_STREQ(KivoLastError(), "Not a Kivo file.");
  system(("rm -rf " + dir).c_str());
}

// The run-time library refuses these files, so the writer must refuse to make them.
TEST(KivoFileRoundTrip, WriterRefusesWhatTheReaderRefuses) {
  struct Case {
    const char* name;
    void (*change)(WrittenFile&);
  };
  // The case with the sign bit has a rate of about 1, so the limit of 10000 alone would let it
  // through. Changes that resize a vector assign the span again because the storage may have
  // moved.
  const Case cases[] = {
      {"1000001 frames", [](WrittenFile& f) { f.index.resize(1000002), f.layout.frameIndex = f.index, f.layout.indexFrames = 1000001; }},
      {"257 tracks", [](WrittenFile& f) { f.tracks.resize(257, {0, 44100, 0}), f.layout.tracks = f.tracks; }},
      {"rate 10001/1", [](WrittenFile& f) { f.layout.rateNumerator = 10001, f.layout.rateDenominator = 1; }},
      {"rate numerator 0", [](WrittenFile& f) { f.layout.rateNumerator = 0; }},
      {"rate denominator 0", [](WrittenFile& f) { f.layout.rateDenominator = 0; }},
      {"numerator with the sign bit", [](WrittenFile& f) { f.layout.rateNumerator = 0x80000000, f.layout.rateDenominator = 0x7FFFFFFF; }},
      {"colour block without extension", [](WrittenFile& f) { f.layout.version = 100, f.layout.flags = KivoCompFlagColorBlock; }},
      {"track coding bit with rate 0", [](WrittenFile& f) { f.tracks[0].rateWord = 0x80000000; }},
      {"track coding 2 bit with rate 0", [](WrittenFile& f) { f.tracks[0].rateWord = 0x30000000; }},
  };
  const Shape& shape = kShapes[7];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrittenFile f(shape, 0);
    c.change(f);
    std::vector<uint8_t> bytes;
    // Any refusal will do here; the layout writer's own test checks the exact codes.
    EXPECT_NE(KivoCompWriteHeader(&f.layout, KivoCompMemorySink(&bytes)), KivoCompLayoutOk);
  }

  // A frame of no bytes at all (no tracks, no video) would repeat an index offset.
  Shape noTracks = kShapes[5];
  // No tracks are needed here, since even an empty packet takes a 4-byte word and would give the
  // frame a size.
  WrittenFile f(noTracks, 0);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(KivoCompWriteHeader(&f.layout, KivoCompMemorySink(&bytes)), KivoCompLayoutOk);
  EXPECT_NE(KivoCompAppendFrame(&f.layout, KivoCompMemorySink(&bytes), {}, {}, true), KivoCompLayoutOk);
}

}  // namespace
