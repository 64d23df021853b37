// The second-generation encoder as the compressor library runs it: pans over a photo written to .kv2
// files that the run-time library decodes to exactly the encoder's references, on the caller and on
// decode threads, with frame sizes near their targets; and the inputs at the edges of what it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kivo/encode/kivo2_enc_frame.h"
#include "kivo/encode/kivo2_pan_test_support.h"
#include "kivo/encode/kivo_comp_test_support.h"
#include "kivo/encode/kivo_compressor.h"
#include "platform/test_temp_folder.h"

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
  if (c.keyAt < c.frames) EXPECT_EQ(r.keys[c.keyAt], 1);
  for (uint32_t threads : {0u, 8u}) EXPECT_EQ(Kivo2PanCheckPlayback(path, r, threads), "") << threads << " threads";
  // Delta frames land near the target; the whole run within a fifth of it.
  uint64_t total = 0;
  for (uint32_t n = 0; n < c.frames; ++n) total += r.videoBytes[n];
  const double mean = double(total) / c.frames;
  EXPECT_NEAR(mean, c.target, 0.2 * c.target);
  // Colours under transparent alpha need not be kept in masked-alpha mode.
  if (!(c.flags & KivoCompFlagAlphaWeight))
    for (uint32_t n = 0; n < c.frames; ++n) EXPECT_GT(r.lumaPsnr[n], 25.0) << n;
}

INSTANTIATE_TEST_SUITE_P(
    Pans, Kivo2EncoderPans,
    testing::Values(PanCase{"Opaque", 320, 192, 8, 0, 0, 4, 6000},
                    PanCase{"RealAlpha", 256, 160, 6, KivoCompFlagAlpha | 1, 1, 99, 8000},
                    PanCase{"MaskedAlpha", 256, 160, 6, KivoCompFlagAlpha | KivoCompFlagAlphaWeight, 1, 99, 8000},
                    PanCase{"ConstantAlpha", 256, 160, 5, KivoCompFlagAlpha, 2, 99, 5000}),
    [](const testing::TestParamInfo<PanCase>& info) { return info.param.name; });

}  // namespace
