// "VK2f" files from the test frame writer, played through the run-time library: open (memory image or
// file), decode, next frame; every frame equals the writer's model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo2f_test_frames.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// Empty when the handle's current buffer holds the planes.
std::string CompareCurrent(HKIVO h, const Kivo2FTestPlanes& expected, int planes) {
  const KivoPlane* buffer = h->frameBuffers->buffers[h->frameBuffers->currentBuffer];
  for (int p = 0; p < planes; ++p) {
    // A plane without memory is reported by name, so asking for four planes on a handle opened
    // without alpha fails here instead of reading through null.
    if (!buffer[p].data) return "plane " + std::to_string(p) + " missing";
    // The model's planes have the padded buffer size, 1024x576 for a 1000x562 frame, so the
    // padding is compared too. Going row by row leaves out any bytes between width and pitch.
    for (uint32_t y = 0; y < expected.Height(p); ++y)
      if (std::memcmp(buffer[p].data + size_t(y) * buffer[p].pitch, expected.Row(p, y), expected.Width(p)) != 0)
        return "plane " + std::to_string(p) + " row " + std::to_string(y);
  }
  return "";
}

// Plays the file once round from frame 1. Each later frame is predicted from the one before it, so
// the order matters. A failed ASSERT returns only from this function, and the calling test still
// goes on to close its handle.
void PlayAll(HKIVO h, const Kivo2FTestFile& file, int planes) {
  for (size_t n = 0; n < file.expected.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n + 1));
    // Frame numbers count from 1, the expected planes from 0.
    ASSERT_EQ(h->currentFrame, int32_t(n + 1));
    ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
    ASSERT_EQ(CompareCurrent(h, file.expected[n], planes), "");
    KivoAdvanceFrame(h);
  }
}

TEST(Kivo2FPlayback, WrittenFilesDecodeThroughTheRunTimeLibrary) {
  KivoInstallDecoders();
  // 64x16 and 96x31 have a single macroblock row, which the writer puts into both slices. 1000x562
  // and 200x100 need padding in both directions.
  const struct {
    uint32_t width, height;
    bool alpha;
  } cases[] = {{1280, 720, false}, {1000, 562, true}, {200, 100, false}, {64, 16, true}, {96, 31, false}};
  TestTempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.alpha ? " alpha" : ""));
    Kivo2FTestFrameOptions o;
    o.width = c.width, o.height = c.height, o.alpha = c.alpha, o.seed = c.width + c.height;
    const Kivo2FTestFile file = Kivo2FTestMakeFile(o, 3);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(std::memcmp(file.bytes.data(), "VK2f", 4), 0);
    const uint32_t alphaFlag = c.alpha ? KIVO_OPEN_ALPHA : 0;

    // The memory handles get their own copy, which lives until both of them are closed; file.bytes
    // stays as written for the file on disk.
    std::vector<uint8_t> image = file.bytes;
    HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | alphaFlag, image.size());
    ASSERT_NE(h, nullptr) << KivoLastError();
    ASSERT_NE(h->revisionFDecoder, nullptr);
    EXPECT_EQ(h->slices.sliceCount, 2u);
    PlayAll(h, file, c.alpha ? 4 : 3);
    EXPECT_EQ(h->currentFrame, 1) << "after the last frame comes frame 1";
    KivoClose(h);

    folder.Write("film.kv2", std::string(file.bytes.begin(), file.bytes.end()));
    h = KivoOpen(folder.Name("film.kv2").c_str(), alphaFlag);
    ASSERT_NE(h, nullptr) << KivoLastError();
    PlayAll(h, file, c.alpha ? 4 : 3);
    KivoClose(h);

    if (c.alpha) {  // the same file without an alpha plane in the buffers
      // The video data still carries the alpha plane's bits, so the decoder has to step over them
      // to reach the next macroblock, and the other three planes must come out the same.
      h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.size());
      ASSERT_NE(h, nullptr) << KivoLastError();
      EXPECT_EQ(h->frameBuffers->buffers[0][KIVO_PLANE_ALPHA].data, nullptr);
      PlayAll(h, file, 3);
      KivoClose(h);
    }
  }
}

TEST(Kivo2FPlayback, FramesDecodeOnTheAsynchronousDecodeThreads) {
  KivoInstallDecoders();
  std::vector<uint32_t> threads;
  for (uint32_t n = 0; n < 4; ++n) {
    EXPECT_EQ(KivoStartAsyncThread(n, 0), 1) << KivoLastError();
    threads.push_back(n);
  }
  // One thread, two, and four in mixed order; the last list names more threads than a frame has
  // slices.
  const std::vector<uint32_t> lists[] = {{0}, {0, 1}, {3, 1, 2, 0}};
  TestTempFolder folder;
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "alpha" : "no alpha");
    Kivo2FTestFrameOptions o;
    o.width = 1000, o.height = 562, o.alpha = alpha, o.seed = 41;
    const Kivo2FTestFile file = Kivo2FTestMakeFile(o, 3);
    ASSERT_EQ(file.error, "");
    std::vector<uint8_t> image = file.bytes;
    folder.Write("film.kv2", std::string(file.bytes.begin(), file.bytes.end()));
    const uint32_t alphaFlag = alpha ? KIVO_OPEN_ALPHA : 0;
    // A memory image, and a file read ahead on the read-ahead thread.
    for (HKIVO h : {KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | alphaFlag, image.size()),
                    KivoOpen(folder.Name("film.kv2").c_str(), alphaFlag)}) {
      ASSERT_NE(h, nullptr) << KivoLastError();
      // Each list decodes the frames round once; after the last frame comes the key frame again.
      for (const std::vector<uint32_t>& list : lists)
        for (size_t n = 0; n < file.expected.size(); ++n) {
          SCOPED_TRACE(std::to_string(list.size()) + " threads, frame " + std::to_string(n + 1));
          // Three frames per list bring the handle back to frame 1 before the next list starts.
          ASSERT_EQ(h->currentFrame, int32_t(n + 1));
          ASSERT_EQ(KivoDecodeFrameAsync(h, list.data(), int32_t(list.size())), 1) << KivoLastError();
          // The planes are compared only after the wait has succeeded, since the decode threads
          // write them.
          ASSERT_EQ(KivoDecodeFrameAsyncWait(h, -1), 1);
          ASSERT_EQ(h->errorFlag, 0) << KivoLastError();
          ASSERT_EQ(CompareCurrent(h, file.expected[n], alpha ? 4 : 3), "");
          KivoAdvanceFrame(h);
        }
      KivoClose(h);
    }
  }
  // The threads serve the handles of both passes, so they are stopped after the last handle is
  // closed.
  KivoStopAsyncThreads(threads.data(), int32_t(threads.size()));
}

TEST(Kivo2FPlayback, ARefusedFrameIsBadData) {
  KivoInstallDecoders();
  Kivo2FTestFrameOptions o;
  o.width = 96, o.height = 64;
  const Kivo2FTestFile file = Kivo2FTestMakeFile(o, 2);
  ASSERT_EQ(file.error, "");
  std::vector<uint8_t> image = file.bytes;
  // The handle is opened before the image is changed, because its frame index tells where frame 2
  // starts.
  HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  // Frame 2's frame word (the file has no sound, so its video data starts the frame) gets bit 13,
  // which no frame may have.
  image[(h->frameIndex[1] & ~uint64_t{1}) + 1] |= 0x20;
  // Frame 1 lies before the changed byte and must still decode, which pins the failure below on
  // frame 2.
  EXPECT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
  KivoAdvanceFrame(h);
  EXPECT_EQ(KivoDecodeFrame(h), 0);
  EXPECT_STREQ(KivoLastError(), kKivoBadFrameText);
  EXPECT_NE(h->errorFlag, 0);
  KivoClose(h);
}

TEST(Kivo2FPlayback, DumpToolShowsARevisionFFile) {
  KivoInstallDecoders();
  const std::string tool = std::string(ZEL_BUILD_DIR) + "/testing/kivo_dump_frames";
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "kivo_dump_frames is not built";
  Kivo2FTestFrameOptions o;
  o.width = 200, o.height = 100;
  const Kivo2FTestFile file = Kivo2FTestMakeFile(o, 2);
  ASSERT_EQ(file.error, "");
  TestTempFolder folder;
  folder.Write("film.kv2", std::string(file.bytes.begin(), file.bytes.end()));
  ASSERT_EQ(std::system((tool + " " + folder.Name("film.kv2") + " " + folder.Name("")).c_str()), 0);
  for (int n = 1; n <= 2; ++n) {
    const std::string frame = folder.Read("frame_0000" + std::to_string(n) + ".ppm");
    const std::string header = "P6\n200 100\n255\n";
    // The picture has the frame's own 200x100, not the padded 224x112: 15 header bytes and 60000
    // bytes of samples. The sample values are not compared.
    ASSERT_EQ(frame.size(), header.size() + 200 * 100 * 3);
    EXPECT_EQ(frame.substr(0, header.size()), header);
  }
}

}  // namespace
