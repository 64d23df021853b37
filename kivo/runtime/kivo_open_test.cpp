#include "kivo/runtime/kivo_open.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kivo/runtime/kivo_readahead.h"
#include "kivo/runtime/kivo_registry.h"
#include "kivo/runtime/kivo_revision.h"

namespace {

// A small second-generation file laid out by hand: header, marker word, tracks, index, frames of
// `frameBytes` bytes each.
struct Image {
  std::vector<uint8_t> bytes;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  Image(uint32_t frames = 3, uint32_t flags = 0, std::vector<uint32_t> trackFormats = {44100 | 0x30000000u},
        const char (&magic)[5] = "VK2j", uint32_t frameBytes = 64) {
    bool extension = KivoMagicIsVK2iToN(KivoMagic(magic)) || KivoMagicIsKVOk(KivoMagic(magic));
    uint32_t tracks = uint32_t(trackFormats.size());
    uint32_t block = !extension ? 0 : (flags & 0x4) ? 12 : (flags & 0x10000) ? 24 : 0;
    uint32_t dataStart = 44 + (extension ? 4 : 0) + block + 12 * tracks + 4 * (frames + 1);
    uint32_t fileSize = dataStart + frames * frameBytes;
    bytes.insert(bytes.end(), magic, magic + 4);
    for (uint32_t v : {fileSize - 8, frames, frameBytes, frames, 640u, 360u, 30u, 1u, flags, tracks}) u32(v);
    bytes.resize(bytes.size() + block, 0);
    if (extension) u32(0x87EA0B00);
    for (uint32_t t = 0; t < tracks; ++t) u32(4000);
    for (uint32_t f : trackFormats) u32(f);
    for (uint32_t t = 0; t < tracks; ++t) u32(t * 10);
    for (uint32_t n = 0; n <= frames; ++n) u32((dataStart + n * frameBytes) | (n == 0 ? 1 : 0));
    bytes.resize(fileSize, 0xAB);
  }
  const void* data() const { return bytes.data(); }
};

struct TempFile {
  std::string path;
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/kivo_open_testXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    path = name;
  }
  ~TempFile() { unlink(path.c_str()); }
};

TEST(KivoOpen, MemoryImageFieldsAndFirstFrame) {
  Image image(3, KIVO_FLAG_FULL_RANGE | 0x100000 | 1, {44100 | 0x30000000u, 22050});
  HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_ALPHA | KIVO_OPEN_GPU, image.bytes.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_STREQ(KivoLastError(), "");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 2048, 0u);
  EXPECT_EQ(h->width, 640u);
  EXPECT_EQ(h->height, 360u);
  EXPECT_EQ(h->frameCount, 3u);
  EXPECT_EQ(h->rateNumerator, 30u);
  EXPECT_EQ(h->magic, KivoMagic("VK2j"));
  EXPECT_EQ(h->fileTrackCount, 2);
  EXPECT_EQ(h->trackFormats[1], 22050u);
  EXPECT_EQ(h->trackIds[1], 10u);
  // Open flags merged with the header's; GPU mode becomes "no frame buffers"; a memory image needs no
  // read-ahead thread.
  EXPECT_EQ(h->flags, KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_ALPHA | KIVO_OPEN_NO_FRAME_BUFFERS | KIVO_OPEN_NO_IO_THREAD |
                          KIVO_FLAG_FULL_RANGE | 1);
  EXPECT_EQ(h->headerFlags, KIVO_FLAG_FULL_RANGE | 0x100000u | 1);
  EXPECT_FLOAT_EQ(h->colourMatrix.m[0], 1.402f);
  EXPECT_EQ(h->slices.sliceCount, 3u);
  EXPECT_EQ(h->registrySlot != 0, true);
  EXPECT_EQ(KivoRegistryWord(h->registrySlot) & ~uint64_t{0x7FF}, reinterpret_cast<uint64_t>(h));
  // On frame 1, its bytes in the caller's image.
  uint32_t dataStart = 44 + 4 + 24 + 16;
  EXPECT_EQ(h->currentFrame, 1);
  EXPECT_EQ(h->frameOffset, dataStart);
  EXPECT_EQ(h->keyFrame, 1u);
  EXPECT_EQ(h->frameSize, 64u);
  EXPECT_EQ(h->frameData, image.bytes.data() + dataStart);
  EXPECT_EQ(h->frameIndex[3], dataStart + 3 * 64u);
  EXPECT_EQ(h->peakBytesPerSecond, 30u * 192 / 3);
  EXPECT_EQ(h->frameReadBuffer, nullptr);
  EXPECT_EQ(h->frameBuffers, nullptr);  // GPU mode
  uint32_t slot = h->registrySlot;
  KivoClose(h);
  EXPECT_EQ(KivoRegistryWord(slot), 0u);
  KivoClose(nullptr);
}

TEST(KivoOpen, MemoryImageLengthBoundsEveryOffset) {
  Image image;
  // The header claims more than the caller's bytes: the frames run past the image.
  EXPECT_EQ(KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.bytes.size() - 4), nullptr);
  EXPECT_STREQ(KivoLastError(), "This file has bad frame size data.");
  // Too short for the tables and index.
  EXPECT_EQ(KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, 60), nullptr);
  EXPECT_STREQ(KivoLastError(), "The file has a corrupt header.");
  // Not even a header.
  EXPECT_EQ(KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, 43), nullptr);
  EXPECT_STREQ(KivoLastError(), "Not a Kivo file.");
  // Without a length the size field is trusted.
  HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE);
  EXPECT_NE(h, nullptr);
  KivoClose(h);
}

TEST(KivoOpen, FileByNameAndByDescriptor) {
  Image image;
  TempFile file(image.bytes);
  HKIVO h = KivoOpen(file.path.c_str(), 0);
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_EQ(h->frameIndex[1] & ~3ull, h->frameIndex[0] + 64 - 1);
  EXPECT_NE(h->frameReadBuffer, nullptr);
  KivoClose(h);

  // The caller's descriptor stays open after the close and after a failed open.
  int fd = open(file.path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  h = KivoOpen(KivoDescriptorName(fd), KIVO_OPEN_FILE_HANDLE);
  ASSERT_NE(h, nullptr) << KivoLastError();
  KivoClose(h);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  KivoPresetFileOffset(8);
  EXPECT_EQ(KivoOpen(KivoDescriptorName(fd), KIVO_OPEN_FILE_HANDLE | KIVO_OPEN_FILE_OFFSET), nullptr);
  EXPECT_STREQ(KivoLastError(), "Not a Kivo file.");
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);

  EXPECT_EQ(KivoOpen("/nonexistent/x.kv2", 0), nullptr);
  EXPECT_STREQ(KivoLastError(), "Error opening file.");
}

TEST(KivoOpen, FrameReadBufferHoldsTheLargestFrameOfTheIndex) {
  // The header's largest-frame field only bounds the frames: one that claims 200 MB for frames of
  // 20000 bytes gets a buffer for 20000, and every frame still comes whole.
  Image image(3, 0, {44100 | 0x30000000u}, "VK2j", 20000);
  const uint32_t claim = 200u << 20;
  std::memcpy(&image.bytes[12], &claim, 4);
  TempFile file(image.bytes);
  for (uint32_t flags : {0u, KIVO_OPEN_NO_IO_THREAD}) {
    HKIVO h = KivoOpen(file.path.c_str(), flags | KIVO_OPEN_NO_FRAME_BUFFERS);
    ASSERT_NE(h, nullptr) << KivoLastError();
    EXPECT_EQ(h->largestFrame, claim);
    EXPECT_LT(h->bytesAllocated, 1u << 20);
    KivoIoFinishFrameRead(h);  // the open's read of frame 1
    for (uint32_t n = 0; n < 3; ++n) {
      h->frameOffset = h->frameIndex[n] & ~uint64_t{3};
      h->frameSize = 20000;
      KivoIoReadFrame(h);
      KivoIoFinishFrameRead(h);
      ASSERT_EQ(h->errorFlag, 0) << n;
      EXPECT_EQ(std::count(h->frameData, h->frameData + 20000, 0xAB), 20000) << n;
    }
    KivoClose(h);
  }
}

TEST(KivoOpen, FileShorterThanItsTables) {
  // The tables and index end where the frames begin: a file cut there still opens (its frames are
  // read later); one cut a byte earlier, or one whose header claims a million index entries, is
  // refused with the error of the tables' read.
  Image image(3);
  const size_t tablesEnd = image.bytes.size() - 3 * 64;
  struct Case {
    const char* name;
    size_t length;
    uint32_t indexEntries;
    bool opens;
  } cases[] = {{"cut at the tables' end", tablesEnd, 3, true},
               {"cut a byte before", tablesEnd - 1, 3, false},
               {"a million index entries", image.bytes.size(), 1000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + c.length);
    std::memcpy(&bytes[16], &c.indexEntries, 4);
    TempFile file(bytes);
    HKIVO h = KivoOpen(file.path.c_str(), KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_NO_FRAME_BUFFERS | KIVO_OPEN_NO_FILL);
    EXPECT_EQ(h != nullptr, c.opens) << KivoLastError();
    if (!c.opens) {
      EXPECT_STREQ(KivoLastError(), "Error reading Kivo header.");
    }
    KivoClose(h);
  }
}

TEST(KivoOpen, PresetFileOffsetAndPresetsLastOneOpen) {
  Image image;
  std::vector<uint8_t> padded(100 + image.bytes.size(), 'x');
  std::copy(image.bytes.begin(), image.bytes.end(), padded.begin() + 100);
  TempFile file(padded);

  KivoPresetFileOffset(100);
  KivoPresetFrameRate(25, 1);
  HKIVO h = KivoOpen(file.path.c_str(), KIVO_OPEN_FILE_OFFSET | KIVO_OPEN_FRAME_RATE);
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_EQ(h->startOffset, 100u);
  EXPECT_EQ(h->rateNumerator, 25u);
  EXPECT_EQ(h->headerRateNumerator, 30u);
  EXPECT_EQ(h->lateLimit, 80);
  KivoClose(h);

  // Consumed by that open: the same flags now find no header at offset 0.
  EXPECT_EQ(KivoOpen(file.path.c_str(), KIVO_OPEN_FILE_OFFSET | KIVO_OPEN_FRAME_RATE), nullptr);

  // A preset before a failed open does not reach the next open.
  KivoPresetFrameRate(25, 1);
  EXPECT_EQ(KivoOpen("/nonexistent/x.kv2", KIVO_OPEN_FRAME_RATE), nullptr);
  h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_FRAME_RATE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rateNumerator, 30u);
  KivoClose(h);

  // A rate with a zero term is ignored rather than divided by later.
  KivoPresetFrameRate(0, 1);
  KivoPresetFrameRate(25, 0);
  h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_FRAME_RATE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rateNumerator, 30u);
  EXPECT_EQ(h->rateDenominator, 1u);
  KivoClose(h);

  std::vector<uint32_t> ids(40, 5);
  EXPECT_EQ(KivoPresetSoundTracks(40, ids.data()), 32u);
  EXPECT_EQ(KivoPresetSoundTracks(3, ids.data()), 3u);
}

TEST(KivoOpen, LastErrorText) {
  KivoSetError(std::string(300, 'e').c_str());
  EXPECT_EQ(std::string(KivoLastError()), std::string(254, 'e'));
  KivoSetError(nullptr);
  EXPECT_STREQ(KivoLastError(), "Kivo Error");
  // Code 1 keeps a more precise text set before it; other codes replace it.
  KivoSetErrorCode(KIVO_ERROR_OPEN_FILE);
  EXPECT_STREQ(KivoLastError(), "Kivo Error");
  KivoSetErrorCode(KIVO_ERROR_OUT_OF_MEMORY);
  EXPECT_STREQ(KivoLastError(), "Out of memory.");
  KivoSetError("");
  KivoSetErrorCode(KIVO_ERROR_OPEN_FILE);
  EXPECT_STREQ(KivoLastError(), "Error opening file.");
  EXPECT_STREQ(KivoOpenErrorText(KIVO_ERROR_KIVO20), "Kivo 2.0/2.1 files are not supported.");
  EXPECT_STREQ(KivoOpenErrorText(KivoOpenError(99)), "Kivo Error");
}

TEST(KivoOpen, RefusedTrackFormatAndHeaderOnly) {
  // A coding bit with sample rate 0.
  for (uint32_t format : {0x80000000u, 0x10000000u, 0x30000000u}) {
    Image bad(3, 0, {44100, format});
    EXPECT_EQ(KivoOpen(bad.data(), KIVO_OPEN_MEMORY_IMAGE, bad.bytes.size()), nullptr) << std::hex << format;
    EXPECT_STREQ(KivoLastError(), "The file has a corrupt header.");
  }
  Image plain(3, 0, {0x20000000});  // no coding bit: accepted
  HKIVO h = KivoOpen(plain.data(), KIVO_OPEN_MEMORY_IMAGE, plain.bytes.size());
  EXPECT_NE(h, nullptr);
  KivoClose(h);

  // Header only: the whole file in memory, no index pointer, no registry slot.
  TempFile file(plain.bytes);
  h = KivoOpen(file.path.c_str(), KIVO_OPEN_HEADER_ONLY);
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_EQ(h->frameIndex, nullptr);
  EXPECT_EQ(h->registrySlot, 0u);
  EXPECT_EQ(std::memcmp(h->fileImage, plain.bytes.data(), plain.bytes.size()), 0);
  EXPECT_TRUE(h->flags & KIVO_OPEN_PRELOAD);
  EXPECT_EQ(h->trackFormats[0], 0x20000000u);
  EXPECT_EQ(h->trackIds[0], 0u);
  EXPECT_EQ(h->extensionLength, 4u);
  EXPECT_EQ(h->extension, h->fileImage + 44);
  KivoClose(h);
  // A size field far beyond the file: refused before the whole file is allocated.
  Image huge = plain;
  std::memset(huge.bytes.data() + 4, 0xF0, 4);
  TempFile hugeFile(huge.bytes);
  EXPECT_EQ(KivoOpen(hugeFile.path.c_str(), KIVO_OPEN_HEADER_ONLY), nullptr);
  EXPECT_STREQ(KivoLastError(), "Error reading Kivo file.");
  // The header-only check finds offsets that do not increase.
  Image broken = plain;
  std::memcpy(broken.bytes.data() + 44 + 4 + 12 + 8, broken.bytes.data() + 44 + 4 + 12 + 4, 4);
  TempFile brokenFile(broken.bytes);
  EXPECT_EQ(KivoOpen(brokenFile.path.c_str(), KIVO_OPEN_HEADER_ONLY), nullptr);
  EXPECT_STREQ(KivoLastError(), "This file has bad frame size data.");
}

TEST(KivoOpen, OldFirstGenerationFlagAndAlphaOnlyWithTheFile) {
  Image old(2, 0, {}, "KVOf");
  HKIVO h = KivoOpen(old.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_ALPHA, old.bytes.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_EQ(h->flags, KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_NO_IO_THREAD | KIVO_FLAG_OLD_FIRST_GEN);
  EXPECT_FLOAT_EQ(h->colourMatrix.m[2], 2.0178223f);  // chroma rows exchanged
  EXPECT_EQ(h->slices.sliceCount, 2u);
  EXPECT_EQ(h->sliceLimits, nullptr);
  KivoClose(h);
}

TEST(KivoOpen, FrameBuffersOfTheOpen) {
  struct Case {
    const char* name;
    const char magic[5];
    uint32_t frames, headerFlags, openFlags;
    uint32_t count, lumaW, lumaH, chromaW, chromaH, lumaPitch, chromaPitch;
    bool alpha, fifth;
  };
  const Case cases[] = {
      // Second generation: 32 x 16 aligned, pitches odd multiples of 64.
      {"second generation", "VK2j", 3, 0, 0, 2, 640, 368, 320, 184, 704, 320, false, false},
      {"alpha asked, file has none", "VK2j", 3, 0, KIVO_OPEN_ALPHA, 2, 640, 368, 320, 184, 704, 320, false, false},
      {"alpha and fifth plane", "VK2m", 3, 0x100004, KIVO_OPEN_ALPHA, 2, 640, 368, 320, 184, 704, 320, true, true},
      {"three asked, two made", "VK2j", 3, 0, KIVO_OPEN_THREE_BUFFERS, 2, 640, 368, 320, 184, 704, 320, false, false},
      {"one frame, one buffer", "VK2j", 1, 0, 0, 1, 640, 368, 320, 184, 704, 320, false, false},
      // First generation: 8-aligned, chroma from the halved size, pitches of 16.
      {"first generation", "KVOh", 2, 0, 0, 2, 640, 360, 320, 184, 640, 320, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image(c.frames, c.headerFlags, {}, c.magic);
    HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | c.openFlags, image.bytes.size());
    ASSERT_NE(h, nullptr) << KivoLastError();
    const KivoFrameBufferDesc* d = h->frameBuffers;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, h->ownFrameBuffers);
    EXPECT_EQ(d->bufferCount, c.count);
    EXPECT_EQ(d->lumaWidth, c.lumaW);
    EXPECT_EQ(d->lumaHeight, c.lumaH);
    EXPECT_EQ(d->chromaWidth, c.chromaW);
    EXPECT_EQ(d->chromaHeight, c.chromaH);
    for (uint32_t b = 0; b < KIVO_MAX_FRAME_BUFFERS; ++b) {
      for (uint32_t p = 0; p < KIVO_PLANE_COUNT; ++p) {
        const KivoPlane& plane = d->buffers[b][p];
        bool present = b < c.count && (p < 3 || (p == 3 && c.alpha) || (p == 4 && c.fifth));
        EXPECT_EQ(plane.data != nullptr, present) << "buffer " << b << " plane " << p;
        if (!present) continue;
        bool luma = p == 0 || p >= 3;
        EXPECT_EQ(plane.pitch, luma ? c.lumaPitch : c.chromaPitch);
        std::memset(plane.data, int(p), size_t(plane.pitch) * (luma ? c.lumaH : c.chromaH));
      }
    }
    KivoFrameBufferDesc again;
    KivoDescribeFrameBuffers(h, &again);
    EXPECT_EQ(again.buffers[0][0].data, d->buffers[0][0].data);  // copied from the active one
    EXPECT_EQ(KivoAllocFrameBuffers(h, &again, 0), 0);           // it has its own already
    KivoClose(h);
  }
}

TEST(KivoOpen, The129thOpenFailsAndTheOthersStayUsable) {
  Image image;
  std::vector<HKIVO> handles;
  for (uint32_t i = 0; i < KivoRegistrySlots; ++i) {
    handles.push_back(KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.bytes.size()));
    ASSERT_NE(handles.back(), nullptr) << i << ": " << KivoLastError();
  }
  EXPECT_EQ(KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.bytes.size()), nullptr);
  EXPECT_STREQ(KivoLastError(), "Too many open Kivos.");
  for (HKIVO h : handles) {
    EXPECT_EQ(KivoRegistryAcquire(h->registrySlot), h);
    KivoRegistryRelease(h->registrySlot, 1);
  }
  KivoClose(handles[5]);
  handles[5] = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.bytes.size());
  ASSERT_NE(handles[5], nullptr);
  for (HKIVO h : handles) KivoClose(h);  // ASan reports any arena left behind
  HKIVO again = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.bytes.size());
  EXPECT_EQ(again->registrySlot, 1u);
  KivoClose(again);
}

TEST(KivoOpen, CloseWaitsForAThreadHoldingTheHandle) {
  Image image;
  HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.bytes.size());
  ASSERT_NE(h, nullptr);
  uint32_t slot = h->registrySlot;
  ASSERT_EQ(KivoRegistryAcquire(slot), h);
  std::atomic<int> released{0};
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    released = 1;
    KivoRegistryRelease(slot, 1);
  });
  KivoClose(h);
  EXPECT_EQ(released.load(), 1);
  worker.join();
  EXPECT_EQ(KivoRegistryWord(slot), 0u);
}

}  // namespace
