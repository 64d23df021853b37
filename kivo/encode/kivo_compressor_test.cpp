// The compressor library with the test encoder: the block arena, what open keeps and refuses, the
// window and the pool, cancel, failures, constant alpha, the analysis pass, and files that the
// run-time library opens with every field as written.
#include "kivo/encode/kivo_compressor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kivo/encode/kivo_comp_arena.h"
#include "kivo/encode/kivo_comp_convert.h"
#include "kivo/encode/testing/kivo_comp_test_support.h"
#include "kivo/encode/kivo_compressor_internal.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// The expected totals follow one rule: a request takes its size rounded up to blocks of 32, then a
// pad of (blocks already queued - its own blocks + 1) mod 32 blocks. The blocks queued before the
// four pushes are 0, 1, 3 and 7, which are the first numbers in the messages below. The pad lies
// behind its request, so a request starts where the total stood before it was pushed.
TEST(KivoCompArena, RequestsAreStaggeredOverTheCacheLineOffsets) {
  // The caller supplies the arena's bookkeeping memory, here with room for 8 requests; uint64_t
  // elements give it 8-byte alignment.
  std::vector<uint64_t> memory(KivoCompArenaBytes(8) / 8);
  KivoCompArena* arena = KivoCompArenaInit(memory.data(), 8);
  struct Main {
    uint64_t header;
    uint8_t* inside;
  };
  uint8_t* first = nullptr;
  uint8_t* second = nullptr;
  uint8_t* fourth = nullptr;
  KivoCompArenaPush(arena, &first, 1);
  EXPECT_EQ(arena->total, 32u) << "1 byte takes 32 and no pad";
  KivoCompArenaPush(arena, &second, 32);
  EXPECT_EQ(arena->total, 96u) << "32 bytes take 32 + 32 x ((1 - 1 + 1) mod 32)";
  // The third request has no local pointer: its target is a field of the main object, whose
  // address isn't known until the allocation, so the request carries the field's offset instead.
  KivoCompArenaPushOffset(arena, offsetof(Main, inside), 100);
  EXPECT_EQ(arena->total, 224u) << "4 blocks of 32 and a pad of (3 - 4 + 1) mod 32 = 0";
  KivoCompArenaPush(arena, &fourth, 1);
  EXPECT_EQ(arena->total, 224u + 32 + 7 * 32) << "a pad of (7 - 1 + 1) mod 32";
  // One allocation serves the main object and the queued requests, and this is the moment the
  // registered pointers are filled. Main takes 16 bytes, rounded to 32, so the addresses below are
  // 32 plus the total before each push: 32 + 0, 32 + 32, 32 + 96 and 32 + 224.
  auto* block = static_cast<uint8_t*>(KivoCompArenaAlloc(arena, sizeof(Main)));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(first, block + 32) << "the main object rounded up to 32 comes first";
  EXPECT_EQ(second, block + 64);
  EXPECT_EQ(reinterpret_cast<Main*>(block)->inside, block + 128) << "the offset form fills a pointer inside the block";
  EXPECT_EQ(fourth, block + 256);
  // The arena is empty again after handing out its block, which lets the rest of the test queue
  // new requests in the same one.
  EXPECT_EQ(arena->total, 0u);
  EXPECT_EQ(arena->pending, 0u);
  // The pointers filled above lie inside this single block, so they end with it and must not be
  // freed on their own.
  MemFree(block);

  // No requests: the rounded main object alone; too many requests or too much memory: null.
  block = static_cast<uint8_t*>(KivoCompArenaAlloc(arena, 33));
  ASSERT_NE(block, nullptr);
  MemFree(block);
  // Nine pushes against a capacity of 8. The push itself gives the caller no sign of this; the
  // failure shows when the block is asked for.
  for (int i = 0; i < 9; ++i) KivoCompArenaPush(arena, &first, 1);
  // Cleared first, so that the check further down can tell that a failed allocation wrote nothing;
  // until here it still holds an address in the freed block.
  first = nullptr;
  EXPECT_EQ(KivoCompArenaAlloc(arena, 8), nullptr) << "a request beyond the capacity";
  // This is 2^63 - 1 bytes. Rounded up to 32 it becomes 2^63, which still fits 64 bits, so the
  // size has to be refused for being too large and not because it wrapped to something small.
  KivoCompArenaPush(arena, &first, ~uint64_t{0} >> 1);
  EXPECT_EQ(KivoCompArenaAlloc(arena, 8), nullptr);
  EXPECT_EQ(first, nullptr) << "pointers are untouched on failure";
  // Without an arena the call is a plain allocation of the main object.
  block = static_cast<uint8_t*>(KivoCompArenaAlloc(nullptr, 40));
  ASSERT_NE(block, nullptr);
  MemFree(block);
}

// Fixture that runs the compressor with the test encoder in both generations. The encoder table,
// the failure threshold and the recorded events live outside the fixture, so they are set before a
// test and put back after it; otherwise one test's settings would reach the next.
class KivoCompressorTest : public testing::Test {
 protected:
  void SetUp() override {
    KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, &kKivoCompTestEncoder);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivoCompTestEncoder);
    // A threshold no frame number can reach, as a file holds at most 1,000,000 frames: the encoder
    // doesn't fail unless a test lowers it.
    KivoCompTestEncoderFailFrom(UINT32_MAX);
    ResetEvents();
  }
  void TearDown() override {
    KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, nullptr);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, nullptr);
    KivoCompTestEncoderFailFrom(UINT32_MAX);
    ResetEvents();
  }

  // The arguments of an open, with defaults that are accepted as they stand, so a test names just
  // what it changes.
  struct Open {
    // Null opens an analysis pass, which writes no file; a name opens a pass that writes one.
    const char* path = nullptr;
    uint32_t flags = 0;
    // Versions from 200 up are second generation, those below are first generation; planes, flags
    // and pixel range depend on it.
    int32_t version = 200;
    uint32_t width = 64, height = 48, frames = 10;
    std::vector<uint8_t> text;
    int32_t keyInterval = 0;
    uint32_t numerator = 30, denominator = 1;
    std::vector<KivoCompSoundTrack> tracks;
    uint32_t maxNits = 1000;
    const uint8_t* colour = nullptr;
    uint32_t keyRate = 0;
  };
  // The text length and the track count are taken from the vectors, so a test can't pass a count
  // that disagrees with its data.
  static KivoCompressor* OpenWith(const Open& o) {
    return KivoCompressOpen(o.path, o.flags, o.version, o.width, o.height, o.frames, uint32_t(o.text.size()),
                            o.text.data(), o.keyInterval, o.numerator, o.denominator, uint32_t(o.tracks.size()),
                            o.tracks.data(), o.maxNits, o.colour, o.keyRate, 0.0f, RecordingCallback);
  }

  TestTempFolder folder;
};

TEST_F(KivoCompressorTest, OpenKeepsTheWorkedExamples) {
  // The fields up to maxNits are what the caller asks for, those from sliceCode on are what the
  // compressor must keep. Slice codes 0, 1, 2 and 3 mean 2, 3, 4 and 8 slices, and a low picture
  // lowers the code asked for. Rates are reduced to lowest terms (50/2 becomes 25/1, 60000/1001
  // stays), and the brightness is held between 80 and 10000 nits (40 becomes 80, 20000 becomes
  // 10000).
  struct Case {
    const char* name;
    uint32_t flags, height, numerator, denominator, maxNits;
    uint32_t sliceCode, keptNumerator, keptDenominator, keptNits;
  } cases[] = {
      {"481 lines keep 8 slices", 3, 481, 60000, 1001, 40, 3, 60000, 1001, 80},
      {"480 lines give 4 slices", 3, 480, 50, 2, 20000, 2, 25, 1, 10000},
      {"224 lines give 3 slices", 3, 224, 30, 1, 80, 1, 30, 1, 80},
      {"160 lines give 2 slices", 3, 160, 24000, 1001, 10000, 0, 24000, 1001, 10000},
      {"2 slices asked", 0, 1080, 120, 4, 500, 0, 30, 1, 500},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Open o;
    o.flags = k.flags;
    o.height = k.height;
    o.numerator = k.numerator;
    o.denominator = k.denominator;
    o.maxNits = k.maxNits;
    KivoCompressor* c = OpenWith(o);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->sliceCode, k.sliceCode);
    EXPECT_EQ(c->rateNumerator, k.keptNumerator);
    EXPECT_EQ(c->rateDenominator, k.keptDenominator);
    EXPECT_EQ(c->maxNits, k.keptNits);
    // Second-generation heights are padded to a multiple of 32, so 1080 lines need 1088; the
    // chroma planes then have exactly half as many, 544.
    EXPECT_EQ(c->lumaHeight % 32, 0u);
    EXPECT_EQ(c->chromaHeight * 2, c->lumaHeight);
    EXPECT_EQ(c->deblockCode, 0xC000u) << "an analysis pass does not deblock";
    // An analysis pass has no file whose size could be returned, so 0 is the normal result here
    // and no sign of failure.
    EXPECT_EQ(KivoCompressClose(c, 0), 0u);
  }

  // Flags by generation; the key bonus of a key rate.
  Open o;
  o.version = 150;
  // Sets bits that a first-generation file can't carry, and the whole top byte as well, to see
  // that they are dropped. The expected value below is built without the top byte.
  o.flags = 0x35EC007 | 0xFF000000;
  o.width = 33;
  o.height = 17;
  o.keyRate = 2;
  KivoCompressor* c = OpenWith(o);
  ASSERT_NE(c, nullptr);
  // By hand: 0x35EC007 and 0xFCFF3FF8 share 0x5E0000, taking out 0x40000 leaves 0x5A0000, and the
  // compressor adds 0x10, which gives 0x5A0010.
  EXPECT_EQ(c->flags, (0x35EC007u & 0xFCFF3FF8 & ~0x40000u) | 0x10) << "first generation: no slices, HDR, VAQ, deblocking or sound coding 2";
  EXPECT_EQ(c->lumaWidth, 40u);
  EXPECT_EQ(c->chromaWidth, 24u) << "(33 + 1) / 2 rounded up to 8";
  EXPECT_EQ(c->chromaHeight, 16u);
  // The figure is denominator x key rate / numerator + 1 in whole numbers: 2 / 30 is 0, so the
  // bonus is 1.
  EXPECT_EQ(c->keyBonus, 1u) << "1 x 2 / 30 + 1";
  KivoCompressClose(c, 1);
  uint8_t colour[24] = {1, 2, 3};
  o = Open{};
  o.version = 201;
  o.flags = 0x20000 | 0x40000;
  o.colour = colour;
  c = OpenWith(o);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags, 0x40000u | 0x10000) << "second generation: no grayscale; colour information replaces full range";
  KivoCompressClose(c, 1);
}

TEST_F(KivoCompressorTest, BadInputIsRefusedWithAMessageAndNoFile) {
  std::string out = folder.Name("out.kv2");
  KivoCompSoundTrack tone{1, 44100, 16, 2, 4, nullptr, nullptr};
  // Makes a list of one track that differs from the valid one in the values given. Mind the order
  // of the arguments: channels come before bits here, while the initialiser above has the 16 bits
  // before the 2 channels.
  auto track = [&tone](uint32_t rate, uint32_t channels, uint32_t bits, int32_t level) {
    KivoCompSoundTrack t = tone;
    t.sampleRate = rate;
    t.channels = channels;
    t.bits = bits;
    t.level = level;
    return std::vector<KivoCompSoundTrack>{t};
  };
  struct Case {
    const char* name;
    // A std::function and not a function pointer, because some of the changes capture the valid
    // track or the helper above. The colour array in the last case is static since its address is
    // used after the change has returned.
    std::function<void(Open&)> change;
    const char* message;  // start of the message
  } cases[] = {
      {"width 0", [](Open& o) { o.width = 0; }, "Kivo video must be between 1 and 16384 pixels"},
      {"height 16385", [](Open& o) { o.height = 16385; }, "Kivo video must be between 1 and 16384 pixels"},
      {"rate 0/0", [](Open& o) { o.numerator = o.denominator = 0; }, "The frame rate needs a nonzero"},
      {"rate 1/0", [](Open& o) { o.denominator = 0; }, "The frame rate needs a nonzero"},
      {"rate 0/30", [](Open& o) { o.numerator = 0; o.denominator = 30; }, "The frame rate needs a nonzero"},
      {"rate above 10000", [](Open& o) { o.numerator = 20002; o.denominator = 2; }, "The frame rate must not be above"},
      {"no frames", [](Open& o) { o.frames = 0; }, "A Kivo file holds between 1 and 1,000,000 frames."},
      {"too many frames", [](Open& o) { o.frames = 1000001; }, "A Kivo file holds between 1 and 1,000,000 frames."},
      {"257 tracks", [&tone](Open& o) { o.tracks.assign(257, tone); }, "A Kivo file holds at most 256 sound tracks."},
      {"a 96 kHz track", [&](Open& o) { o.tracks = track(96000, 2, 16, 4); }, "Sound track 1 is at 96000 Hz"},
      {"a track without rate", [&](Open& o) { o.tracks = track(0, 2, 16, 4); }, "Sound track 1 has no sample rate."},
      {"three channels", [&](Open& o) { o.tracks = track(44100, 3, 16, 4); }, "Sound track 1 must have 1 or 2 channels."},
      {"12 bits", [&](Open& o) { o.tracks = track(44100, 2, 12, 4); }, "Sound track 1 must have 8 or 16 bits"},
      {"negative level", [&](Open& o) { o.tracks = track(44100, 2, 16, -1); }, "Sound track 1 has a negative"},
      {"text of 1021 bytes", [](Open& o) { o.text.assign(1021, 'x'); }, "The user text of a Kivo file is at most 1020"},
      {"HDR with colour", [](Open& o) { static uint8_t colour[24]; o.flags = 4; o.colour = colour; }, "HDR video can't carry"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ResetEvents();
    Open o;
    o.path = out.c_str();
    k.change(o);
    EXPECT_EQ(OpenWith(o), nullptr);
    // Exactly one message: the open stops at the first thing it refuses, and a caller isn't told
    // twice.
    ASSERT_EQ(Events().messages.size(), 1u);
    // rfind with position 0 tests that the text starts with the given words; the message may go on
    // with details.
    EXPECT_EQ(Events().messages[0].rfind(k.message, 0), 0u) << Events().messages[0];
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
  }

  // Output folders that cannot take the file.
  std::vector<std::string> folders = {folder.Name("missing/out.kv2"), "/proc/zel-out.kv2", ""};
  std::filesystem::create_directory(folder.path / "readonly");
  // Without write permission a folder accepts no new file, except from root, hence the test of the
  // user id on the next line.
  chmod(folder.Name("readonly").c_str(), 0555);
  if (geteuid() != 0) folders.push_back(folder.Name("readonly/out.kv2"));  // root writes anyway
  for (const std::string& path : folders) {
    SCOPED_TRACE(path);
    ResetEvents();
    Open o;
    o.path = path.c_str();
    EXPECT_EQ(OpenWith(o), nullptr);
    ASSERT_EQ(Events().messages.size(), 1u);
    EXPECT_EQ(Events().messages[0].rfind("Couldn't create temporary file.", 0), 0u);
    // The general failure message lists possible reasons, and this word comes from that list. The
    // long-name case below compares the whole text, so the list can't appear there.
    EXPECT_NE(Events().messages[0].find("CD-ROM"), std::string::npos) << Events().messages[0];
  }
  chmod(folder.Name("readonly").c_str(), 0755);

  // A name the file system takes, but not with ".tmp" added: the message says so, not the reasons above.
  ResetEvents();
  // 4 + 246 + 4 = 254 characters fit the usual limit of 255 for one name, but the 4 of ".tmp" make
  // 258, so creating the temporary file fails although the output name itself is fine.
  const std::string longName = folder.Name("New_" + std::string(246, 'n') + ".kv2");  // 254 characters
  Open o;
  o.path = longName.c_str();
  EXPECT_EQ(OpenWith(o), nullptr);
  ASSERT_EQ(Events().messages.size(), 1u);
  EXPECT_EQ(Events().messages[0],
            "Couldn't create temporary file.\n\nThe output filename is too long: with \".tmp\" added it is longer than "
            "the file system allows. Choose a shorter output filename.");
}

// A frame takes three calls: GetFrame converts the pixels into a pooled buffer, SubmitFrame moves
// it into the window, and CompressFrame codes what is ready. Coding trails the input by one frame,
// so that two frames can share their budget, until the announced last frame empties the window.
TEST_F(KivoCompressorTest, TheWindowHoldsTwoFramesAndTheLastFlushes) {
  std::string out = folder.Name("out.kv2");
  // One frame is first and last at once, two fill the window a single time, and five reach the
  // steady state between start and end.
  for (uint32_t frames : {1u, 2u, 5u}) {
    SCOPED_TRACE(frames);
    Open o;
    o.path = out.c_str();
    o.frames = frames;
    KivoCompressor* c = OpenWith(o);
    ASSERT_NE(c, nullptr);
    for (uint32_t n = 0; n < frames; ++n) {
      std::vector<uint8_t> picture = TestPicture(o.width, o.height, n);
      KivoCompInputFrame* f = KivoCompressGetFrame(c, picture.data(), o.width * 4, false, false, false);
      ASSERT_NE(f, nullptr);
      KivoCompressSubmitFrame(c, 1000 + n, 4000, n == 0, f);
      KivoCompressFrame(c);
      EXPECT_LE(c->windowCount, 2u);
      // Frame n is coded once frame n + 1 is in; the last one comes with it.
      uint32_t expected = n + 1 == frames ? frames : n;
      EXPECT_EQ(c->framesWritten, expected) << "after frame " << n;
      EXPECT_EQ(c->windowCount, n + 1 == frames ? 0u : 1u);
    }
    // Taking a frame after the last still works; submitting gives the buffer straight back.
    std::vector<uint8_t> picture = TestPicture(o.width, o.height, 99);
    KivoCompInputFrame* f = KivoCompressGetFrame(c, picture.data(), o.width * 4, false, false, false);
    ASSERT_NE(f, nullptr);
    // Submitting normally trades plane buffers between the input frame and a window slot.
    // Remembering the address shows that a late submit leaves the frame's own planes in place.
    uint8_t* planes = f->planes[0];
    // The announced frames are all in, so the window must not accept another; the buffer goes to
    // the head of the free list instead of being lost.
    KivoCompressSubmitFrame(c, 1, 1, 0, f);
    EXPECT_EQ(c->freeFrames, f);
    EXPECT_EQ(f->planes[0], planes) << "no exchange with the window";
    KivoCompressFrame(c);
    EXPECT_EQ(c->framesWritten, frames);
    EXPECT_GT(KivoCompressClose(c, 0), 0u);

    HKIVO h = KivoOpen(out.c_str(), 0);
    ASSERT_NE(h, nullptr) << KivoLastError();
    EXPECT_EQ(h->frameCount, frames);
    std::vector<FrameBytes> split;
    ASSERT_TRUE(SplitFrames(ReadBytes(out), h->frameIndex, frames, 0, &split));
    for (uint32_t n = 0; n < frames; ++n) {
      EXPECT_TRUE(IsTestPayload(split[n].video, n)) << n;
      // The window's budget is shared by complexity, between the floor of target / 20 and the peak.
      EXPECT_GE(split[n].video.size(), (1000 + n) / 20) << n;
      EXPECT_LE(split[n].video.size(), 4000u) << n;
      // The lowest bit of an index entry marks a key frame; only frame 0 asked to be one.
      EXPECT_EQ((h->frameIndex[n] & 1) != 0, n == 0) << "key frame " << n;
    }
    KivoClose(h);
  }
}

TEST_F(KivoCompressorTest, KeyFramesFromRequestsIntervalAndEncoder) {
  std::string out = folder.Name("keys.kv2");
  Open o;
  o.path = out.c_str();
  o.frames = 9;
  o.keyInterval = 4;
  KivoCompressor* c = OpenWith(o);
  ASSERT_NE(c, nullptr);
  FeedFrames(c, o.width, o.height, o.frames, 500);
  ASSERT_GT(KivoCompressClose(c, 0), 0u);
  HKIVO h = KivoOpen(out.c_str(), 0);
  ASSERT_NE(h, nullptr) << KivoLastError();
  std::string keys;
  // Reads the key bit of the nine index entries into a string, so a failure shows the whole
  // pattern at once. An interval of 4 puts the keys at frames 0, 4 and 8.
  for (uint32_t n = 0; n < 9; ++n) keys += (h->frameIndex[n] & 1) ? 'K' : '-';
  EXPECT_EQ(keys, "K---K---K") << "a key frame restarts the countdown of 4";
  KivoClose(h);
}

TEST_F(KivoCompressorTest, CancelFromTheCallbackKeepsTheFileSoFar) {
  std::string out = folder.Name("cancel.kv2");
  folder.Write("cancel.kv2", "previous output");
  Open o;
  o.path = out.c_str();
  o.frames = 20;
  KivoCompressor* c = OpenWith(o);
  ASSERT_NE(c, nullptr);
  // A nonzero result from the progress callback asks to cancel. It comes while frame 6 is being
  // coded.
  Events().onProgress = [](KivoCompressor* c) { return c->progressFrame == 6 ? 1 : 0; };
  FeedFrames(c, o.width, o.height, o.frames, 700);
  // Frames 0 to 6 make seven. Frame 6 could be coded because frame 7 had been submitted, so frame
  // 7 is the one left in the window below and never reaches the file.
  EXPECT_EQ(c->framesWritten, 7u) << "the frame under way is finished";
  EXPECT_EQ(c->windowCount, 1u);
  // Closing with 0 keeps what was written even after a cancel from the callback; closing with 1
  // throws the file away, as the next test shows.
  uint64_t size = KivoCompressClose(c, 0);
  EXPECT_EQ(size, std::filesystem::file_size(out));
  EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  HKIVO h = KivoOpen(out.c_str(), 0);
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_EQ(h->frameCount, 7u);
  // The index was laid out for the 20 frames announced at open and keeps that size, while the
  // frame count tells how many entries are in use. A reader must go by the count.
  EXPECT_EQ(h->indexEntries, 20u);
  KivoClose(h);
}

TEST_F(KivoCompressorTest, AbandonedFilesLeaveThePreviousOutput) {
  std::string out = folder.Name("keep.kv2");
  // How many of the 6 announced frames are fed, from which frame the encoder fails, and the
  // argument to close. In the last case frames 0 to 4 are fed, so frame 4 waits in the window for
  // a successor that doesn't come; close codes it, and the failure shows up there.
  struct Case {
    const char* name;
    uint32_t frames, failFrom;
    int32_t cancel;
  } cases[] = {
      {"close with cancel", 6, UINT32_MAX, 1},
      {"cancel before the first frame", 0, UINT32_MAX, 1},
      {"no frame at all", 0, UINT32_MAX, 0},
      {"encoder fails", 6, 3, 0},
      {"encoder fails on the last frame at close", 5, 4, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    folder.Write("keep.kv2", "previous output");
    KivoCompTestEncoderFailFrom(k.failFrom);
    Open o;
    o.path = out.c_str();
    o.frames = 6;
    KivoCompressor* c = OpenWith(o);
    ASSERT_NE(c, nullptr);
    // The compressor works on the temporary file from the moment it opens, which is why the
    // previous output survives all of these endings.
    EXPECT_TRUE(std::filesystem::exists(out + ".tmp"));
    FeedFrames(c, o.width, o.height, k.frames, 300);
    EXPECT_EQ(KivoCompressClose(c, k.cancel), 0u);
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
    EXPECT_EQ(folder.Read("keep.kv2"), "previous output");
  }
}

TEST_F(KivoCompressorTest, AFailedRenameKeepsBothFiles) {
  // A folder under the output name cannot be replaced by a file.
  std::string out = folder.Name("taken.kv2");
  std::filesystem::create_directory(out);
  Open o;
  o.path = out.c_str();
  o.frames = 2;
  KivoCompressor* c = OpenWith(o);
  ASSERT_NE(c, nullptr);
  FeedFrames(c, o.width, o.height, 2, 300);
  // Zero although the data are complete: the return value speaks of the output name. Unlike an
  // abandoned file, the temporary one must not be deleted here, since it holds the finished work.
  EXPECT_EQ(KivoCompressClose(c, 0), 0u);
  ASSERT_EQ(Events().messages.size(), 1u);
  EXPECT_EQ(Events().messages[0], "Kivo couldn't overwrite, '" + out + "', so the new Kivo file is called: '" + out + ".tmp'.");
  EXPECT_TRUE(std::filesystem::is_directory(out));
  HKIVO h = KivoOpen((out + ".tmp").c_str(), 0);
  ASSERT_NE(h, nullptr) << "the new file stays whole under the temporary name";
  EXPECT_EQ(h->frameCount, 2u);
  KivoClose(h);
}

TEST_F(KivoCompressorTest, LongPathsAreKeptWhole) {
  std::filesystem::path deep = folder.path;
  // Five folder names of 60 characters pass 300 in total, while each single name stays well within
  // the limit for one name.
  for (int i = 0; i < 5; ++i) deep /= std::string(60, char('a' + i));
  std::filesystem::create_directories(deep);
  std::string out = (deep / "out.kv2").string();
  ASSERT_GT(out.size(), 300u) << "longer than the 256-byte fields of old";
  Open o;
  o.path = out.c_str();
  o.frames = 1;
  KivoCompressor* c = OpenWith(o);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->outputPath), out);
  EXPECT_EQ(std::string(c->tempPath), out + ".tmp");
  FeedFrames(c, o.width, o.height, 1, 300);
  EXPECT_GT(KivoCompressClose(c, 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(KivoCompressorTest, ConstantAlphaTurnsTheAlphaPlaneOff) {
  std::string out = folder.Name("alpha.kv2");
  // 200 gives all pixels the same alpha, -1 makes it vary.
  for (int alpha : {200, -1}) {
    SCOPED_TRACE(alpha);
    ResetEvents();
    Open o;
    o.path = out.c_str();
    o.flags = KivoCompFlagAlpha | 1;
    o.height = 128;  // sliced as the table says (96 lines and fewer decode as one slice)
    o.frames = 4;
    KivoCompressor* c = OpenWith(o);
    ASSERT_NE(c, nullptr);
    FeedFrames(c, o.width, o.height, o.frames, 400, alpha);
    ASSERT_GT(KivoCompressClose(c, 0), 0u);
    std::vector<uint8_t> file = ReadBytes(out);
    HKIVO h = KivoOpen(out.c_str(), 0);
    ASSERT_NE(h, nullptr) << KivoLastError();
    bool constant = alpha >= 0;
    EXPECT_EQ((h->headerFlags & KivoCompFlagAlpha) != 0, !constant);
    // The slice table keeps its reserved space, ending right before the track tables: two slices of
    // three values behind 4 zero bytes once alpha is dropped, else of four.
    uint64_t trackTables = 44 + 4 + uint64_t{h->headerFlags >> 24} * 4;
    EXPECT_EQ(Le32(file, trackTables - 4), Le32({'A', 'C', 'M', 'X'}, 0));
    // Space is reserved at open, before it is known whether alpha is constant: 4 + 2 slices x 4
    // values x 2 bytes + 4 = 24 bytes. With three values the table needs 4 + 12 + 4 = 20, so it
    // moves back against the track tables and leaves 4 zero bytes in front.
    EXPECT_EQ(Le32(file, trackTables - 24), constant ? 0u : 0x05040200u);
    // With varying alpha this word already belongs to the slice sizes, whose values aren't fixed,
    // so it is compared with itself and checks nothing in that round.
    EXPECT_EQ(Le32(file, trackTables - 20), constant ? 0x05030200u : Le32(file, trackTables - 20));
    // 0xFFFFFFFF marks a plane without sizes in the table; entry 3 x 13 is the first one for
    // alpha.
    EXPECT_EQ(h->sliceLimits[3 * 13] == 0xFFFFFFFFu, constant) << "alpha sizes only with alpha";
    EXPECT_NE(h->sliceLimits[0], 0xFFFFFFFFu);
    KivoClose(h);
    if (constant) {
      ASSERT_EQ(Events().messages.size(), 1u);
      EXPECT_EQ(Events().messages[0].rfind("@The input file had a constant alpha value (value 200)", 0), 0u);
    } else {
      EXPECT_TRUE(Events().messages.empty());
    }
  }
}

TEST_F(KivoCompressorTest, TextOf1000BytesLeavesNoRoomForTheSliceTable) {
  std::string out = folder.Name("text.kv2");
  for (size_t length : {size_t{0}, size_t{13}, size_t{1000}}) {
    SCOPED_TRACE(length);
    Open o;
    o.path = out.c_str();
    o.flags = 3 | KivoCompFlagAlpha;
    o.height = 720;
    o.frames = 3;
    for (size_t i = 0; i < length; ++i) o.text.push_back(uint8_t('a' + i % 26));
    KivoCompressor* c = OpenWith(o);
    ASSERT_NE(c, nullptr);
    // The word count has one byte, so text and table together may take 255 x 4 = 1020 bytes. The
    // table takes 72, and 1000 + 72 is too much, so the table gives way to the text.
    EXPECT_EQ(c->layout.sliceTableReserved, length == 1000 ? 0u : 4u + 8 * 8 + 4) << "8 slices of four values";
    FeedFrames(c, o.width, o.height, 3, 300, -1);
    ASSERT_GT(KivoCompressClose(c, 0), 0u);
    HKIVO h = KivoOpen(out.c_str(), 0);
    ASSERT_NE(h, nullptr) << KivoLastError();
    // 13 bytes of text round up to 4 words and the table adds 18, which makes 22.
    EXPECT_EQ(h->headerFlags >> 24, (length + 3) / 4 + (length == 1000 ? 0 : 72 / 4));
    EXPECT_EQ(std::string(h->extension + 4, h->extension + 4 + length), std::string(o.text.begin(), o.text.end()));
    KivoClose(h);
  }
}

TEST_F(KivoCompressorTest, AnAnalysisPassHandsItsTargetsToTheFinalPass) {
  Open o;
  o.frames = 6;
  o.flags = KivoCompFlagAlpha;
  KivoCompressor* c = OpenWith(o);
  ASSERT_NE(c, nullptr);
  FeedFrames(c, o.width, o.height, o.frames, 900, 77);
  EXPECT_EQ(c->bytesWritten, 6u * 900) << "bytes counted from the first frame, as if written";
  KivoCompPrepass* summary = KivoCompressEndPrepass(c);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(KivoCompressGetPrepassAlpha(summary), 77);
  EXPECT_EQ(KivoCompressGetPrepassMaxNits(summary), 0);
  EXPECT_EQ(summary->keyFlags[0], 1);
  uint64_t summaryTotal = 0;
  for (uint32_t i = 0; i < 6; ++i) summaryTotal += summary->targets[i];
  // The tolerance is one byte of rounding for each of the six frames.
  EXPECT_NEAR(double(summaryTotal), 6 * 900, 6) << "the pass's bytes shared out again";
  ASSERT_EQ(Events().messages.size(), 1u) << "the constant-alpha notice";

  std::string out = folder.Name("final.kv2");
  o.path = out.c_str();
  o.frames = 5;
  c = OpenWith(o);
  // A refused summary stays with the caller, and it is used again for the next compressor.
  EXPECT_EQ(KivoCompressUsePrepass(c, summary), 0) << "frame counts differ";
  KivoCompressClose(c, 1);
  o.frames = 6;
  c = OpenWith(o);
  // Set apart from both the measured 900 and the 1000 fed below, so the size of frame 2 shows
  // which target was followed.
  summary->targets[2] = 2000;
  // Copied now, because close frees the summary before the sizes are compared.
  const uint32_t target3 = summary->targets[3];
  // Once accepted, the summary belongs to the compressor and the caller must not free it.
  EXPECT_EQ(KivoCompressUsePrepass(c, summary), 1);
  EXPECT_EQ(KivoCompressUsePrepass(c, summary), 0) << "one summary only";
  FeedFrames(c, o.width, o.height, o.frames, 1000, 77);
  EXPECT_GT(KivoCompressClose(c, 0), 0u);  // frees the summary
  HKIVO h = KivoOpen(out.c_str(), 0);
  ASSERT_NE(h, nullptr) << KivoLastError();
  std::vector<FrameBytes> split;
  ASSERT_TRUE(SplitFrames(ReadBytes(out), h->frameIndex, 6, 0, &split));
  // The summary's targets weigh the frames, not the caller's; the carry-over takes up the rounding.
  EXPECT_NEAR(double(split[2].video.size()), 2000, 100) << "the summary's target, not the caller's";
  EXPECT_NEAR(double(split[3].video.size()), target3, 100);
  KivoClose(h);

  // The summary functions accept null and give neutral answers, so a caller can pass on the result
  // of a failed pass without checking it.
  EXPECT_EQ(KivoCompressEndPrepass(nullptr), nullptr);
  EXPECT_EQ(KivoCompressGetPrepassAlpha(nullptr), -1);
  EXPECT_EQ(KivoCompressGetPrepassMaxNits(nullptr), 0);
  KivoCompressFreePrepass(nullptr);
}

// Float pixels and HDR compressors take their conversions: an HDR analysis pass measures the float
// peak, fills the high plane, and the planes are those of the conversion with the compressor's
// brightness constants; float white is 255 in full range and 235 in limited range.
TEST_F(KivoCompressorTest, FloatAndHdrPixelsBecomePlanes) {
  Open o;
  o.flags = KivoCompFlagHdr;
  KivoCompressor* c = OpenWith(o);
  ASSERT_NE(c, nullptr);
  std::vector<float> pixels(size_t{o.width} * o.height * 4, 0.5f);
  // The one brighter colour value, in pixel 17, must be found as the peak. Pixel 18 has 50 in its
  // fourth value, which would win if alpha were counted.
  pixels[4 * 17 + 1] = 3.0f;
  pixels[4 * 18 + 3] = 50.0f;  // alpha does not count
  KivoCompInputFrame* f = KivoCompressGetFrame(c, pixels.data(), o.width * 16, false, true, false);
  ASSERT_NE(f, nullptr);
  float peak;
  // The field holds the bits of a float, so they are copied; a numeric conversion would give
  // another value.
  std::memcpy(&peak, &c->measuredPeak, 4);
  EXPECT_EQ(peak, 3.0f) << "an analysis pass measures the peak of HDR input";
  EXPECT_TRUE(Events().messages.empty());
  ASSERT_NE(f->planes[KIVO_COMP_HIGH], nullptr);
  std::vector<uint8_t> planes[3];
  // The same conversion is called directly with the compressor's own sizes and constants. Equal
  // planes show that GetFrame chose this conversion and passed the right arguments; whether the
  // conversion's arithmetic is right is not tested here.
  KivoCompConvertArgs a{};
  for (int p = 0; p < 3; ++p) {
    planes[p].resize(p ? size_t{c->chromaWidth} * c->chromaHeight : size_t{c->lumaWidth} * c->lumaHeight);
    a.planes[p] = planes[p].data();
  }
  std::vector<uint8_t> high(planes[0].size());
  a.planes[KIVO_COMP_HIGH] = high.data();
  a.pixels = pixels.data();
  a.pitchBytes = o.width * 16;
  a.width = o.width, a.height = o.height;
  a.lumaWidth = c->lumaWidth, a.lumaHeight = c->lumaHeight, a.chromaWidth = c->chromaWidth, a.chromaHeight = c->chromaHeight;
  a.invPeak = c->hdrInvPeak, a.scaleT = c->hdrScaleT, a.offsetT = c->hdrOffsetT, a.scaleP = c->hdrScaleP, a.offsetP = c->hdrOffsetP;
  KivoCompConvertFloatHdr(a);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(std::memcmp(f->planes[p], planes[p].data(), planes[p].size()), 0) << p;
  EXPECT_EQ(std::memcmp(f->planes[KIVO_COMP_HIGH], high.data(), high.size()), 0);
  KivoCompressSubmitFrame(c, 0, 0, 0, f);
  KivoCompressClose(c, 1);

  for (int32_t version : {100, 200}) {
    Open sdr;
    sdr.version = version;
    sdr.width = sdr.height = 3;
    KivoCompressor* s = OpenWith(sdr);
    ASSERT_NE(s, nullptr);
    std::vector<float> white(9 * 4, 1.0f);
    KivoCompInputFrame* w = KivoCompressGetFrame(s, white.data(), 3 * 16, false, true, false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->planes[KIVO_COMP_Y][0], version < 200 ? 235 : 255) << version;
    KivoCompressSubmitFrame(s, 0, 0, 0, w);
    KivoCompressClose(s, 1);
  }
}

TEST_F(KivoCompressorTest, EightBitPixelsBecomePlanes) {
  // Pixels are given as blue, green, red, and the first chroma plane is Cr. Pure red in full range
  // gives Y = 0.299 x 255 = 76, Cr = 128 + 127.5 held to 255, and Cb = 128 - 43 = 85. Version 100
  // uses limited range, 101 already uses full range.
  struct Case {
    const char* name;
    int32_t version;
    uint8_t b, g, r;
    uint8_t y, cr, cb;
  } cases[] = {
      {"white, limited range", 100, 255, 255, 255, 235, 128, 128},
      {"black, limited range", 100, 0, 0, 0, 16, 128, 128},
      {"white, full range", 200, 255, 255, 255, 255, 128, 128},
      {"black, full range", 200, 0, 0, 0, 0, 128, 128},
      {"red, full range", 101, 0, 0, 255, 76, 255, 85},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A 1 x 1 picture fills the whole aligned planes.
    Open o;
    o.version = k.version;
    o.width = o.height = 1;
    o.flags = KivoCompFlagAlpha;
    KivoCompressor* c = OpenWith(o);
    ASSERT_NE(c, nullptr);
    uint8_t pixel[4] = {k.b, k.g, k.r, 99};
    KivoCompInputFrame* f = KivoCompressGetFrame(c, pixel, 4, false, false, false);
    ASSERT_NE(f, nullptr);
    // First-generation planes are padded to 8 x 8, second-generation ones to 32 x 32. The loops
    // below go over the padding too, which has to repeat the single pixel.
    EXPECT_EQ(c->lumaWidth * c->lumaHeight, k.version < 200 ? 64u : 1024u);
    for (uint32_t i = 0; i < c->lumaWidth * c->lumaHeight; ++i) {
      ASSERT_EQ(f->planes[KIVO_COMP_Y][i], k.y) << i;
      ASSERT_EQ(f->planes[KIVO_COMP_ALPHA][i], 99) << i;
    }
    for (uint32_t i = 0; i < c->chromaWidth * c->chromaHeight; ++i) {
      ASSERT_EQ(f->planes[KIVO_COMP_CHROMA1][i], k.cr) << i;
      ASSERT_EQ(f->planes[KIVO_COMP_CHROMA2][i], k.cb) << i;
    }
    KivoCompressClose(c, 1);
  }

  // Odd sizes repeat the last column and row; bottom-up rows and red first give the same planes as
  // the picture turned and swapped by hand.
  Open o;
  o.width = 33;
  o.height = 17;
  o.flags = KivoCompFlagAlpha;
  KivoCompressor* c = OpenWith(o);
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> picture = TestPicture(33, 17, 5, -1), flipped(picture.size()), swapped = picture;
  // Row y goes to row 16 - y of the 17 rows, so the bottom-up flag has to undo exactly this.
  for (uint32_t y = 0; y < 17; ++y) std::memcpy(&flipped[(16 - y) * 33 * 4], &picture[y * 33 * 4], 33 * 4);
  for (size_t i = 0; i < swapped.size(); i += 4) std::swap(swapped[i], swapped[i + 2]);
  KivoCompInputFrame* plain = KivoCompressGetFrame(c, picture.data(), 33 * 4, false, false, false);
  KivoCompInputFrame* up = KivoCompressGetFrame(c, flipped.data(), 33 * 4, true, false, false);
  KivoCompInputFrame* red = KivoCompressGetFrame(c, swapped.data(), 33 * 4, false, false, true);
  // A negative pitch walks up from the last row in memory.
  KivoCompInputFrame* negative = KivoCompressGetFrame(c, &flipped[16 * 33 * 4], -33 * 4, false, false, false);
  // The four buffers are held at the same time, so the pool must hand out separate ones; a shared
  // buffer would make the comparison below pass for nothing.
  ASSERT_TRUE(plain && up && red && negative);
  const uint64_t sizes[4] = {uint64_t{c->lumaWidth} * c->lumaHeight, uint64_t{c->chromaWidth} * c->chromaHeight,
                             uint64_t{c->chromaWidth} * c->chromaHeight, uint64_t{c->lumaWidth} * c->lumaHeight};
  for (uint32_t p = 0; p < 4; ++p) {
    for (KivoCompInputFrame* other : {up, red, negative})
      EXPECT_EQ(std::memcmp(plain->planes[p], other->planes[p], sizes[p]), 0) << "plane " << p;
  }
  const uint8_t* y = plain->planes[KIVO_COMP_Y];
  // 33 columns are padded to 64, so column 63 must equal column 32, the last real one; in the same
  // way row 31 must equal row 16.
  EXPECT_EQ(y[5 * c->lumaWidth + 63], y[5 * c->lumaWidth + 32]) << "the last column repeats";
  EXPECT_EQ(y[31 * c->lumaWidth + 7], y[16 * c->lumaWidth + 7]) << "the last row repeats";
  const uint8_t* cr = plain->planes[KIVO_COMP_CHROMA1];
  // The chroma planes have 17 x 9 real samples in 32 x 16, so the far corner repeats the sample in
  // column 16 of row 8.
  EXPECT_EQ(cr[15 * c->chromaWidth + 31], cr[8 * c->chromaWidth + 16]);
  for (KivoCompInputFrame* f : {plain, up, red, negative}) KivoCompressSubmitFrame(c, 0, 0, 0, f);
  KivoCompressClose(c, 1);
}

// Frames kept in an analysis pass come back in a final pass as its own conversion would make them,
// in the order kept; a compressor that converts otherwise (another plane set, other brightness
// constants) or a frame not kept gets none, and room beyond the byte limit is refused.
TEST_F(KivoCompressorTest, KeptFramesComeBackAsTheFinalPassWouldConvertThem) {
  Open o;
  o.width = 33;
  o.height = 17;
  o.frames = 3;
  o.flags = KivoCompFlagAlpha;
  KivoCompressor* analysis = OpenWith(o);
  ASSERT_NE(analysis, nullptr);
  // One frame takes 2 x 64 x 32 for luma and alpha and 2 x 32 x 16 for chroma, 5120 bytes, so
  // three need at least 15360.
  EXPECT_EQ(KivoCompressKeepFrames(analysis, 3, 1000), nullptr) << "three frames take more than 1000 bytes";
  EXPECT_EQ(KivoCompressKeepFrames(analysis, 0, UINT64_MAX), nullptr);
  KivoCompKeptFrames* kept = KivoCompressKeepFrames(analysis, 3, UINT64_MAX);
  ASSERT_NE(kept, nullptr);
  std::vector<std::vector<uint8_t>> pictures;
  for (int n = 0; n < 3; ++n) {
    pictures.push_back(TestPicture(33, 17, n, -1));
    KivoCompInputFrame* f = KivoCompressGetFrame(analysis, pictures.back().data(), 33 * 4, false, false, false);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(KivoCompressKeepFrame(kept, f));
    KivoCompressSubmitFrame(analysis, 0, 0, 0, f);
  }
  KivoCompInputFrame* extra = KivoCompressGetFrame(analysis, pictures[0].data(), 33 * 4, false, false, false);
  EXPECT_FALSE(KivoCompressKeepFrame(kept, extra)) << "the room is full";
  KivoCompressSubmitFrame(analysis, 0, 0, 0, extra);
  EXPECT_EQ(KivoCompressKeptCount(kept), 3u);
  // The kept frames outlive the compressor that made them: they are read below after this close
  // and need their own call to be freed.
  KivoCompressClose(analysis, 1);

  const std::string out = folder.Name("final.kv2");
  o.path = out.c_str();
  KivoCompressor* final = OpenWith(o);
  ASSERT_NE(final, nullptr);
  EXPECT_TRUE(KivoCompressCanUseKept(final, kept));
  const uint64_t luma = uint64_t{final->lumaWidth} * final->lumaHeight;
  const uint64_t chroma = uint64_t{final->chromaWidth} * final->chromaHeight;
  const uint64_t sizes[4] = {luma, chroma, chroma, luma};
  // Read out of order, to show that frames are found by number and that reading one doesn't use it
  // up.
  for (uint32_t n : {2u, 0u, 1u}) {
    KivoCompInputFrame* converted = KivoCompressGetFrame(final, pictures[n].data(), 33 * 4, false, false, false);
    KivoCompInputFrame* back = KivoCompressGetKeptFrame(final, kept, n);
    ASSERT_TRUE(converted && back);
    for (uint32_t p = 0; p < 4; ++p)
      EXPECT_EQ(std::memcmp(converted->planes[p], back->planes[p], sizes[p]), 0) << "frame " << n << " plane " << p;
    KivoCompressSubmitFrame(final, 0, 0, 0, converted);
    KivoCompressSubmitFrame(final, 0, 0, 0, back);
  }
  EXPECT_EQ(KivoCompressGetKeptFrame(final, kept, 3), nullptr) << "a frame not kept";
  KivoCompressClose(final, 1);

  o.flags = 0;
  KivoCompressor* noAlpha = OpenWith(o);
  ASSERT_NE(noAlpha, nullptr);
  EXPECT_FALSE(KivoCompressCanUseKept(noAlpha, kept)) << "no alpha plane";
  EXPECT_EQ(KivoCompressGetKeptFrame(noAlpha, kept, 0), nullptr);
  KivoCompressClose(noAlpha, 1);
  KivoCompressFreeKeptFrames(kept);

  Open hdr;
  hdr.flags = KivoCompFlagHdr;
  KivoCompressor* bright = OpenWith(hdr);
  ASSERT_NE(bright, nullptr);
  // No frame is put in: whether kept frames suit a compressor depends on its plane set and
  // brightness constants, which are recorded when the room is made.
  kept = KivoCompressKeepFrames(bright, 1, UINT64_MAX);
  KivoCompressClose(bright, 1);
  hdr.maxNits = 4000;
  KivoCompressor* brighter = OpenWith(hdr);
  ASSERT_NE(brighter, nullptr);
  EXPECT_FALSE(KivoCompressCanUseKept(brighter, kept)) << "other brightness constants";
  KivoCompressClose(brighter, 1);
  KivoCompressFreeKeptFrames(kept);
  EXPECT_FALSE(KivoCompressCanUseKept(nullptr, nullptr));
  KivoCompressFreeKeptFrames(nullptr);
}

// The compressor command's threads: GetFrame of the next frame on a pool worker while the caller
// codes, and a preview thread asking for checkpoints all the while. The file is the same byte for byte.
TEST_F(KivoCompressorTest, OtherThreadsTakeFramesAndCheckpointMeanwhile) {
  constexpr uint32_t frames = 60, width = 96, height = 64;
  // A silent track makes the compressor call back for sound during the run as well. The reader
  // fills the whole buffer and reports all its bytes, so the sound is the same in each run.
  KivoCompSoundTrack silence{5, 22050, 16, 1, 4, nullptr,
                             [](void*, void*, uint32_t, uint8_t* buffer, uint32_t bytes) {
                               std::memset(buffer, 0, bytes);
                               return bytes;
                             }};
  // Compresses the same pictures with or without the other threads and returns how many
  // checkpoints succeeded.
  auto run = [&](const std::string& out, bool threads) {
    Open o;
    o.path = out.c_str();
    o.width = width;
    o.height = height;
    o.frames = frames;
    o.tracks = {silence};
    KivoCompressor* c = OpenWith(o);
    // ASSERT_NE returns without a value, which doesn't compile in a lambda that returns an int.
    EXPECT_NE(c, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> checkpoints{0};
    std::thread preview;
    if (threads)
      preview = std::thread([&] {
        while (!done) checkpoints += KivoCompressCheckpoint(c);
      });
    // What the job reads and writes. While a job runs it belongs to the worker, so the loop
    // touches it only before the start and after the wait.
    struct Take {
      KivoCompressor* c;
      std::vector<uint8_t> picture;
      KivoCompInputFrame* frame;
    } next{c, TestPicture(width, height, 0), nullptr};
    auto take = [](void* argument, uint32_t) {
      auto* t = static_cast<Take*>(argument);
      t->frame = KivoCompressGetFrame(t->c, t->picture.data(), t->c->width * 4, false, false, false);
    };
    take(&next, 0);
    for (uint32_t n = 0; n < frames; ++n) {
      // Takes the finished frame out before the next job starts, because that job overwrites the
      // field.
      KivoCompInputFrame* frame = next.frame;
      JobsDoneHandle handle = nullptr;
      bool async = false;
      if (n + 1 < frames) {
        next.picture = TestPicture(width, height, n + 1);
        // The picture is stored before the job starts, as the worker reads it at once. If no
        // worker takes the job, the caller converts the frame itself, so the frame order stays the
        // same.
        async = threads && JobsStartAsync(take, &next, &handle);
        if (!async) take(&next, 0);
      }
      KivoCompressSubmitFrame(c, 30000 + 100 * n, 200000, n == 0, frame);
      KivoCompressFrame(c);
      // Without this wait the next round would read the frame pointer, or replace the picture,
      // while the worker is still using them.
      if (async) JobsWait(&handle);
    }
    while (threads && checkpoints == 0) std::this_thread::yield();  // at least one, however loaded the machine
    // The preview thread must be stopped and joined before close, because it keeps calling into
    // the compressor that close ends.
    done = true;
    if (preview.joinable()) preview.join();
    EXPECT_GT(KivoCompressClose(c, 0), 0u);
    return checkpoints.load();
  };
  std::string one = folder.Name("one.kv2"), many = folder.Name("many.kv2");
  run(one, false);
  // The run without threads is the reference; several rounds give the threads a chance to meet at
  // different moments.
  for (int round = 0; round < 3; ++round) {
    int checkpoints = run(many, true);
    EXPECT_GT(checkpoints, 0);
    ASSERT_TRUE(ReadBytes(one) == ReadBytes(many)) << "round " << round;
  }
}

TEST(KivoCompNits, BrightnessFiguresOfTheNotices) {
  // A peak of 1.0 is 80 nits. 1.01 is still taken as SDR white, while 1.02 (81.6 nits) counts as
  // brighter and gets the smallest HDR maximum, 1000. 13.0 is 1040 nits: measured 1000 after
  // rounding to hundreds, with a maximum of 1500 that covers it. Both figures stop at 10000.
  struct Case {
    float peak;
    int32_t maxNits, measured;
  } cases[] = {{1.0f, 80, 80}, {1.01f, 80, 80}, {1.02f, 1000, 80}, {10.0f, 1000, 800}, {13.0f, 1500, 1000}, {100.0f, 8000, 8000},
               {124.9f, 10000, 10000}, {500.0f, 10000, 10000}};
  for (const Case& k : cases) {
    int32_t maxNits, measured;
    KivoCompPeakNits(k.peak, &maxNits, &measured);
    EXPECT_EQ(maxNits, k.maxNits) << k.peak;
    EXPECT_EQ(measured, k.measured) << k.peak;
  }
  EXPECT_EQ(KivoCompHdrByteNits(0, 1000), 0u);
  // The largest HDR byte, 255, stands for a little under the maximum.
  EXPECT_EQ(KivoCompHdrByteNits(255, 1000), 980u);
  EXPECT_EQ(KivoCompHdrByteNits(255, 4000), 3900u);
  uint32_t previous = 0;
  // Over all nonzero bytes the figure may not fall as the byte grows, and it must be round: tens
  // below 1000 nits, hundreds from there on.
  for (uint32_t m = 1; m <= 255; ++m) {
    uint32_t f = KivoCompHdrByteNits(m, 10000);
    EXPECT_GE(f, previous);
    EXPECT_EQ(f % (f < 1000 ? 10 : 100), 0u);
    previous = f;
  }
}

}  // namespace
