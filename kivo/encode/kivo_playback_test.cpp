// Frames made by the test frame writer, laid out as a file, played back through the run-time library:
// open, decode and step through the frames, convert to pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo2_test_pictures.h"
#include "kivo/encode/kivo_file_layout.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_revision.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Content that moves a little from frame to frame.
Kivo2TestPicture Scene(int width, int height, int frame) {
  return Kivo2TestMakePicture(width, height, [frame](int plane, int x, int y) {
    if (plane) return 128 + int(40 * std::sin((x + 2 * frame) * 0.05 + plane) * std::cos(y * 0.07));
    return 128 + int(90 * std::sin((x + 3 * frame) * 0.031) * std::cos((y - frame) * 0.023));
  });
}

TEST(KivoPlayback, WrittenFramesDecodeAndConvertThroughTheRunTimeLibrary) {
  KivoInstallDecoders();
  constexpr int kWidth = 1000, kHeight = 562, kFrames = 4;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> index(kFrames + 1);
  KivoCompLayout layout;
  layout.version = 200;
  layout.sliceCode = 1;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.rateNumerator = 25;
  layout.rateDenominator = 1;
  layout.indexFrames = kFrames;
  layout.frameIndex = index;
  const KivoCompSink sink = KivoCompMemorySink(&bytes);
  ASSERT_EQ(KivoCompWriteHeader(&layout, sink), KivoCompLayoutOk);

  // The slices the reader will expect, as frame-writer macroblock rows.
  KivoSliceLayout slices{};
  Kivo2SliceLayout(Le32(bytes, 0), Le32(bytes, 36), kWidth, kHeight, &slices);
  ASSERT_GT(slices.sliceCount, 1u);
  Kivo2TestFrameOptions o;
  o.width = kWidth, o.height = kHeight, o.quantiser = 10;
  for (uint32_t s = 1; s < slices.sliceCount; ++s) o.sliceStartRows.push_back(int(slices.sliceEnds[s - 1] / 32));
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(kWidth, kHeight);

  std::vector<Kivo2TestPicture> recon(kFrames);
  for (int n = 0; n < kFrames; ++n) {
    o.key = n == 0;
    o.plan.assign(size_t(grid.columns) * size_t(grid.rows), {});
    for (size_t i = 0; !o.key && i < o.plan.size(); ++i) {
      Kivo2TestMbPlan& mb = o.plan[i];
      mb.kind = uint8_t(i % 4);  // intra, copy, motion, motion with residual
      if (mb.kind < kKivo2MbMotion) continue;
      for (Kivo2EncVector& v : mb.vectors) v = {int16_t(int(i % 7) - 3), int16_t(int(i % 5) - 2)};
    }
    Kivo2EncFrameOutput out;
    ASSERT_EQ(Kivo2TestWriteFrame(Scene(kWidth, kHeight, n), n ? &recon[n - 1] : nullptr, o, &out, &recon[n]), "");
    ASSERT_EQ(KivoCompAppendFrame(&layout, sink, {}, out.block, o.key), KivoCompLayoutOk);
    // The slice table the header carries: the largest slice sizes per plane.
    for (uint32_t p = 0; p < KivoCompPlaneCount && p < kKivo2Planes; ++p)
      for (uint32_t s = 0; s < slices.sliceCount; ++s) {
        uint32_t& most = layout.sliceMaxBytes[p * KivoCompSliceSlots + s];
        most = std::max(most, out.sliceStats[p][s]);
      }
  }
  ASSERT_EQ(KivoCompRewriteHeader(&layout, sink), KivoCompLayoutOk);

  HKIVO h = KivoOpen(bytes.data(), KIVO_OPEN_MEMORY_IMAGE, bytes.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  ASSERT_NE(h->secondGenDecoder, nullptr);
  EXPECT_EQ(h->frameBuffers->buffers[0][KIVO_PLANE_Y].pitch, 1088u);
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
  for (int n = 0; n < kFrames; ++n) {
    SCOPED_TRACE(n + 1);
    ASSERT_EQ(h->currentFrame, n + 1);
    ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
    const KivoPlane* planes = h->frameBuffers->buffers[h->frameBuffers->currentBuffer];
    for (int p = 0; p < 3; ++p) {
      const int rows = p ? (kHeight + 1) / 2 : kHeight, cols = p ? kWidth / 2 : kWidth;
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(std::memcmp(planes[p].data + size_t(y) * planes[p].pitch, recon[n].Row(p, y), size_t(cols)), 0)
            << "plane " << p << " row " << y;
    }
    ASSERT_EQ(KivoConvertFrame(h, pixels.data(), kWidth * 4, kHeight, 0, 0, KIVO_SURFACE_BGRA), 0);
    // A pixel in the middle against the double-precision conversion of its (flat-weighted) samples.
    const KivoColourMatrix& m = h->colourMatrix;
    const int x = 501, y = 281;
    const double luma = recon[n].Row(0, y)[x];
    EXPECT_NEAR(pixels[(size_t(y) * kWidth + x) * 4 + 3], 255, 0);
    for (int ch = 0; ch < 3; ++ch) {
      // Chroma of the pixel by the 9-3-3-1 filter: columns 250 and 251, rows 140 and 141.
      auto up = [&](int plane) {
        auto v = [&](int c) { return 3.0 * recon[n].Row(plane, 140)[c] + recon[n].Row(plane, 141)[c]; };
        return (3 * v(250) + v(251)) / 16;
      };
      const double value = 256 * m.m[8 + ch] + m.m[12 + ch] * luma + m.m[ch] * up(1) + m.m[4 + ch] * up(2) + 2.0 / 8;
      EXPECT_NEAR(pixels[(size_t(y) * kWidth + x) * 4 + (2 - ch)], std::clamp(std::lround(value), 0L, 255L), 1);
    }
    KivoAdvanceFrame(h);
  }
  EXPECT_EQ(h->currentFrame, 1) << "after the last frame comes frame 1";
  KivoClose(h);
}

}  // namespace
