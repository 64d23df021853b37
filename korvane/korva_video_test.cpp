#include "korvane/korva_video.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include "kivo/runtime/testing/kivo_audio_test_bits.h"
#include "korvane/testing/korva_test_file.h"

namespace {

// A video stream written by hand: trees that hold the values named per tree (and escapes with
// codes where asked), then values, escapes and raw bits in the order given.
struct Stream {
  KorvaTestTree16 trees[4];
  KorvaTreeBlock* block = nullptr;
  BlockBits bits;

  Stream(const std::vector<uint32_t> (&values)[4], bool withEscapes = false) {
    BlockBits treeBits;
    uint32_t sizes[4];
    for (int t = 0; t < 4; ++t) {
      std::vector<uint64_t> counts(65536, 0);
      for (uint32_t v : values[t]) counts[v] = 1;
      const uint64_t escapes[3] = {withEscapes, withEscapes, withEscapes};
      EXPECT_TRUE(KorvaTestBuildTree16(counts, escapes, &trees[t]));
      KorvaTestWriteTree16(treeBits, trees[t]);
      sizes[t] = trees[t].TreeSize();
    }
    block = KorvaTreesCreate(treeBits.bytes.data(), treeBits.bytes.size(), sizes);
    EXPECT_NE(block, nullptr);
  }
  ~Stream() { KorvaTreesFree(block); }
  Stream& V(int tree, uint32_t value) {
    KorvaTestPutCode(bits, trees[tree].values, value);
    return *this;
  }
  Stream& Escape(int tree, int k) { return V(tree, trees[tree].escapes[k - 1]); }
  Stream& Raw(uint32_t value, int n) {
    bits.Put(value, n);
    return *this;
  }
  // Decodes into a picture of exactly width x height (pitch = width), prefilled with `fill`.
  std::vector<uint8_t> Decode(uint32_t width, uint32_t height, bool isVersion4 = true, uint8_t fill = 0xEE) const {
    std::vector<uint8_t> picture(size_t(width) * height, fill);
    const std::vector<uint8_t> data(bits.bytes);  // no spare bytes after the stream
    const KorvaBlitTarget target{picture.data(), width, width / 4, height / 4, isVersion4};
    KorvaDecodeVideo(data.data(), data.size(), block, &target, isVersion4);
    return picture;
  }
};

std::vector<uint8_t> Rows(std::initializer_list<uint8_t> pixels) { return pixels; }

uint32_t Type(uint32_t kind, uint32_t run, uint32_t colour = 0) {
  const uint32_t index = run <= 59 ? run - 1 : 59 + uint32_t(__builtin_ctz(run >> 7));
  return kind | index << 2 | colour << 8;
}

TEST(KorvaVideo, SkipAndSolidRuns) {
  {
    // A skip run of 2048 over 16 x 16 blocks ends the frame after 256 blocks and changes nothing.
    Stream s({{}, {}, {}, {Type(KORVA_BLOCK_SKIP, 2048)}});
    s.V(3, Type(KORVA_BLOCK_SKIP, 2048));
    EXPECT_EQ(s.Decode(64, 64), std::vector<uint8_t>(64 * 64, 0xEE));
  }
  {
    // 0x0503 fills one block with 5; 0x05EF fills 128 blocks.
    EXPECT_EQ(Type(KORVA_BLOCK_SOLID, 1, 5), 0x0503u);
    EXPECT_EQ(Type(KORVA_BLOCK_SOLID, 128, 5), 0x05EFu);
    Stream s({{}, {}, {}, {0x0503, 0x05EF, Type(KORVA_BLOCK_SKIP, 1), Type(KORVA_BLOCK_SKIP, 2048)}});
    s.V(3, 0x0503).V(3, Type(KORVA_BLOCK_SKIP, 1)).V(3, 0x05EF).V(3, Type(KORVA_BLOCK_SKIP, 2048));
    const auto picture = s.Decode(64, 64);
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const uint32_t block = y / 4 * 16 + x / 4;
        const uint8_t expected = block == 0 || (block >= 2 && block < 130) ? 5 : 0xEE;
        ASSERT_EQ(picture[y * 64 + x], expected) << x << "," << y;
      }
  }
}

TEST(KorvaVideo, RunsContinueAcrossRowsAndStopAtTheLastBlock) {
  // 4 x 2 blocks: skip 2, solid 5 of colour 3 (blocks 2 to 6), then a run of 2048 past the end.
  Stream s({{}, {}, {}, {Type(KORVA_BLOCK_SKIP, 2), Type(KORVA_BLOCK_SOLID, 5, 3), Type(KORVA_BLOCK_SOLID, 2048, 9)}});
  s.V(3, Type(KORVA_BLOCK_SKIP, 2)).V(3, Type(KORVA_BLOCK_SOLID, 5, 3)).V(3, Type(KORVA_BLOCK_SOLID, 2048, 9));
  const auto picture = s.Decode(16, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t block = y / 4 * 4 + x / 4;
      ASSERT_EQ(picture[y * 16 + x], block < 2 ? 0xEE : block < 7 ? 3 : 9) << x << "," << y;
    }
}

TEST(KorvaVideo, PixelsOutsideTheGridAreNeverWritten) {
  Stream s({{}, {}, {}, {Type(KORVA_BLOCK_SOLID, 2048, 1)}});
  s.V(3, Type(KORVA_BLOCK_SOLID, 2048, 1));
  const auto picture = s.Decode(10, 9);
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 10; ++x) ASSERT_EQ(picture[y * 10 + x], x < 8 && y < 8 ? 1 : 0xEE) << x << "," << y;
  // Pictures under 4 x 4 have no blocks: nothing is read or written.
  for (uint32_t side = 1; side <= 3; ++side) {
    EXPECT_EQ(s.Decode(side, side), std::vector<uint8_t>(side * side, 0xEE));
    EXPECT_EQ(s.Decode(side, 8), std::vector<uint8_t>(side * 8, 0xEE));
  }
}

TEST(KorvaVideo, TwoColourBlocks) {
  Stream s({{0x0001, 0x8000}, {0x0201}, {}, {Type(KORVA_BLOCK_TWO_COLOUR, 2)}});
  s.V(3, Type(KORVA_BLOCK_TWO_COLOUR, 2)).V(1, 0x0201).V(0, 0x0001).V(1, 0x0201).V(0, 0x8000);
  const auto picture = s.Decode(8, 4);
  EXPECT_EQ(picture, Rows({2, 1, 1, 1, 1, 1, 1, 1,  //
                           1, 1, 1, 1, 1, 1, 1, 1,  //
                           1, 1, 1, 1, 1, 1, 1, 1,  //
                           1, 1, 1, 1, 1, 1, 1, 2}));
}

TEST(KorvaVideo, FullBlocksInEachMode) {
  const uint32_t full = Type(KORVA_BLOCK_FULL, 1);
  {
    // "KRV4" quads: mode bit 1, then 0x0403 and 0x0605.
    Stream s({{}, {}, {0x0403, 0x0605}, {full}});
    s.V(3, full).Raw(1, 1).V(2, 0x0403).V(2, 0x0605);
    EXPECT_EQ(s.Decode(4, 4), Rows({3, 3, 4, 4, 3, 3, 4, 4, 5, 5, 6, 6, 5, 5, 6, 6}));
  }
  {
    // "KRV4" doubled rows: mode bits 0, 1 and four values.
    Stream s({{}, {}, {0x0302, 0x0100, 0x0706, 0x0504}, {full}});
    s.V(3, full).Raw(2, 2).V(2, 0x0302).V(2, 0x0100).V(2, 0x0706).V(2, 0x0504);
    EXPECT_EQ(s.Decode(4, 4), Rows({0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7}));
  }
  const std::vector<uint32_t> values = {0x0302, 0x0100, 0x0706, 0x0504, 0x0B0A, 0x0908, 0x0F0E, 0x0D0C};
  {
    // "KRV4" 16 pixels: mode bits 0, 0 and eight values.
    Stream s({{}, {}, values, {full}});
    s.V(3, full).Raw(0, 2);
    for (uint32_t v : values) s.V(2, v);
    EXPECT_EQ(s.Decode(4, 4), Rows({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  }
  {
    // "KRV2": no mode bits, always eight values.
    Stream s({{}, {}, values, {full}});
    s.V(3, full);
    for (uint32_t v : values) s.V(2, v);
    EXPECT_EQ(s.Decode(4, 4, false), Rows({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  }
}

TEST(KorvaVideo, RecentValueLists) {
  const uint32_t a = Type(KORVA_BLOCK_SOLID, 1, 1), b = Type(KORVA_BLOCK_SOLID, 1, 2);
  Stream s({{}, {}, {}, {a, b}}, true);
  // An equal type word as escape 1; then a, b, a leaves the list a, b, a, so escape 3 is a again,
  // and escape 2 is b.
  s.V(3, a).Escape(3, 1).V(3, b).V(3, a).Escape(3, 3).Escape(3, 2);
  const auto picture = s.Decode(24, 4);
  const uint8_t colours[6] = {1, 1, 2, 1, 1, 2};
  for (uint32_t x = 0; x < 24; ++x) EXPECT_EQ(picture[x], colours[x / 4]) << x;
}

TEST(KorvaVideo, StreamEndingEarlyReadsZeroBits) {
  const uint32_t a = Type(KORVA_BLOCK_SOLID, 1, 7), b = Type(KORVA_BLOCK_SOLID, 1, 9);
  Stream s({{}, {}, {}, {a, b}});
  const uint32_t zeroCode = s.trees[3].values.code[a] == 0 ? a : b, other = zeroCode == a ? b : a;
  s.V(3, other);
  const auto picture = s.Decode(16, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      ASSERT_EQ(picture[y * 16 + x], x < 4 && y < 4 ? other >> 8 : zeroCode >> 8) << x << "," << y;
  // No data at all: every type word is the zero code.
  Stream empty({{}, {}, {}, {a, b}});
  EXPECT_EQ(empty.Decode(8, 8), std::vector<uint8_t>(64, uint8_t(zeroCode >> 8)));
}

TEST(KorvaVideo, LargestPictureAtADoubledPitchAddressesPast2GB) {
  // 32768 x 32768 at a pitch of 65536: the last block starts 2 GB into the picture. Only the
  // pages written are ever touched.
  const size_t pitch = 65536, bytes = pitch * 32768;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* pixels = static_cast<uint8_t*>(memory);
  std::vector<uint32_t> words;
  for (uint32_t left = 8192 * 8192 - 1; left > 0;) {
    uint32_t run = std::min(left, 59u);
    for (uint32_t size = 2048; size >= 128; size >>= 1)
      if (left >= size) {
        run = size;
        break;
      }
    words.push_back(Type(KORVA_BLOCK_SKIP, run));
    left -= run;
  }
  words.push_back(Type(KORVA_BLOCK_SOLID, 1, 0x42));
  Stream s({{}, {}, {}, words});
  for (uint32_t w : words) s.V(3, w);
  const KorvaBlitTarget target{pixels, uint32_t(pitch), 8192, 8192, 1};
  KorvaDecodeVideo(s.bits.bytes.data(), s.bits.bytes.size(), s.block, &target, true);
  const size_t corner = (size_t(32767) * pitch) + 32767;
  EXPECT_EQ(pixels[corner], 0x42);
  EXPECT_EQ(pixels[corner - 3 * pitch - 3], 0x42);
  EXPECT_EQ(pixels[corner - 4], 0);
  munmap(memory, bytes);
}

}  // namespace
