// Main-format files read frame by frame through the input reader: rate conversion, included frames
// with gaps, progress and cancel, pixels equal to the run-time library's own conversion on any number
// of workers, rewind, alpha, float delivery, HDR frames, the guard over damaged frames, and the
// frame-size block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "filters/testing/transfer_reference.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "media/input.h"
#include "media/input_read.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/testing/self_play_test_file.h"

namespace {

std::vector<std::string> gMessages;
int32_t gCancelAt = -1;  // answer non-zero to the progress line of this output frame (0-based)
int32_t gProgressLines = 0;
int32_t Collect(const char* text, int32_t kind) {
  gMessages.push_back(std::to_string(kind) + " " + text);
  if (kind == 0 && std::strstr(text, " frame ") && std::strstr(text, " of ")) return gProgressLines++ == gCancelAt;
  return 0;
}
void ResetMessages() {
  gMessages.clear();
  gCancelAt = -1;
  gProgressLines = 0;
}
int Count(const std::string& line) {
  int n = 0;
  for (const std::string& m : gMessages) n += m == line;
  return n;
}

Kivo2TestPicture Scene(int width, int height, int frame, bool alpha = false, bool fifth = false) {
  return Kivo2TestMakePicture(
      width, height,
      [frame](int plane, int x, int y) {
        if (plane == 3) return (x * 9 + y * 5 + frame * 13) & 0xFF;
        return 128 + int(60 * std::sin((x + 5 * frame) * 0.11 + plane) * std::cos(y * 0.13));
      },
      alpha, fifth);
}

std::string MakeFile(int width, int height, int frames, bool alpha = false, bool fifth = false,
                     uint32_t rate = 30) {
  KivoTestFileExtras extras;
  extras.rateNumerator = rate;
  const KivoTestFile file = KivoTestMakeFile(
      width, height, frames, 10, [=](int n) { return Scene(width, height, n, alpha, fifth); }, 1, extras);
  EXPECT_EQ(file.error, "");
  return std::string(file.bytes.begin(), file.bytes.end());
}

// Every frame of a file as the run-time library converts it itself: B, G, R, A rows of width x 4.
std::vector<std::vector<uint8_t>> Reference(const std::string& name) {
  std::vector<std::vector<uint8_t>> frames;
  HKIVO h = KivoOpen(name.c_str(), KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_ALPHA);
  EXPECT_NE(h, nullptr) << KivoLastError();
  if (!h) return frames;
  for (uint32_t f = 0; f < h->frameCount; ++f) {
    EXPECT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
    std::vector<uint8_t> pixels(size_t(h->width) * h->height * 4);
    KivoConvertFrame(h, pixels.data(), int32_t(h->width * 4), int32_t(h->height), 0, 0, 5);
    frames.push_back(pixels);
    KivoAdvanceFrame(h);
  }
  KivoClose(h);
  return frames;
}

::testing::AssertionResult SameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "byte " << i << ": " << int(got[i]) << " instead of " << int(want[i]);
  return ::testing::AssertionSuccess();
}

// The delivered frame's rows without the pitch's padding.
std::vector<uint8_t> Delivered(const InputRecord* r) {
  const uint32_t bytes = r->outputWidth * (r->outputPixelCode >= 3 ? 16 : 4);
  std::vector<uint8_t> out(size_t(bytes) * r->outputHeight);
  for (uint32_t y = 0; y < r->outputHeight; ++y)
    std::memcpy(&out[size_t(y) * bytes], static_cast<const uint8_t*>(r->outputBuffer) + size_t(y) * uint32_t(r->outputPitch),
                bytes);
  return out;
}

// The reference with the fourth byte as a frame without alpha delivers it.
std::vector<uint8_t> WithoutAlpha(std::vector<uint8_t> pixels) {
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;
  return pixels;
}

struct Reader : testing::Test {
  TestTempFolder folder;
  void SetUp() override {
    KivoInstallDecoders();
    ResetMessages();
  }
  void TearDown() override {
    InputSetParallelFor(nullptr, 1);
    InputStopDecodeThreads();
  }
  InputRecord* Open(const std::string& name, uint32_t flags = 0, uint32_t adjust = 0, const FrameRangeList* include = nullptr,
                    const char* verb = nullptr, const FilterRecord* filters = nullptr, uint32_t filterCount = 0) {
    return InputOpen(folder.Name(name).c_str(), flags, 0, 0, adjust, adjust ? 1 : 0, filters, filterCount, include, verb,
                     Collect);
  }
};

TEST_F(Reader, RateConversionAndProgress) {
  folder.Write("clip.kv2", MakeFile(60, 48, 300));
  const auto reference = Reference(folder.Name("clip.kv2"));
  ASSERT_EQ(reference.size(), 300u);

  // 15 from 30: two source frames a delivery, the second delivered.
  InputRecord* r = Open("clip.kv2", 0, 15);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->outputFrameCount, 150u);
  for (uint32_t k = 0; k < 150; ++k) {
    ASSERT_TRUE(InputReadFrame(r));
    EXPECT_EQ(r->nextIncludedIndex, 2 * k + 1) << k;
    ASSERT_TRUE(SameBytes(Delivered(r), WithoutAlpha(reference[2 * k]))) << k;
  }
  EXPECT_EQ(r->end, 1);
  EXPECT_EQ(gMessages.front(), "0 Processing frame 1 of 150...");
  InputClose(r);

  // 60 from 30: each frame twice, the second delivery reading nothing.
  ResetMessages();
  r = Open("clip.kv2", 0, 60, nullptr, "Compressing");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->outputFrameCount, 600u);
  for (uint32_t k = 0; k < 600; ++k) {
    const int32_t decoded = r->kivo->lastDecodedFrame;
    ASSERT_TRUE(InputReadFrame(r));
    EXPECT_EQ(r->newFrameRead, k % 2 == 0 ? 1 : 0) << k;
    if (k % 2) {
      EXPECT_EQ(r->kivo->lastDecodedFrame, decoded) << "no decode for the repeat " << k;
    }
    ASSERT_TRUE(SameBytes(Delivered(r), WithoutAlpha(reference[k / 2]))) << k;
  }
  EXPECT_EQ(gMessages.front(), "0 Compressing frame 1 of 600...");
  EXPECT_EQ(gMessages.back(), "0 Compressing frame 600 of 600...");
  InputClose(r);

  // At the source rate: "Processing frame 1 of 300...", and a cancel on the first and the last frame
  // returns false before anything is read.
  for (int32_t cancelAt : {0, 299}) {
    ResetMessages();
    gCancelAt = cancelAt;
    r = Open("clip.kv2");
    ASSERT_NE(r, nullptr);
    for (int32_t k = 0; k < cancelAt; ++k) ASSERT_TRUE(InputReadFrame(r));
    const uint32_t read = r->nextIncludedIndex, position = r->decoderPosition;
    EXPECT_FALSE(InputReadFrame(r));
    EXPECT_EQ(r->nextIncludedIndex, read);
    EXPECT_EQ(r->decoderPosition, position);
    EXPECT_EQ(gMessages.front(), "0 Processing frame 1 of 300...");
    InputClose(r);
  }
}

TEST_F(Reader, IncludedFramesWithGaps) {
  folder.Write("clip.kv2", MakeFile(60, 48, 12));
  const auto reference = Reference(folder.Name("clip.kv2"));
  FrameRangeList include{};
  ASSERT_TRUE(RangeListParseText("3-4,8,11-12", &include));
  // A filter record for its history flag: a crop that keeps the whole frame changes no pixel.
  FilterRecord wholeFrame{};
  wholeFrame.type = FILTER_CROP;
  InputRecord* r = Open("clip.kv2", 0, 0, &include, nullptr, &wholeFrame, 1);
  RangeListFree(&include);
  ASSERT_NE(r, nullptr);
  const uint32_t frames[] = {2, 3, 7, 10, 11};
  const bool restarts[] = {false, false, true, true, false};
  for (int k = 0; k < 5; ++k) {
    ResetMessages();
    r->filterStates[0].historyValid = 1;
    ASSERT_TRUE(InputReadFrame(r));
    EXPECT_EQ(r->currentSourceFrame, frames[k]);
    EXPECT_EQ(r->filterStates[0].historyValid, restarts[k] ? 0 : 1) << k;
    ASSERT_TRUE(SameBytes(Delivered(r), WithoutAlpha(reference[frames[k]]))) << k;
    std::vector<std::string> skips;
    for (const std::string& m : gMessages)
      if (m.find("Skipping") != std::string::npos) skips.push_back(m);
    const std::vector<std::vector<std::string>> expected = {
        {"0 Skipping frame 1...", "0 Skipping frame 2..."}, {}, {"0 Skipping frame 5...", "0 Skipping frame 6...", "0 Skipping frame 7..."},
        {"0 Skipping frame 9...", "0 Skipping frame 10..."}, {}};
    EXPECT_EQ(skips, expected[size_t(k)]) << k;
  }
  EXPECT_EQ(r->end, 1);
  // Rewind: the first included frame comes again, with the history restarted.
  r->filterStates[0].historyValid = 1;
  EXPECT_EQ(InputRewind(r), 0);
  EXPECT_EQ(r->filterStates[0].historyValid, 0);
  ASSERT_TRUE(InputReadFrame(r));
  EXPECT_TRUE(SameBytes(Delivered(r), WithoutAlpha(reference[2])));
  InputClose(r);
}

uint32_t gDispatches = 0;
void CountingDispatcher(FrameJobParticipant participant, void* job) {
  ++gDispatches;
  JobsRunAll(participant, job);
}

TEST_F(Reader, SamePixelsOnAnyWorkerCountAndAfterRewind) {
  folder.Write("clip.kv2", MakeFile(90, 70, 8));
  const auto reference = Reference(folder.Name("clip.kv2"));
  const uint32_t poolSize = JobsWorkerCount();
  for (uint32_t workers : {0u, 1u, 2u, 8u}) {
    if (workers) {
      JobsSetWorkerLimit(workers);
      InputSetParallelFor(CountingDispatcher, workers);
    }
    gDispatches = 0;
    InputRecord* r = Open("clip.kv2");
    ASSERT_NE(r, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t k = 0; k < 8; ++k) {
        ASSERT_TRUE(InputReadFrame(r));
        ASSERT_TRUE(SameBytes(Delivered(r), WithoutAlpha(reference[k]))) << workers << " workers, pass " << pass << ", frame " << k;
      }
      InputRewind(r);
    }
    EXPECT_EQ(gDispatches > 0, workers > 0);
    InputClose(r);
    InputSetParallelFor(nullptr, 1);
    InputStopDecodeThreads();
  }
  JobsSetWorkerLimit(poolSize);
}

TEST_F(Reader, AlphaAndFloatDelivery) {
  folder.Write("alpha.kv2", MakeFile(60, 40, 3, true));
  const auto reference = Reference(folder.Name("alpha.kv2"));
  InputRecord* r = Open("alpha.kv2", INPUT_WANT_ALPHA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->outputPixelCode, FRAME_PIXEL_BGRA8);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(InputReadFrame(r));
    ASSERT_TRUE(SameBytes(Delivered(r), reference[size_t(k)])) << k;
  }
  EXPECT_NE(reference[1][3], reference[1][7]) << "the alpha plane varies";
  InputClose(r);

  // A tool that takes float frames of an 8-bit file gets them in BT.2020 primaries.
  r = Open("alpha.kv2", INPUT_DELIVER_FLOAT);
  ASSERT_NE(r, nullptr);
  r->outputPixelCode = FRAME_PIXEL_BGRX_F32;
  ASSERT_TRUE(InputReadFrame(r));
  const double m[3][3] = {{0.627404, 0.329283, 0.043313}, {0.069097, 0.919540, 0.011362}, {0.016391, 0.088013, 0.895595}};
  for (uint32_t y = 0; y < r->outputHeight; y += 7)
    for (uint32_t x = 0; x < r->outputWidth; x += 5) {
      const uint8_t* px = &reference[0][(size_t(y) * r->outputWidth + x) * 4];
      const double rgb[3] = {reference::SrgbToLinear(px[2] / 255.0), reference::SrgbToLinear(px[1] / 255.0),
                             reference::SrgbToLinear(px[0] / 255.0)};
      const float* out = reinterpret_cast<const float*>(static_cast<const uint8_t*>(r->outputBuffer) +
                                                        size_t(y) * uint32_t(r->outputPitch)) + 4 * x;
      for (int c = 0; c < 3; ++c) {
        const double want = m[c][0] * rgb[0] + m[c][1] * rgb[1] + m[c][2] * rgb[2];
        ASSERT_NEAR(out[2 - c], want, 1e-4) << x << "," << y << " channel " << c;
      }
      EXPECT_EQ(out[3], 0.0f);
    }
  InputClose(r);
}

}  // namespace

namespace {

// An HDR file: the delivered float frames are the BT.2100 decode of the file's planes (BT.2020, no
// primaries step in a float-processing record).
TEST_F(Reader, HdrFramesMatchTheReference) {
  constexpr int kWidth = 44, kHeight = 36;
  folder.Write("hdr.kv2", MakeFile(kWidth, kHeight, 3, false, true));
  InputRecord* r = Open("hdr.kv2");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->hdr, 1);
  ASSERT_EQ(r->outputPixelCode, FRAME_PIXEL_BGRX_F32);
  HKIVO h = KivoOpen(folder.Name("hdr.kv2").c_str(), KIVO_OPEN_NO_IO_THREAD);
  ASSERT_NE(h, nullptr);
  const float* scale = h->colourMatrix.m;
  int compared = 0;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(InputReadFrame(r));
    ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
    const KivoPlane* p = h->frameBuffers->buffers[h->frameBuffers->currentBuffer];
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const size_t at = size_t(y) * p[KIVO_PLANE_Y].pitch + x, chroma = size_t(y / 2) * p[KIVO_PLANE_CR].pitch + x / 2;
        const double i = (p[KIVO_PLANE_Y].data[at] / 255.0 + p[KIVO_PLANE_FIFTH].data[at] / 255.0) * scale[0];
        const double ct = p[KIVO_PLANE_CR].data[chroma] / 255.0 * scale[1] + scale[3];
        const double cp = p[KIVO_PLANE_CB].data[chroma] / 255.0 * scale[2] + scale[4];
        double rgb[3], largest;
        if (!reference::ReferenceIctcp(rgb, &largest, i, ct, cp)) continue;
        ++compared;
        const float* px = reinterpret_cast<const float*>(static_cast<const uint8_t*>(r->outputBuffer) +
                                                         size_t(y) * uint32_t(r->outputPitch)) + 4 * x;
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(px[2 - c], rgb[c], 2e-5 * std::max(largest, 1e-3)) << k << " at " << x << "," << y;
        ASSERT_EQ(px[3], 0.0f);
      }
    KivoAdvanceFrame(h);
  }
  EXPECT_GT(compared, 3 * kWidth * kHeight / 2);
  KivoClose(h);
  InputClose(r);
}

// A frame whose data is damaged: the decode fails, the notice comes once for every input of the
// process, the status line for each failed frame, and reading goes to the end (also while skipping).
TEST_F(Reader, GuardOverDamagedFrames) {
  const KivoTestFile file = KivoTestMakeFile(60, 48, 6, 10, [](int n) { return Scene(60, 48, n); });
  ASSERT_EQ(file.error, "");
  std::string bytes(file.bytes.begin(), file.bytes.end());
  folder.Write("good.kv2", bytes);
  const auto reference = Reference(folder.Name("good.kv2"));
  HKIVO h = KivoOpen(folder.Name("good.kv2").c_str(), KIVO_OPEN_NO_IO_THREAD);
  ASSERT_NE(h, nullptr);
  const uint64_t frame3 = h->frameIndex[3] & ~uint64_t{3};
  KivoClose(h);
  // The frame word without its marker bit is refused by the decoder.
  std::memset(&bytes[size_t(frame3)], 0, 4);
  folder.Write("damaged.kv2", bytes);
  InputResetNotices();
  for (int input = 0; input < 2; ++input) {
    ResetMessages();
    InputRecord* r = Open("damaged.kv2");
    ASSERT_NE(r, nullptr);
    for (int k = 0; k < 6; ++k) {
      ASSERT_TRUE(InputReadFrame(r)) << k;
      // Frame 3 leaves the frame in hand (frame 2); the delta frames after it decode from there.
      if (k < 3) {
        ASSERT_TRUE(SameBytes(Delivered(r), WithoutAlpha(reference[size_t(k)]))) << k;
      }
      if (k == 3) {
        ASSERT_TRUE(SameBytes(Delivered(r), WithoutAlpha(reference[2]))) << k;
      }
    }
    EXPECT_EQ(r->end, 1);
    EXPECT_EQ(Count(std::string("0 ") + kInputCrashStatus), 1);
    EXPECT_EQ(Count(std::string("4 ") + kInputKivoNotice), input == 0 ? 1 : 0);
    InputClose(r);
  }
  // Skipping over the damaged frame: the skipping notice once, the status line, then the frame asked.
  FrameRangeList include{};
  ASSERT_TRUE(RangeListParseText("6", &include));
  ResetMessages();
  InputRecord* r = Open("damaged.kv2", 0, 0, &include);
  RangeListFree(&include);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(InputReadFrame(r));
  EXPECT_EQ(Count(std::string("4 ") + kInputSkipNotice), 1);
  EXPECT_EQ(Count(std::string("0 ") + kInputCrashStatus), 1);
  EXPECT_EQ(r->currentSourceFrame, 5u);
  InputClose(r);
}

// A file whose first frame fails: the frame in hand is black and every failed frame is reported. A
// file cut short after the open reads as opened: the reader took its frames at the open.
TEST_F(Reader, FirstFrameFailsAndFileTruncatedAfterOpen) {
  const KivoTestFile file = KivoTestMakeFile(60, 48, 4, 10, [](int n) { return Scene(60, 48, n); });
  std::string bytes(file.bytes.begin(), file.bytes.end());
  folder.Write("clip.kv2", bytes);
  const auto reference = Reference(folder.Name("clip.kv2"));
  HKIVO h = KivoOpen(folder.Name("clip.kv2").c_str(), KIVO_OPEN_NO_IO_THREAD);
  ASSERT_NE(h, nullptr);
  const uint64_t frame0 = h->frameIndex[0] & ~uint64_t{3};
  KivoClose(h);
  std::string damaged = bytes;
  std::memset(&damaged[size_t(frame0)], 0, 4);
  folder.Write("first.kv2", damaged);
  InputRecord* r = Open("first.kv2");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(InputReadFrame(r));
  const std::vector<uint8_t> got = Delivered(r);
  EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0));
  while (!r->end) ASSERT_TRUE(InputReadFrame(r));
  EXPECT_GE(Count(std::string("0 ") + kInputCrashStatus), 1);
  InputClose(r);

  r = Open("clip.kv2");
  ASSERT_NE(r, nullptr);
  folder.Write("clip.kv2", bytes.substr(0, size_t(frame0) + 2));
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(InputReadFrame(r));
    EXPECT_TRUE(SameBytes(Delivered(r), WithoutAlpha(reference[size_t(k)]))) << k;
  }
  InputClose(r);
}

uint64_t gFailAbove = UINT64_MAX;
bool FailLarge(uint64_t bytes) { return bytes > gFailAbove; }

TEST_F(Reader, OutOfMemoryDeliversNoFrame) {
  folder.Write("clip.kv2", MakeFile(60, 48, 2));
  // The pixel buffer of the decode (60 x 48 x 4), then the output buffer (60 x 48 x 4 as well, in
  // rows rounded up), each refused in turn.
  for (int which = 0; which < 2; ++which) {
    ResetMessages();
    InputRecord* r = Open("clip.kv2");
    ASSERT_NE(r, nullptr);
    if (which == 1) {
      r->kivoPixels = MemAlloc(60 * 48 * 4);
      std::memset(r->kivoPixels, 0, 60 * 48 * 4);
    }
    gFailAbove = 1000;
    InputSetAllocationFailure(FailLarge);
    EXPECT_FALSE(InputReadFrame(r));
    InputSetAllocationFailure(nullptr);
    EXPECT_EQ(gMessages.back(), "2 Out of memory.");
    EXPECT_EQ(r->outputBuffer, nullptr);
    InputClose(r);
  }
}

// The frame-size block: the name without extension finds name.kvo before name.kv2 before name.exe; the
// 32-byte header and the sizes of the frame index with the key bit; "file|offset" the video there.
TEST_F(Reader, FrameSizes) {
  const KivoTestFile small = KivoTestMakeFile(60, 48, 3, 10, [](int n) { return Scene(60, 48, n); });
  const KivoTestFile large = KivoTestMakeFile(90, 70, 5, 10, [](int n) { return Scene(90, 70, n); });
  const std::string smallBytes(small.bytes.begin(), small.bytes.end()), largeBytes(large.bytes.begin(), large.bytes.end());
  auto expectSizes = [&](const std::string& path, const std::string& file, uint32_t width, uint32_t frames) {
    uint32_t* block = InputReadFrameSizes(path.c_str());
    ASSERT_NE(block, nullptr) << path;
    EXPECT_EQ(block[0], width) << path;
    EXPECT_EQ(block[2], frames);
    EXPECT_EQ(block[3], 25u);
    EXPECT_EQ(block[4], 1u);
    EXPECT_EQ(block[5] | block[6] | block[7], 0u);
    folder.Write("probe.kv2", file);
    HKIVO h = KivoOpen(folder.Name("probe.kv2").c_str(), KIVO_OPEN_NO_IO_THREAD);
    ASSERT_NE(h, nullptr);
    for (uint32_t i = 0; i < frames; ++i) {
      const uint32_t size = uint32_t((h->frameIndex[i + 1] & ~uint64_t{3}) - (h->frameIndex[i] & ~uint64_t{3}));
      EXPECT_EQ(block[8 + i], size + (h->frameIndex[i] & 1)) << i;
    }
    EXPECT_EQ(block[8] & 1, 1u) << "the first frame is a key frame";
    KivoClose(h);
    MemFree(block);
  };
  std::string exe = SelfPlayTestPlayer(SELF_PLAY_NARROW, ":3072 /L", 3072);
  exe += smallBytes;
  exe.resize((exe.size() + 511) / 512 * 512, '\0');
  const size_t second = exe.size();
  exe += largeBytes;
  folder.Write("movie.exe", exe);
  expectSizes(folder.Name("movie"), smallBytes, 60, 3);
  expectSizes(folder.Name("movie.exe|") + std::to_string(second), largeBytes, 90, 5);
  folder.Write("movie.kv2", largeBytes);
  expectSizes(folder.Name("movie"), largeBytes, 90, 5);
  folder.Write("movie.kvo", smallBytes);
  expectSizes(folder.Name("movie"), smallBytes, 60, 3);
  folder.Write("still.png", "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(InputReadFrameSizes(folder.Name("still.png").c_str()), nullptr);
  EXPECT_EQ(InputReadFrameSizes(folder.Name("missing").c_str()), nullptr);
}

}  // namespace
