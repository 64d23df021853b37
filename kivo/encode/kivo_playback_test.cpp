// Frames made by the test frame writer, laid out as a file, played back through the run-time library:
// open, decode and step through the frames, convert to pixels.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo2_test_pictures.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/testing/test_temp_folder.h"

namespace {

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
  const KivoTestFile file = KivoTestMakeFile(kWidth, kHeight, kFrames, 10, [](int n) { return Scene(kWidth, kHeight, n); });
  ASSERT_EQ(file.error, "");
  const std::vector<Kivo2TestPicture>& recon = file.recon;
  std::vector<uint8_t> bytes = file.bytes;
  TestTempFolder folder;
  folder.Write("film.kv2", std::string(bytes.begin(), bytes.end()));
  const std::string path = folder.Name("film.kv2");
  // From memory, and by name read ahead on the read-ahead thread and on this thread.
  struct Way {
    const char* name;
    const void* source;
    uint32_t flags;
  } ways[] = {{"memory image", bytes.data(), KIVO_OPEN_MEMORY_IMAGE},
              {"by name", path.c_str(), 0},
              {"by name, read on this thread", path.c_str(), KIVO_OPEN_NO_IO_THREAD}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    HKIVO h = KivoOpen(way.source, way.flags, bytes.size());
    ASSERT_NE(h, nullptr) << KivoLastError();
    ASSERT_NE(h->secondGenDecoder, nullptr);
    EXPECT_EQ(h->io.threadReads, way.flags == 0 ? 1u : 0u);
    EXPECT_GT(h->slices.sliceCount, 1u);
    EXPECT_EQ(h->frameBuffers->buffers[0][KIVO_PLANE_Y].pitch, 1088u);
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
    // Two passes: the second comes round to frame 1 again after the last.
    for (int n = 0; n < 2 * kFrames; ++n) {
      const int frame = n % kFrames;
      SCOPED_TRACE(frame + 1);
      ASSERT_EQ(h->currentFrame, frame + 1);
      ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
      const KivoPlane* planes = h->frameBuffers->buffers[h->frameBuffers->currentBuffer];
      for (int p = 0; p < 3; ++p) {
        const int rows = p ? (kHeight + 1) / 2 : kHeight, cols = p ? kWidth / 2 : kWidth;
        for (int y = 0; y < rows; ++y)
          ASSERT_EQ(std::memcmp(planes[p].data + size_t(y) * planes[p].pitch, recon[frame].Row(p, y), size_t(cols)), 0)
              << "plane " << p << " row " << y;
      }
      ASSERT_EQ(KivoConvertFrame(h, pixels.data(), kWidth * 4, kHeight, 0, 0, KIVO_SURFACE_BGRA), 0);
      // A pixel in the middle against the double-precision conversion of its (flat-weighted) samples.
      const KivoColourMatrix& m = h->colourMatrix;
      const int x = 501, y = 281;
      const double luma = recon[frame].Row(0, y)[x];
      EXPECT_NEAR(pixels[(size_t(y) * kWidth + x) * 4 + 3], 255, 0);
      for (int ch = 0; ch < 3; ++ch) {
        // Chroma of the pixel by the 9-3-3-1 filter: columns 250 and 251, rows 140 and 141.
        auto up = [&](int plane) {
          auto v = [&](int c) { return 3.0 * recon[frame].Row(plane, 140)[c] + recon[frame].Row(plane, 141)[c]; };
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

  // The dump tool writes one PPM per frame: header and width x height RGB.
  const std::string tool = std::string(ZEL_BUILD_DIR) + "/testing/kivo_dump_frames";
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "kivo_dump_frames is not built";
  ASSERT_EQ(std::system((tool + " " + path + " " + folder.Name("")).c_str()), 0);
  for (int n = 1; n <= kFrames; ++n) {
    struct stat st {};
    ASSERT_EQ(stat(folder.Name("frame_0000" + std::to_string(n) + ".ppm").c_str(), &st), 0);
    EXPECT_EQ(size_t(st.st_size), std::string("P6\n1000 562\n255\n").size() + size_t{kWidth} * kHeight * 3);
  }
}

// At a width that fills its last macroblock, the last column's chroma neighbour lies in the planes'
// padding, which no decode writes: the conversion repeats the last written column instead, so the
// pixels do not depend on what the padding holds.
TEST(KivoPlayback, PaddingBeyondTheDecodedColumnsNeverReachesThePixels) {
  KivoInstallDecoders();
  constexpr int kWidth = 64, kHeight = 34;
  const KivoTestFile file = KivoTestMakeFile(kWidth, kHeight, 1, 10, [](int n) { return Scene(kWidth, kHeight, n); });
  ASSERT_EQ(file.error, "");
  HKIVO h = KivoOpen(file.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, file.bytes.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
  const KivoFrameBufferDesc* desc = h->frameBuffers;
  const KivoPlane* planes = desc->buffers[desc->currentBuffer];
  std::vector<uint8_t> pixels[2];
  for (uint8_t fill : {0, 255}) {
    for (int p = 0; p < 3; ++p) {
      const uint32_t width = p ? desc->chromaWidth : desc->lumaWidth, rows = p ? desc->chromaHeight : desc->lumaHeight;
      if (p) {
        ASSERT_GT(planes[p].pitch, width) << "the test needs chroma padding";
      }
      for (uint32_t y = 0; y < rows; ++y) std::memset(planes[p].data + size_t(y) * planes[p].pitch + width, fill, planes[p].pitch - width);
    }
    std::vector<uint8_t>& out = pixels[fill ? 1 : 0];
    out.resize(size_t{kWidth} * kHeight * 4);
    ASSERT_EQ(KivoConvertFrame(h, out.data(), kWidth * 4, kHeight, 0, 0, KIVO_SURFACE_BGRA), 0);
  }
  EXPECT_EQ(pixels[0], pixels[1]);
  KivoClose(h);
}

// Frames written with smoothing and edge filters (which the writer's own reconstruction leaves out):
// the file maker decodes them, so its recon is what playback gives and delta frames predict from the
// filtered pictures, as a player's do.
TEST(KivoPlayback, FilteredFramesDecodeToTheFileMakersRecon) {
  KivoInstallDecoders();
  constexpr int kWidth = 200, kHeight = 130, kFrames = 3;
  KivoTestFileExtras extras;
  extras.frameOptions = [](int n, Kivo2TestFrameOptions* o) {
    o->strength = 12;
    o->edgeFilters = true;
    for (Kivo2TestMbPlan& mb : o->plan) {
      if (n == 2) mb.kind = kKivo2MbMotionResidual;
      std::fill(mb.vectors, mb.vectors + 4, Kivo2EncVector{4, 2});
    }
  };
  const KivoTestFile file =
      KivoTestMakeFile(kWidth, kHeight, kFrames, 14, [](int n) { return Scene(kWidth, kHeight, n); }, 1, extras);
  ASSERT_EQ(file.error, "");
  HKIVO h = KivoOpen(file.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, file.bytes.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(frame + 1);
    ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
    const KivoPlane* planes = h->frameBuffers->buffers[h->frameBuffers->currentBuffer];
    for (int p = 0; p < 3; ++p) {
      const int rows = p ? (kHeight + 1) / 2 : kHeight, cols = p ? kWidth / 2 : kWidth;
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(std::memcmp(planes[p].data + size_t(y) * planes[p].pitch, file.recon[size_t(frame)].Row(p, y), size_t(cols)), 0)
            << "plane " << p << " row " << y;
    }
    KivoAdvanceFrame(h);
  }
  KivoClose(h);
}

}  // namespace
