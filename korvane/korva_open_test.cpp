#include "korvane/korva_library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/runtime/kivo_io.h"
#include "kivo/runtime/testing/kivo_audio_test_bits.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// A file of empty trees and zero chunks of the given sizes; the first frame at `firstFrame` (or the
// next multiple of 512).
KorvaBytes PlainFile(const std::vector<uint32_t>& sizes, int32_t frameRate = -4000, uint32_t flags = 0,
                     uint64_t firstFrame = 0) {
  KorvaFileHeader h{};
  std::memcpy(h.magic, "KRV4", 4);
  h.width = h.height = 16;
  h.frameCount = uint32_t(sizes.size()) - (flags & KORVA_FLAG_RING_FRAME ? 1 : 0);
  h.frameRate = frameRate;
  h.flags = flags;
  for (auto& s : h.treeSize) s = 12;
  const uint64_t tables = sizeof h + 5 * sizes.size();
  if (firstFrame == 0) firstFrame = (tables + 1 + 511) / 512 * 512;
  h.treeDataSize = uint32_t(firstFrame - tables);
  KorvaBytes out = KorvaTestHeaderBytes(h);
  for (uint32_t s : sizes)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(s >> (8 * i)));
  out.resize(out.size() + sizes.size() + h.treeDataSize, 0);
  for (uint32_t s : sizes) out.resize(out.size() + s, 0);
  return out;
}

KorvaHandle* OpenMemory(const KorvaBytes& bytes, uint32_t flags = 0, int32_t extra = -1) {
  KorvaSource source;
  source.memory = bytes.data();
  source.bytes = bytes.size();
  return KorvaOpen(source, flags, extra);
}

KorvaHandle* OpenName(const std::string& name, uint32_t flags = 0, int32_t extra = -1) {
  KorvaSource source;
  source.name = name.c_str();
  return KorvaOpen(source, flags, extra);
}

struct Closer {
  KorvaHandle* h;
  ~Closer() { KorvaClose(h); }
};

// The library's clock, driven by the test: sleeping moves it on.
uint32_t gNow = 1000;
const KivoIoClock kTestClock = {[] { return gNow; }, [](uint32_t ms) { gNow += ms; }};

// File callbacks that note every read (its position and size) and seek.
struct Access {
  uint64_t position, bytes;
  bool seek;
};
std::vector<Access> gAccesses;
const KivoFileCallbacks kCountingCallbacks = {
    KivoPosixFileCallbacks.open,
    [](int file, void* buffer, uint64_t bytes) {
      gAccesses.push_back({uint64_t(lseek(file, 0, SEEK_CUR)), bytes, false});
      return KivoPosixFileCallbacks.read(file, buffer, bytes);
    },
    [](int file, uint64_t offset) {
      gAccesses.push_back({offset, 0, true});
      KivoPosixFileCallbacks.seek(file, offset);
    },
    KivoPosixFileCallbacks.close};

TEST(KorvaOpen, HeaderChecks) {
  const KorvaBytes good = PlainFile({64, 64});
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    bool opens;
  };
  const Case cases[] = {{"KRV4", 0, 0x3456524B, true},       {"KRV3", 0, 0x3356524B, false},
                        {"frames 0", 12, 0, false},           {"width 0x8001", 4, 0x8001, false},
                        {"width 0x8000", 4, 0x8000, true},    {"tree size 0x1000001", 56, 0x1000001, false}};
  for (const Case& c : cases) {
    KorvaBytes bytes = good;
    std::memcpy(bytes.data() + c.at, &c.value, 4);
    KorvaHandle* h = OpenMemory(bytes);
    EXPECT_EQ(h != nullptr, c.opens) << c.name;
    KorvaClose(h);
  }
  // Sources that are no file at all.
  KorvaSource none;
  EXPECT_EQ(KorvaOpen(none, 0, -1), nullptr);
  EXPECT_EQ(KorvaOpen(none, KORVA_OPEN_FILE_HANDLE, -1), nullptr);
  EXPECT_EQ(KorvaOpen(none, KORVA_OPEN_MEMORY, -1), nullptr);
  KorvaSource empty;
  empty.memory = good.data();
  EXPECT_EQ(KorvaOpen(empty, 0, -1), nullptr);
  EXPECT_EQ(OpenMemory(KorvaBytes(good.begin(), good.begin() + 100)), nullptr);
  EXPECT_EQ(OpenName("/nonexistent/file.krv"), nullptr);
}

TEST(KorvaOpen, BufferingFollowsTheFramesSize) {
  TestTempFolder folder;
  struct Case {
    uint32_t total;
    int32_t extra;
    bool preloaded;
    int32_t ringSize;
  };
  // Chunks are multiples of 4 bytes: 15364 is the first total above 15360.
  const Case cases[] = {{15360, -1, true, 0},    {15364, -1, false, 12288}, {15360, 12288, true, 0},
                        {20000, 16000, true, 0}, {20000, 0, false, 8192},   {20000, 12000, false, 12288}};
  for (const Case& c : cases) {
    std::vector<uint32_t> sizes(10, c.total / 40 * 4);
    sizes.back() += c.total - sizes[0] * 10;
    const KorvaBytes file = PlainFile(sizes);
    folder.Write("plain.krv", std::string(file.begin(), file.end()));
    Closer c1{OpenName(folder.Name("plain.krv"), 0, c.extra)};
    ASSERT_NE(c1.h, nullptr) << c.total;
    EXPECT_EQ((c1.h->openFlags & KORVA_OPEN_PRELOAD) != 0, c.preloaded) << c.total << " " << c.extra;
    EXPECT_EQ(c1.h->ringSize, c.ringSize) << c.total << " " << c.extra;
    EXPECT_EQ(c1.h->ringBase != nullptr, !c.preloaded);
    EXPECT_EQ(c1.h->file >= 0, !c.preloaded);
  }
}

TEST(KorvaOpen, FrameTimesAndRateOverride) {
  // A frame time above an hour (or a word whose conversion would wrap) refuses the file; an override
  // that long is held at an hour.
  constexpr int32_t kHour = 360000000;
  struct Case {
    int32_t rate, override;
    uint32_t flags;
    bool opens;
    int32_t headerRate;
    uint32_t frameTime;
  };
  const Case cases[] = {{-4000, 0, 0, true, -4000, 4000},
                        {40, 0, 0, true, 40, 4000},
                        {-4000, 30, KORVA_OPEN_RATE_OVERRIDE, true, -3333, 3333},
                        {-4000, 0, KORVA_OPEN_RATE_OVERRIDE, true, 0, 0},
                        {-4000, -2000, KORVA_OPEN_RATE_OVERRIDE, true, -2000, 2000},
                        {-1, 0, 0, true, -1, 1},
                        {1, 0, 0, true, 1, 100},
                        {0, 0, 0, true, 0, 0},
                        {-kHour, 0, 0, true, -kHour, uint32_t(kHour)},
                        {kHour / 100, 0, 0, true, kHour / 100, uint32_t(kHour)},
                        {-kHour - 1, 0, 0, false, 0, 0},
                        {kHour / 100 + 1, 0, 0, false, 0, 0},
                        {-INT32_MAX, 0, 0, false, 0, 0},
                        {INT32_MIN, 0, 0, false, 0, 0},
                        {INT32_MAX, 0, 0, false, 0, 0},
                        {INT32_MIN, -4000, KORVA_OPEN_RATE_OVERRIDE, false, 0, 0},
                        {-4000, INT32_MIN, KORVA_OPEN_RATE_OVERRIDE, true, -kHour, uint32_t(kHour)},
                        {-4000, -INT32_MAX, KORVA_OPEN_RATE_OVERRIDE, true, -kHour, uint32_t(kHour)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.override));
    KorvaSetFrameRateOverride(c.override);
    const KorvaBytes file = PlainFile({64, 64, 64}, c.rate);
    Closer h{OpenMemory(file, c.flags)};
    ASSERT_EQ(h.h != nullptr, c.opens);
    if (!h.h) continue;
    EXPECT_EQ(h.h->header.frameRate, c.headerRate);
    EXPECT_EQ(h.h->frameTime, c.frameTime);
  }
  KorvaSetFrameRateOverride(0);
}

// A file of `frames` frames of `frameBytes` each whose tree 3 codes the given block type words and
// tree 2 the given pixel pairs, each in one bit (two values) or none (one value); trees 0 and 1 are
// empty, and so is tree 2 without pairs.
KorvaBytes TypeTreeFile(uint32_t width, uint32_t height, uint32_t frames, uint32_t frameBytes,
                        const std::vector<uint32_t>& typeWords, const std::vector<uint32_t>& pixelPairs = {}) {
  const uint64_t noEscapes[3] = {};
  auto tree = [&](const std::vector<uint32_t>& values) {
    std::vector<uint64_t> counts(65536, 0);
    for (uint32_t v : values) counts[v] = 1;
    KorvaTestTree16 built;
    EXPECT_TRUE(KorvaTestBuildTree16(counts, noEscapes, &built));
    return built;
  };
  const KorvaTestTree16 types = tree(typeWords), pairs = tree(pixelPairs);
  BlockBits bits;
  for (int t = 0; t < 2; ++t) bits.Put(0, 1);
  if (pixelPairs.empty())
    bits.Put(0, 1);
  else
    KorvaTestWriteTree16(bits, pairs);
  KorvaTestWriteTree16(bits, types);
  KorvaFileHeader h{};
  std::memcpy(h.magic, "KRV4", 4);
  h.width = width;
  h.height = height;
  h.frameCount = frames;
  h.frameRate = -4000;
  h.treeSize[0] = h.treeSize[1] = 12;
  h.treeSize[2] = pixelPairs.empty() ? 12 : pairs.TreeSize();
  h.treeSize[3] = types.TreeSize();
  const uint64_t tables = sizeof h + 5 * uint64_t(frames);
  h.treeDataSize = uint32_t((tables + bits.bytes.size() + 511) / 512 * 512 - tables);
  KorvaBytes out = KorvaTestHeaderBytes(h);
  for (uint32_t f = 0; f < frames; ++f)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(frameBytes >> (8 * i)));
  out.resize(out.size() + frames, 0);
  out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
  out.resize(tables + h.treeDataSize + uint64_t(frames) * frameBytes, 0);
  return out;
}

TEST(KorvaOpen, PictureSizesTheFrameDataCannotHoldAreRefused) {
  // With two words of one bit each, a frame takes at least a bit per run of the longest word; a frame
  // of 4 bytes holds 32 runs. A skip of 2048 blocks covers 1024 x 1024 in 32 runs, not a block row
  // more; runs of one block cover 32 blocks. A word of no bits covers any size in no data, and the
  // largest size then opens. Sizes below a block have nothing to cover. Full blocks carry at least two
  // pixel pairs, here a bit each, and a run of them a mode bit: 1024 x 1024 in runs of 2048 full blocks
  // take 32 x (1 + 1 + 4096) bits, 16392 bytes. What counts is the data the file holds: cut after its
  // second frame, a file of eight frames that each need 8 KB is refused.
  constexpr uint32_t kSkip1 = KORVA_BLOCK_SKIP, kSkip2048 = KORVA_BLOCK_SKIP | 63 << 2,
                     kSolid1 = KORVA_BLOCK_SOLID | 0x500, kFull1 = KORVA_BLOCK_FULL,
                     kFull2048 = KORVA_BLOCK_FULL | 63 << 2;
  struct Case {
    uint32_t width, height, frames, frameBytes;
    std::vector<uint32_t> words;
    uint32_t framesHeld;  // 0: all
    bool opens;
    std::vector<uint32_t> pixelPairs = {};
  };
  const Case cases[] = {
      {1024, 1024, 1, 4, {kSkip2048, kSolid1}, 0, true},
      {1024, 1028, 1, 4, {kSkip2048, kSolid1}, 0, false},
      {1024, 1024, 3, 4, {kSkip2048, kSolid1}, 0, true},
      {1024, 1024, 1, 0, {kSkip2048, kSolid1}, 0, false},
      {32, 16, 1, 4, {kSkip1, kSolid1}, 0, true},
      {36, 16, 1, 4, {kSkip1, kSolid1}, 0, false},
      {32768, 32768, 2, 4, {kSkip2048, kSolid1}, 0, false},
      {32768, 32768, 2, 4, {kSkip2048}, 0, true},
      {3, 32768, 1, 0, {kSkip2048, kSolid1}, 0, true},
      {1024, 1024, 8, 16384, {kSkip1, kSolid1}, 0, true},
      {1024, 1024, 8, 16384, {kSkip1, kSolid1}, 2, false},
      {1024, 1024, 8, 16384, {kSkip2048}, 2, true},
      {1024, 1024, 1, 16392, {kFull2048, kFull1}, 0, true, {0x0101, 0x0202}},
      {1024, 1024, 1, 16388, {kFull2048, kFull1}, 0, false, {0x0101, 0x0202}},
      {1024, 1024, 1, 16384, {kFull2048, kFull1}, 0, true},
  };
  TestTempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.frames) +
                 " of " + std::to_string(c.frameBytes) + ", words " + std::to_string(c.words.size()) + ", held " +
                 std::to_string(c.framesHeld));
    KorvaBytes file = TypeTreeFile(c.width, c.height, c.frames, c.frameBytes, c.words, c.pixelPairs);
    if (c.framesHeld == 0) {
      Closer h{OpenMemory(file)};
      EXPECT_EQ(h.h != nullptr, c.opens);
      continue;
    }
    file.resize(file.size() - uint64_t(c.frameBytes) * (c.frames - c.framesHeld));
    folder.Write("cut.krv", std::string(file.begin(), file.end()));
    Closer h{OpenName((folder.path / "cut.krv").string())};
    EXPECT_EQ(h.h != nullptr, c.opens);
  }
}

TEST(KorvaOpen, PeakSecondAndSizes) {
  // 25 frames a second, 60 frames of 100 bytes with 1000 at frames 40 to 44 (0-based).
  std::vector<uint32_t> sizes(60, 100);
  for (int i = 40; i < 45; ++i) sizes[size_t(i)] = 1000;
  const KorvaBytes file = PlainFile(sizes);
  Closer h{OpenMemory(file)};
  ASSERT_NE(h.h, nullptr);
  EXPECT_EQ(h.h->peakOneSecondBytes, 7000u);
  EXPECT_EQ(h.h->peakOneSecondStart, 21);
  EXPECT_EQ(h.h->largestFrame, 1000u);
  EXPECT_EQ(h.h->averageFrameSize, (55 * 100 + 5 * 1000) / 60u);
  EXPECT_EQ(KorvaFrameSizes(h.h)[40], 1000u);
  EXPECT_GE(h.h->memoryPeak, sizeof(KorvaHandle) + 5 * 60 + sizeof(KorvaTreeBlock));
  EXPECT_EQ(h.h->memoryNow, sizeof(KorvaHandle) + 5 * 60 + 4 + 4 * 60 + h.h->trees->bytes);  // tables, offsets, trees
  // Sizes that add up past 0xFFEFFFFF do not open; a small file claiming 4 GB allocates little.
  KorvaBytes claims = PlainFile({64, 64});
  const uint32_t huge[2] = {0x80000000, 0x7FF00000};
  std::memcpy(claims.data() + sizeof(KorvaFileHeader), huge, 8);
  EXPECT_EQ(OpenMemory(claims), nullptr);
  const uint32_t sixtyFour = 64;
  std::memcpy(claims.data() + sizeof(KorvaFileHeader), &sixtyFour, 4);
  TestTempFolder folder;
  folder.Write("claims.krv", std::string(claims.begin(), claims.end()));
  Closer lie{OpenName(folder.Name("claims.krv"))};
  ASSERT_NE(lie.h, nullptr);
  EXPECT_LT(lie.h->memoryPeak, 1u << 20);
  KorvaNextFrame(lie.h);
  EXPECT_EQ(lie.h->readError, 1u);
}

TEST(KorvaRead, FrameOrderWithAndWithoutTheRingFrame) {
  for (const bool ring : {true, false}) {
    const KorvaBytes file = PlainFile({64, 68, 72, 76}, -4000, ring ? KORVA_FLAG_RING_FRAME : 0);
    const KorvaBytes three = ring ? file : PlainFile({64, 68, 72});
    for (const bool memory : {true, false}) {
      TestTempFolder folder;
      folder.Write("f.krv", std::string(three.begin(), three.end()));
      Closer h{memory ? OpenMemory(three) : OpenName(folder.Name("f.krv"), 0, 0)};
      ASSERT_NE(h.h, nullptr);
      std::vector<uint32_t> order = {h.h->currentFrame}, sizes = {h.h->currentFrameSize};
      for (int i = 0; i < 6; ++i) {
        KorvaNextFrame(h.h);
        order.push_back(h.h->currentFrame);
        sizes.push_back(h.h->currentFrameSize);
      }
      EXPECT_EQ(h.h->readError, 0u);
      if (ring) {
        EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 1, 2, 3}));
        EXPECT_EQ(sizes, (std::vector<uint32_t>{64, 68, 72, 76, 68, 72, 76}));
      } else {
        EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0}));
        EXPECT_EQ(sizes, (std::vector<uint32_t>{64, 68, 72, 64, 68, 72, 64}));
      }
    }
  }
}

TEST(KorvaRead, GotoAndPaletteChanges) {
  std::vector<KorvaTestPicture> pictures(4);
  for (uint32_t f = 0; f < 4; ++f) {
    pictures[f].pixels.assign(16 * 16, uint8_t(f));
    for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t((i + (f >= 1)) & 63);
  }
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  Closer h{OpenMemory(file.bytes)};
  ASSERT_NE(h.h, nullptr);
  std::vector<uint8_t> picture(256, 0xEE);
  KorvaToBuffer(h.h, picture.data(), 16);
  EXPECT_EQ(h.h->paletteChanged, 1);
  KorvaDoFrame(h.h);
  EXPECT_EQ(picture, file.pictures[0]);
  EXPECT_EQ(0, std::memcmp(h.h->palette, file.palettes[0].data(), 768));
  KorvaNextFrame(h.h);  // frame 1 changes the palette
  EXPECT_EQ(h.h->paletteChanged, 1);
  KorvaNextFrame(h.h);  // frame 2 does not
  EXPECT_EQ(h.h->paletteChanged, 0);
  const std::pair<uint32_t, uint32_t> gotos[] = {{0, 0}, {1, 0}, {3, 2}, {99, 3}, {4, 3}, {1, 0}, {2, 1}};
  for (const auto& [n, index] : gotos) {
    KorvaGoto(h.h, n);
    EXPECT_EQ(h.h->currentFrame, index) << n;
  }
  EXPECT_EQ(h.h->paletteChanged, 1);  // frame 1 after a goto
  KorvaDoFrame(h.h);
  EXPECT_EQ(picture, file.pictures[1]);
  EXPECT_EQ(0, std::memcmp(h.h->palette, file.palettes[1].data(), 768));
  // A one-frame video that loops reports its palette once.
  KorvaTestFile one;
  ASSERT_TRUE(KorvaTestWriteFile({pictures[0]}, options, &one));
  Closer loop{OpenMemory(one.bytes)};
  ASSERT_NE(loop.h, nullptr);
  std::vector<int32_t> changed;
  for (int i = 0; i < 3; ++i) {
    changed.push_back(loop.h->paletteChanged);
    KorvaDoFrame(loop.h);
    KorvaNextFrame(loop.h);
  }
  EXPECT_EQ(changed, (std::vector<int32_t>{1, 0, 0}));
}

TEST(KorvaRead, ReadsOfAStreamedFileAreAlignedBlocks) {
  // Frame data at byte 1000: 3096 bytes to the boundary first, then whole blocks; chunks above 4096
  // bytes go straight to the chunk buffer in pieces of at most 16384.
  const KorvaBytes file = PlainFile({100, 40000, 5000, 300, 200}, -4000, 0, 1000);
  TestTempFolder folder;
  folder.Write("f.krv", std::string(file.begin(), file.end()));
  KivoUseFileCallbacks(&kCountingCallbacks);
  gAccesses.clear();
  Closer h{OpenName(folder.Name("f.krv"), 0, 0)};
  ASSERT_NE(h.h, nullptr);
  const size_t opened = gAccesses.size();
  KorvaNextFrame(h.h);
  KorvaNextFrame(h.h);
  KorvaNextFrame(h.h);
  const size_t stepped = gAccesses.size();
  KorvaGoto(h.h, 4);  // already current: nothing
  KorvaGoto(h.h, 5);  // the next chunk lies in the ring: no file access
  const size_t inRing = gAccesses.size();
  KivoUseFileCallbacks(nullptr);
  ASSERT_EQ(h.h->readError, 0u);
  EXPECT_EQ(h.h->currentFrame, 4u);
  EXPECT_EQ(inRing, stepped);
  std::vector<std::pair<uint64_t, uint64_t>> reads;
  for (size_t i = 0; i < stepped; ++i)
    if (!gAccesses[i].seek && gAccesses[i].position >= 1000) reads.push_back({gAccesses[i].position, gAccesses[i].bytes});
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0], (std::pair<uint64_t, uint64_t>{1000, 3096}));
  for (size_t i = 1; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].first % 4096, 0u) << i;
    EXPECT_LE(reads[i].second, 16384u) << i;
    EXPECT_EQ(reads[i].second % 4096, 0u) << i;
  }
  EXPECT_GT(opened, 0u);
}

TEST(KorvaRead, PrefillSimulatedSpeedAndWaits) {
  gNow = 1000;
  KivoUseIoClock(&kTestClock);
  // Frame data at 512: the first read to the boundary holds exactly frame 0.
  std::vector<uint32_t> sizes(30, 64);
  sizes[0] = 3584;
  sizes[1] = 50000;
  const KorvaBytes file = PlainFile(sizes);
  TestTempFolder folder;
  folder.Write("f.krv", std::string(file.begin(), file.end()));
  {
    Closer h{OpenName(folder.Name("f.krv"), KORVA_OPEN_PREFILL, 0)};
    ASSERT_NE(h.h, nullptr);
    EXPECT_GT(h.h->ringCount, uint32_t(h.h->ringSize) - KorvaRingBlock);
  }
  KorvaSetSimulatedSpeed(100000);
  {
    Closer h{OpenName(folder.Name("f.krv"), KORVA_OPEN_SIMULATE, 0)};
    ASSERT_NE(h.h, nullptr);
    ASSERT_EQ(h.h->ringCount, 0u);
    const uint32_t before = gNow;
    KorvaNextFrame(h.h);  // the 50000-byte chunk, all of it from the file
    EXPECT_GE(gNow - before, 500u);
  }
  KorvaSetSimulatedSpeed(0);
  {
    // Without sound the clock paces frames: 40 ms a frame at 25 a second.
    Closer h{OpenName(folder.Name("f.krv"), 0, 0)};
    ASSERT_NE(h.h, nullptr);
    KorvaDoFrame(h.h);
    EXPECT_EQ(KorvaWait(h.h), 1);
    gNow += 39;
    EXPECT_EQ(KorvaWait(h.h), 1);
    gNow += 1;
    EXPECT_EQ(KorvaWait(h.h), 0);
    EXPECT_EQ(KorvaWait(h.h), 0);  // stays due until the next chunk
    KorvaNextFrame(h.h);
    EXPECT_EQ(KorvaWait(h.h), 1);
    gNow += 40;
    EXPECT_EQ(KorvaWait(h.h), 0);
  }
  KivoUseIoClock(nullptr);
}

TEST(KorvaRead, TruncatedFileSetsReadErrorAndThePictureStays) {
  std::vector<KorvaTestPicture> pictures(5);
  for (uint32_t f = 0; f < 5; ++f) {
    pictures[f].pixels.resize(64 * 64);
    for (size_t i = 0; i < pictures[f].pixels.size(); ++i) pictures[f].pixels[i] = uint8_t(i * 7 + f * 13);
  }
  KorvaTestFileOptions options;
  options.width = options.height = 64;
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  const size_t cut = file.firstFrameOffset + file.chunks[0].size() + file.chunks[1].size() + 10;
  TestTempFolder folder;
  folder.Write("cut.krv", std::string(file.bytes.begin(), file.bytes.begin() + std::ptrdiff_t(cut)));
  for (const bool memory : {false, true}) {
    const KorvaBytes bytes(file.bytes.begin(), file.bytes.begin() + std::ptrdiff_t(cut));
    Closer h{memory ? OpenMemory(bytes) : OpenName(folder.Name("cut.krv"), 0, 0)};
    ASSERT_NE(h.h, nullptr);
    std::vector<uint8_t> picture(64 * 64, 0);
    KorvaToBuffer(h.h, picture.data(), 64);
    KorvaDoFrame(h.h);
    KorvaNextFrame(h.h);
    KorvaDoFrame(h.h);
    EXPECT_EQ(picture, file.pictures[1]);
    EXPECT_EQ(h.h->readError, 0u);
    KorvaNextFrame(h.h);
    EXPECT_EQ(h.h->readError, 1u);
    EXPECT_EQ(KorvaDoFrame(h.h), 0);
    EXPECT_EQ(picture, file.pictures[1]);
    // CurrentFrame counts on and wraps, so a caller waiting for the last frame gets there.
    std::vector<uint32_t> order;
    for (int i = 0; i < 4; ++i) {
      KorvaNextFrame(h.h);
      order.push_back(h.h->currentFrame);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 4, 0, 1}));
    EXPECT_EQ(KorvaWait(h.h), 0);
  }
}

TEST(KorvaTrackData, EachCodingAndAbsentChunks) {
  const std::vector<KorvaTestPicture> pictures(3, KorvaTestPicture{std::vector<uint8_t>(16 * 16, 1), {}});
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  for (const KorvaTestSoundCoding coding :
       {KorvaTestSoundCoding::Raw, KorvaTestSoundCoding::Own, KorvaTestSoundCoding::Kivo}) {
    KorvaTestTrack track;
    track.coding = coding;
    track.channels = 2;
    track.is16 = true;
    track.rate = 22050;
    KorvaBytes samples(22050 / 25 * 4);
    for (size_t i = 0; i < samples.size(); i += 2) {
      const int16_t v = int16_t(8000 * std::sin(double(i) * 0.01));
      samples[i] = uint8_t(v);
      samples[i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    track.chunks = {samples, {}, samples};
    options.tracks = {KorvaTestTrack{}, track};  // track 0 has no chunks at all
    KorvaTestFile file;
    ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
    Closer h{OpenMemory(file.bytes)};
    ASSERT_NE(h.h, nullptr);
    std::vector<uint8_t> out(samples.size() * 2);
    const uint32_t track1 = KORVA_OPEN_TRACK0 << 1;
    EXPECT_EQ(KorvaGetTrackData(h.h, out.data(), uint32_t(out.size()), KORVA_OPEN_TRACK0), 0u);
    const uint32_t got = KorvaGetTrackData(h.h, out.data(), uint32_t(out.size()), track1 | (KORVA_OPEN_TRACK0 << 3));
    if (coding == KorvaTestSoundCoding::Kivo) {
      EXPECT_GE(got, samples.size() / 2);  // lossy: its length only
    } else {
      ASSERT_EQ(got, samples.size());
      EXPECT_TRUE(std::equal(samples.begin(), samples.end(), out.begin()));
    }
    // Output that does not fit the buffer gives nothing.
    EXPECT_EQ(KorvaGetTrackData(h.h, out.data(), uint32_t(samples.size() - 4), track1), 0u);
    KorvaNextFrame(h.h);
    EXPECT_EQ(KorvaGetTrackData(h.h, out.data(), uint32_t(out.size()), track1), 0u);
    KorvaNextFrame(h.h);
    EXPECT_GT(KorvaGetTrackData(h.h, out.data(), uint32_t(out.size()), track1), 0u);
  }
}

TEST(KorvaOpen, NullHandlesDoNothing) {
  KorvaClose(nullptr);
  KorvaNextFrame(nullptr);
  KorvaGoto(nullptr, 3);
  KorvaToBuffer(nullptr, nullptr, 0);
  KorvaPaletteToBgra(nullptr, nullptr);
  KorvaSummary s;
  EXPECT_EQ(KorvaDoFrame(nullptr), 0);
  EXPECT_EQ(KorvaWait(nullptr), 0);
  EXPECT_EQ(KorvaFrameSizes(nullptr), nullptr);
  EXPECT_EQ(KorvaGetTrackData(nullptr, nullptr, 0, KORVA_OPEN_TRACK0), 0u);
  EXPECT_EQ(KorvaGetSummary(nullptr, &s), 0u);
  EXPECT_EQ(KorvaPauseSound(nullptr, 1), 0);
}

TEST(KorvaOpen, DescriptorIsUsedFromItsPositionAndLeftOpen) {
  const KorvaBytes file = PlainFile({64, 68, 72});
  TestTempFolder folder;
  std::string bytes(300, 'x');
  bytes.append(file.begin(), file.end());
  folder.Write("offset.krv", bytes);
  const int fd = open(folder.Name("offset.krv").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  lseek(fd, 300, SEEK_SET);
  KorvaSource source;
  source.descriptor = fd;
  KorvaHandle* h = KorvaOpen(source, 0, 0);
  ASSERT_NE(h, nullptr);
  KorvaNextFrame(h);
  KorvaNextFrame(h);
  EXPECT_EQ(h->currentFrameSize, 72u);
  EXPECT_EQ(h->readError, 0u);
  KorvaClose(h);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still open
  close(fd);
}

}  // namespace
