// Frames made by the test frame writer decode on the asynchronous decode threads to exactly what the
// caller's own decode gives, whatever the slice count and the threads named, with the file read ahead
// on the read-ahead thread; and the widest frame decodes on a decode thread's own small stack.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo2_test_pictures.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "platform/testing/test_temp_folder.h"

namespace {

Kivo2TestPicture Scene(int width, int height, int frame) {
  return Kivo2TestMakePicture(width, height, [frame](int plane, int x, int y) {
    if (plane) return 128 + int(40 * std::sin((x + 2 * frame) * 0.05 + plane) * std::cos(y * 0.07));
    return 128 + int(90 * std::sin((x + 3 * frame) * 0.031) * std::cos((y - frame) * 0.023)) + (x * y + frame) % 7;
  });
}

// The pictures of a size are made once for all its slice codes.
KivoTestFile MakeFile(int width, int height, int frames, uint32_t sliceCode) {
  static std::map<std::pair<int, int>, std::vector<Kivo2TestPicture>> scenes;
  std::vector<Kivo2TestPicture>& pictures = scenes[{width, height}];
  while (int(pictures.size()) < frames) pictures.push_back(Scene(width, height, int(pictures.size())));
  return KivoTestMakeFile(width, height, frames, 10, [&](int n) { return pictures[size_t(n)]; }, sliceCode);
}

// The decode threads of one test, stopped at its end.
struct DecodeThreads {
  std::vector<uint32_t> all;
  explicit DecodeThreads(uint32_t count) {
    for (uint32_t n = 0; n < count; ++n) {
      EXPECT_EQ(KivoStartAsyncThread(n, 0), 1) << KivoLastError();
      all.push_back(n);
    }
  }
  ~DecodeThreads() { KivoStopAsyncThreads(all.data(), int32_t(all.size())); }
};

// Rows of the current picture's planes, as wide as the frame buffers' planes.
std::vector<uint8_t> CurrentPicture(HKIVO h) {
  const KivoFrameBufferDesc* d = h->frameBuffers;
  std::vector<uint8_t> picture;
  for (uint32_t p = 0; p < 3; ++p) {
    const KivoPlane& plane = d->buffers[d->currentBuffer][p];
    const uint32_t width = p ? d->chromaWidth : d->lumaWidth, height = p ? d->chromaHeight : d->lumaHeight;
    for (uint32_t y = 0; y < height; ++y)
      picture.insert(picture.end(), plane.data + size_t(y) * plane.pitch, plane.data + size_t(y) * plane.pitch + width);
  }
  return picture;
}

TEST(KivoAsyncDecode, EqualsTheCallersDecodeForEverySliceCountAndThreadList) {
  KivoInstallDecoders();
  DecodeThreads threads(64);
  const std::vector<uint32_t> lists[] = {{0}, {0, 1}, {0, 1, 2, 3}, threads.all};
  struct Case {
    int width, height;
    uint32_t sliceCode, slices;
    int frames;
  };
  const Case cases[] = {
      {1000, 96, 1, 1, 3},   {1920, 96, 3, 1, 3},  // under 97 rows: one slice
      {1000, 562, 0, 2, 3},  {1000, 562, 1, 3, 3}, {1000, 562, 2, 4, 3}, {1000, 562, 3, 8, 3},
      {1920, 1080, 0, 2, 2}, {1920, 1080, 1, 3, 2}, {1920, 1080, 2, 4, 2}, {1920, 1080, 3, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.slices) + " slices");
    const KivoTestFile file = MakeFile(c.width, c.height, c.frames, c.sliceCode);
    ASSERT_EQ(file.error, "");
    TestTempFolder folder;
    folder.Write("film.kv2", std::string(file.bytes.begin(), file.bytes.end()));
    HKIVO sync = KivoOpen(file.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, file.bytes.size());
    HKIVO async = KivoOpen(folder.Name("film.kv2").c_str(), 0);  // read ahead on the read-ahead thread
    ASSERT_TRUE(sync && async) << KivoLastError();
    ASSERT_EQ(async->slices.sliceCount, c.slices);
    ASSERT_EQ(async->io.threadReads, 1u);
    // Each list decodes the frames round once; the next list's key frame follows the last delta frame.
    for (const std::vector<uint32_t>& list : lists) {
      SCOPED_TRACE(std::to_string(list.size()) + " threads");
      for (int n = 0; n < c.frames; ++n) {
        SCOPED_TRACE(async->currentFrame);
        ASSERT_EQ(KivoDecodeFrame(sync), 1) << KivoLastError();
        ASSERT_EQ(KivoDecodeFrameAsync(async, list.data(), int32_t(list.size())), 1) << KivoLastError();
        ASSERT_EQ(KivoDecodeFrameAsyncWait(async, -1), 1);
        ASSERT_EQ(async->errorFlag, 0) << KivoLastError();
        ASSERT_EQ(CurrentPicture(async), CurrentPicture(sync));
        EXPECT_EQ(async->frameBuffers->currentBuffer, sync->frameBuffers->currentBuffer);
        EXPECT_EQ(async->frameInBuffers, sync->frameInBuffers);
        EXPECT_EQ(async->framesDone, sync->framesDone);
        EXPECT_EQ(async->lastDecodedFrame, sync->lastDecodedFrame);
        KivoAdvanceFrame(sync);
        KivoAdvanceFrame(async);
        ASSERT_EQ(async->currentFrame, sync->currentFrame);
      }
    }
    KivoClose(sync);
    KivoClose(async);
  }
}

TEST(KivoAsyncDecode, TheWidestFrameDecodesOnADecodeThread) {
  KivoInstallDecoders();
  constexpr int kWidth = 16384, kHeight = 256;
  const KivoTestFile file = MakeFile(kWidth, kHeight, 2, 3);
  ASSERT_EQ(file.error, "");
  HKIVO h = KivoOpen(file.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, file.bytes.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  DecodeThreads threads(1);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n + 1);
    ASSERT_EQ(KivoDecodeFrameAsync(h, threads.all.data(), 1), 1) << KivoLastError();
    ASSERT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
    ASSERT_EQ(h->errorFlag, 0) << KivoLastError();
    const KivoPlane* planes = h->frameBuffers->buffers[h->frameBuffers->currentBuffer];
    for (int p = 0; p < 3; ++p) {
      const int rows = p ? kHeight / 2 : kHeight, cols = p ? kWidth / 2 : kWidth;
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(std::memcmp(planes[p].data + size_t(y) * planes[p].pitch, file.recon[n].Row(p, y), size_t(cols)), 0)
            << "plane " << p << " row " << y;
    }
    KivoAdvanceFrame(h);
  }
  KivoClose(h);
}

}  // namespace
