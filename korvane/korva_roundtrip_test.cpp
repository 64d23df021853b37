// Files from the test writer decode to its pictures, palettes and samples.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "korvane/korva_audio.h"
#include "korvane/testing/korva_test_decode.h"
#include "korvane/testing/korva_test_file.h"

namespace {

// A moving picture of `colours` colours: flat areas, a two-colour checker, 2 x 2 quads, doubled
// rows and noise, shifted a little every frame; its palette drifts every third frame.
std::vector<KorvaTestPicture> Pictures(uint32_t width, uint32_t height, uint32_t colours, uint32_t count) {
  // The seed depends on the arguments alone, so two calls with the same colours and count draw the
  // same noise and a failure can be repeated.
  std::mt19937 random(colours * 7 + count);
  std::vector<KorvaTestPicture> out(count);
  for (uint32_t f = 0; f < count; ++f) {
    KorvaTestPicture& p = out[f];
    p.pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // The shift is 4 pixels a frame, one block width, and it moves the 16-pixel regions too:
        // at x = 12, y = 0 frame 0 has sx = 12 and region 0, frame 1 has sx = 16 and region 1.
        const uint32_t sx = x + f * 4, region = (y / 16 + sx / 16) % 5;
        uint32_t v;
        // Every region gives the coder a different shape: 0 is one value across a tile, 1
        // alternates two values, 2 is equal within each 2 x 2, 3 repeats each row once while its
        // columns differ, and the rest is noise. The first test relies on this mix to see all
        // block kinds and full modes.
        switch (region) {
          case 0: v = sx / 16; break;
          case 1: v = ((x ^ y) & 1) ? 1 : 2; break;
          case 2: v = (x / 2) * 3 + (y / 2) * 5; break;
          case 3: v = sx + (y / 2) * 7; break;
          default: v = random(); break;
        }
        // The right third stands still, so later frames have blocks to skip.
        if (x > width * 2 / 3) v = (x / 8 + y / 8) % 3;
        // The remainder keeps the value below `colours`, which is at most 256 in these tests, so
        // the cast to a byte loses nothing.
        p.pixels[size_t(y) * width + x] = uint8_t(v % colours);
      }
    // 256 entries of three components, masked to 6 bits. The integer division holds the palette
    // for three frames: entry 0 is 0 in frames 0 to 2 and 5 in frames 3 to 5.
    for (uint32_t i = 0; i < 768; ++i) p.palette6[i] = uint8_t((i * 13 + (f / 3) * 5) & 63);
  }
  return out;
}

// The comparison is with what the writer recorded in the file, not with the caller's input,
// because the two may differ (a ring frame is added, pixels outside the block grid are not coded).
// A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectDecodesToWriter(const KorvaTestFile& file, const std::string& what) {
  KorvaTestDecoded decoded;
  ASSERT_TRUE(KorvaTestDecodeFile(file.bytes, &decoded)) << what;
  // The counts must agree before the loop indexes both lists by the same entry.
  ASSERT_EQ(decoded.pictures.size(), file.pictures.size()) << what;
  for (size_t e = 0; e < file.pictures.size(); ++e) {
    ASSERT_EQ(decoded.pictures[e], file.pictures[e]) << what << " entry " << e;
    ASSERT_EQ(decoded.palettes[e], file.palettes[e]) << what << " entry " << e;
  }
}

// The block kinds (and "KRV4" full modes) that a frame's symbols use: bit kind, bit 4 + mode.
uint32_t KindsUsed(const std::vector<KorvaTestSymbol>& symbols) {
  uint32_t used = 0;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (symbols[i].tree != 3) continue;
    // The low two bits of a tree 3 symbol are the block kind. A full block's mode follows as a
    // symbol of plain bits (tree below 0): one bit means quads, otherwise the value without its
    // low bit is the mode, so a value of 2 sets bit 4 + 1. Where no such symbol follows, as in
    // "KRV2", only the kind is marked.
    used |= 1u << (symbols[i].value & 3);
    if ((symbols[i].value & 3) == KORVA_BLOCK_FULL && i + 1 < symbols.size() && symbols[i + 1].tree < 0)
      used |= 1u << (4 + (symbols[i + 1].bits == 1 ? KORVA_FULL_QUADS : symbols[i + 1].value >> 1));
  }
  return used;
}

TEST(KorvaRoundTrip, EveryKindAndModeInBothRevisions) {
  const auto pictures = Pictures(96, 64, 16, 4);
  struct Case {
    int32_t kind, mode;
  };
  // -1 forces nothing. The entry with both at -1 must therefore show every kind by itself, while
  // the others need only show the one they force.
  const Case cases[] = {{-1, -1},
                        {KORVA_BLOCK_TWO_COLOUR, -1},
                        {KORVA_BLOCK_SOLID, -1},
                        {KORVA_BLOCK_SKIP, -1},
                        {KORVA_BLOCK_FULL, KORVA_FULL_PIXELS},
                        {KORVA_BLOCK_FULL, KORVA_FULL_ROW_PAIRS},
                        {KORVA_BLOCK_FULL, KORVA_FULL_QUADS}};
  for (const bool v4 : {true, false})
    for (const Case& c : cases)
      for (const bool escapes : {true, false}) {
        KorvaTestFileOptions options;
        options.width = 96;
        options.height = 64;
        options.isVersion4 = v4;
        options.coding.forceKind = c.kind;
        options.coding.forceFullMode = c.mode;
        options.coding.useEscapes = escapes;
        KorvaTestFile file;
        ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
        const std::string what = std::string(v4 ? "KRV4" : "KRV2") + " kind " + std::to_string(c.kind) + " mode " +
                                 std::to_string(c.mode) + (escapes ? " escapes" : "");
        ExpectDecodesToWriter(file, what);
        uint32_t used = 0;
        // A round trip would also succeed if the forced kind were never chosen. The frames are
        // coded again with the same options, each against the picture before it, to look at the
        // symbols themselves.
        for (uint32_t f = 0; f < pictures.size(); ++f)
          used |= KindsUsed(KorvaTestCodeFrame(pictures[f].pixels.data(), f ? pictures[f - 1].pixels.data() : nullptr,
                                               96, 64, v4, options.coding));
        if (c.kind >= 0) {
          EXPECT_TRUE(used >> c.kind & 1) << what;
        } else {
          // 15 is all four kinds; 7 is all three full modes, which only "KRV4" writes.
          EXPECT_EQ(used & 15, 15u) << what;
          EXPECT_EQ(used >> 4, v4 ? 7u : 0u) << what;
        }
        if (c.mode >= 0 && v4) {
          EXPECT_TRUE(used >> (4 + c.mode) & 1) << what;
        }
      }
}

TEST(KorvaRoundTrip, RunsOfEveryLengthSplitAndDecode) {
  // Solid runs of 1 to 59 blocks, then 128 to 2048 and lengths that must be split, in raster order
  // over a 512 x 256 picture (8192 blocks), and a second frame of skips and changes.
  std::vector<uint32_t> runs;
  for (uint32_t n = 1; n <= 59; ++n) runs.push_back(n);
  // The lengths add up to 8985 blocks, more than the picture holds: the last run starts at block
  // 5985 and is cut to 2207 blocks.
  for (uint32_t n : {128u, 256u, 60u, 187u, 512u, 1024u, 2048u, 3000u}) runs.push_back(n);
  KorvaTestPicture first, second;
  first.pixels.resize(512 * 256);
  uint32_t block = 0;
  // Neighbouring runs get different colours (i % 7 + 1), otherwise they would merge into one.
  // Blocks count along rows of 128: block 130 lies at row 4, column 8.
  for (size_t i = 0; i < runs.size() && block < 8192; ++i)
    for (uint32_t b = 0; b < runs[i] && block < 8192; ++b, ++block)
      for (uint32_t y = 0; y < 4; ++y)
        std::memset(&first.pixels[(block / 128 * 4 + y) * 512 + block % 128 * 4], int(i % 7 + 1), 4);
  second = first;
  // Colour 9 occurs nowhere in the first picture. The patch starts at column 30, inside the block
  // of columns 28 to 31, so its left edge gives blocks that change only in part.
  for (uint32_t y = 100; y < 140; ++y) std::memset(&second.pixels[y * 512 + 30], 9, 50);
  KorvaTestFileOptions options;
  options.width = 512;
  options.height = 256;
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile({first, second}, options, &file));
  ExpectDecodesToWriter(file, "runs");
  // The splits: every run length the format has appears.
  uint32_t lengths = 0;
  for (const auto& s : KorvaTestCodeFrame(first.pixels.data(), nullptr, 512, 256, true, options.coding))
    if (s.tree == 3 && (s.value >> 2 & 63) >= 59) lengths |= 1u << ((s.value >> 2 & 63) - 59);
  // One bit for each of the run fields 59 to 63, the long runs. The shorter ones are covered by
  // the round trip alone.
  EXPECT_EQ(lengths, 31u);
}

TEST(KorvaRoundTrip, CodesUpTo30BitsPastTheLookupTables) {
  const auto pictures = Pictures(64, 32, 256, 2);
  for (int tree : {0, 1, 2, 3}) {
    // Chains of large counts on values the frames never use push the used values down the tree.
    KorvaTestFileOptions options;
    options.width = 64;
    options.height = 32;
    bool written = false;
    // Starts with the longest chain and shortens it until the writer accepts the file, so each
    // tree is tested with the deepest codes it can have here.
    for (uint32_t chain = 30; chain > 0 && !written; --chain) {
      // The options outlive an attempt: without this the refused chain would stay in front of the
      // shorter one.
      options.coding.extraCounts[tree].clear();
      // Fibonacci counts (100000, 100000, 200000, 300000, ...) make a Huffman tree grow one level
      // per value. The frames' own counts are far smaller and end up at the bottom. The 30th count
      // is 83204000000, beyond 32 bits.
      uint64_t a = 100000, b = 100000;
      for (uint32_t i = 0; i < chain; ++i) {
        options.coding.extraCounts[tree].push_back({0xF000 + i, a});
        const uint64_t next = a + b;
        a = b;
        b = next;
      }
      KorvaTestFile file;
      written = KorvaTestWriteFile(pictures, options, &file);
      if (!written) continue;
      ExpectDecodesToWriter(file, "tree " + std::to_string(tree));
      KorvaTestVideo video;
      std::vector<std::vector<KorvaTestSymbol>> symbols;
      for (uint32_t f = 0; f < 2; ++f)
        symbols.push_back(KorvaTestCodeFrame(pictures[f].pixels.data(), f ? pictures[0].pixels.data() : nullptr, 64,
                                             32, true, options.coding));
      ASSERT_TRUE(KorvaTestWriteVideo(symbols, options.coding, &video));
      EXPECT_GE(video.trees[tree].values.maxLength, 26u) << tree;
      uint32_t longestUsed = 0;
      for (const auto& frame : symbols)
        for (const auto& s : frame)
          if (s.tree == tree) longestUsed = std::max<uint32_t>(longestUsed, video.trees[tree].values.length[s.value]);
      // The longest code of the tree could belong to a value no frame uses, so the codes of the
      // symbols actually written are measured against the table width.
      EXPECT_GT(longestUsed, KorvaVideoTableBits[tree]) << tree;
    }
    // If every chain were refused, none of the checks above would have run.
    EXPECT_TRUE(written) << tree;
  }
}

TEST(KorvaRoundTrip, PictureSequencesOfTwoToTwoHundredFiftySixColours) {
  for (uint32_t colours : {2u, 16u, 256u}) {
    const auto pictures = Pictures(120, 72, colours, 12);
    KorvaTestFileOptions options;
    options.width = 120;
    options.height = 72;
    options.keyFrames = {0, 6};
    options.ringFrame = colours == 16;
    options.flags = colours == 2 ? KORVA_FLAG_INTERLACED : KORVA_FLAG_DOUBLED;
    options.coding.trees.omitZeroSubTrees = colours == 2;
    KorvaTestFile file;
    ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
    ExpectDecodesToWriter(file, std::to_string(colours) + " colours");
    KorvaFileHeader h;
    std::memcpy(&h, file.bytes.data(), sizeof h);
    // The ring frame is not counted here, though it has a chunk and table entries of its own:
    // KorvaParseChunk loads it when currentFrame equals frameCount.
    EXPECT_EQ(h.frameCount, 12u);
    EXPECT_EQ(h.flags & KORVA_FLAG_RING_FRAME, options.ringFrame ? 1u : 0u);
    EXPECT_EQ(file.firstFrameOffset % 512, 0u);
    // Each chunk, the ring frame's included, takes a 4-byte size and a 1-byte type. The sum has no
    // term for padding, so whatever aligns the first frame to 512 is part of treeDataSize.
    EXPECT_EQ(file.firstFrameOffset, sizeof h + 5 * file.chunks.size() + h.treeDataSize);
    for (const auto& c : file.chunks) EXPECT_EQ(c.size() % 4, 0u);
    if (options.ringFrame) {
      EXPECT_EQ(file.pictures.back(), file.pictures.front());
    }
  }
}

TEST(KorvaRoundTrip, PicturesNotOfWholeBlocksAndTreeSizes) {
  // The block grid covers 7 x 4 whole blocks, 28 x 16 pixels; columns 28 and 29 and rows 16 and 17
  // lie outside it.
  const auto pictures = Pictures(30, 18, 4, 3);
  KorvaTestFileOptions options;
  options.width = 30;
  options.height = 18;
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  ExpectDecodesToWriter(file, "30 x 18");
  EXPECT_EQ(file.pictures[0][29], 0);  // outside the block grid nothing was written
  // A single solid picture: two-colour and full trees empty (12), the type tree one value (20).
  KorvaTestPicture flat;
  flat.pixels.assign(16 * 16, 3);
  options.width = options.height = 16;
  ASSERT_TRUE(KorvaTestWriteFile({flat}, options, &file));
  ExpectDecodesToWriter(file, "flat");
  EXPECT_EQ(file.header.treeSize[0], 12u);
  EXPECT_EQ(file.header.treeSize[2], 12u);
  EXPECT_EQ(file.header.treeSize[3], 20u);
}

TEST(KorvaRoundTrip, SoundChunksOfEachCoding) {
  std::mt19937 random(5);
  const auto pictures = Pictures(32, 32, 8, 4);
  KorvaTestFileOptions options;
  options.width = options.height = 32;
  struct Form {
    KorvaTestSoundCoding coding;
    uint32_t channels;
    bool is16;
  };
  // The order matters: form t becomes track t, and the checks below match it with rates[t].
  const Form forms[] = {{KorvaTestSoundCoding::Raw, 1, false},   {KorvaTestSoundCoding::Raw, 2, true},
                        {KorvaTestSoundCoding::Own, 1, false},   {KorvaTestSoundCoding::Own, 2, false},
                        {KorvaTestSoundCoding::Own, 1, true},    {KorvaTestSoundCoding::Own, 2, true},
                        {KorvaTestSoundCoding::Kivo, 2, true}};
  for (const Form& form : forms) {
    KorvaTestTrack track;
    track.coding = form.coding;
    track.channels = form.channels;
    track.is16 = form.is16;
    track.rate = 11025;
    const uint32_t frameBytes = form.channels * (form.is16 ? 2 : 1);
    for (uint32_t f = 0; f < 4; ++f) {
      // 441 sample frames are 40 ms at 11025 Hz. An empty entry stands for a frame without a chunk
      // for the track.
      KorvaBytes samples(f == 2 ? 0 : 441 * frameBytes);  // frame 2 has no chunk
      int32_t level = 0;
      // A walk in steps of -4 to 4 that wraps at 8 bits; in 16-bit tracks it runs through low and
      // high bytes alike.
      for (auto& b : samples) b = uint8_t(level += int32_t(random() % 9) - 4);
      track.chunks.push_back(samples);
    }
    options.tracks.push_back(track);
  }
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  ExpectDecodesToWriter(file, "with sound");
  KorvaFileHeader h;
  std::memcpy(&h, file.bytes.data(), sizeof h);
  // The low bits are the rate (0x2B11 is 11025). Set against the forms above, 0x10 in the top byte
  // marks stereo, 0x20 marks 16 bits and 0x80 a compressed track.
  const uint32_t rates[] = {0x40002B11, 0x70002B11, 0xC0002B11, 0xD0002B11, 0xE0002B11, 0xF0002B11, 0xB4002B11};
  std::vector<uint32_t> work(KorvaAudioWorkBytes / 4);
  for (uint32_t t = 0; t < 7; ++t) {
    EXPECT_EQ(h.audioRate[t], rates[t]) << t;
    for (uint32_t e = 0; e < 4; ++e) {
      // The type bytes follow the header and the four 4-byte frame sizes.
      const uint8_t type = file.bytes[sizeof h + 4 * 4 + e];
      KorvaTestChunkParts parts;
      ASSERT_TRUE(KorvaTestSplitChunk(file.chunks[e].data(), file.chunks[e].size(), type, &parts));
      const KorvaBytes& samples = file.samples[t][e];
      // The chunk must be missing exactly where the writer was given no samples, which here is
      // frame 2.
      ASSERT_EQ(parts.tracks[t] != nullptr, !samples.empty()) << t << " " << e;
      if (!parts.tracks[t]) continue;
      uint32_t length, decoded;
      std::memcpy(&length, parts.tracks[t], 4);
      EXPECT_EQ(length % 4, 0u);
      if (forms[t].coding == KorvaTestSoundCoding::Raw) {
        // Only the samples are compared, not the padding: 441 bytes after the length word make
        // 445, and the length is a multiple of 4, so at least 448.
        EXPECT_EQ(KorvaBytes(parts.tracks[t] + 4, parts.tracks[t] + 4 + samples.size()), samples);
        continue;
      }
      std::memcpy(&decoded, parts.tracks[t] + 4, 4);
      EXPECT_LE(decoded, h.largestAudioChunk[t]);
      if (forms[t].coding == KorvaTestSoundCoding::Kivo) continue;  // lossy; its framing only
      EXPECT_EQ(decoded, samples.size());
      // The coded bytes start after the length and the decoded size. The copy ends with the chunk,
      // so the decoder is not handed the bytes of whatever follows it.
      const std::vector<uint8_t> data(parts.tracks[t] + 8, parts.tracks[t] + length);
      KorvaBytes out(decoded);
      ASSERT_EQ(KorvaAudioDecode(data.data(), data.size(), decoded, out.data(), work.data()), decoded);
      EXPECT_EQ(out, samples) << t << " " << e;
    }
  }
}

}  // namespace
