// Main-format files as the compressor lays them out, opened through the input reader: revision texts,
// HDR, alpha and sound tracks in the record, and the reader's "Kivo to BGRA" pass over decoded frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "filters/frame_job.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo_file_layout.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "media/input.h"
#include "media/input_passes.h"
#include "platform/job_pool.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// A two-frame file of the layout writer with the given flags and sound tracks.
std::string LayoutFile(int32_t version, uint32_t flags, uint32_t trackCount) {
  std::vector<KivoCompTrackEntry> tracks;
  // Each track gets its own format and id, so a swapped or repeated entry would show in the
  // record.
  for (uint32_t t = 0; t < trackCount; ++t) tracks.push_back({0, 0x20000000u + 44100 + t, 7 + t});
  std::vector<uint32_t> index(3, 0);
  KivoCompLayout layout;
  layout.version = version;
  layout.flags = flags;
  layout.width = 640;
  layout.height = 360;
  layout.rateNumerator = 30000;
  layout.rateDenominator = 1001;
  layout.indexFrames = 2;
  layout.tracks = tracks;
  layout.frameIndex = index;
  // Set for every file, flagged or not; the test expects a white level of 1000 only where the HDR
  // flag is given and 0 elsewhere.
  layout.hdrBlock = KivoCompMakeHdrBlock(1000);
  std::vector<uint8_t> image;
  const KivoCompSink sink = KivoCompMemorySink(&image);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and this
  // function returns a string.
  EXPECT_EQ(KivoCompWriteHeader(&layout, sink), KivoCompLayoutOk);
  const std::vector<uint8_t> video(64, 0);
  for (int frame = 0; frame < 2; ++frame)
    EXPECT_EQ(KivoCompAppendFrame(&layout, sink, {}, video, frame == 0), KivoCompLayoutOk);
  EXPECT_EQ(KivoCompRewriteHeader(&layout, sink), KivoCompLayoutOk);
  return std::string(image.begin(), image.end());
}

TEST(InputKivo, RevisionsHdrAlphaAndTracks) {
  TestTempFolder folder;
  // The revision text depends on the flags as well as the version: 210 reads as 2.5 when plain and
  // as 2.6, 2.7 or 2.8 with the colour, HDR or second sound flag. Alpha does not change the text,
  // only the pixel code.
  const struct {
    const char* what;
    int32_t version;
    uint32_t flags, tracks;
    const char* text;
    int32_t hdr, alpha, bits, pixelCode;
  } cases[] = {
      {"first generation", 100, 0, 0, "Kivo 1", 0, 0, 32, FRAME_PIXEL_BGRX8},
      {"first generation with extension", 150, 0, 1, "Kivo 1.1", 0, 0, 32, FRAME_PIXEL_BGRX8},
      {"second generation", 210, 0, 0, "Kivo 2.5", 0, 0, 32, FRAME_PIXEL_BGRX8},
      {"colour block", 210, KivoCompFlagColorBlock, 1, "Kivo 2.6", 0, 0, 32, FRAME_PIXEL_BGRX8},
      {"alpha", 210, KivoCompFlagAlpha, 3, "Kivo 2.5", 0, 1, 32, FRAME_PIXEL_BGRA8},
      {"hdr", 210, KivoCompFlagHdr, 0, "Kivo 2.7", 1, 0, 128, FRAME_PIXEL_BGRX_F32},
      {"hdr and alpha", 210, KivoCompFlagHdr | KivoCompFlagAlpha, 1, "Kivo 2.7", 1, 1, 128, FRAME_PIXEL_BGRA_F32},
      {"sound coding 2", 210, KivoCompFlagSound2, 3, "Kivo 2.8", 0, 0, 32, FRAME_PIXEL_BGRX8},
  };
  for (const auto& c : cases) {
    // Every case reuses the same name, so the record is closed at the end of each round before the
    // file is written again.
    folder.Write("clip.kv2", LayoutFile(c.version, c.flags, c.tracks));
    // Alpha is asked for in all cases, so the pixel code has an alpha channel only where the file
    // has one.
    InputRecord* r = InputOpen(folder.Name("clip.kv2").c_str(), INPUT_WANT_ALPHA, 0, 0, 0, 0, nullptr, 0, nullptr,
                               nullptr, nullptr);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_STREQ(r->formatText, c.text) << c.what;
    EXPECT_EQ(r->hdr, c.hdr) << c.what;
    EXPECT_EQ(r->isFloat, c.hdr) << c.what;
    EXPECT_EQ(r->whiteLevelNits, c.hdr ? 1000 : 0) << c.what;
    EXPECT_EQ(r->hasAlpha, c.alpha) << c.what;
    EXPECT_EQ(r->noAlphaWeight, c.alpha ? 0 : 1) << c.what;
    EXPECT_EQ(r->sourceBits, c.bits) << c.what;
    EXPECT_EQ(r->outputPixelCode, c.pixelCode) << c.what;
    EXPECT_EQ(r->hasAudio, c.tracks ? 1 : 0) << c.what;
    for (uint32_t t = 0; t < c.tracks; ++t) {
      EXPECT_EQ(r->trackFormats[t], 0x20000000u + 44100 + t) << c.what;
      EXPECT_EQ(r->trackIds[t], 7 + t) << c.what;
    }
    // The entry after the last track must be 0, which with no tracks is the very first entry.
    EXPECT_EQ(r->trackFormats[c.tracks], 0u) << c.what;
    EXPECT_EQ(r->sourceRateNumerator, 30000u);
    EXPECT_EQ(r->sourceRateDenominator, 1001u);
    EXPECT_EQ(r->outputFrameCount, 2u);
    EXPECT_EQ(r->kivo->openedTrackCount, 0u) << "the reader opens no sound track";
    InputClose(r);
  }
}

Kivo2TestPicture Scene(int width, int height, int frame) {
  return Kivo2TestMakePicture(width, height, [frame](int plane, int x, int y) {
    // Samples stay within 68 to 188, so none needs clipping to 8 bits. The pattern moves five
    // columns per frame and its phase differs by plane, which keeps frames and planes distinct.
    return 128 + int(60 * std::sin((x + 5 * frame) * 0.11 + plane) * std::cos(y * 0.13));
  });
}

uint32_t gBands = 0;
// Notes how many items the pass split its work into, then runs the job on the pool as usual. The
// cast relies on the pass handing over a FrameJob.
void CountingDispatcher(FrameJobParticipant participant, void* job) {
  gBands = static_cast<FrameJob*>(job)->itemCount;
  JobsRunAll(participant, job);
}

// A frame of height 33 takes two bands, the second of one row; the pixels are the same without a
// dispatcher and on 1, 2 and 8 pool participants.
TEST(InputKivo, KivoToBgraBands) {
  // Unlike the test above, this one decodes a frame, so the decoders are installed before the file
  // is opened.
  KivoInstallDecoders();
  constexpr int kWidth = 96, kHeight = 33;
  const KivoTestFile file = KivoTestMakeFile(kWidth, kHeight, 2, 10, [](int n) { return Scene(kWidth, kHeight, n); });
  ASSERT_EQ(file.error, "");
  TestTempFolder folder;
  folder.Write("clip.kv2", std::string(file.bytes.begin(), file.bytes.end()));
  InputRecord* r = InputOpen(folder.Name("clip.kv2").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(KivoDecodeFrame(r->kivo), 1) << KivoLastError();
  // 384 bytes of pixels and 16 of padding per row, so a write past the row's end lands in bytes
  // the test can check.
  const int32_t pitch = kWidth * 4 + 16;
  auto convert = [&] {
    // The 0xEE fill marks bytes the conversion never wrote; comparing whole buffers therefore
    // covers the padding too.
    std::vector<uint8_t> pixels(size_t(pitch) * kHeight, 0xEE);
    InputKivoToBgra(r->kivo, pixels.data(), pitch, kHeight);
    return pixels;
  };
  // With no dispatcher the result is the reference for all the pooled runs; they convert the same
  // decoded frame again.
  InputSetParallelFor(nullptr, 1);
  const std::vector<uint8_t> expected = convert();
  // Row 32 is the single row of the second band, which a wrong band count would leave unwritten.
  EXPECT_NE(expected[size_t(pitch) * (kHeight - 1)], 0xEE) << "the last row was converted";
  EXPECT_EQ(expected[kWidth * 4], 0xEE) << "padding untouched";
  const uint32_t poolSize = JobsWorkerCount();
  for (uint32_t workers : {1u, 2u, 8u}) {
    JobsSetWorkerLimit(workers);
    InputSetParallelFor(CountingDispatcher, workers);
    // Repeated because the order in which bands finish can differ from run to run.
    for (int round = 0; round < 10; ++round) ASSERT_EQ(convert(), expected) << workers << " workers";
    // The split follows the height, not the worker count: two bands even with one worker.
    EXPECT_EQ(gBands, 2u);
  }
  // The worker limit and dispatcher are process-wide, so both are put back for tests that run
  // later.
  JobsSetWorkerLimit(poolSize);
  InputSetParallelFor(nullptr, 1);
  InputClose(r);
}

}  // namespace
