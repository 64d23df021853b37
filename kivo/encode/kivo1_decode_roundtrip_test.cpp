// First-generation frames of the test frame writer decode to exactly the writer's model: through the
// run-time library (memory image and file, with and without the alpha plane, all five revisions), as
// two pieces on two threads (also on the asynchronous decode threads), and for the cases the frame
// layout singles out (alpha only, solid alpha, block types used up, a refill count of 187).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "kivo/decode/kivo1_decoder.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo1_test_frames.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// The model's blank pictures and the real frame buffers start from this same byte, so pixels that
// a frame leaves unwritten still compare equal.
constexpr uint8_t kFill = 0x5A;
const char* const kRevisions[] = {"KVOf", "KVOg", "KVOh", "KVOi", "KVOk"};

// Copies the four characters in memory order, giving the value that loading the first four bytes
// of a file would give. The name needs at least four characters.
uint32_t Magic(const char* name) {
  uint32_t m;
  std::memcpy(&m, name, 4);
  return m;
}

// Empty when the planes hold the expected picture; else where they first differ.
std::string Compare(const KivoPlane* planes, const Kivo1ModelPicture& expected, int count) {
  // Planes 0 to 2 are luma and chroma and plane 3 is alpha, so a count of 3 leaves alpha out of
  // the comparison.
  for (int p = 0; p < count; ++p) {
    const Kivo1ModelPlane& e = expected.planes[p];
    if (!planes[p].data) return "plane " + std::to_string(p) + " missing";
    // The size comes from the model and each side steps by its own pitch; padding to the right of
    // the width is not compared.
    for (uint32_t y = 0; y < e.height; ++y)
      for (uint32_t x = 0; x < e.width; ++x)
        if (planes[p].data[size_t(y) * planes[p].pitch + x] != e.Row(y)[x])
          return "plane " + std::to_string(p) + " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                 std::to_string(planes[p].data[size_t(y) * planes[p].pitch + x]) + " for " + std::to_string(e.Row(y)[x]);
  }
  return "";
}

// Fills every plane of every buffer, padding included, as the model's blank pictures are.
void FillBuffers(HKIVO h) {
  // Planes without data are passed over. Planes 1 and 2 take the chroma height, planes 0 and 3 the
  // luma height.
  const KivoFrameBufferDesc* d = h->frameBuffers;
  for (uint32_t b = 0; b < d->bufferCount; ++b)
    for (uint32_t p = 0; p < 4; ++p)
      if (d->buffers[b][p].data)
        std::memset(d->buffers[b][p].data, kFill, size_t(d->buffers[b][p].pitch) * (p == 1 || p == 2 ? d->chromaHeight : d->lumaHeight));
}

// Plays the file once from its first frame. A failed ASSERT leaves this helper but not the calling
// test, which still goes on to close the handle.
void PlayAll(HKIVO h, const Kivo1TestFile& file, int planes) {
  FillBuffers(h);
  for (size_t n = 0; n < file.expected.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n + 1));
    ASSERT_EQ(h->currentFrame, int32_t(n + 1));
    ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
    // The picture is compared before the advance, while the handle still stands on the frame just
    // decoded.
    ASSERT_EQ(Compare(h->frameBuffers->buffers[h->frameBuffers->currentBuffer], file.expected[n], planes), "");
    KivoAdvanceFrame(h);
  }
  // Frames count from 1, and advancing past the last one wraps back to the first.
  EXPECT_EQ(h->currentFrame, 1);
}

Kivo1TestFrameOptions Options(const char* revision, uint32_t width, uint32_t height, bool alpha, uint64_t seed) {
  Kivo1TestFrameOptions o;
  o.width = width, o.height = height, o.magic = Magic(revision), o.alpha = alpha, o.seed = seed;
  return o;
}

TEST(Kivo1Roundtrip, EveryRevisionPlaysThroughTheRunTimeLibrary) {
  KivoInstallDecoders();
  const struct {
    uint32_t width, height;
    bool alpha;
  } sizes[] = {{104, 76, true}, {328, 120, false}, {24, 8, true}, {8, 40, false}};
  TestTempFolder folder;
  // Adds up over all revisions and sizes; the checks after the loops look at the total, so a
  // single file need not contain every form.
  Kivo1TestCoverage all;
  for (const char* revision : kRevisions) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::string(revision) + " " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                   (s.alpha ? " alpha" : ""));
      // The seed mixes size and revision letter, so each file has its own repeatable content:
      // "KVOf" at 104x76 gives 3224 + 76 + 102 = 3402.
      Kivo1TestFrameOptions o = Options(revision, s.width, s.height, s.alpha, s.width * 31 + s.height + revision[3]);
      // Only the 24x8 file has solid alpha; the 104x76 file has alpha without this option.
      o.solidAlpha = s.width == 24;
      const Kivo1TestFile file = Kivo1TestMakeFile(o, 4, kFill, &all);
      ASSERT_EQ(file.error, "");
      ASSERT_EQ(std::memcmp(file.bytes.data(), revision, 4), 0);

      for (const bool withAlpha : {false, true}) {
        if (withAlpha && !s.alpha) continue;
        SCOPED_TRACE(withAlpha ? "opened with alpha" : "opened without alpha");
        const uint32_t flags = withAlpha ? KIVO_OPEN_ALPHA : 0;
        // The library gets a copy of its own, which lives until the handle is closed, while
        // file.bytes remains the source for the file on disk below.
        std::vector<uint8_t> image = file.bytes;
        HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | flags, image.size());
        ASSERT_NE(h, nullptr) << KivoLastError();
        PlayAll(h, file, withAlpha ? 4 : 3);
        KivoClose(h);

        // The same name is written again on every pass, which works because the handle from the
        // pass before is closed by then.
        folder.Write("film.kvo", std::string(file.bytes.begin(), file.bytes.end()));
        h = KivoOpen(folder.Name("film.kvo").c_str(), flags);
        ASSERT_NE(h, nullptr) << KivoLastError();
        PlayAll(h, file, withAlpha ? 4 : 3);
        KivoClose(h);
      }
    }
  }
  // The files went through every block kind and every form the writer has.
  for (int k = 0; k < 12; ++k) EXPECT_GT(all.kinds[k], 0u) << "type " << k;
  // Sub-types 1, 4 and 10 are not asked for here.
  for (int k : {0, 2, 3, 5, 6, 7, 8, 9, 11}) EXPECT_GT(all.subKinds[k], 0u) << "sub-type " << k;
  // These counts depend on what the seeds happen to produce. A change to the sizes, the seed
  // formula or the frame generator can bring one to 0 although the decoder still works.
  EXPECT_GT(all.scaledOdd, 0u);
  EXPECT_GT(all.scaledNarrow, 0u);
  EXPECT_GT(all.scaledLastRow, 0u);
  EXPECT_GT(all.rejectedReferences, 0u);
  EXPECT_GT(all.leftColumnReferences, 0u);
  EXPECT_GT(all.overlongRuns, 0u);
  EXPECT_GT(all.lastPositionColours, 0u);
  EXPECT_GT(all.truncatedResidues, 0u);
  for (int k = 0; k < 3; ++k) EXPECT_GT(all.typeForms[k], 0u) << "type form " << k;
  for (int k = 0; k < 4; ++k) EXPECT_GT(all.runCodes[k], 0u) << "run code " << 12 + k;
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(all.colourForms[k], 0u);
    EXPECT_GT(all.motionForms[k], 0u);
    EXPECT_GT(all.runForms[k], 0u);
    EXPECT_GT(all.dcGroups[k], 0u);
  }
  for (int k = 0; k < 3; ++k) EXPECT_GT(all.closes[k], 0u) << "close " << k;
  EXPECT_GT(all.multiRowChunks, 0u);
  EXPECT_GT(all.solidPlanes, 0u);
  EXPECT_GT(all.firstBitPlanes, 0u);
  int tables = 0;
  for (uint32_t t : all.tables) tables += t > 0;
  EXPECT_GE(tables, 8);
}

// A decoder state and two frame buffers of the model's geometry, decoded directly.
struct DirectDecode {
  // The 64 spare bytes leave room to move the start up to a 64-byte boundary, which takes at most
  // 63.
  std::vector<uint8_t> memory;
  // Points into memory, as the plane pointers in desc point into buffers. A copy of this struct
  // would still refer to the original's storage.
  Kivo1DecoderState* state;
  Kivo1ModelPicture buffers[2];
  KivoFrameBufferDesc desc{};

  DirectDecode(uint32_t width, uint32_t height, bool alpha) : memory(Kivo1DecoderSize(width, height) + 64) {
    // An address 16 past a boundary moves up by 48. The outer % 64 turns the 64 of an already
    // aligned address into 0.
    void* aligned = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64;
    // A constructor cannot use the ASSERT forms, which return from the function, so a failure here
    // is recorded and the test runs on.
    EXPECT_TRUE(Kivo1InitDecoder(aligned, width, height));
    state = static_cast<Kivo1DecoderState*>(aligned);
    desc.bufferCount = 2;
    for (int b = 0; b < 2; ++b) {
      buffers[b] = Kivo1ModelBlankPicture(width, height, kFill);
      // Without alpha, the fourth plane keeps the null data pointer from desc's initialisation.
      for (int p = 0; p < (alpha ? 4 : 3); ++p)
        desc.buffers[b][p] = KivoPlane{buffers[b].planes[p].bytes.data(), 1, buffers[b].planes[p].pitch};
    }
    desc.lumaWidth = buffers[0].planes[0].width, desc.lumaHeight = buffers[0].planes[0].height;
    desc.chromaWidth = buffers[0].planes[1].width, desc.chromaHeight = buffers[0].planes[1].height;
  }
  // flags picks the planes this call decodes, while headerFlags tells what the frame holds. A
  // frame with alpha can therefore be decoded without it, and the two pieces of one frame pass
  // different flags with the same headerFlags.
  void Decode(const std::vector<uint8_t>& video, uint32_t flags, uint32_t headerFlags, uint32_t magic) {
    Kivo1DecodeFrame(state, &desc, video.data(), video.data() + video.size(), flags, headerFlags, magic);
  }
  // The tests put the reference picture in buffer 0 and look for the result in buffer 1.
  const KivoPlane* Written() const { return desc.buffers[1]; }
};

// Luma rows of 11 blocks without scaled ones, block types in refills of 17 rows: 187 values each.
void TypeRefillsOf187(Kivo1TestFramePlan& p) {
  // Scaled blocks are replaced by default ones to keep 11 type values in every row. At 88x136 the
  // luma plane has 88 / 8 = 11 blocks across and 136 / 8 = 17 rows, so one refill of 187 covers
  // all of it.
  for (Kivo1TestBlock& b : p.planes[0].blocks)
    if (b.type == kKivo1TestScaled) b = Kivo1TestBlock{};
  p.planes[0].typeChunkRows = 17;
}

TEST(Kivo1Roundtrip, FrameLayoutCases) {
  struct Case {
    const char* name;
    const char* revision;
    uint32_t width, height;
    uint32_t flags;  // decode flags
    void (*edit)(Kivo1TestFramePlan&);
    // Bit p stands for plane p: 8 is alpha alone, 7 is luma and both chroma planes, 15 is all
    // four. A plane whose bit is clear must keep its earlier content.
    int planes;  // planes that change: bit per plane
  };
  const Case cases[] = {
      {"alpha only (skip luma and chroma)", "KVOi", 64, 48, kKivo1SkipLuma | kKivo1SkipChroma | kKivo1Alpha, nullptr, 8},
      {"alpha only, old layout", "KVOg", 64, 48, kKivo1SkipLuma | kKivo1SkipChroma | kKivo1Alpha, nullptr, 8},
      {"alpha skipped by its size", "KVOk", 64, 48, 0, nullptr, 7},
      {"solid alpha 0x80, luma with a first bit of 1", "KVOk", 64, 48, kKivo1Alpha,
       [](Kivo1TestFramePlan& p) {
         p.planes[3].firstBitSet = true, p.planes[3].solid = 0x80;
         p.planes[0].firstBitSet = true;
       },
       15},
      {"block types used up from the third row", "KVOh", 96, 64, kKivo1Alpha,
       [](Kivo1TestFramePlan& p) {
         // Rows count from 0, so 2 leaves luma its types for two rows and 0 leaves the first
         // chroma plane none. Plane 2 keeps its random plan.
         p.planes[0].typesEndRow = 2, p.planes[1].typesEndRow = 0, p.planes[3].typesEndRow = 1;
       },
       15},
      {"a type refill of 187 values is a count, not an end", "KVOi", 88, 136, kKivo1Alpha, TypeRefillsOf187, 15},
      {"the same refill of 187 in \"KVOk\" (stored as 0)", "KVOk", 88, 136, kKivo1Alpha, TypeRefillsOf187, 15},
      {"motion (0, 0) and (-1, 0) at the left edge", "KVOi", 64, 48, kKivo1Alpha,
       [](Kivo1TestFramePlan& p) {
         for (int q = 0; q < 4; ++q)
           for (size_t i = 0; i < p.planes[q].blocks.size(); ++i) {
             Kivo1TestBlock& b = p.planes[q].blocks[i];
             b = Kivo1TestBlock{};
             b.type = kKivo1TestMotion;
             // Picks the first block of each row except the top one. In a luma plane 64 wide these
             // are blocks 8, 16, 24, 32 and 40. The pixel left of column 0 is the last byte of the
             // row above in memory; in the top row it would lie before the plane.
             const bool left = i % (p.planes[q].width / 8) == 0 && i >= p.planes[q].width / 8;
             b.dx = int8_t(left ? -1 : 0);
           }
       },
       15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kivo1TestFrameOptions o = Options(c.revision, c.width, c.height, true, c.width + c.height);
    Kivo1TestFramePlan plan = Kivo1TestRandomFrame(o);
    if (c.edit) c.edit(plan);
    // The reference is a picture of its own, so that copies show.
    Kivo1ModelPicture reference = Kivo1ModelBlankPicture(c.width, c.height, kFill);
    // Neighbouring bytes differ by 7, so a copy that is off by one pixel gives a different value.
    // Padding is filled too, which gives references past the edge a known content.
    for (Kivo1ModelPlane& p : reference.planes)
      for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = uint8_t(i * 7 + i / p.pitch);
    // Stands for the target buffer before decoding and has to match the fill DirectDecode gives
    // buffer 1, because skipped planes are checked against it.
    const Kivo1ModelPicture before = Kivo1ModelBlankPicture(c.width, c.height, kFill);
    Kivo1TestCoverage coverage;
    std::vector<uint8_t> video;
    Kivo1ModelPicture expected;
    ASSERT_EQ(Kivo1TestWriteFrame(plan, reference, before, &video, &expected, &coverage), "");
    // The writer's counter of 187s is required for "KVOi" alone, since the "KVOk" case stores the
    // same refill as 0.
    if (std::string(c.name).find("187") != std::string::npos && c.revision[3] == 'i') {
      EXPECT_GT(coverage.count187, 0u);
    }
    DirectDecode d(c.width, c.height, true);
    d.buffers[0] = reference;
    // The assignment may have replaced the vectors' storage, so the descriptor has to be pointed
    // at the data again. Pitches stay valid because the size is the same.
    for (int p = 0; p < 4; ++p) d.desc.buffers[0][p].data = d.buffers[0].planes[p].bytes.data();
    d.Decode(video, c.flags | (KivoMagicIsKVOfgh(Magic(c.revision)) ? kKivo1OldBitStream : 0), kKivo1Alpha, Magic(c.revision));
    for (int p = 0; p < 4; ++p) {
      SCOPED_TRACE("plane " + std::to_string(p));
      Kivo1ModelPicture want = before;
      if (c.planes >> p & 1) want.planes[p] = expected.planes[p];
      // Compare starts at index 0, so the plane under test goes into slot 0 on both sides. Its
      // message then says plane 0, and the trace above carries the real number.
      KivoPlane one[4] = {};
      one[0] = d.Written()[p];
      Kivo1ModelPicture single;
      single.planes[0] = want.planes[p];
      EXPECT_EQ(Compare(one, single, 1), "");
    }
  }
}

// A tree code looks at as many bits as the table's longest code, which may load the word after its
// own: a plane whose last read is such a code ends after that word, and the next plane starts there
// (the old layout's chroma, and the second chroma plane in every revision).
TEST(Kivo1Roundtrip, PlanesThatEndOnALookAheadWord) {
  for (const char* revision : {"KVOh", "KVOi"}) {
    SCOPED_TRACE(revision);
    const uint32_t magic = Magic(revision), old = KivoMagicIsKVOfgh(magic) ? kKivo1OldBitStream : 0;
    uint32_t found = 0;
    // Whether a plane ends on such a word depends on the random content, so seeds are tried until
    // the writer has reported four frames with one.
    for (uint64_t seed = 1; seed < 400 && found < 4; ++seed) {
      Kivo1TestFramePlan plan = Kivo1TestRandomFrame(Options(revision, 72, 48, false, seed));
      // For luma, 2 * 72 / 8 = 18 blocks make the last two rows. The start is unsigned, so a plane
      // with less than two rows would wrap it and leave the loop without a pass.
      for (Kivo1TestPlanePlan& p : plan.planes)  // the last rows read nothing but block types
        for (size_t i = p.blocks.size() - 2 * p.width / 8; i < p.blocks.size(); ++i) p.blocks[i] = Kivo1TestBlock{};
      const Kivo1ModelPicture blank = Kivo1ModelBlankPicture(72, 48, kFill);
      Kivo1TestCoverage coverage;
      std::vector<uint8_t> video;
      Kivo1ModelPicture expected;
      ASSERT_EQ(Kivo1TestWriteFrame(plan, blank, blank, &video, &expected, &coverage), "");
      if (!coverage.lookAheadWords) continue;
      ++found;
      DirectDecode d(72, 48, false);
      d.Decode(video, old, 0, magic);
      EXPECT_EQ(Compare(d.Written(), expected, 3), "") << "seed " << seed;
    }
    // Without this check the test would pass even if no seed had produced the case.
    EXPECT_EQ(found, 4u);
  }
}

// Two pieces (luma; chroma and alpha) on two threads write what one call writes, for valid frames and
// for damaged copies of them.
TEST(Kivo1Roundtrip, TwoPiecesOnTwoThreadsEqualOneCall) {
  std::mt19937 rng(7);
  for (const char* revision : kRevisions) {
    SCOPED_TRACE(revision);
    const uint32_t magic = Magic(revision), old = KivoMagicIsKVOfgh(magic) ? kKivo1OldBitStream : 0;
    Kivo1TestFrameOptions o = Options(revision, 120, 72, true, 99 + revision[3]);
    const Kivo1TestFile file = Kivo1TestMakeFile(o, 3, kFill);
    ASSERT_EQ(file.error, "");
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(trial);
      // The reference alternates between the first two frames and the target starts as the third,
      // so both buffers hold real pictures, and damaged streams also start from equal, known
      // content.
      Kivo1ModelPicture reference = file.expected[size_t(trial) % 2];
      const Kivo1ModelPicture before = file.expected[2];
      o.seed = uint64_t(trial) * 31 + 5;
      std::vector<uint8_t> video;
      Kivo1ModelPicture expected;
      ASSERT_EQ(Kivo1TestWriteFrame(Kivo1TestRandomFrame(o), reference, before, &video, &expected), "");
      // Every fourth trial stays intact, which makes 10 of 40.
      const bool damaged = trial % 4 != 0;
      if (damaged) {
        // Flips one to five bits, possibly the same one twice. This comes before the cut, which
        // can leave the stream empty and the modulo without a divisor.
        for (int f = 0; f < 1 + trial % 5; ++f) video[rng() % video.size()] ^= uint8_t(1 << rng() % 8);
        // Rounds the new length down to a multiple of four bytes, so 1003 becomes 1000 and
        // anything below 4 becomes 0.
        if (trial % 3 == 0) video.resize(rng() % video.size() / 4 * 4);
      }
      DirectDecode one(120, 72, true), two(120, 72, true);
      for (DirectDecode* d : {&one, &two}) {
        d->buffers[0] = reference;
        d->buffers[1] = before;
        // Each decoder owns copies of both pictures, so both buffers' pointers are set again after
        // the assignments.
        for (int b = 0; b < 2; ++b)
          for (int p = 0; p < 4; ++p) d->desc.buffers[b][p].data = d->buffers[b].planes[p].bytes.data();
      }
      one.Decode(video, old | kKivo1Alpha, kKivo1Alpha, magic);
      // Both threads share one decoder state and one descriptor, so this relies on the luma piece
      // and the chroma and alpha piece not writing to each other's data. Alpha is left to the
      // second thread, as its flag is absent here.
      std::thread luma([&] { two.Decode(video, old | kKivo1SkipChroma, kKivo1Alpha, magic); });
      std::thread chroma([&] { two.Decode(video, old | kKivo1SkipLuma | kKivo1Alpha, kKivo1Alpha, magic); });
      luma.join();
      chroma.join();
      // Compares whole planes, padding included. A damaged frame has no correct picture to match;
      // it only has to come out the same both ways.
      for (int p = 0; p < 4; ++p) EXPECT_EQ(one.buffers[1].planes[p].bytes, two.buffers[1].planes[p].bytes) << "plane " << p;
      if (!damaged) {
        EXPECT_EQ(Compare(one.Written(), expected, 4), "");
      }
    }
  }
}

// The two pieces of each frame on two of the asynchronous decode threads (with their small stacks, the
// widest frame too), the file read ahead.
TEST(Kivo1Roundtrip, TwoPiecesThroughTheAsynchronousDecode) {
  KivoInstallDecoders();
  const uint32_t threads[] = {0, 1};
  // The threads are started once for all the cases and stopped after the last handle is closed.
  for (uint32_t n : threads) ASSERT_EQ(KivoStartAsyncThread(n, 0), 1) << KivoLastError();
  TestTempFolder folder;
  const struct {
    const char* revision;
    uint32_t width, height;
  } cases[] = {{"KVOh", 328, 184}, {"KVOi", 328, 184}, {"KVOk", 328, 184}, {"KVOk", 16384, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.revision) + " " + std::to_string(c.width));
    // The frame 16384 wide is played for two frames, the others for five.
    const Kivo1TestFile file = Kivo1TestMakeFile(Options(c.revision, c.width, c.height, true, 3), c.width > 1000 ? 2 : 5, kFill);
    ASSERT_EQ(file.error, "");
    folder.Write("film.kvo", std::string(file.bytes.begin(), file.bytes.end()));
    HKIVO h = KivoOpen(folder.Name("film.kvo").c_str(), KIVO_OPEN_ALPHA);
    ASSERT_NE(h, nullptr) << KivoLastError();
    FillBuffers(h);
    for (size_t n = 0; n < file.expected.size(); ++n) {
      SCOPED_TRACE("frame " + std::to_string(n + 1));
      ASSERT_EQ(KivoDecodeFrameAsync(h, threads, 2), 1) << KivoLastError();
      // The pixels and the error flag are written by the decode threads, so neither may be looked
      // at until this wait has returned.
      ASSERT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
      // The start call returns before the pieces are finished, so an error inside one of them
      // shows here and not in its result.
      ASSERT_EQ(h->errorFlag, 0) << KivoLastError();
      ASSERT_EQ(Compare(h->frameBuffers->buffers[h->frameBuffers->currentBuffer], file.expected[n], 4), "");
      KivoAdvanceFrame(h);
    }
    KivoClose(h);
  }
  KivoStopAsyncThreads(threads, 2);
}

}  // namespace
