/*
 * Runs the frame encoder on small synthetic frames and checks its choices, its temporary records
 * and its decoded pictures. The first tests call the run, entropy and record functions directly.
 * The rest build frames with Noise, set them up with Options and hand them to KorvaRigRun, whose
 * result holds per-frame pictures, block kinds and flags beside the temporary bytes, the video
 * bytes and the messages. ExpectPlayedAsShown then ties the two passes together: what the finished
 * video decodes to must equal the picture the first pass kept.
 */
#include "korvane/encode/korva_comp_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "korvane/encode/testing/korva_frame_rig.h"
#include "korvane/encode/testing/palette_test_support.h"
#include "korvane/korva_format.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// A palette of 256 different colours.
std::array<uint8_t, 768> Spread() {
  // The first component equals the index, so no two entries are alike, whatever the other two wrap
  // to.
  std::array<uint8_t, 768> p{};
  for (uint32_t e = 0; e < 256; ++e) p[3 * e] = uint8_t(e), p[3 * e + 1] = uint8_t(e * 7), p[3 * e + 2] = uint8_t(e * 13);
  return p;
}

// Indices run from `first` to first + colours - 1, so 100 colours from 150 give 150 to 249; the
// sum must stay within 256 or the byte wraps. std::mt19937 yields the same sequence for a seed
// everywhere, so two calls with equal arguments give identical pictures, which the tests use for
// unchanged frames.
KorvaRigFrame Noise(uint32_t w, uint32_t h, uint32_t seed, uint32_t colours = 256, uint32_t first = 0) {
  KorvaRigFrame f;
  f.palette = Spread();
  std::mt19937 rng(seed);
  f.picture.resize(size_t(w) * h);
  for (uint8_t& p : f.picture) p = uint8_t(first + rng() % colours);
  return f;
}

// An autoKey of 100 keeps even a frame whose blocks all changed from being promoted to a key
// frame; at 0 a single changed block is enough.
KorvaRigOptions Options(uint32_t width, uint32_t height, int64_t dataRate, uint32_t autoKey = 95) {
  KorvaRigOptions o;
  o.width = width, o.height = height, o.dataRate = dataRate, o.autoKey = autoKey;
  // Each frame gets its own target: at -1 (4 bytes a pixel) the choice has no limit.
  o.previewFrames = 1;
  return o;
}

uint32_t CountKind(const std::vector<uint8_t>& kinds, uint32_t kind) {
  return uint32_t(std::count(kinds.begin(), kinds.end(), kind));
}

// Every frame's video decodes to the picture the first pass kept for it.
void ExpectPlayedAsShown(const KorvaRigResult& r) {
  // The sizes are compared first so that the loop can't index past `played`. A failing ASSERT
  // leaves only this helper; the calling test carries on.
  ASSERT_EQ(r.played.size(), r.shown.size());
  for (size_t n = 0; n < r.shown.size(); ++n) ASSERT_EQ(r.played[n], r.shown[n]) << "frame " << n;
}

TEST(KorvaCompFrame, RunPiecesAndIndices) {
  struct Case {
    uint32_t run;
    std::vector<uint32_t> pieces;
  };
  // Traced for 3000: 2048 leaves 952, too few for 1024, so 512 leaves 440, 256 leaves 184, 128
  // leaves 56, and 56 is below 59 and goes out as the rest.
  const Case cases[] = {
      {1, {1}},
      {59, {59}},
      {60, {59, 1}},
      {120, {59, 59, 2}},  // never one piece of 60 to 127, which has no run index
      {127, {59, 59, 9}},
      {128, {128}},
      {3000, {2048, 512, 256, 128, 56}},
      {4096 + 187, {2048, 2048, 128, 59}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> pieces;
    // `left` is unsigned, so the loop ends only if no piece is 0 or longer than what remains.
    for (uint32_t left = c.run; left > 0; left -= pieces.back()) pieces.push_back(KorvaCompRunPiece(left));
    EXPECT_EQ(pieces, c.pieces) << c.run;
    // KorvaRunLength is the format's mapping from index to length, so this proves that each index
    // stands for the length it was made from.
    for (uint32_t p : pieces) EXPECT_EQ(KorvaRunLength(KorvaCompRunIndex(p)), p);
  }
}

TEST(KorvaCompFrame, EntropyBits) {
  uint32_t h[256] = {};
  // An empty histogram has a total of 0 and must give 0, not the result of a division by it.
  EXPECT_EQ(KorvaCompEntropyBits(h), 0.0f);
  h[7] = 1000;
  EXPECT_EQ(KorvaCompEntropyBits(h), 0.0f);
  h[9] = 1000;
  EXPECT_FLOAT_EQ(KorvaCompEntropyBits(h), 1.0f);
  h[1] = h[2] = 1000;
  EXPECT_FLOAT_EQ(KorvaCompEntropyBits(h), 2.0f);
  // With 7 and 9 still at 1000 the total is 8000: 3/8 + 3/8 + 2/4 + 1/2 = 1.75 bits.
  h[1] = 2000, h[2] = 4000;  // 1/8, 1/8, 1/4, 1/2
  EXPECT_FLOAT_EQ(KorvaCompEntropyBits(h), 1.75f);
}

// Runs written by the first pass into a file, as bytes.
std::string Records(void (*write)(const KorvaCompRunSink&, const KorvaCompFrameBlocks&)) {
  // `write` is a plain function pointer, so the lambda passed in can't capture. Trees, blocks and
  // file must all outlive the call because the sink only points to them, and the file is closed
  // before its bytes are read back.
  TestTempFolder folder;
  BufFile* file = BufFileCreate(0, folder.Name("r").c_str());
  KorvaHuffTree* trees[4];
  for (KorvaHuffTree*& t : trees) t = KorvaHuffCreate(true);
  KorvaCompFrameBlocks* blocks = KorvaCompFrameBlocksCreate(4);
  write(KorvaCompRunSink{true, trees, file}, *blocks);
  KorvaCompFrameBlocksFree(blocks);
  for (KorvaHuffTree* t : trees) KorvaHuffFree(t);
  BufFileClose(file);
  return folder.Read("r");
}

TEST(KorvaCompFrame, LongSkipRunIsWrittenInPieces) {
  // Records makes arrays for 4 blocks only; a run of 3000 is fine here because skip runs refer to
  // no block data.
  const std::string bytes = Records([](const KorvaCompRunSink& s, const KorvaCompFrameBlocks&) {
    KorvaCompEmitSkip(s, 3000);
  });
  // Run indices 63 (2048), 61 (512), 60 (256), 59 (128) and 55 (56), each of type 2.
  EXPECT_EQ(bytes, std::string({char(63 << 2 | 2), char(61 << 2 | 2), char(60 << 2 | 2), char(59 << 2 | 2),
                                char(55 << 2 | 2)}));
}

TEST(KorvaCompFrame, RecordsReadBackWithinTheFrame) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t blocks;
    bool ok;
    std::vector<uint32_t> words;
  };
  // The first case decodes as 2 solid blocks of colour 7, one skipped, one of 16 pixels, one of
  // quads, one two-colour block whose bytes 34 12 05 06 form the little-endian word 0x06051234,
  // and one of doubled rows: 7 blocks. The failing cases miss by little: index 2 means 3 blocks
  // where 2 are left, index 59 means 128 where 127 are left, and the early end has colours for one
  // of its two quads blocks.
  const Case cases[] = {
      {"every kind", {1 << 2 | 3, 7, 0 << 2 | 2, 0 << 2 | 1, 0, 0 << 2 | 1, 1, 1, 2, 3, 4, 0 << 2 | 0, 0x34, 0x12, 5, 6,
                      0 << 2 | 1, 2, 1, 2, 3, 4, 5, 6, 7, 8},
       7, true, {0x8007, 0x8007, 0x8100, 0, 0x8200, 0x06051234, 0x8300}},
      {"a run past the last block", {2 << 2 | 2}, 2, false, {}},
      {"a long run past the last block", {59 << 2 | 2}, 127, false, {}},
      {"an unknown full mode", {0 << 2 | 1, 3}, 1, false, {}},
      {"a two-colour word with bit 15", {0 << 2 | 0, 0x00, 0x80, 1, 2}, 1, false, {}},
      {"a two-colour word without a pattern", {0 << 2 | 0, 0, 0, 1, 2}, 1, false, {}},
      {"records that end early", {1 << 2 | 1, 1, 1, 2, 3, 4}, 2, false, {}},
      {"no records", {}, 1, false, {}},
  };
  for (const Case& c : cases) {
    TestTempFolder folder;
    folder.Write("r", std::string(c.bytes.begin(), c.bytes.end()));
    BufFile* file = BufFileOpen(0, folder.Name("r").c_str(), BUF_FILE_READ_ONLY);
    KorvaCompFrameBlocks* blocks = KorvaCompFrameBlocksCreate(c.blocks);
    EXPECT_EQ(KorvaCompReadBlockRecords(file, blocks), c.ok) << c.name;
    // The arrays are compared only after success; a failed read may have filled part of them.
    if (c.ok) {
      EXPECT_EQ(std::vector<uint32_t>(blocks->words, blocks->words + c.blocks), c.words) << c.name;
      // The quads block is number 4, so its colours start at 4 x 4 = 16; the doubled block is
      // number 6 and starts at 6 x 8 = 48.
      EXPECT_EQ(std::memcmp(blocks->quads + 16, "\1\2\3\4", 4), 0);
      EXPECT_EQ(std::memcmp(blocks->doubled + 48, "\1\2\3\4\5\6\7\10", 8), 0);
    }
    KorvaCompFrameBlocksFree(blocks);
    BufFileClose(file);
  }
}

TEST(KorvaCompFrame, UnchangedFrameIsAllSkipped) {
  // Equal seeds make the second picture identical to the first. 64 x 32 pixels are 16 x 8 = 128
  // blocks.
  const std::vector<KorvaRigFrame> frames = {Noise(64, 32, 1), Noise(64, 32, 1)};
  KorvaRigResult r;
  ASSERT_TRUE(KorvaRigRun(Options(64, 32, -1), frames, &r));
  EXPECT_EQ(CountKind(r.kinds[1], KORVA_KIND_SKIP), 128u);
  ExpectPlayedAsShown(r);
  EXPECT_EQ(r.shown[1], frames[1].picture);
}

TEST(KorvaCompFrame, TinyBudgetsGiveSolidKeysAndSkippedChanges) {
  // One byte a second: the key frame stays at its solid start, the next frame at skip.
  const std::vector<KorvaRigFrame> frames = {Noise(64, 32, 1), Noise(64, 32, 2)};
  KorvaRigResult r;
  // Key frames can't skip, so autoKey is 100 here to rule out a promotion of the second frame.
  ASSERT_TRUE(KorvaRigRun(Options(64, 32, 1, 100), frames, &r));
  EXPECT_EQ(CountKind(r.kinds[0], KORVA_KIND_SOLID), 128u);
  EXPECT_EQ(CountKind(r.kinds[1], KORVA_KIND_SKIP), 128u);
  EXPECT_EQ(r.shown[1], r.shown[0]);
  ExpectPlayedAsShown(r);
}

TEST(KorvaCompFrame, AutomaticKeyFrames) {
  KorvaRigFrame changed = Noise(64, 32, 1);
  // Row 5, column 9 lies in block column 2 of block row 1, which is block 16 + 2 = 18; the other
  // 127 stay unchanged.
  changed.picture[64 * 5 + 9] ^= 1;  // one pixel of one block
  struct Case {
    uint32_t autoKey;
    KorvaRigFrame second;
    bool promoted;
    uint32_t skipped;
  };
  // The last two cases both end with no skipped block, one because every block changed and was
  // coded, the other because a key frame may not skip. Only the key flag and the message tell them
  // apart.
  const Case cases[] = {
      {0, changed, true, 0}, {95, changed, false, 127}, {100, Noise(64, 32, 2), false, 0}, {95, Noise(64, 32, 2), true, 0}};
  for (const Case& c : cases) {
    KorvaRigResult r;
    ASSERT_TRUE(KorvaRigRun(Options(64, 32, -1, c.autoKey),
                            {Noise(64, 32, 1), c.second}, &r));
    EXPECT_EQ(bool(r.key[1]), c.promoted) << c.autoKey;
    EXPECT_EQ(CountKind(r.kinds[1], KORVA_KIND_SKIP), c.skipped) << c.autoKey;
    // The message counts frames from 1, so index 1 is reported as frame 2.
    EXPECT_EQ(r.messages, c.promoted ? std::vector<std::string>{"Auto-key-framing frame 2..."} : std::vector<std::string>{});
    EXPECT_EQ(r.shown[1], c.second.picture);
    ExpectPlayedAsShown(r);
  }
}

}  // namespace

namespace {

TEST(KorvaCompFrame, KeyFrameEveryCodesWithoutSkipsButNoKeyBit) {
  std::vector<KorvaRigFrame> frames(11, Noise(64, 32, 1));
  for (uint32_t n = 1; n < 11; ++n) {
    frames[n].picture = frames[n - 1].picture;
    // Pixel 4 x n of the top row belongs to block n, and the XOR with 3 is sure to alter the
    // index. Since each frame starts as a copy of the one before, exactly one block differs
    // between neighbours.
    frames[n].picture[4 * n] ^= 3;  // one block changes each frame
  }
  KorvaRigOptions o = Options(64, 32, -1);
  o.keyFrameEvery = 5;
  KorvaRigResult r;
  ASSERT_TRUE(KorvaRigRun(o, frames, &r));
  for (uint32_t n = 0; n < 11; ++n) {
    // Frames 0, 5 and 10 are coded without skips, but only frame 0 is a key frame: coding all 128
    // blocks because of the interval must not count as too much change.
    EXPECT_EQ(bool(r.intra[n]), n % 5 == 0) << n;
    EXPECT_EQ(bool(r.key[n]), n == 0) << n;
    EXPECT_EQ(CountKind(r.kinds[n], KORVA_KIND_SKIP), n % 5 == 0 ? 0u : 127u) << n;
    EXPECT_EQ(r.shown[n], frames[n].picture) << n;
  }
  ExpectPlayedAsShown(r);
}

TEST(KorvaCompFrame, TwoColourBlockWithoutPatternIsWrittenAsPixels) {
  // Indices 1 and 2 have one colour, which the window (100 to 255) does not hold: the two-colour fit is
  // exact with pattern 0, and the block goes out as its 16 pixels.
  KorvaRigFrame f;
  f.palette = Spread();
  // Copies entry 1 (bytes 3 to 5) over entry 2 (bytes 6 to 8).
  f.palette[6] = f.palette[3], f.palette[7] = f.palette[4], f.palette[8] = f.palette[5];
  f.picture = {1, 2, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
  f.windowFirst = 100, f.windowCount = 156;
  KorvaRigResult r;
  ASSERT_TRUE(KorvaRigRun(Options(4, 4, -1), {f}, &r));
  // `kinds` reports the choice made for the block, not the form in which it was written, so it
  // says two-colour although the record below is a full block.
  EXPECT_EQ(r.kinds[0], std::vector<uint8_t>{KORVA_KIND_TWO_COLOUR});
  EXPECT_EQ(r.temporary, (std::vector<uint8_t>{0, 0, 0, 0, KORVA_BLOCK_FULL, 0}));  // no sound; one full block, 16 pixels
  EXPECT_EQ(r.shown[0], f.picture);
  ExpectPlayedAsShown(r);
}

// The pan, coded at each rate, height and ring setting: the decoder shows what the first pass kept,
// and at -1 with a window of one frame that is the input itself.
TEST(KorvaCompFrame, PanRoundTrips) {
  std::vector<KorvaRigFrame> frames;
  if (!KorvaRigPan(160, 120, 60, &frames)) GTEST_SKIP() << "needs ImageMagick and plasma-workspace-wallpapers";
  for (int64_t rate : {int64_t(0), int64_t(-1), int64_t(300)})
    for (bool half : {false, true})
      for (bool ring : {false, true}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate << " half " << half << " ring " << ring);
        KorvaRigOptions o = Options(160, 120, rate);
        o.halfHeight = half;
        o.ring = ring;
        o.previewFrames = rate < 0 ? 1 : 8;
        KorvaRigResult r;
        ASSERT_TRUE(KorvaRigRun(o, frames, &r));
        // The ring setting adds one frame after the 60 of the pan.
        ASSERT_EQ(r.shown.size(), 60u + ring);
        ExpectPlayedAsShown(r);
        if (rate < 0) {
          // The modulo maps the ring frame, index 60, back to frame 0, whose picture it must show
          // again.
          for (size_t n = 0; n < r.shown.size(); ++n)
            ASSERT_EQ(r.shown[n], KorvaRigStored(frames[n % 60].picture, 160, 120, half)) << n;
        }
        if (rate == 0) {
          EXPECT_TRUE(r.key[30]);  // the cut changes every block
        }
      }
}

TEST(KorvaCompFrame, PanOnThreadsChangesNothing) {
  std::vector<KorvaRigFrame> frames;
  if (!KorvaRigPan(160, 120, 60, &frames)) GTEST_SKIP() << "needs ImageMagick and plasma-workspace-wallpapers";
  KorvaRigOptions o = Options(160, 120, 0);
  o.previewFrames = 8;
  o.parallelFor = PaletteTestDispatcher;
  KorvaRigResult one, many;
  g_palette_test_participants = 1;
  ASSERT_TRUE(KorvaRigRun(o, frames, &one));
  g_palette_test_participants = 8;
  ASSERT_TRUE(KorvaRigRun(o, frames, &many));
  g_palette_test_participants = 1;
  // The temporary bytes hold the first pass's choices and the video bytes the resulting codes, so
  // a difference in either pass would show.
  EXPECT_EQ(many.temporary, one.temporary);
  EXPECT_EQ(many.video, one.video);
  EXPECT_EQ(many.shown, one.shown);
}

TEST(KorvaCompFrame, ThreadsChangeNothing) {
  std::vector<KorvaRigFrame> frames;
  // Four frames in a row share a seed, but the number of colours grows from 1 to 221, so the
  // series runs from a flat picture to rich noise.
  for (uint32_t n = 0; n < 12; ++n) frames.push_back(Noise(256, 64, n / 4, 1 + n * 20));
  KorvaRigOptions o = Options(256, 64, 0);
  o.parallelFor = PaletteTestDispatcher;
  KorvaRigResult one;
  g_palette_test_participants = 1;
  ASSERT_TRUE(KorvaRigRun(o, frames, &one));
  for (uint32_t participants : {2u, 8u})
    for (int repeat = 0; repeat < 5; ++repeat) {
      // Thread timing can vary from run to run, hence several repeats for each participant count.
      g_palette_test_participants = participants;
      KorvaRigResult many;
      ASSERT_TRUE(KorvaRigRun(o, frames, &many));
      ASSERT_EQ(many.temporary, one.temporary) << participants;
      ASSERT_EQ(many.video, one.video) << participants;
    }
  g_palette_test_participants = 1;
  ExpectPlayedAsShown(one);
}

TEST(KorvaCompFrame, SoundRunsOneSecondAheadAndFramesStayExact) {
  // 8-bit mono at 11025 Hz through the own coder, 30 frames a second.
  std::vector<uint8_t> samples(11025 * 3);
  // The values stay within 28 to 228, so the sine never wraps in a byte.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(128 + 100 * std::sin(double(i) * 0.05));
  struct Sound {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
    static uint32_t Read(void* c, uint8_t* out, uint32_t n) {
      auto* s = static_cast<Sound*>(c);
      // Gives a short count at the end of the samples and 0 after it.
      const uint32_t take = uint32_t(std::min<size_t>(n, s->bytes->size() - s->at));
      std::memcpy(out, s->bytes->data() + s->at, take);
      s->at += take;
      return take;
    }
  } sound{&samples};
  KorvaAudioEncSettings settings;
  settings.level = 4;
  KorvaAudioEnc* audio = KorvaAudioEncCreate({&sound, Sound::Read, nullptr, 11025, 8, 1, samples.size()}, settings);
  ASSERT_NE(audio, nullptr);
  std::vector<KorvaRigFrame> frames;
  for (uint32_t n = 0; n < 20; ++n) frames.push_back(Noise(64, 32, n));
  KorvaRigOptions o = Options(64, 32, 0);
  o.audio = audio;
  KorvaRigResult r;
  ASSERT_TRUE(KorvaRigRun(o, frames, &r));
  KorvaAudioEncFree(audio);
  ExpectPlayedAsShown(r);
  // Each record starts with its chunk's length; the chunk's second word is the samples it holds.
  uint64_t at = 0, pcm = 0;
  for (uint32_t n = 0; n < 20; ++n) {
    // `decoded` stays 0 for a frame without a chunk, which leaves the running total as it was.
    uint32_t length, decoded = 0;
    std::memcpy(&length, r.temporary.data() + at, 4);
    ASSERT_EQ(length, r.soundChunks[n]);
    if (length) {
      uint32_t chunkLength;
      std::memcpy(&chunkLength, r.temporary.data() + at + 4, 4);
      std::memcpy(&decoded, r.temporary.data() + at + 8, 4);
      EXPECT_EQ(chunkLength, length);
    }
    pcm += decoded;
    // One second ahead, rounded up to 4 bytes: 11025 + 11025 x 3333 x (n + 1) / 100000.
    EXPECT_EQ(pcm, (11025 + 11025ull * 3333 * (n + 1) / 100000 + 3) / 4 * 4) << n;
    // Past the chunk: the frame's run records, which the second pass read back in the rig.
    at += 4 + length;
    // Reading the records is the only way to learn their length, as no field stores it. The last
    // frame needs no such step because no chunk follows it.
    if (n + 1 < 20) {
      KorvaCompFrameBlocks* blocks = KorvaCompFrameBlocksCreate(128);
      TestTempFolder folder;
      folder.Write("t", std::string(r.temporary.begin() + long(at), r.temporary.end()));
      BufFile* file = BufFileOpen(0, folder.Name("t").c_str(), BUF_FILE_READ_ONLY);
      ASSERT_TRUE(KorvaCompReadBlockRecords(file, blocks));
      at += BufFileTell(file);
      BufFileClose(file);
      KorvaCompFrameBlocksFree(blocks);
    }
  }
}

TEST(KorvaCompFrame, SoundChunkWithTooLongCodesFailsThePass) {
  // Deltas 0 to 31 with Fibonacci counts: the chunk's tree would need a 31-bit code. At 6 MHz the first
  // frame's chunk takes all of them.
  std::vector<uint8_t> samples{128};
  uint32_t a = 1, b = 1;
  // `a` takes the values 1, 1, 2, 3, 5 and so on: b becomes the sum, then b - a gives the old b.
  // The 32 counts add up to 5702886, less than one second at 6 MHz.
  for (uint32_t delta = 0; delta < 32; ++delta, b = a + b, a = b - a)
    for (uint32_t i = 0; i < a; ++i) samples.push_back(uint8_t(samples.back() + delta));
  struct Sound {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
    static uint32_t Read(void* c, uint8_t* out, uint32_t n) {
      auto* s = static_cast<Sound*>(c);
      const uint32_t take = uint32_t(std::min<size_t>(n, s->bytes->size() - s->at));
      std::memcpy(out, s->bytes->data() + s->at, take);
      s->at += take;
      return take;
    }
  } sound{&samples};
  KorvaAudioEncSettings settings;
  settings.level = 0;
  KorvaAudioEnc* audio = KorvaAudioEncCreate({&sound, Sound::Read, nullptr, 6000000, 8, 1, samples.size()}, settings);
  ASSERT_NE(audio, nullptr);
  KorvaRigOptions o = Options(16, 16, 0);
  o.audio = audio;
  KorvaRigResult r;
  EXPECT_FALSE(KorvaRigRun(o, {Noise(16, 16, 1), Noise(16, 16, 2)}, &r));
  KorvaAudioEncFree(audio);
  EXPECT_EQ(r.messages, std::vector<std::string>{"  Complexity error - try compressing with a lower data rate."});
  EXPECT_TRUE(r.shown.size() <= 1);
}

TEST(KorvaCompFrame, WriteErrorOnTheTemporaryFileFailsThePass) {
  std::vector<KorvaRigFrame> frames;
  // Two-colour blocks: 4 bytes each in the records.
  for (uint32_t n = 0; n < 4; ++n) frames.push_back(Noise(256, 256, n, 2));
  // autoKey 100 also keeps promotion messages out of the exact list checked below.
  KorvaRigOptions o = Options(256, 256, -1, 100);
  // On Linux every write to this device fails as if the disk were full. The 4096 blocks of a frame
  // make about 16 KB of records.
  o.temporaryPath = "/dev/full";
  KorvaRigResult r;
  EXPECT_FALSE(KorvaRigRun(o, frames, &r));
  EXPECT_EQ(r.messages, std::vector<std::string>{"Error writing to disk - probably out of disk space."});
  EXPECT_LT(r.shown.size(), 4u);
}

// Odd sizes, windows and budgets: every run ends, and the decoder shows what the first pass kept.
TEST(KorvaCompFrame, BadInputRoundTrips) {
  struct Case {
    const char* name;
    KorvaRigOptions options;
    std::vector<KorvaRigFrame> frames;
  };
  std::vector<Case> cases;
  cases.push_back({"no frames", Options(64, 32, 0), {}});
  cases.push_back({"4 x 4", Options(4, 4, 0), {Noise(4, 4, 1), Noise(4, 4, 2), Noise(4, 4, 3)}});
  cases.push_back({"16384 x 4", Options(16384, 4, 0), {Noise(16384, 4, 1), Noise(16384, 4, 2)}});
  KorvaRigFrame flat = Noise(64, 32, 1);
  std::fill(flat.picture.begin(), flat.picture.end(), 5);
  cases.push_back({"equal blocks", Options(64, 32, 0), {flat, flat, Noise(64, 32, 4), flat}});
  cases.push_back({"noise at -1", Options(64, 32, -1), {Noise(64, 32, 1), Noise(64, 32, 2), Noise(64, 32, 3)}});
  // One more than a signed 32-bit integer can hold.
  cases.push_back({"2^31 bytes a second", Options(64, 32, int64_t(1) << 31), {Noise(64, 32, 1), Noise(64, 32, 2)}});
  cases.push_back({"budget 0", Options(64, 32, 1, 0), {Noise(64, 32, 1), Noise(64, 32, 2), Noise(64, 32, 3)}});
  KorvaRigFrame one = Noise(64, 32, 1);
  one.windowFirst = 200, one.windowCount = 1;
  cases.push_back({"a one-colour window", Options(64, 32, 0), {one, Noise(64, 32, 2), one}});
  // The second frame's window leaves out what the first showed.
  KorvaRigFrame low = Noise(64, 32, 1, 100), high = Noise(64, 32, 2, 100, 150);
  // The window covers 150 to 249, exactly the colours of `high`; the 0 to 99 shown by `low` lie
  // outside it, so those blocks may not be skipped.
  high.windowFirst = 150, high.windowCount = 100;
  cases.push_back({"shown pixels outside the window", Options(64, 32, 0), {low, high, low, high}});
  std::vector<KorvaRigFrame> changing;
  for (uint32_t n = 0; n < 6; ++n) {
    KorvaRigFrame f = Noise(64, 32, n % 2, 40);
    // Rotating by 3 x n bytes moves whole entries: in frame 1, entry 0 holds the former entry 1.
    // Frames two apart thus share their indices but not their colours.
    std::rotate(f.palette.begin(), f.palette.begin() + 3 * n, f.palette.end());
    f.paletteChanged = true;
    changing.push_back(f);
  }
  cases.push_back({"a new palette every frame", Options(64, 32, 0), changing});
  // The same frames with the shortest window and with one longer than the clip, each with a
  // planned key frame and an interval of 2.
  for (uint32_t preview : {1u, 64u}) {
    Case c{preview == 1 ? "a window of 1 frame" : "a window of 64 frames", Options(64, 32, 0), changing};
    c.options.previewFrames = preview;
    c.options.keyFrames = {3};
    c.options.keyFrameEvery = 2;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    KorvaRigResult r;
    ASSERT_TRUE(KorvaRigRun(c.options, c.frames, &r)) << c.name;
    EXPECT_EQ(r.shown.size(), c.frames.size()) << c.name;
    // A search limited to position 0 is a prefix test: promotions are the only messages allowed.
    for (const std::string& m : r.messages) EXPECT_EQ(m.rfind("Auto-key-framing frame ", 0), 0u) << c.name;
    ExpectPlayedAsShown(r);
  }
}

}  // namespace
