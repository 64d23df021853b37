// The player run in this process, headless: passes over a file and over a list, the endless loop,
// the choice of presenter, the 2D picture, the progress bar and clicks on it, and compositing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_convert.h"
#include "platform/testing/test_temp_folder.h"
#include "platform/timer.h"
#include "player/player.h"
#include "player/player_composite.h"
#include "player/player_gpu.h"
#include "player/player_presenter.h"
#include "player/testing/player_test_clip.h"

namespace {

PlayerTestClipOptions Frames(int frames) {
  PlayerTestClipOptions options;
  options.frames = frames;
  return options;
}

class PlayerRun : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    KivoInstallDecoders();
  }
  std::string Clip(const std::string& name, const PlayerTestClipOptions& options = {}) {
    KivoTestFile clip = PlayerTestMakeClip(options);
    EXPECT_EQ(clip.error, "");
    folder.Write(name, PlayerTestBytes(clip.bytes));
    return "\"" + folder.Name(name) + "\"";
  }
  int32_t Play(const std::string& commandText) {
    std::string text = commandText;
    return PlayerMain(nullptr, nullptr, text.data(), 1);
  }
  HKIVO Open(const std::string& name, const PlayerTestClipOptions& options = {}) {
    Clip(name, options);
    HKIVO video = KivoOpen(folder.Name(name).c_str(), KIVO_OPEN_ALPHA | KIVO_OPEN_NEVER_SKIP);
    EXPECT_NE(video, nullptr) << KivoLastError();
    return video;
  }
  TestTempFolder folder;
};

TEST_F(PlayerRun, PassesOverAFileAndOverAList) {
  const std::string a = Clip("a.kv2"), b = Clip("b.kv2"), c = Clip("c.kv2");
  EXPECT_EQ(Play("/L3 /F " + a), 0);
  EXPECT_EQ(playerState.opens, 1u);
  EXPECT_EQ(Play("/L2 /F " + a + " " + b + " " + c), 0);
  EXPECT_EQ(playerState.opens, 6u);
  // The list plays up to the file that does not open.
  EXPECT_EQ(Play("/F " + a + " \"" + folder.Name("missing.kv2") + "\" " + b), 1);
  EXPECT_EQ(playerState.opens, 1u);
}

TEST_F(PlayerRun, BareLoopNeverEnds) {
  PlayerStateReset();
  char text[] = "/L /F";
  PlayerParseSwitches(text);
  ASSERT_TRUE(playerState.loopEndless);
  HKIVO video = Open("two.kv2", Frames(2));
  ASSERT_NE(video, nullptr);
  playerState.video = video;
  KivoStartAsyncThread(0, 0);
  playerState.asyncThreads[0] = 0;
  playerState.asyncThreadCount = 1;
  KivoDecodeFrameAsync(video, playerState.asyncThreads, 1);
  // Ten thousand passes over both frames: the count never runs down, nothing ends.
  for (int i = 0; i < 20000; ++i) PlayerShowFrame(UI_NO_WINDOW);
  EXPECT_EQ(playerState.endReached, 0);
  EXPECT_EQ(playerState.loopCount, 0);
  KivoDecodeFrameAsyncWait(video, -1);
  KivoClose(video);
  PlayerStateReset();
}

// A GPU presenter that works as far as `steps` says: 0 no device, 1 no shaders, 2 no textures, 3 all.
int gpuSteps = 3;
int gpuOpens = 0;
const PlayerGpuPresenter kFakeGpu = {
    "Fake",
    [](UiWindow, int32_t, int32_t, int32_t) { return ++gpuOpens, gpuSteps > 0; },
    [](UiWindow, int32_t, int32_t, int32_t) {},
    [] { return gpuSteps > 1; },
    [](HKIVO) { return gpuSteps > 2; },
    [] {},
    [](HKIVO, float) {},
    [] {},
    [](UiWindow) {},
    [] {},
    [] {},
};

TEST_F(PlayerRun, PresenterChoice) {
  KivoHandle sdr = {}, hdr = {};
  sdr.width = hdr.width = 100;
  sdr.height = hdr.height = 60;
  hdr.flags = KIVO_FLAG_FIFTH_PLANE;
  enum Result { NONE, DIB, GPU };
  const struct {
    KivoHandle* video;
    uint32_t drawMode;
    int gpu;  // steps of the fake, -1 for the OpenGL one, which cannot open headless
    Result result;
    const char* error;
  } cases[] = {
      {&hdr, 1, 3, NONE, kPlayerHdrNeedsGpuText},
      {&hdr, 0, 3, GPU, nullptr},
      {&hdr, 3, 3, GPU, nullptr},
      {&hdr, 0, -1, NONE, kPlayerGpuOpenText},
      {&hdr, 2, 1, NONE, kPlayerGpuShadersText},
      {&sdr, 2, -1, NONE, kPlayerGpuOpenText},
      {&sdr, 2, 2, NONE, kPlayerGpuTexturesText},
      {&sdr, 2, 3, GPU, nullptr},
      {&sdr, 0, 3, GPU, nullptr},
      {&sdr, 0, -1, DIB, kPlayerGpuOpenText},
      {&sdr, 0, 1, DIB, kPlayerGpuShadersText},
      {&sdr, 0, 2, DIB, kPlayerGpuTexturesText},
      {&sdr, 1, 3, DIB, nullptr},
      {&sdr, 3, 3, DIB, nullptr},
      {&sdr, 33, 3, DIB, nullptr},  // the mode is taken modulo 32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "hdr " << (c.video == &hdr) << " mode " << c.drawMode << " gpu " << c.gpu);
    PlayerStateReset();
    gpuSteps = c.gpu;
    if (c.gpu >= 0) playerState.gpu = &kFakeGpu;
    EXPECT_EQ(PlayerSetupPresenter(c.video, UI_NO_WINDOW, c.drawMode), c.result != NONE ? 1 : 0);
    EXPECT_EQ(playerState.dibPixels != nullptr, c.result == DIB);
    EXPECT_EQ(playerState.gpuOpen != 0, c.result == GPU);
    if (c.error) {
      EXPECT_STREQ(playerState.presenterError, c.error);
    }
    PlayerFreeDib();
    PlayerFreeGpu();
  }
  PlayerStateReset();
}

TEST_F(PlayerRun, DibKeepsItsSizeBetweenFilesOfTheSameSize) {
  PlayerStateReset();
  KivoHandle video = {};
  video.width = 100;
  video.height = 60;
  ASSERT_EQ(PlayerSetupPresenter(&video, UI_NO_WINDOW, 1), 1);
  EXPECT_EQ(playerState.dibPitch, 416);  // 104 pixels
  EXPECT_EQ(playerState.presenterWidth, 100);
  EXPECT_EQ(playerState.presenterHeight, 60);
  uint8_t* first = playerState.dibPixels;
  ASSERT_EQ(PlayerSetupPresenter(&video, UI_NO_WINDOW, 1), 1);
  EXPECT_EQ(playerState.dibPixels, first);
  video.width = 96;
  ASSERT_EQ(PlayerSetupPresenter(&video, UI_NO_WINDOW, 1), 1);
  EXPECT_EQ(playerState.dibPitch, 384);
  // A picture too large for memory fails with the presenter's text.
  video.width = video.height = 0x7FFFFFF0;
  EXPECT_EQ(PlayerSetupPresenter(&video, UI_NO_WINDOW, 1), 0);
  EXPECT_STREQ(playerState.presenterError, kPlayerDibText);
  PlayerFreeDib();
  PlayerStateReset();
}

// The bar drawn into a picture with a guard row above and below it.
struct BarPicture {
  int32_t w, h;
  std::vector<uint32_t> words;
  explicit BarPicture(int32_t width, int32_t height) : w(width), h(height), words(size_t(width) * (height + 2), 0x12345678) {}
  uint8_t* Pixels() { return reinterpret_cast<uint8_t*>(words.data() + w); }
  uint32_t At(int32_t x, int32_t y) const { return words[size_t(y + 1) * w + x]; }
  bool GuardsIntact() const {
    for (int32_t x = 0; x < w; ++x)
      if (words[x] != 0x12345678 || words[size_t(h + 1) * w + x] != 0x12345678) return false;
    return true;
  }
};

TEST_F(PlayerRun, ProgressBar) {
  HKIVO video = Open("bar.kv2", Frames(5));
  ASSERT_NE(video, nullptr);
  PlayerStateReset();
  playerState.video = video;
  playerState.lastMouseMove = TimerReadMs();
  EXPECT_FALSE(PlayerProgressBarVisible(24, 60));
  EXPECT_TRUE(PlayerProgressBarVisible(25, 60));
  EXPECT_FALSE(PlayerProgressBarVisible(25, 12));
  playerState.disabledControls = PLAYER_DISABLE_BAR;
  EXPECT_FALSE(PlayerProgressBarVisible(25, 60));
  playerState.disabledControls = 0;

  // Frame 5 of 5: the thumb starts at column W - 9; frames outside 1..n stay on the bar.
  const struct {
    uint32_t frame;
    int32_t thumb;
  } cases[] = {{5, 40 - 9}, {1, 7}, {0, 7}, {6, 40 - 9}, {0xFFFFFFFF, 40 - 9}};
  for (const auto& c : cases) {
    BarPicture picture(40, 20);
    PlayerDrawProgressBar2D(picture.Pixels(), 40, 20, 160, c.frame, 5);
    EXPECT_TRUE(picture.GuardsIntact()) << c.frame;
    EXPECT_EQ(picture.At(c.thumb, 20 - 13), 0u) << c.frame;
    EXPECT_EQ(picture.At(c.thumb + 1, 20 - 10), 0xFFFFFFFFu) << c.frame;
    EXPECT_EQ(picture.At(c.thumb - 1, 20 - 13), 0x12345678u) << c.frame;
    EXPECT_EQ(picture.At(20, 20 - 8), 0xFFFFFFFFu);
    EXPECT_EQ(picture.At(20, 20 - 9), 0u);
  }
  // Hidden a second after the last mouse move unless paused.
  playerState.lastMouseMove = TimerReadMs() - 2000;
  EXPECT_FALSE(PlayerProgressBarVisible(40, 20));
  playerState.paused = 1;
  EXPECT_TRUE(PlayerProgressBarVisible(40, 20));
  KivoClose(video);
  PlayerStateReset();
}

// The GPU overlay's thumb and seek bar stay on the bar whatever frame numbers the state holds.
TEST_F(PlayerRun, GpuFrameKeepsTheOverlaysFramesWithinTheVideo) {
  PlayerStateReset();
  KivoHandle video = {};
  video.frameCount = 5;
  video.flags = KIVO_FLAG_ALPHA;
  const struct {
    uint32_t shown;
    int32_t seek;
    uint32_t frame, target;
  } cases[] = {{0, 0, 1, 0}, {3, 0, 3, 0}, {9, 0, 5, 0}, {2, 1, 2, 1}, {2, 4, 2, 4}, {2, 7, 2, 5}, {5, -3, 5, 0}};
  for (const auto& c : cases) {
    playerState.rates.frameShown = c.shown;
    playerState.seekTarget = c.seek;
    const GpuFrame frame = PlayerGpuFrame(&video);
    EXPECT_EQ(frame.frame, c.frame) << c.shown;
    EXPECT_EQ(frame.seekTarget, c.target) << c.seek;
    EXPECT_EQ(frame.frameCount, 5u);
  }
  // The checkerboard under a video with alpha, unless alpha is not shown.
  EXPECT_TRUE(PlayerGpuFrame(&video).checkerboard);
  playerState.alphaShown = 0;
  EXPECT_FALSE(PlayerGpuFrame(&video).checkerboard);
  // A video without frames counts as one: no division by zero for the thumb.
  video.frameCount = 0;
  EXPECT_EQ(PlayerGpuFrame(&video).frameCount, 1u);
  PlayerStateReset();
}

TEST_F(PlayerRun, BarFrameOfAClick) {
  EXPECT_EQ(PlayerBarFrame(9, 100, 5), 1u);
  EXPECT_EQ(PlayerBarFrame(50, 100, 5), 3u);
  EXPECT_EQ(PlayerBarFrame(91, 100, 5), 6u);  // the seek takes it to the last frame
  // Long videos: the product needs more than 32 bits.
  EXPECT_EQ(PlayerBarFrame(1911, 1920, 1000000), 995294u);
  EXPECT_EQ(PlayerBarFrame(1911, 1920, 4000000000u), 3981171549u);
}

TEST_F(PlayerRun, ClicksOnTheWindow) {
  HKIVO video = Open("clicks.kv2", Frames(5));
  ASSERT_NE(video, nullptr);
  PlayerStateReset();
  playerState.video = video;
  playerState.presenterWidth = 64;
  playerState.presenterHeight = 48;
  playerState.destWidth = 128;
  playerState.destHeight = 96;
  playerState.lastShownFrame = 1;
  playerState.lastMouseMove = TimerReadMs();
  // On the bar (the bottom 16 rows of the picture, between columns 8 and W - 8): a seek.
  PlayerWindowProc(UI_NO_WINDOW, UI_MSG_MOUSE_DOWN, UI_MOUSE_LEFT, UiPackPoint(2 * 56 - 2, 2 * 40));
  EXPECT_EQ(playerState.seekTarget, 5);
  EXPECT_EQ(playerState.paused, 1);
  // Above the bar: the pause toggles.
  PlayerWindowProc(UI_NO_WINDOW, UI_MSG_MOUSE_DOWN, UI_MOUSE_MIDDLE, UiPackPoint(60, 20));
  EXPECT_EQ(playerState.paused, 0);
  // A window shrunk to 1 x 1, or below the statistics line (a destination of no size), has no bar.
  for (int32_t statistics : {0, 13}) {
    playerState.statsLineHeight = statistics;
    playerState.outerWidth = playerState.outerHeight = 500;
    PlayerWindowProc(UI_NO_WINDOW, UI_MSG_SIZE, 1, 1);
    EXPECT_GE(playerState.destWidth, 0);
    EXPECT_GE(playerState.destHeight, 0);
    EXPECT_LE(playerState.destWidth, 1);
    EXPECT_LE(playerState.destHeight, 1);
    const int32_t paused = playerState.paused;
    PlayerWindowProc(UI_NO_WINDOW, UI_MSG_MOUSE_DOWN, UI_MOUSE_RIGHT, UiPackPoint(0, 0));
    EXPECT_NE(playerState.paused, paused);
  }
  KivoDecodeFrameAsyncWait(video, -1);
  KivoClose(video);
  PlayerStateReset();
}

TEST(PlayerComposite, ExactShadesUnderFullTransparencyAndColoursUnderFullOpacity) {
  // Rows of 13 pixels: three groups of four and a tail of one.
  std::vector<uint8_t> rows(13 * 4 * 16);
  for (size_t i = 0; i < rows.size(); i += 4) {
    rows[i] = 10, rows[i + 1] = 20, rows[i + 2] = 30;
    rows[i + 3] = (i / 4 / 13) < 8 ? 0 : 255;
  }
  PlayerCompositeAlpha2D(rows.data(), 13 * 4, 13, 16, 224, 255);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 13; ++x) {
      const uint8_t* p = &rows[(size_t(y) * 13 + x) * 4];
      const uint8_t expected = y < 8 ? (((x ^ y) & 8) ? 255 : 224) : 0;
      EXPECT_EQ(p[0], y < 8 ? expected : 10) << x << "," << y;
      EXPECT_EQ(p[2], y < 8 ? expected : 30) << x << "," << y;
      if (x == 12) {
        EXPECT_EQ(p[3], 0);  // the tail's fourth byte
      }
    }
}

}  // namespace
