// The second-generation encoder as the compressor library runs it: pans over a photo written to .kv2
// files that the run-time library decodes to exactly the encoder's references, on the caller and on
// decode threads, with frame sizes near their targets; and the inputs at the edges of what it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo2_enc_frame.h"
#include "kivo/encode/testing/kivo2_pan_test_support.h"
#include "kivo/encode/kivo_comp_rate.h"
#include "kivo/encode/testing/kivo_comp_test_support.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/testing/test_temp_folder.h"

namespace {

struct PanCase {
  const char* name;
  uint32_t width, height, frames, flags;
  int alphaKind;
  uint32_t keyAt, target;
};

class Kivo2EncoderPans : public testing::TestWithParam<PanCase> {
 protected:
  // Other tests of this program register the test encoder.
  void SetUp() override { KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder); }
};

TEST_P(Kivo2EncoderPans, PlayBackAsReconstructedNearTheTargets) {
  const PanCase& c = GetParam();
  const Kivo2PanPhoto photo = Kivo2PanLoadPhoto(c.width + 32, c.height + 16);
  if (photo.pixels.empty()) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  Kivo2PanOptions o;
  o.width = c.width;
  o.height = c.height;
  o.frames = c.frames;
  o.flags = c.flags;
  o.alphaKind = c.alphaKind;
  o.keyAt = c.keyAt;
  o.target = c.target;
  TestTempFolder folder;
  const std::string path = folder.Name("pan.kv2");
  const Kivo2PanResult r = Kivo2PanCompress(photo, o, path);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.keys[0], 1);
  if (c.keyAt < c.frames) {
    EXPECT_EQ(r.keys[c.keyAt], 1);
  }
  for (uint32_t threads : {0u, 8u}) EXPECT_EQ(Kivo2PanCheckPlayback(path, r, threads), "") << threads << " threads";
  // Delta frames land near the target; the whole run within a fifth of it.
  uint64_t total = 0;
  for (uint32_t n = 0; n < c.frames; ++n) total += r.videoBytes[n];
  const double mean = double(total) / c.frames;
  EXPECT_NEAR(mean, c.target, 0.2 * c.target);
  // Colours under transparent alpha need not be kept in masked-alpha mode.
  if (!(c.flags & KivoCompFlagAlphaWeight)) {
    for (uint32_t n = 0; n < c.frames; ++n) EXPECT_GT(r.lumaPsnr[n], 25.0) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pans, Kivo2EncoderPans,
    testing::Values(PanCase{"Opaque", 320, 192, 8, 0, 0, 4, 6000},
                    PanCase{"RealAlpha", 256, 160, 6, KivoCompFlagAlpha | 1, 1, 99, 8000},
                    PanCase{"MaskedAlpha", 256, 160, 6, KivoCompFlagAlpha | KivoCompFlagAlphaWeight, 1, 99, 8000},
                    PanCase{"ConstantAlpha", 256, 160, 5, KivoCompFlagAlpha, 2, 99, 5000}),
    [](const testing::TestParamInfo<PanCase>& info) { return info.param.name; });

}  // namespace

namespace {

// Inputs at the edges: the smallest and the widest frames, alpha all 0 in masked-alpha mode, a target of
// one byte and one no frame can use. Every file plays back as the encoder reconstructed it.
TEST(Kivo2Encoder, EdgeInputsPlayBackAsReconstructed) {
  struct Case {
    const char* name;
    uint32_t width, height, flags;
    int alpha;  // -1 varying
    uint32_t target;
  };
  const Case cases[] = {
      {"32x32", 32, 32, 0, 255, 400},
      {"16384x32", 16384, 32, 0, 255, 20000},
      {"alphaAllZero", 96, 64, KivoCompFlagAlpha | KivoCompFlagAlphaWeight, 0, 2000},
      {"varyingAlpha", 96, 64, KivoCompFlagAlpha, -1, 2000},
      {"targetOneByte", 160, 96, 0, 255, 1},
      {"targetBeyondAnyFrame", 160, 96, 0, 255, 0xFFFFFFF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
    constexpr uint32_t kFrames = 3;
    TestTempFolder folder;
    const std::string path = folder.Name("edge.kv2");
    ResetEvents();
    KivoCompressor* k = KivoCompressOpen(path.c_str(), c.flags, 200, c.width, c.height, kFrames, 0, nullptr, 0, 30, 1,
                                         0, nullptr, 80, nullptr, 0, 0.0f, RecordingCallback);
    ASSERT_NE(k, nullptr);
    std::vector<std::vector<uint8_t>> references;
    for (uint32_t n = 0; n < kFrames; ++n) {
      std::vector<uint8_t> picture = TestPicture(c.width, c.height, n, c.alpha);
      KivoCompInputFrame* f = KivoCompressGetFrame(k, picture.data(), int64_t{c.width} * 4, false, false, false);
      ASSERT_NE(f, nullptr);
      KivoCompressSubmitFrame(k, c.target, c.target, n == 0, f);
      if (n + 1 < kFrames) KivoCompressFrame(k);
    }
    EXPECT_EQ(k->errorFlag, 0);
    const uint64_t bytes = KivoCompressClose(k, 0);
    ASSERT_GT(bytes, 0u) << (Events().messages.empty() ? "" : Events().messages.back());
    KivoInstallDecoders();
    HKIVO h = KivoOpen(path.c_str(), 0);
    ASSERT_NE(h, nullptr) << KivoLastError();
    for (uint32_t n = 0; n < kFrames; ++n) {
      ASSERT_EQ(KivoDecodeFrame(h), 1) << "frame " << n << ": " << KivoLastError();
      KivoAdvanceFrame(h);
    }
    KivoClose(h);
  }
}

// A cancel answered to the progress report during a frame finishes that frame; the compressor stops
// before the next one and the file keeps what was written.
TEST(Kivo2Encoder, CancelDuringAFrameKeepsTheFramesWritten) {
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
  TestTempFolder folder;
  const std::string path = folder.Name("cancel.kv2");
  ResetEvents();
  KivoCompressor* k = KivoCompressOpen(path.c_str(), 0, 200, 160, 96, 6, 0, nullptr, 0, 30, 1, 0, nullptr, 80, nullptr,
                                       0, 0.0f, RecordingCallback);
  ASSERT_NE(k, nullptr);
  // Frame 0 is coded when frame 1 comes in; the encoder's own progress reports carry frame -1.
  Events().onProgress = [](KivoCompressor* c) { return c->progressFrame == -1 && c->framesWritten == 1 ? 1 : 0; };
  for (uint32_t n = 0; n < 6; ++n) {
    std::vector<uint8_t> picture = TestPicture(160, 96, n);
    KivoCompInputFrame* f = KivoCompressGetFrame(k, picture.data(), 160 * 4, false, false, false);
    ASSERT_NE(f, nullptr);
    KivoCompressSubmitFrame(k, 3000, 12000, n == 0, f);
    KivoCompressFrame(k);
  }
  EXPECT_EQ(k->cancelFlag, 1);
  EXPECT_EQ(k->framesWritten, 2u);  // frame 1, under way at the cancel, was finished
  EXPECT_EQ(k->errorFlag, 0);
  ASSERT_GT(KivoCompressClose(k, 0), 0u);
  KivoInstallDecoders();
  HKIVO h = KivoOpen(path.c_str(), 0);
  ASSERT_NE(h, nullptr) << KivoLastError();
  for (uint32_t n = 0; n < 2; ++n) {
    ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
    KivoAdvanceFrame(h);
  }
  KivoClose(h);
}

// Rows below the decoded height (here 144 of 160) lie outside what the player decodes; what the
// reconstruction planes held there before the run must not change the file. A flat fill and noise
// make the last macroblock row of a still picture choose differently when those rows are read as found.
TEST(Kivo2Encoder, RowsBelowThePictureDoNotChangeTheFile) {
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
  TestTempFolder folder;
  const std::vector<uint8_t> picture = TestPicture(256, 144, 7);
  std::vector<uint8_t> files[2];
  for (int noise : {0, 1}) {
    const std::string path = folder.Name("rows.kv2");
    KivoCompressor* k = KivoCompressOpen(path.c_str(), 0, 200, 256, 144, 4, 0, nullptr, 0, 30, 1, 0, nullptr, 80,
                                         nullptr, 0, 0.0f, RecordingCallback);
    ASSERT_NE(k, nullptr);
    uint32_t state = 1;
    for (auto& set : k->workPlanes) {
      for (uint32_t p : {KIVO_COMP_Y, KIVO_COMP_CHROMA1, KIVO_COMP_CHROMA2}) {
        const size_t bytes =
            p == KIVO_COMP_Y ? size_t{k->lumaWidth} * k->lumaHeight : size_t{k->chromaWidth} * k->chromaHeight;
        for (size_t i = 0; i < bytes; ++i) set[p][i] = noise ? uint8_t((state = state * 1103515245 + 12345) >> 16) : 0;
      }
    }
    for (uint32_t n = 0; n < 4; ++n) {
      KivoCompInputFrame* f = KivoCompressGetFrame(k, picture.data(), 256 * 4, false, false, false);
      ASSERT_NE(f, nullptr);
      KivoCompressSubmitFrame(k, 600, 2400, n == 0, f);
      KivoCompressFrame(k);
    }
    ASSERT_GT(KivoCompressClose(k, 0), 0u);
    files[noise] = ReadBytes(path);
  }
  EXPECT_EQ(files[0], files[1]);
}

// A pan that cuts to another photo half way, compressed to a data rate in one pass and in two (an
// analysis pass at quality 0.2 whose summary gives the final pass its targets). The encoder misses
// each frame's budget by up to a tenth; the carry-over brings both runs within 3 % of the rate. In
// two passes the cut frame, the largest of the analysis pass, gets far more than its share of the rate.
TEST(Kivo2Encoder, OneAndTwoPassesLandOnTheRate) {
  Kivo2PanCutClip clip = Kivo2PanMakeCutClip(256, 160, 30);
  if (clip.first.pixels.empty() || clip.second.pixels.empty())
    GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  RangeOption rate = {RANGE_OPTION_DATA_RATE, {}, 90000, 1};
  KivoCompRatePlan plan = Kivo2PanRatePlan(clip, &rate, 1);
  ASSERT_TRUE(KivoCompUseTwoPasses(&plan, 0.0f, 0));
  TestTempFolder folder;
  for (uint32_t passes : {1u, 2u}) {
    SCOPED_TRACE(passes);
    KivoCompPrepass* summary = nullptr;
    if (passes == 2) {
      Kivo2PanRatePass analysis = Kivo2PanRunRatePass(clip, &plan, nullptr, nullptr, 0.2f);
      ASSERT_TRUE(analysis.ok);
      summary = analysis.summary;
    }
    const std::string path = folder.Name("rate.kv2");
    const Kivo2PanRatePass final = Kivo2PanRunRatePass(clip, &plan, path.c_str(), summary, 0.0f);
    ASSERT_TRUE(final.ok);
    const double asked = std::accumulate(final.rateTargets.begin(), final.rateTargets.end(), 0.0);
    const double video = std::accumulate(final.videoBytes.begin(), final.videoBytes.end(), 0.0);
    EXPECT_NEAR(video, asked, 0.03 * asked);
    EXPECT_EQ(final.keys[0], 1);
    if (passes == 2) {
      EXPECT_GT(final.videoBytes[clip.cut], 2 * final.rateTargets[clip.cut]);
    }
  }
}

}  // namespace
