#include "kivo/runtime/kivo_frame_step.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kivo/runtime/testing/kivo_test_image.h"
#include "kivo/runtime/kivo_video_decoder.h"

namespace {

// A second-generation decoder that records the frames it is given (each frame's video starts with its
// frame number) and answers with a chosen result.
struct Recorder {
  std::vector<int> frames;
  std::vector<uint32_t> keys;
  int result = KIVO_DECODE_OK;
};
Recorder recorder;

const KivoVideoDecoder kRecordingDecoder{
    [](const KivoDecoderParams*) -> uint64_t { return 64; },
    [](void*, const KivoDecoderParams*) { return true; },
    nullptr,
    [](const KivoDecodeCall* call) {
      recorder.frames.push_back(call->video[0] | call->video[1] << 8);
      recorder.keys.push_back(call->keyFrame);
      return recorder.result;
    },
    nullptr,
};

// Frames 1..count whose key frames are the given ones (frame 1 is always stored as key).
std::vector<uint8_t> MakeVideo(uint32_t count, const std::set<uint32_t>& keys, uint32_t tracks = 0) {
  std::vector<KivoTestFrame> frames;
  for (uint32_t n = 1; n <= count; ++n) {
    KivoTestFrame f{{}, n == 1 || keys.count(n) > 0};
    for (uint32_t t = 0; t < tracks; ++t) f.data.insert(f.data.end(), {0, 0, 0, 0});  // empty sound packets
    f.data.insert(f.data.end(), {uint8_t(n), uint8_t(n >> 8), 0xAA, 0xBB});
    frames.push_back(f);
  }
  KivoTestImageOptions options;
  options.tracks = tracks;
  return KivoTestMakeImage(options, frames);
}

class KivoFrameStep : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder = Recorder{};
    KivoRegisterVideoDecoder(KIVO_DECODER_SECOND_GEN, &kRecordingDecoder);
  }
  void TearDown() override {
    KivoClose(h);
    KivoRegisterVideoDecoder(KIVO_DECODER_SECOND_GEN, nullptr);
  }
  void Open(uint32_t count, const std::set<uint32_t>& keys, uint32_t tracks = 0) {
    image = MakeVideo(count, keys, tracks);
    h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.size());
    ASSERT_NE(h, nullptr) << KivoLastError();
  }
  std::vector<uint8_t> image;
  HKIVO h = nullptr;
};

TEST_F(KivoFrameStep, FindKeyFrameByMode) {
  Open(30, {10, 20});
  struct Case {
    uint32_t frame, mode, expected;
  };
  const Case cases[] = {
      {15, KIVO_KEY_NEAREST, 10},  // equal distance: the earlier wins
      {16, KIVO_KEY_NEAREST, 20},
      {5, KIVO_KEY_NEAREST, 1},
      {30, KIVO_KEY_NEAREST, 20},  // beyond the last frame only the earlier side goes on
      {15, KIVO_KEY_PREVIOUS, 10},
      {15, KIVO_KEY_NEXT, 20},
      {25, KIVO_KEY_NEXT, 0},
      {10, KIVO_KEY_NEXT, 10},  // a key frame answers for itself
      {10, KIVO_KEY_NEXT | KIVO_KEY_NOT_ITSELF, 20},
      {10, KIVO_KEY_PREVIOUS | KIVO_KEY_NOT_ITSELF, 1},
      {1, KIVO_KEY_PREVIOUS | KIVO_KEY_NOT_ITSELF, 0},
      {0, KIVO_KEY_NEXT, 1},  // frame 0 is frame 1
      {100, KIVO_KEY_PREVIOUS, 20},  // clamped to the last frame
      {15, 3, 0},
      {20, 3, 20},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KivoFindKeyFrame(h, c.frame, c.mode), c.expected) << "frame " << c.frame << " mode " << c.mode;
}

TEST_F(KivoFrameStep, SeekDecodesFromTheKeyFrameUpToTheTarget) {
  Open(30, {10, 20});
  struct Case {
    uint32_t target, flags;
    std::vector<int> decoded;  // by the seek; then the caller decodes the target
    int targetDecodes = 1;     // 0: it was decoded already
  };
  const Case cases[] = {
      {15, 0, {10, 11, 12, 13, 14}},
      {12, 0, {10, 11}},                        // backwards: from the key frame again
      {17, 0, {13, 14, 15, 16}},                // forwards from 12, decoded: on from the current frame
      {17, 0, {}, 0},                           // already there, and decoded
      {25, KIVO_SEEK_NO_KEY, {}},               // starts at the target itself
      {8, KIVO_SEEK_NO_KEY | KIVO_SEEK_NO_SOUND, {}},  // just goes there
      {0, 0, {}},                               // frame 0 is frame 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    recorder.frames.clear();
    KivoSeekFrame(h, c.target, c.flags);
    EXPECT_EQ(recorder.frames, c.decoded);
    EXPECT_EQ(uint32_t(h->currentFrame), std::max(c.target, 1u));
    ASSERT_EQ(KivoDecodeFrame(h), c.targetDecodes);
    if (!c.targetDecodes) continue;
    EXPECT_EQ(recorder.frames.back(), h->currentFrame);
    // A target reached without its key frame (frame 8) decodes as the delta frame it is.
    EXPECT_EQ(recorder.keys.back(), KivoFindKeyFrame(h, c.target, KIVO_KEY_PREVIOUS) == uint32_t(h->currentFrame) ? 1u : 0u);
  }
}

TEST_F(KivoFrameStep, SeekWithSoundStartsASecondEarlyWithVideoOff) {
  Open(60, {10, 40}, 1);
  h->openedTrackCount = 1;  // as when a track is open
  const uint32_t doneBefore = h->framesDone;
  KivoSeekFrame(h, 45, 0);
  // Frames 15..39 feed the sound only; the video starts at the key frame 40.
  EXPECT_EQ(recorder.frames, (std::vector<int>{40, 41, 42, 43, 44}));
  EXPECT_EQ(h->framesDone - doneBefore, 30u);
  EXPECT_EQ(h->videoOn, 1u);
  // On from frame 45 to 48: the early sound start lies before the key frame, but decoding continues
  // from the current frame, past the key frame, so the video stays on.
  ASSERT_EQ(KivoDecodeFrame(h), 1);
  recorder.frames.clear();
  KivoSeekFrame(h, 48, 0);
  EXPECT_EQ(recorder.frames, (std::vector<int>{46, 47}));
  h->openedTrackCount = 0;
}

TEST_F(KivoFrameStep, AdvanceLoopsAndDecodeClaimsOnce) {
  Open(3, {});
  EXPECT_EQ(KivoDecodeFrame(h), 1);
  EXPECT_EQ(KivoDecodeFrame(h), 0) << "the frame's slices are already claimed";
  EXPECT_EQ(h->frameBuffers->currentBuffer, 1);
  EXPECT_EQ(h->frameInBuffers, 1);
  std::vector<int> visited;
  for (int i = 0; i < 5; ++i) {
    KivoAdvanceFrame(h);
    visited.push_back(h->currentFrame);
  }
  EXPECT_EQ(visited, (std::vector<int>{2, 3, 1, 2, 3}));
  EXPECT_EQ(KivoDecodeFrame(h), 1);
  EXPECT_EQ(recorder.frames, (std::vector<int>{1, 3}));
  // The frame after the loop decodes again.
  KivoAdvanceFrame(h);
  EXPECT_EQ(KivoDecodeFrame(h), 1);
  EXPECT_EQ(recorder.frames.back(), 1);
}

TEST_F(KivoFrameStep, OneFrameVideoStaysOnFrameOne) {
  Open(1, {});
  EXPECT_EQ(h->frameBuffers->bufferCount, 1u);
  EXPECT_EQ(KivoDecodeFrame(h), 1);
  KivoAdvanceFrame(h);
  EXPECT_EQ(h->currentFrame, 1);
  EXPECT_EQ(h->frameBuffers->currentBuffer, 0);
}

TEST_F(KivoFrameStep, VideoOffFeedsNoVideo) {
  Open(3, {});
  EXPECT_EQ(KivoSetVideoOn(h, 0), 0u);
  EXPECT_EQ(KivoDecodeFrame(h), 1);
  EXPECT_TRUE(recorder.frames.empty());
  KivoAdvanceFrame(h);
  KivoSetVideoOn(h, 1);
  EXPECT_EQ(KivoDecodeFrame(h), 1);
  EXPECT_EQ(recorder.frames, (std::vector<int>{2}));
}

// Each failure sets the error flag with its message; from then on the handle decodes nothing and the
// message stays the last error.
TEST_F(KivoFrameStep, DecodeFailuresStopTheHandle) {
  struct Case {
    const char* what;
    bool registered;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"bad data", true, KIVO_DECODE_BAD, kKivoBadFrameText},
      {"over the limit", true, KIVO_DECODE_OVER_LIMIT, kKivoOverLimitText},
      {"no decoder", false, 0, kKivoNoDecoderText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KivoClose(h);
    KivoRegisterVideoDecoder(KIVO_DECODER_SECOND_GEN, c.registered ? &kRecordingDecoder : nullptr);
    recorder = Recorder{};
    recorder.result = c.result;
    Open(4, {});
    EXPECT_EQ(KivoDecodeFailure(h), nullptr);
    EXPECT_EQ(KivoDecodeFrame(h), 0);
    EXPECT_NE(h->errorFlag, 0);
    EXPECT_STREQ(KivoLastError(), c.message);
    EXPECT_STREQ(KivoDecodeFailure(h), c.message) << "the handle keeps its reason";
    KivoSetError("");
    KivoAdvanceFrame(h);
    EXPECT_EQ(KivoDecodeFrame(h), 0);
    EXPECT_STREQ(KivoLastError(), c.message);
    EXPECT_EQ(recorder.frames.size(), c.registered ? 1u : 0u) << "nothing is decoded after a failure";
  }
}

TEST_F(KivoFrameStep, SoundPacketsPastTheFrameEndLeaveNoVideoAndAreReported) {
  std::vector<KivoTestFrame> frames(2, KivoTestFrame{{0xF0, 0, 0, 0, 1, 0, 0xAA, 0xBB}, true});  // length 240
  KivoTestImageOptions options;
  options.tracks = 1;
  image = KivoTestMakeImage(options, frames);
  h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE, image.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_EQ(KivoDecodeFrame(h), 1);
  EXPECT_TRUE(recorder.frames.empty());
  EXPECT_NE(std::string(KivoLastError()).find("sound packets"), std::string::npos);
  KivoSetError("");
  KivoAdvanceFrame(h);
  EXPECT_EQ(KivoDecodeFrame(h), 1);
  EXPECT_STREQ(KivoLastError(), "") << "reported once";
}

}  // namespace

namespace {

TEST(KivoAttachFrameBuffers, CallerBuffersBecomeActiveUnlessOpenedForTheGpu) {
  const std::vector<uint8_t> image = MakeVideo(2, {});
  for (const bool gpu : {false, true}) {
    SCOPED_TRACE(gpu);
    HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | (gpu ? KIVO_OPEN_GPU : 0), image.size());
    ASSERT_NE(h, nullptr) << KivoLastError();
    KivoFrameBufferDesc mine{};
    KivoSetError("");
    const KivoFrameBufferDesc* before = h->frameBuffers;
    KivoAttachFrameBuffers(h, &mine);
    EXPECT_EQ(h->frameBuffers, gpu ? before : &mine);
    EXPECT_STREQ(KivoLastError(), gpu ? "Opened with KIVOGPU - register GPU data buffers instead." : "");
    KivoAttachFrameBuffers(h, nullptr);
    KivoClose(h);
  }
}

TEST(KivoFrameStepHeaderOnly, AHandleOpenedForItsHeaderDoesNotStep) {
  const std::vector<uint8_t> image = MakeVideo(3, {2});
  HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_HEADER_ONLY, image.size());
  ASSERT_NE(h, nullptr) << KivoLastError();
  const int32_t frame = h->currentFrame;
  KivoAdvanceFrame(h);
  KivoSeekFrame(h, 3, 0);
  EXPECT_EQ(KivoDecodeFrame(h), 0);
  EXPECT_EQ(KivoFindKeyFrame(h, 2, KIVO_KEY_PREVIOUS), 0u);
  EXPECT_EQ(h->currentFrame, frame);
  KivoClose(h);
}

}  // namespace
